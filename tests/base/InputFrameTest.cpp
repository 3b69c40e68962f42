// The frame rule the decoders share: what each sync record makes of the
// frame read so far.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/base/InputFrame.h"

namespace {

using End = InputFrame::End;

// One step of a case: a note of the frame in progress, or a sync record
// with the end it must give.
struct Step {
    // The code and end fields are read only for kSync; their defaults let the other kinds be built
    // from the kind alone.
    enum Kind { kValue, kFlush, kLost, kSync } kind;
    uint16_t code = SYN_REPORT;
    End end = End::kSample;
};

Step value() {
    return {Step::kValue};
}
Step flush() {
    return {Step::kFlush};
}
Step lost() {
    return {Step::kLost};
}
// The end comes first because each sync step must state one, while the code is left out for a
// plain SYN_REPORT.
Step sync(End end, uint16_t code = SYN_REPORT) {
    return {Step::kSync, code, end};
}

// Turns an end into text so that a failed comparison prints words rather than raw enum values.
const char* name(End end) {
    switch (end) {
        case End::kSample:
            return "sample";
        case End::kNoSample:
            return "no sample";
        case End::kOverflow:
            return "overflow";
        case End::kDiscardedSync:
            return "discarded sync";
        case End::kResync:
            return "resync";
    }
    // Reached only by a value outside the five above; it matches no end named in the table, so the
    // comparison fails.
    return "?";
}

TEST(InputFrame, EachSyncRecordEndsTheFrameByTheRule) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"values end in a sample", {value(), sync(End::kSample)}},
        {"a frame of nothing still is a sample", {sync(End::kSample)}},
        {"a flush answer alone repeats old values", {flush(), sync(End::kNoSample)}},
        {"a flush answer with values is a sample", {flush(), value(), sync(End::kSample)}},
        {"a read that lost records cuts the frame", {value(), lost(), sync(End::kNoSample)}},
        {"a cut frame leaves the next whole",
         {lost(), sync(End::kNoSample), value(), sync(End::kSample)}},
        {"the overflow marker discards up to the next report",
         {value(), sync(End::kOverflow, SYN_DROPPED), value(), sync(End::kResync), value(),
          sync(End::kSample)}},
        {"other syncs among the discarded records are discarded",
         {sync(End::kOverflow, SYN_DROPPED), value(), sync(End::kDiscardedSync, SYN_CONFIG),
          sync(End::kDiscardedSync, SYN_MT_REPORT), sync(End::kResync)}},
        {"a second marker starts the discarding again",
         {sync(End::kOverflow, SYN_DROPPED), sync(End::kOverflow, SYN_DROPPED), sync(End::kResync),
          sync(End::kSample)}},
        {"the marker forgets the frame in progress",
         {flush(), sync(End::kOverflow, SYN_DROPPED), sync(End::kResync), value(),
          sync(End::kSample)}},
        {"a flush answer among discarded records stays noted",
         {sync(End::kOverflow, SYN_DROPPED), flush(), sync(End::kDiscardedSync, SYN_CONFIG)}},
    };
    for (const auto& c : cases) {
        // Each case gets a new frame, so nothing leaks from one row into the next; within a row
        // the state carries over from step to step.
        InputFrame frame;
        int at = 0;
        for (const Step& step : c.steps) {
            // Counted from 1, so the number in a failure message is the position in the row's
            // list.
            ++at;
            switch (step.kind) {
                case Step::kValue:
                    frame.noteValue();
                    break;
                case Step::kFlush:
                    frame.noteFlush();
                    break;
                case Step::kLost:
                    frame.noteLost();
                    break;
                case Step::kSync:
                    // end() gives the verdict and also moves the frame on, so it is called exactly
                    // once per sync record. In the overflow marker row, SYN_DROPPED at step 2
                    // gives kOverflow, the report at step 4 gives kResync although a value came
                    // before it, and the report at step 6 is a sample again.
                    EXPECT_STREQ(name(frame.end(step.code)), name(step.end))
                        << c.what << ", step " << at;
                    break;
            }
        }
    }
}

TEST(InputFrame, WhatTheFrameCarriedLastsUntilItEnds) {
    InputFrame frame;
    frame.noteFlush();
    EXPECT_TRUE(frame.hasFlush());
    EXPECT_FALSE(frame.hasValues());
    frame.noteValue();
    EXPECT_TRUE(frame.hasValues());
    // The result is not needed here; the call is made for its effect of clearing both notes.
    frame.end(SYN_REPORT);
    EXPECT_FALSE(frame.hasFlush());
    EXPECT_FALSE(frame.hasValues());
    // Among discarded records the flush answer is kept, to be answered.
    frame.end(SYN_DROPPED);
    // Noted after SYN_DROPPED, so it falls among the discarded records. The SYN_CONFIG that
    // follows does not end that stretch and must leave the note; the SYN_REPORT after it does end
    // it and clears the note.
    frame.noteFlush();
    frame.end(SYN_CONFIG);
    EXPECT_TRUE(frame.hasFlush());
    frame.end(SYN_REPORT);
    EXPECT_FALSE(frame.hasFlush());
}

}  // namespace
