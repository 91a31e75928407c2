// The console of the running service when a request does not come back:
// an adapter that ends the process, a call handed to the main thread, and
// a request that waits for the dispatcher. A listener gathers the lines of
// a request and writes them together; none of them may be lost with the
// process or held back while the request waits.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "test_faults_support.h"

using namespace korvidane_fault_test;

namespace {

const std::string kSignPadEcho =
    R"({"FunctionName":"KorvidaneEcho","LibDir":"TOOLKIT","ComName":"SignPad","minServerVersion":"1.3.0.0"})";
const std::string kMainThread = ",\"KorvidaneMainThread\":true";

// The console lines of the output, masked: a sanitizer's report of the
// crash, written to the same file, is no console line.
std::vector<std::string> consoleLinesOf(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : korvidane_test::consoleLines(output, korvidane_test::LineNumbers::Kept))
        if (line.rfind(korvidane_test::kBold, 0) == 0) lines.push_back(line);
    return lines;
}

struct CrashPoint {
    const char* label;
    const char* kind;
    // The crash comes in a page function on a session opened before.
    bool onSession;
    // The line printed last before the adapter runs.
    std::string lastLine;
};

class CrashInAdapter : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(CrashInAdapter, LeavesEveryLineBeforeTheCallOnTheConsole) {
    const CrashPoint& row = GetParam();
    const FreshCopyFolder fresh;
    ServiceProcess service;
    installSignPad(service, row.kind);
    std::string request = kSignPadEcho;
    if (row.onSession) {
        const std::string session = openSignPadSession(service);
        ASSERT_FALSE(session.empty());
        request = onSession(session, "Count");
    }
    EXPECT_FALSE(pageRequest(service, request).answered());
    EXPECT_NE(service.wait(), 0);
    const std::string output = korvidane_test::masked(service.output(), korvidane_test::LineNumbers::Kept);
    const std::vector<std::string> lines = consoleLinesOf(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.lastLine);
    // Whole, with its line end, and after the request's own first lines.
    EXPECT_NE(output.find(row.lastLine + "\n"), std::string::npos);
    EXPECT_TRUE(
        inOrder(lines, {normalLine("", "Release Mode"), normalLine("Origin: ", kPage), row.lastLine}));
}

INSTANTIATE_TEST_SUITE_P(Adapters, CrashInAdapter,
                         ::testing::Values(CrashPoint{"in_its_initialiser_when_loaded", "crash_load", false,
                                                      normalLine("Copy adapter state: ", "Success")},
                                           CrashPoint{"in_the_unlock", "crash_unlock", false,
                                                      normalLine("Json map init: ", "Active")},
                                           CrashPoint{"in_a_page_function", "crash_page", true,
                                                      normalLine("Find the loaded adapter", "")}),
                         korvidane_test::labelName);

// A page call handed to the main thread waits inside the adapter (at the
// gate); meanwhile a direct request waits for the dispatcher. The lines of
// both requests so far are on the console while they wait.
TEST(WaitingRequests, HaveTheirLinesOnTheConsoleWhileTheyWait) {
    const FreshCopyFolder fresh;
    AdapterGate gate;
    ServiceProcess service;
    installSignPad(service, "both");
    const std::string session = openSignPadSession(service);
    ASSERT_FALSE(session.empty());

    auto handedOff = std::async(std::launch::async,
                                [&] { return pageReply(service, onSession(session, "Count", kMainThread)); });
    EXPECT_TRUE(service.printed(normalLine("Start main thread", "")));
    EXPECT_TRUE(service.printed(normalLine("Main thread mode call start", "")));
    // The listener's wait has not ended: its lines came before it.
    const std::string heartbeat = normalLine("", "No result from component yet send heartbeat");
    EXPECT_FALSE(inOrder(service.lines(), {heartbeat}));

    const std::string otherPage = "https://localhost:9443";
    auto direct = std::async(std::launch::async, [&] {
        return decodedReply(
            pageRequest(service, onSession(session, "KorvidaneEcho"), "54517", otherPage).body);
    });
    EXPECT_TRUE(service.printed(normalLine("Origin: ", otherPage)));
    EXPECT_EQ(direct.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    gate.open();
    const std::map<std::string, std::string> handedOffReply = handedOff.get();
    ASSERT_EQ(handedOffReply.count("result"), 1u);
    EXPECT_TRUE(handedOffReply.at("result") == "heartbeat" || handedOffReply.at("result") == "calls=1")
        << handedOffReply.at("result");
    EXPECT_EQ(direct.get().at("result"), "0");
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace
