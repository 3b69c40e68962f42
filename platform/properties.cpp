/*
 * Looks a property up in the environment and copies at most 91 bytes plus a terminator into the
 * caller's buffer.
 */
#include <cutils/properties.h>

#include <stdlib.h>
#include <string.h>

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    const char* found = key ? getenv(key) : nullptr;
    if (found == nullptr) found = default_value ? default_value : "";
    size_t len = strnlen(found, PROPERTY_VALUE_MAX - 1);
    memcpy(value, found, len);
    value[len] = '\0';
    return static_cast<int>(len);
}
