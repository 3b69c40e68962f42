// The text views' lines broken to fit 100 columns.
#include <string>

#include <gtest/gtest.h>

#include "tests/simulator/TextWidth.h"
#include "tools/sensors-bio-sim/outputs/TextWidth.h"

namespace {

// Runs fitColumns over a table of texts and compares each whole result, then folds one line of 501
// characters and measures the outcome with widestLine. Exactly 100 columns still fit, and a
// continuation stands two columns deeper than the line it continues.
TEST(TextWidth, LongLinesBreakAtABlankIndentedUnderTheirStart) {
    // The seven columns of "  log: ", 60 a's, a blank and 50 b's make 118, so the break falls
    // before the b's; then 4 + 50 + 1 + 30 = 85 fit.
    const std::string words = "  log: " + std::string(60, 'a') + " " + std::string(50, 'b') + " " +
                              std::string(30, 'c') + "\n";
    const std::string word = std::string(120, 'x');
    const struct {
        std::string text;
        std::string fitted;
    } cases[] = {
        {"short\n", "short\n"},
        {std::string(100, 'y') + "\n", std::string(100, 'y') + "\n"},
        {words, "  log: " + std::string(60, 'a') + "\n    " + std::string(50, 'b') + " " +
                    std::string(30, 'c') + "\n"},
        // A word longer than a line stays whole.
        {"  " + word + " end\n", "  " + word + "\n    end\n"},
        {word, word},
        // Blanks at a break go; no text is lost.
        {"  " + std::string(97, 'z') + "    tail", "  " + std::string(97, 'z') + "\n    tail"},
        {"  " + std::string(97, 'z') + "      ", "  " + std::string(97, 'z')},
        {"a\n\nb", "a\n\nb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(simulator::fitColumns(c.text), c.fitted) << c.text;
    }
    std::string many = " ";
    for (int i = 0; i < 100; ++i) many += " word";
    const std::string fitted = simulator::fitColumns(many + "\n");
    EXPECT_LE(test::widestLine(fitted), 100u) << fitted;
}

}  // namespace
