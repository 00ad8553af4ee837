# cmake -DPAGE=tirvokal.1 -DPROGRAM=path/to/tirvokal [-DEMULATOR=words|joined|by|bars] -P check-man-page.cmake
# Fails when groff -ww -z -man prints anything for the page, or when the
# page's title line does not name the version in the program's banner.
find_program(GROFF groff)
if(NOT GROFF)
  message("groff is absent: the manual page is not checked")
  return()
endif()

execute_process(COMMAND ${GROFF} -ww -z -man ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "groff -ww -z -man ${PAGE} (status ${status}):\n${said}")
endif()

# EMULATOR: the words that run the program on this machine, joined by '|'
# (a cross build's emulator), or empty.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} --version RESULT_VARIABLE status OUTPUT_VARIABLE banner)
if(NOT status EQUAL 0 OR NOT banner MATCHES "Version ([0-9.]+) ")
  message(FATAL_ERROR "${PROGRAM} --version (status ${status}) shows no version:\n${banner}")
endif()
set(version ${CMAKE_MATCH_1})
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"tirvokal ${version}\"")
  message(FATAL_ERROR "the title line of ${PAGE} does not name version ${version}: ${title}")
endif()
