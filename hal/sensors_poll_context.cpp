#include "hal/sensors_poll_context.h"

#include <errno.h>

// Interim: no poll device can be opened yet.
int sensors_module_open(const struct hw_module_t*, const char*,
                        struct hw_device_t**) {
    return -ENODEV;
}
