# Testing a cross build under qemu-user: umockdev and GLib for the target come
# from BIO_TARGET_SYSROOT (unpacked Debian packages, see scripts/cross-test);
# the test programs run through target-run, which CMake generates here.
set(BIO_TARGET_SYSROOT "" CACHE PATH "umockdev and GLib for the target, unpacked")
if(NOT IS_DIRECTORY "${BIO_TARGET_SYSROOT}/usr/include/umockdev-1.0")
  message(FATAL_ERROR "A cross build with the tests needs BIO_TARGET_SYSROOT: "
    "run scripts/cross-test, or configure with -DSENSORS_BIO_TESTS=OFF")
endif()
if(NOT BIO_QEMU)
  message(FATAL_ERROR "The toolchain file names no qemu-user program (BIO_QEMU)")
endif()

set(libdirs "")
foreach(dir usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} lib/${CMAKE_LIBRARY_ARCHITECTURE})
  list(APPEND libdirs ${BIO_TARGET_SYSROOT}/${dir})
  add_link_options(-Wl,-rpath-link,${BIO_TARGET_SYSROOT}/${dir})
endforeach()
string(REPLACE ";" ":" BIO_TARGET_LIBRARY_PATH "${libdirs}")

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${BIO_TARGET_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
  "${BIO_TARGET_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:${BIO_TARGET_SYSROOT}/usr/share/pkgconfig")

configure_file(${CMAKE_CURRENT_LIST_DIR}/target-run.in ${CMAKE_BINARY_DIR}/target-run
  @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Target programs that ctest starts directly, and the suites that need
# umockdev's preload.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/target-run)
set(UMOCKDEV_WRAPPER ${CMAKE_BINARY_DIR}/target-run --preload)
