// How wide a text view came out, for the tests that hold it to 100 columns.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <string>

namespace test {

inline size_t widestLine(const std::string& text) {
    size_t widest = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        widest = std::max(widest, end - start);
        start = end + 1;
    }
    return widest;
}

}  // namespace test
