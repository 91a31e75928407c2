// The shipped bank card reader (WEBATM/CardReader) in the running service,
// over HTTPS, beside a private pcscd with the test card's two readers (the
// test runs inside tools/testcard/with-testcard).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "test_faults_support.h"

namespace {

using namespace korvidane_fault_test;
namespace fs = std::filesystem;

const std::string kReaderA = "Korvidane Test Reader A 00 00";
const std::string kReaderB = "Korvidane Test Reader B 01 00";
const std::string kOpen =
    R"({"FunctionName":"KorvidaneEcho","LibDir":"WEBATM","ComName":"CardReader","minServerVersion":"1.3.0.0"})";
// The test card's data as ReadCard answers it, after Reader and Protocol.
const std::string kCardData =
    R"("Application": "A0000000031010", "Label": "KORVIDANE DEBIT", )"
    R"("Account": "476173******0010", "Expiry": "2029-12", "Holder": "TEST/KORVIDANE")";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string controlFile(const std::string& name) { return env("KORVIDANE_TESTCARD_DIR") + "/" + name; }

// The test card's pcscd: the one the harness started, stopped and started
// again by the tests that need it gone, or one with other readers.
class Pcscd {
public:
    static Pcscd& instance() {
        static Pcscd pcscd;
        return pcscd;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (own_)
            waitpid(pid_, nullptr, 0);
        else
            eventually([this] { return kill(pid_, 0) != 0; });
        pid_ = -1;
        eventually([] { return !fs::exists("/run/pcscd/pcscd.comm"); });
    }
    // Starts pcscd with the configuration file conf (the test card's two
    // readers unless told otherwise) and waits until it serves.
    void start(const std::string& conf = env("KORVIDANE_TESTCARD_CONF"), int readers = 2) {
        stop();
        for (int reader = 0; reader < 2; ++reader) fs::remove(controlFile("reader" + std::to_string(reader)));
        pid_ = fork();
        if (pid_ == 0) {
            int log = open(controlFile("pcscd.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log < 0 || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) _exit(127);
            execlp("pcscd", "pcscd", "-f", "-c", conf.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        own_ = true;
        EXPECT_TRUE(eventually([readers] {
            bool ready = fs::exists("/run/pcscd/pcscd.comm");
            for (int reader = 0; reader < readers; ++reader)
                ready = ready && fs::exists(controlFile("reader" + std::to_string(reader)));
            return ready;
        }));
    }
    void ensureTestReaders() {
        if (pid_ <= 0 || !withTestReaders_) {
            start();
            withTestReaders_ = true;
        }
    }
    void startWithoutReaders(const std::string& conf) {
        start(conf, 0);
        withTestReaders_ = false;
    }
    ~Pcscd() {
        if (own_) stop();
    }

private:
    Pcscd() : pid_(std::atoi(env("KORVIDANE_TESTCARD_PCSCD").c_str())) {}
    pid_t pid_;
    bool own_ = false;
    bool withTestReaders_ = true;
};

// What pcscd reports for reader, waiting up to a few seconds for a change
// away from what the test last saw.
DWORD readerEvent(const std::string& reader) {
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 0;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    SCardGetStatusChange(context, 0, &state, 1);
    SCardReleaseContext(context);
    return state.dwEventState;
}

// Waits until pcscd sees reader with a card (present) or without one.
bool pcscdSees(const std::string& reader, bool present) {
    return eventually([&] {
        DWORD state = readerEvent(reader);
        return present ? (state & SCARD_STATE_PRESENT) != 0 : (state & SCARD_STATE_EMPTY) != 0;
    });
}

const std::string& readerName(int reader) { return reader == 0 ? kReaderA : kReaderB; }

void insert(int reader, const std::string& words = "") {
    std::ofstream(controlFile("card" + std::to_string(reader))) << words << "\n";
    EXPECT_TRUE(pcscdSees(readerName(reader), true));
}

void pull(int reader) {
    fs::remove(controlFile("card" + std::to_string(reader)));
    EXPECT_TRUE(pcscdSees(readerName(reader), false));
}

class CardReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pcscd::instance().ensureTestReaders();
        for (int reader = 0; reader < 2; ++reader) {
            if (fs::exists(controlFile("card" + std::to_string(reader)))) pull(reader);
            fs::remove(controlFile("tries" + std::to_string(reader)));
        }
    }

    // Opens a session on the card reader; its identifier.
    std::string open() {
        auto reply = pageReply(service_, kOpen);
        EXPECT_EQ(reply["result"], "0");
        EXPECT_EQ(reply["LibVersion"], "3.0.0.0");
        return reply["SessionID"];
    }
    std::string call(const std::string& session, const std::string& function, const std::string& more = "") {
        return pageReply(service_, onSession(session, function, more))["result"];
    }
    void release(const std::string& session) { pageReply(service_, onSession(session, "KorvidaneClose")); }
    bool consoleHas(const std::string& message, const std::string& value) {
        return service_.printed(
            korvidane_test::consoleLine("WEBATM/CardReader", korvidane_test::Kind::Error, message, value));
    }

    FreshCopyFolder copyFolder_;
    ServiceProcess service_;
};

std::string readCardAnswer(const std::string& reader, const std::string& protocol, const std::string& tries) {
    std::string answer = R"({"Reader": ")" + reader + R"(", "Protocol": ")" + protocol + "\", " + kCardData;
    if (!tries.empty()) answer += R"(, "PinTries": ")" + tries + "\"";
    return answer + "}";
}

std::string error(const std::string& name, const std::string& message) {
    return R"({"Error": ")" + name + R"(", "Message": ")" + message + "\"}";
}

TEST_F(CardReaderTest, ListsBothReaders) {
    const std::string session = open();
    EXPECT_EQ(call(session, "ListReaders"), kReaderA + "\n" + kReaderB);
}

TEST_F(CardReaderTest, AnswersUnknownFunctionsByName) {
    const std::string session = open();
    EXPECT_EQ(call(session, "Wait", R"(,"Milliseconds":"10")"), "Unknown function: Wait");
}

// ---- Reading the card ------------------------------------------------------

struct CardCase {
    const char* label;
    const char* words;
    const char* protocol;
    const char* tries;
};

class ReadCardTest : public CardReaderTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(ReadCardTest, AnswersTheCardsOwnData) {
    const CardCase& card = GetParam();
    insert(1, card.words);
    const std::string session = open();
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderB, card.protocol, card.tries));
    EXPECT_EQ(call(session, "ReadCard", R"(,"Reader":")" + kReaderB + "\""),
              readCardAnswer(kReaderB, card.protocol, card.tries));
}

INSTANTIATE_TEST_SUITE_P(Cards, ReadCardTest,
                         ::testing::Values(CardCase{"T1", "", "T=1", "3"}, CardCase{"T0", "T=0", "T=0", "3"},
                                           CardCase{"T1NoDirectory", "nopse", "T=1", "3"},
                                           CardCase{"T0NoDirectory", "T=0 nopse", "T=0", "3"},
                                           CardCase{"T0Template77", "T=0 gpo77", "T=0", "3"},
                                           CardCase{"T1Template77", "gpo77", "T=1", "3"},
                                           CardCase{"NoTryCounter", "notries", "T=1", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardReaderTest, ReadsTheFirstReaderThatHoldsACardUnlessOneIsNamed) {
    insert(0, "T=0");
    insert(1);
    const std::string session = open();
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=0", "3"));
    EXPECT_EQ(call(session, "ReadCard", R"(,"Reader":")" + kReaderB + "\""),
              readCardAnswer(kReaderB, "T=1", "3"));
}

struct BadReaderCase {
    const char* label;
    std::string reader;  // empty: none named
    std::string answer;
};

class ReadCardRefusalTest : public CardReaderTest, public ::testing::WithParamInterface<BadReaderCase> {};

TEST_P(ReadCardRefusalTest, NamesTheError) {
    const BadReaderCase& refusal = GetParam();
    const std::string session = open();
    const std::string more = refusal.reader.empty() ? "" : R"(,"Reader":")" + refusal.reader + "\"";
    EXPECT_EQ(call(session, "ReadCard", more), refusal.answer);
    EXPECT_EQ(call(session, "VerifyPin", more + R"(,"Pin":"1234")"), refusal.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReadCardRefusalTest,
    ::testing::Values(BadReaderCase{"NoCardAnywhere", "", error("NoCard", "No reader holds a card")},
                      BadReaderCase{"EmptyReader", kReaderA, error("NoCard", "No card in " + kReaderA)},
                      BadReaderCase{"UnknownReader", "Korvidane Test Reader C 02 00",
                                    error("UnknownReader",
                                          "Korvidane Test Reader C 02 00: Unknown reader "
                                          "specified. (0x80100009)")},
                      BadReaderCase{"OversizedName", std::string(256, 'R'),
                                    error("BadInput", "Reader names are shorter than 256 bytes")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardReaderTest, AMuteCardIsNamed) {
    std::ofstream(controlFile("card0")) << "mute\n";
    ASSERT_TRUE(eventually([] { return (readerEvent(kReaderA) & SCARD_STATE_MUTE) != 0; }));
    const std::string session = open();
    EXPECT_EQ(call(session, "ReaderState"), R"({"Change": "1", "Readers": [{"Name": ")" + kReaderA +
                                                R"(", "State": "Mute"}, {"Name": ")" + kReaderB +
                                                R"(", "State": "Empty"}]})");
    const std::string answer = call(session, "ReadCard");
    EXPECT_EQ(answer.rfind(R"({"Error": "CardMute", )", 0), 0u) << answer;
}

TEST_F(CardReaderTest, ErrorsShowOnTheConsole) {
    const std::string session = open();
    call(session, "ReadCard");
    EXPECT_TRUE(consoleHas("ReadCard NoCard: ", "No reader holds a card"));
}

TEST_F(CardReaderTest, ACardPulledBetweenCallsIsGoneForTheNextCall) {
    insert(0);
    const std::string session = open();
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
    pull(0);
    EXPECT_EQ(call(session, "ReadCard"), error("NoCard", "No reader holds a card"));
    insert(0, "T=0");
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=0", "3"));
}

// The card pulls itself after the given number of commands, in the middle
// of the reading.
TEST_F(CardReaderTest, ACardPulledDuringACallIsNamedAndTheNextCallFindsNoCard) {
    for (const char* words : {"remove-after=3", "T=0 remove-after=6"}) {
        SCOPED_TRACE(words);
        insert(0, words);
        const std::string session = open();
        const std::string answer = call(session, "ReadCard");
        EXPECT_EQ(answer.rfind(R"({"Error": "CardRemoved", )", 0), 0u) << answer;
        EXPECT_TRUE(pcscdSees(kReaderA, false));
        EXPECT_EQ(call(session, "ReadCard"), error("NoCard", "No reader holds a card"));
        release(session);
    }
}

// ---- The PIN ----------------------------------------------------------------

struct PinStep {
    std::string pin;
    std::string answer;
};

struct PinCase {
    const char* label;
    const char* words;
    std::vector<PinStep> steps;
};

class VerifyPinTest : public CardReaderTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(VerifyPinTest, TheCardCountsTheTries) {
    insert(0, GetParam().words);
    const std::string session = open();
    for (const PinStep& step : GetParam().steps) {
        SCOPED_TRACE(step.pin);
        EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":")" + step.pin + "\""), step.answer);
    }
}

const std::vector<PinStep> kDownToLockOut = {{"1111", "PIN wrong, 2 tries left"},
                                             {"2222", "PIN wrong, 1 try left"},
                                             {"3333", "Card locked"},
                                             {"1234", "Card locked"}};
const std::vector<PinStep> kRightPinResets = {{"1111", "PIN wrong, 2 tries left"},
                                              {"1234", "PIN verified"},
                                              {"2222", "PIN wrong, 2 tries left"},
                                              {"1234", "PIN verified"}};

INSTANTIATE_TEST_SUITE_P(Pins, VerifyPinTest,
                         ::testing::Values(PinCase{"LockOutT1", "", kDownToLockOut},
                                           PinCase{"LockOutT0", "T=0", kDownToLockOut},
                                           PinCase{"LockOutWithoutTryCounter", "notries", kDownToLockOut},
                                           PinCase{"RightPinResetsT1", "", kRightPinResets},
                                           PinCase{"RightPinResetsT0", "T=0 nopse", kRightPinResets}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardReaderTest, TheLockOutSurvivesANewSessionAndAReinsertedCard) {
    insert(0);
    const std::string first = open();
    for (const char* pin : {"0000", "0001", "0002"})
        call(first, "VerifyPin", R"(,"Pin":")" + std::string(pin) + "\"");
    release(first);
    pull(0);
    insert(0, "T=0");
    const std::string second = open();
    EXPECT_EQ(call(second, "VerifyPin", R"(,"Pin":"1234")"), "Card locked");
    EXPECT_EQ(call(second, "ReadCard"), readCardAnswer(kReaderA, "T=0", "0"));
}

TEST_F(CardReaderTest, TwoSessionsShareTheReaderAndTheCardsCounter) {
    insert(0);
    const std::string first = open();
    const std::string second = open();
    EXPECT_EQ(call(first, "VerifyPin", R"(,"Pin":"9999")"), "PIN wrong, 2 tries left");
    EXPECT_EQ(call(second, "ReadCard"), readCardAnswer(kReaderA, "T=1", "2"));
    EXPECT_EQ(call(second, "VerifyPin", R"(,"Pin":"9998")"), "PIN wrong, 1 try left");
    EXPECT_EQ(call(first, "VerifyPin", R"(,"Pin":"1234")"), "PIN verified");
    EXPECT_EQ(call(second, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
}

struct PinInputCase {
    const char* label;
    std::string members;
    std::string answer;
};

class PinInputTest : public CardReaderTest, public ::testing::WithParamInterface<PinInputCase> {};

// Refused PINs never reach the card: its counter stays at 3.
TEST_P(PinInputTest, IsRefusedBeforeTheCard) {
    insert(0);
    const std::string session = open();
    EXPECT_EQ(call(session, "VerifyPin", GetParam().members), GetParam().answer);
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
}

const std::string kBadPin = error("BadInput", "A PIN has 4 to 12 digits");

INSTANTIATE_TEST_SUITE_P(Pins, PinInputTest,
                         ::testing::Values(PinInputCase{"Missing", "", "Pin missing"},
                                           PinInputCase{"Empty", R"(,"Pin":"")", kBadPin},
                                           PinInputCase{"ThreeDigits", R"(,"Pin":"123")", kBadPin},
                                           PinInputCase{"ThirteenDigits", R"(,"Pin":"1234567890123")",
                                                        kBadPin},
                                           PinInputCase{"Letters", R"(,"Pin":"12a4")", kBadPin},
                                           PinInputCase{"Blank", R"(,"Pin":"12 34")", kBadPin}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardReaderTest, APinSentBase64EncodedIsDecodedFirst) {
    insert(0);
    const std::string session = open();
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"MTIzNA==","Pin_KorvidaneBase64Flag":"true")"),
              "PIN verified");
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"MTExMQ==","Pin_KorvidaneBase64Flag":"true")"),
              "PIN wrong, 2 tries left");
}

TEST_F(CardReaderTest, APinSentEncryptedUnderTheRequestsSecretIsDecryptedFirst) {
    insert(0);
    const std::string session = open();
    const std::string secret = "a secret of thirty-two bytes ok!";
    auto encrypted = [&](const std::string& pin) {
        return R"(,"Pin":")" + crypto_test::pageEncrypt(pin, secret) +
               R"(","Pin_KorvidaneEncryptFlag":"true","Korvidane_share_secret":")" + secret + "\"";
    };
    EXPECT_EQ(call(session, "VerifyPin", encrypted("1111")), "PIN wrong, 2 tries left");
    EXPECT_EQ(call(session, "VerifyPin", encrypted("1234")), "PIN verified");
}

// ---- Reader state ----------------------------------------------------------

std::string stateAnswer(int change, const std::string& a, const std::string& b) {
    return R"({"Change": ")" + std::to_string(change) + R"(", "Readers": [{"Name": ")" + kReaderA +
           R"(", "State": ")" + a + R"("}, {"Name": ")" + kReaderB + R"(", "State": ")" + b + R"("}]})";
}

TEST_F(CardReaderTest, ReaderStateCountsEveryChangeEvenOneUndoneBetweenCalls) {
    const std::string session = open();
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(1, "Empty", "Empty"));
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(1, "Empty", "Empty"));
    insert(1);
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(2, "Empty", "Present"));
    insert(0);
    pull(0);
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(3, "Empty", "Present"));
    pull(1);
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(4, "Empty", "Empty"));
    // Each session counts for itself.
    const std::string other = open();
    EXPECT_EQ(call(other, "ReaderState"), stateAnswer(1, "Empty", "Empty"));
}

// Another program holds the card exclusively: the calls name it and return
// at once, and the reader serves again when it lets go.
TEST_F(CardReaderTest, AReaderHeldExclusivelyByAnotherProgramIsInUse) {
    insert(0);
    SCARDCONTEXT context;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE card;
    DWORD protocol = 0;
    ASSERT_EQ(
        SCardConnect(context, kReaderA.c_str(), SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol),
        SCARD_S_SUCCESS);
    const std::string session = open();
    EXPECT_EQ(call(session, "ReaderState"), stateAnswer(1, "InUse", "Empty"));
    const std::string inUse = error("ReaderInUse", kReaderA + ": Sharing violation. (0x8010000B)");
    EXPECT_EQ(call(session, "ReadCard"), inUse);
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"1111")"), inUse);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
}

// Another program's transaction on a shared card: the call gives up after a
// bounded wait and names the reader in use, later calls say so at once
// while the given-up one still waits, and once the transaction ends the
// reader serves again and the PIN was never tried.
TEST_F(CardReaderTest, AReaderInAnotherProgramsTransactionIsInUse) {
    insert(0);
    SCARDCONTEXT context;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE card;
    DWORD protocol = 0;
    ASSERT_EQ(
        SCardConnect(context, kReaderA.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol),
        SCARD_S_SUCCESS);
    ASSERT_EQ(SCardBeginTransaction(card), SCARD_S_SUCCESS);
    const std::string session = open();
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"1111")"),
              error("ReaderInUse", "Another program holds the reader; gave up waiting after 5 s"));
    EXPECT_EQ(call(session, "ReadCard"), error("ReaderInUse", "An earlier call still waits for the reader"));
    EXPECT_EQ(call(session, "ListReaders"), kReaderA + "\n" + kReaderB);
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    EXPECT_TRUE(
        eventually([&] { return call(session, "ReadCard") == readCardAnswer(kReaderA, "T=1", "3"); }));
}

// ---- pcscd gone, restarted, without readers --------------------------------

TEST_F(CardReaderTest, WithoutPcscdEveryCallSaysSoAndARestartedOneServesTheSameSession) {
    insert(0);
    const std::string session = open();
    Pcscd::instance().stop();
    const std::string notRunning = error(
        "ServiceNotRunning", "Cannot reach the smart card service: Service not available. (0x8010001D)");
    EXPECT_EQ(call(session, "ListReaders"), notRunning);
    EXPECT_EQ(call(session, "ReaderState"), notRunning);
    EXPECT_EQ(call(session, "ReadCard"), notRunning);
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"1234")"), notRunning);
    EXPECT_TRUE(consoleHas("ListReaders ServiceNotRunning: ",
                           "Cannot reach the smart card service: Service not available. (0x8010001D)"));
    Pcscd::instance().ensureTestReaders();
    EXPECT_TRUE(pcscdSees(kReaderA, true));
    EXPECT_EQ(call(session, "ListReaders"), kReaderA + "\n" + kReaderB);
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
}

TEST_F(CardReaderTest, WithoutReadersTheCallsSaySo) {
    korvidane_test::TempDir folder;
    Pcscd::instance().startWithoutReaders(folder.write("reader.conf", "\n"));
    const std::string session = open();
    EXPECT_EQ(call(session, "ListReaders"), error("NoReader", "No reader is attached"));
    EXPECT_EQ(call(session, "ReaderState"), R"({"Change": "1", "Readers": []})");
    EXPECT_EQ(call(session, "ReadCard"), error("NoReader", "No reader is attached"));
    Pcscd::instance().ensureTestReaders();
}

// ---- Release ---------------------------------------------------------------

size_t threadsOf(const ServiceProcess& service) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(service.pid()) + "/task"))
        ++count;
    return count;
}

// After a session that read the card and checked a PIN is released, the
// service holds no more threads or descriptors than before, and the
// session's working copy is gone.
TEST_F(CardReaderTest, ReleaseLeavesNoThreadDescriptorOrCopy) {
    insert(0);
    const std::string warmUp = open();
    call(warmUp, "ReadCard");
    release(warmUp);
    ASSERT_TRUE(eventually([] { return workingCopies().empty(); }));
    const Descriptors before = descriptorsOf(service_);
    const size_t threads = threadsOf(service_);

    const std::string session = open();
    EXPECT_EQ(call(session, "ReadCard"), readCardAnswer(kReaderA, "T=1", "3"));
    EXPECT_EQ(call(session, "VerifyPin", R"(,"Pin":"1234")"), "PIN verified");
    call(session, "ReaderState");
    EXPECT_EQ(workingCopies().size(), 1u);
    release(session);
    EXPECT_TRUE(workingCopies().empty());
    EXPECT_TRUE(backTo(service_, before));
    EXPECT_EQ(threadsOf(service_), threads);
}

}  // namespace
