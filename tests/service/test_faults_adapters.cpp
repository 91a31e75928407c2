// Adapters that misbehave inside the running service: NULL answers, answers
// of 16 MiB, and an unlock that crashes the process.
#include <gtest/gtest.h>

#include <string>

#include "test_faults_support.h"

using namespace korvidane_fault_test;

namespace {

constexpr size_t kLongAnswer = size_t{1} << 24;

const std::string kSignPadEcho =
    R"({"FunctionName":"KorvidaneEcho","LibDir":"TOOLKIT","ComName":"SignPad","minServerVersion":"1.3.0.0"})";

// Compares without printing texts of many mebibytes.
::testing::AssertionResult sameText(const std::string& got, const std::string& wanted) {
    if (got == wanted) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes starting \"" << got.substr(0, 40) << "\", wanted "
           << wanted.size() << " bytes starting \"" << wanted.substr(0, 40) << "\"";
}

struct Misbehaviour {
    const char* label;
    const char* kind;
    // The result of the echo that opens the session ("0": opened).
    std::string echoResult;
    // A page function on the opened session and its result (none: empty).
    std::string function;
    std::string functionResult;
};

class MisbehavingAdapter : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(MisbehavingAdapter, GetsItsAnswerPassedOnAndLeavesTheServiceServing) {
    const Misbehaviour& row = GetParam();
    const FreshCopyFolder fresh;
    ServiceProcess service;
    installSignPad(service, row.kind);
    ASSERT_TRUE(servesADispatchedRequest(service));
    const Descriptors before = descriptorsOf(service);

    const auto opened = pageReply(service, kSignPadEcho);
    ASSERT_EQ(opened.count("result"), 1u);
    EXPECT_TRUE(sameText(opened.at("result"), row.echoResult));
    if (!row.function.empty()) {
        ASSERT_EQ(opened.count("SessionID"), 1u);
        const std::string session = opened.at("SessionID");
        const auto called = pageReply(service, onSession(session, row.function));
        ASSERT_EQ(called.count("result"), 1u);
        EXPECT_TRUE(sameText(called.at("result"), row.functionResult));
        EXPECT_TRUE(pageReply(service, onSession(session, "KorvidaneClose")).empty());
    }
    EXPECT_TRUE(workingCopies().empty());
    EXPECT_TRUE(eventually([&] { return backTo(service, before); }));

    EXPECT_TRUE(servesADispatchedRequest(service));
    EXPECT_EQ(pageReply(service, kEcho).at("result"), "0");
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(workingCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, MisbehavingAdapter,
    ::testing::Values(Misbehaviour{"null_answers_refuse_the_origin_with_an_empty_result", "null", "", "", ""},
                      Misbehaviour{"null_page_answer_is_an_empty_result", "null_page", "0", "Count", ""},
                      Misbehaviour{"long_refusal_reaches_the_page_whole", "long_refusal",
                                   std::string(kLongAnswer, 'x'), "", ""},
                      Misbehaviour{"long_page_answer_reaches_the_page_whole", "long_answers", "0", "Long",
                                   std::string(kLongAnswer, 'x')}),
    korvidane_test::labelName);

// The service runs adapters in its own process: one that crashes takes the
// service with it. The page gets no reply, the session's working copy stays
// behind, and the service that the system starts again serves as before.
TEST(CrashingAdapter, EndsTheServiceAndARestartedServiceServes) {
    const FreshCopyFolder fresh;
    {
        ServiceProcess service;
        installSignPad(service, "crash_unlock");
        EXPECT_FALSE(pageRequest(service, kSignPadEcho).answered());
        EXPECT_NE(service.wait(), 0);
        const std::vector<std::string> lines = service.lines();
        EXPECT_TRUE(inOrder(lines, {normalLine("Json map init: ", "Active")}));
        for (const std::string& line : lines) {
            EXPECT_NE(line, normalLine("Unlock: ", "Success"));
            EXPECT_NE(line, normalLine("OSKENAKorvidane", " terminated."));
        }
    }
    const std::vector<std::string> leftBehind = workingCopies();
    EXPECT_EQ(leftBehind.size(), 1u);

    ServiceProcess restarted;
    EXPECT_TRUE(servesADispatchedRequest(restarted));
    EXPECT_EQ(pageReply(restarted, kEcho).at("result"), "0");
    EXPECT_EQ(restarted.stop(), 0);
    EXPECT_EQ(workingCopies(), leftBehind);
}

}  // namespace
