// A read that reaches a blocking read on one of the simulated phone's nodes
// with no whole frame for it would hang on a phone until the next frame:
// every test program fails the running test when that happens, and
// interrupts the read after kBlockedReadLimit (EINTR, as a signal would) so
// the test ends instead of the suite hanging. A test that means to block
// sets its own observer and calls failBlockedReads() when done.
#pragma once

#include <chrono>

namespace test {

constexpr std::chrono::milliseconds kBlockedReadLimit{5000};

void failBlockedReads();

}  // namespace test
