// System properties. On this machine a property is the environment variable
// of the same name (for example "ro.debug_level").
#pragma once

#include <sys/cdefs.h>

__BEGIN_DECLS

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value (or the default, or "") into value, which holds
// PROPERTY_VALUE_MAX bytes; returns the length copied.
int property_get(const char* key, char* value, const char* default_value);

__END_DECLS
