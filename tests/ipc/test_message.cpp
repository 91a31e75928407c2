// The message record: its text form, its hash, the piece split of its time
// text and the time window.
#include <gtest/gtest.h>
#include <mbedtls/sha512.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console_expect.h"
#include "ipc.h"
#include "clock.h"

using korvidane_test::console;
using korvidane_test::normal;
using korvidane_test::take;
using korvidane_test::warning;

namespace {

struct RecordFinal {
    void operator()(KorvidaneMessage* record) const { KorvidaneMessageFinal(record); }
};
using Record = std::unique_ptr<KorvidaneMessage, RecordFinal>;

std::string hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", value);
    return text;
}

std::string sha512Hex(const std::string& input) {
    unsigned char digest[64];
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, 0);
    std::string out;
    for (unsigned char byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        out += pair;
    }
    return out;
}

std::string textForm(const std::string& from, const std::string& to, const std::string& instruction,
                     const std::string& message, const std::string& time, const std::string& hash) {
    return "{\"From\":\"" + from + "\", \"To\":\"" + to + "\", \"Instruction\":\"" + instruction +
           "\", \"Message\":\"" + message + "\", \"TimeValue\":\"" + time + "\", \"HashValue\":\"" + hash +
           "\"}";
}

// A record read from its text form, stamped with time and correctly hashed.
Record stampedRecord(const std::string& time) {
    Record unhashed(getKorvidaneMessage(textForm("A.exe", "B.exe", "Stop", "now", time, "").c_str()));
    const std::string hash = take(getKorvidaneMessageHash(unhashed.get()));
    return Record(getKorvidaneMessage(textForm("A.exe", "B.exe", "Stop", "now", time, hash).c_str()));
}

std::string piecesOf(const KorvidaneMessage& record) {
    return std::string(record.TimeValue1) + "|" + record.TimeValue2 + "|" + record.TimeValue3 + "|" +
           record.TimeValue4;
}

TEST(MessageRecord, CarriesItsFieldsTheCurrentTimeAndTheirHash) {
    const std::string before = take(getTimeValueStr());
    Record record(getKorvidaneMessage("OSKENAKorvidane.exe", "OSKENAKorvidaneMonitor.exe",
                                      "KorvidaneInstruction_Stop", "bye"));
    const std::string after = take(getTimeValueStr());
    ASSERT_TRUE(record);
    const std::string time =
        record->TimeValue1 + std::string(record->TimeValue2) + record->TimeValue3 + record->TimeValue4;
    EXPECT_TRUE(time == before || time == after) << time;
    const std::string expectedHash = sha512Hex("OSKENAKorvidane.exeOSKENAKorvidaneMonitor.exe" + time +
                                               "\x1f" + "KorvidaneInstruction_Stop" + "bye");
    EXPECT_EQ(record->HashValue, expectedHash);
    EXPECT_EQ(take(KorvidaneMessageToJson(record.get())),
              textForm("OSKENAKorvidane.exe", "OSKENAKorvidaneMonitor.exe", "KorvidaneInstruction_Stop",
                       "bye", time, expectedHash));
}

TEST(MessageRecord, NeedsASenderAReceiverAndAMessage) {
    EXPECT_EQ(getKorvidaneMessage(nullptr, "b", "i", "m"), nullptr);
    EXPECT_EQ(getKorvidaneMessage("a", nullptr, "i", "m"), nullptr);
    EXPECT_EQ(getKorvidaneMessage("a", "b", "i", nullptr), nullptr);
    Record withoutInstruction(getKorvidaneMessage("a", "b", nullptr, "m"));
    ASSERT_TRUE(withoutInstruction);
    EXPECT_STREQ(withoutInstruction->Instruction, "");
}

struct Split {
    const char* label;
    std::string time;
    std::string pieces;
};

class TimePieces : public ::testing::TestWithParam<Split> {};

TEST_P(TimePieces, AreCutAtCharactersThreeSevenAndEleven) {
    Record record(getKorvidaneMessage(textForm("a", "b", "i", "m", GetParam().time, "H").c_str()));
    ASSERT_TRUE(record);
    EXPECT_EQ(piecesOf(*record), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    TimeTexts, TimePieces,
    ::testing::Values(Split{"eight digits", "14a3b2c1", "14a|3b2c|1|"}, Split{"two digits", "1f", "1f|||"},
                      Split{"sixteen digits", "0123456789abcdef", "012|3456|789a|bcdef"},
                      Split{"beyond sixteen dropped", "0123456789abcdef012345", "012|3456|789a|bcdef"},
                      Split{"empty", "", "|||"}),
    korvidane_test::labelName);

TEST(MessageText, IsReadBackWithKeysInAnyCaseAndEscapedQuotesUndone) {
    Record record(getKorvidaneMessage(
        "{\"from\":\"a\\\"b\", \"TO\" : \"c\", \"instruction\":\"Stop\", \"MESSAGE\":\"say \\\"hi\\\"\", "
        "\"timevalue\":\"14a3b2c1\", \"hashvalue\":\"AB\", \"Other\":\"x\"}"));
    ASSERT_TRUE(record);
    EXPECT_STREQ(record->From, "a\"b");
    EXPECT_STREQ(record->To, "c");
    EXPECT_STREQ(record->Instruction, "Stop");
    EXPECT_STREQ(record->Message, "say \"hi\"");
    EXPECT_STREQ(record->HashValue, "AB");
    EXPECT_EQ(piecesOf(*record), "14a|3b2c|1|");
}

TEST(MessageText, IsOnlyWrittenWithSenderReceiverMessageAndHash) {
    const char* const withoutOne[] = {
        "{\"To\":\"b\", \"Message\":\"m\", \"HashValue\":\"H\"}",
        "{\"From\":\"a\", \"Message\":\"m\", \"HashValue\":\"H\"}",
        "{\"From\":\"a\", \"To\":\"b\", \"HashValue\":\"H\"}",
        "{\"From\":\"a\", \"To\":\"b\", \"Message\":\"m\"}",
    };
    for (const char* text : withoutOne) {
        SCOPED_TRACE(text);
        Record record(getKorvidaneMessage(text));
        ASSERT_TRUE(record);
        EXPECT_EQ(KorvidaneMessageToJson(record.get()), nullptr);
    }
    EXPECT_EQ(getKorvidaneMessage(static_cast<const char*>(nullptr)), nullptr);
    KorvidaneMessageFinal(nullptr);
}

TEST(MessageTime, TheStampIsTheHexNumberOfItsPieces) {
    // 14a3b2c1 seconds lie in the far past, so the window refuses it and
    // the console shows the number the pieces make.
    Record record(getKorvidaneMessage(textForm("a", "b", "i", "m", "14a3b2c1", "H").c_str()));
    std::string out = console([&] { EXPECT_FALSE(verifyMessage(record.get())); });
    EXPECT_NE(out.find(korvidane_test::consoleLine(korvidane_test::Kind::Warning,
                                                   "KorvidaneMessage message time value: ", "14a3b2c1")),
              std::string::npos)
        << out;
}

struct Window {
    const char* label;
    long long secondsAgo;
    bool passes;
};

class MessageWindow : public ::testing::TestWithParam<Window> {};

TEST_P(MessageWindow, AdmitsOnlyMessagesStampedUpToTwoSecondsAgo) {
    const Window& c = GetParam();
    const long long now = getTimeValue();
    const std::string stamp = hex(static_cast<unsigned long long>(now - c.secondsAgo));
    Record record = stampedRecord(stamp);
    ASSERT_TRUE(record);
    bool passed = !c.passes;
    const std::string out = console([&] { passed = verifyMessage(record.get()); });
    EXPECT_EQ(passed, c.passes);
    if (c.passes) {
        EXPECT_EQ(out, normal("KorvidaneMessage verify state: ", "Success"));
        return;
    }
    const std::vector<std::string> lines = korvidane_test::lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[1], korvidane_test::consoleLine(korvidane_test::Kind::Warning,
                                                    "KorvidaneMessage message time value: ", stamp));
    EXPECT_EQ(lines[2] + "\n", warning("KorvidaneMessage verify fail: ", "Replay attack"));
}

// The clock may tick once between stamping and checking, so the rows keep
// a second of room on either side of the window's edge.
INSTANTIATE_TEST_SUITE_P(Stamps, MessageWindow,
                         ::testing::Values(Window{"stamped now", 0, true}, Window{"a second ago", 1, true},
                                           Window{"three seconds ago", 3, false},
                                           Window{"an hour ago", 3600, false},
                                           Window{"in the future", -5, false}),
                         korvidane_test::labelName);

struct Tamper {
    const char* label;
    char* KorvidaneMessage::*field;
};

class TamperedMessage : public ::testing::TestWithParam<Tamper> {};

TEST_P(TamperedMessage, FailsTheHashCheck) {
    Record record(getKorvidaneMessage("OSKENAKorvidane.exe", "Monitor.exe", "Stop", "text"));
    ASSERT_TRUE(record);
    char* field = record.get()->*GetParam().field;
    field[0] = static_cast<char>(field[0] ^ 1);
    bool passed = true;
    const std::string out = console([&] { passed = verifyMessage(record.get()); });
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, warning("KorvidaneMessage verify state: ", "Fail"));
}

INSTANTIATE_TEST_SUITE_P(Fields, TamperedMessage,
                         ::testing::Values(Tamper{"sender", &KorvidaneMessage::From},
                                           Tamper{"receiver", &KorvidaneMessage::To},
                                           Tamper{"instruction", &KorvidaneMessage::Instruction},
                                           Tamper{"message", &KorvidaneMessage::Message}),
                         korvidane_test::labelName);

}  // namespace
