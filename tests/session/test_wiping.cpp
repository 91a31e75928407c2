// Request data and adapter answers are wiped before their blocks go back to
// the heap: a marker sent through the dispatcher is searched for in every
// block freed while it runs.
#include <string>

#include "free_watch.h"
#include "session_fixture.h"

using namespace korvidane_test;

namespace {

// Base64 and JSON need no escaping for it, and nothing else holds it.
const char kMarker[] = "Qm9va2VkU2VjcmV0VmFsdWUx";

struct WipedPath {
    const char* label;
    std::string function;
    std::string members;  // ","-led members of the request
    std::string result;
};

void PrintTo(const WipedPath& row, std::ostream* out) { *out << row.label; }

class WipedWhileDispatched : public SessionFixture, public ::testing::WithParamInterface<WipedPath> {};

TEST_P(WipedWhileDispatched, LeavesNoMarkerInFreedBlocks) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string session = openSession("TOOLKIT", "SignPad");
    const std::string write = R"({"SessionId": ")" + session + R"(", "FunctionName": "setKorvidaneValue",)" +
                              R"( "channel": "c", "domain_list": "localhost", "value": ")" + kMarker + "\"}";
    ASSERT_EQ(process(write).result(), "0");
    const std::string request = R"({"SessionId": ")" + session + R"(", "FunctionName": ")" +
                                GetParam().function + "\"" + GetParam().members + "}";
    size_t unwiped = 0;
    size_t searched = 0;
    const Reply reply = process(request, kLocalOrigin, [&](const DispatchCall& dispatch) {
        const FreeWatch watch(kMarker);
        KorvidaneJsonMap* answer = dispatch();
        unwiped = watch.unwiped();
        searched = watch.searched();
        return answer;
    });
    EXPECT_EQ(reply.result(), GetParam().result);
    EXPECT_GT(searched, 0u);
    EXPECT_EQ(unwiped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WipedWhileDispatched,
    ::testing::Values(
        WipedPath{"ValueRead", "getKorvidaneValue", R"(, "channel": "c")", kMarker},
        WipedPath{"ValueWrite", "setKorvidaneValue",
                  std::string(R"(, "channel": "d", "domain_list": "x", "value": ")") + kMarker + "\"", "0"},
        WipedPath{"PageFunctionMember", "Count", std::string(R"(, "pin": ")") + kMarker + "\"", "calls=1"}),
    [](const auto& info) { return std::string(info.param.label); });

using Wiping = SessionFixture;

// The answer of "Long": 100000 characters "x", shown as asterisks under
// the flag, so that no console text holds it.
TEST_F(Wiping, AdapterAnswerIsWipedOnceInTheReply) {
    install("TOOLKIT", "SignPad", testAdapter("both"));
    const std::string session = openSession("TOOLKIT", "SignPad");
    const std::string answerPiece(64, 'x');
    size_t unwiped = 0;
    const Reply reply =
        process(R"({"SessionId": ")" + session + R"(", "FunctionName": "Long", "hide_result": "true"})",
                kLocalOrigin, [&](const DispatchCall& dispatch) {
                    const FreeWatch watch(answerPiece.c_str());
                    KorvidaneJsonMap* answer = dispatch();
                    unwiped = watch.unwiped();
                    return answer;
                });
    EXPECT_EQ(reply.result(), std::string(100000, 'x'));
    EXPECT_EQ(unwiped, 0u);
}

}  // namespace
