# The common part of the cross toolchains: Debian's cross compilers for the
# target TIRVOKAL_CROSS_TRIPLE (set by the toolchain file that includes this
# one, with CMAKE_SYSTEM_PROCESSOR and TIRVOKAL_CROSS_QEMU), the target's
# libraries from Debian's cross packages under /usr/TRIPLE, and qemu-user to
# run the built programs (ctest puts CMAKE_CROSSCOMPILING_EMULATOR in front
# of every test program, and the end-to-end tests in front of the program).
#
# Needs: g++-TRIPLE (Debian package g++-s390x-linux-gnu and the like) and
# qemu-user. GoogleTest is built from its sources (libgtest-dev's
# /usr/src/googletest), as no GoogleTest of the target is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TIRVOKAL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TIRVOKAL_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${TIRVOKAL_CROSS_TRIPLE}-strip CACHE FILEPATH "strip for the target")

set(tirvokal_target_root /usr/${TIRVOKAL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${tirvokal_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TIRVOKAL_QEMU ${TIRVOKAL_CROSS_QEMU})
if(NOT TIRVOKAL_QEMU)
  message(FATAL_ERROR "${TIRVOKAL_CROSS_QEMU} not found: install Debian's qemu-user")
endif()
# -L: the target's dynamic loader and libraries come from the cross packages.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TIRVOKAL_QEMU} -L ${tirvokal_target_root})

set(TIRVOKAL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
