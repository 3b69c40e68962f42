/*
 * Formats printf-style arguments into a string, cutting the result off after 1023 characters.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <stdarg.h>

namespace fuzz {

std::string format(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    return text;
}

}  // namespace fuzz
