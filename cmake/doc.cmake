# The manual page's own test: groff, asked for every warning, finds nothing
# to say about it, and its title line names the version the program prints.
# (A cross build cannot run its program here to read the version.)
if(TIRVOKAL_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME doc.man_page
    COMMAND ${CMAKE_COMMAND}
      -DPAGE=${CMAKE_CURRENT_SOURCE_DIR}/doc/tirvokal.1
      -DPROGRAM=$<TARGET_FILE:tirvokal>
      "-DEMULATOR=$<JOIN:${CMAKE_CROSSCOMPILING_EMULATOR},|>"
      -P ${CMAKE_CURRENT_LIST_DIR}/check-man-page.cmake)
  set_tests_properties(doc.man_page PROPERTIES SKIP_REGULAR_EXPRESSION "groff is absent")
endif()
