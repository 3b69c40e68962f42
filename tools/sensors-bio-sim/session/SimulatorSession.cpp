#include "tools/sensors-bio-sim/session/SimulatorSession.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <utils/SystemClock.h>

#include "drivers/base/kernel_paths.h"
#include "sim/RemoveTree.h"
#include "sim/VirtualClock.h"
#include "tools/sensors-bio-sim/measures/RunStatistics.h"
#include "tools/sensors-bio-sim/outputs/EventPrinter.h"
#include "tools/sensors-bio-sim/outputs/ExpectedEvents.h"
#include "tools/sensors-bio-sim/outputs/LogFile.h"
#include "tools/sensors-bio-sim/outputs/OutputFile.h"
#include "tools/sensors-bio-sim/outputs/OutputChecks.h"
#include "tools/sensors-bio-sim/outputs/RecordingFiles.h"
#include "tools/sensors-bio-sim/outputs/SensorList.h"
#include "tools/sensors-bio-sim/outputs/SignalPlot.h"
#include "tools/sensors-bio-sim/outputs/SummaryReport.h"
#include "tools/sensors-bio-sim/phone/ScenarioFile.h"
#include "tools/sensors-bio-sim/service/ModuleLoader.h"
#include "tools/sensors-bio-sim/service/ModuleWatchdog.h"
#include "tools/sensors-bio-sim/service/PollingService.h"
#include "tools/sensors-bio-sim/service/SensorSelection.h"
#include "tools/sensors-bio-sim/service/SysfsWriteWatch.h"
#include "tools/sensors-bio-sim/session/ExitDeadline.h"
#include "tools/sensors-bio-sim/session/SlowOutput.h"
#include "tools/sensors-bio-sim/session/StopSignals.h"

namespace simulator {

namespace {

constexpr int kStatusIntervalMs = 250;
// How long the polling thread may take to deliver what is on its way once
// the run stops: half of the second within which the process ends.
constexpr std::chrono::milliseconds kPollPatience{500};
// After the last replayed frame, how long the module may take to deliver
// what is still on its way.
constexpr int64_t kReplayDrainNs = 1000000000;

// Ends the process without taking the phone down, for when a thread may be
// stuck in it; only the testbed's directory is removed.
[[noreturn]] void abandonPhone(KernelDrivers& kernel, LogFile& log, int status, int stop_signal) {
    fflush(nullptr);
    std::string error;
    log.finish(&error);
    sim::removeTree(kernel.testbedRoot());
    endProcess(status, stop_signal);
}

// Whether every sample the kernel wrote for the running sensors has come.
bool allDelivered(const std::vector<int>& active, const RunStatistics& statistics,
                  const SampleWrites& writes) {
    const std::map<int, long> counts = statistics.eventCounts();
    for (int handle : active) {
        const auto found = counts.find(handle);
        const long delivered = found != counts.end() ? found->second : 0;
        if (static_cast<long>(writes.count(handle)) > delivered) return false;
    }
    return true;
}

struct StreamEnd {
    double seconds;
    bool output_closed;
};

// Streams until the duration is over (or the replays), a stop signal comes,
// the output closes or polling fails, with the flushes and status lines due
// on the way.
StreamEnd streamUntilTheEnd(const Options& options, PollingService& service, StopSignals& signals,
                            const RunStatistics& statistics, EventPrinter& printer,
                            KernelDrivers& kernel, const SampleWrites& writes,
                            const std::vector<int>& active, int64_t start) {
    const bool until_replays_end = kernel.hasReplays() && !options.duration_given;
    const int64_t end =
        until_replays_end ? INT64_MAX : start + static_cast<int64_t>(options.duration_s * 1e9);
    const int64_t flush_step = static_cast<int64_t>(options.flush_every_s * 1e9);
    int64_t next_flush = flush_step > 0 ? start + flush_step : INT64_MAX;
    int64_t replays_ended = -1;
    for (;;) {
        const int64_t now = android::elapsedRealtimeNano();
        printer.status(statistics, static_cast<double>(now - start) / 1e9,
                       until_replays_end ? 0.0 : options.duration_s);
        if (now >= end || service.pollFailed() || printer.outputClosed()) break;
        if (until_replays_end && kernel.replaysFinished()) {
            if (replays_ended < 0) replays_ended = now;
            if (allDelivered(active, statistics, writes) || now - replays_ended > kReplayDrainNs)
                break;
        }
        if (now >= next_flush) {
            service.flushActive();
            next_flush += flush_step;
            continue;
        }
        const int64_t wait_ns =
            std::min({end - now, next_flush - now, int64_t{kStatusIntervalMs} * 1000000});
        // A run that lasts as long as its replays looks often, so that it
        // ends with them rather than up to a status interval later, which
        // the rate over the active time would count as a hole.
        const int wait_ms = until_replays_end ? 10 : static_cast<int>((wait_ns + 999999) / 1000000);
        if (signals.wait(wait_ms)) break;
    }
    return {static_cast<double>(android::elapsedRealtimeNano() - start) / 1e9,
            printer.outputClosed()};
}

std::vector<std::string> captureFiles(const std::string& dir) {
    std::vector<std::string> files;
    const std::string capture = dir + "/HRM_debug";
    DIR* stream = opendir(capture.c_str());
    if (stream == nullptr) return files;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
            files.push_back(capture + "/" + name);
    }
    closedir(stream);
    std::sort(files.begin(), files.end());
    return files;
}

// --expect holds timestamps too where runs repeat them: on a virtual clock.
bool comparesTimes(const Options& options) {
    return options.speed != 1 && !options.expect_values_only;
}

// Carries on to the next stage of a run.
constexpr int kGoOn = -1;

// One run in three stages: set-up (the outputs, the log, the phone and the
// module), streaming (the service's side until the run ends) and the report.
class Session {
public:
    Session(const Options& options, const std::vector<Replay>& replays,
            const sim::Scenario& scenario, const ExpectedEvents& expected,
            const ExpectedTimes& expected_times, LogFile& log, ExitDeadline& deadline)
        : options(options),
          expected(expected),
          expected_times(expected_times),
          log(log),
          deadline(deadline),
          kernel({options.chip == kNoChip ? "" : options.chip, options.heart_rate_bpm,
                  options.flicker_hz, replays, !options.capture_dir.empty(),
                  !options.record_path.empty(), scenario},
                 writes),
          printer(options.format, options.lines_per_second, stdout) {}

    // kGoOn, or the exit status.
    int setUp();
    // --list: the sensor list alone.
    int printList();
    int stream(StopSignals& signals);
    int report();
    // The signal that stopped the run, 0 if none.
    int stopSignal() const { return stop_signal; }

private:
    void reportFiles(int* status);

    const Options& options;
    const ExpectedEvents& expected;
    // Compared only on a virtual clock, where runs repeat their timestamps.
    const ExpectedTimes& expected_times;
    LogFile& log;
    ExitDeadline& deadline;
    SampleWrites writes;
    KernelDrivers kernel;
    EventPrinter printer;
    LoadedModule module;
    std::string module_path;
    FILE* info = stdout;
    const sensor_t* list = nullptr;
    int count = 0;
    std::vector<const sensor_t*> chosen;
    RunStatistics statistics;
    int64_t start = 0;
    // The real clock's, under a virtual one.
    int64_t real_start = 0;
    int64_t real_end = 0;
    std::map<int, std::string> names;
    std::unique_ptr<PollingService> service;
    StreamEnd ended{0.0, false};
    bool module_failed = false;
    bool abandon_phone = false;
    int stop_signal = 0;
    RunSummary summary;
};

int Session::setUp() {
    std::string error;
    info = options.format == OutputFormat::kLive ? stdout : stderr;
    if (options.trace_kernel) {
        kernel.traceTo([this](const KernelCall& call) { printer.kernel(call); });
        watchSysfsWrites(kernel.controlFiles(),
                         [this](const std::string& file, const std::string& bytes, int64_t now) {
                             printer.kernel({now, KernelCall::kWrite, file, bytes, 0});
                         });
    }
    module_path = options.module_path.empty() ? defaultModulePath() : options.module_path;
    if (!module.load(module_path, &error)) {
        fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
        return 1;
    }
    sensors_module_t* hmi = module.module();
    count = hmi->get_sensors_list(hmi, &list);
    if (options.list_only) return kGoOn;
    fputs(sensorListTable(module_path, list, count, options.wide).c_str(), info);
    if (fflush(info) != 0 && info == stdout) printer.closeOutput(errno);
    if (!selectSensors(options.sensors, list, count, options.sensors_named, &chosen, &error)) {
        fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
        return 2;
    }
    return kGoOn;
}

int Session::printList() {
    const bool jsonl = options.format == OutputFormat::kJsonl;
    fputs((jsonl ? sensorListJsonLines(list, count)
                 : sensorListTable(module_path, list, count, options.wide))
              .c_str(),
          stdout);
    if (fflush(stdout) == 0) return 0;
    if (errno != EPIPE)
        fprintf(stderr, "sensors-bio-sim: cannot write standard output: %s\n", strerror(errno));
    return 1;
}

int Session::stream(StopSignals& signals) {
    for (int i = 0; i < count; ++i) names[list[i].handle] = list[i].name;
    start = android::elapsedRealtimeNano();
    real_start = sim::VirtualClock::realNs();
    sim::VirtualClock::paceFromNow();
    std::set<int> types;
    for (const sensor_t* sensor : chosen) types.insert(sensor->type);
    printer.begin(start, types);
    // A module call that hangs would stop the virtual clock for good.
    if (sim::VirtualClock::on())
        watchModuleCalls([root = kernel.testbedRoot()] { sim::removeTree(root); });
    sensors_module_t* hmi = module.module();
    hw_device_t* opened = nullptr;
    const int open_result = [&] {
        ModuleCall call("open");
        return hmi->common.methods->open(&hmi->common, SENSORS_HARDWARE_POLL, &opened);
    }();
    if (open_result != 0 || opened == nullptr) {
        fprintf(stderr, "sensors-bio-sim: the module's open failed: it returned %s\n",
                moduleResult(open_result != 0 ? open_result : -ENODEV).c_str());
        return 1;
    }
    auto* device = reinterpret_cast<sensors_poll_device_1*>(opened);

    service = std::make_unique<PollingService>(device, names, statistics, printer,
                                               [this] { return log.linesOfThisThread(); });
    service->stallEverySecond(options.stall_ms);
    service->startPolling();
    std::set<int> wanted;
    for (const sensor_t* sensor : chosen) wanted.insert(sensor->handle);
    // Before activation: a sample written meanwhile must be counted.
    kernel.setEnabled(wanted);
    const std::vector<int> active =
        service->activate(chosen, options.period_ms, options.clamp_period, options.max_latency_ms);
    kernel.setEnabled(std::set<int>(active.begin(), active.end()));
    kernel.startReplays();

    ended = streamUntilTheEnd(options, *service, signals, statistics, printer, kernel, writes,
                              active, start);
    stop_signal = signals.received();
    deadline.setSignal(stop_signal);
    real_end = sim::VirtualClock::realNs();
    deadline.arm(kernel.testbedRoot(),
                 "sensors-bio-sim: the simulated phone was still busy a second after the run "
                 "stopped; it is removed, without the report\n",
                 [this] {
                     std::string error;
                     log.finish(&error);
                 });
    kernel.stopReplays();
    service->deactivate();
    const PollStop stop = service->stopPolling(kPollPatience);
    if (stop == PollStop::kNoFlushTaken) {
        fprintf(stderr, "sensors-bio-sim: no sensor took the closing flush\n");
        module_failed = true;
    } else if (stop == PollStop::kStillPolling) {
        fprintf(stderr,
                "sensors-bio-sim: the module still delivered half a second after the run "
                "stopped; the summary holds what came until then\n");
    }
    // Since a failed poll nobody reads the input devices, so the simulated
    // kernel's writers may be blocked on them for good; and a polling thread
    // still inside the module keeps it from being closed or unloaded.
    abandon_phone = stop != PollStop::kStopped || service->pollFailed();
    if (stop == PollStop::kStopped) {
        ModuleCall call("close");
        opened->close(opened);
    }
    // What is left (the report, the phone's teardown) runs on the real clock.
    sim::VirtualClock::stop();
    watchSysfsWrites({}, {});
    printer.end();
    deadline.disarm();
    if (ended.output_closed) info = stderr;
    return kGoOn;
}

// Recordings, plot and capture, each named in the summary once written.
void Session::reportFiles(int* status) {
    std::string error;
    if (!options.record_path.empty()) {
        const SlowOutput watch("--record", options.record_path);
        if (!writeRecordings(options, kernel, statistics, &summary)) *status = 1;
    }
    if (!options.plot_path.empty()) {
        const SlowOutput watch("--plot", options.plot_path);
        const std::string svg = plotSvg(statistics, kernel.proximityReadings(),
                                        kernel.proximityThreshold(), summary, start);
        if (writeWholeFile(options.plot_path, svg, &error)) {
            summary.files.push_back({"plot", options.plot_path});
        } else {
            fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
            *status = 1;
        }
    }
    if (!options.capture_dir.empty()) {
        const std::vector<std::string> files = captureFiles(options.capture_dir);
        for (const std::string& file : files) summary.files.push_back({"capture", file});
        if (files.empty())
            summary.files.push_back({"capture", "none in " + options.capture_dir + "/HRM_debug"});
    }
    if (!options.summary_json_path.empty())
        summary.files.push_back({"summary", options.summary_json_path});
}

int Session::report() {
    summary = summarize(statistics, writes, ended.seconds);
    summary.chip = options.chip;
    summary.speed = options.speed;
    summary.real_seconds = static_cast<double>(real_end - real_start) / 1e9;
    for (const auto& [device, dropped] : kernel.kernelDrops())
        summary.drops.push_back(
            {device, dropped.frames, dropped.samples,
             log.messageCount('W', "SensorsBio", moduleDropWarnings().at(device))});
    if (kernel.replays(kernel::input::kHrm)) {
        summary.heart_rate_source = "recorded signal";
    } else if (!options.scenario_path.empty()) {
        summary.heart_rate_source = "kernel signal of " + options.scenario_path;
    } else {
        char text[64];
        snprintf(text, sizeof(text), "kernel signal at %.1f bpm", options.heart_rate_bpm);
        summary.heart_rate_source = text;
    }
    int status = 0;
    reportFiles(&status);
    if (options.check) {
        summary.checked = true;
        summary.check = checkStream(statistics, writes);
        if (!allPassed(summary.check)) status = kCheckFailedStatus;
    }
    if (!options.expect_path.empty()) {
        std::string difference = firstDifference(expected, statistics.sensors());
        if (difference.empty() && comparesTimes(options))
            difference = firstTimeDifference(expected_times, statistics.sensors());
        summary.expect_file = options.expect_path;
        summary.expect_difference = difference;
        for (const auto& entry : expected) summary.expect_events += entry.second.size();
        if (!difference.empty()) {
            fprintf(stderr, "sensors-bio-sim: not the events of %s: %s\n",
                    options.expect_path.c_str(), difference.c_str());
            status = kExpectFailedStatus;
        }
    }
    summary.log_name = log.name();
    summary.log_counts = log.counts();
    summary.log_first_reads = log.firstReads();

    std::string text = summaryText(summary, options.wide);
    if (summary.checked) text += checkTable(summary.check, options.wide);
    fputs(text.c_str(), info);
    if (fflush(info) != 0 && info == stdout) {
        printer.closeOutput(errno);
        fputs(text.c_str(), stderr);
    }
    if (printer.writeError() != 0) {
        fprintf(stderr, "sensors-bio-sim: cannot write standard output: %s\n",
                strerror(printer.writeError()));
        if (status == 0) status = 1;
    }
    std::string error;
    if (!options.summary_json_path.empty()) {
        const SlowOutput watch("--summary-json", options.summary_json_path);
        if (!writeWholeFile(options.summary_json_path, summaryJson(summary), &error)) {
            fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
            if (status == 0) status = 1;
        }
    }
    const std::string log_error = log.writeError();
    if (!log_error.empty()) {
        fprintf(stderr, "sensors-bio-sim: %s\n", log_error.c_str());
        if (status == 0) status = 1;
    }
    if (module_failed) status = 1;
    deadline.setStatus(status);
    if (abandon_phone) abandonPhone(kernel, log, status, stop_signal);
    deadline.arm(kernel.testbedRoot(),
                 "sensors-bio-sim: the simulated phone was still there a second after the "
                 "report; it is removed\n",
                 nullptr);
    return status;
}

}  // namespace

int runSession(const Options& options, const std::vector<Replay>& replays, int* stop_signal) {
    StopSignals signals;
    // Before the phone is made: a run that cannot keep its results does not start.
    LogFile log;
    std::string error;
    sim::Scenario scenario;
    ExpectedEvents expected;
    ExpectedTimes expected_times;
    if (outputsClash(options, &error) || !outputsWritable(options, &error) ||
        !openLog(options.log_path, &log, &error) ||
        !loadScenario(options.scenario_path, &scenario, &error) ||
        (!options.expect_path.empty() &&
         !loadExpectedEvents(options.expect_path, &expected, &error,
                             comparesTimes(options) ? &expected_times : nullptr))) {
        // A line per fault: a scenario names each of its bad lines.
        std::istringstream faults(error);
        for (std::string fault; std::getline(faults, fault);)
            fprintf(stderr, "sensors-bio-sim: %s\n", fault.c_str());
        return 2;
    }
    // A timeline the run stops before: said once, so that no step goes
    // missing without a word.
    const bool bounded = options.duration_given || options.replays.empty();
    if (!options.scenario_path.empty() && bounded && scenario.lastStart() >= options.duration_s) {
        fprintf(stderr,
                "sensors-bio-sim: --scenario %s has a step at %g s, after the run's %g s; give a "
                "longer --duration to see it\n",
                options.scenario_path.c_str(), scenario.lastStart(), options.duration_s);
    }
    for (const auto& warning : moduleDropWarnings())
        log.countMessage('W', "SensorsBio", warning.second);
    log.capture();
    // Before the phone's threads start, so each takes its seat; the
    // service's own thread is the first.
    if (options.speed != 1) sim::VirtualClock::start(options.speed);
    sim::VirtualClock::Seat service_seat = sim::VirtualClock::take();
    service_seat.sit();
    ExitDeadline deadline;
    Session session(options, replays, scenario, expected, expected_times, log, deadline);
    int status = session.setUp();
    if (status != kGoOn) return status;
    if (options.list_only) return session.printList();
    status = session.stream(signals);
    if (status == kGoOn) status = session.report();
    *stop_signal = session.stopSignal();
    return status;
}

}  // namespace simulator
