// The adapters' support library: members decoded exactly as the service's
// own getters decode them (both run on the same maps here), and the origins
// file read from real files in a temporary folder.
#include <mbedtls/aes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adapter_support.h"
#include "console_expect.h"
#include "crypto_test_support.h"
#include "json.h"

using namespace crypto_test;
using namespace korvidane_test;

namespace {

const std::string kSecret = "k3Y-0f-th3-p4g3_aNd-th3-s3rv1c3!tail ignored";
const std::string kSecretKey = "Korvidane_share_secret";

using Members = std::vector<std::pair<std::string, std::string>>;

// What a page sends for an encrypted member, under the test's secret
// unless another is given.
std::string pageEncrypt(const std::string& plain, const std::string& secret = kSecret) {
    return crypto_test::pageEncrypt(plain, secret);
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One request as the service holds it: its map, and as a callMethod adapter
// reads it, the members in a JSON text.
struct Request {
    explicit Request(const Members& members) : map(newKorvidaneJsonMap()) {
        json = "{";
        for (const auto& [key, value] : members) {
            addKorvidaneJsonMapUnit(map, key.c_str(), value.c_str());
            if (json.size() > 1) json += ", ";
            json += jsonQuoted(key) + ": " + jsonQuoted(value);
        }
        json += "}";
    }
    ~Request() { KorvidaneJsonFinal(map); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    std::optional<std::string> serviceDecoded(const std::string& key) const {
        std::optional<std::string> text;
        console([&] { text = taken(getKorvidaneJsonCharType(map, key.c_str())); });
        return text;
    }
    std::optional<std::string> adapterDecoded(const std::string& key) const {
        return takenWiped(KorvidaneAdapter_decodeMember(map, key.c_str()));
    }
    std::optional<std::string> adapterTextDecoded(const std::string& key) const {
        return takenWiped(KorvidaneAdapter_decodeTextMember(json.c_str(), key.c_str()));
    }

    KorvidaneJsonMap* map = nullptr;
    std::string json;

private:
    static std::optional<std::string> takenWiped(char* text) {
        std::optional<std::string> copy;
        console([&] {
            if (text != nullptr) copy = text;
            KorvidaneAdapter_freeText(text);
        });
        return copy;
    }
};

struct DecodeCase {
    const char* label;
    Members members;
    std::string key;
    std::optional<std::string> decoded;
};

const std::string kSix = pageEncrypt("abc123");

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const DecodeCase kDecodeCases[] = {
    {"NoCompanions", {{"Pin", "a*b==KorvidaneSlash==c"}}, "Pin", "a*b==KorvidaneSlash==c"},
    {"MissingMember", {{"Other", "1"}}, "Pin", std::nullopt},
    {"MemberNameInOtherCase", {{"PIN", "1234"}}, "pin", "1234"},
    {"StarFlag", {{"X", "a*b"}, {"X_KorvidaneFlag", "true"}}, "X", "a\\b"},
    {"SlashFlagInCapitals",
     {{"X", "C:==KorvidaneSlash==dir"}, {"X_KorvidaneSlashFlag", "TRUE"}},
     "X",
     "C:\\dir"},
    {"FlagYesIsNotSet", {{"X", "a*b"}, {"X_KorvidaneFlag", "yes"}}, "X", "a*b"},
    {"FlagKeyInOtherCase", {{"PIN", "1*2"}, {"pin_korvidaneflag", "true"}}, "PIN", "1\\2"},
    {"StarFlagWinsOverSlashFlag",
     {{"X", "a*b==KorvidaneSlash==c"}, {"X_KorvidaneSlashFlag", "true"}, {"X_KorvidaneFlag", "true"}},
     "X",
     "a\\b==KorvidaneSlash==c"},
    {"UnsetFlagsBeforeASetOne",
     {{"X", "QUI%3D"}, {"X_KorvidaneFlag", "false"}, {"X_KorvidaneBase64Flag", "true"}},
     "X",
     "AB"},
    {"Base64WithFormEscapes",
     {{"X", "YT4%2Ffj4%2BPj8veA%3D%3D"}, {"X_KorvidaneBase64Flag", "true"}},
     "X",
     "a>?~>>>?/x"},
    {"Base64WithoutPadding", {{"X", "MTIzNA"}, {"X_KorvidaneBase64Flag", "true"}}, "X", "1234"},
    {"Base64LoneLastCharacter", {{"X", "MTIzN"}, {"X_KorvidaneBase64Flag", "true"}}, "X", "123"},
    {"Base64StopsAtAForeignCharacter", {{"X", "MTIz NA=="}, {"X_KorvidaneBase64Flag", "true"}}, "X", "123"},
    {"Base64StopsAtAZeroByte", {{"X", "MTIAMw=="}, {"X_KorvidaneBase64Flag", "true"}}, "X", "12"},
    {"Base64OfNothing", {{"X", ""}, {"X_KorvidaneBase64Flag", "true"}}, "X", ""},
    {"EscapedQuoteAfterDecoding", {{"X", "say*\"hi*\""}, {"X_KorvidaneFlag", "true"}}, "X", "say\"hi\""},
    {"EscapedQuoteWithoutDecodingStays", {{"X", "say\\\"hi"}}, "X", "say\\\"hi"},
    {"KeyOf600CharactersFindsNoCompanions",
     {{std::string(600, 'k'), "a*b"}, {std::string(600, 'k') + "_KorvidaneFlag", "true"}},
     std::string(600, 'k'),
     "a*b"},
    {"EncryptedPin",
     {{"Pin", kSix}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     "abc123"},
    {"EncryptedTwoBlocks",
     {{"Pin", pageEncrypt("a text of more than one block")},
      {"Pin_KorvidaneEncryptFlag", "true"},
      {kSecretKey, kSecret}},
     "Pin",
     "a text of more than one block"},
    {"EnvelopePrefixRemoved",
     {{"Pin", pageEncrypt(std::string("KorvidaneAESCBCvalue") + '\0')},
      {"Pin_KorvidaneEncryptFlag", "true"},
      {kSecretKey, kSecret}},
     "Pin",
     "value"},
    {"PlaintextEndsAtItsZeroByte",
     {{"Pin", pageEncrypt(std::string("12\0"
                                      "34",
                                      5))},
      {"Pin_KorvidaneEncryptFlag", "true"},
      {kSecretKey, kSecret}},
     "Pin",
     "12"},
    {"LowerCaseHex",
     {{"Pin", lowerCase(kSix)}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     "abc123"},
    {"OddLastDigitIgnored",
     {{"Pin", kSix + "7"}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     "abc123"},
    {"DecryptionWinsOverBase64",
     {{"Pin", kSix},
      {"Pin_KorvidaneEncryptFlag", "true"},
      {"Pin_KorvidaneBase64Flag", "true"},
      {kSecretKey, kSecret}},
     "Pin",
     "abc123"},
    {"SecretKeyInOtherCase",
     {{"Pin", kSix}, {"Pin_KorvidaneEncryptFlag", "true"}, {"korvidane_SHARE_secret", kSecret}},
     "Pin",
     "abc123"},
    {"WrongSecretLeavesTheHex",
     {{"Pin", pageEncrypt("abc123", "another secret of thirty-two byt")},
      {"Pin_KorvidaneEncryptFlag", "true"},
      {kSecretKey, kSecret}},
     "Pin",
     pageEncrypt("abc123", "another secret of thirty-two byt")},
    {"SecretOf31Characters",
     {{"Pin", kSix}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret.substr(0, 31)}},
     "Pin",
     kSix},
    {"NoSecret", {{"Pin", kSix}, {"Pin_KorvidaneEncryptFlag", "true"}}, "Pin", kSix},
    {"CiphertextOf17Bytes",
     {{"Pin", kSix + "AB"}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     kSix + "AB"},
    {"CiphertextOf15Bytes",
     {{"Pin", kSix.substr(0, 30)}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     kSix.substr(0, 30)},
    {"EmptyCiphertext",
     {{"Pin", ""}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     ""},
    {"NotHexAtAll",
     {{"Pin", std::string(32, 'z')}, {"Pin_KorvidaneEncryptFlag", "true"}, {kSecretKey, kSecret}},
     "Pin",
     std::string(32, 'z')},
};

class MemberDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MemberDecoding, GivesWhatTheServiceGetterGives) {
    const DecodeCase& row = GetParam();
    Request request(row.members);
    ASSERT_NE(request.map, nullptr) << request.json;
    const auto service = request.serviceDecoded(row.key);
    EXPECT_EQ(service, row.decoded);
    EXPECT_EQ(request.adapterDecoded(row.key), service);
    EXPECT_EQ(request.adapterTextDecoded(row.key), service);
}

INSTANTIATE_TEST_SUITE_P(Flags, MemberDecoding, ::testing::ValuesIn(kDecodeCases), labelName);

TEST(MemberDecoding, NullArgumentsGiveNull) {
    Request request(Members{{"Pin", "1"}});
    EXPECT_EQ(KorvidaneAdapter_decodeMember(nullptr, "Pin"), nullptr);
    EXPECT_EQ(KorvidaneAdapter_decodeMember(request.map, nullptr), nullptr);
    EXPECT_EQ(KorvidaneAdapter_decodeTextMember(nullptr, "Pin"), nullptr);
    KorvidaneAdapter_freeText(nullptr);
}

TEST(MemberDecoding, AFailedDecodingSaysSoOnTheConsole) {
    Request request(Members{{"Pin", kSix}, {"Pin_KorvidaneEncryptFlag", "true"}});
    ScopedPrefix prefix("TOOLKIT/CardReader");
    char* text = nullptr;
    const std::string out = console([&] { text = KorvidaneAdapter_decodeMember(request.map, "Pin"); });
    EXPECT_EQ(taken(text), kSix);
    EXPECT_EQ(out, warning("Member not decoded, taken as sent: ", "Pin"));
}

// ---- The origins file --------------------------------------------------

struct OriginCase {
    const char* label;
    std::string file;
    std::string origin;
    bool listed;
};

const std::string kInstalled = readAll(DEFAULT_ORIGINS_FILE);

const OriginCase kOriginCases[] = {
    {"InstalledFileServesLocalhost", kInstalled, "https://localhost:8443", true},
    {"InstalledFileServesTheLoopbackAddress", kInstalled, "http://127.0.0.1:54417", true},
    {"InstalledFileServesLocalhostInCapitals", kInstalled, "https://LOCALHOST", true},
    {"InstalledFileRefusesOtherSites", kInstalled, "https://bank.example", false},
    {"InstalledFileRefusesLocalhostAsASubdomain", kInstalled, "https://localhost.bank.example", false},
    {"InstalledFileRefusesOtherLoopbackAddresses", kInstalled, "https://127.0.0.2", false},
    {"InstalledFileRefusesANonOrigin", kInstalled, "localhost", false},
    {"LeadingDotMeansAnySubdomain", "localhost\n.bank.example\n", "https://www.bank.example", true},
    {"LeadingDotNeedsASubdomain", ".bank.example\n", "https://bank.example", false},
    {"StarMatchesARun", "pay*.example\n", "https://pay-eu.example:443", true},
    {"LastLineWithoutLineEnd", "a.example\nb.example", "https://b.example", true},
    {"WindowsLineEnds", "a.example\r\nb.example\r\n", "https://a.example", true},
    {"BlanksAroundAPattern", "  a.example \t\n", "https://a.example", true},
    {"CommentLinesAreSkipped", "# https://a.example\n#a.example\n", "https://a.example", false},
    {"SeveralPatternsOnOneLine", "a.example; b.example\n", "https://b.example", true},
    {"EmptyFileRefuses", "", "https://localhost", false},
    {"BadLineDoesNotSpoilTheNext", "(\nlocalhost\n", "https://localhost", true},
    {"PatternIsNotASubstring", "bank.example\n", "https://evilbank.example", false},
};

class OriginsFile : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginsFile, ListsTheOriginsOfItsPatterns) {
    const OriginCase& row = GetParam();
    TempDir dir;
    const std::string path = dir.write("CardReader.origins", row.file);
    chmod(path.c_str(), 0644);
    int listed = -1;
    console([&] { listed = KorvidaneAdapter_isOriginListed(path.c_str(), row.origin.c_str()); });
    EXPECT_EQ(listed, row.listed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, OriginsFile, ::testing::ValuesIn(kOriginCases), labelName);

struct RefusalCase {
    const char* label;
    // Makes the file (or what stands in its place) at path.
    void (*make)(const std::string& path);
    std::string reason;
};

void writeListing(const std::string& path, mode_t mode) {
    std::ofstream(path) << "localhost\n";
    chmod(path.c_str(), mode);
}

const RefusalCase kRefusalCases[] = {
    {"Missing", [](const std::string&) {}, "No such file or directory"},
    {"AFolder", [](const std::string& path) { mkdir(path.c_str(), 0755); }, "not a regular file"},
    {"WritableByTheGroup", [](const std::string& path) { writeListing(path, 0664); },
     "writable by other accounts"},
    {"WritableByAll", [](const std::string& path) { writeListing(path, 0646); },
     "writable by other accounts"},
    {"OwnedByAnotherAccount",
     [](const std::string& path) {
         writeListing(path, 0644);
         EXPECT_EQ(chown(path.c_str(), 4242, 4242), 0);
     },
     "owned by another account"},
    {"ALink",
     [](const std::string& path) {
         writeListing(path + ".real", 0644);
         EXPECT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
     },
     "Too many levels of symbolic links"},
    {"LargerThan64KiB",
     [](const std::string& path) {
         std::ofstream(path) << "localhost\n" << std::string(64 * 1024, '#');
         chmod(path.c_str(), 0644);
     },
     "larger than 64 KiB"},
};

class OriginsFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OriginsFileRefusal, RefusesEveryOriginWithAnErrorLine) {
    const RefusalCase& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("CardReader.origins");
    row.make(path);
    ScopedPrefix prefix("TOOLKIT/CardReader");
    int listed = -1;
    const std::string out =
        console([&] { listed = KorvidaneAdapter_isOriginListed(path.c_str(), "https://localhost"); });
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(out, error("Origins file unusable, every origin refused: ", path + " (" + row.reason + ")"));
}

INSTANTIATE_TEST_SUITE_P(Files, OriginsFileRefusal, ::testing::ValuesIn(kRefusalCases), labelName);

TEST(OriginsFile, IsReadAgainAtEveryCall) {
    TempDir dir;
    const std::string path = dir.write("CardReader.origins", "localhost\n");
    chmod(path.c_str(), 0644);
    auto listed = [&] {
        int result = -1;
        console([&] { result = KorvidaneAdapter_isOriginListed(path.c_str(), "https://bank.example"); });
        return result;
    };
    EXPECT_EQ(listed(), 0);
    dir.write("CardReader.origins", "localhost\nbank.example\n");
    EXPECT_EQ(listed(), 1);
    unlink(path.c_str());
    EXPECT_EQ(listed(), 0);
}

TEST(OriginsFile, LiesBesideTheInstalledAdapterInTheExecutablesFolder) {
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    folder.resize(folder.rfind('/'));
    char* path = KorvidaneAdapter_originsPath("TOOLKIT", "CardReader");
    EXPECT_EQ(taken(path), folder + "/TOOLKIT/CardReader.origins");
}

TEST(OriginsFile, UnlockAnswerRefusesWithTheFileName) {
    // No origins file beside this test program: every origin is refused.
    ScopedPrefix prefix("TOOLKIT/CardReader");
    char* answer = nullptr;
    const std::string out = console(
        [&] { answer = KorvidaneAdapter_unlockAnswer("TOOLKIT", "NoSuchAdapter", "https://localhost"); });
    EXPECT_EQ(taken(answer), "Origin not listed in TOOLKIT/NoSuchAdapter.origins");
    const auto shown = lines(out);
    ASSERT_EQ(shown.size(), 2u) << out;
    EXPECT_EQ(shown[1] + "\n", warning("Origin not listed: ", "https://localhost"));
}

TEST(ConsoleLines, CarryTheAdaptersName) {
    char saved[sizeof PrefixName];
    ArrayCopy(saved, sizeof saved, PrefixName);
    const std::string out = console([] {
        KorvidaneAdapter_setConsoleName("TOOLKIT/CardReader");
        KorvidaneAdapter_printLine("Reader: ", "one");
        KorvidaneAdapter_printWarningLine("Reader: ", "two");
        KorvidaneAdapter_printErrorLine("Reader: ", nullptr);
    });
    ArrayCopy(PrefixName, sizeof PrefixName, saved);
    EXPECT_EQ(out, normal("TOOLKIT/CardReader", "Reader: ", "one") +
                       warning("TOOLKIT/CardReader", "Reader: ", "two") +
                       error("TOOLKIT/CardReader", "Reader: ", ""));
}

}  // namespace
