// The poll device that the sensor service holds while it uses the module.
#pragma once

#include <hardware/hardware.h>
#include <hardware/sensors.h>

int sensors_module_open(const struct hw_module_t* module, const char* id,
                        struct hw_device_t** device);
