# Run by CPack on its staging tree before the Debian package is built: the
# files are brought into the form Debian expects.
# - Manual pages and the changelog are compressed with gzip -9n (best
#   compression, no name or time stamp, so the same text gives the same bytes).
# - Programs lose the sections a Debian package leaves out (.comment, .note),
#   beside the symbols that CPACK_STRIP_FILES removed already.
# - The package's lintian overrides (cmake/debian/lintian-overrides) go where
#   lintian looks for them; an install into a prefix has no use for them.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  message(FATAL_ERROR "no staging directory to prepare")
endif()
find_program(TIRVOKAL_GZIP gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

set(compressed ${staged})
list(FILTER compressed INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$|/share/doc/[^/]+/changelog$")
foreach(file IN LISTS compressed)
  execute_process(COMMAND ${TIRVOKAL_GZIP} -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endforeach()

set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_TIRVOKAL_STRIP} --remove-section=.comment --remove-section=.note
                          --strip-unneeded "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_TIRVOKAL_STRIP} failed on ${program}")
  endif()
endforeach()

set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_TIRVOKAL_LINTIAN_OVERRIDES}" "${overrides}/tirvokal")
file(CHMOD "${overrides}/tirvokal" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
