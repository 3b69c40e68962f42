#include "TextInput.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <istream>

namespace sim {

bool BoundedLines::next(std::string* line) {
    line->clear();
    // A failed read leaves its reason here (a directory, a bad disk).
    errno = 0;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            if (in.bad()) {
                failure = errno != 0 ? std::string("read error: ") + strerror(errno) : "read error";
                return false;
            }
            if (line->empty()) return false;
            cut = true;
            break;
        }
        if (c == '\n') break;
        if (line->size() == kMaxLineBytes) {
            failure = "line " + std::to_string(count + 1) + ": longer than " +
                      std::to_string(kMaxLineBytes) + " bytes";
            return false;
        }
        line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    static const char kByteOrderMark[] = "\xef\xbb\xbf";
    if (count == 0 && line->compare(0, 3, kByteOrderMark) == 0) line->erase(0, 3);
    ++count;
    return true;
}

std::string excerpt(const std::string& text) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    return out + (text.size() > kShown ? "\"..." : "\"");
}

bool decimalInteger(const std::string& text, long long low, long long high, long long* out) {
    // Index of the first digit: 1 for "-5", 0 for "5". A lone "-" then fails the length test.
    const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    // 18 digits cannot overflow a long long.
    if (text.size() <= first || text.size() - first > 18) return false;
    long long value = 0;
    for (size_t i = first; i < text.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (first == 1) value = -value;
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool decimalFraction(const std::string& text, double* out) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    long long seconds = 0, part = 0;
    if (whole.empty() || whole[0] == '-' || !decimalInteger(whole, 0, 1000000000000LL, &seconds))
        return false;
    if (dot != std::string::npos &&
        (fraction.empty() || fraction.size() > 6 || fraction[0] == '-' ||
         !decimalInteger(fraction, 0, 999999, &part)))
        return false;
    double scale = 1.0;
    for (size_t i = 0; i < fraction.size(); ++i) scale *= 10.0;
    *out = static_cast<double>(seconds) + static_cast<double>(part) / scale;
    return true;
}

std::string shownNumber(double value) {
    char text[32];
    snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

// max_digits must not exceed 16, or the value could outgrow 64 bits. "1f" gives 1 * 16 + 15 = 31.
bool hexNumber(const std::string& text, size_t max_digits, unsigned long long* out) {
    if (text.empty() || text.size() > max_digits) return false;
    unsigned long long value = 0;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
        value = value * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : tolower(c) - 'a' + 10);
    }
    *out = value;
    return true;
}

}  // namespace sim
