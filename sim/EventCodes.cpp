/*
 * Translates between numeric input event types or codes and their label spellings by searching two
 * constant tables in order. The same rows serve both directions, so a label one function yields is
 * one its counterpart takes back. A miss is told by nullptr or false and leaves the caller's
 * output untouched, so a caller can go on to another reading of the same word.
 */
#include "EventCodes.h"

#include <linux/input.h>

namespace sim {

namespace {

struct Name {
    uint16_t type;
    uint16_t code;
    const char* label;
};

const Name kTypes[] = {{EV_SYN, 0, "EV_SYN"}, {EV_KEY, 0, "EV_KEY"}, {EV_REL, 0, "EV_REL"},
                       {EV_ABS, 0, "EV_ABS"}, {EV_MSC, 0, "EV_MSC"}, {EV_SW, 0, "EV_SW"}};

const Name kCodes[] = {
    {EV_SYN, SYN_REPORT, "SYN_REPORT"},
    {EV_SYN, SYN_CONFIG, "SYN_CONFIG"},
    {EV_SYN, SYN_MT_REPORT, "SYN_MT_REPORT"},
    {EV_SYN, SYN_DROPPED, "SYN_DROPPED"},
    {EV_REL, REL_X, "REL_X"},
    {EV_REL, REL_Y, "REL_Y"},
    {EV_REL, REL_Z, "REL_Z"},
    {EV_REL, REL_RX, "REL_RX"},
    {EV_REL, REL_RY, "REL_RY"},
    {EV_REL, REL_RZ, "REL_RZ"},
    {EV_REL, REL_HWHEEL, "REL_HWHEEL"},
    {EV_REL, REL_DIAL, "REL_DIAL"},
    {EV_REL, REL_WHEEL, "REL_WHEEL"},
    {EV_REL, REL_MISC, "REL_MISC"},
    {EV_REL, 0x0f, "REL_MAX"},
    {EV_ABS, ABS_X, "ABS_X"},
    {EV_ABS, ABS_Y, "ABS_Y"},
    {EV_ABS, ABS_Z, "ABS_Z"},
    {EV_ABS, ABS_RX, "ABS_RX"},
    {EV_ABS, ABS_RY, "ABS_RY"},
    {EV_ABS, ABS_RZ, "ABS_RZ"},
    {EV_ABS, ABS_THROTTLE, "ABS_THROTTLE"},
    {EV_ABS, ABS_RUDDER, "ABS_RUDDER"},
    {EV_ABS, ABS_WHEEL, "ABS_WHEEL"},
    {EV_ABS, ABS_GAS, "ABS_GAS"},
};

}  // namespace

const char* typeLabel(uint16_t type) {
    for (const Name& name : kTypes) {
        if (name.type == type) return name.label;
    }
    return nullptr;
}

const char* codeLabel(uint16_t type, uint16_t code) {
    // Code numbers repeat across types, so both fields must match: code 0 is SYN_REPORT, REL_X or
    // ABS_X depending on the type. Keys have no rows here, so an EV_KEY code gives nullptr.
    for (const Name& name : kCodes) {
        if (name.type == type && name.code == code) return name.label;
    }
    return nullptr;
}

bool typeOfLabel(const std::string& label, uint16_t* type) {
    for (const Name& name : kTypes) {
        if (label == name.label) {
            *type = name.type;
            return true;
        }
    }
    return false;
}

bool codeOfLabel(uint16_t type, const std::string& label, uint16_t* code) {
    for (const Name& name : kCodes) {
        // A label counts only under its own type: REL_X asked for with EV_ABS is a miss.
        if (name.type == type && label == name.label) {
            *code = name.code;
            return true;
        }
    }
    return false;
}

}  // namespace sim
