/*
 * Keeps the chips in one table, built on first use, which the lookups and the list of names walk
 * in its order.
 */
#include "PpgChip.h"

namespace sim {

const std::vector<PpgChip>& PpgChip::simulated() {
    static const std::vector<PpgChip> kChips = {
        {"MAX86900", 2000, false},   {"MAX86902", 10000, false},  {"MAX86906", 2000, false},
        {"MAX86907", 10000, false},  {"MAX86907A", 10000, false}, {"MAX86907B", 10000, false},
        {"MAX86907E", 45000, false}, {"MAX86909", 10000, false},  {"ADPD143RI", 95000, true},
    };
    return kChips;
}

// The pointer leads into the static table, so it stays valid after the call.
const PpgChip* PpgChip::find(const std::string& name) {
    for (const PpgChip& chip : simulated()) {
        if (chip.name == name) return &chip;
    }
    return nullptr;
}

const PpgChip& PpgChip::named(const std::string& name) {
    const PpgChip* chip = find(name);
    // The fallback is not checked for null: the table must keep its MAX86907 row.
    return chip != nullptr ? *chip : *find("MAX86907");
}

std::string PpgChip::names() {
    std::string list;
    for (const PpgChip& chip : simulated()) list += (list.empty() ? "" : ", ") + chip.name;
    return list;
}

}  // namespace sim
