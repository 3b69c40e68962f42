// The error-log check that every test program runs: which lines fail a test
// and how declarations count them.
#include <thread>

#include <android/log.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/ErrorLog.h"
#include "tests/support/LogCapture.h"

namespace {

void logError(const char* message) {
    __android_log_print(ANDROID_LOG_ERROR, "T", "%s", message);
}

// The check takes the captured lines and adds its failure inside the macro, which swallows it, so
// the check at the test's end finds nothing left. Two equal lines become one entry with a count of
// 2.
TEST(ErrorLogCheck, UndeclaredErrorLineFailsWithItsText) {
    logError("boom");
    logError("boom");
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "E/T: boom   (2 times)");
}

TEST(ErrorLogCheck, LinesBelowErrorPass) {
    for (int prio : {ANDROID_LOG_VERBOSE, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO, ANDROID_LOG_WARN})
        __android_log_print(prio, "T", "fine");
}

TEST(ErrorLogCheck, FatalLinesCountAsErrors) {
    __android_log_print(ANDROID_LOG_FATAL, "T", "end");
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "F/T: end");
}

TEST(ErrorLogCheck, DeclaredLinePassesWhateverItsTagAndFinalNewline) {
    // Tags are not compared and one final newline is dropped before matching, so the check at the
    // test's end counts 2 of 2.
    test::expectError("boom").times(2);
    logError("boom\n");
    __android_log_print(ANDROID_LOG_ERROR, "Other", "boom");
}

TEST(ErrorLogCheck, PrefixMatchesTheMessagesStart) {
    test::expectErrorStartingWith("boom (").times(1);
    logError("boom (3)");
    // Shorter than the prefix, so it stays undeclared; the first line met its count, which leaves
    // the single failure the macro demands.
    logError("boom");
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "E/T: boom");
}

TEST(ErrorLogCheck, PatternMatchesTheWholeMessage) {
    test::expectErrorMatching("bo+m").times(1);
    logError("booom");
    logError("boom!");
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "E/T: boom!");
}

TEST(ErrorLogCheck, CountOutsideTheDeclarationFails) {
    const struct {
        int logged;
        const char* failure;
    } cases[] = {{1, "expected 2 time(s), logged 1"}, {3, "expected 2 time(s), logged 3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        for (int i = 0; i < c.logged; ++i) logError("boom");
        // Declaring after logging works because matching waits for the check. With 3 lines the
        // third finds no room yet still counts here, so only the count fails and no undeclared
        // line is reported beside it. Each check takes the declarations away, so the next round
        // starts afresh.
        test::expectError("boom").times(2);
        EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), c.failure);
    }
}

TEST(ErrorLogCheck, DefaultAsksForTheLineAtLeastOnce) {
    test::expectError("boom");
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "expected at least 1 time(s), logged 0");
    test::expectError("boom");
    logError("boom");
    logError("boom");
}

TEST(ErrorLogCheck, AnyTimesAllowsNone) {
    test::expectError("boom").anyTimes();
}

// A broad allowance declared first does not starve a counted declaration.
TEST(ErrorLogCheck, LinesGoFirstToDeclarationsStillWantingThem) {
    // The pattern wants 0 lines, so the first two go to the exact declaration; the third and
    // "bother" fall to the pattern, ending at 2 and 2.
    test::expectErrorMatching("bo.*").anyTimes();
    test::expectError("boom").times(2);
    for (int i = 0; i < 3; ++i) logError("boom");
    logError("bother");
}

TEST(ErrorLogCheck, SeesLinesThroughATestsOwnCaptureAndFromOtherThreads) {
    test::LogCapture log;
    std::thread([] { logError("boom"); }).join();
    EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "T", "boom"), 1);
    EXPECT_NONFATAL_FAILURE(test::checkErrorLog(), "E/T: boom");
}

}  // namespace
