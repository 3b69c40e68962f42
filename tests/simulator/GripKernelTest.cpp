// The grip controller's kernel driver, seen through the phone's node.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/GripKernel.h"
#include "sim/Phone.h"
#include "tests/simulator/NodeReader.h"

namespace {

// Works the simulated grip driver from outside, through its control files and its input node, then
// checks the hand's schedule directly. The reader opens the node before the driver is enabled, so
// it is there for the first change. Control texts are written with their closing NUL, "1" as two
// bytes.
void writeControl(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.c_str(), text.size() + 1), static_cast<ssize_t>(text.size() + 1));
    close(fd);
}

TEST(GripKernel, ReportsGripChangesWhileEnabled) {
    sim::Phone phone;
    sim::GripKernel kernel(phone);
    test::NodeReader node(phone.grip().devPath());
    ASSERT_TRUE(node.opened());
    writeControl(sim::Phone::pollDelayPath(sim::Phone::kGripNumber), "20000000");
    writeControl(sim::Phone::enablePath(sim::Phone::kGripNumber), "1");
    // The hand takes the phone one second after enabling.
    const std::vector<input_event> records = node.read(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, EV_REL);
    EXPECT_EQ(records[0].code, 9);
    EXPECT_EQ(records[0].value, 2);
    EXPECT_EQ(records[1].type, EV_SYN);
    // Counts changes, not records: the two records above are one change and its sync.
    EXPECT_EQ(kernel.changesSent(), 1);
}

// Needs no phone, since gripped depends on the seconds passed in: held at exactly 1.0 and still at
// 2.1, free at 2.2, held again at 4.5.
TEST(GripKernel, HandScheduleHoldsAndReleases) {
    EXPECT_FALSE(sim::GripKernel::gripped(0.5));
    EXPECT_TRUE(sim::GripKernel::gripped(1.0));
    EXPECT_TRUE(sim::GripKernel::gripped(2.1));
    EXPECT_FALSE(sim::GripKernel::gripped(2.2));
    EXPECT_TRUE(sim::GripKernel::gripped(4.5));
}

}  // namespace
