// Reading text that a user hands the simulator (recordings, logs, scenario
// files): line by line with a cap, so a file without line ends cannot grow
// the process, and errors that quote a line only in part and escaped.
#pragma once

#include <stddef.h>

#include <iosfwd>
#include <string>

namespace sim {

constexpr size_t kMaxLineBytes = 4096;

class BoundedLines {
public:
    explicit BoundedLines(std::istream& in) : in(in) {}

    // The next line without its line end (a Windows "\r" too), and without
    // a UTF-8 byte-order mark before the first. False at the end, on a read
    // error or on a line longer than kMaxLineBytes; error() then says which.
    bool next(std::string* line);
    // Whether the line next() returned last ended the text without a line
    // end, as an interrupted capture leaves its last line.
    bool lastLineCut() const { return cut; }
    // The number of the line next() returned last, from 1.
    int number() const { return count; }
    // Empty at a clean end of the text.
    const std::string& error() const { return failure; }

private:
    std::istream& in;
    int count = 0;
    bool cut = false;
    std::string failure;
};

// At most 40 bytes of text in double quotes, with "..." after a cut and
// every byte that is not printable ASCII as \xNN.
std::string excerpt(const std::string& text);

// Whether text is a whole decimal number within [low, high]: digits with an
// optional leading '-', no blanks, signs or bases beyond that.
bool decimalInteger(const std::string& text, long long low, long long high, long long* out);
// A number without sign: digits, an optional fraction of at most six
// digits (times, rates, beats per minute).
bool decimalFraction(const std::string& text, double* out);
// A limit as messages show it: "86400", "0.01".
std::string shownNumber(double value);
// 1 to max_digits hex digits.
bool hexNumber(const std::string& text, size_t max_digits, unsigned long long* out);

}  // namespace sim
