// Under a virtual clock a module call that never returns would freeze time
// for good; the watchdog ends such a run instead: a call still running
// after kModuleCallLimit of real time ends the process with status 1 and
// one line naming it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace simulator {

constexpr std::chrono::seconds kModuleCallLimit{10};

// Starts watching; `before_exit` runs on the watchdog's thread just before
// the process ends (it removes the phone). Without it, calls go unwatched.
void watchModuleCalls(std::function<void()> before_exit);

// One module call, watched while it lives.
class ModuleCall {
public:
    explicit ModuleCall(std::string name);
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    bool watched;
};

}  // namespace simulator
