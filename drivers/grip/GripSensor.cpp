// Interim stub, replaced by the grip driver.
#include "drivers/grip/GripSensor.h"

GripSensor::GripSensor()
    : SensorBase(nullptr, "grip_sensor"), enabled(0), input_reader(4), pending_event{},
      pending_flag(false), sysfs_dir{}, sysfs_dir_len(0), flush_event{} {}
GripSensor::~GripSensor() {}
int GripSensor::readEvents(sensors_event_t*, int) { return 0; }
bool GripSensor::hasPendingEvents() const { return false; }
int GripSensor::setDelay(int, int64_t) { return 0; }
int GripSensor::enable(int, int) { return 0; }
int GripSensor::flush(int) { return 0; }
int GripSensor::setInitialState() { return 0; }
