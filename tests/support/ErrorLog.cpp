// GCC 12 warns falsely of maybe-uninitialized std::function members inside
// std::regex's compiler when the sanitizers are on; the lines it points at
// are the standard library's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ErrorLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <android/log.h>
#include <gtest/gtest.h>

#include "BlockedReads.h"
#include "LogCapture.h"

namespace test {

ExpectedError::ExpectedError(std::string text, Match match, const char* file, int line)
    : text(std::move(text)), match(match), file(file), line(line) {
    if (match == Match::kPattern)
        regex = std::regex(this->text);
    else if (match == Match::kExact && !this->text.empty() && this->text.back() == '\n')
        this->text.pop_back();
}

ExpectedError& ExpectedError::between(int low, int high) {
    minimum = low;
    maximum = high;
    return *this;
}

// The message as logcat shows it, without the final newline it may carry.
bool ExpectedError::matches(const std::string& message) const {
    const bool newline = !message.empty() && message.back() == '\n';
    const std::string shown = message.substr(0, message.size() - (newline ? 1 : 0));
    switch (match) {
        case Match::kExact:
            return shown == text;
        case Match::kPrefix:
            return shown.compare(0, text.size(), text) == 0;
        case Match::kPattern:
            return std::regex_match(shown, regex);
    }
    return false;
}

std::string ExpectedError::describe() const {
    std::ostringstream out;
    out << "error line ";
    switch (match) {
        case Match::kExact:
            out << '"' << text << '"';
            break;
        case Match::kPrefix:
            out << "starting \"" << text << '"';
            break;
        case Match::kPattern:
            out << "matching /" << text << '/';
            break;
    }
    out << " expected ";
    if (minimum == maximum)
        out << minimum << " time(s)";
    else
        out << "at least " << minimum << " time(s)";
    out << ", logged " << seen;
    return out.str();
}

// Keeps the error lines of the whole program and, at the end of each test and
// of each stretch outside tests, matches them against the declarations.
class ErrorLogCheck : public testing::EmptyTestEventListener {
public:
    ErrorLogCheck() : capture(ANDROID_LOG_ERROR) {}

    static ExpectedError& declare(std::string text, ExpectedError::Match match, const char* file,
                                  int line) {
        std::lock_guard<std::mutex> lock(declarations_mutex);
        declarations.push_back(ExpectedError(std::move(text), match, file, line));
        return declarations.back();
    }

    void OnTestStart(const testing::TestInfo&) override {
        check("in the suite's set-up, before this test", nullptr, 0);
    }
    void OnTestEnd(const testing::TestInfo& info) override { check("", info.file(), info.line()); }
    void OnTestSuiteEnd(const testing::TestSuite&) override {
        check("in the suite's tear-down", nullptr, 0);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest&) override {
        check("outside any test", nullptr, 0);
    }
    void checkNow() { check("", nullptr, 0); }

private:
    // The first declaration that still wants the line, else the first with
    // room for it, else the first it matches (which then fails its count).
    static ExpectedError* countFor(std::deque<ExpectedError>& expected,
                                   const std::string& message) {
        ExpectedError* any = nullptr;
        ExpectedError* room = nullptr;
        for (ExpectedError& e : expected) {
            if (!e.matches(message)) continue;
            if (e.seen < e.minimum) return &e;
            if (room == nullptr && e.seen < e.maximum) room = &e;
            if (any == nullptr) any = &e;
        }
        return room != nullptr ? room : any;
    }

    void check(const char* where, const char* file, int line) {
        std::deque<ExpectedError> expected;
        {
            std::lock_guard<std::mutex> lock(declarations_mutex);
            expected.swap(declarations);
        }
        // Undeclared lines grouped by text, in the order first logged.
        std::vector<std::pair<std::string, int>> unexpected;
        for (const LogLine& logged : capture.take()) {
            ExpectedError* counted = countFor(expected, logged.message);
            if (counted != nullptr) {
                ++counted->seen;
                continue;
            }
            const std::string text = formatLine(logged);
            auto same = unexpected.begin();
            while (same != unexpected.end() && same->first != text) ++same;
            if (same == unexpected.end())
                unexpected.emplace_back(text, 1);
            else
                ++same->second;
        }
        for (const ExpectedError& e : expected)
            if (e.seen < e.minimum || e.seen > e.maximum)
                ADD_FAILURE_AT(e.file, e.line) << e.describe();
        if (unexpected.empty()) return;
        std::ostringstream out;
        out << "error lines logged " << (*where ? where : "by the test")
            << " that it did not declare (test::expectError):";
        for (const auto& text : unexpected) {
            out << "\n  " << text.first;
            if (text.second > 1) out << "   (" << text.second << " times)";
        }
        if (file != nullptr)
            ADD_FAILURE_AT(file, line) << out.str();
        else
            ADD_FAILURE() << out.str();
    }

    static std::mutex declarations_mutex;
    static std::deque<ExpectedError> declarations;
    LogCapture capture;
};

std::mutex ErrorLogCheck::declarations_mutex;
std::deque<ExpectedError> ErrorLogCheck::declarations;

namespace {

ErrorLogCheck* installed_check = nullptr;

}  // namespace

ExpectedError& expectError(const std::string& message, const char* file, int line) {
    return ErrorLogCheck::declare(message, ExpectedError::Match::kExact, file, line);
}

ExpectedError& expectErrorStartingWith(const std::string& prefix, const char* file, int line) {
    return ErrorLogCheck::declare(prefix, ExpectedError::Match::kPrefix, file, line);
}

ExpectedError& expectErrorMatching(const std::string& pattern, const char* file, int line) {
    return ErrorLogCheck::declare(pattern, ExpectedError::Match::kPattern, file, line);
}

void checkErrorLog() {
    if (installed_check != nullptr) installed_check->checkNow();
}

namespace {

// ThreadSanitizer symbolizes a report in-process, through lstat, stat and
// readlink, which umockdev's preload wraps and resolves with dlsym on first
// use; a dlsym there can free a dlerror text of the module's failed
// dlopen with the wrong allocator and deadlock the runtime. So the wrappers
// are resolved before any test runs.
void resolvePreloadWrappers() {
#if defined(__SANITIZE_THREAD__)
    struct stat status;
    (void)lstat("/", &status);
    (void)stat("/", &status);
    char target[8];
    (void)!readlink("/", target, sizeof(target));
#endif
}

}  // namespace

int runAllTests(int argc, char** argv) {
    resolvePreloadWrappers();
    failBlockedReads();
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    installed_check = new ErrorLogCheck;
    listeners.Append(installed_check);
    const int result = RUN_ALL_TESTS();
    // Removed while the log library's sink still exists: GoogleTest would
    // delete it among the static objects.
    delete listeners.Release(installed_check);
    installed_check = nullptr;
    return result;
}

}  // namespace test
