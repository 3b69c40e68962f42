// Interim stub, replaced by the heart-rate driver.
#include "drivers/hrm/HrmSensor_common.h"

HrmSensor_common::HrmSensor_common() : SensorBase(nullptr, "hrm_sensor"), input_reader(7) {}
HrmSensor_common::~HrmSensor_common() {}
int HrmSensor_common::readEvents(sensors_event_t*, int) { return 0; }
bool HrmSensor_common::hasPendingEvents() const { return false; }
int HrmSensor_common::setDelay(int, int64_t) { return 0; }
int HrmSensor_common::enable(int, int) { return 0; }
int HrmSensor_common::flush(int) { return 0; }
int HrmSensor_common::getChipName() { return 0; }
int HrmSensor_common::pushMode(int) { return 0; }
int HrmSensor_common::popMode(int) { return 0; }
int HrmSensor_common::enableFlicker(int) { return -1; }
int HrmSensor_common::getEolStatus() { return 0; }
bool HrmSensor_common::getDebugMode() { return false; }
