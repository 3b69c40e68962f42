// --capture: the module's paths under /data lead into a directory of the
// user's, as umockdev's preload leads /sys and /dev into its testbed. So the
// PPG capture lands there on any host, without root, a /data directory or a
// mount namespace, and the machine's /data stays untouched: a path too long
// to lead there fails with ENAMETOOLONG.
#pragma once

#include <string>

namespace simulator {

class DataRedirect {
public:
    DataRedirect() = default;
    DataRedirect(const DataRedirect&) = delete;
    DataRedirect& operator=(const DataRedirect&) = delete;

    // Makes dir if missing and leads /data there from now on. Before any
    // other thread starts. False with the reason in *error, nothing made.
    bool start(const std::string& dir, std::string* error);
    // After a failed run: removes dir with what the module put in it, if
    // this run made it.
    void discard();

private:
    std::string dir;
    bool made = false;
};

}  // namespace simulator
