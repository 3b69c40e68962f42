// The kernel-file layer: values with their NUL in one write, the control
// directory of an input device, and bounded word reads.
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/kernel_files.h"
#include "sim/Phone.h"

namespace {

// The text is given without its NUL; the test adds that itself.
struct DecimalCase {
    long long value;
    const char* text;
};

class KernelFileDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

// Writes through a File from the control directory, closes it by leaving the inner scope, and then
// compares what the simulated phone received.
TEST_P(KernelFileDecimalTest, WritesTheTextAndItsNulInOneWrite) {
    sim::Phone phone;
    const std::string path = sim::Phone::pollDelayPath(sim::Phone::kGripNumber);
    const std::string text = GetParam().text;
    {
        const kernel::ControlDir dir("event2");
        const kernel::File file = dir.open("poll_delay", O_RDWR);
        ASSERT_TRUE(file.isOpen());
        // The count includes the NUL, so "-1" must give 3 and "20000000" must give 9.
        EXPECT_EQ(file.writeDecimal(GetParam().value), static_cast<ssize_t>(text.size() + 1));
    }
    phone.settle();
    // A single entry is expected, with the NUL inside it; a NUL sent by a separate write would not
    // match.
    EXPECT_EQ(phone.writes(path), std::vector<std::string>({text + '\0'}));
}

// INT64_MIN has the longest text, 20 characters and the NUL, and its magnitude does not fit a
// positive 64-bit value, so simply negating it before printing would not work.
INSTANTIATE_TEST_SUITE_P(Values, KernelFileDecimalTest,
                         ::testing::Values(DecimalCase{0, "0"}, DecimalCase{11, "11"},
                                           DecimalCase{-1, "-1"}, DecimalCase{20000000, "20000000"},
                                           DecimalCase{INT64_MIN, "-9223372036854775808"}));

TEST(KernelControlDirTest, WithoutANodeOrWithOneTooLongNothingIsOpened) {
    sim::Phone phone;
    // As long as PATH_MAX on Linux before any directory is put in front of it.
    const std::string too_long(4096, 'e');
    for (const char* node : {"", too_long.c_str()}) {
        const kernel::ControlDir dir(node);
        EXPECT_TRUE(dir.empty());
        // Opening from an empty directory object is still a valid call: it hands back a File that
        // is not open, with descriptor -1.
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
    // The result is a status, not a byte count: -1 on failure here, 0 on success in the next test.
    EXPECT_EQ(dir.storeDecimal("no_such_attribute", 1), -1);
}

TEST(KernelControlDirTest, StoresAValueInAnAttribute) {
    sim::Phone phone;
    const kernel::ControlDir dir("event2");
    EXPECT_EQ(dir.storeDecimal("enable", 1), 0);
    phone.settle();
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold just "1".
    EXPECT_EQ(phone.writes(sim::Phone::enablePath(sim::Phone::kGripNumber)),
              std::vector<std::string>({std::string("1\0", 2)}));
}

struct WordCase {
    const char* name;
    const char* content;  // null: no file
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
    // Filled beforehand so that the kNoWord and kNoFile cases can show that the buffer is left as
    // it was.
    char out[16] = "untouched";
    // The size passed on may be smaller than the real buffer, never larger.
    ASSERT_LE(c.size, sizeof(out));
    EXPECT_EQ(kernel::readWord(path.c_str(), out, c.size), c.result);
    EXPECT_STREQ(out, c.word);
}

// A size of 5 leaves room for four characters and the NUL, hence "ABCD". A size of 1 has room for
// the NUL alone, which counts as no word rather than an empty one.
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

// The flags of this process's descriptor open on path, other than `except`;
// -1 when there is none.
long openFlags(const std::string& path, int except) {
    // Walks this process's descriptor links, compares each target with path, and takes the flags
    // from the matching fdinfo entry.
    DIR* dir = opendir("/proc/self/fd");
    long flags = -1;
    while (const dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t len = readlink(link.c_str(), target, sizeof(target) - 1);
        // "." and ".." drop out here too, since readlink fails on directories. The target is built
        // from its length because readlink adds no NUL.
        if (fd == except || len <= 0 || std::string(target, len) != path) continue;
        std::ifstream info("/proc/self/fdinfo/" + std::string(entry->d_name));
        std::string key;
        // fdinfo prints the flags in octal, with O_CLOEXEC among them.
        while (info >> key)
            if (key == "flags:") info >> std::oct >> flags;
    }
    closedir(dir);
    return flags;
}

// The sensor service starts other programs: a file the module opens for one
// read must not stay open in them.
TEST(KernelReadAttributeTest, KeepsItsDescriptorFromChildProcesses) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kernel-files-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/attribute";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held for writing first, so the module's open does not wait; its read
    // waits for the text, and meanwhile its descriptor is there to look at.
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    char text[16] = {};
    ssize_t len = -2;
    // Runs on its own thread because the read blocks until text arrives, which leaves this thread
    // free to inspect the open descriptor.
    std::thread reader([&] { len = kernel::readAttribute(fifo.c_str(), text, sizeof(text)); });
    long flags = -1;
    // Tries up to 5000 times with a 1 ms pause, so it gives up after roughly five seconds.
    for (int wait = 0; wait < 5000 && flags == -1; ++wait) {
        flags = openFlags(fifo, writer);
        if (flags == -1) usleep(1000);
    }
    ASSERT_EQ(write(writer, "7\n", 2), 2);
    close(writer);
    reader.join();
    unlink(fifo.c_str());
    rmdir(dir);
    // Checked after the join and the clean-up, so a descriptor that was never seen still lets the
    // thread finish and the FIFO go.
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & O_CLOEXEC, 0);
    EXPECT_EQ(len, 2);
}

}  // namespace
