// The demo adapters as a page and the service see them, loaded with dlopen
// from their build places and called through their entry points with maps
// and texts as the service passes them.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "console_expect.h"
#include "json.h"
#include "korvidane_adapter.h"

using korvidane_test::labelName;

namespace {

// One loaded instance of a demo adapter, unloaded at the end.
class Module {
public:
    explicit Module(const char* path) : handle_(dlopen(path, RTLD_LAZY | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (handle_ == nullptr) return;
        mapEntry_ = reinterpret_cast<callJsonMapMethodFunc>(dlsym(handle_, KORVIDANE_CALL_JSON_MAP_METHOD));
        textEntry_ = reinterpret_cast<callMethodFunc>(dlsym(handle_, KORVIDANE_CALL_METHOD));
    }
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool hasMapEntry() const { return mapEntry_ != nullptr; }
    bool hasTextEntry() const { return textEntry_ != nullptr; }

    // The map entry's answer to a request parsed from json.
    std::string map(const std::string& json, const char* functionName) const {
        KorvidaneJsonMap* request = getKorvidaneJsonMap(json.c_str());
        EXPECT_NE(request, nullptr) << json;
        std::string answer = take(mapEntry_(request, functionName));
        KorvidaneJsonFinal(request);
        return answer;
    }
    std::string text(const std::string& json) const { return take(textEntry_(json.c_str())); }

private:
    static std::string take(char* answer) {
        if (answer == nullptr) return "<null>";
        std::string copy = answer;
        std::free(answer);
        return copy;
    }

    void* handle_;
    callJsonMapMethodFunc mapEntry_ = nullptr;
    callMethodFunc textEntry_ = nullptr;
};

std::string unlockText(const std::string& origin) {
    return R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_Unlock", "KorvidaneFunctionIndex": "-2", )"
           R"("url": ")" +
           origin + "\"}";
}

const char* const kCardReaderRefusal = "CardReader serves pages of this machine only";

struct OriginCase {
    const char* label;
    std::string origin;
    bool served;
};

class DemoUnlock : public ::testing::TestWithParam<OriginCase> {};

TEST_P(DemoUnlock, ServesPagesOfThisMachineOnly) {
    const OriginCase& row = GetParam();
    Module cardReader(CARD_READER_MODULE);
    Module signPad(SIGN_PAD_MODULE);
    EXPECT_EQ(cardReader.map(unlockText(row.origin), "Korvidane_Unlock"),
              row.served ? "0" : kCardReaderRefusal);
    EXPECT_EQ(cardReader.text(unlockText(row.origin)), row.served ? "0" : kCardReaderRefusal);
    EXPECT_EQ(signPad.text(unlockText(row.origin)),
              row.served ? "0" : "SignPad serves pages of this machine only");
}

INSTANTIATE_TEST_SUITE_P(
    Origins, DemoUnlock,
    ::testing::Values(OriginCase{"LocalhostWithPort", "https://localhost:8443", true},
                      OriginCase{"LocalhostPlainHttp", "http://localhost", true},
                      OriginCase{"LoopbackAddress", "https://127.0.0.1:54417", true},
                      OriginCase{"LocalhostInCapitals", "https://LOCALHOST", true},
                      OriginCase{"LocalhostWithPath", "http://localhost/bank/", true},
                      OriginCase{"OtherHost", "https://bank.example", false},
                      OriginCase{"LocalhostAsSubdomain", "https://localhost.bank.example", false},
                      OriginCase{"LocalhostOnlyInThePath", "https://bank.example/localhost", false},
                      OriginCase{"OtherLoopbackAddress", "https://127.0.0.2", false},
                      OriginCase{"NoScheme", "localhost", false}, OriginCase{"Empty", "", false}),
    labelName);

TEST(DemoCardReader, ExportsBothEntryPointsAndAFourPartVersion) {
    Module cardReader(CARD_READER_MODULE);
    EXPECT_TRUE(cardReader.hasMapEntry());
    EXPECT_TRUE(cardReader.hasTextEntry());
    const std::string version =
        R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_GetVersion", "KorvidaneFunctionIndex": "-1"})";
    EXPECT_EQ(cardReader.map(version, "Korvidane_GetVersion"), "2.1.0.7");
    EXPECT_EQ(cardReader.text(version), "2.1.0.7");
}

struct PageCase {
    const char* label;
    std::string request;  // members after "FunctionName"
    std::string functionName;
    std::string answer;
};

class DemoCardReaderPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(DemoCardReaderPage, AnswersThroughBothEntryPoints) {
    const PageCase& row = GetParam();
    const std::string json = R"({"FunctionName": ")" + row.functionName + "\"" + row.request + "}";
    {
        Module cardReader(CARD_READER_MODULE);
        EXPECT_EQ(cardReader.map(json, row.functionName.c_str()), row.answer);
    }
    // Loaded afresh: the first instance's state went with it.
    Module cardReader(CARD_READER_MODULE);
    EXPECT_EQ(cardReader.text(json), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DemoCardReaderPage,
    ::testing::Values(
        PageCase{"ListReaders", "", "ListReaders", "Korvidane Virtual Reader 1\nKorvidane Virtual Reader 2"},
        PageCase{"ReadCard", "", "ReadCard",
                 R"({"Bank": "822", "Account": "00012345678901", "Holder": "TEST CARD"})"},
        PageCase{"NamesInAnyCase", "", "readcard",
                 R"({"Bank": "822", "Account": "00012345678901", "Holder": "TEST CARD"})"},
        PageCase{"RightPin", R"(, "Pin": "1234")", "VerifyPin", "PIN verified"},
        PageCase{"PinMemberInAnyCase", R"(, "PIN": "1234")", "VerifyPin", "PIN verified"},
        PageCase{"WrongPin", R"(, "Pin": "12345")", "VerifyPin", "PIN wrong, 2 tries left"},
        PageCase{"MissingPin", "", "VerifyPin", "Pin missing"},
        PageCase{"WaitZero", R"(, "Milliseconds": "0")", "Wait", "Waited 0 ms"},
        PageCase{"WaitShort", R"(, "Milliseconds": "20")", "Wait", "Waited 20 ms"},
        PageCase{"WaitNegative", R"(, "Milliseconds": "-1")", "Wait", "Milliseconds must be 0 to 60000"},
        PageCase{"WaitTooLong", R"(, "Milliseconds": "60001")", "Wait", "Milliseconds must be 0 to 60000"},
        PageCase{"WaitNotANumber", R"(, "Milliseconds": "5ms")", "Wait", "Milliseconds must be 0 to 60000"},
        PageCase{"WaitMissing", "", "Wait", "Milliseconds must be 0 to 60000"},
        PageCase{"UnknownFunction", "", "Dispense", "Unknown function: Dispense"}),
    labelName);

TEST(DemoCardReader, ThreeWrongPinsLockTheCardUntilRelease) {
    Module cardReader(CARD_READER_MODULE);
    auto verify = [&](const char* pin) {
        return cardReader.map(std::string(R"({"FunctionName": "VerifyPin", "Pin": ")") + pin + "\"}",
                              "VerifyPin");
    };
    EXPECT_EQ(verify("1"), "PIN wrong, 2 tries left");
    EXPECT_EQ(verify("2"), "PIN wrong, 1 try left");
    EXPECT_EQ(verify("3"), "Card locked");
    EXPECT_EQ(verify("1234"), "Card locked");
    const std::string release =
        R"({"AdapterJsonKeyCheck": "true", "functionname": "Korvidane_Release", "KorvidaneFunctionIndex": "-3"})";
    EXPECT_EQ(cardReader.map(release, "Korvidane_Release"), "0");
    EXPECT_EQ(verify("1234"), "PIN verified");
}

TEST(DemoCardReader, RightPinClearsTheWrongTries) {
    Module cardReader(CARD_READER_MODULE);
    auto verify = [&](const char* pin) {
        return cardReader.text(std::string(R"({"FunctionName": "VerifyPin", "Pin": ")") + pin + "\"}");
    };
    EXPECT_EQ(verify("1"), "PIN wrong, 2 tries left");
    EXPECT_EQ(verify("2"), "PIN wrong, 1 try left");
    EXPECT_EQ(verify("1234"), "PIN verified");
    EXPECT_EQ(verify("1"), "PIN wrong, 2 tries left");
}

struct SignCase {
    const char* label;
    std::string request;
    std::string answer;
};

class DemoSignPad : public ::testing::TestWithParam<SignCase> {};

TEST_P(DemoSignPad, AnswersItsTextEntryPoint) {
    const SignCase& row = GetParam();
    Module signPad(SIGN_PAD_MODULE);
    EXPECT_FALSE(signPad.hasMapEntry());
    EXPECT_EQ(signPad.text(row.request), row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DemoSignPad,
    ::testing::Values(
        SignCase{"SignsTheText", R"({"FunctionName": "Sign", "Text": "hello"})",
                 "Signer=SignPad;Length=5;Digest=a430d84680aabd0b"},
        SignCase{"EscapesAreUndoneBeforeSigning", R"({"FunctionName": "Sign", "Text": "a\"b\u0041"})",
                 "Signer=SignPad;Length=4;Digest=d3685682b575effb"},
        SignCase{"EmptyText", R"({"FunctionName": "Sign", "Text": ""})",
                 "Signer=SignPad;Length=0;Digest=cbf29ce484222325"},
        SignCase{"MissingText", R"({"FunctionName": "Sign"})", "Text missing"},
        SignCase{"Version", R"({"functionname": "Korvidane_GetVersion"})", "1.0.2.0"},
        SignCase{"Release", R"({"functionname": "Korvidane_Release"})", "0"},
        SignCase{"UnknownFunction", R"({"FunctionName": "Erase"})", "Unknown function: Erase"},
        SignCase{"MissingFunctionName", R"({"Text": "x"})", "Function name missing"},
        SignCase{"MalformedTextMember", R"({"FunctionName": "Sign", "Text": "unterminated)", "Text missing"},
        SignCase{"NotJson", "Sign", "Function name missing"}),
    labelName);

}  // namespace
