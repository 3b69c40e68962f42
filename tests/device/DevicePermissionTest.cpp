// What a board adds beside the module (device/): the init script's and
// ueventd.rc's ownership and modes, and the SELinux policy, held against the
// files that the module really opens, with the module run as the sensor
// service runs it, user system rather than root.
#include <dirent.h>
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

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Phone.h"
#include "tests/device/OpenedPaths.h"
#include "tests/support/EventCollector.h"
#include "tests/support/HalModule.h"
#include "tests/support/KnownErrors.h"

namespace {

// Android's ids of the users and groups the device files name.
const std::map<std::string, unsigned> kAndroidIds = {
    {"root", 0}, {"system", 1000}, {"input", 1004}};
constexpr uid_t kSystem = 1000;

std::vector<std::vector<std::string>> wordLines(const std::string& file) {
    std::ifstream in(std::string(DEVICE_DIR) + "/" + file);
    EXPECT_TRUE(in) << "cannot read device/" << file;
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
    for (const auto& words : wordLines("init.sensors.bio.rc")) {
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

std::vector<UeventRule> ueventRules() {
    std::vector<UeventRule> rules;
    for (const auto& words : wordLines("ueventd.rc")) {
        if (words.size() == 5 && words[0].rfind("/sys/", 0) == 0) {
            rules.push_back({words[0], words[1], ownershipOf(words[2], words[3], words[4])});
        } else if (words.size() == 4) {
            rules.push_back({words[0], "", ownershipOf(words[1], words[2], words[3])});
        } else {
            ADD_FAILURE() << "ueventd.rc: malformed line starting " << words[0];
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

// What init and ueventd do on a phone at boot: the init script's lines, and
// for each device's uevent the ueventd.rc lines that match it (the last
// matching node line wins, as in ueventd).
void applyDeviceFiles(sim::Phone& phone) {
    const sim::Testbed& bed = phone.testbed();
    for (const auto& file : initOwnership()) own(bed.hostPath(file.first), file.second);
    const std::vector<UeventRule> rules = ueventRules();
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
std::vector<SensorRun> runEverySensor() {
    test::HalModule module;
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

// runEverySensor in a child running as user system (no supplementary group
// but input, as the sensor service has it); a hung flush ends it.
std::vector<SensorRun> runEverySensorAsSystem() {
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
        for (const SensorRun& run : runEverySensor()) {
            if (write(results[1], &run, sizeof(run)) != sizeof(run)) _exit(3);
        }
        _exit(0);
    }
    close(results[1]);
    std::vector<SensorRun> runs;
    SensorRun run;
    while (read(results[0], &run, sizeof(run)) == sizeof(run)) runs.push_back(run);
    close(results[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return runs;
}

TEST(DevicePermissions, SensorsStartOnlyOnceInitAndUeventdHandTheFilesOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files root's ownership and run the module as "
                        "user system";
    sim::Phone phone;
    asTheKernelLeavesIt(phone);

    const std::vector<SensorRun> refused = runEverySensorAsSystem();
    ASSERT_EQ(refused.size(), 6u);
    for (const SensorRun& run : refused) {
        EXPECT_NE(run.delayed, 0) << "handle " << run.handle;
        EXPECT_NE(run.activated, 0) << "handle " << run.handle;
        EXPECT_NE(run.flushed, 0) << "handle " << run.handle;
    }

    applyDeviceFiles(phone);
    const std::vector<SensorRun> granted = runEverySensorAsSystem();
    ASSERT_EQ(granted.size(), 6u);
    for (const SensorRun& run : granted) {
        EXPECT_EQ(run.delayed, 0) << "handle " << run.handle;
        EXPECT_EQ(run.activated, 0) << "handle " << run.handle;
        EXPECT_EQ(run.flushed, 0) << "handle " << run.handle;
        EXPECT_TRUE(run.flush_completed) << "handle " << run.handle;
    }
}

// The policy's labels and allow rules for the sensor service's domain.
struct Policy {
    std::vector<std::pair<std::regex, std::string>> file_contexts;
    std::vector<std::pair<std::string, std::string>> genfs_contexts;
    std::set<std::string> allowed;  // "type:class"
    std::set<std::string> declared;
};

std::string typeOf(const std::string& context) {
    std::vector<std::string> parts;
    std::istringstream in(context);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    return parts.size() == 4 ? parts[2] : "";
}

Policy readPolicy() {
    Policy policy;
    for (const auto& words : wordLines("sepolicy/file_contexts"))
        policy.file_contexts.emplace_back(std::regex(words[0]), typeOf(words.back()));
    for (const auto& words : wordLines("sepolicy/genfs_contexts")) {
        if (words.size() == 4 && words[0] == "genfscon" && words[1] == "sysfs")
            policy.genfs_contexts.emplace_back("/sys" + words[2], typeOf(words[3]));
    }
    for (const char* file : {"sepolicy/file.te", "sepolicy/device.te"}) {
        for (const auto& words : wordLines(file)) {
            if (words[0] == "type" && words.size() > 1)
                policy.declared.insert(words[1].substr(0, words[1].find(',')));
        }
    }
    for (const auto& words : wordLines("sepolicy/system_server.te")) {
        if (words[0] == "allow" && words.size() > 2 && words[1] == "system_server")
            policy.allowed.insert(words[2]);
    }
    // The platform labels the input nodes; the board's policy only allows.
    policy.file_contexts.emplace_back(std::regex("/dev/input(/.*)?"), "input_device");
    policy.declared.insert("input_device");
    return policy;
}

std::string labelOf(const Policy& policy, const std::string& kernel_path) {
    std::string label;
    if (kernel_path.rfind("/dev/", 0) == 0) {
        for (const auto& context : policy.file_contexts) {
            if (std::regex_match(kernel_path, context.first)) label = context.second;
        }
        return label;
    }
    size_t longest = 0;
    for (const auto& context : policy.genfs_contexts) {
        const std::string& prefix = context.first;
        if (kernel_path.compare(0, prefix.size(), prefix) == 0 && prefix.size() > longest &&
            (kernel_path.size() == prefix.size() || kernel_path[prefix.size()] == '/')) {
            longest = prefix.size();
            label = context.second;
        }
    }
    return label;
}

TEST(DevicePermissions, InitScriptAndPolicyNameEveryPathTheModuleOpens) {
    sim::Phone phone;
    test::expectNoFlickerLibrary().anyTimes();
    device::takeOpenedPaths();
    for (const SensorRun& run : runEverySensor()) {
        EXPECT_EQ(run.delayed, 0) << "handle " << run.handle;
        EXPECT_TRUE(run.flush_completed) << "handle " << run.handle;
    }
    const std::set<std::string> opened = device::takeOpenedPaths();
    ASSERT_FALSE(opened.empty());

    const sim::Testbed& bed = phone.testbed();
    const std::map<std::string, Ownership> init = initOwnership();
    const std::vector<UeventRule> rules = ueventRules();
    const Policy policy = readPolicy();
    for (std::string path : opened) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::string kernel = kernelPath(bed, path);
        struct stat st;
        ASSERT_EQ(stat(bed.hostPath(path).c_str(), &st), 0) << path;
        const char* object_class = S_ISDIR(st.st_mode)   ? "dir"
                                   : S_ISCHR(st.st_mode) ? "chr_file"
                                                         : "file";
        const std::string label = labelOf(policy, kernel);
        EXPECT_FALSE(label.empty()) << path << " (" << kernel << ") has no label";
        EXPECT_EQ(policy.declared.count(label), 1u) << label << " is not declared";
        EXPECT_EQ(policy.allowed.count(label + ":" + object_class), 1u)
            << "system_server may not open " << path << " (" << label << ":" << object_class << ")";
        // Directories are everyone's to read as the kernel makes them.
        if (S_ISDIR(st.st_mode)) continue;
        bool handed_over = init.count(path) == 1;
        const std::string dir = kernel.substr(0, kernel.rfind('/'));
        const std::string attribute = kernel.substr(kernel.rfind('/') + 1);
        for (const UeventRule& rule : rules) {
            if (rule.attribute.empty()
                    ? ueventdMatches(rule.path, path)
                    : rule.attribute == attribute && ueventdMatches(rule.path, dir))
                handed_over = true;
        }
        EXPECT_TRUE(handed_over) << path << " is in neither init.sensors.bio.rc nor ueventd.rc";
    }
}

}  // namespace
