# android_platform for -DSENSORS_BIO_PLATFORM=debian: Android's own liblog,
# libcutils and libutils, as Debian packages them (android-liblog-dev,
# android-libcutils-dev, android-libutils-dev), instead of platform/'s
# stand-ins. Only platform/hardware/ is kept: Debian has no libhardware
# headers. What the real headers need from bionic is stubbed in
# debian-android/include/.
set(debian_android /usr/include/android)
set(debian_android_libs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
if(NOT EXISTS ${debian_android}/cutils/properties.h)
  message(FATAL_ERROR "SENSORS_BIO_PLATFORM=debian needs the packages android-liblog-dev, "
    "android-libcutils-dev and android-libutils-dev")
endif()

# platform/hardware/ alone, so that no other stand-in header can be found.
set(hardware_only ${CMAKE_BINARY_DIR}/hardware-only)
file(MAKE_DIRECTORY ${hardware_only})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/platform/hardware ${hardware_only}/hardware SYMBOLIC)

add_library(android_platform STATIC ${CMAKE_CURRENT_LIST_DIR}/debian-android/property_get.cpp)
target_include_directories(android_platform PUBLIC
  ${hardware_only} ${CMAKE_CURRENT_LIST_DIR}/debian-android/include ${debian_android})
set_target_properties(android_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)
foreach(library log cutils utils)
  find_library(ANDROID_LIB_${library} ${library} PATHS ${debian_android_libs}
    NO_DEFAULT_PATH REQUIRED)
  target_link_libraries(android_platform PUBLIC ${ANDROID_LIB_${library}})
endforeach()
