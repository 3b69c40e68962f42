// sensors-bio-sim run as a user runs it: a subprocess started without
// umockdev's preload, with its exit status, standard output and error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sim/EvemuReplay.h"
#include "tests/simulator/JsonLine.h"

extern char** environ;

namespace {

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the program to its end, with ANDROID_LOG_TAGS=log_tags. When
// interrupt_on appears on its standard output, it gets SIGINT.
ProgramRun runSimulator(const std::vector<std::string>& arguments, const std::string& log_tags = "*:S",
                 const std::string& interrupt_on = "") {
    std::vector<std::string> words = {SIMULATOR_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    std::vector<std::string> variables = {"ANDROID_LOG_TAGS=" + log_tags};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, 17, "ANDROID_LOG_TAGS=") != 0) variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : variables) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    ProgramRun run;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }
    bool interrupted = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof(chunk));
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            sinks[i]->append(chunk, static_cast<size_t>(n));
        }
        if (!interrupt_on.empty() && !interrupted &&
            run.out.find(interrupt_on) != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<test::JsonValue> jsonLines(const std::string& text) {
    std::vector<test::JsonValue> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        test::JsonValue value;
        EXPECT_TRUE(test::JsonReader::parse(line, &value)) << line;
        lines.push_back(value);
    }
    return lines;
}

std::vector<test::JsonValue> eventsOf(const std::vector<test::JsonValue>& lines, int handle) {
    std::vector<test::JsonValue> events;
    for (const test::JsonValue& line : lines) {
        if (line["handle"].number == handle) events.push_back(line);
    }
    return events;
}

// The number in the summary after `label`, e.g. "heart rate: " -> 72.4.
double summaryNumber(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1.0 : atof(text.c_str() + at + label.size());
}

std::string recording(const char* name) {
    return std::string(RECORDINGS_DIR) + "/" + name;
}

TEST(SimulatorProgram, DefaultRunStreamsRawPpgAndGrip) {
    const ProgramRun run = runSimulator({"--duration", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Sensor list of"), std::string::npos);
    EXPECT_NE(run.out.find("com.zembrak.sensor.bio_alc"), std::string::npos);
    EXPECT_NE(run.out.find("[ 3] MAX86907"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[11] Grip Sensor              grip=0  (released)"), std::string::npos);
    EXPECT_NE(run.out.find("(gripped)"), std::string::npos);
    EXPECT_NE(run.out.find("Summary after"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(SimulatorProgram, JsonLinesCarryTheActiveHandlesAtTheirRates) {
    const ProgramRun run = runSimulator({"--duration", "3", "--format", "jsonl", "--flush-every", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<test::JsonValue> lines = jsonLines(run.out);
    std::set<int> handles;
    for (const test::JsonValue& line : lines) handles.insert(static_cast<int>(line["handle"].number));
    EXPECT_EQ(handles, std::set<int>({0, 3, 11}));

    const std::vector<test::JsonValue> ppg = eventsOf(lines, 3);
    ASSERT_GT(ppg.size(), 100u);
    for (const test::JsonValue& event : ppg) {
        EXPECT_EQ(event["sensor"].text, "MAX86907");
        EXPECT_EQ(event["type"].number, 0x10019);
        EXPECT_EQ(event["values"].items.size(), 5u);
    }
    // Requested 100 Hz; generous bounds, the pacing is the simulated kernel's.
    const double seconds = (ppg.back()["timestamp"].number - ppg.front()["timestamp"].number) / 1e9;
    const double hz = (ppg.size() - 1) / seconds;
    EXPECT_GT(hz, 60.0);
    EXPECT_LT(hz, 110.0);
    const std::vector<test::JsonValue> grip = eventsOf(lines, 11);
    // A flush answer repeats the last state, so only changes are compared.
    std::vector<double> states;
    for (const test::JsonValue& event : grip) {
        const double state = event["values"].items[0].number;
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], 0.0);  // the initial state
    EXPECT_EQ(states[1], 5.0);  // the hand at 1 s

    // Flushes of both sensors at 1 s and 2 s, and the one that ends the run.
    std::map<int, int> flushed;
    for (const test::JsonValue& meta : eventsOf(lines, 0)) {
        EXPECT_EQ(meta["what"].number, 1);
        ++flushed[static_cast<int>(meta["flushed_handle"].number)];
    }
    EXPECT_GE(flushed[3], 2);
    EXPECT_GE(flushed[11], 2);
    const long completed = flushed[3] + flushed[11];
    EXPECT_NE(run.err.find("flush: " + std::to_string(completed) + " requested, " +
                           std::to_string(completed) + " completed"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("100.0"), std::string::npos) << run.err;  // requested Hz
}

TEST(SimulatorProgram, CsvHasOneRowPerEventUnderItsHeader) {
    const ProgramRun run = runSimulator({"--duration", "1", "--format", "csv", "--sensors", "grip"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream in(run.out);
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    EXPECT_EQ(header, "handle,sensor,type,timestamp,v0,v1,v2,v3,v4,what,flushed_handle");
    EXPECT_EQ(first.rfind("11,Grip Sensor,65560,", 0), 0u) << first;
}

TEST(SimulatorProgram, HeartRateEstimateMatchesTheSimulatedPulse) {
    for (double bpm : {58.0, 96.0}) {
        const ProgramRun run = runSimulator({"--duration", "4", "--sensors", "bio", "--heart-rate",
                                      std::to_string(bpm), "--lines-per-second", "0"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NEAR(summaryNumber(run.out, "heart rate: "), bpm, 3.0) << run.out;
    }
}

TEST(SimulatorProgram, ReplayedPpgComesOutAsTheRecordedSamples) {
    const std::string file = recording("hrm_sensor-pulse-72bpm.evemu");
    sim::EvemuRecording recorded;
    std::string error;
    ASSERT_TRUE(sim::loadEvemu(file, &recorded, &error)) << error;
    const ProgramRun run = runSimulator({"--replay", file, "--sensors", "3", "--duration", "4.5",
                                  "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<test::JsonValue> ppg = eventsOf(jsonLines(run.out), 3);
    // One event per recorded frame; the run's closing flush comes after the
    // sensor is off and adds none.
    ASSERT_EQ(ppg.size(), recorded.frames.size());
    for (size_t i = 0; i < recorded.frames.size(); ++i) {
        const std::vector<sim::Event>& frame = recorded.frames[i].events;
        EXPECT_EQ(ppg[i]["values"].items[0].number, frame[0].value - 1) << i;
        EXPECT_EQ(ppg[i]["values"].items[1].number, frame[1].value - 1) << i;
    }
    EXPECT_NEAR(summaryNumber(run.err, "heart rate: "), 72.0, 3.0) << run.err;
    EXPECT_NE(run.err.find("(recorded signal)"), std::string::npos);
}

TEST(SimulatorProgram, ReplayedGripTakesTheDeviceFromItsNameLine) {
    const ProgramRun run = runSimulator({"--replay", recording("grip_sensor-two-grips.evemu"),
                                  "--sensors", "11", "--duration", "3.5", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> grips;
    for (const test::JsonValue& event : eventsOf(jsonLines(run.out), 11))
        grips.push_back(event["values"].items[0].number);
    // The initial state, then the four recorded changes.
    EXPECT_EQ(grips, std::vector<double>({0, 5, 0, 5, 0}));
}

TEST(SimulatorProgram, UnknownChipPublishesTheGripAlone) {
    // The defaults take what the list holds.
    const ProgramRun run = runSimulator({"--chip", "NOPE123", "--duration", "0.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": 1 sensor\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[11] Grip Sensor              grip=0  (released)"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("[ 3]"), std::string::npos) << run.out;
    const ProgramRun refused = runSimulator({"--chip", "NOPE123", "--sensors", "3,11", "--duration", "0.5"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("no sensor \"3\" in the module's list; choose from 11 (Grip Sensor)"),
              std::string::npos)
        << refused.err;
}

TEST(SimulatorProgram, SummaryCoversEverySensorThatRuns) {
    // The ambient mode is refused while raw PPG runs; LED IR and RED ride on
    // the raw PPG frames.
    const ProgramRun run = runSimulator({"--sensors", "3,4,6,7", "--duration", "1", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sensors-bio-sim: activate(4) refused"), std::string::npos) << run.err;
    const std::string summary = run.err.substr(run.err.find("Summary after"));
    EXPECT_EQ(summary.find("Rear Ambient Light"), std::string::npos) << summary;
    for (const char* name : {"MAX86907 ", "HRMLED IR ", "HRMLED RED "}) {
        const size_t row = summary.find(name);
        ASSERT_NE(row, std::string::npos) << name << summary;
        const std::string line = summary.substr(row, summary.find('\n', row) - row);
        EXPECT_NE(line.find(" ms"), std::string::npos) << line;  // its delivery latency
    }
}

TEST(SimulatorProgram, DebugLevelReachesTheModule) {
    const ProgramRun run = runSimulator({"--debug-level", "1", "--sensors", "11", "--duration", "0.2"},
                                 "SensorsBio:D *:S");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("D/SensorsBio: HrmSensor_common:: LogLevel : 1"), std::string::npos)
        << run.err;
}

TEST(SimulatorProgram, InterruptEndsTheRunCleanly) {
    const ProgramRun run = runSimulator({"--duration", "60"}, "SensorsBio:I *:S", "(gripped)");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Summary after"), std::string::npos);
    // Deactivated before the device closed.
    EXPECT_NE(run.err.find("GripSensor: enable handle = 11 en = 0"), std::string::npos) << run.err;
}

TEST(SimulatorProgram, BadInputExitsWithStatusTwo) {
    const std::string malformed = ::testing::TempDir() + "/malformed.evemu";
    std::ofstream(malformed) << "N: hrm_sensor\nE: 0.000000 0002\n";
    const std::string unnamed = ::testing::TempDir() + "/unnamed.evemu";
    std::ofstream(unnamed) << "E: 0.000000 0000 0000 0\n";
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--sensors", "3,heartbeat"}, "no sensor \"heartbeat\" in the module's list"},
        {{"--sensors", "42"}, "no sensor \"42\""},
        {{"--heart-rate", "fast"}, "--heart-rate \"fast\": expected beats per minute"},
        {{"--duration", "-2"}, "--duration \"-2\": expected seconds"},
        {{"--format", "xml"}, "--format \"xml\": expected live, csv or jsonl"},
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"--replay", "/nonexistent/none.evemu"}, "cannot read /nonexistent/none.evemu"},
        {{"--replay", malformed}, "line 2: malformed event"},
        {{"--replay", unnamed}, "name one with --replay-device"},
        {{"--replay", ::testing::TempDir()}, "read error"},
        {{"--period-ms", "0.1"}, "--period-ms \"0.1\": expected milliseconds from 1"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runSimulator(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(SimulatorProgram, ModuleThatTheLoaderRefusesFails) {
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {"/nonexistent/sensors.bio.so", "cannot load /nonexistent/sensors.bio.so"},
        {NO_DESCRIPTOR_MODULE, "has no HMI module descriptor"},
        {WRONG_TAG_MODULE, "HMI does not carry the module tag 'HWMT'"},
        {WRONG_ID_MODULE, "module id is \"lights\", not \"sensors\""},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runSimulator({"--module", c.path});
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Sensor list"), std::string::npos) << run.out;
    }
}

TEST(SimulatorProgram, HelpDocumentsTheOptions) {
    const ProgramRun run = runSimulator({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--chip", "--heart-rate", "--sensors", "--flush-every", "--duration",
                               "--format", "--replay", "--replay-device", "--debug-level"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
