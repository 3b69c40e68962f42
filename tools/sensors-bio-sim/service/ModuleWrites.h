// The module's writes to the simulated kernel's sysfs files, seen at the
// write call itself: the clock read before the bytes go out, in the order
// the module makes them. (The simulated kernel reads its files later, and
// two files written close together reach it in one go.)
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

namespace simulator {

// Called on the writing thread, before the write, with the file's path as
// the module opened it.
using ModuleWriteSink =
    std::function<void(const std::string& path, const std::string& bytes, int64_t before_ns)>;

// Called on the writing thread once a write to one of the files returned,
// before the module goes on: the simulated kernel handles the write then,
// as a sysfs store is handled before the write returns. (Its files are
// FIFOs, which its own thread would read only later.)
using ModuleWriteDone = std::function<void()>;

// Starts (or, with no files, stops) watching writes to the files in
// `files`: their path on the phone by the real path of their stand-in on
// the machine; sink may be empty. Only the program links this in: it takes
// the place of the C library's write.
void watchModuleWrites(std::map<std::string, std::string> files, ModuleWriteSink sink,
                       ModuleWriteDone done = {});

}  // namespace simulator
