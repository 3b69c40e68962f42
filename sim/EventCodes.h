// The kernel's names of the event types and codes the phone's devices use,
// as evemu's comments and getevent's -l labels spell them.
#pragma once

#include <linux/input.h>
#include <stdint.h>

#include <string>

namespace sim {

// The numbers (_IOC_NR) of evdev's requests for the device's name and for
// an absolute axis, the axis's number added to kAbsInfoRequest.
constexpr unsigned kNameRequest = _IOC_NR(EVIOCGNAME(0));
constexpr unsigned kAbsInfoRequest = _IOC_NR(EVIOCGABS(0));

// "EV_REL"; nullptr for a type without a name here.
const char* typeLabel(uint16_t type);
// "REL_MISC", "SYN_REPORT", ...; nullptr for a code without a name here.
const char* codeLabel(uint16_t type, uint16_t code);

// The type or code a label names; false for a label this table lacks.
bool typeOfLabel(const std::string& label, uint16_t* type);
bool codeOfLabel(uint16_t type, const std::string& label, uint16_t* code);

}  // namespace sim
