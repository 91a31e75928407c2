// Every result of the dispatcher for a request that has no live session or
// names one that does not exist: each row installs an adapter as
// TOOLKIT/SignPad when it needs one, sends the request and checks the
// reply, the line that explains it, and that a refused session leaves no
// slot and no copy behind.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "session_fixture.h"
#include "session_reply.h"

using namespace korvidane_test;

namespace {

// What a row puts in place of the demo SignPad.
enum class Install { Demo, Nothing, TestAdapter };

// One request and all that must follow from it. The test body prepares the adapter, sends the
// request, and compares the reply, one console line, the live sessions and the files on disk.
// Results and MoreResults feed rows of this type to the same body, so a change to a field's
// meaning affects both tables.
struct ResultCase {
    const char* label;
    // Says what stands at TOOLKIT/SignPad when the request arrives. Rows that ask for
    // WEBATM/CardReader leave it at Demo and use the CardReader the fixture provides.
    Install install;
    // Read only with Install::TestAdapter, and an empty string in the other rows. It selects how
    // the adapter misbehaves: "none" has no entry points and ends in 61906, while "refuse" turns
    // the unlock down.
    const char* testAdapterKind;
    // Sent as it stands. Names in it are cleaned and cut before the table lookup: a LibDir of 100
    // 'W' is shown as 63 of them, ".." as an empty folder, and "../WEBATM/CardReader" as
    // "..WEBATMCardReader". None of these matches a table pair, so all three end in 61009.
    std::string request;
    // The page's origin, which the adapter judges during the unlock. The demo CardReader turns
    // down a foreign one, and its own sentence becomes the result.
    const char* origin;
    // No value means the reply has no result at all, which differs from an empty one: a null
    // unlock answer gives "", an empty adapter version gives none. Codes appear as decimal text
    // and adapter answers word for word. An unlock answer has to match the acceptance exactly, so
    // "00" and "0 no" both refuse and are returned as the result.
    std::optional<std::string> result;
    // Kept apart from sessionLives because an id in the reply does not prove a live session: an
    // empty adapter version and a close without a session both return an id and leave nothing
    // open.
    bool sessionIdReturned;
    // True once the adapter has loaded, whatever it thinks of the function: "Unknown function:
    // setKorvidaneValue" is an answer of a live session, not a failed load.
    bool sessionLives;
    // One line that must appear somewhere in the output. It tells apart rows with the same result,
    // such as the two for 61902, which look for the missing original and for the missing copy.
    Line explained;
};

// Keeps failure output readable: without it GoogleTest would print the bytes of the row.
void PrintTo(const ResultCase& row, std::ostream* out) { *out << row.label; }

// The highest minimum these tables show to be accepted: 1.3.23.1215 is already refused with 61203.
// It is a bare JSON member without a comma or braces, so whoever inserts it adds the separators.
const std::string kServer = R"("minServerVersion": "1.3.23.1214")";

// The server minimum is built in, so these rows get past that check and reach the adapter. The
// extra text is put directly before the closing brace and has to bring its own leading comma.
std::string signPad(const std::string& function, const std::string& extra = "") {
    return R"({"FunctionName": ")" + function + R"(", "LibDir": "TOOLKIT", "ComName": "SignPad", )" +
           kServer + extra + "}";
}

// Unlike signPad this adds no server minimum, so a row can omit it, raise it or shorten it:
// cardReader("") is the request that fails with 61203. The extra text needs a leading comma here
// too, as in ", " + kServer.
std::string cardReader(const std::string& extra, const std::string& function = "KorvidaneEcho") {
    return R"({"FunctionName": ")" + function + R"(", "LibDir": "WEBATM", "ComName": "CardReader")" + extra +
           "}";
}

class DispatchResult : public SessionFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(DispatchResult, ReplyAndLines) {
    const ResultCase& row = GetParam();
    // The fixture has the demo in place already, so a row without an adapter has to remove the
    // file before the request is sent.
    if (row.install == Install::Nothing) std::filesystem::remove(installed("TOOLKIT", "SignPad"));
    // Puts the chosen test adapter where the demo was; path and table pair stay the same, so only
    // the adapter's behaviour changes.
    if (row.install == Install::TestAdapter) install("TOOLKIT", "SignPad", testAdapter(row.testAdapterKind));

    const Reply reply = process(row.request, row.origin);
    // Stops here when no reply was made, since the checks below all read from it.
    ASSERT_TRUE(reply.made);
    // Compares two optional values, so a result that is missing where one is expected fails, and
    // so does the reverse.
    EXPECT_EQ(reply.result(), row.result);
    // The reply spells this key "SessionID", while requests name a session with "SessionId".
    EXPECT_EQ(reply.has("SessionID"), row.sessionIdReturned);
    const std::vector<std::string> explained = rendered({row.explained});
    // Searches all the printed lines and leaves their position open, because the rows stop at
    // different stages. The expected line is added to the failure message.
    EXPECT_NE(std::find(reply.lines.begin(), reply.lines.end(), explained[0]), reply.lines.end())
        << explained[0];
    // The fixture starts without sessions, so the count is 1 or 0. A load that fails halfway must
    // give its slot back.
    EXPECT_EQ(liveSessions(), row.sessionLives ? 1 : 0);
    // The copy on disk shares the fate of the session: a request refused after the adapter was
    // copied, for instance at the unlock, must delete it again.
    EXPECT_EQ(copies().size(), row.sessionLives ? 1u : 0u);
    // The installed file is never deleted.
    EXPECT_EQ(std::filesystem::exists(installed("TOOLKIT", "SignPad")), row.install != Install::Nothing);
}

const char* const kLocal = kLocalOrigin;

// The table pair is decided before the server version: the rows ending in 61009 carry no
// minServerVersion either, yet do not get 61203. An unknown PathID only brings a warning, and
// LibDir and ComName then decide, so the same kind of id is refused with SignPad under WEBATM and
// loads with CardReader. An adapter version that cannot be compared counts as too low: "2.0" has
// two parts against a default minimum of four and gives 61204, and so does a version of 511 nines.
INSTANTIATE_TEST_SUITE_P(
    Results, DispatchResult,
    ::testing::Values(
        ResultCase{"UnknownSessionId",
                   Install::Demo,
                   "",
                   R"({"SessionId": "ABCDEFGH_SID", "FunctionName": "ListReaders"})",
                   kLocal,
                   "61001",
                   false,
                   false,
                   {Kind::Error, "Invalid session id: ", "ABCDEFGH_SID"}},
        ResultCase{"PairNotInTable",
                   Install::Demo,
                   "",
                   R"({"FunctionName": "x", "LibDir": "WEBATM", "ComName": "SignPad"})",
                   kLocal,
                   "61009",
                   false,
                   false,
                   {Kind::Normal, "Out of path table connection: ", "Reject"}},
        ResultCase{"EmptyFolderRefusedByTheTable",
                   Install::Demo,
                   "",
                   R"({"FunctionName": "x", "LibDir": "", "ComName": "CardReader"})",
                   kLocal,
                   "61009",
                   false,
                   false,
                   {Kind::Normal, "Out of path table connection: ", "Reject"}},
        ResultCase{"ParentFolderEmptied",
                   Install::Demo,
                   "",
                   R"({"FunctionName": "x", "LibDir": "..", "ComName": "CardReader"})",
                   kLocal,
                   "61009",
                   false,
                   false,
                   {Kind::Normal, "Adapter folder: ", ""}},
        ResultCase{
            "FolderCutTo63Characters",
            Install::Demo,
            "",
            R"({"FunctionName": "x", "LibDir": ")" + std::string(100, 'W') + R"(", "ComName": "CardReader"})",
            kLocal,
            "61009",
            false,
            false,
            {Kind::Normal, "Adapter folder: ", std::string(63, 'W')}},
        ResultCase{"NameWithSeparatorsStaysOneName",
                   Install::Demo,
                   "",
                   R"({"FunctionName": "x", "LibDir": "WEBATM", "ComName": "../WEBATM/CardReader"})",
                   kLocal,
                   "61009",
                   false,
                   false,
                   {Kind::Normal, "Adapter name: ", "..WEBATMCardReader"}},
        ResultCase{
            "UnknownPathIdStillNeedsATablePair",
            Install::Demo,
            "",
            R"({"FunctionName": "x", "PathID": "00000000000000000000000000000000", "LibDir": "WEBATM",)"
            R"( "ComName": "SignPad"})",
            kLocal,
            "61009",
            false,
            false,
            {Kind::Warning, "Path id not in path table: ", "00000000000000000000000000000000"}},
        ResultCase{"UnknownPathIdWithTablePairLoads",
                   Install::Demo,
                   "",
                   cardReader(R"(, "PathID": "0123", )" + kServer),
                   kLocal,
                   "0",
                   true,
                   true,
                   {Kind::Normal, "Path id check location mode: ", "Active"}},
        ResultCase{
            "PathIdInLowerCaseSelectsItsRow",
            Install::Demo,
            "",
            R"({"FunctionName": "Echo", "PathID": "5c1a0152e47e64cafc85563013a88d0a", )" + kServer + "}",
            kLocal,
            "0",
            true,
            true,
            {Kind::Normal, "Json map init: ", "Active"}},
        ResultCase{
            "PathIdRowWithoutNames",
            Install::Demo,
            "",
            R"({"FunctionName": "Echo", "PathID": "A678AE2F7231F864AC2601D52062A8DE", )" + kServer + "}",
            kLocal,
            "0",
            true,
            true,
            {Kind::Normal, "Json string init: ", "Active"}},
        ResultCase{"MissingServerMinimum",
                   Install::Demo,
                   "",
                   cardReader(""),
                   kLocal,
                   "61203",
                   false,
                   false,
                   {Kind::Warning, "Verify server version: ", "Fail"}},
        ResultCase{"ServerMinimumAbove",
                   Install::Demo,
                   "",
                   cardReader(R"(, "minServerVersion": "1.3.23.1215")"),
                   kLocal,
                   "61203",
                   false,
                   false,
                   {Kind::Warning, "Verify server version: ", "Fail"}},
        ResultCase{"ServerMinimumOfThreeParts",
                   Install::Demo,
                   "",
                   cardReader(R"(, "minServerVersion": "1.3.23")"),
                   kLocal,
                   "61203",
                   false,
                   false,
                   {Kind::Error, "both versions have different formats", ""}},
        ResultCase{"AdapterMinimumAbove",
                   Install::Demo,
                   "",
                   cardReader(", " + kServer + R"(, "minLibVersion": "2.1.0.8")"),
                   kLocal,
                   "61204",
                   false,
                   false,
                   {Kind::Warning, "Verify adapter version: ", "Fail"}},
        ResultCase{"AdapterNotInstalled",
                   Install::Nothing,
                   "",
                   signPad("Sign"),
                   kLocal,
                   "61902",
                   false,
                   false,
                   {Kind::Error, "Origin adpater: ", "Not Exist"}},
        ResultCase{"NoEntryPoints",
                   Install::TestAdapter,
                   "none",
                   signPad("Sign"),
                   kLocal,
                   "61906",
                   false,
                   false,
                   {Kind::Warning, "All callMethod load fail", ""}},
        ResultCase{"UnlockRefused",
                   Install::TestAdapter,
                   "refuse",
                   signPad("Sign"),
                   kLocal,
                   "Origin refused",
                   false,
                   false,
                   {Kind::Warning, "Unlock result: ", "Origin refused"}},
        ResultCase{"ForeignOriginRefusedByTheDemo",
                   Install::Demo,
                   "",
                   cardReader(", " + kServer),
                   "https://bank.example",
                   "CardReader serves pages of this machine only",
                   false,
                   false,
                   {Kind::Warning, "Unlock result: ", "CardReader serves pages of this machine only"}},
        ResultCase{"NullUnlockAnswerRefusesWithEmptyResult",
                   Install::TestAdapter,
                   "null",
                   signPad("Sign"),
                   kLocal,
                   "",
                   false,
                   false,
                   {Kind::Warning, "Unlock result: ", ""}},
        ResultCase{"VersionErrorCode",
                   Install::TestAdapter,
                   "error",
                   signPad("Sign"),
                   kLocal,
                   "61999",
                   false,
                   false,
                   {Kind::Warning, "Parse component version error: ", "61999"}},
        ResultCase{"VersionErrorCodeWithText",
                   Install::TestAdapter,
                   "error_text",
                   signPad("Sign"),
                   kLocal,
                   "61999",
                   false,
                   false,
                   {Kind::Warning, "Parse component version error: ", "61999"}},
        ResultCase{"VersionAboveTheErrorCodes",
                   Install::TestAdapter,
                   "above_errors",
                   signPad("Sign"),
                   kLocal,
                   "61204",
                   false,
                   false,
                   {Kind::Normal, "Extract component version: ", "Success"}},
        ResultCase{"TwoPartVersionAgainstDefaultMinimum",
                   Install::TestAdapter,
                   "short_version",
                   signPad("Sign"),
                   kLocal,
                   "61204",
                   false,
                   false,
                   {Kind::Warning, "Real adapter version: ", "2.0"}},
        ResultCase{"LongVersionIsCutTo511Characters",
                   Install::TestAdapter,
                   "long_version",
                   signPad("Sign"),
                   kLocal,
                   "61204",
                   false,
                   false,
                   {Kind::Warning, "Real adapter version: ", std::string(511, '9')}},
        ResultCase{"EmptyVersionEndsWithoutResult",
                   Install::TestAdapter,
                   "empty_version",
                   signPad("Sign"),
                   kLocal,
                   std::nullopt,
                   true,
                   false,
                   {Kind::Warning, "Init adapter: ", "Fail"}},
        ResultCase{"CloseWithoutSession",
                   Install::Demo,
                   "",
                   R"({"FunctionName": "KorvidaneClose"})",
                   kLocal,
                   std::nullopt,
                   true,
                   false,
                   {Kind::Normal, "No specific adapter to release", ""}},
        ResultCase{"ValueWriteWithoutSessionGoesToTheAdapter",
                   Install::Demo,
                   "",
                   cardReader(", " + kServer + R"(, "channel": "c", "domain_list": "d", "value": "v")",
                              "setKorvidaneValue"),
                   kLocal,
                   "Unknown function: setKorvidaneValue",
                   true,
                   true,
                   {Kind::Normal, "Unlock: ", "Success"}},
        ResultCase{"MissingFunctionNameGoesToTheAdapterAsEmpty",
                   Install::Demo,
                   "",
                   R"({"LibDir": "WEBATM", "ComName": "CardReader", )" + kServer + "}",
                   kLocal,
                   "Unknown function: ",
                   true,
                   true,
                   {Kind::Normal, "Verify adapter version: ", "Pass"}}),
    labelName);

// Unlock answers that only begin like the acceptance, and the lines of the
// path id mode, of a reset reply and of a load that finds no file.
INSTANTIATE_TEST_SUITE_P(
    MoreResults, DispatchResult,
    ::testing::Values(ResultCase{"UnlockAnswerOfTwoZerosRefuses",
                                 Install::TestAdapter,
                                 "refuse_zeros",
                                 signPad("Sign"),
                                 kLocal,
                                 "00",
                                 false,
                                 false,
                                 {Kind::Warning, "Unlock result: ", "00"}},
                      ResultCase{"UnlockAnswerBeginningWithZeroRefuses",
                                 Install::TestAdapter,
                                 "refuse_zero_text",
                                 signPad("Sign"),
                                 kLocal,
                                 "0 no",
                                 false,
                                 false,
                                 {Kind::Warning, "Unlock result: ", "0 no"}},
                      ResultCase{
                          "PathIdModeTakesTheRowsPair",
                          Install::Demo,
                          "",
                          R"({"FunctionName": "Echo", "PathID": "5C1A0152E47E64CAFC85563013A88D0A", )" +
                              kServer + "}",
                          kLocal,
                          "0",
                          true,
                          true,
                          {Kind::Normal, "Path id mode: ", "Active"}},
                      ResultCase{"ErrorReplyIsResetFirst",
                                 Install::Demo,
                                 "",
                                 cardReader(""),
                                 kLocal,
                                 "61203",
                                 false,
                                 false,
                                 {Kind::Normal, "reset Korvidane Json at file: ", "KorvidaneSession"}},
                      ResultCase{"NeitherFileThereToLoad",
                                 Install::Nothing,
                                 "",
                                 signPad("Sign"),
                                 kLocal,
                                 "61902",
                                 false,
                                 false,
                                 {Kind::Error, "Copied adpater: ", "Not Exist"}}),
    labelName);

TEST_F(SessionFixture, NullRequestOrOriginGivesNoReply) {
    // Built by hand because the test calls the entry point directly, without the fixture's helper.
    // It is a valid map, so in the second call below only the origin is at fault.
    KorvidaneJsonMap* request = getKorvidaneJsonMap(R"({"FunctionName": "Echo"})");
    StdoutCapture capture;
    EXPECT_EQ(KorvidaneSession_Process(0, nullptr, kLocalOrigin), nullptr);
    // Must return before it takes over or frees the request, which the test still owns.
    EXPECT_EQ(KorvidaneSession_Process(0, request, nullptr), nullptr);
    // Both calls write into the same capture, so the text must hold exactly two messages in call
    // order, each naming its own parameter.
    EXPECT_EQ(masked(capture.take()),
              nullParameter("JsonMap", "KorvidaneSession") + nullParameter("Origin", "KorvidaneSession"));
    // Frees the map once, after the last call that was given it.
    KorvidaneJsonFinal(request);
}

// A numeric result is its decimal text, sign and all, as the pages read it;
// a second result replaces the first.
TEST(NumericResult, IsItsDecimalText) {
    // The two ends of the 32-bit range are the demanding rows. The smallest value has the longest
    // text, 11 characters plus the terminator, and cannot be negated within 32 bits, so a
    // conversion that flips the sign first would go wrong on it.
    const struct {
        int32_t result;
        const char* text;
    } rows[] = {
        {0, "0"},
        {7, "7"},
        {61001, "61001"},
        {-1, "-1"},
        {std::numeric_limits<int32_t>::max(), "2147483647"},
        {std::numeric_limits<int32_t>::min(), "-2147483648"},
    };
    // One reply serves all the rows, so from the second row on each call meets a result that is
    // already there.
    KorvidaneJsonMap* reply = newKorvidaneJsonMap();
    // Ends the test on a failed allocation, as the loop reads through the pointer.
    ASSERT_NE(reply, nullptr);
    for (const auto& row : rows) {
        KorvidaneSession_setResult(reply, row.result);
        // The count stays at 1 for all six rows, which shows that the old result is replaced and
        // not joined by another. It is asserted because units[0] is read next.
        ASSERT_EQ(reply->count, 1u);
        EXPECT_STREQ(reply->units[0].key, "result");
        // The number is added to the message, since the rows have no labels to tell which one
        // failed.
        EXPECT_STREQ(reply->units[0].value, row.text) << row.result;
    }
    KorvidaneJsonFinal(reply);
    // A null reply has to be ignored. There is nothing to compare, so the test passes if the call
    // returns.
    KorvidaneSession_setResult(nullptr, 61001);
}

}  // namespace
