# The Windows package: `cpack` in a windows build tree gives
# tirvokal-VERSION-windows-x86_64.zip, holding tirvokal.exe, the README for
# Windows users and the licence side by side at its top. The texts get CR LF
# line ends and the .txt that Windows opens in a text editor.
install(TARGETS tirvokal RUNTIME DESTINATION .)
set(package_texts ${CMAKE_BINARY_DIR}/package-texts)
configure_file(doc/README-windows.txt ${package_texts}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(LICENSE ${package_texts}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${package_texts}/README.txt ${package_texts}/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tirvokal)
set(CPACK_PACKAGE_VENDOR "TIRVOKAL developers")
set(CPACK_PACKAGE_FILE_NAME tirvokal-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
