// Device-private sensor types of the bio sensors (above the Android private
// base 0x10000), shared by the published sensor lists and the drivers' events.
#pragma once

#define SENSOR_TYPE_GRIP 0x10018
#define SENSOR_TYPE_BIO 0x10019
#define SENSOR_TYPE_HRM_LED_IR 0x10023
#define SENSOR_TYPE_HRM_LED_RED 0x10024
#define SENSOR_TYPE_BIO_ALC 0x10029
#define SENSOR_TYPE_REAR_PROX_DETECT 0x1002C
