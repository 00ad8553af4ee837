# Cross build for arm64 (AArch64, little-endian, no x86 vector kernels) with
# Debian's cross compiler; the tests run under qemu-user. See
# cross-linux-gnu.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TIRVOKAL_CROSS_TRIPLE aarch64-linux-gnu)
set(TIRVOKAL_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
