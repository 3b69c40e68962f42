// What a board adds beside the module (device/): the init script's and
// ueventd.rc's ownership and modes on top of the platform's own ueventd.rc,
// and the SELinux policy compiled into a stand-in of the platform's, held
// against the files that the module really opens, with the module run as
// the sensor service runs it, user system rather than root.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/kernel_paths.h"
#include "sim/Phone.h"
#include "sim/Testbed.h"
#include "tests/device/OpenedPaths.h"
#include "tests/support/EventCollector.h"
#include "tests/support/HalModule.h"
#include "tests/support/KnownErrors.h"

namespace {

// Android's ids of the users and groups the device files name.
const std::map<std::string, unsigned> kAndroidIds = {
    {"root", 0}, {"system", 1000}, {"input", 1004}};
constexpr uid_t kSystem = 1000;

// The words of each line of a file, comments left out.
std::vector<std::vector<std::string>> wordLines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::vector<std::string> split;
        for (std::string word; words >> word;) split.push_back(word);
        if (!split.empty()) lines.push_back(split);
    }
    return lines;
}

std::string deviceFile(const std::string& name) {
    return std::string(DEVICE_DIR) + "/" + name;
}

struct Ownership {
    unsigned uid = 0;
    unsigned gid = 0;
    mode_t mode = 0;
};

Ownership ownershipOf(const std::string& mode, const std::string& user, const std::string& group) {
    return {kAndroidIds.at(user), kAndroidIds.at(group),
            static_cast<mode_t>(strtoul(mode.c_str(), nullptr, 8))};
}

// init.sensors.bio.rc: what its chown and chmod lines leave on each path.
std::map<std::string, Ownership> initOwnership() {
    std::map<std::string, Ownership> files;
    for (const auto& words : wordLines(deviceFile("init.sensors.bio.rc"))) {
        if (words[0] == "chown" && words.size() == 4) {
            files[words[3]].uid = kAndroidIds.at(words[1]);
            files[words[3]].gid = kAndroidIds.at(words[2]);
        } else if (words[0] == "chmod" && words.size() == 3) {
            files[words[2]].mode = static_cast<mode_t>(strtoul(words[1].c_str(), nullptr, 8));
        }
    }
    return files;
}

// One line of ueventd.rc: a node (no attribute) or a sysfs attribute.
struct UeventRule {
    std::string path;
    std::string attribute;
    Ownership ownership;
};

std::vector<UeventRule> ueventRules(const std::string& path) {
    std::vector<UeventRule> rules;
    for (const auto& words : wordLines(path)) {
        if (words.size() == 5 && words[0].rfind("/sys/", 0) == 0) {
            rules.push_back({words[0], words[1], ownershipOf(words[2], words[3], words[4])});
        } else if (words.size() == 4) {
            rules.push_back({words[0], "", ownershipOf(words[1], words[2], words[3])});
        } else {
            ADD_FAILURE() << path << ": malformed line starting " << words[0];
        }
    }
    return rules;
}

// ueventd's match: a pattern whose only '*' ends it is a prefix, one with
// other wildcards an fnmatch pattern over whole path components.
bool ueventdMatches(const std::string& pattern, const std::string& path) {
    const size_t star = pattern.find('*');
    if (star == pattern.size() - 1) return path.compare(0, star, pattern, 0, star) == 0;
    if (pattern.find_first_of("*?[") != std::string::npos)
        return fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0;
    return pattern == path;
}

// A sysfs line applies to a device (its uevent's path below /sys and its
// subsystem) through the device's class or bus name, or its own path.
bool appliesToDevice(const UeventRule& rule, const std::string& sys_path,
                     const std::string& subsystem) {
    const std::string name = sys_path.substr(sys_path.rfind('/') + 1);
    if (rule.path.find(subsystem) != std::string::npos &&
        (ueventdMatches(rule.path, "/sys/class/" + subsystem + "/" + name) ||
         ueventdMatches(rule.path, "/sys/bus/" + subsystem + "/devices/" + name)))
        return true;
    return ueventdMatches(rule.path, sys_path);
}

// A sysfs path with its links resolved. The simulated phone keeps class
// devices in /sys/class/<class>/<name>, where the kernel links them to
// /sys/devices/virtual/<class>/<name>. Nodes keep their names.
std::string kernelPath(const sim::Testbed& bed, const std::string& path) {
    if (path.rfind("/sys/", 0) != 0) return path;
    char resolved[PATH_MAX];
    if (realpath(bed.hostPath(path).c_str(), resolved) == nullptr) return path;
    std::string inside = std::string(resolved).substr(bed.root().size());
    if (inside.rfind("/sys/class/", 0) == 0) inside = "/sys/devices/virtual/" + inside.substr(11);
    return inside;
}

void walk(const std::string& host_dir, const std::function<void(const std::string&)>& visit) {
    DIR* dir = opendir(host_dir.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string host = host_dir + "/" + name;
        visit(host);
        struct stat st;
        if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(host, visit);
    }
    closedir(dir);
}

void own(const std::string& host, const Ownership& ownership) {
    EXPECT_EQ(chown(host.c_str(), ownership.uid, ownership.gid), 0) << host;
    EXPECT_EQ(chmod(host.c_str(), ownership.mode), 0) << host;
}

// The phone as the kernel leaves it: every file root's with mode 0644,
// directories 0755, nodes 0600. The sandbox's own plumbing (its root and
// umockdev's ioctl sockets) is opened to everyone, as it is no kernel file.
void asTheKernelLeavesIt(sim::Phone& phone) {
    const std::string root = phone.testbed().root();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    walk(root + "/sys", [](const std::string& host) {
        struct stat st;
        if (lstat(host.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        own(host, {0, 0, static_cast<mode_t>(S_ISDIR(st.st_mode) ? 0755 : 0644)});
    });
    walk(root + "/dev", [](const std::string& host) {
        struct stat st;
        if (stat(host.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) own(host, {0, 0, 0600});
    });
    walk(root + "/ioctl", [](const std::string& host) {
        struct stat st;
        if (lstat(host.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) chmod(host.c_str(), 0666);
    });
}

// The platform's ueventd.rc lines, and the board's after them.
std::vector<UeventRule> platformRules() {
    return ueventRules(PLATFORM_UEVENTD);
}

std::vector<UeventRule> platformAndBoardRules() {
    std::vector<UeventRule> rules = platformRules();
    for (UeventRule& rule : ueventRules(deviceFile("ueventd.rc"))) rules.push_back(rule);
    return rules;
}

// What ueventd does on a phone at boot: for each device's uevent the sysfs
// lines that match it, in order, and for each node the last node line that
// matches it.
void applyUeventd(sim::Phone& phone, const std::vector<UeventRule>& rules) {
    const sim::Testbed& bed = phone.testbed();
    walk(bed.hostPath("/sys/devices/virtual"), [&](const std::string& host) {
        struct stat st;
        if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        const std::string sys_path = host.substr(bed.root().size());
        const std::string below = sys_path.substr(strlen("/sys/devices/virtual/"));
        const std::string subsystem = below.substr(0, below.find('/'));
        for (const UeventRule& rule : rules) {
            if (rule.attribute.empty() || !appliesToDevice(rule, sys_path, subsystem)) continue;
            const std::string attribute = host + "/" + rule.attribute;
            if (access(attribute.c_str(), F_OK) == 0) own(attribute, rule.ownership);
        }
    });
    walk(bed.hostPath("/dev"), [&](const std::string& host) {
        const std::string node = host.substr(bed.root().size());
        const UeventRule* last = nullptr;
        for (const UeventRule& rule : rules) {
            if (rule.attribute.empty() && ueventdMatches(rule.path, node)) last = &rule;
        }
        struct stat st;
        if (last != nullptr && stat(host.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            own(host, last->ownership);
    });
}

// And init, with the board's script.
void applyInitScript(sim::Phone& phone) {
    for (const auto& file : initOwnership()) own(phone.testbed().hostPath(file.first), file.second);
}

// Owner, group and mode of the files that the platform's lines give to group
// input: the input nodes and the input devices' enable and poll_delay.
std::map<std::string, Ownership> inputGroupFiles(sim::Phone& phone) {
    const sim::Testbed& bed = phone.testbed();
    std::map<std::string, Ownership> files;
    auto note = [&](const std::string& host) {
        struct stat st;
        if (stat(host.c_str(), &st) == 0)
            files[host.substr(bed.root().size())] = {st.st_uid, st.st_gid, st.st_mode & 07777};
    };
    walk(bed.hostPath("/dev/input"), note);
    walk(bed.hostPath("/sys/devices/virtual/input"), [&](const std::string& host) {
        const std::string name = host.substr(host.rfind('/') + 1);
        if (name == kernel::path::kEnable || name == kernel::path::kPollDelay) note(host);
    });
    return files;
}

bool operator==(const Ownership& a, const Ownership& b) {
    return a.uid == b.uid && a.gid == b.gid && a.mode == b.mode;
}

std::ostream& operator<<(std::ostream& out, const Ownership& o) {
    return out << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

// What one sensor got from the module: setDelay's, activate's and flush's
// results, and whether the flush completed.
struct SensorRun {
    int handle = 0;
    int delayed = -1;
    int activated = -1;
    int flushed = -1;
    bool flush_completed = false;
};

// The service's way through every sensor of the list, one after the other:
// its period, activate, flush, wait for the flush-complete event, deactivate.
std::vector<SensorRun> runEverySensor(const test::HalModule& module) {
    const sensor_t* list = nullptr;
    const int count = module.hmi().get_sensors_list(&module.hmi(), &list);
    test::PollDevice device(module);
    std::vector<SensorRun> runs;
    for (int i = 0; i < count; ++i) {
        SensorRun run;
        run.handle = list[i].handle;
        // On-change sensors (minDelay 0) get the service's usual 200 ms.
        const int64_t period_us = list[i].minDelay > 0 ? list[i].minDelay : 200000;
        // setDelay rather than batch, which leaves out what the kernel answers.
        run.delayed = device.setDelay(run.handle, period_us * 1000);
        run.activated = device.activate(run.handle, 1);
        run.flushed = device.flush(run.handle);
        std::vector<sensors_event_t> events;
        while (run.flushed == 0 && !test::hasFlushComplete(events, run.handle)) {
            sensors_event_t buffer[16];
            const int n = device.poll(buffer, 16);
            if (n <= 0) break;
            events.insert(events.end(), buffer, buffer + n);
        }
        run.flush_completed = test::hasFlushComplete(events, run.handle);
        device.activate(run.handle, 0);
        runs.push_back(run);
    }
    return runs;
}

// A copy of the module under test in dir, which the test makes: user system
// may read it whatever the checkout's directories let it reach.
std::string copyModule(const std::string& dir) {
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    const std::string copy = dir + "/sensors.bio.so";
    std::ifstream from(BIO_MODULE_PATH, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    EXPECT_TRUE(from && to) << "cannot copy " << BIO_MODULE_PATH << " to " << copy;
    to.close();
    EXPECT_EQ(chmod(copy.c_str(), 0644), 0) << copy;
    return copy;
}

// What the module did as the sensor service: every sensor's run, and the
// paths it was refused (EACCES).
struct ServiceRun {
    std::vector<SensorRun> sensors;
    std::set<std::string> refused;
};

// runEverySensor on the module at path, in a child running as user system
// (no supplementary group but input, as the sensor service has it); a hung
// flush ends it. The child reports one line per sensor, then one per path
// it was refused.
ServiceRun runEverySensorAsSystem(const std::string& module_path) {
    int results[2];
    EXPECT_EQ(pipe(results), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        const gid_t input = kAndroidIds.at("input");
        if (setgroups(1, &input) != 0 || setresgid(kSystem, kSystem, kSystem) != 0 ||
            setresuid(kSystem, kSystem, kSystem) != 0)
            _exit(2);
        alarm(20);
        std::ostringstream report;
        device::takeOpenedPaths();
        {
            test::HalModule module(module_path.c_str());
            for (const SensorRun& run : runEverySensor(module)) {
                report << "sensor " << run.handle << ' ' << run.delayed << ' ' << run.activated
                       << ' ' << run.flushed << ' ' << run.flush_completed << '\n';
            }
        }
        for (const auto& opened : device::takeOpenedPaths()) {
            if (opened.second.refused) report << "refused " << opened.first << '\n';
        }
        const std::string text = report.str();
        if (write(results[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(3);
        _exit(0);
    }
    close(results[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(results[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    close(results[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    ServiceRun service;
    std::istringstream lines(text);
    for (std::string kind; lines >> kind;) {
        if (kind == "sensor") {
            SensorRun run;
            lines >> run.handle >> run.delayed >> run.activated >> run.flushed >>
                run.flush_completed;
            service.sensors.push_back(run);
        } else {
            std::string path;
            lines >> path;
            service.refused.insert(path);
        }
    }
    return service;
}

// The forks above come while the phone's threads run: a child opening a
// control file while the kernel handles a write to one still finds the
// testbed free.
TEST(DevicePermissions, AForkedChildOpensAControlFileWhileAWriteIsHandled) {
    sim::Testbed bed;
    const std::string path = "/sys/class/sensors/probe/store";
    std::mutex mutex;
    std::condition_variable changed;
    bool handling = false;
    bool forked = false;
    // Holds the write until the fork is made, or a while if the fork waits
    // for it.
    bed.addControlFile(path, [&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        handling = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return forked; });
    });
    std::thread writer([&] {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, "1", 1), 1);
        close(fd);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return handling; });
    }
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : 2);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        forked = true;
    }
    changed.notify_all();
    writer.join();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A 7.1 phone, first as the platform alone sets it up at boot, then with the
// board's lines.
TEST(DevicePermissions, OnlyTheFlushesAndTheFlickerDeviceNeedTheBoardsLines) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files root's ownership and run the module as "
                        "user system";
    sim::Phone phone;
    asTheKernelLeavesIt(phone);
    const std::string module = copyModule(phone.testbed().root() + "/module");

    applyUeventd(phone, platformRules());
    const ServiceRun platform = runEverySensorAsSystem(module);
    ASSERT_EQ(platform.sensors.size(), 6u);
    for (const SensorRun& run : platform.sensors) {
        EXPECT_EQ(run.delayed, 0) << "handle " << run.handle;
        EXPECT_EQ(run.activated, 0) << "handle " << run.handle;
        EXPECT_NE(run.flushed, 0) << "handle " << run.handle;
    }
    const std::set<std::string> board_files = {kernel::path::kHrmFlush, kernel::path::kGripFlush,
                                               kernel::path::kMaxHrm};
    EXPECT_EQ(platform.refused, board_files);

    // The board's lines leave group input what the platform gives it.
    const std::map<std::string, Ownership> input_group = inputGroupFiles(phone);
    ASSERT_FALSE(input_group.empty());
    applyUeventd(phone, platformAndBoardRules());
    applyInitScript(phone);
    EXPECT_EQ(inputGroupFiles(phone), input_group);
    const ServiceRun board = runEverySensorAsSystem(module);
    ASSERT_EQ(board.sensors.size(), 6u);
    for (const SensorRun& run : board.sensors) {
        EXPECT_EQ(run.delayed, 0) << "handle " << run.handle;
        EXPECT_EQ(run.activated, 0) << "handle " << run.handle;
        EXPECT_EQ(run.flushed, 0) << "handle " << run.handle;
        EXPECT_TRUE(run.flush_completed) << "handle " << run.handle;
    }
    EXPECT_EQ(board.refused, std::set<std::string>());
}

// The labelling lines of a policy: file_contexts (the last line that
// matches a node wins, and the board's come last) and genfs_contexts (the
// longest path that a sysfs path starts with wins, as the kernel takes them).
struct Labels {
    std::vector<std::pair<std::regex, std::string>> file_contexts;
    std::vector<std::pair<std::string, std::string>> genfs_contexts;
};

std::string typeOf(const std::string& context) {
    std::vector<std::string> parts;
    std::istringstream in(context);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    return parts.size() == 4 ? parts[2] : "";
}

// The labels in dir's file_contexts and genfs_contexts, either of which may
// be missing.
void readLabels(const std::string& dir, Labels& labels) {
    if (access((dir + "/file_contexts").c_str(), F_OK) == 0) {
        for (const auto& words : wordLines(dir + "/file_contexts"))
            labels.file_contexts.emplace_back(std::regex(words[0]), typeOf(words.back()));
    }
    if (access((dir + "/genfs_contexts").c_str(), F_OK) == 0) {
        for (const auto& words : wordLines(dir + "/genfs_contexts")) {
            if (words.size() == 4 && words[0] == "genfscon" && words[1] == "sysfs")
                labels.genfs_contexts.emplace_back("/sys" + words[2], typeOf(words[3]));
            else
                ADD_FAILURE() << dir << "/genfs_contexts: unexpected line starting " << words[0];
        }
    }
}

Labels boardLabels() {
    Labels labels;
    readLabels(deviceFile("sepolicy"), labels);
    return labels;
}

// The base's lines, then the board's.
Labels allLabels() {
    Labels labels;
    readLabels(BASE_POLICY_DIR, labels);
    readLabels(deviceFile("sepolicy"), labels);
    return labels;
}

bool covers(const std::pair<std::string, std::string>& genfs, const std::string& kernel_path) {
    return kernel_path.compare(0, genfs.first.size(), genfs.first) == 0;
}

std::string labelOf(const Labels& labels, const std::string& kernel_path) {
    std::string label;
    if (kernel_path.rfind("/sys/", 0) != 0) {
        for (const auto& context : labels.file_contexts) {
            if (std::regex_match(kernel_path, context.first)) label = context.second;
        }
        return label;
    }
    size_t longest = 0;
    for (const auto& context : labels.genfs_contexts) {
        if (covers(context, kernel_path) && context.first.size() >= longest) {
            longest = context.first.size();
            label = context.second;
        }
    }
    return label;
}

// The permissions that the compiled policy (the stand-in base with the
// board's policy, which the test device_policy compiles) gives source on
// objects of type:object_class, as sesearch finds them.
std::set<std::string> allowed(const std::string& source, const std::string& type,
                              const std::string& object_class) {
    static std::map<std::string, std::set<std::string>> known;
    const std::string query = "-A -s " + source + " -t " + type + " -c " + object_class;
    auto found = known.find(query);
    if (found != known.end()) return found->second;
    // sesearch is this machine's program, whatever runs the test.
    const std::string command = "env -u LD_PRELOAD -u LD_LIBRARY_PATH sesearch " + query + " " +
                                POLICY_DIR + "/policy.30 2>&1";
    FILE* out = popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr) << command;
    std::set<std::string> permissions;
    std::string text;
    char buffer[4096];
    for (size_t n; out != nullptr && (n = fread(buffer, 1, sizeof(buffer), out)) > 0;)
        text.append(buffer, n);
    const int status = out != nullptr ? pclose(out) : -1;
    EXPECT_EQ(status, 0) << command << ":\n" << text;
    // Lines such as "allow ueventd sysfs_type:file { getattr setattr };".
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string rule, rule_source, target, word;
        words >> rule >> rule_source >> target;
        while (words >> word) {
            for (char mark : {'{', '}', ';'})
                word.erase(std::remove(word.begin(), word.end(), mark), word.end());
            if (!word.empty()) permissions.insert(word);
        }
    }
    known[query] = permissions;
    return permissions;
}

std::set<std::string> missing(const std::set<std::string>& granted,
                              const std::set<std::string>& needed) {
    std::set<std::string> left;
    std::set_difference(needed.begin(), needed.end(), granted.begin(), granted.end(),
                        std::inserter(left, left.begin()));
    return left;
}

std::string joined(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Every path that a full run of the module opens on the phone, as root.
std::map<std::string, device::OpenedPath> openedByAFullRun() {
    device::takeOpenedPaths();
    {
        test::HalModule module;
        for (const SensorRun& run : runEverySensor(module)) {
            EXPECT_EQ(run.delayed, 0) << "handle " << run.handle;
            EXPECT_TRUE(run.flush_completed) << "handle " << run.handle;
        }
    }
    return device::takeOpenedPaths();
}

TEST(DevicePermissions, PolicyLetsTheServiceOpenEveryPathTheModuleOpens) {
    sim::Phone phone;
    test::expectNoFlickerLibrary().anyTimes();
    const std::map<std::string, device::OpenedPath> opened = openedByAFullRun();
    ASSERT_FALSE(opened.empty());

    const Labels labels = allLabels();
    for (const auto& entry : opened) {
        std::string path = entry.first;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::string kernel = kernelPath(phone.testbed(), path);
        struct stat st;
        ASSERT_EQ(stat(phone.testbed().hostPath(path).c_str(), &st), 0) << path;
        const std::string label = labelOf(labels, kernel);
        ASSERT_FALSE(label.empty()) << path << " (" << kernel << ") has no label";
        std::string object_class = "file";
        std::set<std::string> needed = {"open", "read"};
        if (S_ISDIR(st.st_mode)) {
            object_class = "dir";
            needed.insert("search");
        } else if (S_ISCHR(st.st_mode)) {
            object_class = "chr_file";
            needed.insert("ioctl");
        }
        if (entry.second.for_writing) needed.insert("write");
        EXPECT_EQ(joined(missing(allowed("system_server", label, object_class), needed)), "")
            << "system_server lacks these on " << path << " (" << label << ":" << object_class
            << ")";
    }
}

// At boot ueventd writes "add" into every device's uevent file, sets the
// owners and modes of ueventd.rc's attributes and makes the nodes: a label
// that takes any of these from it leaves the sensors without their nodes.
TEST(DevicePermissions, PolicyLeavesUeventdEveryFileItWritesAtBoot) {
    sim::Phone phone;
    test::expectNoFlickerLibrary().anyTimes();
    const sim::Testbed& bed = phone.testbed();
    // The uevent files of the phone's devices and of every directory that
    // holds an attribute the module opens.
    std::set<std::string> uevents;
    walk(bed.hostPath("/sys"), [&](const std::string& host) {
        if (host.substr(host.rfind('/') + 1) == "uevent")
            uevents.insert(kernelPath(bed, host.substr(bed.root().size())));
    });
    for (const auto& entry : openedByAFullRun()) {
        const std::string kernel = kernelPath(bed, entry.first);
        struct stat st;
        if (kernel.rfind("/sys/", 0) == 0 && stat(bed.hostPath(entry.first).c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            uevents.insert(kernel.substr(0, kernel.rfind('/')) + "/uevent");
    }
    ASSERT_FALSE(uevents.empty());

    const Labels board = boardLabels();
    const Labels labels = allLabels();
    for (const std::string& uevent : uevents) {
        for (const auto& genfs : board.genfs_contexts)
            EXPECT_FALSE(covers(genfs, uevent))
                << "genfs_contexts' " << genfs.first << " labels " << uevent;
        for (const auto& context : board.file_contexts)
            EXPECT_FALSE(std::regex_match(uevent, context.first))
                << "file_contexts labels " << uevent;
        const std::string label = labelOf(labels, uevent);
        EXPECT_EQ(joined(missing(allowed("ueventd", label, "file"), {"open", "write"})), "")
            << "ueventd lacks these on " << uevent << " (" << label << ")";
    }
    for (const UeventRule& rule : platformAndBoardRules()) {
        const std::string label = labelOf(labels, rule.path);
        if (rule.attribute.empty()) {
            EXPECT_EQ(joined(missing(allowed("ueventd", label, "chr_file"), {"create", "setattr"})),
                      "")
                << "ueventd cannot make " << rule.path << " (" << label << ")";
        } else {
            EXPECT_EQ(joined(missing(allowed("ueventd", label, "file"), {"setattr"})), "")
                << "ueventd cannot hand over " << rule.path << " " << rule.attribute << " ("
                << label << ")";
        }
    }
}

}  // namespace
