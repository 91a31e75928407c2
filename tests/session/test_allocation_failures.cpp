// One allocation that fails inside the dispatcher: the request ends with
// the memory lines and without "result", a session that was being made is
// released with everything it held, and an adapter's answer is still
// wiped and freed.
#include <string>

#include "alloc_fault.h"
#include "free_watch.h"
#include "session_fixture.h"

using namespace korvidane_test;

namespace {

// Larger than any working text of these requests but the one each case
// makes large.
constexpr size_t kFailingSize = 50000;

const std::string kServer = R"("minServerVersion": "1.3.23.1214")";

std::string signPad(const std::string& function, const std::string& extra = "") {
    return R"({"FunctionName": ")" + function + R"(", "LibDir": "TOOLKIT", "ComName": "SignPad", )" + extra +
           "}";
}

bool showsMemoryLines(const Reply& reply) {
    const std::string line = consoleLine(Kind::Error, "Memory allocate fail at file: ", "KorvidaneSession");
    for (const std::string& shown : reply.lines)
        if (shown == line) return true;
    return false;
}

// A dispatch during which every allocation of kFailingSize or more fails;
// failed counts them.
DispatchScope failingAllocations(size_t& failed) {
    return [&failed](const DispatchCall& dispatch) {
        const FailingAllocations failing(kFailingSize);
        KorvidaneJsonMap* answer = dispatch();
        failed = failing.failed();
        return answer;
    };
}

struct SetUpFailure {
    const char* label;
    const char* kind;  // the test adapter put in place of SignPad
    std::string request;
    std::string origin;
};

void PrintTo(const SetUpFailure& row, std::ostream* out) { *out << row.label; }

class FailureWhileASessionIsMade : public SessionFixture,
                                   public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(FailureWhileASessionIsMade, ReleasesItBeforeTheReplyAndGivesNoResult) {
    if (!FailingAllocations::supported()) GTEST_SKIP() << "the sanitizer owns operator new";
    const SetUpFailure& row = GetParam();
    install("TOOLKIT", "SignPad", testAdapter(row.kind));
    size_t failed = 0;
    const Reply reply = process(row.request, row.origin.c_str(), failingAllocations(failed));
    EXPECT_GE(failed, 1u);
    ASSERT_TRUE(reply.made);
    EXPECT_FALSE(reply.has("result")) << reply["result"];
    EXPECT_TRUE(showsMemoryLines(reply));
    EXPECT_EQ(liveSessions(), 0);
    EXPECT_TRUE(copies().empty());
    // The identifier the reply may carry names no session: the adapter is
    // never reached through it.
    if (reply.has("SessionID")) {
        EXPECT_EQ(call(reply["SessionID"], "Count").result(), "61001");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureWhileASessionIsMade,
    ::testing::Values(SetUpFailure{"ServerMinimumTooLongToCompare", "both",
                                   signPad("KorvidaneEcho",
                                           R"("minServerVersion": ")" + std::string(2000000, '1') + "\""),
                                   kLocalOrigin},
                      SetUpFailure{"AdapterMinimumTooLongToCompare", "both",
                                   signPad("KorvidaneEcho", kServer + R"(, "minLibVersion": ")" +
                                                                std::string(2000000, '1') + "\""),
                                   kLocalOrigin},
                      SetUpFailure{"UnlockTextForATextEntryPoint", "text", signPad("KorvidaneEcho", kServer),
                                   "https://" + std::string(100000, 'a') + ".example"}),
    [](const auto& info) { return std::string(info.param.label); });

using AllocationFailure = SessionFixture;

TEST_F(AllocationFailure, WhileTheAnswerIsShownStillWipesAndFreesIt) {
    if (!FailingAllocations::supported()) GTEST_SKIP() << "the sanitizer owns operator new";
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const Reply opened = process(signPad("KorvidaneEcho", kServer));
    ASSERT_EQ(opened.result(), "0");
    const std::string session = opened["SessionID"];
    // The answer of "Long": 100000 characters "x", shown under the flag as
    // as many asterisks.
    const std::string answerPiece(64, 'x');
    const size_t heapBefore = heapInUse();
    size_t failed = 0;
    size_t unwiped = 0;
    const Reply reply =
        process(R"({"SessionId": ")" + session + R"(", "FunctionName": "Long", "hide_result": "true"})",
                kLocalOrigin, [&](const DispatchCall& dispatch) {
                    const FreeWatch watch(answerPiece.c_str());
                    KorvidaneJsonMap* answer = failingAllocations(failed)(dispatch);
                    unwiped = watch.unwiped();
                    return answer;
                });
    EXPECT_GE(failed, 1u);
    EXPECT_EQ(unwiped, 0u);
    EXPECT_LT(heapInUse(), heapBefore + 50000) << "the answer was left allocated";
    ASSERT_TRUE(reply.made);
    EXPECT_FALSE(reply.has("result"));
    EXPECT_TRUE(showsMemoryLines(reply));
    // The session itself was made before and goes on.
    EXPECT_EQ(call(session, "Count").result(), "calls=1");
}

}  // namespace
