# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake: 32-bit arm
# (armv7, hard float), with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BIO_TARGET_TRIPLE arm-linux-gnueabihf)
set(BIO_QEMU qemu-arm)
# glibc's 32-bit readdir fails with EOVERFLOW on a 64-bit file system's
# inode numbers (the simulated phone's files live on one); bionic's dirent
# always holds 64 bits. The kernel's records keep their 32-bit layout.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
