// Sensors HAL records and constants, laid out as the Android 7.1 ABI expects.
#pragma once

#include <stdint.h>
#include <sys/cdefs.h>
#include <sys/types.h>

#include <hardware/hardware.h>

// Lays out what passes between a sensor module and its user: the module hands out an array of
// sensor descriptions, and the poll device switches sensors by handle and fills caller-supplied
// event records. The module and device records each start with the generic hardware record, so one
// pointer serves both views. Members must keep their order and width, since separately built
// binaries share them.
__BEGIN_DECLS

#define SENSORS_HARDWARE_MODULE_ID "sensors"
#define SENSORS_HARDWARE_POLL "poll"

#define SENSORS_MODULE_API_VERSION_0_1 HARDWARE_MODULE_API_VERSION(0, 1)
#define SENSORS_HEADER_VERSION 1
#define SENSORS_DEVICE_API_VERSION_1_3 HARDWARE_DEVICE_API_VERSION_2(1, 3, SENSORS_HEADER_VERSION)

#define SENSORS_BATCH_DRY_RUN 0x00000001
#define SENSORS_BATCH_WAKE_UPON_FIFO_FULL 0x00000002

#define META_DATA_FLUSH_COMPLETE 1
#define META_DATA_VERSION 2

#define SENSOR_TYPE_META_DATA 0
#define SENSOR_TYPE_DEVICE_PRIVATE_BASE 0x10000

#define SENSOR_FLAG_WAKE_UP 0x1
#define SENSOR_FLAG_CONTINUOUS_MODE 0x0
#define SENSOR_FLAG_ON_CHANGE_MODE 0x2

typedef struct {
    int32_t what;
    int32_t sensor;
} meta_data_event_t;

typedef struct sensors_event_t {
    int32_t version;
    int32_t sensor;
    int32_t type;
    int32_t reserved0;
    int64_t timestamp;
    // Both views cover the same 64 bytes, 16 floats or 8 64-bit integers, so type has to be read
    // first to know which one holds the payload. The whole event comes to 104 bytes.
    union {
        union {
            float data[16];
            meta_data_event_t meta_data;
        };
        union {
            uint64_t data[8];
            uint64_t step_counter;
        } u64;
    };
    uint32_t flags;
    uint32_t reserved1[3];
} sensors_event_t;

struct sensor_t {
    const char* name;
    const char* vendor;
    int version;
    int handle;
    int type;
    float maxRange;
    float resolution;
    float power;
    int32_t minDelay;
    uint32_t fifoReservedEventCount;
    uint32_t fifoMaxEventCount;
    const char* stringType;
    const char* requiredPermission;
#if defined(__LP64__)
    // These two widen with the target, so the record takes 104 bytes on 64-bit and 68 on 32-bit.
    int64_t maxDelay;
    uint64_t flags;
#else
    int32_t maxDelay;
    uint32_t flags;
#endif
    void* reserved[2];
};

struct sensors_module_t {
    struct hw_module_t common;
    int (*get_sensors_list)(struct sensors_module_t* module, struct sensor_t const** list);
    int (*set_operation_mode)(unsigned int mode);
};

struct sensors_poll_device_t {
    // Must stay first: open returns a hw_device_t pointer, which is cast to this type.
    struct hw_device_t common;
    int (*activate)(struct sensors_poll_device_t* dev, int sensor_handle, int enabled);
    int (*setDelay)(struct sensors_poll_device_t* dev, int sensor_handle,
                    int64_t sampling_period_ns);
    int (*poll)(struct sensors_poll_device_t* dev, sensors_event_t* data, int count);
};

typedef struct sensors_poll_device_1 {
    // The unnamed struct repeats the members of v0 in the same order, so dev->activate and
    // dev->v0.activate are one slot. A change to either side has to be made in both.
    union {
        struct sensors_poll_device_t v0;
        struct {
            struct hw_device_t common;
            int (*activate)(struct sensors_poll_device_t* dev, int sensor_handle, int enabled);
            int (*setDelay)(struct sensors_poll_device_t* dev, int sensor_handle,
                            int64_t sampling_period_ns);
            int (*poll)(struct sensors_poll_device_t* dev, sensors_event_t* data, int count);
        };
    };
    int (*batch)(struct sensors_poll_device_1* dev, int sensor_handle, int flags,
                 int64_t sampling_period_ns, int64_t max_report_latency_ns);
    int (*flush)(struct sensors_poll_device_1* dev, int sensor_handle);
    int (*inject_sensor_data)(struct sensors_poll_device_1* dev, const sensors_event_t* data);
    void (*reserved_procs[7])(void);
} sensors_poll_device_1_t;

__END_DECLS
