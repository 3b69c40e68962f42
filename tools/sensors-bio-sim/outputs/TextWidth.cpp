/*
 * Wraps text line by line: fitColumns splits it at its newlines and puts each piece through
 * fitLine, adding a newline back only where there was one.
 */
#include "tools/sensors-bio-sim/outputs/TextWidth.h"

namespace simulator {

namespace {

// A line of blanks, or one indented by more than 50, comes back unbroken.
std::string fitLine(std::string line) {
    const size_t indent = line.find_first_not_of(' ');
    if (line.size() <= kTextColumns || indent == std::string::npos || indent > kTextColumns / 2)
        return line;
    const std::string lead(indent + 2, ' ');
    std::string out;
    while (line.size() > kTextColumns) {
        size_t cut = line.rfind(' ', kTextColumns);
        // Cutting at a blank inside the indent would leave as much text as before and never end,
        // so the word runs on to the next blank.
        if (cut == std::string::npos || cut < lead.size()) cut = line.find(' ', kTextColumns);
        if (cut == std::string::npos) break;
        const size_t next = line.find_first_not_of(' ', cut);
        out += line.substr(0, line.find_last_not_of(' ', cut) + 1) + "\n";
        if (next == std::string::npos) return out.substr(0, out.size() - 1);
        line = lead + line.substr(next);
    }
    return out + line;
}

}  // namespace

std::string fitColumns(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        if (!ended) end = text.size();
        out += fitLine(text.substr(start, end - start));
        if (ended) out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace simulator
