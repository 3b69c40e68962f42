// What a --replay file holds: an evemu recording of one device, or a
// getevent log of several, told apart by their first line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/InputRecording.h"

namespace simulator {

// The recordings of the phone's devices in the file; *notices names each
// device of the log the phone does not have, whose records were skipped.
// A pipe, a FIFO or a socket, which another program writes as it goes:
// played as it comes ("-" is standard input). A device such as /dev/zero
// is not one.
bool isReplayStream(const std::string& path);

bool loadReplayFile(const std::string& path, std::vector<sim::InputRecording>* recordings,
                    std::vector<std::string>* notices, std::string* error);

// A stream's recordings as its header gives them (no frames), once its
// first event is read: a reader thread parses the rest and hands each
// recording's frames to its queue, then closes them at the stream's end.
// Frames play relative to *origin, the first event's time. A bad line or
// a read error after that is said on standard error and ends the stream,
// as a cut last line is. *reader stops and joins the thread when the last
// holder lets it go; it never waits long on a silent stream.
bool openReplayStream(const std::string& path, std::vector<sim::InputRecording>* recordings,
                      std::vector<std::shared_ptr<sim::FrameQueue>>* queues, double* origin,
                      std::shared_ptr<void>* reader, std::vector<std::string>* notices,
                      std::string* error);

}  // namespace simulator
