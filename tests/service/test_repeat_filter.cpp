// The library's diagnostics under a flood: a text repeated within a second
// of being shown is held back and counted, and the count goes out with the
// next showing; other texts pass meanwhile.
#include "repeat_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// One call to the filter. The times count from the start of the case, not from the step before,
// and are listed in rising order.
struct Step {
    long atMilliseconds;
    std::string text;
    // What is printed; empty when the text is held back.
    std::string shown;
};

struct FilterCase {
    const char* label;
    std::vector<Step> steps;
};

const std::string kRefused = "Server reached connection limit. Closing inbound connection.\n";
const std::string kAccept = "Error accepting connection: Too many open files\n";

// The second runs from the last showing, not from the last attempt: the text is shown at 0, held
// back at 10 and 999, and shown at 1000 with the count 2. That showing starts both the second and
// the count afresh, so 1500 is held back and 2000 shows with 1. Exactly 1000 ms is already enough.
TEST(RepeatFilter, ShowsARepeatedTextAtMostOnceASecondWithTheCountHeldBack) {
    const FilterCase cases[] = {
        {"a text seen once is shown as it is", {{0, kRefused, kRefused}}},
        {"repeats within the second are held back and counted",
         {{0, kRefused, kRefused},
          {10, kRefused, ""},
          {999, kRefused, ""},
          {1000, kRefused,
           "Server reached connection limit. Closing inbound connection. (2 more not shown)\n"},
          {1500, kRefused, ""},
          {2000, kRefused,
           "Server reached connection limit. Closing inbound connection. (1 more not shown)\n"}}},
        {"a repeat after a quiet second carries no count", {{0, kAccept, kAccept}, {5000, kAccept, kAccept}}},
        {"different texts do not hold each other back",
         {{0, kRefused, kRefused}, {1, kAccept, kAccept}, {2, kRefused, ""}, {3, kAccept, ""}}},
        {"a text without a line end gets the count at its end",
         {{0, "no end", "no end"}, {1, "no end", ""}, {1001, "no end", "no end (1 more not shown)"}}},
    };
    for (const FilterCase& row : cases) {
        SCOPED_TRACE(row.label);
        // A new filter for each row, so no text or count carries over from the row before.
        RepeatFilter filter;
        const auto start = RepeatFilter::Clock::time_point() + std::chrono::hours(1);
        for (const Step& step : row.steps) {
            const std::optional<std::string> shown =
                filter.pass(step.text, start + milliseconds(step.atMilliseconds));
            // A held-back text comes as an empty optional, which value_or turns into the empty
            // string the table uses for it.
            EXPECT_EQ(shown.value_or(""), step.shown) << "at " << step.atMilliseconds << " ms";
        }
    }
}

TEST(RepeatFilter, ManyDistinctTextsMakeRoomAndStillShowEachOnce) {
    RepeatFilter filter;
    const auto start = RepeatFilter::Clock::time_point() + std::chrono::hours(1);
    // All 100 texts fall within 99 ms, so none of the earlier ones has been quiet for a second
    // when the later ones arrive. Each must still come out unchanged, without a count.
    for (int i = 0; i < 100; ++i) {
        const std::string text = "message " + std::to_string(i) + "\n";
        EXPECT_EQ(filter.pass(text, start + milliseconds(i)).value_or(""), text);
    }
}

}  // namespace
