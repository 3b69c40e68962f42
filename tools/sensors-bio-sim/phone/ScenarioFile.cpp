/*
 * Parses the scenario from the named file or, for an empty path, from text built into the program.
 */
#include "tools/sensors-bio-sim/phone/ScenarioFile.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "DefaultScenario.h"

namespace simulator {

bool loadScenario(const std::string& path, sim::Scenario* out, std::string* error) {
    if (path.empty()) {
        std::istringstream in(kDefaultScenario);
        // This name stands where a file's path would in the parser's messages.
        return sim::Scenario::parse(in, "default.scenario", out, error);
    }
    std::ifstream in(path);
    if (!in) {
        *error = "--scenario: cannot read " + path + ": " + strerror(errno);
        return false;
    }
    return sim::Scenario::parse(in, path, out, error);
}

}  // namespace simulator
