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
using SysfsWriteSink =
    std::function<void(const std::string& path, const std::string& bytes, int64_t before_ns)>;

// Starts (or, with an empty sink, stops) watching writes to the files in
// `files`: their path on the phone by the real path of their stand-in on
// the machine. Only the program links this in: it takes the place of the C
// library's write.
void watchSysfsWrites(std::map<std::string, std::string> files, SysfsWriteSink sink);

}  // namespace simulator
