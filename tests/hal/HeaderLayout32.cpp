// Compiled for a 32-bit target by the build's layout check: the records'
// static_asserts then hold the 32-bit ABI (pointer-sized reserved words,
// 32-bit maxDelay and flags).
#include <hardware/hardware.h>
#include <hardware/sensors.h>

static_assert(sizeof(void*) == 4, "this check is meant for a 32-bit target");
