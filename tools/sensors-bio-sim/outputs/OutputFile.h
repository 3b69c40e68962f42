// An output file that replaces what stood at its path only as a whole: a
// regular file (or a new one) is written beside its place and renamed onto
// it once complete, so an interrupted run never leaves half a file where a
// good one stood. Anything else (a device, a FIFO) is written in place.
// Through a symbolic link the file it names is replaced, never the link.
#pragma once

#include <string>

namespace simulator {

class OutputFile {
public:
    OutputFile() = default;
    // A file begun and never finished is removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens for writing; false with the reason in *error.
    bool open(const std::string& path, std::string* error);
    // The descriptor to write to, -1 before open.
    int fd() const { return descriptor; }
    // The name the file is written under until finish, for a writer that
    // opens it by name.
    const std::string& writePath() const { return beside.empty() ? path : beside; }
    // Closes the descriptor and puts the file in its place; false with the
    // reason. Safe in a thread that must not take locks: system calls only.
    bool finish(std::string* error);

private:
    std::string path;
    // The file renamed onto: the path, or the file a symbolic link there
    // names, so that the link stays.
    std::string place;
    // Empty when written in place.
    std::string beside;
    int descriptor = -1;
};

// Writes text to path as a whole OutputFile; false with the reason.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace simulator
