// Error lines that the simulated phone's usual set-up makes the module log.
#pragma once

#include "tests/support/ErrorLog.h"

namespace test {

// A heart-rate driver of a Maxim or ADI chip built where no flicker library is
// on the library path (the usual phone): one line per driver.
inline ExpectedError& expectNoFlickerLibrary() {
    return expectErrorMatching(
        R"(HrmSensor_common::Error (MAXIM|ADI) Flicker Library\.\.\.handle=\(nil\))");
}

}  // namespace test
