// Interim stub of the PPG debug capture.
#include "drivers/hrm/HrmSensor_common.h"

void HrmSensor_common::saveChData(unsigned int*, int, int) {}
int HrmSensor_common::logPPGData(int) { return 0; }
