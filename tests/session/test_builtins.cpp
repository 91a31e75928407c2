// The built-in functions of a live session: echo and the value store.
#include <string>
#include <vector>

#include "session_fixture.h"
#include "util_test_hooks.h"

using namespace korvidane_test;

namespace {

using Builtins = SessionFixture;

// The session is opened in mode 1 and the echo asks for mode 0. The mode set at creation wins: the
// console still shows it as active and the session's own field stays 1. The members are compared
// as a whole map, so an echo that also returned a SessionID would fail here.
TEST_F(Builtins, EchoOnLiveSessionReturnsTheVersionsOfItsCreationAndKeepsTheMode) {
    const std::string id = openSession("WEBATM", "CardReader", R"(, "KorvidaneMode": "1")");
    const Reply echo = call(id, "echo", R"(, "KorvidaneMode": "0")");
    EXPECT_EQ(echo.members,
              (std::map<std::string, std::string>{
                  {"LibVersion", "2.1.0.7"}, {"ServerVersion", "1.3.23.1214"}, {"result", "0"}}));
    EXPECT_EQ(linesFrom(echo.lines, "Find the loaded adapter"),
              rendered({{Kind::Normal, "Find the loaded adapter", ""},
                        {Kind::Normal, "Browser mode: ", "Active"}}));
    EXPECT_EQ(SessionList[0].browserMode, 1);
}

// The two sessions run adapters from different folders, so the value has to live outside the
// session that wrote it. It is written to "Basket" and read from "basket": the letter case of a
// channel does not matter.
TEST_F(Builtins, ValueWrittenByOneSessionIsReadByAnAllowedOrigin) {
    const std::string writer = openSession();
    const std::string reader = openSession("TOOLKIT", "CardReader");
    const Reply written =
        call(writer, "setKorvidaneValue",
             R"(, "channel": "Basket", "domain_list": "localhost", "value": "3 items", "timeout": "5")");
    EXPECT_EQ(written.members, (std::map<std::string, std::string>{{"result", "0"}}));
    EXPECT_EQ(call(reader, "getKorvidaneValue", R"(, "channel": "basket")").result(), "3 items");
    // Another origin, and an unknown channel, read an empty text.
    const Reply foreign = process(
        R"({"SessionId": ")" + reader + R"(", "FunctionName": "getKorvidaneValue", "channel": "Basket"})",
        "https://bank.example");
    // The session and channel here are good and only the origin is outside the domain list. The
    // page gets the same empty text as for an unknown channel, so it cannot tell the two apart.
    EXPECT_EQ(foreign.result(), "");
    EXPECT_EQ(call(reader, "getKorvidaneValue", R"(, "channel": "Other")").result(), "");
}

// The start-up is repeated because the missing device has to be in place when it runs. The path is
// reset before the write, and the write is still refused: the failure is carried over from earlier
// and not met by reading the device at that moment.
TEST_F(Builtins, WithoutRandomKeyBytesValueWritesAreRefused) {
    setRandomDevicePath(root.file("missing").c_str());
    {
        StdoutCapture quiet;
        KorvidaneSession_Init(copyFolder.c_str(), executeFolder.c_str());
    }
    const std::string id = openSession();
    setRandomDevicePath(nullptr);
    const Reply written =
        call(id, "setKorvidaneValue", R"(, "channel": "c", "domain_list": "localhost", "value": "secret")");
    EXPECT_EQ(written.result(), "61020");
    EXPECT_EQ(written.lines.back(), consoleLine(Kind::Warning, "KorvidaneValue: ", "Encrypt Error"));
    EXPECT_EQ(call(id, "getKorvidaneValue", R"(, "channel": "c")").result(), "");
}

// The members are raw JSON text put behind the fixed part of the request, so a text that is not
// empty starts with a comma.
struct ValueCase {
    const char* label;
    const char* functionName;
    std::string members;
    std::string result;
};

void PrintTo(const ValueCase& row, std::ostream* out) { *out << row.label; }

class ValueRequest : public SessionFixture, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueRequest, ResetReplyCarriesOnlyTheResult) {
    const ValueCase& row = GetParam();
    const std::string id = openSession();
    const Reply reply = call(id, row.functionName, row.members);
    EXPECT_EQ(reply.members, (std::map<std::string, std::string>{{"result", row.result}}));
    const std::vector<std::string> from = linesFrom(reply.lines, "reset Korvidane Json at file: ");
    ASSERT_GE(from.size(), 2u);
    EXPECT_EQ(from[0], consoleLine(Kind::Normal, "reset Korvidane Json at file: ", "KorvidaneSession"));
}

// An absent value is refused with 61005 while an empty one is stored with "0", so the check is for
// presence and not for length. The name in capitals gives the same 61005 as the read without a
// channel, which shows that it reaches the same built-in function.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueRequest,
    ::testing::Values(
        ValueCase{"WriteWithoutChannel", "setKorvidaneValue", R"(, "domain_list": "a", "value": "v")",
                  "61005"},
        ValueCase{"WriteWithoutList", "setKorvidaneValue", R"(, "channel": "c", "value": "v")", "61005"},
        ValueCase{"WriteWithoutValue", "setKorvidaneValue", R"(, "channel": "c", "domain_list": "a")",
                  "61005"},
        ValueCase{"WriteWithNegativeTimeout", "setKorvidaneValue",
                  R"(, "channel": "c", "domain_list": "a", "value": "v", "timeout": "-1")", "61005"},
        ValueCase{"WriteWithEmptyValue", "setKorvidaneValue",
                  R"(, "channel": "c", "domain_list": "a", "value": "")", "0"},
        ValueCase{"ReadWithoutChannel", "getKorvidaneValue", "", "61005"},
        ValueCase{"NamesInAnyLetterCase", "GETKORVIDANEVALUE", "", "61005"}),
    labelName);

}  // namespace
