// Hook for tests and tools: receives every log line that passes the filter,
// in place of standard error. Not part of the Android platform.
#pragma once

#include <functional>
#include <string>

namespace platform {

using LogSink = std::function<void(int prio, const std::string& tag, const std::string& message)>;

// Installs sink (or restores standard error with an empty one); returns the
// previous sink.
LogSink setLogSink(LogSink sink);

// The log reads ANDROID_LOG_TAGS once; after changing it, call this so that
// the next line is filtered by the new value.
void resetLogFilter();

}  // namespace platform
