# Shared part of the toolchain files for Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf). Target libraries come
# from Debian's multiarch packages (libgtest-dev:arm64, ...) under
# /usr/lib/TRIPLE, where the cross compilers look by themselves.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${BIO_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BIO_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${BIO_TARGET_TRIPLE})
# GCC notes that C++17 passes some pairs differently than GCC 9 did: nothing
# built here meets code built by GCC 9.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
# Programs built here run on this machine under qemu-user (package
# qemu-user); no binfmt_misc handler is needed or registered.
set(CMAKE_CROSSCOMPILING_EMULATOR ${BIO_QEMU})
