// Whole requests through the running service to the demo card reader: a
// session made by an echo and used by later calls, the main-thread mode
// with its heartbeats, a shutdown that releases what is still open, and
// pages on all six listeners at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "service_process.h"

using namespace korvidane_service_test;

namespace {

using Members = std::map<std::string, std::string>;

const std::string kCardReader = "5C1A0152E47E64CAFC85563013A88D0A";
const std::string kPage = "https://localhost:8443";
const std::string kOtherPage = "https://127.0.0.1:9443";

std::string jsonOf(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members)
        text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":\"" + value + "\"");
    return text + "}";
}

// The page's call as it goes out, to the listener at address (as written
// in a URL) and port; the marker is written exactly as pages write it,
// appended to the members.
Reply call(const ServiceProcess& service, const Members& members, const std::string& origin = kPage,
           const std::string& port = "54417", bool mainThread = false,
           const std::string& address = "localhost") {
    Request request;
    request.url = "https://" + address + ":" + port + "/";
    request.headers = {"Origin: " + origin, "Host: localhost:" + port};
    std::string json = jsonOf(members);
    if (mainThread) json.insert(json.size() - 1, ",\"KorvidaneMainThread\":true");
    request.body = parameterBody(json);
    return send(request, service.certificate());
}

std::string newSession(const ServiceProcess& service, const std::string& port = "54417",
                       const std::string& address = "localhost") {
    const Members reply = decodedReply(call(service,
                                            {{"FunctionName", "KorvidaneEcho"},
                                             {"PathID", kCardReader},
                                             {"minServerVersion", "1.3.0.0"},
                                             {"minLibVersion", "1.0.0.0"}},
                                            kPage, port, false, address)
                                           .body);
    return reply.count("SessionID") != 0 ? reply.at("SessionID") : "";
}

TEST(PageSession, IsMadeByAnEchoAndServesTheLaterCalls) {
    ServiceProcess service;
    const Reply echo = call(service, {{"FunctionName", "KorvidaneEcho"},
                                      {"PathID", kCardReader},
                                      {"minServerVersion", "1.3.0.0"},
                                      {"minLibVersion", "1.0.0.0"}});
    ASSERT_EQ(echo.status, 200);
    EXPECT_EQ(echo.headers.at("access-control-allow-origin"), kPage);
    const Members created = decodedReply(echo.body);
    ASSERT_EQ(created.count("SessionID"), 1u) << echo.body;
    const std::string session = created.at("SessionID");
    EXPECT_TRUE(std::regex_match(session, std::regex("[0-9A-Z]{8}_SID"))) << session;
    EXPECT_EQ(created.at("ServerVersion"), "1.3.23.1214");
    EXPECT_EQ(created.at("result"), "0");
    EXPECT_EQ(created.count("LibVersion"), 1u);

    struct Later {
        const char* label;
        Members request;
        std::string result;
    };
    const Later calls[] = {
        {"a page function",
         {{"FunctionName", "ListReaders"}},
         "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2"},
        {"a wrong PIN", {{"FunctionName", "VerifyPin"}, {"Pin", "0000"}}, "PIN wrong, 2 tries left"},
        {"the state stays with the session",
         {{"FunctionName", "VerifyPin"}, {"Pin", "1234"}},
         "PIN verified"},
        {"an echo on the live session", {{"FunctionName", "KorvidaneEcho"}}, "0"},
    };
    for (const Later& later : calls) {
        SCOPED_TRACE(later.label);
        Members request = later.request;
        request["SessionId"] = session;
        const Members reply = decodedReply(call(service, request).body);
        ASSERT_EQ(reply.count("result"), 1u);
        EXPECT_EQ(reply.at("result"), later.result);
    }
    EXPECT_EQ(
        decodedReply(call(service, {{"FunctionName", "KorvidaneRelease"}, {"SessionId", session}}).body),
        Members{});
    EXPECT_EQ(decodedReply(call(service, {{"FunctionName", "ListReaders"}, {"SessionId", session}}).body),
              (Members{{"result", "61001"}}));
}

// A value of megabytes, close to the largest request the service takes,
// goes through every stage of a request twice (written, then read back) and
// comes back exactly. Its JSON text carries escapes at every offset, and its
// Base64 "+", "/" and the padding, which the form sends escaped.
TEST(LargeParameter, ComesBackExactlyThroughTheValueStore) {
    ServiceProcess service;
    const std::string session = newSession(service);
    ASSERT_FALSE(session.empty());
    // As written in the JSON text, and as stored.
    const std::pair<std::string, std::string> pieces[] = {
        {"~~~", "~~~"}, {"???", "???"},   {"\\n", "\n"},       {"\\\"", "\""}, {"\\t", "\t"},
        {"ab", "ab"},   {"\\\\", "\\\\"}, {"\\u001b", "\x1b"}, {"%2B", "%2B"}, {"c", "c"},
    };
    std::string written, stored;
    unsigned seed = 5;
    while (written.size() < 5 * 1024 * 1024 + 512 * 1024) {
        seed = seed * 1103515245 + 12345;
        const auto& piece = pieces[(seed >> 16) % std::size(pieces)];
        written += piece.first;
        stored += piece.second;
    }
    Members write = {{"FunctionName", "setKorvidaneValue"}, {"SessionId", session}, {"channel", "large"},
                     {"domain_list", "localhost"},          {"timeout", "30"},      {"value", written}};
    if (jsonOf(write).size() % 3 == 0) {
        write["value"] += "c";
        stored += "c";
    }
    ASSERT_EQ(decodedReply(call(service, write).body), (Members{{"result", "0"}}));
    const Members read = decodedReply(
        call(service, {{"FunctionName", "getKorvidaneValue"}, {"SessionId", session}, {"channel", "large"}})
            .body);
    ASSERT_EQ(read.count("result"), 1u);
    EXPECT_EQ(read.at("result").size(), stored.size());
    EXPECT_TRUE(read.at("result") == stored);
}

// The copies the service announced on its console.
std::vector<std::string> announcedCopies(const ServiceProcess& service) {
    static const std::regex copyLine("Copy adapter: \x1b\\[0m\x1b\\[32m(.*)\x1b\\[0m");
    std::vector<std::string> copies;
    std::smatch match;
    for (const std::string& line : service.lines())
        if (std::regex_search(line, match, copyLine)) copies.push_back(match[1]);
    return copies;
}

TEST(PageSession, SigtermReleasesTheLiveSessionsOldestFirstAndDeletesTheirCopies) {
    ServiceProcess service;
    const std::string first = newSession(service);
    const std::string second = newSession(service);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::vector<std::string> copies = announcedCopies(service);
    ASSERT_EQ(copies.size(), 2u);
    for (const std::string& copy : copies) EXPECT_TRUE(fs::exists(copy)) << copy;

    EXPECT_EQ(service.stop(), 0);
    std::vector<std::string> released;
    for (const std::string& line : service.lines())
        for (const std::string& session : {first, second})
            if (line == normalLine("Release Session id: ", session)) released.push_back(session);
    EXPECT_EQ(released, (std::vector<std::string>{first, second}));
    for (const std::string& copy : copies) EXPECT_FALSE(fs::exists(copy)) << copy;
    const std::vector<std::string> lines = service.lines();
    EXPECT_EQ(lines.back(), normalLine("OSKENAKorvidane", " terminated."));
}

// ---- Main-thread mode ------------------------------------------------------

Members slowCall(const std::string& session, const std::string& milliseconds) {
    return {{"FunctionName", "Wait"}, {"Milliseconds", milliseconds}, {"SessionId", session}};
}

TEST(MainThreadMode, AnswersHeartbeatsUntilTheSlowCallEndsAndOnlyItsOriginCollects) {
    ServiceProcess service;
    const std::string session = newSession(service);
    ASSERT_FALSE(session.empty());
    const Members heartbeat = {{"result", "heartbeat"}};

    // 10 s of work: the 7-second window runs out first.
    EXPECT_EQ(decodedReply(call(service, slowCall(session, "10000"), kPage, "54417", true).body), heartbeat);
    EXPECT_TRUE(service.printed(normalLine("Start main thread", "")));
    EXPECT_TRUE(service.printed(normalLine("", "No result from component yet send heartbeat")));
    // Another origin waits too, but does not get the result when it comes.
    EXPECT_EQ(decodedReply(call(service, slowCall(session, "1"), kOtherPage, "54517", true).body), heartbeat);
    // The first origin comes back, with other parameters, and gets the call's reply.
    EXPECT_EQ(decodedReply(call(service, slowCall(session, "2"), kPage, "54617", true).body),
              (Members{{"result", "Waited 10000 ms"}}));
    // The slot is free again: the other origin now runs its own call.
    EXPECT_EQ(decodedReply(call(service, slowCall(session, "1"), kOtherPage, "54517", true).body),
              (Members{{"result", "Waited 1 ms"}}));
}

TEST(MainThreadMode, MarkersWrittenWithABlankGoTheDirectPath) {
    ServiceProcess service;
    const std::string session = newSession(service);
    Request request;
    request.body = parameterBody("{\"FunctionName\":\"Wait\",\"Milliseconds\":\"1\",\"SessionId\":\"" +
                                 session + "\",\"MainThread\": true}");
    EXPECT_EQ(decodedReply(send(request, service.certificate()).body), (Members{{"result", "Waited 1 ms"}}));
    for (const std::string& line : service.lines())
        EXPECT_EQ(line.find("main thread"), std::string::npos) << line;
}

TEST(MainThreadMode, EachMarkerRunsTheCallOnTheMainThread) {
    for (const std::string marker :
         {"\"KorvidaneMainThread\":true", "\"MainThread\":true", "\"KeepAlive\":true"}) {
        SCOPED_TRACE(marker);
        ServiceProcess service;
        const std::string session = newSession(service);
        Request request;
        request.body = parameterBody("{\"FunctionName\":\"Wait\",\"Milliseconds\":\"1\",\"SessionId\":\"" +
                                     session + "\"," + marker + "}");
        EXPECT_EQ(decodedReply(send(request, service.certificate()).body),
                  (Members{{"result", "Waited 1 ms"}}));
        EXPECT_TRUE(service.printed(normalLine("Main thread mode call finish", "")));
    }
}

TEST(MainThreadMode, OfTwoMarkedRequestsAtOnceExactlyOneCollectsTheResult) {
    // The call lasts long enough for the second request to arrive while it
    // runs, and ends within the wait window of both.
    ServiceProcess service;
    const std::string session = newSession(service);
    ASSERT_FALSE(session.empty());
    auto first = std::async(std::launch::async,
                            [&] { return call(service, slowCall(session, "5000"), kPage, "54417", true); });
    auto second = std::async(std::launch::async,
                             [&] { return call(service, slowCall(session, "5000"), kPage, "54517", true); });
    const Reply replies[] = {first.get(), second.get()};
    int collected = 0;
    int closed = 0;
    for (const Reply& reply : replies) {
        if (reply.code == CURLE_GOT_NOTHING) ++closed;
        if (reply.answered() && decodedReply(reply.body) == Members{{"result", "Waited 5000 ms"}})
            ++collected;
    }
    EXPECT_EQ(collected, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(service.printed(normalLine("Start main thread", "")));
    EXPECT_TRUE(service.printed(normalLine("Wait main thread result", "")));
}

// ---- Every listener at once -----------------------------------------------

struct Listener {
    const char* address;
    const char* port;
};

const Listener kListeners[] = {
    {"127.0.0.1", "54417"}, {"[::1]", "54417"},     {"127.0.0.1", "54517"},
    {"[::1]", "54517"},     {"127.0.0.1", "54617"}, {"[::1]", "54617"},
};
const int kRounds = 5;

// What one page did: its session, how many requests named it, and what
// came back wrong (one entry per request).
struct PageRun {
    std::string session;
    int requests = 0;
    std::vector<std::string> wrong;
};

// One page's life on one listener: its own session, calls to the adapter,
// a value written and read back under its own channel each round, and the
// release. The first page also hands one call to the main thread.
PageRun runPage(const ServiceProcess& service, int page) {
    const Listener& at = kListeners[page];
    PageRun run;
    run.session = newSession(service, at.port, at.address);
    if (run.session.empty()) {
        run.wrong.push_back("no session");
        return run;
    }
    run.requests = 1;
    const auto expect = [&](const std::string& label, Members request, const Members& wanted,
                            bool mainThread = false) {
        request["SessionId"] = run.session;
        ++run.requests;
        const Members got = decodedReply(call(service, request, kPage, at.port, mainThread, at.address).body);
        if (got != wanted) run.wrong.push_back(label + ": " + jsonOf(got));
    };
    const std::string channel = "page" + std::to_string(page);
    if (page == 0)
        expect("main thread call", slowCall(run.session, "200"), {{"result", "Waited 200 ms"}}, true);
    for (int round = 0; round < kRounds; ++round) {
        const std::string value = channel + "-" + std::to_string(round);
        expect("adapter call", {{"FunctionName", "ListReaders"}},
               {{"result", "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2"}});
        expect("value write",
               {{"FunctionName", "setKorvidaneValue"},
                {"channel", channel},
                {"domain_list", "localhost"},
                {"value", value},
                {"timeout", "30"}},
               {{"result", "0"}});
        expect("value read", {{"FunctionName", "getKorvidaneValue"}, {"channel", channel}},
               {{"result", value}});
    }
    expect("release", {{"FunctionName", "KorvidaneRelease"}}, {});
    return run;
}

// Every page on a thread of its own, all at once. The HTTPS client sets
// itself up on its first use, which comes first, alone.
std::vector<std::future<PageRun>> startPages(const ServiceProcess& service) {
    call(service, {{"FunctionName", "KorvidaneEcho"}});
    std::vector<std::future<PageRun>> pages;
    for (int page = 0; page < static_cast<int>(std::size(kListeners)); ++page)
        pages.push_back(std::async(std::launch::async, runPage, std::cref(service), page));
    return pages;
}

// The logging profile the service reads at start-up from its copy folder,
// for as long as this lives, sending its log into a folder of the test's.
class LogProfile {
public:
    LogProfile() {
        madeFolder_ = fs::create_directory(kFolder);
        fs::permissions(kFolder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(kProfile) << "[OSKENAKorvidane]\nLog File=" << logs_.file("service.log")
                                << "\nLog Level=5\n";
    }
    ~LogProfile() {
        std::error_code ignored;
        fs::remove(kProfile, ignored);
        if (madeFolder_) fs::remove(kFolder, ignored);
    }
    LogProfile(const LogProfile&) = delete;
    LogProfile& operator=(const LogProfile&) = delete;

    // Every line of every log file written, with the time text, tag and
    // ids at its start masked.
    std::vector<std::string> lines() const {
        static const std::regex head(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[DEBUG\] \[\d{5}-\d{5}\] )");
        std::vector<std::string> all;
        for (const fs::directory_entry& file : fs::directory_iterator(logs_.path())) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);)
                all.push_back(std::regex_replace(line, head, "<head>"));
        }
        return all;
    }

private:
    static constexpr const char* kFolder = "/tmp/OSKENAKorvidane";
    static constexpr const char* kProfile = "/tmp/OSKENAKorvidane/OSKENAKorvidane.ini";
    bool madeFolder_ = false;
    korvidane_test::TempDir logs_;
};

struct Logging {
    const char* label;
    bool logFile;
    // The prefix of the session module's lines: with the log on, it keeps
    // the one the service set up the log with.
    std::string prefix;
};

class PageSessions : public ::testing::TestWithParam<Logging> {};

// Six pages at once, one per listener, while the main loop runs a call of
// the first: each gets exactly the replies its own requests ask for, each
// request's session line reaches the console (and the log file, when
// there is one) whole, and the service still ends cleanly (which its
// destructor checks).
TEST_P(PageSessions, OnEveryListenerAtOnceEachGetsItsOwnReplies) {
    std::optional<LogProfile> profile;
    if (GetParam().logFile) profile.emplace();
    ServiceProcess service;
    std::vector<std::future<PageRun>> pages = startPages(service);
    std::vector<PageRun> runs;
    for (auto& page : pages) runs.push_back(page.get());
    EXPECT_EQ(service.stop(), 0) << service.output();
    const std::vector<std::string> console = service.lines();
    const std::vector<std::string> logged = profile ? profile->lines() : std::vector<std::string>();
    for (int page = 0; page < static_cast<int>(runs.size()); ++page) {
        SCOPED_TRACE(std::string(kListeners[page].address) + ":" + kListeners[page].port);
        const PageRun& run = runs[page];
        for (const std::string& wrong : run.wrong) ADD_FAILURE() << wrong;
        const std::string prefix = GetParam().prefix;
        const std::string line =
            korvidane_test::consoleLine(prefix, korvidane_test::Kind::Normal, "Session id: ", run.session);
        EXPECT_EQ(std::count(console.begin(), console.end(), line), run.requests);
        if (!profile) continue;
        const std::string mirror = "<head>[" + prefix + "][Normal] Session id: " + run.session;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), mirror), run.requests);
    }
}

INSTANTIATE_TEST_SUITE_P(Logging, PageSessions,
                         ::testing::Values(Logging{"console_only", false, kPrefix},
                                           Logging{"with_a_log_file", true, "OSKENAKorvidane"}),
                         korvidane_test::labelName);

// A stop signal while the pages are busy on every listener and the main
// loop runs a call of the first: the service still ends cleanly, and every
// adapter copy that the pages' sessions made is gone.
TEST(PageSessions, AStopInTheMiddleOfTheTrafficEndsCleanly) {
    ServiceProcess service;
    std::vector<std::future<PageRun>> pages = startPages(service);
    EXPECT_TRUE(service.printed(normalLine("Main thread mode call start", "")));
    EXPECT_EQ(service.stop(), 0) << service.output();
    // What the pages got once the service went away does not matter here.
    for (auto& page : pages) page.get();
    for (const std::string& copy : announcedCopies(service)) EXPECT_FALSE(fs::exists(copy)) << copy;
}

}  // namespace
