// What a --replay file holds: an evemu recording of one device, or a
// getevent log of several, told apart by their first line.
#pragma once

#include <string>
#include <vector>

#include "sim/InputRecording.h"

namespace simulator {

// The recordings of the phone's devices in the file; *notices names each
// device of the log the phone does not have, whose records were skipped.
// A pipe, a FIFO or a socket, which another program writes as it goes:
// read to its end before anything plays ("-" is standard input). A
// device such as /dev/zero is not one.
bool isReplayStream(const std::string& path);

bool loadReplayFile(const std::string& path, std::vector<sim::InputRecording>* recordings,
                    std::vector<std::string>* notices, std::string* error);

}  // namespace simulator
