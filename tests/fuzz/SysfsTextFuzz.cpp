// The parsers of the kernel's texts, each over any bytes: the first word of
// an attribute (against stdio's own "%Ns" on the same bytes) and the chip
// table behind the chip name, the IIO directory entries' device numbers, the
// LED-current value and the capture file's name.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "drivers/base/kernel_files.h"
#include "drivers/hrm/HrmSensor_common.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// One row of the expected answers for a chip name.
struct Chip {
    const char* name;
    int type;
    int prox_threshold;
};
// Written out here instead of read from the driver, so a change to the driver's table has to be
// repeated in this one. Several names are prefixes of others, as MAX86907 is of MAX86907A, which
// catches a lookup that is not exact.
constexpr Chip kChips[] = {
    {"MAX86900", 1, 2000},   {"MAX86902", 2, 10000},  {"MAX86906", 3, 2000},
    {"MAX86907", 4, 10000},  {"MAX86907A", 5, 10000}, {"MAX86907B", 6, 10000},
    {"MAX86907E", 7, 45000}, {"MAX86909", 8, 10000},  {"ADPD143RI", 9, 95000},
};

// Takes what is left of the input, up to limit bytes. The result may be empty and may hold NUL
// bytes; callers that need a C string cut it with c_str().
std::string rest(fuzz::Input& input, size_t limit) {
    std::string text(input.remaining() < limit ? input.remaining() : limit, '\0');
    input.bytes(&text[0], text.size());
    return text;
}

// What "%<size - 1>s" reads from the same bytes, or false for no word.
bool stdioWord(const std::string& text, size_t size, std::string& word) {
    // Answered without stdio, because fmemopen may refuse a buffer of size zero.
    if (text.empty()) return false;
    // The cast is harmless because a stream opened with "r" does not write to the buffer.
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(file != nullptr, "fmemopen");
    std::string out(size, '\0');
    // Size 16 gives "%15s": fifteen characters and the terminator fill the buffer exactly. The
    // size must be at least 2, since a width of zero is no valid conversion.
    const std::string format = "%" + std::to_string(size - 1) + "s";
    const bool read = fscanf(file, format.c_str(), &out[0]) == 1;
    fclose(file);
    // "%s" does not stop at a NUL byte, so the word is cut at the first one here, as a reader of
    // the C string would see it.
    word = out.c_str();
    return read;
}

void checkWord(fuzz::Input& input) {
    // Sizes run from 2 to 71, so the byte at out[size] checked below stays inside the 80-byte
    // buffer and ahead of its final terminator.
    const size_t size = 2 + input.below(70);
    const std::string text = rest(input, kernel::kAttributeMax);
    char out[80];
    // The filler makes any write visible: an unchanged buffer is still 79 X characters, and the X
    // just past the allowed size must survive a found word.
    memset(out, 'X', sizeof(out));
    out[sizeof(out) - 1] = '\0';
    const std::string before = out;
    const bool got = kernel::parseWord(text.data(), text.size(), out, size);
    std::string expected;
    const bool want = stdioWord(text, size, expected);
    FUZZ_CHECK(got == want, "word found: %d, stdio: %d", got, want);
    if (!got) {
        FUZZ_CHECK(before == out, "no word, yet the output changed");
        return;
    }
    FUZZ_CHECK(expected == out, "word \"%s\", stdio \"%s\"", out, expected.c_str());
    FUZZ_CHECK(strlen(out) < size && out[size] == 'X', "word runs past %zu bytes", size);
}

// The chip name is a word of at most 16 characters, looked up exactly.
void checkChip(fuzz::Input& input) {
    const std::string text = rest(input, 64);
    // Starts empty, so a text without a word is looked up as the empty name and must get the
    // answer for an unknown chip.
    char name[17] = "";
    kernel::parseWord(text.data(), text.size(), name, sizeof(name));
    const HrmSensor_common::ChipInfo& chip = HrmSensor_common::chipOf(name);
    // The expected answer for a name that is not in the table.
    int type = 10, threshold = 10000;
    for (const Chip& known : kChips) {
        if (strcmp(known.name, name) == 0) {
            type = known.type;
            threshold = known.prox_threshold;
        }
    }
    FUZZ_CHECK(chip.type == type && chip.prox_threshold == threshold,
               "chip \"%s\": code %d, threshold %d", name, chip.type, chip.prox_threshold);
}

// "%d" after the prefix: blanks, a sign, at least one digit, within int.
bool expectedNumber(const char* entry, const char* type, int* number) {
    // Works out the number by hand as a second opinion on the parser. On failure the output is
    // left alone, which the caller relies on.
    const size_t type_len = strlen(type);
    // An entry no longer than the prefix has no room for a digit, and the test also keeps memcmp
    // within the entry. "iio:device3" passes with one character left.
    if (strlen(entry) <= type_len || memcmp(entry, type, type_len) != 0) return false;
    const char* p = entry + type_len;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    // Only one sign is taken and a digit must follow it directly, so "+-3" and "- 3" both fail.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value cannot overflow however long the run is. 2147483648
        // is let through because it is valid after a minus sign.
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    // Refuses 2147483648 without a minus, while -2147483648 has passed as the smallest int.
    if (value > 2147483647LL) return false;
    *number = static_cast<int>(value);
    // Whatever follows the digits is ignored: "iio:device3abc" gives 3.
    return true;
}

void checkIioEntry(fuzz::Input& input) {
    const bool usual_type = input.byte() < 200;
    // The conversion to std::string copies the text up to its first NUL before the temporary is
    // gone. An unusual prefix has at most 11 characters and may be empty, so that the entry is the
    // number alone.
    const std::string type = usual_type ? "iio:device" : rest(input, input.below(12)).c_str();
    const std::string entry = rest(input, 255).c_str();
    // Both start with the same odd value, so a parser that fails but still writes its output is
    // caught by the comparison.
    int got = 12345, want = 12345;
    const bool parsed = kernel::parseIioNumber(entry.c_str(), type.c_str(), &got);
    const bool expected = expectedNumber(entry.c_str(), type.c_str(), &want);
    FUZZ_CHECK(parsed == expected && got == want,
               "entry \"%s\" after \"%s\": %d (%d), expected %d (%d)", entry.c_str(), type.c_str(),
               parsed, got, expected, want);
}

// Up to four hexadecimal digits of the first word, "0x" before them allowed.
void checkLedCurrent(fuzz::Input& input) {
    const std::string text = rest(input, kernel::kAttributeMax);
    const unsigned int got = HrmSensor_common::ledCurrentOf(text.data(), text.size());
    std::string word;
    unsigned int want = 0;
    if (stdioWord(text, 16, word)) {
        // The prefix is skipped even when nothing follows it, so "0x" alone gives 0. "0x1F4B"
        // gives 0x1F4B, and "12345" gives 0x1234 because the fifth digit is left out.
        size_t at = word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') ? 2 : 0;
        for (int digits = 0;
             digits < 4 && at < word.size() && isxdigit(static_cast<unsigned char>(word[at]));
             ++digits, ++at)
            want =
                want * 16 + static_cast<unsigned int>(std::stoi(word.substr(at, 1), nullptr, 16));
    }
    FUZZ_CHECK(got == want && got <= 0xFFFF, "led_current \"%s\": 0x%x, expected 0x%x",
               word.c_str(), got, want);
}

// Two is the least width, not a limit: 7 gives "07", 2017 stays whole and -5 keeps its sign.
std::string twoDigits(long long value) {
    return fuzz::format("%02lld", value);
}

// The directory, the chip name with its slashes replaced, "_ppg_", the local
// time's stamp and ".csv", cut to 127 characters.
void checkCaptureName(fuzz::Input& input) {
    struct tm local = {};
    // For this and the fields below, one draw in four is any 32-bit value, to reach texts far
    // longer than a real date. The others stay in the usual range, here the years 2017 to 2046.
    local.tm_year = input.below(4) == 0 ? input.value<int32_t>() : 117 + input.below(30);
    local.tm_mon = input.below(4) == 0 ? input.value<int32_t>() : input.below(12);
    local.tm_mday = input.below(4) == 0 ? input.value<int32_t>() : 1 + input.below(31);
    local.tm_hour = input.below(4) == 0 ? input.value<int32_t>() : input.below(24);
    local.tm_min = input.below(4) == 0 ? input.value<int32_t>() : input.below(60);
    local.tm_sec = input.below(4) == 0 ? input.value<int32_t>() : input.below(61);
    std::string chip = rest(input, 127).c_str();
    char out[128];
    memset(out, 'X', sizeof(out));
    HrmSensor_common::captureFileName(chip.c_str(), local, out, sizeof(out));

    for (char& c : chip)
        if (c == '/') c = '_';
    // Chip "MAX86907" on 5 March 2024 at 07:08:09 gives
    // "/data/HRM_debug/MAX86907_ppg_20240305-070809.csv". The sums are done in long long, since
    // adding 1900 to an extreme year would overflow an int.
    const std::string full = "/data/HRM_debug/" + chip + "_ppg_" +
                             twoDigits(local.tm_year + 1900LL) + twoDigits(local.tm_mon + 1LL) +
                             twoDigits(local.tm_mday) + "-" + twoDigits(local.tm_hour) +
                             twoDigits(local.tm_min) + twoDigits(local.tm_sec) + ".csv";
    // Has to come first, because the two checks after it read the buffer as a C string.
    FUZZ_CHECK(memchr(out, '\0', sizeof(out)) != nullptr, "capture name not terminated");
    // Compares at most the first 127 characters of the full name with all of the output, so a long
    // name must be cut exactly there and a short one must match whole.
    FUZZ_CHECK(full.compare(0, 127, out) == 0, "capture name \"%s\", expected \"%s\"", out,
               full.c_str());
    FUZZ_CHECK(strchr(out + strlen("/data/HRM_debug/"), '/') == nullptr,
               "capture name \"%s\" leaves its directory", out);
}

}  // namespace

// Each input exercises one parser, chosen by the first draw; the rest of the bytes become its text
// and parameters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    switch (input.below(5)) {
        case 0:
            checkWord(input);
            break;
        case 1:
            checkChip(input);
            break;
        case 2:
            checkIioEntry(input);
            break;
        case 3:
            checkLedCurrent(input);
            break;
        case 4:
            checkCaptureName(input);
            break;
    }
    return 0;
}
