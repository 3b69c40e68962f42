// The poll device's routing, wake pipe and event loop, with scripted drivers
// in its slots that read the simulated phone's input devices.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "drivers/base/sensor_constants.h"
#include "hal/sensors_poll_context.h"
#include "sim/Phone.h"
#include "tests/support/DriverTesting.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/EventCollector.h"
#include "tests/support/LogCapture.h"

namespace {

// Writes one event per input frame it finds on its device, plus one when
// it reports a pending event; every call it takes is recorded.
// n frames of one record each, which the input core passes on a device that
// declares the relative code.
std::vector<sim::Event> frames(int n, uint16_t code) {
    std::vector<sim::Event> records;
    for (int i = 0; i < n; ++i) records.insert(records.end(), {{EV_REL, code, 1}, {EV_SYN, 0, 0}});
    return records;
}

class ScriptedDriver : public SensorBase {
public:
    ScriptedDriver(const char* input_name, int handle)
        : SensorBase(nullptr, input_name), handle(handle) {}

    int readEvents(sensors_event_t* data, int count) override {
        ++reads;
        int produced = drainRecords() + (pending ? 1 : 0);
        pending = false;
        int written = produced < count ? produced : count;
        for (int i = 0; i < written; ++i) {
            data[i] = sensors_event_t{};
            data[i].version = sizeof(sensors_event_t);
            data[i].sensor = handle;
        }
        return read_result ? *read_result : written;
    }
    bool hasPendingEvents() const override {
        if (++pending_queries == pending_at_query) pending = true;
        return pending;
    }
    int enable(int h, int en) override { return record("enable", h, en); }
    int setDelay(int h, int64_t ns) override { return record("setDelay", h, ns); }
    int batch(int h, int flags, int64_t period_ns, int64_t timeout) override {
        return record("batch", h, flags, period_ns, timeout);
    }
    int flush(int h) override { return record("flush", h); }

    const int handle;
    // What readEvents returns in place of the number it wrote.
    std::optional<int> read_result;
    // The hasPendingEvents query (counted from 1) that first answers true.
    int pending_at_query = 0;
    int result = 0;
    int reads = 0;
    mutable int pending_queries = 0;
    std::vector<std::string> calls;

private:
    template <typename... Args>
    int record(const char* what, Args... args) {
        std::string call = what;
        ((call += " " + std::to_string(args)), ...);
        calls.push_back(call);
        return result;
    }

    int drainRecords() {
        pollfd slot{input_fd, POLLIN, 0};
        if (poll(&slot, 1, 0) != 1 || !(slot.revents & POLLIN)) return 0;
        input_event records[16];
        const ssize_t n = read(input_fd, records, sizeof(records));
        int frames = 0;
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i)
            frames += records[i].type == EV_SYN && records[i].code == SYN_REPORT ? 1 : 0;
        return frames;
    }

    mutable bool pending = false;
};

class PollLoopTest : public ::testing::Test {
protected:
    // The poll device owns and deletes the drivers.
    PollLoopTest()
        : hrm(*new ScriptedDriver("hrm_sensor", 3)),
          grip(*new ScriptedDriver("grip_sensor", 11)),
          meta(*new ScriptedDriver("meta_event", 0)),
          context(&hrm, &grip, &meta) {}

    int wakeBytesQueued() {
        int queued = -1;
        ioctl(context.wakeReadFd(), FIONREAD, &queued);
        return queued;
    }

    // Waits until every device has its records readable, so that one poll
    // sees them all.
    static void waitAllReadable(const std::vector<int>& fds) {
        for (int fd : fds) ASSERT_TRUE(test::waitReadable(fd, 20000));
    }

    sim::Phone phone;
    test::LogCapture log;
    ScriptedDriver& hrm;
    ScriptedDriver& grip;
    ScriptedDriver& meta;
    sensors_poll_context_t context;
    sensors_event_t buffer[8] = {};
};

TEST_F(PollLoopTest, CountZeroAsksNoDriverAndNoPoll) {
    hrm.pending_at_query = 1;
    EXPECT_EQ(context.pollEvents(buffer, 0), 0);
    for (ScriptedDriver* driver : {&hrm, &grip, &meta}) {
        EXPECT_EQ(driver->pending_queries, 0);
        EXPECT_EQ(driver->reads, 0);
    }
}

TEST_F(PollLoopTest, RejectsANegativeCountOrNoBuffer) {
    hrm.pending_at_query = 1;
    EXPECT_EQ(context.pollEvents(buffer, -1), -EINVAL);
    EXPECT_EQ(context.pollEvents(nullptr, 4), -EINVAL);
    EXPECT_EQ(hrm.pending_queries, 0);
}

struct RouteCase {
    int handle;
    const char* driver;  // "hrm", "grip" or nullptr for none
};

class PollRoutingTest : public PollLoopTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PollRoutingTest, SendsEveryOperationToTheHandlesDriver) {
    const RouteCase& route = GetParam();
    hrm.result = 31;
    grip.result = 32;
    const int h = route.handle;
    const int expected = route.driver == nullptr              ? -EINVAL
                         : std::string(route.driver) == "hrm" ? 31
                                                              : 32;
    EXPECT_EQ(context.activate(h, 0), expected);
    EXPECT_EQ(context.setDelay(h, 5000), expected);
    EXPECT_EQ(context.batch(h, 1, 5000, 7), expected);
    EXPECT_EQ(context.flush(h), expected);

    const std::vector<std::string> all = {
        "enable " + std::to_string(h) + " 0", "setDelay " + std::to_string(h) + " 5000",
        "batch " + std::to_string(h) + " 1 5000 7", "flush " + std::to_string(h)};
    const std::vector<std::string> none;
    const std::string target = route.driver == nullptr ? "" : route.driver;
    EXPECT_EQ(hrm.calls, target == "hrm" ? all : none);
    EXPECT_EQ(grip.calls, target == "grip" ? all : none);
    EXPECT_EQ(meta.calls, none);
}

INSTANTIATE_TEST_SUITE_P(Handles, PollRoutingTest,
                         ::testing::Values(RouteCase{-1, nullptr}, RouteCase{0, nullptr},
                                           RouteCase{1, "hrm"}, RouteCase{2, "hrm"},
                                           RouteCase{3, "hrm"}, RouteCase{7, "hrm"},
                                           RouteCase{8, "hrm"}, RouteCase{9, "hrm"},
                                           RouteCase{10, nullptr}, RouteCase{11, "grip"},
                                           RouteCase{12, nullptr}, RouteCase{100, nullptr}));

struct WakeCase {
    int enabled;
    int driver_result;
    int expected_result;
    int wake_bytes;
};

class PollWakeStepTest : public PollLoopTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(PollWakeStepTest, WakesThePollOnlyAfterASuccessfulEnable) {
    const WakeCase& wake = GetParam();
    hrm.result = wake.driver_result;
    EXPECT_EQ(context.activate(4, wake.enabled), wake.expected_result);
    EXPECT_EQ(hrm.calls, std::vector<std::string>({"enable 4 " + std::to_string(wake.enabled)}));
    EXPECT_EQ(wakeBytesQueued(), wake.wake_bytes);
}

INSTANTIATE_TEST_SUITE_P(Results, PollWakeStepTest,
                         ::testing::Values(WakeCase{1, 0, 0, 1}, WakeCase{0, 0, 0, 0},
                                           WakeCase{2, 0, 0, 1}, WakeCase{1, -1, -1, 0},
                                           WakeCase{0, -5, -5, 0}));

TEST_F(PollLoopTest, EnablingWithoutAWakePipeIsLoggedAndSucceeds) {
    auto* lone_hrm = new ScriptedDriver("hrm_sensor", 3);
    auto* lone_grip = new ScriptedDriver("grip_sensor", 11);
    auto* lone_meta = new ScriptedDriver("meta_event", 0);
    // With every descriptor number below the limit taken, pipe fails.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit fewer = saved;
    fewer.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
    sensors_poll_context_t without_pipe(lone_hrm, lone_grip, lone_meta);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(without_pipe.wakeReadFd(), -1);
    EXPECT_EQ(without_pipe.wakeWriteFd(), -1);
    test::expectError("error creating wake pipe (Too many open files)").times(1);

    EXPECT_EQ(without_pipe.activate(11, 1), 0);
    test::expectError("error sending wake message (Bad file descriptor)").times(1);
    lone_grip->pending_at_query = 1;
    EXPECT_EQ(without_pipe.pollEvents(buffer, 8), 1);
}

TEST_F(PollLoopTest, AFullBufferKeepsTheOtherDriversReadinessForTheNextCall) {
    phone.hrm().send(frames(1, 0));
    phone.grip().send(frames(1, GRIP_STATE_CODE));
    waitAllReadable({hrm.getFd(), grip.getFd()});

    ASSERT_EQ(context.pollEvents(buffer, 1), 1);
    EXPECT_EQ(buffer[0].sensor, 3);
    EXPECT_EQ(grip.reads, 0);

    const int grip_queries = grip.pending_queries;
    ASSERT_EQ(context.pollEvents(buffer, 1), 1);
    EXPECT_EQ(buffer[0].sensor, 11);
    // Read in the first pass, on the readiness kept from the last poll.
    EXPECT_EQ(grip.pending_queries, grip_queries);
}

TEST_F(PollLoopTest, ADriverWithNothingToGiveIsLoggedAndTheLoopGoesOn) {
    grip.read_result = 0;
    meta.pending_at_query = 2;
    phone.grip().send(frames(1, GRIP_STATE_CODE));

    ASSERT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(buffer[0].sensor, 0);
    test::expectError("pollEvents, readEvents nb = 0, i = 1").times(1);
}

TEST_F(PollLoopTest, AFailingDriverIsLoggedAndTheOthersStillDeliver) {
    phone.hrm().send(frames(2, 0));
    phone.grip().send(frames(1, GRIP_STATE_CODE));
    phone.meta().send(frames(1, META_WHAT_CODE));
    waitAllReadable({hrm.getFd(), grip.getFd(), meta.getFd()});
    grip.read_result = -5;

    // The events collected before and after the failure are returned.
    EXPECT_EQ(context.pollEvents(buffer, 8), 3);
    EXPECT_EQ(buffer[0].sensor, 3);
    EXPECT_EQ(buffer[2].sensor, 0);
    EXPECT_EQ(log.messages("Sensors"),
              std::vector<std::string>({"E/pollEvents, readEvents failed nb = -5, i = 1"}));
    test::expectError("pollEvents, readEvents failed nb = -5, i = 1").times(1);

    // The failed driver's readiness is gone: the next call does not read it
    // before a poll says it is readable (it would block there).
    grip.read_result.reset();
    meta.pending_at_query = meta.pending_queries + 1;
    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(buffer[0].sensor, 0);
    EXPECT_EQ(grip.reads, 1);
}

TEST_F(PollLoopTest, AFailedPollEndsTheCallWithItsError) {
    // Whether or not the call holds an event: poll waits without limit or not at all.
    for (int pending_at_query : {0, 1}) {
        SCOPED_TRACE(pending_at_query);
        log.clear();
        hrm.pending_queries = 0;
        hrm.pending_at_query = pending_at_query;
        // poll refuses more slots than the process may have descriptors.
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit fewer = saved;
        fewer.rlim_cur = sensors_poll_context_t::kPollSlots - 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
        const int result = context.pollEvents(buffer, 8);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

        EXPECT_EQ(result, -EINVAL);
        EXPECT_EQ(log.messages("Sensors"),
                  std::vector<std::string>({"E/poll() failed (Invalid argument)"}));
        test::expectError("poll() failed (Invalid argument)").times(1);
    }
    EXPECT_EQ(hrm.reads, 1);
}

TEST_F(PollLoopTest, ReadsMoreThanCountAreCutToCount) {
    hrm.read_result = 5;
    hrm.pending_at_query = 1;
    EXPECT_EQ(context.pollEvents(buffer, 2), 2);
}

TEST_F(PollLoopTest, EachQueuedWakeByteCostsOnePollAndOneDriverPass) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(context.activate(11, 1), 0);
    ASSERT_EQ(wakeBytesQueued(), 3);
    // The first pass comes before any poll; each poll then ends in one pass.
    meta.pending_at_query = 4;

    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(meta.pending_queries, 4);
    EXPECT_EQ(hrm.pending_queries, 4);
    EXPECT_EQ(wakeBytesQueued(), 0);
    EXPECT_TRUE(log.messages("Sensors").empty());
}

TEST_F(PollLoopTest, AStrangeWakeByteIsLoggedAndConsumed) {
    const char message = 0x41;
    ASSERT_EQ(write(context.wakeWriteFd(), &message, 1), 1);
    meta.pending_at_query = 2;

    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    test::expectError("unknown message on wake queue (0x41)").times(1);
    EXPECT_EQ(wakeBytesQueued(), 0);
}

TEST_F(PollLoopTest, AWakeByteThatCannotBeReadIsLoggedAndTheLoopGoesOn) {
    // A directory polls readable and fails every read; it takes the read
    // end's descriptor number for one call.
    const int read_end = context.wakeReadFd();
    const int pipe_end = dup(read_end);
    ASSERT_GE(pipe_end, 0);
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ASSERT_EQ(dup2(directory, read_end), read_end);
    close(directory);
    meta.pending_at_query = 2;

    const int result = context.pollEvents(buffer, 1);
    ASSERT_EQ(dup2(pipe_end, read_end), read_end);
    close(pipe_end);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(buffer[0].sensor, 0);
    EXPECT_EQ(log.messages("Sensors"),
              std::vector<std::string>({"E/error reading from wake pipe (Is a directory)",
                                        "E/unknown message on wake queue (0x00)"}));
    test::expectError("error reading from wake pipe (Is a directory)").times(1);
    test::expectError("unknown message on wake queue (0x00)").times(1);
}

std::atomic<int> signals_taken{0};

void takeSignal(int) {
    ++signals_taken;
}

TEST_F(PollLoopTest, APollInterruptedBySignalIsRepeatedSilently) {
    signals_taken = 0;
    struct sigaction taking = {};
    taking.sa_handler = takeSignal;  // no SA_RESTART: poll fails with EINTR
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &taking, &previous), 0);

    std::atomic<pid_t> tid{0};
    int result = 0;
    std::thread poller([&] {
        tid = static_cast<pid_t>(gettid());
        result = context.pollEvents(buffer, 8);
    });
    // Nothing else can end that poll: it fails with EINTR and is issued again.
    const bool blocked = test::waitUntilBlockedInPoll(tid);
    if (blocked) {
        pthread_kill(poller.native_handle(), SIGUSR1);
        while (signals_taken.load() == 0) std::this_thread::yield();
    }
    const bool blocked_again = blocked && test::waitUntilBlockedInPoll(tid);
    // The poller is released and joined before any check can end the test.
    phone.grip().send(frames(1, GRIP_STATE_CODE));
    poller.join();
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_TRUE(blocked);
    ASSERT_TRUE(blocked_again);
    EXPECT_EQ(signals_taken.load(), 1);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(log.messages("Sensors").empty());
}

TEST_F(PollLoopTest, AVanishedDeviceIsLeftOutWhileTheOthersGoOn) {
    phone.hrm().vanish();
    grip.pending_at_query = 2;

    // Still readable when it hung up: offered to its driver once, which
    // finds nothing, then left out.
    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(hrm.reads, 1);
    test::expectError("pollEvents, readEvents nb = 0, i = 0").times(1);
    test::expectErrorMatching(
        R"(pollEvents, driver 0 descriptor failed \(revents 0x\w+\), no longer polled)")
        .times(1);

    phone.grip().send(frames(1, GRIP_STATE_CODE));
    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(buffer[0].sensor, 11);
    EXPECT_EQ(hrm.reads, 1);
    EXPECT_EQ(log.messages("Sensors").size(), 2u);
    // Its control calls answer that the device has gone; only a disable
    // reaches the driver, which keeps no sensor on for a device that went.
    EXPECT_EQ(context.activate(3, 1), -ENODEV);
    EXPECT_EQ(context.flush(3), -ENODEV);
    EXPECT_EQ(context.setDelay(3, 20000000), -ENODEV);
    EXPECT_EQ(context.batch(3, 0, 20000000, 0), -ENODEV);
    EXPECT_TRUE(hrm.calls.empty());
    EXPECT_EQ(context.activate(3, 0), -ENODEV);
    EXPECT_EQ(hrm.calls, std::vector<std::string>({"enable 3 0"}));
}

TEST_F(PollLoopTest, AHungUpWakePipeIsLeftOutWithoutSpinning) {
    // /dev/null takes the write end's number: the pipe hangs up.
    const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_device, 0);
    ASSERT_EQ(dup2(null_device, context.wakeWriteFd()), context.wakeWriteFd());
    close(null_device);
    meta.pending_at_query = 2;

    // Polled on, the hang-up would end every poll at once and the call would
    // never see a poll that finds nothing.
    EXPECT_EQ(context.pollEvents(buffer, 8), 1);
    EXPECT_EQ(meta.pending_queries, 2);
    EXPECT_EQ(log.messages("Sensors"),
              std::vector<std::string>(
                  {"E/pollEvents, wake pipe failed (revents 0x10), no longer polled"}));
    test::expectError("pollEvents, wake pipe failed (revents 0x10), no longer polled").times(1);
}

}  // namespace
