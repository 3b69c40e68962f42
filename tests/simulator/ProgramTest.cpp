// sensors-bio-sim run as a user runs it: a subprocess started without
// umockdev's preload, in a directory of its own, with its exit status,
// standard output and error and the files it leaves. The assertions are on
// counts and order; rates and estimates are the summary's own business.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "sim/InputRecording.h"
#include "sim/PpgChip.h"
#include "sim/PpgSignal.h"
#include "sim/RemoveTree.h"
#include "tests/simulator/JsonLine.h"
#include "tests/simulator/TextWidth.h"

// runIn walks this null-terminated array of NAME=VALUE strings to hand the test process's own
// variables on to the program. What runIn sets itself comes first and wins over an entry of the
// same name found here.
extern char** environ;

namespace {

// A fresh directory for one run's files, removed with everything in it.
class Sandbox {
public:
    Sandbox() {
        std::string base = ::testing::TempDir();
        // umockdev loses its devices under a path with a double slash.
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string pattern = base + "/sim-program-XXXXXX";
        dir = mkdtemp(&pattern[0]);
        mkdir(tmp().c_str(), 0755);
    }
    ~Sandbox() { sim::removeTree(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The program's TMPDIR, where umockdev makes its testbed.
    std::string tmp() const { return dir + "/tmp"; }
    // The program's XDG_STATE_HOME, where its log goes without --log.
    std::string state() const { return dir + "/state"; }
    std::string log() const { return state() + "/sensors-bio-sim.log"; }
    std::vector<std::string> entries(const std::string& sub) const {
        std::vector<std::string> names;
        DIR* stream = opendir(path(sub).c_str());
        if (stream == nullptr) return names;
        while (const dirent* entry = readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(stream);
        return names;
    }

    std::string dir;
};

// Gives the file's bytes unchanged, NUL bytes included, which the capture test relies on. A file
// that cannot be opened gives an empty string, so a test that needs the file has to check for
// content or search for text that must be there.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The frames of an evemu recording: its sync records.
size_t framesIn(const std::string& recording) {
    size_t frames = 0;
    std::istringstream lines(recording);
    for (std::string line; std::getline(lines, line);) {
        char time[32];
        unsigned type, code;
        // Type and code are hexadecimal in an evemu line, and zero for both is the SYN_REPORT that
        // closes a frame. So "E: 0.000000 0000 0000 0" counts and "E: 0.000000 0002 0000 1" does
        // not. The width of 31 leaves room for the terminator in time; the value at the end of the
        // line is not read.
        if (sscanf(line.c_str(), "E: %31s %x %x", time, &type, &code) == 3 && type == 0 &&
            code == 0)
            ++frames;
    }
    return frames;
}

struct Invocation {
    // ANDROID_LOG_TAGS for the program; unset when empty.
    std::string log_tags;
    // When this text appears on standard output the program gets stop_signal.
    std::string stop_on;
    int stop_signal = SIGINT;
    // Close the reading end of standard output once this much arrived.
    size_t close_output_after = 0;
    bool start_without_output = false;
    // Standard output goes to this file instead of the pipe (/dev/full).
    std::string output_file;
    // Written to the program's standard input, a pipe; empty: none.
    std::string input_text;
    // A command that runs the program, by its full path (/usr/bin/env ...).
    std::vector<std::string> runner;
    // NAME=VALUE entries that replace the environment's.
    std::vector<std::string> environment;
};

// Far beyond any run of the suite.
constexpr int kHangMs = 30000;

// The result of one run. A status of -1 means the program was never started, because a pipe or the
// spawn failed. A program killed by SIGTERM gives 128 + 15 = 143, so a test that expects 0 after a
// signal proves the program handled it. The tests expect 1 for a module or log failure, 2 for bad
// input, 3 for a failed check and 4 for events that differ from the expected ones.
struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

ProgramRun runIn(const Sandbox& sandbox, const std::vector<std::string>& arguments,
                 const Invocation& how = Invocation()) {
    std::vector<std::string> words = how.runner;
    // A cross build's program cannot restart itself under qemu: the test
    // starts it there with the preload in place, as a user would.
    if (SIMULATOR_LAUNCHER[0] != '\0') words.insert(words.end(), {SIMULATOR_LAUNCHER, "--preload"});
    words.push_back(SIMULATOR_PROGRAM);
    // A tree that names another module runs the program on that one, unless
    // the test names its own (an option is given once).
    const bool names_module =
        std::find(arguments.begin(), arguments.end(), "--module") != arguments.end();
    if (SIMULATOR_MODULE[0] != '\0' && !names_module)
        words.insert(words.end(), {"--module", SIMULATOR_MODULE});
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    std::vector<std::string> variables = {"TMPDIR=" + sandbox.tmp(),
                                          "XDG_STATE_HOME=" + sandbox.state()};
    if (!how.log_tags.empty()) variables.push_back("ANDROID_LOG_TAGS=" + how.log_tags);
    for (const std::string& entry : how.environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        variables.erase(std::remove_if(variables.begin(), variables.end(),
                                       [&](const std::string& v) { return v.rfind(name, 0) == 0; }),
                        variables.end());
        variables.push_back(entry);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced =
            std::any_of(variables.begin(), variables.end(),
                        [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        if (name != "ANDROID_LOG_TAGS=" && !replaced) variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : variables) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2], in_pipe[2];
    ProgramRun run;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(in_pipe, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!how.input_text.empty()) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (how.start_without_output) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (!how.output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, how.output_file.c_str(), O_WRONLY,
                                         0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.dir.c_str());
    pid_t pid = -1;
    // The stop signals start with their default action, whatever the suite
    // was started with (a script's background ctest ignores SIGINT); a
    // runner may ignore one again.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, stop);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(in_pipe[1]);
        return run;
    }
    // A program that ends without reading its input must not end the test.
    if (!how.input_text.empty()) signal(SIGPIPE, SIG_IGN);
    std::thread feeder([&] {
        for (size_t done = 0; done < how.input_text.size();) {
            const ssize_t n =
                write(in_pipe[1], how.input_text.data() + done, how.input_text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(in_pipe[1]);
    });
    bool stopped = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0 && poll(fds, 2, kHangMs) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof(chunk));
            if (n <= 0 || (i == 0 && how.close_output_after > 0 &&
                           run.out.size() >= how.close_output_after)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            sinks[i]->append(chunk, static_cast<size_t>(n));
        }
        if (!how.stop_on.empty() && !stopped && run.out.find(how.stop_on) != std::string::npos) {
            kill(pid, how.stop_signal);
            stopped = true;
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    feeder.join();
    // A program that hangs is ended, so the test fails instead of waiting.
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == kHangMs / 10) kill(pid, SIGKILL);
        usleep(10000);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// For tests that need only the status and the two outputs. The sandbox is removed before the
// caller gets the result, so a test that reads files or makes a second run on them must own a
// Sandbox and call runIn.
ProgramRun runSimulator(const std::vector<std::string>& arguments) {
    Sandbox sandbox;
    return runIn(sandbox, arguments);
}

// Reads one JSON value per line. A line that does not parse is reported with its text but does not
// stop the test, and a value is still added for it, so the number of values equals the number of
// lines.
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

// Keeps the order of the stream. With --trace-kernel the event and kernel records share one
// stream, so tests that use the trace have to pick out their kind before comparing.
std::vector<test::JsonValue> recordsOf(const std::vector<test::JsonValue>& lines,
                                       const std::string& kind) {
    std::vector<test::JsonValue> records;
    for (const test::JsonValue& line : lines) {
        if (line["record"].text == kind) records.push_back(line);
    }
    return records;
}

// The events of one sensor in output order. Handle 0 is not a sensor: its records are the flush
// completions, which name the sensor they answer in flushed_handle.
std::vector<test::JsonValue> eventsOf(const std::vector<test::JsonValue>& lines, int handle) {
    std::vector<test::JsonValue> events;
    for (const test::JsonValue& line : recordsOf(lines, "event")) {
        if (line["handle"].number == handle) events.push_back(line);
    }
    return events;
}

// Under emulation the real clock runs on a host far from an idle phone's.
bool emulated() {
    return SIMULATOR_LAUNCHER[0] != '\0';
}
bool judgesTiming(const std::string& row) {
    return row.rfind("  rate ", 0) == 0 || row.rfind("  no gap in the stream ", 0) == 0;
}

// Each event must carry at least one value, since items[0] is taken without a check.
std::vector<double> firstValues(const std::vector<test::JsonValue>& events) {
    std::vector<double> values;
    for (const test::JsonValue& event : events) values.push_back(event["values"].items[0].number);
    return values;
}

// The whole number in the summary after `label`, e.g. "log: " -> 122.
long summaryNumber(const std::string& text, const std::string& label) {
    // Takes the first match of the label in the text. -1 stands for a missing label and so stays
    // apart from a real count of 0; atol stops at the first character that is not a digit.
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : atol(text.c_str() + at + label.size());
}

// The events column of a sensor's row in the summary.
long summaryEvents(const std::string& text, const std::string& name) {
    // The search starts at the summary because the live output prints the same sensor names
    // earlier. The name is matched with a space on both sides, hence the + 2, and atol skips the
    // padding before the number. -1 means there is no summary or no such row.
    const size_t summary = text.find("Summary after");
    if (summary == std::string::npos) return -1;
    const size_t at = text.find(" " + name + " ", summary);
    return at == std::string::npos ? -1 : atol(text.c_str() + at + name.size() + 2);
}

// The line of `text` that starts with `start` and holds `part`; empty if none.
std::string lineWith(const std::string& text, const std::string& start, const std::string& part) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match at the beginning alone, so it works as a prefix test. An
        // empty part is found in every line, which callers use when the start is enough.
        if (line.rfind(start, 0) == 0 && line.find(part) != std::string::npos) return line;
    }
    return "";
}

// "03-14 09:05:07.042  1234  1240 E Sensors : message", as logcat -v threadtime.
bool isThreadtime(const std::string& line) {
    // end starts at 0 because %n is not counted in sscanf's result: a value of 9 alone does not
    // show that the scan got as far as the message tag.
    int month, day, hour, minute, second, millis, pid, tid, end = 0;
    char priority = 0;
    if (sscanf(line.c_str(), "%2d-%2d %2d:%2d:%2d.%3d %d %d %c %n", &month, &day, &hour, &minute,
               &second, &millis, &pid, &tid, &priority, &end) != 9 ||
        end == 0)
        return false;
    // sscanf accepts one digit where the format has two, so the columns are checked as well: in
    // "03-14 09:05:07.042" the space is at index 5 and the point at index 14. A line starting with
    // "3-14" shifts both and fails. The search for ": " begins after the priority letter, so the
    // colons of the time do not count.
    return line[5] == ' ' && line[14] == '.' && strchr("VDIWEF", priority) != nullptr &&
           line.find(": ", static_cast<size_t>(end)) != std::string::npos;
}

// The options a text names: "--name" after each occurrence of `before`.
std::set<std::string> optionsAfter(const std::string& text, const std::string& before) {
    std::set<std::string> found;
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        // The option ends at a space or a line end, so an argument after it is left out of the
        // name.
        size_t end = at + before.size();
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        std::string option = text.substr(at + before.size(), end - at - before.size());
        // A manual page writes its hyphens with a backslash, and one backslash is removed in each
        // round: "\-\-flush\-every" becomes "--flush-every". After that the names compare equal to
        // those of the help. Words that do not begin with two dashes are dropped.
        for (size_t dash; (dash = option.find("\\-")) != std::string::npos;) option.erase(dash, 1);
        if (option.rfind("--", 0) == 0) found.insert(option);
    }
    return found;
}

std::string recording(const char* name) {
    return std::string(RECORDINGS_DIR) + "/" + name;
}

// A raw-PPG recording of `frames` samples `gap_s` apart.
std::string writePpgRecording(const Sandbox& sandbox, const std::string& name, int frames,
                              double gap_s) {
    sim::InputRecording ppg;
    ppg.device_name = "hrm_sensor";
    for (int i = 0; i < frames; ++i) {
        ppg.frames.push_back(
            {i * gap_s, {{EV_REL, 0, 150001 + i}, {EV_REL, 1, 110001 + i}, {EV_SYN, 0, 0}}});
    }
    std::ofstream out(sandbox.path(name));
    sim::writeEvemu(out, ppg);
    return sandbox.path(name);
}

TEST(SimulatorProgram, DefaultRunKeepsTheLogOutOfItsOutput) {
    Sandbox sandbox;
    const ProgramRun run = runIn(sandbox, {"--duration", "0.6"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Sensor list of"), std::string::npos);
    EXPECT_NE(run.out.find("[ 3] MAX86907"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[11] Grip Sensor              grip=0  (released)"), std::string::npos);
    EXPECT_EQ(run.out.find("E/Sensors:"), std::string::npos) << run.out;
    // Every line the module logged is in the file the summary names, counted.
    const long logged = summaryNumber(run.out, "log: ");
    EXPECT_NE(run.out.find(" lines in " + sandbox.log() + " ("), std::string::npos) << run.out;
    // Nothing lands where the run started.
    const std::vector<std::string> left = sandbox.entries("");
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              std::set<std::string>({"state", "tmp"}));
    const std::string log = fileText(sandbox.log());
    std::istringstream lines(log);
    std::string line;
    long count = 0, first_reads = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(isThreadtime(line)) << line;
        ++count;
        first_reads += line.find(" E Sensors : pollEvents, readEvents nb = 0") != std::string::npos;
    }
    // The module's per-sample first read is counted apart, with what it is.
    ASSERT_GT(first_reads, 0);
    EXPECT_EQ(count, logged + first_reads);
    const std::string apart = "  log: and " + std::to_string(first_reads) + " ";
    const size_t said = run.out.find(apart + "E/Sensors \"readEvents nb = 0\" lines");
    ASSERT_NE(said, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("E/Sensors"), said + apart.size()) << run.out;
    EXPECT_NE(run.out.find("logged at error priority by design, not an error\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\n  latency: from the simulated kernel's write of a sample to its "
                           "event at the service; most of it is\n    the simulated kernel's "
                           "transport (umockdev's emulated reads"),
              std::string::npos)
        << run.out;
}

TEST(SimulatorProgram, JsonLinesCarryOnlyRecordsInOrder) {
    Sandbox sandbox;
    const ProgramRun run =
        runIn(sandbox, {"--duration", "0.8", "--format", "jsonl", "--flush-every", "0.3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<test::JsonValue> lines = jsonLines(run.out);
    // Without --trace-kernel each line has to be an event, so a stray message or summary line on
    // standard output would make the two sizes differ.
    EXPECT_EQ(recordsOf(lines, "event").size(), lines.size());
    std::set<int> handles;
    for (const test::JsonValue& line : lines)
        handles.insert(static_cast<int>(line["handle"].number));
    EXPECT_EQ(handles, std::set<int>({0, 3, 11}));

    const std::vector<test::JsonValue> ppg = eventsOf(lines, 3);
    ASSERT_GT(ppg.size(), 1u);
    for (size_t i = 0; i < ppg.size(); ++i) {
        EXPECT_EQ(ppg[i]["sensor"].text, "MAX86907");
        EXPECT_EQ(ppg[i]["type"].number, 0x10019);
        EXPECT_EQ(ppg[i]["values"].items.size(), 5u);
        if (i > 0) {
            EXPECT_GT(ppg[i]["timestamp"].number, ppg[i - 1]["timestamp"].number) << i;
        }
    }
    // The summary's events column is checked against the records actually written, which ties the
    // program's own count to its output.
    EXPECT_EQ(summaryEvents(run.err, "MAX86907"), static_cast<long>(ppg.size())) << run.err;
    EXPECT_EQ(firstValues(eventsOf(lines, 11)).front(), 0.0);  // the initial state

    // Two flushes of each sensor and the one that ends the run, each answered once.
    std::map<int, int> flushed;
    for (const test::JsonValue& meta : eventsOf(lines, 0)) {
        EXPECT_EQ(meta["what"].number, 1);
        ++flushed[static_cast<int>(meta["flushed_handle"].number)];
    }
    // In 0.8 s with a flush every 0.3 s there are flushes at 0.3 and 0.6 s for both sensors, which
    // makes four. The closing flush goes to handle 3 and brings the total to five: three for the
    // PPG and two for the grip.
    EXPECT_EQ(flushed[3], 3);
    EXPECT_EQ(flushed[11], 2);
    EXPECT_NE(run.err.find("flush: 5 requested, 5 completed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("100.0"), std::string::npos) << run.err;  // requested Hz
}

TEST(SimulatorProgram, CsvHasOneRowPerRecordUnderItsHeader) {
    // --trace-kernel puts the second record kind into the same table, so one run covers both the
    // event columns and the call, path and data columns.
    const ProgramRun run = runSimulator(
        {"--duration", "0.3", "--format", "csv", "--sensors", "grip", "--trace-kernel"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream in(run.out);
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(
        header,
        "record,handle,sensor,type,timestamp,v0,v1,v2,v3,v4,what,flushed_handle,call,path,data");
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    const auto has = [&](const std::string& text) {
        for (const std::string& row : rows) {
            if (row.find(text) != std::string::npos) return true;
        }
        return false;
    };
    // 65560 is the grip's type number, 0x10018, in decimal. The kernel rows show the NUL byte that
    // ends a sysfs write as a backslash and a zero, so the data column stays printable.
    EXPECT_TRUE(has("event,11,Grip Sensor,65560,")) << run.out;
    EXPECT_TRUE(has(",write,/sys/class/input/event2/device/enable,1\\0")) << run.out;
    EXPECT_TRUE(has(",ioctl,/dev/input/event2,EVIOCGABS(9)")) << run.out;
}

TEST(SimulatorProgram, ListShowsEveryFieldAndExits) {
    const ProgramRun table = runSimulator({"--list", "--wide"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find("Summary"), std::string::npos);
    for (const char* field : {": 6 sensors", "ver", "fifoR", "fifoM", "flags", "wake", "permission",
                              "com.zembrak.permission.HRM_EXT", "android.permission.BODY_SENSORS",
                              "(none)", "on-change", " 512 "}) {
        EXPECT_NE(table.out.find(field), std::string::npos) << field << "\n" << table.out;
    }
    const ProgramRun json = runSimulator({"--list", "--format", "jsonl", "--chip", "ADPD143RI"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<test::JsonValue> sensors = jsonLines(json.out);
    ASSERT_EQ(sensors.size(), 6u);
    EXPECT_EQ(sensors[0]["vendor"].text, "ADI");
    EXPECT_EQ(sensors[5]["name"].text, "Grip Sensor");
    EXPECT_EQ(sensors[5]["flags"].text, "0x2");
    EXPECT_EQ(sensors[5]["reporting_mode"].text, "on-change");
    EXPECT_EQ(sensors[5]["required_permission"].kind, test::JsonValue::kNull);
    EXPECT_EQ(sensors[4]["max_delay_us"].number, 10000);
}

// The live view and --list within 100 columns, the summary's remarks and a
// failing check included; --wide as it was, a line per row.
TEST(SimulatorProgram, TextViewsFitAHundredColumnsUnlessWide) {
    const std::vector<std::string> busy = {"--sensors", "3,4,5,6,11", "--duration",
                                           "1",         "--check",    "--trace-kernel"};
    const ProgramRun narrow = runSimulator(busy);
    EXPECT_EQ(narrow.status, 3) << narrow.err;
    EXPECT_LE(test::widestLine(narrow.out), 100u) << narrow.out;
    EXPECT_NE(narrow.out.find("\nraw PPG fields: ir, red = the LEDs' sums; v2, v3, v4 = the "
                              "kernel's REL_Z, REL_RX, REL_RY\n"),
              std::string::npos)
        << narrow.out;
    EXPECT_NE(narrow.out.find("\n  FAIL   rate                                3  0.0 Hz"),
              std::string::npos)
        << narrow.out;
    std::vector<std::string> wide_run = busy;
    wide_run.push_back("--wide");
    const ProgramRun wide = runSimulator(wide_run);
    EXPECT_GT(test::widestLine(wide.out), 100u) << wide.out;
    EXPECT_NE(wide.out.find(" latency median  latency p99  latency max\n"), std::string::npos)
        << wide.out;
    EXPECT_NE(wide.out.find("com.zembrak.sensor.rear_prox_detect"), std::string::npos) << wide.out;
    // The list alone, for each of the module's lists.
    for (const char* chip : {"MAX86907", "MAX86909", "ADPD143RI", "none"}) {
        const ProgramRun list = runSimulator({"--list", "--chip", chip});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_LE(test::widestLine(list.out), 100u) << list.out;
        EXPECT_NE(list.out.find("  handle  name "), std::string::npos) << list.out;
    }
    // A machine's formats keep their lines.
    const ProgramRun jsonl =
        runSimulator({"--sensors", "3", "--duration", "0.3", "--format", "jsonl", "--wide"});
    EXPECT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(jsonl.out.find("raw PPG fields"), std::string::npos) << jsonl.out;
    EXPECT_EQ(jsonl.out.rfind("{\"record\":\"event\",\"handle\":3,", 0), 0u) << jsonl.out;
}

TEST(SimulatorProgram, VersionAndManualPageMatchTheHelp) {
    const ProgramRun version = runSimulator({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("sensors-bio-sim 1.", 0), 0u) << version.out;
    const ProgramRun help = runSimulator({"--help"});
    EXPECT_EQ(help.status, 0);
    // Options the help lists at the start of a line, and those the manual
    // page gives an entry of its own (.TP, then the option in bold).
    const std::set<std::string> in_help = optionsAfter(help.out, "\n  ");
    const std::string manual = fileText(SIMULATOR_MANUAL);
    std::set<std::string> in_manual = optionsAfter(manual, ".TP\n.B ");
    for (const std::string& option : optionsAfter(manual, ".TP\n.BI ")) in_manual.insert(option);
    // Guards the comparison on the next line: if the help or manual changed its layout and no
    // option were found in either, two empty sets would be equal and the test would pass for
    // nothing.
    EXPECT_GE(in_help.size(), 25u);
    EXPECT_EQ(in_help, in_manual);
    EXPECT_NE(manual.find(".TH SENSORS-BIO-SIM 1"), std::string::npos);
    // "sensors-bio-sim " is 16 characters long, so this takes the three characters after it:
    // output that goes on with 1.4.2 gives 1.4. The manual must name the same number.
    EXPECT_NE(manual.find("sensors-bio-sim " + version.out.substr(16, 3)), std::string::npos);
}

TEST(SimulatorProgram, KernelTraceShowsEveryWriteAndIoctlInOrder) {
    const ProgramRun run = runSimulator(
        {"--duration", "0.3", "--format", "jsonl", "--trace-kernel", "--sensors", "3,11"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> calls;
    // Turns a trace record into one line of text: a write is described by its bytes, an ioctl by
    // its name. The lines can then be compared directly with the list below.
    for (const test::JsonValue& call : recordsOf(jsonLines(run.out), "kernel")) {
        calls.push_back(call["call"].text + " " + call["path"].text + " " +
                        (call["call"].text == "write" ? call["bytes"].text : call["name"].text));
    }
    // The period before the switch, as the sensor service does; the grip's
    // initial state read after its switch; both off at the end, then the
    // closing flush.
    const std::vector<std::string> expected = {
        "ioctl /dev/input/event1 EVIOCGNAME(79)",
        "write /sys/class/input/event1/device/poll_delay 10000000\\0",
        "write /sys/class/input/event1/device/enable 1\\0",
        "write /sys/class/input/event2/device/poll_delay 100000000\\0",
        "write /sys/class/input/event2/device/enable 1\\0",
        "ioctl /dev/input/event2 EVIOCGABS(9)",
        "write /sys/class/input/event1/device/enable 0\\0",
        "write /sys/class/input/event2/device/enable 0\\0",
        "write /sys/class/sensors/hrm_sensor/hrm_flush 3\\0",
    };
    // Looks for the expected calls as a subsequence. at moves on only when the next expected call
    // appears, so other calls may come between them, but a call missing or out of order leaves at
    // short of the end. The failure message then names the call it was waiting for.
    size_t at = 0;
    for (const std::string& call : calls) {
        if (at < expected.size() && call == expected[at]) ++at;
    }
    EXPECT_EQ(at, expected.size())
        << "missing " << (at < expected.size() ? expected[at] : "") << "\n"
        << run.out.substr(0, 3000);

    // The live format shows the same trace as sentences. The value 1 is written with its
    // terminating NUL, so it counts as 2 bytes.
    const ProgramRun live =
        runSimulator({"--duration", "0.2", "--trace-kernel", "--sensors", "11"});
    EXPECT_NE(
        live.out.find(" s kernel write /sys/class/input/event2/device/enable \"1\\0\" (2 bytes)"),
        std::string::npos)
        << live.out;
}

TEST(SimulatorProgram, PeriodIsClampedToTheSensorsDelaysUnlessTold) {
    // Both cases ask for 1 ms. Clamped to the sensor's minimum of 10 ms, the kernel gets 10000000
    // ns and the summary shows 100 Hz; with --no-clamp it gets 1000000 ns and shows 1000 Hz, and
    // no notice is printed.
    const struct {
        std::vector<std::string> extra;
        const char* written;
        const char* requested_hz;
        const char* notice;  // said once on standard error
    } cases[] = {
        {{},
         "10000000\\0",
         "100.0",
         "sensors-bio-sim: --period-ms 1 kept within the sensors' delays: 10 ms for 3 (MAX86907) "
         "(--no-clamp passes it as it is)\n"},
        {{"--no-clamp"}, "1000000\\0", "1000.0", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--period-ms", "1",          "--sensors",
                                              "3",           "--duration", "0.2",
                                              "--format",    "jsonl",      "--trace-kernel"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = runSimulator(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> periods;
        for (const test::JsonValue& call : recordsOf(jsonLines(run.out), "kernel")) {
            if (call["path"].text == "/sys/class/input/event1/device/poll_delay")
                periods.push_back(call["bytes"].text);
        }
        // The comparison is with a list of one, so the period must also be written just once in
        // the run.
        EXPECT_EQ(periods, std::vector<std::string>({c.written}));
        EXPECT_NE(run.err.find(c.requested_hz), std::string::npos) << run.err;
        const size_t said = run.err.find("kept within the sensors' delays");
        if (c.notice[0] == '\0') {
            EXPECT_EQ(said, std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
            // Searching on from just after the first match shows that the notice was not repeated.
            EXPECT_EQ(run.err.find("kept within", said + 1), std::string::npos) << run.err;
        }
    }
}

TEST(SimulatorProgram, RefusalShowsTheModulesResult) {
    // The ambient mode is refused while raw PPG runs; LED IR and RED ride on
    // the raw PPG frames.
    const ProgramRun run =
        runSimulator({"--sensors", "3,4", "--duration", "0.3", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With the module's reason, from its log line.
    EXPECT_NE(run.err.find("sensors-bio-sim: activate(4) refused: the module returned -1; it "
                           "logged \"HrmSensor_common::HRM on, what : 2, return -1\"\n"),
              std::string::npos)
        << run.err;
    const std::string summary = run.err.substr(run.err.find("Summary after"));
    EXPECT_EQ(summary.find("Rear Ambient Light"), std::string::npos) << summary;
    EXPECT_NE(summary.find("refused: activate(4), the module returned -1"), std::string::npos);
}

TEST(SimulatorProgram, RecordingReplaysToTheSameEvents) {
    Sandbox sandbox;
    // Long enough for the hand on the grip at 1 s.
    const ProgramRun recorded = runIn(
        sandbox, {"--duration", "1.3", "--format", "jsonl", "--record", sandbox.path("run.evemu")});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // The program writes one evemu file per device and puts the device's name before the
    // extension, so run.evemu becomes run-hrm_sensor.evemu and run-grip_sensor.evemu.
    const std::string hrm = sandbox.path("run-hrm_sensor.evemu");
    const std::string grip = sandbox.path("run-grip_sensor.evemu");
    EXPECT_NE(recorded.err.find("recording: " + hrm), std::string::npos) << recorded.err;
    EXPECT_NE(recorded.err.find("recording: " + grip), std::string::npos) << recorded.err;

    // No --duration: the run ends with the last replay.
    const ProgramRun replayed =
        runIn(sandbox, {"--format", "jsonl", "--replay", hrm, "--replay", grip});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const std::vector<test::JsonValue> first = jsonLines(recorded.out);
    const std::vector<test::JsonValue> second = jsonLines(replayed.out);
    // Each recorded frame ends in at most one event of its sensor; the grip
    // adds its state at activation.
    const struct {
        int handle;
        size_t recorded_events;
    } sensors[] = {{3, framesIn(fileText(hrm))}, {11, framesIn(fileText(grip)) + 1}};
    // The replay may give one event more than the first run, but no more than the recorded frames
    // allow, with one added for the grip's state at activation. The lower bound is an ASSERT
    // because the loop below indexes again by the positions of original.
    for (const auto& sensor : sensors) {
        const int handle = sensor.handle;
        const std::vector<test::JsonValue> original = eventsOf(first, handle);
        const std::vector<test::JsonValue> again = eventsOf(second, handle);
        // Every event of the first run again, in order. The recording ends
        // near where the first run's events do; under emulation a frame
        // written as that run stopped may be in it without its event.
        ASSERT_GE(again.size(), original.size()) << handle;
        EXPECT_LE(again.size(), std::min(original.size() + 1, sensor.recorded_events)) << handle;
        for (size_t i = 0; i < original.size(); ++i) {
            for (size_t v = 0; v < original[i]["values"].items.size(); ++v) {
                EXPECT_EQ(again[i]["values"].items[v].number, original[i]["values"].items[v].number)
                    << "handle " << handle << " event " << i;
            }
        }
    }
}

TEST(SimulatorProgram, ReplaysWhatEvemuRecordWrites) {
    Sandbox sandbox;
    const std::string layout = fileText(recording("grip_sensor-evemu-record-layout.evemu"));
    const std::string value_line = "#       Value        0\n";
    ASSERT_NE(layout.find(value_line), std::string::npos);
    std::string held = layout;
    held.replace(held.find(value_line), value_line.size(), "#       Value        1\n");
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the program is started on it. The other tests write their input files in the same
    // way.
    std::ofstream(sandbox.path("held.evemu")) << held;
    // The axis value of the description is what the module reads first
    // (and reports as it is), then come the three recorded frames.
    const struct {
        std::string file;
        std::vector<double> grip;
    } cases[] = {
        {recording("grip_sensor-evemu-record-layout.evemu"), {0, 0, 5, 0}},
        {sandbox.path("held.evemu"), {1, 0, 5, 0}},
    };
    for (const auto& c : cases) {
        const ProgramRun run =
            runIn(sandbox, {"--replay", c.file, "--sensors", "11", "--format", "jsonl"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(firstValues(eventsOf(jsonLines(run.out), 11)), c.grip) << c.file;
    }
}

// What a phone's getevent printed, replayed: the PPG and grip records come
// out as the module's events, the flush answers and the other devices not.
TEST(SimulatorProgram, GeteventLogsReplayToTheValuesTheyHold) {
    const struct {
        const char* file;
        std::vector<double> ir;
        std::vector<double> grip;
        std::vector<std::string> skipped;
    } cases[] = {
        {"phone-getevent-lt.txt",
         {160240, 160101, 159876, 159649, 159780, 160009},
         {0, 5, 0},
         {"/dev/input/event0 \"gpio-keys\"", "/dev/input/event5 \"touch_panel\""}},
        // No times: the records go out at the period the module asked for.
        {"phone-getevent-numeric.txt",
         {150000, 150100, 150200, 150300},
         {0},
         {"/dev/input/event0 \"gpio-keys\""}},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runSimulator({"--replay", recording(c.file), "--format", "jsonl"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<test::JsonValue> lines = jsonLines(run.out);
        EXPECT_EQ(firstValues(eventsOf(lines, 3)), c.ir) << c.file;
        EXPECT_EQ(firstValues(eventsOf(lines, 11)), c.grip) << c.file;
        for (const std::string& device : c.skipped) {
            const std::string notice = "skipped the records of " + device;
            const size_t at = run.err.find(notice);
            EXPECT_NE(at, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(notice, at + 1), std::string::npos) << "said twice: " << device;
        }
        // The phone answered the one flush it was asked for, and only that.
        EXPECT_NE(run.err.find("flush: 1 requested, 1 completed"), std::string::npos) << run.err;
    }
    const ProgramRun numeric = runSimulator({"--replay", recording("phone-getevent-numeric.txt"),
                                             "--sensors", "3", "--format", "jsonl"});
    const std::vector<test::JsonValue> events = eventsOf(jsonLines(numeric.out), 3);
    ASSERT_EQ(events.size(), 4u);
    // ffffffff is -1 in two's complement, sent as the value + 1.
    EXPECT_EQ(events[1]["values"].items[2].number, -2);
}

// Record a run, replay it with --check and --expect: the same samples, the
// flushes answered once each; a changed value is found and exits with 4.
TEST(SimulatorProgram, ReplayOfARecordingRepeatsItsEvents) {
    const std::vector<std::string> flushed = {"--flush-every", "0.3", "--check"};
    // At 1 kHz samples are still on their way when the run ends.
    const std::vector<std::string> fast = {"--sensors", "3", "--period-ms", "1", "--no-clamp"};
    const struct {
        const char* format;
        const char* record;
        std::vector<std::string> run_options;
    } cases[] = {
        {"evemu", "run.evemu", flushed},
        {"getevent", "run.txt", flushed},
        {"evemu", "run.evemu", fast},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        std::vector<std::string> record = c.run_options;
        record.insert(record.end(), {"--duration", "1.3", "--format", "jsonl", "--record",
                                     sandbox.path(c.record), "--record-format", c.format});
        const ProgramRun recorded = runIn(sandbox, record);
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        std::ofstream(sandbox.path("run.jsonl")) << recorded.out;
        std::vector<std::string> replays;
        for (const std::string& file : sandbox.entries("")) {
            if (file.rfind("run-", 0) == 0 || file == "run.txt")
                replays.insert(replays.end(), {"--replay", sandbox.path(file)});
        }
        ASSERT_FALSE(replays.empty());
        std::vector<std::string> again = replays;
        again.insert(again.end(), c.run_options.begin(), c.run_options.end());
        again.insert(again.end(), {"--format", "jsonl", "--expect", sandbox.path("run.jsonl"),
                                   "--summary-json", sandbox.path("again.json")});
        const ProgramRun replayed = runIn(sandbox, again);
        // A reader slower than the recorded one (under emulation, at 1 kHz)
        // loses samples to the kernel, as on a phone: then no replay can
        // give the recorded events again.
        if (c.run_options == fast &&
            replayed.err.find("samples dropped by the kernel") != std::string::npos) {
            EXPECT_EQ(replayed.status, 4) << replayed.err;
            continue;
        }
        EXPECT_EQ(replayed.status, 0) << c.format << ": " << replayed.err;
        if (c.run_options == flushed) {
            EXPECT_NE(replayed.err.find("every rule passed"), std::string::npos) << replayed.err;
        }
        // Said on success too, with the count, and kept in the summary JSON.
        const size_t stored = recordsOf(jsonLines(recorded.out), "event").size() -
                              eventsOf(jsonLines(recorded.out), 0).size();
        EXPECT_NE(replayed.err.find("  expect: the " + std::to_string(stored) + " events of " +
                                    sandbox.path("run.jsonl") + " came, every one as stored\n"),
                  std::string::npos)
            << replayed.err;
        EXPECT_NE(
            fileText(sandbox.path("again.json")).find(",\"passed\":true,\"difference\":null}"),
            std::string::npos);

        // The third raw PPG sample's IR sum, changed in the expected run.
        std::string edited = recorded.out;
        size_t at = 0;
        for (int n = 0; n < 3; ++n) at = edited.find("\"handle\":3,", at + 1);
        at = edited.find("\"values\":[", at) + 10;
        edited.insert(at, "1");
        std::ofstream(sandbox.path("edited.jsonl")) << edited;
        std::vector<std::string> against_edited = replays;
        against_edited.insert(against_edited.end(), c.run_options.begin(), c.run_options.end());
        against_edited.insert(against_edited.end(),
                              {"--format", "jsonl", "--expect", sandbox.path("edited.jsonl")});
        const ProgramRun differs = runIn(sandbox, against_edited);
        EXPECT_EQ(differs.status, 4) << differs.err;
        EXPECT_NE(differs.err.find("not the events of " + sandbox.path("edited.jsonl") +
                                   ": handle 3 (MAX86907) event 3: expected [1"),
                  std::string::npos)
            << differs.err;
    }
    Sandbox sandbox;
    const ProgramRun first = runIn(sandbox, {"--duration", "0.5", "--format", "jsonl"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::ofstream(sandbox.path("first.jsonl")) << first.out;
    const ProgramRun faster = runIn(sandbox, {"--duration", "0.5", "--heart-rate", "95", "--format",
                                              "jsonl", "--expect", sandbox.path("first.jsonl")});
    EXPECT_EQ(faster.status, 4) << faster.err;
    EXPECT_NE(faster.err.find(": handle 3 (MAX86907) event "), std::string::npos) << faster.err;
}

TEST(SimulatorProgram, RecordingDescribesEachDevice) {
    Sandbox sandbox;
    // The flushes' answers give the grip a recording.
    const ProgramRun run = runIn(sandbox, {"--duration", "0.3", "--flush-every", "0.1", "--format",
                                           "jsonl", "--record", sandbox.path("run.evemu")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string grip = fileText(sandbox.path("run-grip_sensor.evemu"));
    // Each line is looked for by itself, so their order is not checked. The description appears in
    // two forms, as comments for a reader and as the N, I, P, B and A records that a replay tool
    // parses.
    for (const char* line :
         {"# Input device name: \"grip_sensor\"\n", "#     Event code 9 (ABS_GAS)\n",
          "#       Value      0\n", "#       Max        1\n", "N: grip_sensor\n",
          "I: 0019 0000 0000 0000\n", "P: 00 00 00 00 00 00 00 00\n",
          "B: 00 0d 00 00 00 00 00 00 00\n", "B: 02 00 82 00 00 00 00 00 00\n",
          "B: 03 00 02 00 00 00 00 00 00\n", "A: 09 0 1 0 0 0\n"}) {
        EXPECT_NE(grip.find(line), std::string::npos) << line << grip;
    }
    const std::string hrm = fileText(sandbox.path("run-hrm_sensor.evemu"));
    for (const char* line : {"B: 02 1f 02 00 00 00 00 00 00\n", "B: 03 ff 00 00 00 00 00 00 00\n",
                             "A: 00 0 2147483647 0 0 0\n", "A: 07 0 2147483647 0 0 0\n"}) {
        EXPECT_NE(hrm.find(line), std::string::npos) << line << hrm.substr(0, 2000);
    }
}

TEST(SimulatorProgram, ScenarioDrivesTheSyntheticKernel) {
    Sandbox sandbox;
    std::ofstream(sandbox.path("room.scenario"))
        << "# lit at 800 lux, flickering at 120 Hz\n"
           "0.0 light 800 flicker 120\n"
           "0.2 light-error\n"
           "0.8 light 70000   # a lamp fills the photo well\n"
           "0.3 grip on\n"
           "0.6 grip off\n";
    const ProgramRun run =
        runIn(sandbox, {"--scenario", sandbox.path("room.scenario"), "--sensors", "bio_alc,grip",
                        "--duration", "1.2", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<test::JsonValue> lines = jsonLines(run.out);
    EXPECT_EQ(firstValues(eventsOf(lines, 11)), std::vector<double>({0, 5, 0}));
    std::map<std::pair<double, double>, int> statuses;
    std::vector<double> levels;
    for (const test::JsonValue& event : eventsOf(lines, 4)) {
        const double light = event["values"].items[0].number;
        const double second = event["values"].items[1].number;
        if (light >= 0) levels.push_back(light);
        if (light < 0) ++statuses[{light, second}];
    }
    ASSERT_FALSE(levels.empty());
    EXPECT_NEAR(levels.front(), 800, 150);
    // One bus error, then the flicker measurement, then the full photo well.
    EXPECT_EQ(statuses[std::make_pair(-2.0, -5.0)], 1) << run.out;
    EXPECT_EQ(statuses[std::make_pair(-1.0, 120.0)], 1) << run.out;
    EXPECT_GT(statuses[std::make_pair(-2.0, -4.0)], 0) << run.out;

    // Each bad line on a line of its own, and the run refused.
    std::ofstream(sandbox.path("bad.scenario"))
        << "0.0 grip on\n1.5 finger maybe\n2.0 grip on\n2.5 dance\n";
    const ProgramRun bad = runIn(sandbox, {"--scenario", sandbox.path("bad.scenario")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "sensors-bio-sim: " + sandbox.path("bad.scenario") +
                           ":2: expected finger on or finger off: \"1.5 finger maybe\"\n"
                           "sensors-bio-sim: " +
                           sandbox.path("bad.scenario") +
                           ":4: expected heart-rate, finger, proximity, grip, light or "
                           "light-error after the time, not \"dance\"\n");
}

// The manual shows the default run's scenario as the program has it.
TEST(SimulatorProgram, ManualShowsTheDefaultScenario) {
    const std::string manual = fileText(SIMULATOR_MANUAL);
    std::istringstream scenario(fileText(DEFAULT_SCENARIO));
    int steps = 0;
    for (std::string line; std::getline(scenario, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++steps;
        // Gives the first dash of a step the backslash it has in the manual's source, so
        // light-error becomes light\-error. The next find meets the same dash, now behind its
        // backslash, and the loop ends.
        for (size_t dash; (dash = line.find('-')) != std::string::npos && line[dash - 1] != '\\';)
            line.insert(dash, "\\");
        EXPECT_NE(manual.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // Without this a scenario file that is missing or empty would pass, since the loop would have
    // compared nothing.
    EXPECT_GT(steps, 5);
}

// A replay that still has many frames queued when the run ends, by its
// duration or by a signal: the players stop while the module reads, and the
// simulated phone goes.
TEST(SimulatorProgram, ReplayWithFramesQueuedAtItsEndEndsTheRun) {
    Sandbox sandbox;
    sim::InputRecording burst;
    burst.device_name = "hrm_sensor";
    for (int i = 0; i < 20000; ++i) {
        burst.frames.push_back({i < 10 ? i * 0.02 : 0.2,
                                {{EV_REL, 0, 150001 + i}, {EV_REL, 1, 110001}, {EV_SYN, 0, 0}}});
    }
    std::ofstream(sandbox.path("burst.evemu")) << [&] {
        std::stringstream text;
        sim::writeEvemu(text, burst);
        return text.str();
    }();
    const struct {
        const char* name;
        int stop_signal;
    } cases[] = {{"the duration", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        Sandbox run_box;
        Invocation how;
        if (c.stop_signal != 0) {
            how.stop_on = "\"values\":[150005,";
            how.stop_signal = c.stop_signal;
        }
        const ProgramRun run =
            runIn(run_box,
                  {"--replay", sandbox.path("burst.evemu"), "--sensors", "3", "--duration",
                   c.stop_signal != 0 ? "30" : "0.4", "--format", "jsonl"},
                  how);
        EXPECT_EQ(run.status, c.stop_signal != 0 ? 128 + c.stop_signal : 0)
            << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("Summary after"), std::string::npos) << c.name;
        // The signal, not the duration, ended it.
        EXPECT_EQ(run.err.find("Summary after 30."), std::string::npos) << c.name;
        EXPECT_TRUE(run_box.entries("tmp").empty()) << c.name;
    }
}

TEST(SimulatorProgram, CheckPassesOnTheModuleWithFlushesInTheRun) {
    const ProgramRun run = runSimulator(
        {"--check", "--duration", "1", "--flush-every", "0.3", "--format", "jsonl", "--wide"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find("Check against the stream rules of Android's sensor tests: every rule passed"),
        std::string::npos)
        << run.err;
    for (const char* rule :
         {"rate", "timestamps increasing", "boot clock, event age", "one flush-complete per flush",
          "on-change report at activation", "no sample delivered twice",
          "every sample sent complete", "poll returns events"}) {
        EXPECT_NE(run.err.find("\n  " + std::string(rule) + " "), std::string::npos) << rule;
    }
    EXPECT_EQ(run.err.find("FAIL"), std::string::npos) << run.err;
}

TEST(SimulatorProgram, CheckFailsOnSamplesAtAFifthOfTheRequestedRate) {
    Sandbox sandbox;
    // 100 Hz requested, 20 Hz sent.
    const std::string slow = writePpgRecording(sandbox, "slow.evemu", 12, 0.05);
    const ProgramRun run = runIn(
        sandbox, {"--replay", slow, "--sensors", "3", "--check", "--format", "jsonl", "--wide"});
    EXPECT_EQ(run.status, 3) << run.err;
    const std::string rate = lineWith(run.err, "  rate ", "MAX86907");
    ASSERT_NE(rate.find(" FAIL"), std::string::npos) << run.err;
    const size_t percent = rate.find(" Hz (");
    ASSERT_NE(percent, std::string::npos) << rate;
    EXPECT_LT(atoi(rate.c_str() + percent + 5), 90) << rate;
    EXPECT_NE(run.err.find("check: 1 failed"), std::string::npos) << run.err;
    EXPECT_EQ(eventsOf(jsonLines(run.out), 3).size(), 12u);
}

// A stalled service: the kernel drops what the module leaves unread too
// long, which lowers the rate and is counted per device.
TEST(SimulatorProgram, StallLosesSamplesToTheKernelAndCountsTheDrops) {
    Sandbox sandbox;
    const ProgramRun run =
        runIn(sandbox, {"--stall", "400", "--duration", "2.5", "--format", "jsonl", "--check",
                        "--wide", "--summary-json", sandbox.path("summary.json")});
    EXPECT_EQ(run.status, 3) << run.err;
    const std::string rate = lineWith(run.err, "  rate ", "MAX86907");
    EXPECT_NE(rate.find(" FAIL"), std::string::npos) << run.err;
    EXPECT_NE(rate.find("under --stall"), std::string::npos) << rate;
    // The gaps are those the stalls asked for.
    for (const char* rule :
         {"  no gap in the stream", "  one flush-complete per flush", "  poll returns events"})
        EXPECT_NE(lineWith(run.err, rule, "").find(" pass"), std::string::npos) << run.err;
    EXPECT_NE(lineWith(run.err, "  every sample sent complete", "MAX86907"), "") << run.err;
    EXPECT_NE(run.err.find("samples dropped by the kernel"), std::string::npos) << run.err;

    std::string text = fileText(sandbox.path("summary.json"));
    ASSERT_FALSE(text.empty());
    text.pop_back();
    test::JsonValue summary;
    ASSERT_TRUE(test::JsonReader::parse(text, &summary)) << text;
    std::map<std::string, const test::JsonValue*> drops;
    for (const test::JsonValue& device : summary["drops"].items)
        drops[device["device"].text] = &device;
    ASSERT_EQ(drops.size(), 3u) << text;
    EXPECT_GT((*drops["hrm_sensor"])["kernel_dropped_samples"].number, 0) << text;
    EXPECT_EQ((*drops["grip_sensor"])["kernel_dropped_samples"].number, 0) << text;
    // The module's own count is the PPG driver's warnings, its only ones in
    // such a run: counted by tag, priority and driver, so that a warning
    // whose text the summary does not know fails the count.
    const std::string log = fileText(sandbox.log());
    const std::string warning = " W SensorsBio: HrmSensor_common::";
    size_t warnings = 0;
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
        ++warnings;
    EXPECT_GT(warnings, 0u) << log;
    EXPECT_EQ((*drops["hrm_sensor"])["module_discarded_frames"].number, warnings) << log;
}

// The ADI chip's light comes from channels that the kernel sends only when
// they change. The recording's step from 100 to 300 falls in the first
// stall and holds: every event after it shows 300, and the rule on the
// values the kernel holds says so.
TEST(SimulatorProgram, AStallThatHidesALightStepEndsInTheNewLight) {
    Sandbox sandbox;
    const ProgramRun run =
        runIn(sandbox, {"--chip", "ADPD143RI", "--sensors", "4", "--replay",
                        std::string(RECORDINGS_DIR) + "/hrm_sensor-adi-light-step.evemu", "--stall",
                        "400", "--format", "jsonl", "--check", "--wide"});
    // The stall made the kernel drop records.
    EXPECT_NE(run.err.find("frames discarded by the module"), std::string::npos) << run.err;
    EXPECT_NE(lineWith(run.err, "  values the kernel holds", "Ambient").find("0 not held"),
              std::string::npos)
        << run.err;
    const std::vector<double> light = firstValues(eventsOf(jsonLines(run.out), 4));
    ASSERT_FALSE(light.empty());
    EXPECT_EQ(light.front(), 100.0);
    EXPECT_EQ(light.back(), 300.0);
    // No 100 once the 300s began.
    const auto first_new = std::find(light.begin(), light.end(), 300.0);
    EXPECT_EQ(std::find(first_new, light.end(), 100.0), light.end());
}

TEST(SimulatorProgram, SummaryJsonHoldsTheSummary) {
    Sandbox sandbox;
    const ProgramRun run = runIn(sandbox, {"--duration", "0.5", "--format", "jsonl", "--check",
                                           "--summary-json", sandbox.path("summary.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = fileText(sandbox.path("summary.json"));
    ASSERT_FALSE(text.empty());
    text.pop_back();
    test::JsonValue summary;
    ASSERT_TRUE(test::JsonReader::parse(text, &summary)) << text;
    const std::vector<test::JsonValue> lines = jsonLines(run.out);
    std::map<int, const test::JsonValue*> sensors;
    for (const test::JsonValue& sensor : summary["sensors"].items)
        sensors[static_cast<int>(sensor["handle"].number)] = &sensor;
    // An ASSERT, because the loop below follows the pointers found under 3 and 11.
    ASSERT_EQ(sensors.size(), 2u);
    for (int handle : {3, 11}) {
        const test::JsonValue& sensor = *sensors[handle];
        EXPECT_EQ(sensor["events"].number, eventsOf(lines, handle).size()) << handle;
        EXPECT_EQ(sensor["timed_events"].number, sensor["events"].number) << handle;
        EXPECT_LE(sensor["latency_ms"]["median"].number, sensor["latency_ms"]["p99"].number);
        EXPECT_LE(sensor["latency_ms"]["p99"].number, sensor["latency_ms"]["max"].number);
    }
    EXPECT_EQ(sensors[3]->members.at("requested_hz").number, 100.0);
    // The grip reports on change and has no rate to request, so the field is null rather than 0.
    EXPECT_EQ(sensors[11]->members.at("requested_hz").kind, test::JsonValue::kNull);
    EXPECT_EQ(summary["flushes"]["requested"].number, summary["flushes"]["completed"].number);
    EXPECT_EQ(summary["log"]["file"].text, sandbox.log());
    EXPECT_FALSE(summary["log"]["lines"].has("E/Sensors"));
    EXPECT_GT(summary["log"]["first_read_lines"].number, 0);
    EXPECT_EQ(summary["duration_s"].kind, test::JsonValue::kNumber);
    EXPECT_TRUE(summary["check"]["passed"].truth);
    // Beside the names, a rule's figures are numbers (or null when not
    // measured), their units in their keys.
    bool rate_seen = false;
    for (const test::JsonValue& rule : summary["check"]["rules"].items) {
        for (const auto& [key, value] : rule.members) {
            if (key == "rule" || key == "sensor") continue;
            EXPECT_TRUE(value.kind == test::JsonValue::kNumber ||
                        value.kind == test::JsonValue::kNull ||
                        (key == "passed" && value.kind == test::JsonValue::kBool))
                << rule["rule"].text << " " << key;
        }
        if (rule["rule"].text == "rate" && rule["handle"].number == 3) {
            rate_seen = true;
            EXPECT_EQ(rule["requested_hz"].number, 100.0);
            EXPECT_GT(rule["measured_hz"].number, 0);
            EXPECT_EQ(rule["lowest_percent"].number, 90);
        }
    }
    // The checks on the rate rule sit inside a condition, so without this flag they would pass
    // unnoticed if the rule were missing from the list.
    EXPECT_TRUE(rate_seen);
    EXPECT_TRUE(summary["refusals"].items.empty());
    EXPECT_TRUE(summary["heart_rate"].has("bpm"));
}

// The tick labels of one axis (class "tick KIND") as numbers, in order.
std::vector<double> tickValues(const std::string& svg, const std::string& kind) {
    std::vector<double> values;
    // The class text up to the closing bracket of the tag is matched, so the label's number
    // follows directly and atof stops at the next tag. The quote after the kind keeps led-ir apart
    // from ir.
    const std::string mark = "class=\"tick " + kind + "\">";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1))
        values.push_back(atof(svg.c_str() + at + mark.size()));
    return values;
}

// Ticks in the trace's own unit: a few, evenly spaced, within its values.
void expectTicksWithin(const std::string& svg, const std::string& kind,
                       const std::vector<double>& trace) {
    // ASSERT leaves this helper but not the test that called it. It has to come first, because
    // minmax_element on an empty trace gives iterators that must not be read.
    ASSERT_FALSE(trace.empty()) << kind;
    const auto [low, high] = std::minmax_element(trace.begin(), trace.end());
    const std::vector<double> ticks = tickValues(svg, kind);
    ASSERT_GE(ticks.size(), 3u) << kind;
    EXPECT_LE(ticks.size(), 9u) << kind;
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i], *low) << kind;
        EXPECT_LE(ticks[i], *high) << kind;
        // From the third tick on, each gap is compared with the first one. For ticks at 10, 20 and
        // 30 that is 30 - 20 against 20 - 10.
        if (i > 1) {
            EXPECT_DOUBLE_EQ(ticks[i] - ticks[i - 1], ticks[1] - ticks[0]) << kind;
        }
    }
}

std::vector<double> valuesAt(const std::vector<test::JsonValue>& events, size_t index) {
    // Like firstValues for any position. Each event must have more than index values, since the
    // access is not checked.
    std::vector<double> values;
    for (const test::JsonValue& event : events)
        values.push_back(event["values"].items[index].number);
    return values;
}

TEST(SimulatorProgram, PlotIsOneSvgPageARendererDraws) {
    const struct {
        std::vector<std::string> sensors;
        std::vector<std::string> parts;
        // Axis kind, handle and value index of the trace it measures.
        std::vector<std::tuple<std::string, int, size_t>> axes;
    } cases[] = {
        {{"--sensors", "3,11"},
         {"Raw PPG (handle 3), ADC counts", "IR sum, left axis", "red sum, right axis", " beat",
          "Grip (handle 11)", "chip MAX86907", "3 MAX86907: period 10.00 ms requested, ",
          "11 Grip Sensor: on change", "; latency median ",
          "not active in this run: LED IR (6), LED RED (7), rear ambient light (4), rear "
          "proximity (5)"},
         {{"ir", 3, 0}, {"red", 3, 1}}},
        {{"--sensors", "6,7"},
         {"LED IR (handle 6), ADC counts", "LED RED (handle 7), ADC counts",
          "not active in this run: raw PPG (3), rear ambient light (4), rear proximity (5), grip "
          "(11)"},
         {{"led-ir", 6, 0}, {"led-red", 7, 0}}},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        std::vector<std::string> arguments = {
            "--duration", "0.6",   "--flush-every", "0.2",
            "--format",   "jsonl", "--plot",        sandbox.path("run.svg")};
        arguments.insert(arguments.end(), c.sensors.begin(), c.sensors.end());
        const ProgramRun run = runIn(sandbox, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("plot: " + sandbox.path("run.svg")), std::string::npos) << run.err;
        const std::string svg = fileText(sandbox.path("run.svg"));
        for (const char* part :
             {"<svg ", "Flushes: requested", "time since the run began (s)", "</svg>"}) {
            EXPECT_NE(svg.find(part), std::string::npos) << part;
        }
        for (const std::string& part : c.parts)
            EXPECT_NE(svg.find(part), std::string::npos) << part;
        const std::vector<test::JsonValue> lines = jsonLines(run.out);
        // The axis labels are checked against the values the same run wrote as JSON lines, so
        // ticks scaled to pixels or to the other channel's range would fall outside the trace and
        // fail.
        for (const auto& [kind, handle, index] : c.axes)
            expectTicksWithin(svg, kind, valuesAt(eventsOf(lines, handle), index));

        // GTEST_SKIP returns from the test body, so it stands after the checks on the SVG text:
        // those are made even on a machine without the renderer.
        if (std::string(RSVG_CONVERT).empty())
            GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is missing";
        const std::string png = sandbox.path("run.png");
        const std::string command =
            std::string(RSVG_CONVERT) + " " + sandbox.path("run.svg") + " -o " + png;
        ASSERT_EQ(system(command.c_str()), 0) << command;
        const std::string image = fileText(png);
        ASSERT_GT(image.size(), 1000u);
        // A PNG file starts with one non-text byte followed by these three letters, so the check
        // shows that the renderer really wrote an image.
        EXPECT_EQ(image.substr(1, 3), "PNG");
    }
}

// Without root, a /data directory or a mount namespace.
TEST(SimulatorProgram, CaptureLeavesTheModulesCsvInTheDirectory) {
    Sandbox sandbox;
    const std::string dir = sandbox.path("data");
    const ProgramRun run = runIn(
        sandbox, {"--capture", dir, "--sensors", "3", "--duration", "0.4", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> files = sandbox.entries("data/HRM_debug");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("MAX86907_ppg_", 0), 0u) << files[0];
    EXPECT_NE(run.err.find("capture: " + dir + "/HRM_debug/" + files[0]), std::string::npos)
        << run.err;
    const std::string csv = fileText(dir + "/HRM_debug/" + files[0]);
    // The length is given because the header ends with a NUL that belongs to the file, and a
    // string built from the literal alone would stop before it. The 30 bytes are 28 characters of
    // text, the newline and the NUL.
    EXPECT_EQ(csv.rfind(std::string("SUM-IR, SUM-R, IR-LED, R-LED\n\0", 30), 0), 0u);
    // One row per raw PPG sample.
    size_t rows = 0;
    for (size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) ++rows;
    // Every line end is counted, the header's included, so one is taken off before the comparison
    // with the events.
    EXPECT_EQ(rows - 1, eventsOf(jsonLines(run.out), 3).size());
}

TEST(SimulatorProgram, FailedCaptureLeavesNothingBehind) {
    Sandbox sandbox;
    std::ofstream(sandbox.path("file")) << "x";
    // The first path is an ordinary file and the second lies under a directory that does not
    // exist; both are bad input and give 2. The third could be made, but the module fails to load,
    // which gives 1, and then the capture directory must not be left over.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"--capture", sandbox.path("file")}, 2, "is not a directory that can be written"},
        {{"--capture", sandbox.path("no/data")}, 2, "--capture: cannot make"},
        {{"--capture", sandbox.path("data"), "--module", sandbox.path("missing/sensors.bio.so")},
         1,
         "cannot load"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runIn(sandbox, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        for (const char* made : {"data", "no"}) {
            EXPECT_NE(access(sandbox.path(made).c_str(), F_OK), 0) << c.arguments[1];
        }
    }
}

// A stop signal ends the run with its summary and without its phone, then
// the process by that signal, so a shell loop of runs stops too; a reader
// that goes away ends it cleanly; a failed write ends it with status 1.
TEST(SimulatorProgram, StopSignalsAndOutputEndsGiveTheirStatus) {
    const struct {
        const char* name;
        int stop_signal;
        size_t close_output_after;
        bool start_without_output;
        const char* output_file;
        int status;
        // The reason of the one line on the failed write.
        const char* failure;
    } cases[] = {
        {"SIGINT", SIGINT, 0, false, "", 128 + SIGINT, ""},
        {"SIGTERM", SIGTERM, 0, false, "", 128 + SIGTERM, ""},
        {"SIGHUP", SIGHUP, 0, false, "", 128 + SIGHUP, ""},
        {"a closed pipe", 0, 1, false, "", 0, ""},
        {"no standard output", 0, 0, true, "", 1, "Bad file descriptor"},
        {"a full disk", 0, 0, false, "/dev/full", 1, "No space left on device"},
    };
    for (const auto& c : cases) {
        for (const char* format : {"live", "jsonl"}) {
            Sandbox sandbox;
            Invocation how;
            if (c.stop_signal != 0) {
                how.stop_on = "\"handle\":3";
                if (std::string(format) == "live") how.stop_on = "[ 3] MAX86907";
                how.stop_signal = c.stop_signal;
            }
            how.close_output_after = c.close_output_after;
            how.start_without_output = c.start_without_output;
            how.output_file = c.output_file;
            const ProgramRun run = runIn(sandbox, {"--duration", "60", "--format", format}, how);
            EXPECT_EQ(run.status, c.status) << c.name << ", " << format << ": " << run.err;
            const bool on_stdout = c.stop_signal != 0 && std::string(format) == "live";
            const std::string& summary = on_stdout ? run.out : run.err;
            EXPECT_NE(summary.find("Summary after"), std::string::npos) << c.name << format;
            const size_t said = run.err.find("sensors-bio-sim: cannot write standard output");
            if (c.failure[0] != '\0') {
                EXPECT_NE(run.err.find("sensors-bio-sim: cannot write standard output: " +
                                       std::string(c.failure) + "\n"),
                          std::string::npos)
                    << run.err;
                EXPECT_EQ(run.err.find("sensors-bio-sim:", said + 1), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(said, std::string::npos) << c.name << format << run.err;
            }
            // Switched off before the device closed, and the testbed is gone.
            EXPECT_NE(fileText(sandbox.log()).find("GripSensor: enable handle = 11 en = 0"),
                      std::string::npos)
                << c.name << format;
            EXPECT_TRUE(sandbox.entries("tmp").empty()) << c.name << format;
        }
    }
    Sandbox sandbox;
    Invocation full;
    full.output_file = "/dev/full";
    const ProgramRun list = runIn(sandbox, {"--list"}, full);
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "sensors-bio-sim: cannot write standard output: No space left on device\n");
}

// A stop signal that the run was started with ignored stays ignored, as
// nohup and a script's background job leave SIGHUP and SIGINT, and the run
// goes on to its end.
TEST(SimulatorProgram, StopSignalStartedIgnoredStaysIgnored) {
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        Sandbox sandbox;
        Invocation how;
        how.runner = {"/usr/bin/env", std::string("--ignore-signal=") + sigabbrev_np(stop_signal)};
        how.stop_on = "[ 3] MAX86907";
        how.stop_signal = stop_signal;
        const ProgramRun run = runIn(sandbox, {"--duration", "1"}, how);
        EXPECT_EQ(run.status, 0) << sigabbrev_np(stop_signal) << ": " << run.err;
        EXPECT_NE(run.out.find("Summary after 1.00 s"), std::string::npos)
            << sigabbrev_np(stop_signal) << ": " << run.out;
    }
}

// A replay with frames still queued when the run stops: the module is busy
// with them, or (its sensor off) the player waits for a reader that has
// gone. The run ends anyway, with its summary and without its phone.
TEST(SimulatorProgram, RunEndsWhateverAReplayWaitsFor) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int stop_signal;
    } cases[] = {
        {"duration, raw PPG on", {"--duration", "0.3", "--sensors", "3"}, 0},
        {"duration, raw PPG off", {"--duration", "0.3", "--sensors", "11"}, 0},
        {"SIGTERM", {"--sensors", "3"}, SIGTERM},
        {"SIGINT", {"--sensors", "3"}, SIGINT},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        std::vector<std::string> arguments = {
            "--format", "jsonl", "--replay",
            writePpgRecording(sandbox, "flood.evemu", 30000, 0.00002)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Invocation how;
        if (c.stop_signal != 0) {
            how.stop_on = "\"handle\":3";
            how.stop_signal = c.stop_signal;
        }
        const ProgramRun run = runIn(sandbox, arguments, how);
        EXPECT_EQ(run.status, c.stop_signal != 0 ? 128 + c.stop_signal : 0)
            << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("Summary after"), std::string::npos) << c.name;
        EXPECT_TRUE(sandbox.entries("tmp").empty()) << c.name;
    }
}

TEST(SimulatorProgram, LogCanGoToStandardErrorThroughAFilter) {
    // The tags let SensorsBio through from debug upward and silence the rest, so standard error
    // must hold the module's debug line and no line tagged Sensors. The format is live, so the
    // summary that names standard error as the log's place is itself on standard output.
    const ProgramRun run = runSimulator({"--debug-level", "1", "--sensors", "11", "--duration",
                                         "0.2", "--log", "-", "--log-tags", "SensorsBio:D *:S"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" D SensorsBio: HrmSensor_common:: LogLevel : 1\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(" Sensors : "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(" lines in standard error (D/SensorsBio "), std::string::npos)
        << run.out;
}

TEST(SimulatorProgram, ChipNonePublishesTheGripAlone) {
    // The defaults take what the list holds.
    const ProgramRun run = runSimulator({"--chip", "none", "--duration", "0.3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": 1 sensor\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[11] Grip Sensor              grip=0  (released)"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("[ 3]"), std::string::npos) << run.out;
    const ProgramRun refused =
        runSimulator({"--chip", "none", "--sensors", "3,11", "--duration", "0.3"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(
        refused.err.find("no sensor \"3\" in the module's list; choose from 11 (Grip Sensor)"),
        std::string::npos)
        << refused.err;
}

// Each chip the phone simulates is one the module knows, with the proximity
// threshold the phone's proximity levels are made for.
TEST(SimulatorProgram, EverySimulatedChipIsTheModulesOwn) {
    for (const sim::PpgChip& chip : sim::PpgChip::simulated()) {
        const ProgramRun run =
            runSimulator({"--chip", chip.name, "--sensors", "11", "--duration", "0.05", "--log",
                          "-", "--log-tags", "SensorsBio:D *:S"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("HrmSensor_common::chipname:" + chip.name +
                               ", prox threshold:" + std::to_string(chip.prox_threshold) + "\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST(SimulatorProgram, BadInputExitsWithStatusTwo) {
    Sandbox sandbox;
    const std::string malformed = sandbox.path("malformed.evemu");
    std::ofstream(malformed) << "N: hrm_sensor\nE: 0.000000 0002\n";
    const std::string unnamed = sandbox.path("unnamed.evemu");
    std::ofstream(unnamed) << "E: 0.000000 0000 0000 0\n";
    const std::string grip = recording("grip_sensor-two-grips.evemu");
    // Never made: what a test expects missing lies in its own sandbox.
    const std::string missing = sandbox.path("missing");
    // Type and code take 16 bits; a value of 32 bits; seconds of 32 bits.
    const std::string wide_type = sandbox.path("wide-type.evemu");
    std::ofstream(wide_type) << "N: hrm_sensor\nE: 0.000000 100000002 0000 1\n";
    const std::string gap = sandbox.path("gap.evemu");
    std::ofstream(gap) << "N: grip_sensor\nE: 0.000000 0000 0000 0\nE: 4294967295.0 0000 0000 0\n";
    // Control bytes and a line of 100 kB: quoted in part, escaped.
    const std::string hostile = sandbox.path("hostile.evemu");
    std::ofstream(hostile) << "N: hrm_sensor\nE: 0.0 \x1b[2J\a" << std::string(4000, 'x') << "\n";
    const std::string huge = sandbox.path("huge.evemu");
    std::ofstream(huge) << "N: hrm_sensor\nE: " << std::string(100000, '\x1b') << "\n";
    const std::string late = sandbox.path("late.evemu");
    std::ofstream(late) << "N: hrm_sensor\nE: 5000.0 0002 0000 1\nE: 5000.0 0000 0000 0\n";
    const std::string unknown_node = sandbox.path("unknown-node.txt");
    std::ofstream(unknown_node) << "add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n"
                                   "/dev/input/event1: 0002 0000 00000005\n"
                                   "/dev/input/event9: 0002 0000 00000005\n";
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--sensors", "3,heartbeat"}, "no sensor \"heartbeat\" in the module's list"},
        {{"--sensors", "42"}, "no sensor \"42\""},
        {{"--heart-rate", "fast"}, "--heart-rate \"fast\": expected beats per minute"},
        {{"--duration", "-2"}, "--duration \"-2\": expected seconds"},
        {{"--format", "xml"}, "--format \"xml\": expected live, csv or jsonl"},
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"--chip", "max86907"}, "--chip \"max86907\": expected one of MAX86900, "},
        {{"--replay", missing + "/none.evemu"},
         "cannot read " + missing + "/none.evemu: No such file or directory"},
        {{"--replay", "/proc/self/mem"}, "/proc/self/mem: read error: Input/output error"},
        {{"--replay", malformed}, "line 2: malformed event"},
        {{"--replay", unnamed}, "name one with --replay-device"},
        {{"--replay", sandbox.dir}, sandbox.dir + ": is a directory"},
        {{"--replay", "-", "--replay", "-"}, "--replay - reads standard input once"},
        {{"--replay", grip, "--replay", grip}, "a second recording for grip_sensor"},
        {{"--replay-device", "hrm_sensor", "--replay", grip},
         "--replay-device hrm_sensor contradicts the recorded device \"grip_sensor\""},
        {{"--period-ms", "0.1"}, "--period-ms \"0.1\": expected milliseconds from 1"},
        {{"--log-tags", "Sensors:Q"}, "--log-tags \"Sensors:Q\""},
        {{"--duration", "0x10"}, "--duration \"0x10\": expected seconds"},
        {{"--list", "--check"}, "--check has no effect with --list"},
        {{"--list", "--format", "csv"}, "--format csv has no effect with --list"},
        {{"--sensors", "3", "--sensors", "11"}, "--sensors is given twice"},
        // Found out before the run, each named as given.
        {{"--log", missing + "/run.log"},
         "--log " + missing + "/run.log: cannot write " + missing + "/run.log: No such file"},
        {{"--plot", missing + "/run.svg"},
         "--plot " + missing + "/run.svg: cannot write " + missing + "/run.svg"},
        {{"--summary-json", missing + "/s.json"}, "--summary-json " + missing + "/s.json: cannot"},
        {{"--plot", sandbox.dir}, ": Is a directory"},
        {{"--record", missing + "/run"},
         "--record " + missing + "/run: cannot write " + missing + "/run-hrm_sensor.evemu"},
        {{"--replay", wide_type}, "line 2: malformed event \"E: 0.000000 100000002 0000 1\""},
        {{"--replay", gap}, "line 3: a gap of 4294967295.000000 s; at most 3600 s"},
        {{"--replay", "/dev/zero"}, "/dev/zero: line 1: longer than 4096 bytes"},
        {{"--replay", late, "--replay", grip},
         "the recording for hrm_sensor starts 4999.800000 s after the first; at most 3600 s"},
        {{"--replay", hostile}, "line 2: malformed event \"E: 0.0 \\x1b[2J\\x07xxx"},
        {{"--replay", huge}, "huge.evemu: line 2: longer than 4096 bytes"},
        {{"--replay", unknown_node}, "line 4: /dev/input/event9 has no \"add device\" line"},
        {{"--expect", missing + "/run.jsonl"}, "--expect: cannot read " + missing + "/run.jsonl"},
        {{"--expect", malformed}, "malformed.evemu:1: not a line of --format jsonl"},
        {{"--scenario", missing + "/x.scenario"},
         "--scenario: cannot read " + missing + "/x.scenario"},
        {{"--scenario", sandbox.dir}, sandbox.dir + ": read error: Is a directory"},
        {{"--expect", sandbox.dir}, sandbox.dir + ": read error: Is a directory"},
        {{"--record-format", "csv"}, "--record-format \"csv\": expected evemu or getevent"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runIn(sandbox, c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // One short line, without the terminal's control bytes.
        EXPECT_LT(run.err.size(), 400u) << run.err;
        EXPECT_EQ(run.err.find_first_of("\x1b\a"), std::string::npos) << run.err;
    }
}

TEST(SimulatorProgram, LogThatCannotBeWrittenFailsTheRun) {
    // /dev/full can be opened and then fails writes with "No space left on device", so the error
    // appears during the run. That makes it a failure with status 1, unlike a log path that cannot
    // be opened, which is refused with 2 before the run.
    const ProgramRun run = runSimulator({"--log", "/dev/full", "--duration", "0.2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("sensors-bio-sim: cannot write the log /dev/full: No space left"),
              std::string::npos)
        << run.err;
}

// Without XDG_STATE_HOME the log goes to the user's ~/.local/state, made if
// missing, and never beside the run's other files.
TEST(SimulatorProgram, LogWithoutTheOptionHasOnePlace) {
    Sandbox sandbox;
    Invocation how;
    // An empty XDG_STATE_HOME counts as not set, and it replaces the path runIn would otherwise
    // supply. HOME points to a directory that does not exist yet, so the program has to make the
    // whole path below it.
    how.environment = {"XDG_STATE_HOME=", "HOME=" + sandbox.path("home")};
    const ProgramRun run = runIn(
        sandbox,
        {"--duration", "0.2", "--sensors", "11", "--summary-json", sandbox.path("run.json")}, how);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string log = sandbox.path("home/.local/state/sensors-bio-sim.log");
    EXPECT_NE(run.out.find(" lines in " + log + " ("), std::string::npos) << run.out;
    EXPECT_NE(fileText(log).find("GripSensor"), std::string::npos);
    const std::vector<std::string> left = sandbox.entries("");
    // There is no state directory this time, and the log is not beside run.json, which is the one
    // other file the run was asked to write.
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              std::set<std::string>({"home", "run.json", "tmp"}));

    // With neither variable there is no directory to fall back on, and the program must refuse
    // with 2 rather than choose a place of its own.
    how.environment = {"XDG_STATE_HOME=", "HOME="};
    const ProgramRun homeless = runIn(sandbox, {"--duration", "0.2"}, how);
    EXPECT_EQ(homeless.status, 2);
    EXPECT_NE(homeless.err.find("no place for the log"), std::string::npos) << homeless.err;
}

// The pid of a threadtime line, 0 if it is not one.
int threadtimePid(const std::string& line) {
    int pid = 0;
    return isThreadtime(line) && sscanf(line.c_str() + 18, "%d", &pid) == 1 ? pid : 0;
}

// Runs that share the default log each add their lines to it, whole, after
// what it held; each summary counts only its own.
TEST(SimulatorProgram, RunsAtOnceShareTheDefaultLogLineByLine) {
    Sandbox sandbox;
    mkdir(sandbox.state().c_str(), 0700);
    const std::string earlier = "01-02 03:04:05.006     1     1 I SensorsBio: an earlier run\n";
    std::ofstream(sandbox.log()) << earlier;
    chmod(sandbox.log().c_str(), 0600);
    ProgramRun runs[2];
    std::vector<std::thread> starts;
    for (ProgramRun& run : runs)
        starts.emplace_back([&] { run = runIn(sandbox, {"--duration", "1.5"}); });
    for (std::thread& start : starts) start.join();
    std::multiset<long> counted;
    for (const ProgramRun& run : runs) {
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(" lines in " + sandbox.log() + " ("), std::string::npos) << run.out;
        counted.insert(summaryNumber(run.out, "log: "));
    }
    const std::string log = fileText(sandbox.log());
    EXPECT_EQ(log.rfind(earlier, 0), 0u) << log.substr(0, 200);
    std::map<int, long> lines_of;
    std::istringstream lines(log.substr(earlier.size()));
    for (std::string line; std::getline(lines, line);) {
        const int pid = threadtimePid(line);
        EXPECT_GT(pid, 1) << line;
        lines_of[pid] +=
            line.find(" E Sensors : pollEvents, readEvents nb = 0") == std::string::npos;
    }
    ASSERT_EQ(lines_of.size(), 2u) << log.substr(0, 400);
    EXPECT_EQ(std::multiset<long>({lines_of.begin()->second, lines_of.rbegin()->second}), counted);
    struct stat st;
    ASSERT_EQ(stat(sandbox.log().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(sandbox.entries("state") == std::vector<std::string>({"sensors-bio-sim.log"}));
}

// Whatever stands in the default log's place and is not a file of its own
// (a link planted there, a directory) is refused and left as it was.
TEST(SimulatorProgram, DefaultLogThatIsNoPlainFileIsRefused) {
    Sandbox sandbox;
    const std::string target = sandbox.path("precious.txt");
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a symbolic link",
         [&](const std::string& log) { (void)!symlink(target.c_str(), log.c_str()); }},
        {"a symbolic link",
         [&](const std::string& log) { (void)!symlink("nowhere", log.c_str()); }},
        {"not a regular file", [](const std::string& log) { mkdir(log.c_str(), 0700); }},
        {"not a regular file", [](const std::string& log) { mkfifo(log.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        sim::removeTree(sandbox.state());
        mkdir(sandbox.state().c_str(), 0700);
        std::ofstream(target) << "kept\n";
        c.make(sandbox.log());
        const ProgramRun run = runIn(sandbox, {"--duration", "0.2", "--sensors", "11"});
        EXPECT_EQ(run.status, 2) << c.what << ": " << run.out;
        EXPECT_EQ(run.err, "sensors-bio-sim: the log " + sandbox.log() + " is " + c.what +
                               "; remove it or give --log FILE\n");
        EXPECT_EQ(fileText(target), "kept\n");
        struct stat st;
        EXPECT_EQ(lstat(sandbox.log().c_str(), &st), 0);
    }
}

TEST(SimulatorProgram, ModuleThatTheLoaderRefusesFails) {
    Sandbox sandbox;
    const std::string missing = sandbox.path("sensors.bio.so");
    // The modules fail one step later each time: the file is missing, it has no HMI symbol, the
    // descriptor has the wrong tag, and the tag is right but the id belongs to another kind of
    // module.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "cannot load " + missing},
        {NO_DESCRIPTOR_MODULE, "has no HMI module descriptor"},
        {WRONG_TAG_MODULE, "HMI does not carry the module tag 'HWMT'"},
        {WRONG_ID_MODULE, "module id is \"lights\", not \"sensors\""},
    };
    for (const auto& c : cases) {
        // Because the arguments name a module, runIn does not add the one configured for the tree.
        // A second --module would be refused as given twice, with status 2 instead of 1.
        const ProgramRun run = runIn(sandbox, {"--module", c.path});
        EXPECT_EQ(run.status, 1) << c.path;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The sensor list must not appear, so the program has to stop at the descriptor and not go
        // on to use a module it has refused.
        EXPECT_EQ(run.out.find("Sensor list"), std::string::npos) << run.out;
    }
}

// No output may overwrite an input or another output, under any name: the
// run is refused before it starts and every file stays as it was.
TEST(SimulatorProgram, OutputThatIsAnInputOrAnotherOutputIsRefused) {
    Sandbox sandbox;
    const std::string replay = sandbox.path("field-hrm_sensor.evemu");
    std::ofstream(replay) << fileText(recording("hrm_sensor-pulse-72bpm.evemu"));
    const std::string golden = sandbox.path("golden.jsonl");
    std::ofstream(golden) << "{}\n";
    const std::string scenario = sandbox.path("run.scenario");
    std::ofstream(scenario) << "0.0 finger on\n";
    const std::string log = sandbox.path("run.log");
    std::ofstream(log) << "an earlier run\n";
    const std::string linked = sandbox.path("linked.jsonl");
    ASSERT_EQ(link(golden.c_str(), linked.c_str()), 0);
    const std::string plot = sandbox.path("run.svg");
    // The default log, shared by runs, is an output as well.
    mkdir(sandbox.state().c_str(), 0700);
    std::ofstream(sandbox.log()) << fileText(replay);
    // Standard output redirected onto a file another name reaches.
    const std::string stream = sandbox.path("stream.jsonl");
    std::ofstream(stream) << "";
    const struct {
        std::vector<std::string> arguments;
        const char* first;
        const char* second;
        // Standard output's file; the test's pipe when empty.
        std::string output_file = "";
    } cases[] = {
        {{"--replay", replay, "--sensors", "3"}, "--replay", "standard output", replay},
        {{"--plot", stream, "--sensors", "11"}, "standard output", "--plot", stream},
        {{"--plot", "/dev/stdout", "--sensors", "11"}, "standard output", "--plot", ""},
        {{"--replay", sandbox.log(), "--sensors", "3"}, "--replay", "the default log"},
        {{"--record", sandbox.log(), "--record-format", "getevent"}, "--record", "the default log"},
        {{"--replay", replay, "--record", sandbox.path("field")}, "--replay", "--record"},
        {{"--replay", replay, "--plot", replay}, "--replay", "--plot"},
        {{"--replay", replay, "--summary-json", replay}, "--replay", "--summary-json"},
        {{"--replay", replay, "--log", replay}, "--replay", "--log"},
        {{"--expect", golden, "--summary-json", golden}, "--expect", "--summary-json"},
        {{"--expect", golden, "--summary-json", linked}, "--expect", "--summary-json"},
        {{"--scenario", scenario, "--plot", scenario}, "--scenario", "--plot"},
        {{"--plot", plot, "--summary-json", sandbox.dir + "/./run.svg"},
         "--summary-json",
         "--plot"},
        {{"--record", log, "--record-format", "getevent", "--log", log}, "--record", "--log"},
        {{"--record", sandbox.path("run"), "--plot", sandbox.path("run-grip_sensor.evemu")},
         "--plot",
         "--record"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> before = sandbox.entries("");
        const std::string replay_text = fileText(replay), golden_text = fileText(golden),
                          log_text = fileText(log), default_log_text = fileText(sandbox.log());
        std::vector<std::string> arguments = {"--duration", "0.3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        Invocation how;
        how.output_file = c.output_file;
        const ProgramRun run = runIn(sandbox, arguments, how);
        EXPECT_EQ(run.status, 2) << c.arguments[3] << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const std::string said = run.err.substr(0, run.err.find("; "));
        EXPECT_NE(said.find(std::string(c.first) + " "), std::string::npos) << run.err;
        EXPECT_NE(said.find(std::string(c.second) + " "), std::string::npos) << run.err;
        EXPECT_EQ(said.find("  "), std::string::npos) << run.err;
        EXPECT_EQ(fileText(replay), replay_text) << c.arguments[3];
        EXPECT_EQ(fileText(golden), golden_text) << c.arguments[3];
        EXPECT_EQ(fileText(log), log_text) << c.arguments[3];
        EXPECT_EQ(fileText(sandbox.log()), default_log_text) << c.arguments[1];
        EXPECT_EQ(sandbox.entries(""), before) << c.arguments[3];
    }
    // A character device is no file to lose: /dev/null takes any number.
    const ProgramRun discarded =
        runIn(sandbox, {"--duration", "0.3", "--plot", "/dev/null", "--summary-json", "/dev/null"});
    EXPECT_EQ(discarded.status, 0) << discarded.err;
}

// An output replaced whole: the file that stood there keeps its place until
// the new one is complete, even when the run is killed, and a run that ends
// leaves nothing beside it.
TEST(SimulatorProgram, OutputsReplaceTheirFilesWhole) {
    Sandbox sandbox;
    const std::string log = sandbox.path("run.log");
    std::ofstream(log) << "an earlier run\n";
    chmod(log.c_str(), 0640);
    Invocation killed;
    killed.stop_on = "[ 3] MAX86907";
    killed.stop_signal = SIGKILL;
    const ProgramRun interrupted = runIn(sandbox, {"--duration", "30", "--log", log}, killed);
    EXPECT_EQ(interrupted.status, 128 + SIGKILL);
    EXPECT_EQ(fileText(log), "an earlier run\n");

    Sandbox clean;
    const std::string json = clean.path("run.json");
    std::ofstream(json) << "an earlier summary\n";
    chmod(json.c_str(), 0640);
    const ProgramRun run =
        runIn(clean, {"--duration", "0.3", "--sensors", "11", "--summary-json", json, "--plot",
                      clean.path("run.svg"), "--log", clean.path("run.log")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileText(json).rfind("{", 0), 0u) << fileText(json);
    struct stat st;
    ASSERT_EQ(stat(json.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::vector<std::string> left = clean.entries("");
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
              std::set<std::string>({"run.json", "run.svg", "run.log", "tmp"}));

    // Through a symbolic link the file it names is replaced and the link
    // stays, as /dev/stdout must.
    Sandbox linked;
    const std::string target = linked.path("run.json");
    std::ofstream(target) << "an earlier summary\n";
    ASSERT_EQ(mkdir(linked.path("latest").c_str(), 0700), 0);
    const std::string link = linked.path("latest/run.json");
    ASSERT_EQ(symlink("../run.json", link.c_str()), 0);
    const ProgramRun through =
        runIn(linked, {"--duration", "0.3", "--sensors", "11", "--summary-json", link});
    ASSERT_EQ(through.status, 0) << through.err;
    struct stat link_st;
    ASSERT_EQ(lstat(link.c_str(), &link_st), 0);
    EXPECT_TRUE(S_ISLNK(link_st.st_mode));
    EXPECT_EQ(fileText(target).rfind("{", 0), 0u) << fileText(target);
    EXPECT_EQ(linked.entries("latest"), std::vector<std::string>({"run.json"}));
}

// The report is written without the exit deadline: an output that takes
// its time (here a FIFO read late, as a long run's recordings would be) is
// waited for and named, and the run still ends with its summary and 0.
TEST(SimulatorProgram, SlowOutputIsWaitedForAndNamed) {
    Sandbox sandbox;
    const std::string fifo = sandbox.path("summary.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string json;
    std::thread reader([&] {
        // Well past the second within which the phone must go.
        usleep(1800000);
        // Without blocking: a program already gone never opens its end.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        for (int waited = 0; fd >= 0 && waited < kHangMs / 10; ++waited) {
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n > 0) json.append(chunk, static_cast<size_t>(n));
            if (n == 0 && !json.empty()) break;
            if (n <= 0) usleep(10000);
        }
        close(fd);
    });
    const ProgramRun run =
        runIn(sandbox, {"--duration", "0.3", "--sensors", "11", "--summary-json", fifo, "--record",
                        sandbox.path("run"), "--plot", sandbox.path("run.svg")});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Summary after"), std::string::npos) << run.out;
    EXPECT_EQ(json.rfind("{\"duration_s\":", 0), 0u) << json;
    EXPECT_NE(run.err.find("sensors-bio-sim: --summary-json " + fifo + ": still writing"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("simulated phone"), std::string::npos) << run.err;
    EXPECT_TRUE(sandbox.entries("tmp").empty());
}

// Writes text into a FIFO once a reader opens it; gives up when none does.
// The writing end of a FIFO, once its reader opens it; -1 when none does.
int openFifoWriter(const std::string& fifo) {
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < kHangMs / 10; ++waited) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) usleep(10000);
    }
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

void writeToFifo(const std::string& fifo, const std::string& text) {
    const int fd = openFifoWriter(fifo);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// A replay read from a stream, once: standard input as "-" or /dev/stdin
// from a pipe, a FIFO; a byte-order mark before it and a last line cut by
// an interrupted capture change nothing but a notice. Neither a stream
// nor a regular file (standard input's included) says how it is read.
TEST(SimulatorProgram, ReplayFromAStreamGivesTheEventsOfTheFile) {
    const std::string log = recording("phone-getevent-lt.txt");
    const std::string text = fileText(log);
    const std::string cut = "[    4711.310000] /dev/input/event1: EV_REL       REL_X    000";
    const auto valuesOf = [](const std::string& out) {
        std::map<int, std::vector<double>> values;
        for (const int handle : {3, 11})
            values[handle] = firstValues(eventsOf(jsonLines(out), handle));
        return values;
    };
    Sandbox sandbox;
    const ProgramRun file = runIn(sandbox, {"--replay", log, "--format", "jsonl", "--check"});
    if (!emulated()) {
        ASSERT_EQ(file.status, 0) << file.err;
    }
    ASSERT_FALSE(valuesOf(file.out)[3].empty());
    const std::string read_first = "a stream is read to its end, then played";
    EXPECT_EQ(file.err.find(read_first), std::string::npos) << file.err;
    const std::string fifo = sandbox.path("getevent.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string replay;
        std::string input;
        std::string notice;
        bool stream;
    } cases[] = {
        {"- from a pipe", "-", text, "", true},
        {"/dev/stdin from a pipe", "/dev/stdin", text, "", true},
        {"a FIFO", fifo, "", "", true},
        {"a byte-order mark", "-", "\xef\xbb\xbf" + text, "", true},
        {"a cut last line", "-", text + cut, "standard input: line 59: cut short", true},
        {"- from a file", "-", "", "", false},
    };
    for (const auto& c : cases) {
        std::thread writer;
        if (c.replay == fifo) writer = std::thread([&] { writeToFifo(fifo, text); });
        Invocation how;
        how.input_text = c.input;
        if (!c.stream) how.runner = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", log};
        const ProgramRun run =
            runIn(sandbox, {"--replay", c.replay, "--format", "jsonl", "--check"}, how);
        if (writer.joinable()) writer.join();
        // A short replay's rate at the real clock is the host's under
        // emulation; the events are the replay's all the same.
        if (!emulated()) {
            EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        }
        EXPECT_EQ(valuesOf(run.out), valuesOf(file.out)) << c.name;
        if (!c.notice.empty()) {
            const size_t at = run.err.find(c.notice);
            EXPECT_NE(at, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("cut short", at + c.notice.size()), std::string::npos)
                << run.err;
        } else {
            EXPECT_EQ(run.err.find("cut short"), std::string::npos) << run.err;
        }
        // A stream plays as it comes: nothing to say of it.
        EXPECT_EQ(run.err.find(read_first), std::string::npos) << c.name << ": " << run.err;
    }
}

// A stream plays as it comes: a second of PPG frames, then a writer that
// stays silent for 5 s; a 2 s run shows the frames and ends on time, with
// the writer still there, and gives the events a file of them gives.
TEST(SimulatorProgram, ReplayFromAStreamPlaysAsItComes) {
    std::string text = "add device 1: /dev/input/event1\n  name:     \"hrm_sensor\"\n";
    const char* const codes[] = {"REL_X", "REL_Y", "REL_Z", "REL_RX", "REL_RY", "SYN_REPORT"};
    const int values[] = {0x271f1, 0x1cd11, 0x1a5, 1, 1, 0};
    for (int frame = 0; frame < 100; ++frame) {
        for (int i = 0; i < 6; ++i) {
            char line[128];
            snprintf(line, sizeof(line), "[%8d.%06d] /dev/input/event1: %-12s %-20s %08x\n",
                     4711 + frame / 100, frame % 100 * 10000, i < 5 ? "EV_REL" : "EV_SYN", codes[i],
                     i < 5 ? values[i] - (i < 3 ? frame * 7 : 0) : 0);
            text += line;
        }
    }
    Sandbox sandbox;
    const std::string log = sandbox.path("second.txt");
    {
        std::ofstream out(log);
        out << text;
    }
    const ProgramRun file =
        runIn(sandbox, {"--replay", log, "--format", "jsonl", "--duration", "2"});
    const std::vector<double> from_file = firstValues(eventsOf(jsonLines(file.out), 3));
    ASSERT_FALSE(from_file.empty()) << file.err;
    const std::string fifo = sandbox.path("live.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::mutex mutex;
    std::condition_variable ended;
    bool run_ended = false;
    bool writer_closed = false;
    std::thread writer([&] {
        const int fd = openFifoWriter(fifo);
        if (fd < 0) return;
        (void)!write(fd, text.data(), text.size());
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait_for(lock, std::chrono::seconds(5), [&] { return run_ended; });
        writer_closed = !run_ended;
        close(fd);
    });
    Invocation how;
    how.runner = {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", fifo};
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run =
        runIn(sandbox, {"--replay", "-", "--format", "jsonl", "--duration", "2"}, how);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool closed_first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        run_ended = true;
        closed_first = writer_closed;
    }
    ended.notify_all();
    writer.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(closed_first) << "the run waited " << took << " s for the writer to close";
    EXPECT_EQ(firstValues(eventsOf(jsonLines(run.out), 3)), from_file) << run.err;
    EXPECT_EQ(run.err.find("read to its end"), std::string::npos) << run.err;
}

// Every set of two or three of the heart-rate sensors and the grip, in
// both orders of activation, judged by --check. The front end runs one
// mode at a time: the module serves some sets whole, and in the others
// pauses a sensor (the last one enabled wins), which then fails the rate,
// gap and first-report rules with a sample or two at most. No other rule may fail, in any set: a
// sample given twice or stale, time running backwards, a lost flush answer.
TEST(SimulatorProgram, CheckPassesOnEverySensorSetTheModuleServes) {
    const std::set<std::string> served_whole = {
        "3,4",   "3,5",    "6,3",   "11,3",   "3,11",   "7,3",    "11,4",  "4,11",  "11,5",
        "5,11",  "6,7",    "6,11",  "11,6",   "7,6",    "7,11",   "11,7",  "3,4,5", "3,4,11",
        "7,6,3", "3,5,11", "3,6,7", "11,6,3", "11,7,3", "6,7,11", "11,7,6"};
    const std::vector<int> handles = {3, 4, 5, 6, 7, 11};
    std::vector<std::vector<int>> sets;
    for (size_t a = 0; a < handles.size(); ++a) {
        for (size_t b = a + 1; b < handles.size(); ++b) {
            sets.push_back({handles[a], handles[b]});
            for (size_t c = b + 1; c < handles.size(); ++c)
                sets.push_back({handles[a], handles[b], handles[c]});
        }
    }
    std::vector<std::string> names;
    for (std::vector<int> set : sets) {
        for (int order = 0; order < 2; ++order) {
            std::string name;
            for (int handle : set) name += (name.empty() ? "" : ",") + std::to_string(handle);
            names.push_back(name);
            std::reverse(set.begin(), set.end());
        }
    }
    ASSERT_EQ(names.size(), 70u);
    if (emulated())
        GTEST_SKIP()
            << "the real clock under emulation is no phone's: the native trees judge every set";
    std::vector<ProgramRun> runs(names.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (size_t at; (at = next.fetch_add(1)) < names.size();) {
                Sandbox sandbox;
                runs[at] = runIn(sandbox, {"--sensors", names[at], "--duration", "1", "--check",
                                           "--format", "jsonl", "--wide"});
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const std::set<std::string> paused_rules = {"rate", "no gap in the stream",
                                                "on-change report at activation"};
    for (size_t i = 0; i < names.size(); ++i) {
        const ProgramRun& run = runs[i];
        const bool whole = served_whole.count(names[i]) > 0;
        // A paused on-change sensor may have reported its state before the
        // pause, and then passes.
        if (whole || run.status != 0) {
            EXPECT_EQ(run.status, whole ? 0 : 3) << names[i] << ": " << run.err;
        }
        std::istringstream table(
            run.err.substr(std::min(run.err.find("Check against"), run.err.size())));
        for (std::string line; std::getline(table, line);) {
            if (line.size() < 40 || line.compare(line.size() - 4, 4, "FAIL") != 0) continue;
            const std::string rule = line.substr(2, line.find("  ", 2) - 2);
            EXPECT_TRUE(paused_rules.count(rule)) << names[i] << ": " << line;
            // Paused: at most the few samples that came before the pause, in
            // the summary's row (markers are none).
            const std::string handle = std::to_string(atoi(line.c_str() + 33));
            const std::string row =
                lineWith(run.err.substr(std::min(run.err.find("Summary after"), run.err.size())),
                         std::string(8 - handle.size(), ' ') + handle + "  ", "");
            ASSERT_GT(row.size(), 45u) << names[i] << ": " << line;
            EXPECT_LT(atol(row.c_str() + 34), 5) << names[i] << ": " << row;
            // A sensor with no sample at all is named, with the reason.
            if (atol(row.c_str() + 34) == 0 && handle != "5" && handle != "11") {
                EXPECT_NE(run.err.find("  silent: " + handle + " ("), std::string::npos)
                    << names[i] << ": " << run.err;
            }
        }
    }
}

// How often `part` stands in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The plot draws only what happened: holes stay blank, each status value
// has its marker, the module's proximity events are drawn, a refused sensor
// is named as refused. Each page renders.
TEST(SimulatorProgram, PlotDrawsOnlyWhatHappened) {
    const struct {
        std::vector<std::string> arguments;
        // A trace's class and the fewest stretches it is drawn in.
        std::string trace;
        size_t stretches;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    } cases[] = {
        // A stall of 0.4 s in each second loses samples to the kernel.
        {{"--sensors", "3", "--stall", "400", "--duration", "2.5"},
         "class=\"trace ir\"",
         3,
         {"Raw PPG (handle 3), ADC counts"},
         {}},
        {{"--sensors", "3,4", "--duration", "0.3"},
         "class=\"trace ir\"",
         1,
         {"refused by the module: rear ambient light (4): activate returned -1"},
         {"not active in this run: LED IR (6), LED RED (7), rear ambient light"}},
        // The default scenario's bus error at 3.5 s and full photo well from
        // 5 s to 5.4 s.
        {{"--sensors", "4", "--duration", "5.8"},
         "class=\"trace light\"",
         2,
         {"Rear ambient light (handle 4), lux", ">1 bus error (-5)<", "photo well full (-4)<"},
         {}},
        {{"--sensors", "5", "--duration", "0.5"},
         "class=\"trace proximity\"",
         1,
         {"the module's events", "class=\"trace proximity-level\"", ">near (-1)<", ">far (-3)<"},
         // The kernel's level keeps its ticks off the left side, which
         // near and far take.
         {"text-anchor=\"end\" fill=\"#9ccfd6\" font-weight=\"normal\" class=\"tick proximity\""}},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        std::vector<std::string> arguments = {"--format", "jsonl", "--plot",
                                              sandbox.path("run.svg")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun run = runIn(sandbox, arguments);
        ASSERT_TRUE(run.status == 0) << run.err;
        const std::string svg = fileText(sandbox.path("run.svg"));
        EXPECT_GE(occurrences(svg, c.trace), c.stretches) << c.arguments[1];
        for (const std::string& part : c.parts)
            EXPECT_NE(svg.find(part), std::string::npos) << part;
        for (const std::string& part : c.absent)
            EXPECT_EQ(svg.find(part), std::string::npos) << part;
        if (std::string(RSVG_CONVERT).empty()) continue;
        const std::string command = std::string(RSVG_CONVERT) + " " + sandbox.path("run.svg") +
                                    " -o " + sandbox.path("run.png");
        EXPECT_EQ(system(command.c_str()), 0) << command;
        EXPECT_EQ(fileText(sandbox.path("run.png")).substr(1, 3), "PNG") << c.arguments[1];
    }
}

// The times of the plot's beats (class "beat"), on its time axis.
std::vector<double> plottedBeats(const std::string& svg) {
    std::vector<std::pair<double, double>> ticks;  // x, seconds
    const std::string tick = "class=\"tick time\">";
    for (size_t at = svg.find(tick); at != std::string::npos && ticks.size() < 2;
         at = svg.find(tick, at + 1)) {
        const size_t x = svg.rfind("<text x=\"", at) + 9;
        ticks.push_back({atof(svg.c_str() + x), atof(svg.c_str() + at + tick.size())});
    }
    std::vector<double> beats;
    if (ticks.size() < 2) return beats;
    const double per_x = (ticks[1].second - ticks[0].second) / (ticks[1].first - ticks[0].first);
    const std::string mark = "class=\"beat\"";
    for (size_t at = svg.find(mark); at != std::string::npos; at = svg.find(mark, at + 1)) {
        const size_t x = svg.rfind("<line x1=\"", at) + 10;
        beats.push_back(ticks[0].second + (atof(svg.c_str() + x) - ticks[0].first) * per_x);
    }
    return beats;
}

// One of the scenarios that come with the tool.
std::string scenarioFile(const std::string& name) {
    const std::string default_file = DEFAULT_SCENARIO;
    return default_file.substr(0, default_file.rfind('/') + 1) + name;
}

// 6 s of raw PPG at 100 Hz with a lamp's light let in from 2 s to 4 s, over
// a fingertip's pulse at 72 bpm or over the stray light of no finger.
std::string writeLampRecording(const Sandbox& sandbox, const std::string& name, bool finger) {
    sim::PpgSignal signal({72, "MAX86907", 3});
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 40.0);
    sim::InputRecording ppg;
    ppg.device_name = "hrm_sensor";
    for (int i = 0; i < 600; ++i) {
        const double t = i / 100.0;
        const int lamp = t >= 2 && t < 4 ? 30000 : 0;
        const int ir = (finger ? signal.irSum(t) : static_cast<int>(2000 + noise(random))) + lamp;
        const int red = (finger ? signal.redSum(t) : static_cast<int>(2000 + noise(random))) + lamp;
        ppg.frames.push_back({t,
                              {{EV_REL, 0, ir + 1},
                               {EV_REL, 1, red + 1},
                               {EV_REL, 2, 421 + lamp / 100},
                               {EV_SYN, 0, 0}}});
    }
    std::ofstream out(sandbox.path(name));
    sim::writeEvemu(out, ppg);
    return sandbox.path(name);
}

// The plot's beats and the rate that it and the summary tell come from the
// pulse that was sent alone: none where the finger was lifted nor at a
// lamp's steps, each a beat period from the next where the pulse ran on.
// The simulated pulse swings by 1 % and its period is found on a 10 ms grid,
// so 2.5 % of the rate holds.
TEST(SimulatorProgram, PlotAndSummaryTellThePulseThatWasSent) {
    Sandbox sandbox;
    const struct {
        std::vector<std::string> arguments;
        double bpm;  // 0: none to tell
        // Where no beat may be drawn.
        std::vector<std::pair<double, double>> no_beats;
    } cases[] = {
        {{"--heart-rate", "60"}, 60, {}},
        {{"--heart-rate", "120"}, 120, {}},
        {{"--scenario", scenarioFile("finger-lifted.scenario")}, 72, {{1.4, 3.6}}},
        {{"--replay", writeLampRecording(sandbox, "lamp.evemu", true)},
         72,
         {{1.85, 2.15}, {3.85, 4.15}}},
        {{"--replay", writeLampRecording(sandbox, "lamp-no-finger.evemu", false)}, 0, {}},
    };
    for (const auto& c : cases) {
        const std::string& what = c.arguments[1];
        std::vector<std::string> arguments = {"--speed",        "max",
                                              "--format",       "jsonl",
                                              "--sensors",      "3",
                                              "--plot",         sandbox.path("run.svg"),
                                              "--summary-json", sandbox.path("run.json")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProgramRun run = runIn(sandbox, arguments);
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;
        std::string text = fileText(sandbox.path("run.json"));
        ASSERT_FALSE(text.empty()) << what;
        text.pop_back();
        test::JsonValue summary;
        ASSERT_TRUE(test::JsonReader::parse(text, &summary)) << text;
        const test::JsonValue& rate = summary["heart_rate"]["bpm"];
        const std::string svg = fileText(sandbox.path("run.svg"));
        const std::vector<double> beats = plottedBeats(svg);
        EXPECT_NE(svg.find(">" + std::to_string(beats.size()) + " beat"), std::string::npos)
            << what;
        if (c.bpm == 0) {
            EXPECT_EQ(rate.kind, test::JsonValue::kNull) << what << ": " << rate.number;
            EXPECT_NE(run.err.find("  heart rate: not found in "), std::string::npos) << run.err;
            EXPECT_TRUE(beats.empty()) << what << ": " << beats.size() << " beats";
            EXPECT_EQ(svg.find("heart rate "), std::string::npos) << what;
            continue;
        }
        EXPECT_NEAR(rate.number, c.bpm, 0.025 * c.bpm) << what;
        char told[32];
        snprintf(told, sizeof(told), "%.1f bpm", rate.number);
        EXPECT_NE(run.err.find("  heart rate: " + std::string(told) + " from "), std::string::npos)
            << run.err;
        EXPECT_NE(svg.find("; heart rate " + std::string(told) + " ("), std::string::npos) << what;
        ASSERT_GE(beats.size(), 2u) << what;
        const double period = 60 / c.bpm;
        for (size_t i = 0; i < beats.size(); ++i) {
            for (const auto& [from, to] : c.no_beats)
                EXPECT_FALSE(beats[i] > from && beats[i] < to)
                    << what << ": a beat at " << beats[i];
            if (i == 0 || !c.no_beats.empty()) continue;
            EXPECT_NEAR(beats[i] - beats[i - 1], period, 0.15 * period)
                << what << ": beats at " << beats[i - 1] << " and " << beats[i];
        }
    }
}

// The environment's log filter is held to the rules of --log-tags.
TEST(SimulatorProgram, LogFilterFromTheEnvironmentIsChecked) {
    Sandbox sandbox;
    Invocation how;
    how.log_tags = "Sensors:Q";
    const ProgramRun run = runIn(sandbox, {"--duration", "0.2"}, how);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "sensors-bio-sim: ANDROID_LOG_TAGS \"Sensors:Q\": expected a filter such as "
              "'SensorsBio:I *:S' (see sensors-bio-sim --help)\n");
    how.log_tags = "SensorsBio:I *:S";
    EXPECT_EQ(runIn(sandbox, {"--duration", "0.2", "--sensors", "11"}, how).status, 0);
}

// A maximum report latency reaches batch where the sensor has a FIFO; the
// module's sensors have none, so the service gives them 0 and says so,
// unless --no-clamp passes it on, which the module refuses.
TEST(SimulatorProgram, MaxLatencyGoesToBatchAsTheServiceGivesIt) {
    const ProgramRun run = runSimulator(
        {"--sensors", "11", "--duration", "0.2", "--max-latency-ms", "200", "--format", "jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err,
                          "sensors-bio-sim: --max-latency-ms 200 passed as 0 to the "
                          "sensors without a FIFO (fifoMaxEventCount 0): 11 (Grip "
                          "Sensor)"),
              1u)
        << run.err;
    EXPECT_EQ(run.err.find("refused: batch"), std::string::npos) << run.err;
    const ProgramRun passed =
        runSimulator({"--sensors", "11", "--duration", "0.2", "--max-latency-ms", "200",
                      "--no-clamp", "--format", "jsonl"});
    EXPECT_NE(passed.err.find("refused: batch(11), the module returned -22"), std::string::npos)
        << passed.err;
}

// The check table's rows, rule, handle and sensor with the verdict, without
// what was measured.
std::vector<std::string> checkVerdicts(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Check against", 0) == 0) table = true;
        if (!table || line.size() < 60) continue;
        const size_t verdict = line.find_last_not_of(' ');
        const size_t word = line.find_last_of(' ', verdict);
        rows.push_back(line.substr(0, 60) + line.substr(word + 1));
    }
    return rows;
}

TEST(SimulatorProgram, RunsOnTheVirtualClockRepeatToTheByte) {
    // Flushes, a stall that makes the kernel drop samples, four sensors:
    // the threads' turns must not depend on the host.
    const std::vector<std::string> run = {"--speed",   "max",      "--duration",    "3",
                                          "--sensors", "3,6,7,11", "--flush-every", "0.5",
                                          "--stall",   "300"};
    for (const char* format : {"jsonl", "csv"}) {
        std::vector<std::string> arguments = run;
        arguments.insert(arguments.end(), {"--format", format});
        const ProgramRun first = runSimulator(arguments);
        const ProgramRun second = runSimulator(arguments);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(first.out, second.out) << format;
        EXPECT_NE(first.err.find("--speed max"), std::string::npos) << first.err;
        EXPECT_GT(summaryNumber(first.err, "flush: "), 0) << first.err;
        EXPECT_NE(first.err.find("samples dropped by the kernel"), std::string::npos) << first.err;
    }
    // The same run's events at a virtual 3 s, whatever the host took.
    std::vector<std::string> arguments = run;
    arguments.insert(arguments.end(), {"--format", "jsonl"});
    const std::vector<test::JsonValue> events = eventsOf(jsonLines(runSimulator(arguments).out), 3);
    ASSERT_FALSE(events.empty());
    const double span_s =
        (events.back()["timestamp"].number - events.front()["timestamp"].number) / 1e9;
    EXPECT_GT(span_s, 2.5);
    EXPECT_LE(span_s, 3.0);
}

TEST(SimulatorProgram, ReplayAtTopSpeedGivesTheEventsAndVerdictOfRealTime) {
    Sandbox sandbox;
    const ProgramRun recorded = runIn(
        sandbox, {"--duration", "1.3", "--format", "jsonl", "--record", sandbox.path("run.evemu")});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // The replayed devices' events; a synthetic grip's depend on how long
    // the run lasts, which at the real clock the host decides.
    const struct {
        std::vector<std::string> replays;
        std::vector<int> handles;
        bool passes;
    } cases[] = {
        {{sandbox.path("run-hrm_sensor.evemu"), sandbox.path("run-grip_sensor.evemu")},
         {3, 11},
         true},
        // A fifth of the rate the module asks for fails the rate rule.
        {{writePpgRecording(sandbox, "slow.evemu", 40, 0.05)}, {3}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--format", "jsonl", "--check", "--wide"};
        for (const std::string& replay : c.replays)
            arguments.insert(arguments.end(), {"--replay", replay});
        const ProgramRun real_time = runIn(sandbox, arguments);
        arguments.insert(arguments.end(), {"--speed", "max"});
        const ProgramRun top_speed = runIn(sandbox, arguments);
        // A host too busy for the real clock loses samples to the kernel:
        // then only the virtual clock's run holds the recording.
        if (real_time.err.find("samples dropped by the kernel") != std::string::npos) continue;
        EXPECT_EQ(top_speed.status, c.passes ? 0 : 3) << top_speed.err;
        // The rules that judge the stream's timing judge, at the real clock,
        // the host as well, which no shared machine keeps idle; the others
        // must agree.
        std::vector<std::string> want_verdicts = checkVerdicts(real_time.err);
        std::vector<std::string> got_verdicts = checkVerdicts(top_speed.err);
        for (auto* rows : {&want_verdicts, &got_verdicts}) {
            rows->erase(std::remove_if(rows->begin(), rows->end(),
                                       [](const std::string& row) {
                                           return judgesTiming(row) ||
                                                  row.rfind("Check against", 0) == 0;
                                       }),
                        rows->end());
        }
        EXPECT_EQ(got_verdicts, want_verdicts);
        EXPECT_FALSE(checkVerdicts(real_time.err).empty()) << real_time.err;
        for (int handle : c.handles) {
            const std::vector<test::JsonValue> want = eventsOf(jsonLines(real_time.out), handle);
            const std::vector<test::JsonValue> got = eventsOf(jsonLines(top_speed.out), handle);
            ASSERT_EQ(got.size(), want.size()) << handle;
            for (size_t i = 0; i < want.size(); ++i) {
                for (size_t v = 0; v < want[i]["values"].items.size(); ++v)
                    EXPECT_EQ(got[i]["values"].items[v].number, want[i]["values"].items[v].number)
                        << "handle " << handle << " event " << i;
            }
        }
    }
}

TEST(SimulatorProgram, ModuleCallThatNeverReturnsEndsARunAtSpeed) {
    Sandbox sandbox;
    const ProgramRun run =
        runIn(sandbox, {"--module", HANGS_IN_ACTIVATE_MODULE, "--speed", "max", "--duration", "1"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("the module's activate(3) did not return within 10 s"),
              std::string::npos)
        << run.err;
}

// A scenario step after the run's end is named once, not lost in silence.
TEST(SimulatorProgram, ScenarioLongerThanTheRunIsNamed) {
    Sandbox sandbox;
    const std::string scenario = sandbox.path("long.scenario");
    std::ofstream(scenario) << "0.0 finger on\n1.5 grip on\n";
    const ProgramRun run = runIn(sandbox, {"--scenario", scenario, "--duration", "0.3", "--sensors",
                                           "11", "--format", "jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.err, "sensors-bio-sim: --scenario " + scenario +
                                       " has a step at 1.5 s, after the run's 0.3 s"),
              1u)
        << run.err;
    const ProgramRun whole = runIn(sandbox, {"--scenario", scenario, "--duration", "1.6",
                                             "--sensors", "11", "--format", "jsonl"});
    EXPECT_EQ(whole.err.find("has a step at"), std::string::npos) << whole.err;
}

}  // namespace
