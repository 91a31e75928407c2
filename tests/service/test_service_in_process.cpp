// The service run inside the test process, one case per process, where the
// test must reach what a client cannot: the console user the platform layer
// reports, and KorvidaneFinal called from another thread than the main one.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_test_hooks.h"
#include "service.h"
#include "service_process.h"

using namespace korvidane_service_test;
using korvidane_test::consoleLine;
using korvidane_test::Kind;

namespace {

const std::string kCertificate = KORVIDANE_TEST_FOLDER "/data.dat";
const uid_t kStartUser = 1000;
const uid_t kOtherUser = 1001;

std::atomic<int> consoleQuestions{0};

// Stands in for the seat folder. The platform layer keeps the console user
// until something changes there, so the source that answers another user
// the second time changes it, as logind rewrites the seat file when another
// user takes the console.
const korvidane_test::TempDir seatFolder;

bool startUserThenAnother(uid_t* uid) {
    const bool first = consoleQuestions++ == 0;
    *uid = first ? kStartUser : kOtherUser;
    if (first) seatFolder.write("seat0", "ACTIVE_UID=1001\n");
    return true;
}
bool alwaysTheStartUser(uid_t* uid) {
    *uid = kStartUser;
    return true;
}
bool nobodyAtTheConsole(uid_t*) { return false; }

// A page's request, sent once the listeners answer.
Reply firstAnsweredRequest() {
    Request request;
    request.body = parameterBody("{\"FunctionName\":\"KorvidaneEcho\",\"minServerVersion\":\"1.3.0.0\"}");
    Reply reply;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        reply = send(request, kCertificate);
        if (reply.code != CURLE_COULDNT_CONNECT) break;
        usleep(10000);
    }
    return reply;
}

struct ConsoleUser {
    const char* label;
    PlatformConsoleUserSource source;
    bool refused;
    std::vector<korvidane_test::Line> lines;
};

class ConsoleUserCheck : public ::testing::TestWithParam<ConsoleUser> {};

TEST_P(ConsoleUserCheck, RefusesAndShutsDownWhenAnotherUserTookTheConsole) {
    const ConsoleUser& c = GetParam();
    platform_setConsoleUserFolder(seatFolder.path().c_str());
    platform_setConsoleUserSource(c.source);
    korvidane_test::StdoutCapture capture;
    // The client runs beside the service; for a request the service keeps
    // serving, the client ends it the way a stop signal would.
    // A service that keeps running after that is stopped a minute later,
    // and the test fails.
    std::atomic<bool> mainEnded{false};
    std::atomic<bool> endedInTime{true};
    std::future<Reply> client = std::async(std::launch::async, [&] {
        const Reply reply = firstAnsweredRequest();
        if (!c.refused) KorvidaneFinal();
        for (int step = 0; step < 600 && !mainEnded; ++step) usleep(100000);
        if (!mainEnded) {
            endedInTime = false;
            KorvidaneFinal();
        }
        return reply;
    });
    const int exitCode = KorvidaneMain(0, nullptr);
    mainEnded = true;
    const Reply reply = client.get();
    EXPECT_TRUE(endedInTime) << "the service did not end by itself";
    const std::vector<std::string> lines =
        korvidane_test::consoleLines(capture.take(), korvidane_test::LineNumbers::Kept);
    platform_setConsoleUserSource(nullptr);
    platform_setConsoleUserFolder(nullptr);

    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(reply.status, 200);
    const std::string result = decodedReply(reply.body)["result"];
    if (c.refused)
        EXPECT_EQ(result, "61012");
    else
        EXPECT_NE(result, "61012");
    EXPECT_TRUE(inOrder(lines, korvidane_test::rendered(c.lines)));
    if (c.lines.empty()) {
        for (const std::string& line : lines) EXPECT_EQ(line.find("_User: "), std::string::npos) << line;
    }
    EXPECT_EQ(lines.back(), consoleLine(Kind::Normal, "OSKENAKorvidane", " terminated."));
    // Once shut down, sleeps return at once.
    cv_sleep(3600 * 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Users, ConsoleUserCheck,
    ::testing::Values(ConsoleUser{"another_user_took_the_console",
                                  startUserThenAnother,
                                  true,
                                  {{Kind::Normal, "Org_User: ", "1000"},
                                   {Kind::Normal, "Check_User: ", "1001"},
                                   {Kind::Warning, "", "Not Same User!!Korvidane will turn off"},
                                   {Kind::Normal, "[KorvidaneFinal] ", "Release adapters success"},
                                   {Kind::Normal, "[KorvidaneFinal] ", "Ready to suicide"},
                                   {Kind::Normal, "Releasing port: ", "54417"}}},
                      ConsoleUser{
                          "the_same_user",
                          alwaysTheStartUser,
                          false,
                          {{Kind::Normal, "Org_User: ", "1000"}, {Kind::Normal, "Check_User: ", "1000"}}},
                      ConsoleUser{"nobody_at_the_console", nobodyAtTheConsole, false, {}}),
    korvidane_test::labelName);

}  // namespace
