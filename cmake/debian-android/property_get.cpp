// Debian builds libcutils for hosts without Android's property service, so
// its library leaves property_get out. This definition, compiled against
// the real <cutils/properties.h>, stands in for it: every property is unset.
#include <string.h>

#include <cutils/properties.h>

int property_get(const char* /*key*/, char* value, const char* default_value) {
    const char* chosen = default_value != nullptr ? default_value : "";
    const size_t length = strnlen(chosen, PROPERTY_VALUE_MAX - 1);
    memcpy(value, chosen, length);
    value[length] = '\0';
    return static_cast<int>(length);
}
