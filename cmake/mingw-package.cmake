# The Windows package: `cpack` in a windows build tree gives
# tirvokal-VERSION-windows-x86_64.zip, holding tirvokal.exe and the README
# (and LICENSE, where the project has one) side by side at its top.
install(TARGETS tirvokal RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES LICENSE DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tirvokal)
set(CPACK_PACKAGE_VENDOR "TIRVOKAL developers")
set(CPACK_PACKAGE_FILE_NAME tirvokal-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
