// The records shared with the sensor service and the kernel, checked against
// the ABI of Android 7.1 for the target being built: whichever headers this
// module is compiled with (its own stand-ins or a device tree's), a record
// laid out differently stops the build instead of corrupting a call.
#include <hardware/hardware.h>
#include <hardware/sensors.h>
#include <linux/input.h>

// The builtin yields a constant that static_assert accepts, and it also takes a nested member such
// as meta_data.what.
#define BIO_OFFSET(type, field) __builtin_offsetof(type, field)

// The same on every target: only 32-bit words and int64 at 8-aligned places.
static_assert(sizeof(sensors_event_t) == 104, "sensors_event_t size");
// The size alone would miss two swapped words, so offsets are tested as well: version fills bytes
// 0 to 3, which puts sensor at 4.
static_assert(BIO_OFFSET(sensors_event_t, sensor) == 4, "sensors_event_t.sensor");
static_assert(BIO_OFFSET(sensors_event_t, type) == 8, "sensors_event_t.type");
// Four 32-bit words come before it, 4 * 4 = 16, so the int64 is 8-aligned without padding on
// either target.
static_assert(BIO_OFFSET(sensors_event_t, timestamp) == 16, "sensors_event_t.timestamp");
// The payload union holds sixteen 4-byte floats at its start and spans 64 bytes, from 24 up to
// flags at 88.
static_assert(BIO_OFFSET(sensors_event_t, data) == 24, "sensors_event_t.data");
// meta_data lies in the same union as data, so its first word has the same offset, 24.
static_assert(BIO_OFFSET(sensors_event_t, meta_data.what) == 24, "meta_data.what");
static_assert(BIO_OFFSET(sensors_event_t, meta_data.sensor) == 28, "meta_data.sensor");
static_assert(BIO_OFFSET(sensors_event_t, flags) == 88, "sensors_event_t.flags");
// Three reserved words end the record at 92 + 12 = 104, a multiple of 8, so the events in a poll
// buffer follow each other without gaps.
static_assert(BIO_OFFSET(sensors_event_t, reserved1) == 92, "sensors_event_t.reserved1");

#if defined(__LP64__)
// The reserved words are 8 bytes wide under LP64, and there are 25 of them: 48 + 25 * 8 = 248.
static_assert(sizeof(hw_module_t) == 248, "hw_module_t size");
static_assert(BIO_OFFSET(hw_module_t, id) == 8, "hw_module_t.id");
static_assert(BIO_OFFSET(hw_module_t, methods) == 32, "hw_module_t.methods");
static_assert(BIO_OFFSET(hw_module_t, dso) == 40, "hw_module_t.dso");
static_assert(BIO_OFFSET(hw_module_t, reserved) == 48, "hw_module_t.reserved");

// Twelve reserved 8-byte words fill bytes 16 to 112, then the close pointer ends the record at
// 120.
static_assert(sizeof(hw_device_t) == 120, "hw_device_t size");
static_assert(BIO_OFFSET(hw_device_t, module) == 8, "hw_device_t.module");
static_assert(BIO_OFFSET(hw_device_t, close) == 112, "hw_device_t.close");

// The service steps through the published list by this size; with another one, each sensor after
// the first would be read from the wrong place.
static_assert(sizeof(sensor_t) == 104, "sensor_t size");
static_assert(BIO_OFFSET(sensor_t, version) == 16, "sensor_t.version");
static_assert(BIO_OFFSET(sensor_t, maxRange) == 28, "sensor_t.maxRange");
static_assert(BIO_OFFSET(sensor_t, minDelay) == 40, "sensor_t.minDelay");
static_assert(BIO_OFFSET(sensor_t, fifoMaxEventCount) == 48, "sensor_t.fifoMaxEventCount");
// fifoMaxEventCount ends at 52, so four bytes of padding align this pointer to 56.
static_assert(BIO_OFFSET(sensor_t, stringType) == 56, "sensor_t.stringType");
static_assert(BIO_OFFSET(sensor_t, requiredPermission) == 64, "sensor_t.requiredPermission");
static_assert(BIO_OFFSET(sensor_t, maxDelay) == 72, "sensor_t.maxDelay");
// maxDelay and flags take 8 bytes each on this target, hence 72, 80 and 88; on a 32-bit target
// they take 4.
static_assert(BIO_OFFSET(sensor_t, flags) == 80, "sensor_t.flags");
static_assert(BIO_OFFSET(sensor_t, reserved) == 88, "sensor_t.reserved");

static_assert(sizeof(sensors_module_t) == 264, "sensors_module_t size");
// The common module record comes first, so the first function pointer sits at that record's size,
// 248.
static_assert(BIO_OFFSET(sensors_module_t, get_sensors_list) == 248, "get_sensors_list");
static_assert(BIO_OFFSET(sensors_module_t, set_operation_mode) == 256, "set_operation_mode");

static_assert(sizeof(sensors_poll_device_1) == 224, "sensors_poll_device_1 size");
// The callbacks start where the common device record ends, at 120, and follow in steps of one
// 8-byte pointer.
static_assert(BIO_OFFSET(sensors_poll_device_1, activate) == 120, "activate");
static_assert(BIO_OFFSET(sensors_poll_device_1, setDelay) == 128, "setDelay");
static_assert(BIO_OFFSET(sensors_poll_device_1, poll) == 136, "poll");
// activate, setDelay and poll are shared with the older sensors_poll_device_t through a union;
// batch is the first callback after it, at 120 + 3 * 8 = 144.
static_assert(BIO_OFFSET(sensors_poll_device_1, batch) == 144, "batch");
static_assert(BIO_OFFSET(sensors_poll_device_1, flush) == 152, "flush");
static_assert(BIO_OFFSET(sensors_poll_device_1, inject_sensor_data) == 160, "inject_sensor_data");
// Seven spare pointers close the record: 168 + 7 * 8 = 224.
static_assert(BIO_OFFSET(sensors_poll_device_1, reserved_procs) == 168, "reserved_procs");

// A 16-byte timeval, two 16-bit fields and a 32-bit value make 24 bytes; a reader using another
// size would lose step with the kernel's records.
static_assert(sizeof(input_event) == 24, "input_event size");
#else
// Pointers and reserved words shrink to 4 bytes here, so 28 + 25 * 4 = 128.
static_assert(sizeof(hw_module_t) == 128, "hw_module_t size");
static_assert(BIO_OFFSET(hw_module_t, id) == 8, "hw_module_t.id");
static_assert(BIO_OFFSET(hw_module_t, methods) == 20, "hw_module_t.methods");
static_assert(BIO_OFFSET(hw_module_t, dso) == 24, "hw_module_t.dso");
static_assert(BIO_OFFSET(hw_module_t, reserved) == 28, "hw_module_t.reserved");

// The twelve reserved words are 4 bytes each: 12 + 48 = 60, where close takes the last 4 bytes.
static_assert(sizeof(hw_device_t) == 64, "hw_device_t size");
static_assert(BIO_OFFSET(hw_device_t, module) == 8, "hw_device_t.module");
static_assert(BIO_OFFSET(hw_device_t, close) == 60, "hw_device_t.close");

// Each of the 17 words is 4 bytes wide on this target, which gives 68 with no padding.
static_assert(sizeof(sensor_t) == 68, "sensor_t size");
static_assert(BIO_OFFSET(sensor_t, version) == 8, "sensor_t.version");
static_assert(BIO_OFFSET(sensor_t, maxRange) == 20, "sensor_t.maxRange");
static_assert(BIO_OFFSET(sensor_t, minDelay) == 32, "sensor_t.minDelay");
static_assert(BIO_OFFSET(sensor_t, fifoMaxEventCount) == 40, "sensor_t.fifoMaxEventCount");
// No padding is needed before a 4-byte pointer: 40 + 4 = 44.
static_assert(BIO_OFFSET(sensor_t, stringType) == 44, "sensor_t.stringType");
static_assert(BIO_OFFSET(sensor_t, requiredPermission) == 48, "sensor_t.requiredPermission");
static_assert(BIO_OFFSET(sensor_t, maxDelay) == 52, "sensor_t.maxDelay");
static_assert(BIO_OFFSET(sensor_t, flags) == 56, "sensor_t.flags");
static_assert(BIO_OFFSET(sensor_t, reserved) == 60, "sensor_t.reserved");

static_assert(sizeof(sensors_module_t) == 136, "sensors_module_t size");
static_assert(BIO_OFFSET(sensors_module_t, get_sensors_list) == 128, "get_sensors_list");
static_assert(BIO_OFFSET(sensors_module_t, set_operation_mode) == 132, "set_operation_mode");

// 88 + 7 * 4 = 116, with the same seven spare pointers as on LP64.
static_assert(sizeof(sensors_poll_device_1) == 116, "sensors_poll_device_1 size");
static_assert(BIO_OFFSET(sensors_poll_device_1, activate) == 64, "activate");
static_assert(BIO_OFFSET(sensors_poll_device_1, setDelay) == 68, "setDelay");
static_assert(BIO_OFFSET(sensors_poll_device_1, poll) == 72, "poll");
static_assert(BIO_OFFSET(sensors_poll_device_1, batch) == 76, "batch");
static_assert(BIO_OFFSET(sensors_poll_device_1, flush) == 80, "flush");
static_assert(BIO_OFFSET(sensors_poll_device_1, inject_sensor_data) == 84, "inject_sensor_data");
static_assert(BIO_OFFSET(sensors_poll_device_1, reserved_procs) == 88, "reserved_procs");

// A 32-bit process reads the kernel's records with a 32-bit timeval.
static_assert(sizeof(input_event) == 16, "input_event size");
#endif

#undef BIO_OFFSET
