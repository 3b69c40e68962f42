/*
 * Saves what the simulated drivers recorded during a run, as one getevent file for all devices or
 * one evemu file per device. writeRecordings first pairs each path with a function that fills a
 * stream, then writes the pairs one by one through an OutputFile. A file that fails is reported
 * and the others are still written.
 */
#include "tools/sensors-bio-sim/outputs/RecordingFiles.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "sim/GeteventLog.h"
#include "tools/sensors-bio-sim/outputs/OutputFile.h"

namespace simulator {

std::string recordingPath(const std::string& base, const std::string& device) {
    const std::string ending = ".evemu";
    // "run" and "run.evemu" both give "run-hrm.evemu" for a device "hrm". A base that is only
    // ".evemu" is not longer than the ending and is kept whole.
    const bool has_ending = base.size() > ending.size() &&
                            base.compare(base.size() - ending.size(), ending.size(), ending) == 0;
    return (has_ending ? base.substr(0, base.size() - ending.size()) : base) + "-" + device +
           ending;
}

bool writeRecordings(const Options& options, const KernelDrivers& kernel,
                     const RunStatistics& statistics, RunSummary* summary) {
    // The functions below hold references into this vector, so it must stay unchanged until the
    // last file is written.
    const std::vector<sim::InputRecording> recordings = kernel.recordings(statistics.eventCounts());
    std::vector<std::pair<std::string, std::function<void(std::ostream&)>>> files;
    if (options.record_format == RecordFormat::kGetevent) {
        files.push_back({options.record_path, [&recordings](std::ostream& out) {
                             sim::writeGetevent(out, recordings);
                         }});
    } else {
        std::vector<const sim::InputRecording*> all;
        for (const sim::InputRecording& recording : recordings) all.push_back(&recording);
        // Taken over all recordings and passed to each file, so their times count from the same
        // moment.
        const double origin = sim::commonOrigin(all);
        for (const sim::InputRecording& recording : recordings) {
            files.push_back({recordingPath(options.record_path, recording.device_name),
                             [&recording, origin](std::ostream& out) {
                                 sim::writeEvemu(out, recording, origin);
                             }});
        }
    }
    bool written = true;
    for (const auto& file : files) {
        OutputFile output;
        std::string error;
        bool whole = output.open(file.first, &error);
        if (whole) {
            // A stream cannot take the descriptor, so the temporary file is opened a second time
            // by name; output's own descriptor writes nothing and serves finish.
            std::ofstream out(output.writePath(), std::ios::trunc);
            file.second(out);
            // Closing flushes what is still buffered, so a late write error shows in the check
            // that follows.
            out.close();
            if (!out) error = "cannot write " + file.first + ": " + strerror(errno);
            // finish runs only for a good stream; otherwise output goes out of scope unfinished
            // and its temporary file is removed.
            whole = out && output.finish(&error);
        }
        if (!whole) {
            fprintf(stderr, "sensors-bio-sim: %s\n", error.c_str());
            written = false;
            continue;
        }
        // Only files that were put in place are listed in the summary.
        summary->files.push_back({"recording", file.first});
    }
    return written;
}

}  // namespace simulator
