#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drivers/base/InputEventCircularReader.h"
#include "drivers/base/SensorBase.h"
#include "sim/Phone.h"
#include "tests/support/LogCapture.h"

namespace {

class ProbeDriver : public SensorBase {
public:
    explicit ProbeDriver(const char* name) : SensorBase(nullptr, name) {}
    int readEvents(sensors_event_t*, int) override { return 0; }
    int enable(int, int) override { return 0; }
    const char* node() const { return event_node; }
};

TEST(SensorBaseSmoke, FindsLinkedDeviceAndReadsItsRecords) {
    sim::Phone phone;
    test::LogCapture log;
    ProbeDriver driver("grip_sensor");
    ASSERT_GE(driver.getFd(), 0);
    EXPECT_STREQ(driver.node(), "event2");
    phone.grip().send({{EV_REL, 9, 2}, {EV_SYN, 0, 0}});
    pollfd pfd{driver.getFd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    InputEventCircularReader reader(4);
    ASSERT_EQ(reader.fill(driver.getFd()), 2);
    const input_event* ev;
    ASSERT_EQ(reader.readEvent(&ev), 1);
    EXPECT_EQ(ev->code, 9);
    EXPECT_EQ(ev->value, 2);
    EXPECT_EQ(driver.flush(3), 0);
    EXPECT_EQ(phone.writes(sim::path::kSensorDevFlush),
              std::vector<std::string>({std::string("3\0", 2)}));
}

}  // namespace
