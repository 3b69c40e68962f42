// Stand-in for bionic's <sys/system_properties.h>, which Debian's
// <cutils/properties.h> includes for the two sizes it is built on. glibc has
// no such header; the sizes are the Android 7.1 ones (32 and 92 bytes).
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92
