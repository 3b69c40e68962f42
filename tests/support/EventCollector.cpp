/*
 * Polls a device on a thread of its own and keeps the events and each call's result under one
 * mutex, so that a test can wait for events while it drives the device. Each finished poll wakes
 * the waiters; stopping relies on the kick to bring a blocked poll back before the join. The free
 * functions read /proc to tell whether a thread sleeps in poll and how many pipes and terminals
 * the process holds open.
 */
#include "tests/support/EventCollector.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace test {

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Asleep, and in the kernel's poll wait where it names its wait channel.
// Syscall numbers would not do: under qemu-user /proc shows the host's call
// (ppoll) for the target's.
bool sleepsInPoll(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat_file(task + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) return false;
    // The state follows the command name's closing parenthesis.
    const size_t name_end = stat.rfind(')');
    // The name may itself hold a parenthesis, hence the search for the last one: "7 (a) b) S 1"
    // still yields " S ".
    if (name_end == std::string::npos || stat.compare(name_end + 1, 3, " S ") != 0) return false;
    std::ifstream wchan_file(task + "/wchan");
    std::string wchan;
    if (!std::getline(wchan_file, wchan) || wchan.empty() || wchan == "0") return true;
    return wchan.find("poll") != std::string::npos;
}

}  // namespace

// The thread starts within the initialiser list, and members are initialised in declaration order,
// so whatever run() uses must be declared before it.
EventCollector::EventCollector(PollDevice& device, std::function<void()> kick, int buffer_size)
    : device(device), kick(std::move(kick)), buffer_size(buffer_size), thread([this] { run(); }) {}

void EventCollector::run() {
    thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    std::vector<sensors_event_t> buffer(static_cast<size_t>(buffer_size));
    while (!stopping) {
        int n = device.poll(buffer.data(), buffer_size);
        {
            std::lock_guard<std::mutex> lock(mutex);
            poll_results.push_back(n);
            for (int i = 0; i < n; ++i) collected.push_back(buffer[static_cast<size_t>(i)]);
        }
        changed.notify_all();
        // A failing device would fail every call; the test reads the result.
        if (n < 0) break;
    }
}

void EventCollector::stop() {
    if (!thread.joinable()) return;
    // Set before the kick: a poll that returned first could otherwise find it unset and block
    // again, with no further kick to come.
    stopping = true;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A failed poll has already ended the loop, so there is nothing to wake.
        ended = !poll_results.empty() && poll_results.back() < 0;
    }
    if (!ended) kick();
    thread.join();
}

// The check runs with the mutex held, so it must not call events() or results(), which lock it
// too. The result is false if the check still fails when the patience runs out.
bool EventCollector::waitFor(const EventCheck& check) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return check(collected); });
}

bool EventCollector::waitForCount(size_t count) {
    return waitFor(
        [count](const std::vector<sensors_event_t>& events) { return events.size() >= count; });
}

std::vector<sensors_event_t> EventCollector::events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return collected;
}

std::vector<int> EventCollector::results() const {
    std::lock_guard<std::mutex> lock(mutex);
    return poll_results;
}

bool waitUntilBlockedInPoll(const std::atomic<pid_t>& tid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (tid != 0 && sleepsInPoll(tid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int deviceDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // Fails for "." and "..", which are not links. The listing's own descriptor is a link, but
        // to a directory, so it is not counted.
        if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
        const std::string kind(target);
        count += kind.rfind("pipe:", 0) == 0 || kind.rfind("/dev/pts/", 0) == 0;
    }
    closedir(dir);
    return count;
}

bool hasFlushComplete(const std::vector<sensors_event_t>& events, int handle) {
    for (const sensors_event_t& event : events) {
        if (event.type == SENSOR_TYPE_META_DATA &&
            event.meta_data.what == META_DATA_FLUSH_COMPLETE && event.meta_data.sensor == handle)
            return true;
    }
    return false;
}

}  // namespace test
