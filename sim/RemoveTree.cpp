/*
 * Walks a tree depth first with nftw, so each directory is already empty when remove reaches it.
 */
#include "sim/RemoveTree.h"

#include <ftw.h>
#include <stdio.h>

namespace sim {

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

}  // namespace

bool removeTree(const std::string& path) {
    return nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

}  // namespace sim
