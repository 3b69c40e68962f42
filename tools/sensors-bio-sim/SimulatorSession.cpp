#include "SimulatorSession.h"

#include <errno.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <utils/SystemClock.h>

#include "tools/sensors-bio-sim/EventPrinter.h"
#include "tools/sensors-bio-sim/KernelWriteLog.h"
#include "tools/sensors-bio-sim/ModuleLoader.h"
#include "tools/sensors-bio-sim/RunStatistics.h"
#include "tools/sensors-bio-sim/SensorSelection.h"
#include "tools/sensors-bio-sim/SimulatedPhone.h"

namespace simulator {

namespace {

constexpr int kPollBatch = 16;
constexpr int kStatusIntervalMs = 250;
constexpr int kGripHandle = 11;

// Ctrl-C and termination are taken as readable events of a descriptor, so
// no handler runs inside the module or the simulated kernel.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        // Before any thread starts, so that every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals() {
        if (fd >= 0) close(fd);
    }
    // Waits up to timeout_ms; true when a stop signal came.
    bool wait(int timeout_ms) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        signalfd_siginfo info;
        return read(fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info));
    }

private:
    sigset_t set;
    int fd = -1;
};

KernelWriteLog::Device deviceOfHandle(int handle) {
    return handle == kGripHandle ? KernelWriteLog::kGrip : KernelWriteLog::kHrm;
}

std::string modeName(const sensor_t& sensor) {
    return (sensor.flags & SENSOR_FLAG_ON_CHANGE_MODE) ? "on-change" : "continuous";
}

void printSensorList(FILE* out, const std::string& path, const sensor_t* list, int count) {
    fprintf(out, "Sensor list of %s: %d sensor%s\n", path.c_str(), count, count == 1 ? "" : "s");
    fprintf(out, "  %6s  %-24s %-8s %-7s %10s %6s %6s %9s %9s  %-10s %s\n", "handle", "name",
            "vendor", "type", "max range", "resol.", "mA", "min us", "max us", "mode",
            "string type");
    for (int i = 0; i < count; ++i) {
        const sensor_t& s = list[i];
        fprintf(out, "  %6d  %-24s %-8s 0x%05x %10.1f %6.2f %6.2f %9d %9lld  %-10s %s\n",
                s.handle, s.name, s.vendor, s.type, static_cast<double>(s.maxRange),
                static_cast<double>(s.resolution), static_cast<double>(s.power), s.minDelay,
                static_cast<long long>(s.maxDelay), modeName(s).c_str(),
                s.stringType ? s.stringType : "");
    }
    fflush(out);
}

int removeEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// Ends the process with status 1 without taking the phone down, for when a
// thread may be stuck in it; only the testbed's directory is removed.
[[noreturn]] void abandonPhone(SimulatedPhone& phone) {
    fflush(nullptr);
    nftw(phone.testbedRoot().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    _exit(1);
}

std::string errorText(int result) {
    return std::to_string(result) + " (" + strerror(-result) + ")";
}

// The service's side of one open poll device.
class Service {
public:
    Service(sensors_poll_device_1* device, const std::map<int, std::string>& names,
            KernelWriteLog& writes, RunStatistics& statistics, EventPrinter& printer)
        : device(device), names(names), writes(writes), statistics(statistics),
          printer(printer) {}

    void activate(const std::vector<const sensor_t*>& sensors, double period_ms) {
        for (const sensor_t* sensor : sensors) {
            const int64_t period = samplingPeriodNs(*sensor, period_ms);
            // As the sensor service does: the period first, then the switch.
            const int batched = device->batch(device, sensor->handle, 0, period, 0);
            if (batched != 0) {
                fprintf(stderr, "sensors-bio-sim: batch(%d) failed: %s\n", sensor->handle,
                        errorText(batched).c_str());
            }
            const int activated = device->activate(&device->v0, sensor->handle, 1);
            if (activated != 0) {
                fprintf(stderr, "sensors-bio-sim: activate(%d) refused: %s\n", sensor->handle,
                        errorText(activated).c_str());
                continue;
            }
            // Only sensors that run are figures of the summary.
            statistics.addSensor(*sensor, period);
            active.push_back(sensor->handle);
        }
    }

    // The sensors stay in the list: the closing flush goes to one of them.
    void deactivate() {
        for (int handle : active) {
            const int result = device->activate(&device->v0, handle, 0);
            if (result != 0) {
                fprintf(stderr, "sensors-bio-sim: deactivate(%d) failed: %s\n", handle,
                        errorText(result).c_str());
            }
        }
    }

    // The closing flush marks the run's end before it is requested, so its
    // answer cannot slip past the polling thread.
    bool flush(int handle, bool closing_flush = false) {
        unanswered_flushes.fetch_add(1);
        if (closing_flush) closing.store(true);
        const int result = device->flush(device, handle);
        if (result != 0) {
            unanswered_flushes.fetch_sub(1);
            fprintf(stderr, "sensors-bio-sim: flush(%d) failed: %s\n", handle,
                    errorText(result).c_str());
            return false;
        }
        statistics.flushRequested();
        return true;
    }

    void flushActive() {
        for (int handle : active) flush(handle);
    }

    bool pollFailed() const { return poll_result.load() < 0; }

    void startPolling() {
        poller = std::thread([this] { pollLoop(); });
    }

    // The poll callback returns only with events, so the thread is released
    // with one more flush, and keeps polling until every flush requested,
    // that one included, is answered. Called after deactivate(),
    // so the flush's answer brings no further samples (the drivers take a
    // flush whether or not the sensor is enabled). False when no sensor
    // took the flush.
    bool stopPolling() {
        if (pollFailed()) {
            poller.join();
            return true;
        }
        std::vector<int> candidates = active;
        candidates.push_back(kGripHandle);
        bool released = false;
        for (size_t i = 0; i < candidates.size() && !released; ++i)
            released = flush(candidates[i], true);
        if (!released) return false;
        poller.join();
        return true;
    }

private:
    void pollLoop() {
        sensors_event_t events[kPollBatch];
        while (!closed.load()) {
            const int n = device->poll(&device->v0, events, kPollBatch);
            if (n < 0) {
                poll_result.store(n);
                fprintf(stderr, "sensors-bio-sim: poll failed: %s\n", errorText(n).c_str());
                return;
            }
            const int64_t arrival = android::elapsedRealtimeNano();
            for (int i = 0; i < std::min(n, kPollBatch); ++i) deliver(events[i], arrival);
        }
    }

    void deliver(const sensors_event_t& event, int64_t arrival) {
        int64_t latency = -1;
        std::string name = "META_DATA";
        if (event.type != SENSOR_TYPE_META_DATA) {
            const int64_t written = writes.takeWriteBefore(deviceOfHandle(event.sensor),
                                                           event.sensor, event.timestamp);
            if (written >= 0) latency = arrival - written;
            const auto found = names.find(event.sensor);
            name = found != names.end() ? found->second : "handle " + std::to_string(event.sensor);
        }
        statistics.onEvent(event, latency);
        if (event.type == SENSOR_TYPE_META_DATA &&
            event.meta_data.what == META_DATA_FLUSH_COMPLETE &&
            unanswered_flushes.fetch_sub(1) <= 1 && closing.load())
            closed.store(true);
        printer.event(event, name);
    }

    sensors_poll_device_1* const device;
    const std::map<int, std::string>& names;
    KernelWriteLog& writes;
    RunStatistics& statistics;
    EventPrinter& printer;
    std::vector<int> active;
    std::atomic<int> unanswered_flushes{0};
    // Whether the closing flush is requested, and whether polling is done.
    std::atomic<bool> closing{false};
    std::atomic<bool> closed{false};
    std::atomic<int> poll_result{0};
    std::thread poller;
};

// Streams until the duration is over, a stop signal comes or polling fails,
// with the flushes and status lines due on the way. Returns the seconds
// streamed.
double stream(const Options& options, Service& service, StopSignals& signals,
              const RunStatistics& statistics, EventPrinter& printer, int64_t start) {
    const int64_t end = start + static_cast<int64_t>(options.duration_s * 1e9);
    const int64_t flush_step = static_cast<int64_t>(options.flush_every_s * 1e9);
    int64_t next_flush = flush_step > 0 ? start + flush_step : INT64_MAX;
    for (;;) {
        const int64_t now = android::elapsedRealtimeNano();
        printer.status(statistics, static_cast<double>(now - start) / 1e9, options.duration_s);
        if (now >= end || service.pollFailed()) break;
        if (now >= next_flush) {
            service.flushActive();
            next_flush += flush_step;
            continue;
        }
        const int64_t wait_ns =
            std::min({end - now, next_flush - now, int64_t{kStatusIntervalMs} * 1000000});
        if (signals.wait(static_cast<int>((wait_ns + 999999) / 1000000))) break;
    }
    return static_cast<double>(android::elapsedRealtimeNano() - start) / 1e9;
}

}  // namespace

int runSession(const Options& options, const sim::EvemuRecording* replay,
               const std::string& replay_device) {
    StopSignals signals;
    FILE* info = options.format == OutputFormat::kLive ? stdout : stderr;

    KernelWriteLog writes;
    SimulatedPhone phone({options.chip, options.heart_rate_bpm, options.flicker_hz, replay,
                          replay_device},
                         writes);

    const std::string path =
        options.module_path.empty() ? defaultModulePath() : options.module_path;
    LoadedModule module;
    std::string error;
    if (!module.load(path, &error)) {
        fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
        return 1;
    }
    sensors_module_t* hmi = module.module();
    const sensor_t* list = nullptr;
    const int count = hmi->get_sensors_list(hmi, &list);
    printSensorList(info, path, list, count);

    std::vector<const sensor_t*> chosen;
    if (!selectSensors(options.sensors, list, count, options.sensors_named, &chosen, &error)) {
        fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
        return 2;
    }
    std::map<int, std::string> names;
    for (int i = 0; i < count; ++i) names[list[i].handle] = list[i].name;

    hw_device_t* opened = nullptr;
    const int open_result = hmi->common.methods->open(&hmi->common, SENSORS_HARDWARE_POLL, &opened);
    if (open_result != 0 || opened == nullptr) {
        fprintf(stderr, "sensors-bio-sim: the module's open failed: %s\n",
                errorText(open_result != 0 ? open_result : -ENODEV).c_str());
        return 1;
    }
    auto* device = reinterpret_cast<sensors_poll_device_1*>(opened);

    RunStatistics statistics;
    EventPrinter printer(options.format, options.lines_per_second, stdout);
    Service service(device, names, writes, statistics, printer);
    const int64_t start = android::elapsedRealtimeNano();
    printer.begin(start);
    service.startPolling();
    service.activate(chosen, options.period_ms);
    phone.startReplay();

    const double seconds = stream(options, service, signals, statistics, printer, start);
    service.deactivate();
    if (!service.stopPolling()) {
        // The polling thread stays inside the module, which then can be
        // neither closed nor unloaded.
        fprintf(stderr, "sensors-bio-sim: no sensor took the closing flush\n");
        abandonPhone(phone);
    }
    opened->close(opened);
    printer.end();

    std::string source = phone.replaysPpg() ? "recorded signal" : "";
    if (source.empty()) {
        char text[64];
        snprintf(text, sizeof(text), "kernel signal at %.1f bpm", options.heart_rate_bpm);
        source = text;
    }
    fputs(summaryText(statistics, seconds, source).c_str(), info);
    fflush(info);
    // Since the failed poll nobody reads the input devices, so the simulated
    // kernel's writers may be blocked on them for good.
    if (service.pollFailed()) abandonPhone(phone);
    return 0;
}

}  // namespace simulator
