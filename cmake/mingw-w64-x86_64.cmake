# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads, as
# the output's writer thread is a std::thread), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_target x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_target}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_target}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_target}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C++ runtime and the threads library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and the program the end-to-end tests start) run under Wine,
# through a wrapper that makes its prefix first, in a prefix of the build tree
# whatever the environment names: the build makes it (tests/windows) before
# the first test start, which would otherwise spend its seconds on it.
find_program(TIRVOKAL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(TIRVOKAL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
if(TIRVOKAL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${TIRVOKAL_WINE_PREFIX}
      sh ${CMAKE_CURRENT_LIST_DIR}/mingw-wine-run.sh ${TIRVOKAL_WINE})
endif()

# No GoogleTest of the target is installed: it is built from its sources.
set(TIRVOKAL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
