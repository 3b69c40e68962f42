/*
 * Puts the max_hrm node on the testbed and answers its sample request from atomics that can be
 * changed between requests.
 */
#include "MaxHrmDevice.h"

#include <errno.h>

#include <stdexcept>

#include "Testbed.h"
#include "flicker/FlickerSamples.h"

namespace sim {

MaxHrmDevice::MaxHrmDevice(Testbed& testbed, int hz) : frequency(hz) {
    if (testbed.addStreamNode("/devices/virtual/misc/max_hrm", "max_hrm", "misc") < 0)
        throw std::runtime_error("simulated phone: no node for max_hrm");
    // Runs on umockdev's worker thread, hence the atomics.
    testbed.attachIoctl("/dev/max_hrm", [this](IoctlCall& call) {
        // The handler captures this, so the object must outlive ioctl delivery; Phone calls
        // stopKernel in its destructor body, before its members are destroyed.
        if (call.request() != kSamplesRequest) return false;
        ++answered;
        if (failing) {
            call.complete(-1, EIO);
            return true;
        }
        unsigned char* samples = call.buffer(flicker::kBufferSize);
        if (samples == nullptr) {
            call.complete(-1, EFAULT);
            return true;
        }
        flicker::fillSamples(samples, frequency);
        call.complete(0);
        return true;
    });
}

}  // namespace sim
