# Cross build for s390x (64-bit, big-endian) with Debian's cross compiler; the
# tests run under qemu-user. See cross-linux-gnu.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TIRVOKAL_CROSS_TRIPLE s390x-linux-gnu)
set(TIRVOKAL_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
