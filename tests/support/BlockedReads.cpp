/*
 * Installs an observer and a time limit through static calls, so they hold for every simulated
 * node.
 */
#include "BlockedReads.h"

#include <gtest/gtest.h>

#include "sim/InputDevice.h"

namespace test {

void failBlockedReads() {
    sim::InputDevice::setBlockingReadObserver([](const sim::InputDevice& node, int fd) {
        // Non-fatal, so the observer returns normally; ending the read is left to the limit set
        // below.
        ADD_FAILURE() << "read of an empty blocking descriptor: " << node.devPath()
                      << " (descriptor " << fd << "), interrupted after "
                      << kBlockedReadLimit.count() << " ms";
    });
    sim::InputDevice::interruptBlockedReadsAfter(kBlockedReadLimit);
}

}  // namespace test
