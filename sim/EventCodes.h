// The kernel's names of the event types and codes the phone's devices use,
// as evemu's comments and getevent's -l labels spell them.
#pragma once

#include <stdint.h>

#include <string>

namespace sim {

// "EV_REL"; nullptr for a type without a name here.
const char* typeLabel(uint16_t type);
// "REL_MISC", "SYN_REPORT", ...; nullptr for a code without a name here.
const char* codeLabel(uint16_t type, uint16_t code);

// The type or code a label names; false for a label this table lacks.
bool typeOfLabel(const std::string& label, uint16_t* type);
bool codeOfLabel(uint16_t type, const std::string& label, uint16_t* code);

}  // namespace sim
