// How wide the text views are: within 100 columns, as a terminal beside
// another holds them, unless --wide asks for a line per row whatever its
// length.
#pragma once

#include <stddef.h>

#include <string>

namespace simulator {

constexpr size_t kTextColumns = 100;

// Each line longer than kTextColumns broken at its last blank within them,
// the rest indented two more than the line itself; a word longer than a
// line stays whole.
std::string fitColumns(const std::string& text);

}  // namespace simulator
