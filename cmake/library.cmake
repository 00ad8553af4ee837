# The engine for other programs (POSIX systems): libtirvokal.so, versioned
# (SOVERSION: the major version), installed with its headers, a CMake
# package (find_package(tirvokal), the target tirvokal::tirvokal) and a
# pkg-config file; and the Python package tirvokal, whose compiled part is
# built with pybind11 for the Python named by TIRVOKAL_PYTHON_EXECUTABLE and
# laid out in the build tree's python/ directory, ready for PYTHONPATH.
#
# The program does not link the shared library: it links the engine's
# objects (tirvokal_modules), so that a small run loads no library of ours and
# keeps its C++ runtime linked in.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(TIRVOKAL_LIBRARY "Build and install the shared library libtirvokal with its headers and packages" ON)
set(TIRVOKAL_PYTHON_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python the module is built for and tested with")
# The Python package is built where Python's headers and pybind11 are found
# (CI asks for it: the ci preset sets TIRVOKAL_PYTHON). Not for a cross
# build, which would need the target's Python, nor under the sanitizers,
# whose runtime would have to be preloaded into the interpreter.
set(python_default OFF)
if(NOT CMAKE_CROSSCOMPILING AND NOT TIRVOKAL_SANITIZE AND (NOT DEFINED TIRVOKAL_PYTHON OR TIRVOKAL_PYTHON))
  set(Python_EXECUTABLE ${TIRVOKAL_PYTHON_EXECUTABLE})
  find_package(Python COMPONENTS Interpreter Development.Module QUIET)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG QUIET)
  if(Python_FOUND AND pybind11_FOUND)
    set(python_default ON)
  else()
    message(STATUS "The Python package is left out: it needs Debian's python3-dev, pybind11-dev and "
      "python3-pybind11 (sh tools/install-missing.sh test)")
  endif()
endif()
option(TIRVOKAL_PYTHON "Build and install the Python package tirvokal (pybind11)" ${python_default})

if(TIRVOKAL_LIBRARY)
  add_library(tirvokal_library SHARED)
  target_link_libraries(tirvokal_library PRIVATE tirvokal_engine)
  target_include_directories(tirvokal_library INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(tirvokal_library INTERFACE cxx_std_20)
  set_target_properties(tirvokal_library PROPERTIES
    OUTPUT_NAME tirvokal EXPORT_NAME tirvokal
    VERSION ${PROJECT_VERSION}.0 SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Every symbol the library needs is found when it is linked (but the
  # sanitizers' runtime, which the program that loads it brings).
  if(NOT TIRVOKAL_SANITIZE)
    target_link_options(tirvokal_library PRIVATE -Wl,--no-undefined)
  endif()
  add_library(tirvokal::tirvokal ALIAS tirvokal_library)

  install(TARGETS tirvokal_library EXPORT tirvokal-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
  install(FILES include/tirvokal/tirvokal.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tirvokal
    COMPONENT development)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tirvokal)
  install(EXPORT tirvokal-targets NAMESPACE tirvokal:: DESTINATION ${package_dir} COMPONENT development)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tirvokal-config.cmake
    "# The tirvokal engine: the target tirvokal::tirvokal.\n"
    "include(\"\${CMAKE_CURRENT_LIST_DIR}/tirvokal-targets.cmake\")\n")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tirvokal-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tirvokal-config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/tirvokal-config-version.cmake DESTINATION ${package_dir} COMPONENT development)
  # The prefix is found from the file's own place, so an installed tree may
  # be moved (and installed with cmake --install --prefix).
  file(RELATIVE_PATH pc_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(pc_prefix "\${pcfiledir}/${pc_prefix}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tirvokal.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tirvokal.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tirvokal.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endif()

if(TIRVOKAL_PYTHON)
  if(NOT Python_FOUND OR NOT pybind11_FOUND)
    message(FATAL_ERROR "The Python module needs Debian's python3-dev, pybind11-dev and python3-pybind11 "
      "(sh tools/install-missing.sh test), or -DTIRVOKAL_PYTHON=OFF")
  endif()
  set(python_dir ${CMAKE_BINARY_DIR}/python/tirvokal)
  pybind11_add_module(tirvokal_python MODULE NO_EXTRAS python/tirvokal/_engine.cpp)
  target_link_libraries(tirvokal_python PRIVATE tirvokal_engine)
  set_target_properties(tirvokal_python PROPERTIES OUTPUT_NAME _engine LIBRARY_OUTPUT_DIRECTORY ${python_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(python_sources __init__.py _engine.pyi py.typed)
  foreach(file ${python_sources})
    configure_file(python/tirvokal/${file} ${python_dir}/${file} COPYONLY)
  endforeach()
  # Where Debian's Python looks under the prefix the install is given:
  # lib/python3/dist-packages under /usr, lib/python3.X/dist-packages under
  # /usr/local, and site-packages under another (the user's ~/.local, a
  # virtual environment); decided when installing, as --prefix may differ
  # from the configured prefix. TIRVOKAL_PYTHON_INSTALL_DIR sets it instead.
  set(TIRVOKAL_PYTHON_INSTALL_DIR "" CACHE STRING
    "Where the Python package is installed under the prefix (empty: where Debian's Python looks)")
  if(TIRVOKAL_PYTHON_INSTALL_DIR)
    set(python_install_dir ${TIRVOKAL_PYTHON_INSTALL_DIR})
  else()
    set(python_version python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
    install(CODE "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(tirvokal_python_dir lib/python3/dist-packages)
      elseif(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
        set(tirvokal_python_dir lib/${python_version}/dist-packages)
      else()
        set(tirvokal_python_dir lib/${python_version}/site-packages)
      endif()" COMPONENT python)
    set(python_install_dir "\${tirvokal_python_dir}")
  endif()
  install(TARGETS tirvokal_python LIBRARY DESTINATION ${python_install_dir}/tirvokal COMPONENT python)
  list(TRANSFORM python_sources PREPEND python/tirvokal/)
  install(FILES ${python_sources} DESTINATION ${python_install_dir}/tirvokal COMPONENT python)
  # The Dask path, pure Python over the package.
  set(python_dask_sources __init__.py __main__.py _output.py _tasks.py)
  foreach(file ${python_dask_sources})
    configure_file(python/tirvokal/dask/${file} ${python_dir}/dask/${file} COPYONLY)
  endforeach()
  list(TRANSFORM python_dask_sources PREPEND python/tirvokal/dask/)
  install(FILES ${python_dask_sources} DESTINATION ${python_install_dir}/tirvokal/dask COMPONENT python)
endif()
