// Interim stub, replaced by the flush-completion driver.
#include "drivers/base/MetaEvent.h"

MetaEvent::MetaEvent() : SensorBase(nullptr, "meta_event"), input_reader(3), pending_event{} {}
MetaEvent::~MetaEvent() {}
int MetaEvent::readEvents(sensors_event_t*, int) { return 0; }
bool MetaEvent::hasPendingEvents() const { return false; }
int MetaEvent::setDelay(int, int64_t) { return 0; }
int MetaEvent::enable(int, int) { return 0; }
