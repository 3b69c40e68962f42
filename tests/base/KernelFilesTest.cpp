// The kernel-file layer: values with their NUL in one write, the control
// directory of an input device, and bounded word reads.
#include <fcntl.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/kernel_files.h"
#include "sim/Phone.h"

namespace {

// One value and the decimal text expected for it; the text excludes the trailing NUL, which the
// test adds itself.
struct DecimalCase {
    long long value;
    const char* text;
};

class KernelFileDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(KernelFileDecimalTest, WritesTheTextAndItsNulInOneWrite) {
    sim::Phone phone;
    const std::string path = sim::Phone::pollDelayPath(sim::Phone::kGripNumber);
    // Held as a std::string so that size() excludes the NUL and text + '\0' can append it as a
    // real byte; comparing C strings would lose it.
    const std::string text = GetParam().text;
    {
        const kernel::ControlDir dir("event2");
        const kernel::File file = dir.open("poll_delay", O_RDWR);
        ASSERT_TRUE(file.isOpen());
        // The result counts the NUL: 20000000 has 8 digits, so 9 bytes are expected.
        EXPECT_EQ(file.writeDecimal(GetParam().value), static_cast<ssize_t>(text.size() + 1));
    }
    phone.settle();
    // One element in the vector means one write; the NUL sent separately would show up as a second
    // element.
    EXPECT_EQ(phone.writes(path), std::vector<std::string>({text + '\0'}));
}

// INT64_MIN is the longest text a signed 64-bit value can give: a sign and 19 digits, 21 bytes
// with the NUL.
INSTANTIATE_TEST_SUITE_P(Values, KernelFileDecimalTest,
                         ::testing::Values(DecimalCase{0, "0"}, DecimalCase{11, "11"},
                                           DecimalCase{-1, "-1"}, DecimalCase{20000000, "20000000"},
                                           DecimalCase{INT64_MIN, "-9223372036854775808"}));

TEST(KernelControlDirTest, WithoutANodeOrWithOneTooLongNothingIsOpened) {
    sim::Phone phone;
    // Linux's PATH_MAX is 4096 with the NUL included, so this node name overruns a path buffer of
    // that size before any directory is put in front.
    const std::string too_long(4096, 'e');
    for (const char* node : {"", too_long.c_str()}) {
        const kernel::ControlDir dir(node);
        EXPECT_TRUE(dir.empty());
        const kernel::File file = dir.open("enable", O_RDWR);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.descriptor(), -1);
    }
}

TEST(KernelControlDirTest, AMissingAttributeIsNotOpened) {
    sim::Phone phone;
    const kernel::ControlDir dir("event2");
    EXPECT_FALSE(dir.empty());
    EXPECT_FALSE(dir.open("no_such_attribute", O_RDWR).isOpen());
    // A failed open has to reach the caller as -1, as there is no File here whose state could be
    // asked.
    EXPECT_EQ(dir.storeDecimal("no_such_attribute", 1), -1);
}

TEST(KernelControlDirTest, StoresAValueInAnAttribute) {
    sim::Phone phone;
    const kernel::ControlDir dir("event2");
    EXPECT_EQ(dir.storeDecimal("enable", 1), 0);
    phone.settle();
    // The length 2 is given because the constructor taking just a pointer would stop at the NUL
    // and yield "1".
    EXPECT_EQ(phone.writes(sim::Phone::enablePath(sim::Phone::kGripNumber)),
              std::vector<std::string>({std::string("1\0", 2)}));
}

struct WordCase {
    const char* name;
    const char* content;  // null: no file
    // The bound handed to readWord, NUL included; it may be smaller than the real buffer but not
    // larger than its 16 bytes.
    size_t size;
    kernel::WordRead result;
    const char* word;  // what out holds afterwards
};

class KernelReadWordTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(KernelReadWordTest, ReadsOneWordWithinItsBound) {
    const WordCase& c = GetParam();
    sim::Phone phone;
    const std::string path = std::string(kernel::path::kSensorClass) + "probe/name";
    if (c.content != nullptr) phone.testbed().writeFile(path, c.content);
    // The preset text shows whether readWord wrote to out: the cases that find no word or no file
    // expect it back unchanged.
    char out[16] = "untouched";
    ASSERT_LE(c.size, sizeof(out));
    EXPECT_EQ(kernel::readWord(path.c_str(), out, c.size), c.result);
    EXPECT_STREQ(out, c.word);
}

// A size of 5 leaves room for four characters and the NUL, so "ABCDEFGHIJ" becomes "ABCD" and
// still counts as read. A size of 1 has room for the NUL alone, so no word fits and out stays as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Files, KernelReadWordTest,
    ::testing::Values(WordCase{"Word", "MAX86907\n", 16, kernel::WordRead::kRead, "MAX86907"},
                      WordCase{"FirstOfTwo", "  ADPD143RI rev2\n", 16, kernel::WordRead::kRead,
                               "ADPD143RI"},
                      WordCase{"CutToTheBuffer", "ABCDEFGHIJ", 5, kernel::WordRead::kRead, "ABCD"},
                      WordCase{"Empty", "", 16, kernel::WordRead::kNoWord, "untouched"},
                      WordCase{"BlankOnly", " \n", 16, kernel::WordRead::kNoWord, "untouched"},
                      WordCase{"NoFile", nullptr, 16, kernel::WordRead::kNoFile, "untouched"},
                      WordCase{"NoRoomForAWord", "1", 1, kernel::WordRead::kNoWord, "untouched"}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

}  // namespace
