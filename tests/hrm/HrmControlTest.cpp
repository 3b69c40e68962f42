// Construction, the mode stack with its refusals, and the control operations
// of the heart-rate driver, through its real files on the simulated phone.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hrm/HrmProbe.h"
#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

using sim::Phone;
using test::HrmProbe;

const char* const kTag = "SensorsBio";

std::string enablePath() {
    return Phone::enablePath(Phone::kHrmNumber);
}

// Writes a kernel file, or removes it for null content.
void setKernelFile(sim::Phone& phone, const char* path, const char* content) {
    if (content)
        phone.testbed().writeFile(path, content);
    else
        phone.testbed().remove(path);
}

// An empty name leaves the phone without a name file, which the missing-file test relies on for
// its open error.
sim::PhoneConfig chip(const std::string& name) {
    sim::PhoneConfig config;
    config.chip = name;
    return config;
}

// ---- chip identification -------------------------------------------------

struct ChipCase {
    const char* name;
    int type;
    int threshold;
};

class ChipTable : public testing::TestWithParam<ChipCase> {};

// The order of the declarations matters. The driver reads the name file and logs the result in its
// constructor, so the phone and the log capture must exist before the probe does.
TEST_P(ChipTable, NameSetsCodeAndThreshold) {
    sim::Phone phone(chip(GetParam().name));
    test::LogCapture log;
    HrmProbe hrm;
    EXPECT_EQ(hrm.chip_type, GetParam().type);
    EXPECT_EQ(hrm.prox_threshold, GetParam().threshold);
    EXPECT_STREQ(hrm.chip_name, GetParam().name);
    EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag,
                             "HrmSensor_common::chipname:" + std::string(GetParam().name) +
                                 ", prox threshold:" + std::to_string(GetParam().threshold)));
}

// Names with a code of their own get 1 to 9. A name that was read but matches none gets code 10
// and threshold 10000, which covers MAX86907C as well as the lower-case max86907. Suffixes count:
// MAX86907 is 4 with threshold 10000, while MAX86907E is 7 with 45000.
INSTANTIATE_TEST_SUITE_P(
    Names, ChipTable,
    testing::Values(ChipCase{"MAX86900", 1, 2000}, ChipCase{"MAX86902", 2, 10000},
                    ChipCase{"MAX86906", 3, 2000}, ChipCase{"MAX86907", 4, 10000},
                    ChipCase{"MAX86907A", 5, 10000}, ChipCase{"MAX86907B", 6, 10000},
                    ChipCase{"MAX86907E", 7, 45000}, ChipCase{"MAX86909", 8, 10000},
                    ChipCase{"ADPD143RI", 9, 95000}, ChipCase{"MAX86907C", 10, 10000},
                    ChipCase{"max86907", 10, 10000}));

// The cut comes before the match and the match takes the whole word. The 20 characters shrink to
// MAX86907E-REVISI, which is not MAX86907E, so the code is 10 and not 7.
TEST(ChipName, LongNameKeepsSixteenCharacters) {
    sim::Phone phone(chip("MAX86907E-REVISION-2"));
    HrmProbe hrm;
    EXPECT_STREQ(hrm.chip_name, "MAX86907E-REVISI");
    EXPECT_EQ(hrm.chip_type, 10);
}

// The name is one read of the file, as large as a sysfs attribute can be.
TEST(ChipName, AWordPastTheFirstReadIsNoName) {
    sim::Phone phone(chip(std::string(4096, ' ') + "MAX86907"));
    HrmProbe hrm;
    EXPECT_STREQ(hrm.chip_name, "");
    EXPECT_EQ(hrm.chip_type, 10);
}

TEST(ChipName, MissingNameFileLeavesUnknownChip) {
    sim::Phone phone(chip(""));
    HrmProbe hrm;
    EXPECT_EQ(hrm.getChipName(), -1);
    EXPECT_EQ(hrm.chip_type, 10);
    // The threshold follows from a name that was read. Without one it stays 0, unlike the 10000
    // given to a name that is merely unknown.
    EXPECT_EQ(hrm.prox_threshold, 0);
    EXPECT_STREQ(hrm.chip_name, "");
    // Once when built, once when asked.
    test::expectError("HrmSensor_common::name file open error.").times(2);
}

// ---- debug level -----------------------------------------------------------

struct LevelCase {
    const char* property;  // null: unset
    int level;
};

class DebugLevelTable : public testing::TestWithParam<LevelCase> {};

TEST_P(DebugLevelTable, PropertySetsLevel) {
    sim::Phone phone;
    // Must be set before the probe is built, since the level is taken from the property during
    // construction.
    test::DebugLevel property(GetParam().property);
    test::LogCapture log;
    HrmProbe hrm;
    EXPECT_EQ(hrm.debug_level, GetParam().level);
    EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag,
                             "HrmSensor_common:: LogLevel : " + std::to_string(GetParam().level)));
    EXPECT_TRUE(
        log.contains(ANDROID_LOG_DEBUG, kTag, "HrmSensor_common:: Shared version Registered "));
}

// The property is matched against the DEBUG_LEVEL strings and not read as a level number: the text
// 2 gives level 0, although DEBUG_LEVEL_HIGH gives level 2. An unset property also means 0.
INSTANTIATE_TEST_SUITE_P(Values, DebugLevelTable,
                         testing::Values(LevelCase{nullptr, 0}, LevelCase{DEBUG_LEVEL_LOW, 0},
                                         LevelCase{DEBUG_LEVEL_MID, 1},
                                         LevelCase{DEBUG_LEVEL_HIGH, 2}, LevelCase{"0x494D", 0},
                                         LevelCase{"2", 0}));

// ---- mode stack transitions ------------------------------------------------

struct Request {
    // The mode is the handle minus 2, so handles 3 to 7 stand for modes 1 to 5. Handle 4, for
    // example, appears as mode 2 in the log lines and in the enable file.
    int handle;
    int en;
    // 0 when the request is accepted, which includes disabling a mode that is not on the stack; -1
    // when it is refused or the enable file cannot be opened; -22 for a handle out of range.
    int result;
};

struct TransitionCase {
    const char* name;
    // Null leaves the property unset, and the trace then has no capture entries. With the high
    // level, running mode 1 also starts the debug capture.
    const char* debug_property;
    std::vector<Request> requests;
    // The order is part of the contract. A switch between modes writes enable:0 and flicker:0
    // before the new value, and ambient light needs flicker:1 ahead of enable:2. Switching the
    // last mode off goes the other way round: flicker:0, then enable:0, then capture:0 if debug is
    // on.
    std::vector<std::string> trace;
    // Normally the mode on top of the stack, and 0 when nothing runs. If one LED mode is on top
    // and the other is also on the stack, it is 6, which stands for modes 4 and 5 together.
    int active_mode;
    // Counts requests and not distinct modes, so asking for the same handle twice gives a depth of
    // 2.
    int depth;
    // Bit n is set while mode n is on the stack at least once. Modes 4 and 5 give 0x10 | 0x20 =
    // 0x30. Repeated requests share one bit, which may be cleared only when the last of them has
    // gone.
    uint32_t mask;
    std::vector<std::string> logs;  // debug lines expected among the output
};

class Transitions : public testing::TestWithParam<TransitionCase> {};

TEST_P(Transitions, WritesModesInOrder) {
    const TransitionCase& c = GetParam();
    sim::Phone phone;
    test::DebugLevel property(c.debug_property);
    // The probe gets the phone here so that its trace can be compared. The log capture starts
    // afterwards and so holds the output of the requests without that of the constructor.
    HrmProbe hrm(&phone);
    test::LogCapture log;
    for (const Request& request : c.requests)
        EXPECT_EQ(hrm.enable(request.handle, request.en), request.result)
            << "enable(" << request.handle << ", " << request.en << ")";
    EXPECT_EQ(hrm.trace(), c.trace);
    EXPECT_EQ(hrm.active_mode, c.active_mode);
    EXPECT_EQ(hrm.mode_depth, c.depth);
    EXPECT_EQ(hrm.enabled_mode_mask, c.mask);
    for (const std::string& line : c.logs)
        EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag, line)) << line;
}

const char* const kDebugOn = DEBUG_LEVEL_HIGH;

// Leaving mode 1 for another mode does not stop the capture; coming back restarts it with
// capture:0 and capture:1. In BackToAmbient the first request writes flicker:1 and enable:2. The
// second writes enable:0, flicker:0 and enable:1, then restarts the capture. The third removes
// mode 1 and writes enable:0, flicker:0, flicker:1 and enable:2. Depth goes 1, 2, 1 and the mask
// 0x4, 0x6, 0x4. Mode 1 on the stack refuses ambient light and proximity but lets the LED modes
// through.
INSTANTIATE_TEST_SUITE_P(
    Table, Transitions,
    testing::Values(
        TransitionCase{"HrmOnEmptyStack",
                       nullptr,
                       {{3, 1, 0}},
                       {"enable:1"},
                       1,
                       1,
                       0x2,
                       {"HrmSensor_common::handle:3 ,en:1", "HrmSensor_common::enabledMode:2",
                        "HrmSensor_common::enabled:1, en:1",
                        "HrmSensor_common:: push mode : 1, stack index : 0\n"}},
        TransitionCase{
            "HrmOnStartsCapture", kDebugOn, {{3, 1, 0}}, {"enable:1", "capture:1"}, 1, 1, 0x2, {}},
        TransitionCase{"AmbientStartsFlickerFirst",
                       nullptr,
                       {{4, 1, 0}},
                       {"flicker:1", "enable:2"},
                       2,
                       1,
                       0x4,
                       {}},
        TransitionCase{"HrmOverAmbient",
                       nullptr,
                       {{4, 1, 0}, {3, 1, 0}},
                       {"flicker:1", "enable:2", "enable:0", "flicker:0", "enable:1"},
                       1,
                       2,
                       0x6,
                       {"HrmSensor_common::Ambient on, what : 1, send Ambeint Data",
                        "HrmSensor_common::enabled:1, en:0"}},
        TransitionCase{"BackToAmbient",
                       kDebugOn,
                       {{4, 1, 0}, {3, 1, 0}, {3, 0, 0}},
                       {"flicker:1", "enable:2", "enable:0", "flicker:0", "enable:1", "capture:0",
                        "capture:1", "enable:0", "flicker:0", "flicker:1", "enable:2"},
                       2,
                       1,
                       0x4,
                       {"HrmSensor_common:: pop mode : 1, stack index : 1\n"}},
        TransitionCase{"HrmToLedCallsNoCapture",
                       kDebugOn,
                       {{3, 1, 0}, {6, 1, 0}},
                       {"enable:1", "capture:1", "enable:0", "flicker:0", "enable:4"},
                       4,
                       2,
                       0x12,
                       {}},
        TransitionCase{"LedBackToHrmRestartsCapture",
                       kDebugOn,
                       {{3, 1, 0}, {6, 1, 0}, {6, 0, 0}},
                       {"enable:1", "capture:1", "enable:0", "flicker:0", "enable:4", "enable:0",
                        "flicker:0", "enable:1", "capture:0", "capture:1"},
                       1,
                       1,
                       0x2,
                       {}},
        TransitionCase{"LastHrmOffStopsCapture",
                       kDebugOn,
                       {{3, 1, 0}, {3, 0, 0}},
                       {"enable:1", "capture:1", "flicker:0", "enable:0", "capture:0"},
                       0,
                       0,
                       0,
                       {}},
        TransitionCase{"LastAmbientOff",
                       nullptr,
                       {{4, 1, 0}, {4, 0, 0}},
                       {"flicker:1", "enable:2", "flicker:0", "enable:0"},
                       0,
                       0,
                       0,
                       {}},
        TransitionCase{"BothLedsRunTogether",
                       nullptr,
                       {{6, 1, 0}, {7, 1, 0}},
                       {"enable:4", "enable:0", "flicker:0", "enable:6"},
                       6,
                       2,
                       0x30,
                       {}},
        TransitionCase{
            "RedOffLeavesIr",
            nullptr,
            {{6, 1, 0}, {7, 1, 0}, {7, 0, 0}},
            {"enable:4", "enable:0", "flicker:0", "enable:6", "enable:0", "flicker:0", "enable:4"},
            4,
            1,
            0x10,
            {}},
        // The IR LED goes dark and its events stop: the remaining RED mode runs.
        TransitionCase{
            "IrRemovedBelowTop",
            nullptr,
            {{6, 1, 0}, {7, 1, 0}, {6, 0, 0}},
            {"enable:4", "enable:0", "flicker:0", "enable:6", "enable:0", "flicker:0", "enable:5"},
            5,
            1,
            0x20,
            {}},
        // A second request of a mode keeps its bit while the first goes.
        TransitionCase{
            "SecondRequestKeepsTheModesBit",
            nullptr,
            {{6, 1, 0}, {6, 1, 0}, {6, 0, 0}},
            {"enable:4", "enable:0", "flicker:0", "enable:4", "enable:0", "flicker:0", "enable:4"},
            4,
            1,
            0x10,
            {}},
        TransitionCase{"SecondRequestBelowKeepsTheModesBit",
                       nullptr,
                       {{3, 1, 0}, {6, 1, 0}, {3, 1, 0}, {3, 0, 0}},
                       {"enable:1", "enable:0", "flicker:0", "enable:4", "enable:0", "flicker:0",
                        "enable:1", "enable:0", "flicker:0", "enable:4"},
                       4,
                       2,
                       0x12,
                       {}},
        TransitionCase{"PopToCombinedLeds",
                       nullptr,
                       {{6, 1, 0}, {7, 1, 0}, {3, 1, 0}, {3, 0, 0}},
                       {"enable:4", "enable:0", "flicker:0", "enable:6", "enable:0", "flicker:0",
                        "enable:1", "enable:0", "flicker:0", "enable:6"},
                       6,
                       2,
                       0x30,
                       {}},
        TransitionCase{"DisableOnEmptyStack",
                       nullptr,
                       {{4, 0, 0}},
                       {},
                       0,
                       0,
                       0,
                       {"HrmSensor_common:: already disabled : 2\n"}},
        TransitionCase{"DisableModeNotOnStack",
                       nullptr,
                       {{4, 1, 0}, {5, 0, 0}},
                       {"flicker:1", "enable:2"},
                       2,
                       1,
                       0x4,
                       {}},
        TransitionCase{"AmbientRefusedUnderHrm",
                       nullptr,
                       {{3, 1, 0}, {4, 1, -1}},
                       {"enable:1"},
                       1,
                       1,
                       0x2,
                       {"HrmSensor_common::HRM on, what : 2, return -1"}},
        TransitionCase{"ProxRefusedUnderHrm",
                       nullptr,
                       {{3, 1, 0}, {5, 1, -1}},
                       {"enable:1"},
                       1,
                       1,
                       0x2,
                       {"HrmSensor_common::HRM on, what : 3, return -1"}},
        TransitionCase{"HandleBelowRange",
                       nullptr,
                       {{2, 1, -22}},
                       {},
                       0,
                       0,
                       0,
                       {"HrmSensor_common::handle:2 ,en:1"}},
        TransitionCase{"HandleAboveRange", nullptr, {{9, 1, -22}, {11, 0, -22}}, {}, 0, 0, 0, {}}),
    [](const testing::TestParamInfo<TransitionCase>& info) {
        // GoogleTest makes this part of the test's name, so each case needs a unique name of
        // letters and digits.
        return std::string(info.param.name);
    });

TEST(ModeStack, ProxRequestResetsLastValueWhateverItDoes) {
    sim::Phone phone;
    HrmProbe hrm;
    ASSERT_EQ(hrm.enable(4, 1), 0);
    // A value other than 0, so that the reset can be seen. The disable that follows finds no
    // proximity mode on the stack: it returns 0 and leaves the ambient entry alone, yet still
    // clears this value.
    hrm.last_prox_value = -3;
    EXPECT_EQ(hrm.enable(5, 0), 0);
    EXPECT_EQ(hrm.last_prox_value, 0);
    EXPECT_EQ(hrm.mode_depth, 1);
    EXPECT_EQ(hrm.mode_stack[0], 2);
}

TEST(ModeStack, FullStackAcceptsButWritesNothing) {
    sim::Phone phone;
    HrmProbe hrm;
    test::LogCapture log;
    // Repeated requests each take a slot, so ten of the same mode are enough to fill the stack.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(hrm.enable(3, 1), 0);
    const size_t writes = phone.writes(enablePath()).size();
    // The eleventh request is dropped but still answered with 0. A caller cannot tell from the
    // result; the log line, the unchanged depth and the absence of new writes show it.
    EXPECT_EQ(hrm.enable(3, 1), 0);
    EXPECT_TRUE(
        log.contains(ANDROID_LOG_DEBUG, kTag, "HrmSensor_common:: out of stack size : 10\n"));
    EXPECT_EQ(phone.writes(enablePath()).size(), writes);
    EXPECT_EQ(hrm.mode_depth, 10);
}

TEST(ModeStack, WritesTheDigitAndItsNul) {
    sim::Phone phone;
    HrmProbe hrm;
    ASSERT_EQ(hrm.enable(6, 1), 0);
    ASSERT_EQ(hrm.enable(7, 1), 0);
    // The length is passed explicitly because a string built from a plain literal would end at the
    // NUL and lose the second byte. Adding the second LED stops the first with 0 and then starts
    // both with 6.
    EXPECT_EQ(phone.writes(enablePath()),
              (std::vector<std::string>{std::string("4\0", 2), std::string("0\0", 2),
                                        std::string("6\0", 2)}));
}

TEST(ModeStack, UnopenableEnableFileUndoesTheRequest) {
    sim::Phone phone;
    HrmProbe hrm;
    // With the file gone the driver cannot open it for the next write. The mode had already been
    // pushed by then, so depth, mask and active mode must all be taken back.
    phone.testbed().removeControlFile(enablePath());
    EXPECT_EQ(hrm.enable(4, 1), -1);
    EXPECT_EQ(hrm.mode_depth, 0);
    EXPECT_EQ(hrm.enabled_mode_mask, 0u);
    EXPECT_EQ(hrm.active_mode, 0);
    // Nothing stays on the stack to refuse ambient light and proximity for good.
    phone.testbed().addControlFile(enablePath());
    EXPECT_EQ(hrm.enable(3, 1), 0);
    phone.testbed().removeControlFile(enablePath());
    EXPECT_EQ(hrm.enable(6, 1), -1);
    // Mode 1 was running before the failed request and must be reported as running after it, with
    // neither the LED's stack entry nor its mask bit left behind.
    EXPECT_EQ(hrm.active_mode, 1);
    EXPECT_EQ(hrm.mode_depth, 1);
    EXPECT_EQ(hrm.enabled_mode_mask, 0x2u);
    // A disable takes effect all the same: the service never retries one.
    EXPECT_EQ(hrm.enable(3, 0), -1);
    EXPECT_EQ(hrm.mode_depth, 0);
    EXPECT_EQ(hrm.enabled_mode_mask, 0u);
    EXPECT_EQ(hrm.active_mode, 0);
}

// The enable file gone once `before` went through: the failing request's
// calls, and the state it leaves. Debug capture on.
struct FailedWriteCase {
    const char* name;
    std::vector<Request> before;
    Request failing;
    // Holds the failing request's calls alone. No enable entries can appear, as that file is gone,
    // but the flicker and capture steps around the failed writes still do.
    std::vector<std::string> trace;
    int active_mode;
    int depth;
    uint32_t mask;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedFinalWrite : public testing::TestWithParam<FailedWriteCase> {};

TEST_P(FailedFinalWrite, DisablesTakeEffectAndEnablingsAreUndone) {
    const FailedWriteCase& c = GetParam();
    sim::Phone phone;
    test::DebugLevel property(DEBUG_LEVEL_HIGH);
    HrmProbe hrm(&phone);
    for (const Request& request : c.before)
        ASSERT_EQ(hrm.enable(request.handle, request.en), request.result);
    // Taken before the failing request, so that the slice below leaves out what the preparing
    // requests recorded.
    const size_t calls_before = hrm.trace().size();
    phone.testbed().removeControlFile(enablePath());
    EXPECT_EQ(hrm.enable(c.failing.handle, c.failing.en), c.failing.result);
    const std::vector<std::string>& trace = hrm.trace();
    EXPECT_EQ(std::vector<std::string>(trace.begin() + calls_before, trace.end()), c.trace);
    EXPECT_EQ(hrm.active_mode, c.active_mode);
    EXPECT_EQ(hrm.mode_depth, c.depth);
    EXPECT_EQ(hrm.enabled_mode_mask, c.mask);
}

// A failed disable still removes its mode. In DisableBackToAmbient the stack keeps ambient light,
// with depth 1 and mask 0x4, but the active mode is 0 because the value 2 never reached the
// kernel. A failed enable restores what was there: over mode 1 the active mode stays 1, and on an
// empty stack the flicker:1 already sent is taken back with flicker:0.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedFinalWrite,
    testing::Values(
        FailedWriteCase{
            "DisableOfTheLastMode", {{3, 1, 0}}, {3, 0, -1}, {"flicker:0", "capture:0"}, 0, 0, 0},
        // The kernel never got the new mode: its frames are not taken for it.
        FailedWriteCase{"DisableBackToAmbient",
                        {{4, 1, 0}, {3, 1, 0}},
                        {3, 0, -1},
                        {"flicker:0", "flicker:1"},
                        0,
                        1,
                        0x4},
        FailedWriteCase{"DisableBackToRawPpg",
                        {{3, 1, 0}, {6, 1, 0}},
                        {6, 0, -1},
                        {"flicker:0", "capture:0", "capture:1"},
                        0,
                        1,
                        0x2},
        // The rollback leaves the running capture and its file as they were.
        FailedWriteCase{"EnablingOverRawPpg", {{3, 1, 0}}, {3, 1, -1}, {"flicker:0"}, 1, 1, 0x2},
        FailedWriteCase{
            "EnablingOnAnEmptyStack", {}, {4, 1, -1}, {"flicker:1", "flicker:0"}, 0, 0, 0}),
    [](const testing::TestParamInfo<FailedWriteCase>& info) {
        return std::string(info.param.name);
    });

// ---- EOL test refusals -----------------------------------------------------

struct EolCase {
    const char* content;  // null: no file
    int handle;
    int result;
};

class EolRefusal : public testing::TestWithParam<EolCase> {};

TEST_P(EolRefusal, RunningTestRefusesAllButRawPpg) {
    sim::Phone phone;
    const EolCase& c = GetParam();
    setKernelFile(phone, kernel::path::kEolTest, c.content);
    HrmProbe hrm;
    test::LogCapture log;
    EXPECT_EQ(hrm.enable(c.handle, 1), c.result);
    // A refused request must leave no entry behind, so the depth tells the two outcomes apart as
    // well as the result does.
    EXPECT_EQ(hrm.mode_depth, c.result == 0 ? 1 : 0);
    EXPECT_EQ(log.contains(ANDROID_LOG_DEBUG, kTag, "HrmSensor_common::eol_status : 1, return -1"),
              c.result != 0);
    // A missing file is logged once, by the request itself, and does not count as a running test:
    // the request goes through.
    test::expectError("HrmSensor_common::eol_test file open error.").times(c.content ? 0 : 1);
}

// Only the exact word 1 refuses. Handle 3 passes even then, and without the refusal line in the
// log. The content 10 does not count as 1, so handle 4 is accepted.
INSTANTIATE_TEST_SUITE_P(Table, EolRefusal,
                         testing::Values(EolCase{"1", 4, -1}, EolCase{"1", 5, -1},
                                         EolCase{"1", 6, -1}, EolCase{"1", 7, -1},
                                         EolCase{"1", 3, 0}, EolCase{"0", 4, 0},
                                         EolCase{"10", 4, 0}, EolCase{nullptr, 6, 0}));

TEST(EolRefusal, ARefusedRequestSendsNoAmbientStop) {
    sim::Phone phone;
    HrmProbe hrm;
    ASSERT_EQ(hrm.enable(4, 1), 0);
    // Written only after ambient light is running, so that the refusal meets a mode that could be
    // displaced. The refusal must come before the stop marker is set, or a stop would be announced
    // for a mode that keeps running.
    phone.testbed().writeFile(kernel::path::kEolTest, "1");
    EXPECT_EQ(hrm.enable(6, 1), -1);
    EXPECT_EQ(hrm.ambient_stop_pending, 0);
    EXPECT_EQ(hrm.mode_depth, 1);
}

// The ambient-stop marker comes with every request made while ambient light
// runs on top, before the switch.
struct AmbientStopCase {
    const char* name;
    std::vector<Request> requests;
    int pending;
};

class AmbientStop : public testing::TestWithParam<AmbientStopCase> {};

// The marker depends on what is on top when a request arrives. For ambient light followed by an
// LED, the first request finds an empty stack and sets nothing; the second finds mode 2 on top and
// sets the marker to 1. Asking for ambient light again counts too.
TEST_P(AmbientStop, MarksEveryRequestOverAmbientLight) {
    sim::Phone phone;
    HrmProbe hrm;
    for (const Request& request : GetParam().requests)
        ASSERT_EQ(hrm.enable(request.handle, request.en), request.result)
            << "enable(" << request.handle << ", " << request.en << ")";
    EXPECT_EQ(hrm.ambient_stop_pending, GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AmbientStop,
    testing::Values(AmbientStopCase{"DisplacedByLed", {{4, 1, 0}, {6, 1, 0}}, 1},
                    AmbientStopCase{"DisplacedByHrm", {{4, 1, 0}, {3, 1, 0}}, 1},
                    AmbientStopCase{"RequestedAgain", {{4, 1, 0}, {4, 1, 0}}, 1},
                    AmbientStopCase{"NeverRunning", {{6, 1, 0}, {7, 1, 0}}, 0}),
    [](const testing::TestParamInfo<AmbientStopCase>& info) {
        return std::string(info.param.name);
    });

struct EolStatusCase {
    const char* content;  // null: no file
    int status;
    const char* log;
};

class EolStatus : public testing::TestWithParam<EolStatusCase> {};

TEST_P(EolStatus, ReadsTheKernelsWord) {
    sim::Phone phone;
    HrmProbe hrm;
    // Changed after the driver was built: the status is read from the file at each call and not
    // remembered from construction.
    setKernelFile(phone, kernel::path::kEolTest, GetParam().content);
    test::LogCapture log;
    EXPECT_EQ(hrm.getEolStatus(), GetParam().status);
    if (GetParam().content)
        EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, kTag, GetParam().log));
    else
        test::expectError(GetParam().log).times(1);
}

// Anything but the words 0 and 1 gives -1, including 10 and an empty file. Since enable refuses on
// 1 alone, such content lets requests through.
INSTANTIATE_TEST_SUITE_P(
    Table, EolStatus,
    testing::Values(EolStatusCase{"1", 1, "HrmSensor_common::eol status : 1"},
                    EolStatusCase{"0", 0, "HrmSensor_common::eol status : 0"},
                    EolStatusCase{"10", -1, "HrmSensor_common::eol status : 10"},
                    EolStatusCase{"", -1, "HrmSensor_common::eol status : "},
                    EolStatusCase{nullptr, -1, "HrmSensor_common::eol_test file open error."}));

// ---- debug switch ------------------------------------------------------------

struct DebugModeCase {
    const char* content;  // null: no file
    bool on;
};

class DebugMode : public testing::TestWithParam<DebugModeCase> {};

// The content is compared as a number, so 03 counts as 3. An empty file means off without an error
// line, while a missing one means off with an error.
TEST_P(DebugMode, OnExactlyAtThree) {
    sim::Phone phone;
    HrmProbe hrm;
    setKernelFile(phone, kernel::path::kHrmDebug, GetParam().content);
    EXPECT_EQ(hrm.getDebugMode(), GetParam().on);
    test::expectError("HrmSensor_common::hrm_debug file open error.")
        .times(GetParam().content ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DebugMode,
                         testing::Values(DebugModeCase{"3", true}, DebugModeCase{"03", true},
                                         DebugModeCase{"4", false}, DebugModeCase{"", false},
                                         DebugModeCase{nullptr, false}));

// ---- period and flush ------------------------------------------------------

struct DelayCase {
    int handle;
    int64_t ns;
    const char* written;
};

class SetDelay : public testing::TestWithParam<DelayCase> {};

// Neither the handle nor the period is checked: handle 1 and a period of -1 are both accepted, and
// the value reaches the file as decimal text in nanoseconds.
TEST_P(SetDelay, WritesThePeriodUnchanged) {
    sim::Phone phone;
    HrmProbe hrm;
    test::LogCapture log;
    EXPECT_EQ(hrm.setDelay(GetParam().handle, GetParam().ns), 0);
    const std::string text = GetParam().written;
    // One more than the text's size takes in the terminating NUL, which the driver writes along
    // with the digits.
    EXPECT_EQ(phone.writes(Phone::pollDelayPath(Phone::kHrmNumber)),
              std::vector<std::string>{std::string(text.c_str(), text.size() + 1)});
    EXPECT_TRUE(log.contains(
        ANDROID_LOG_DEBUG, kTag,
        "HrmSensor_common (" + std::to_string(GetParam().handle) + ") setDelay = " + text + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Table, SetDelay,
                         testing::Values(DelayCase{4, 200000000, "200000000"}, DelayCase{1, 5, "5"},
                                         DelayCase{3, -1, "-1"}));

TEST(SetDelay, UnopenableFileFails) {
    sim::Phone phone;
    HrmProbe hrm;
    phone.testbed().removeControlFile(Phone::pollDelayPath(Phone::kHrmNumber));
    EXPECT_EQ(hrm.setDelay(3, 10000000), -1);
}

// Each flush writes its handle as text with a NUL. The expected list grows in the same loop, so
// the order and number of writes are checked together.
TEST(Flush, WritesHandlesThreeToSeven) {
    sim::Phone phone;
    HrmProbe hrm;
    std::vector<std::string> expected;
    for (int handle = 3; handle <= 7; ++handle) {
        EXPECT_EQ(hrm.flush(handle), 0);
        expected.push_back(std::to_string(handle) + std::string(1, '\0'));
    }
    EXPECT_EQ(phone.writes(kernel::path::kHrmFlush), expected);
}

TEST(Flush, RefusesOtherHandles) {
    sim::Phone phone;
    HrmProbe hrm;
    // 2 and 8 lie just outside the accepted range of 3 to 7. Each refusal is logged with its own
    // handle, and the check after the loop makes sure that none of them reached the flush file.
    for (int handle : {2, 8, 11, -1}) {
        EXPECT_EQ(hrm.flush(handle), -1);
        test::expectError("HrmSensor_common::flush, wrong handle " + std::to_string(handle))
            .times(1);
    }
    EXPECT_TRUE(phone.writes(kernel::path::kHrmFlush).empty());
}

TEST(Flush, MissingFlushFileFails) {
    sim::Phone phone;
    HrmProbe hrm;
    phone.testbed().removeControlFile(kernel::path::kHrmFlush);
    EXPECT_EQ(hrm.flush(3), -1);
    test::expectError("HrmSensor_common::flush OUT, return -1, fd error").times(1);
}

// ---- destruction and a missing input device ----------------------------------

struct ShutdownCase {
    const char* name;
    std::vector<Request> requests;
    std::vector<std::string> writes_at_close;
};

class Shutdown : public testing::TestWithParam<ShutdownCase> {};

TEST_P(Shutdown, ClosingNeverLeavesTheLedsRunning) {
    sim::Phone phone;
    // Held by pointer so that the driver can be destroyed while the phone is still there to record
    // its last writes.
    auto hrm = std::make_unique<HrmProbe>();
    for (const Request& request : GetParam().requests)
        ASSERT_EQ(hrm->enable(request.handle, request.en), request.result);
    // Drops the writes of the requests themselves; what remains afterwards comes from the
    // destructor.
    phone.clearWrites(enablePath());
    hrm.reset();
    EXPECT_EQ(phone.writes(enablePath()), GetParam().writes_at_close);
}

// The destructor writes a single 0 if a mode is still running, however many are stacked. After a
// regular disable it writes nothing, as that request has already sent the 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Shutdown,
    testing::Values(ShutdownCase{"NeverEnabled", {}, {}},
                    ShutdownCase{"AllDisabled", {{3, 1, 0}, {3, 0, 0}}, {}},
                    ShutdownCase{"AmbientRunning", {{4, 1, 0}}, {std::string("0\0", 2)}},
                    ShutdownCase{"LedsRunning", {{6, 1, 0}, {7, 1, 0}}, {std::string("0\0", 2)}}),
    [](const testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });

// Without the input device the attribute names would be relative paths; run
// in a scratch directory holding such files to see that none is opened.
class MissingInputDevice : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hrm-cwd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
        ASSERT_EQ(chdir(scratch.c_str()), 0);
        // Created empty, under the names the driver would use relative to the working directory,
        // so that a stray write shows up as a size above 0.
        for (const char* name : {"enable", "poll_delay"}) {
            int fd = open(name, O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    void TearDown() override {
        // Returns to the old directory before the scratch one is deleted. The files go first
        // because rmdir removes only an empty directory.
        ASSERT_EQ(chdir(previous), 0);
        for (const char* name : {"enable", "poll_delay"}) unlink((scratch + "/" + name).c_str());
        rmdir(scratch.c_str());
    }
    off_t sizeOf(const char* name) {
        struct stat st;
        // -1 and not 0 on failure, so a file that has disappeared cannot pass for one that is
        // still empty.
        return stat((scratch + "/" + name).c_str(), &st) == 0 ? st.st_size : -1;
    }

    std::string scratch;
    char previous[4096];
};

TEST_F(MissingInputDevice, OpensNothingAndFails) {
    sim::PhoneConfig config;
    config.hrm = false;
    sim::Phone phone(config);
    {
        HrmProbe hrm;
        EXPECT_EQ(hrm.getFd(), -1);
        EXPECT_EQ(hrm.setDelay(3, 1000), -1);
        EXPECT_EQ(hrm.enable(3, 1), -1);
        // The failed enable is undone as it is for an enable file that cannot be opened, so no
        // mode stays on the stack.
        EXPECT_EQ(hrm.mode_depth, 0);
        EXPECT_EQ(hrm.readEvents(nullptr, 0), 0);
        test::expectError("HrmSensor_common::count is small(0)").times(1);
    }
    EXPECT_EQ(sizeOf("enable"), 0);
    EXPECT_EQ(sizeOf("poll_delay"), 0);
}

}  // namespace
