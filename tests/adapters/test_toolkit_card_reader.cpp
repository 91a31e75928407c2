// TOOLKIT/CardReader as pages meet it: the real service over HTTPS on the
// loopback ports, the shipped adapter and its origins file in the service's
// folder, and a private pcscd with the test card (each case runs inside
// tools/testcard/with-testcard, which says where the card's control folder
// and pcscd are).
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_process.h"

using namespace korvidane_service_test;
using korvidane_test::labelName;

namespace {

// Sent as PathID in each call made while a page has no session; once a session is held, SessionId
// goes in its place.
const char* const kToolkitCardReader = "84F238A42514FD10EAD22916E79378D9";
const std::string kReaderA = "Korvidane Test Reader A 00 00";
const std::string kReaderB = "Korvidane Test Reader B 01 00";
// The ATR expected from either reader when the card file holds no words. The expectations compare
// upper-case hex digits with nothing between them.
const std::string kAtrT1 = "3B84014B56444E92";
const std::string kSelectPpse = "00A404000E315041592E5359532E444446303100";
const std::string kSelectAid = "00A4040007A0000000031010";
const std::string kGetTries = "80CA9F1700";

// Gives "" when the variable is unset, since building a std::string from a null pointer is
// undefined. SetUp stops the case on "", so no case goes on to use paths directly under the root.
std::string controlFolder() {
    const char* folder = std::getenv("KORVIDANE_TESTCARD_DIR");
    return folder != nullptr ? folder : "";
}

// Puts a card in reader (0 or 1) with the card file's words.
void insertCard(int reader, const std::string& words = "") {
    // The temporary stream is closed at the end of the statement, so the words are on disk before
    // the caller starts polling. Inserting again overwrites the earlier words.
    std::ofstream(controlFolder() + "/card" + std::to_string(reader)) << words;
}
// Removing a file that isn't there only returns false, so SetUp may pull cards that were never
// inserted.
void pullCard(int reader) { std::filesystem::remove(controlFolder() + "/card" + std::to_string(reader)); }

// Whether condition holds within a few seconds, polled as pages poll.
template <typename Condition>
bool eventually(Condition condition) {
    // 500 sleeps of 10 ms make 5 seconds, plus whatever time condition itself takes. It may run up
    // to 501 times, so it must bear repetition.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (condition()) return true;
        usleep(10000);
    }
    // One more look after the last sleep, so a change during those 10 ms still counts.
    return condition();
}

// The text of the JSON member name in answer, escaped quotes undone ("" when
// missing).
std::string member(const std::string& answer, const std::string& name) {
    // Group 2 is the inside of a quoted value, group 3 a bare one such as true or 12. Only the
    // first member of that name is found, so a caller after a later one must cut the answer first,
    // as stateOf does. The name goes into the pattern as it is and must hold no regex characters.
    std::smatch match;
    const std::regex pattern("\"" + name + "\": (\"((?:[^\"\\\\]|\\\\.)*)\"|([0-9a-z]+))");
    if (!std::regex_search(answer, match, pattern)) return "";
    return match[2].matched ? std::regex_replace(match[2].str(), std::regex("\\\\\""), "\"") : match[3].str();
}

// One page with its session with TOOLKIT/CardReader.
class Page {
public:
    // A page only notes its origin here; the session opens with the first call. There is no
    // release on destruction, so a test that needs the session gone must call release().
    Page(const ServiceProcess& service, std::string origin = "https://localhost:8443")
        : certificate_(service.certificate()), origin_(std::move(origin)) {}

    // The "result" of function with members (a JSON fragment, each member
    // preceded by a comma).
    std::string call(const std::string& function, const std::string& members = "") {
        std::string json = "{\"FunctionName\": \"" + function + "\"" + members;
        // Without a session the call names the module and the lowest server version it accepts,
        // which opens one; afterwards the session's number is enough. A page that was given no
        // session sends the opening form again next time.
        json += sessionId_.empty() ? ", \"PathID\": \"" + std::string(kToolkitCardReader) +
                                         "\", \"minServerVersion\": \"1.3.0.0\"}"
                                   : ", \"SessionId\": \"" + sessionId_ + "\"}";
        Request request;
        request.headers = {"Origin: " + origin_};
        request.body = parameterBody(json);
        const Reply reply = send(request, certificate_);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. The call goes on and yields "<no result>" if the reply holds none.
        EXPECT_TRUE(reply.answered()) << function;
        auto members_ = decodedReply(reply.body);
        // The reply spells the member SessionID while requests send SessionId. It is taken only
        // while none is held, so later replies can't change a page's session.
        if (sessionId_.empty() && members_.count("SessionID")) sessionId_ = members_["SessionID"];
        return members_.count("result") ? members_["result"] : "<no result>";
    }
    // Forgetting the number makes the next call open a new session. Without a session nothing is
    // sent, since that call would open one just to release it.
    void release() {
        if (!sessionId_.empty()) call("KorvidaneRelease");
        sessionId_.clear();
    }
    const std::string& sessionId() const { return sessionId_; }

private:
    std::string certificate_;
    std::string origin_;
    std::string sessionId_;
};

// Both helpers begin with a comma because call() appends members straight after the function name.
// Values are not escaped, so they must hold no quotes or backslashes.
std::string readerMember(const std::string& reader) { return ", \"Reader\": \"" + reader + "\""; }
std::string cardMember(const std::string& card) { return ", \"Card\": \"" + card + "\""; }

class ToolkitCardReader : public ::testing::Test {
protected:
    // Clears the control files an earlier case may have left, so each case starts with both
    // readers empty. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(controlFolder().empty()) << "run this suite inside tools/testcard/with-testcard";
        for (int reader : {0, 1}) {
            pullCard(reader);
            std::filesystem::remove(controlFolder() + "/tries" + std::to_string(reader));
        }
    }

    // The state ListReaders gives reader.
    std::string stateOf(Page& page, const std::string& reader) {
        // The list is cut at the reader's name so that member() finds the State after it and not
        // that of a reader listed earlier. An error answer has no such name and gives "<missing>",
        // so polling can go on while the smart card service is down.
        const std::string list = page.call("ListReaders");
        const size_t at = list.find("\"Name\": \"" + reader + "\"");
        return at == std::string::npos ? "<missing>" : member(list.substr(at), "State");
    }
    // Needed after each insertCard or pullCard, because the change reaches the service through
    // pcscd some time after the file does. A timeout is reported but doesn't stop the case.
    void waitForState(Page& page, const std::string& reader, const std::string& state) {
        EXPECT_TRUE(eventually([&] { return stateOf(page, reader) == state; }))
            << reader << " never " << state;
    }
    // Gives the connection's number as text, or "" when the answer is a refusal without a Card
    // member. Share modes used here are "shared" and "exclusive".
    std::string connect(Page& page, const std::string& reader, const std::string& share = "shared") {
        const std::string answer =
            page.call("Connect", readerMember(reader) + ", \"ShareMode\": \"" + share + "\"");
        return member(answer, "Card");
    }

    ServiceProcess service;
};

TEST_F(ToolkitCardReader, ListsBothReadersWithTheirStateAndTheCardsAtr) {
    Page page(service);
    // Compared as a whole, so the order of readers, the order of members and the spacing are all
    // fixed by this line.
    EXPECT_EQ(page.call("ListReaders"), "{\"Readers\": [{\"Name\": \"" + kReaderA +
                                            "\", \"State\": \"empty\", \"ATR\": \"\"}, {\"Name\": \"" +
                                            kReaderB + "\", \"State\": \"empty\", \"ATR\": \"\"}]}");
    insertCard(0);
    waitForState(page, kReaderA, "present");
    const std::string list = page.call("ListReaders");
    EXPECT_NE(list.find("\"State\": \"present\", \"ATR\": \"" + kAtrT1 + "\""), std::string::npos) << list;
    const std::string card = connect(page, kReaderA, "exclusive");
    EXPECT_EQ(stateOf(page, kReaderA), "exclusive");
    // The exclusive connection has to be closed first, or the shared one below would be refused
    // and the state would stay "exclusive".
    page.call("Disconnect", cardMember(card));
    connect(page, kReaderA);
    EXPECT_EQ(stateOf(page, kReaderA), "in use");
}

TEST_F(ToolkitCardReader, EventsFeedTellsEachChangeOnceAfterItsSequenceNumber) {
    Page page(service);
    // The first call starts the watcher; its first look gives each reader.
    std::string feed = page.call("Events", ", \"Since\": \"0\"");
    EXPECT_EQ(member(feed, "Service"), "running") << feed;
    // One event for each of the two readers brings the sequence to 2. Since 0 asks for everything,
    // so repeated polls still show both events.
    ASSERT_TRUE(eventually([&] {
        feed = page.call("Events", ", \"Since\": \"0\"");
        return member(feed, "Sequence") == "2";
    })) << feed;
    EXPECT_NE(feed.find("\"Reader\": \"" + kReaderA + "\", \"State\": \"empty\""), std::string::npos) << feed;
    EXPECT_NE(feed.find("\"Reader\": \"" + kReaderB + "\", \"State\": \"empty\""), std::string::npos) << feed;

    insertCard(1);
    ASSERT_TRUE(eventually([&] {
        // Since 2 leaves out the two first-look events. Reader A didn't change afterwards, so its
        // name must be absent even though its first event is still in the feed's past.
        feed = page.call("Events", ", \"Since\": \"2\"");
        return feed.find("\"State\": \"present\"") != std::string::npos;
    })) << feed;
    EXPECT_EQ(feed.find(kReaderA), std::string::npos) << "only the changed reader: " << feed;
    EXPECT_NE(
        feed.find("\"Reader\": \"" + kReaderB + "\", \"State\": \"present\", \"ATR\": \"" + kAtrT1 + "\""),
        std::string::npos)
        << feed;
    // Taken from the answer that showed the card, so asking from here on leaves out that "present"
    // event and shows only the removal.
    const std::string seen = member(feed, "Sequence");

    pullCard(1);
    ASSERT_TRUE(eventually([&] {
        feed = page.call("Events", ", \"Since\": \"" + seen + "\"");
        return feed.find("\"State\": \"empty\"") != std::string::npos;
    })) << feed;
    EXPECT_EQ(feed.find("\"present\""), std::string::npos) << "nothing before Since: " << feed;
    // Asking with the newest number gives an empty feed: Since is exclusive, and an event is not
    // told again to a page that passes its number back.
    EXPECT_EQ(page.call("Events", ", \"Since\": \"" + member(feed, "Sequence") + "\"").find("\"Reader\""),
              std::string::npos);
}

TEST_F(ToolkitCardReader, ScriptOfApdusAnswersEachInTurn) {
    Page page(service);
    insertCard(0);
    waitForState(page, kReaderA, "present");
    const std::string card = connect(page, kReaderA);
    ASSERT_FALSE(card.empty());
    // The four APDUs are parted in three ways: semicolon with a newline (\\n reaches the service
    // as a JSON escape), a single space, and semicolon with a space.
    const std::string answer =
        page.call("TransmitScript", cardMember(card) + ", \"Script\": \"" + kSelectPpse + ";\\n" +
                                        kSelectAid + " " + kGetTries + "; 00B2011400\"");
    const std::regex sw("\"SW\": \"([0-9A-F]{4})\"");
    std::vector<std::string> words;
    // member() would find only the first status word, so all are collected in order. Four entries
    // prove that no separator joined two APDUs or made an empty one.
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), sw); it != std::sregex_iterator(); ++it)
        words.push_back((*it)[1]);
    EXPECT_EQ(words, (std::vector<std::string>{"9000", "9000", "9000", "9000"})) << answer;
    EXPECT_NE(answer.find("\"Response\": \"9F170103\""), std::string::npos) << "three PIN tries: " << answer;
    EXPECT_NE(answer.find("4B4F52564944414E45204445424954"), std::string::npos) << "the label: " << answer;
}

TEST_F(ToolkitCardReader, TwoSessionsShareAReaderOrOneHoldsItAlone) {
    Page first(service), second(service);
    insertCard(0);
    waitForState(first, kReaderA, "present");
    const std::string alone = connect(first, kReaderA, "exclusive");
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(member(second.call("Connect", readerMember(kReaderA)), "Error"), "ReaderInUse");
    // Must come before the shared connections below, which an exclusive one would keep out.
    first.call("Disconnect", cardMember(alone));

    const std::string one = connect(first, kReaderA), two = connect(second, kReaderA);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    // The second page is refused although it has a shared connection of its own; the first page's
    // is still open.
    EXPECT_EQ(
        member(second.call("Connect", readerMember(kReaderA) + ", \"ShareMode\": \"exclusive\""), "Error"),
        "ReaderInUse");
    // The refused exclusive request must leave both shared connections working.
    for (Page* page : {&first, &second}) {
        const std::string& card = page == &first ? one : two;
        EXPECT_EQ(
            member(page->call("Transmit", cardMember(card) + ", \"APDU\": \"" + kSelectAid + "\""), "SW"),
            "9000");
    }
}

// Both sessions hold shared connections, so what keeps the second out is the transaction alone,
// not the share mode.
TEST_F(ToolkitCardReader, TransactionKeepsTheOtherSessionOutUntilItEnds) {
    Page first(service), second(service);
    insertCard(0);
    waitForState(first, kReaderA, "present");
    const std::string one = connect(first, kReaderA), two = connect(second, kReaderA);
    EXPECT_EQ(first.call("BeginTransaction", cardMember(one)), "{\"Transaction\": true}");
    EXPECT_EQ(member(first.call("BeginTransaction", cardMember(one)), "Error"), "AlreadyInTransaction");
    // Answered at once, not after the other session's transaction.
    EXPECT_EQ(member(second.call("BeginTransaction", cardMember(two)), "Error"), "CardBusy");
    // The second session never began a transaction, yet its plain Transmit is refused too, while
    // the holder's own goes through below.
    EXPECT_EQ(
        member(second.call("Transmit", cardMember(two) + ", \"APDU\": \"" + kSelectAid + "\""), "Error"),
        "CardBusy");
    EXPECT_EQ(member(first.call("Transmit", cardMember(one) + ", \"APDU\": \"" + kSelectAid + "\""), "SW"),
              "9000");
    EXPECT_EQ(first.call("EndTransaction", cardMember(one)), "{\"Transaction\": false}");
    EXPECT_EQ(member(first.call("EndTransaction", cardMember(one)), "Error"), "NotInTransaction");
    // Shows that EndTransaction really freed the card, and that the second connection survived its
    // two refusals.
    EXPECT_EQ(second.call("BeginTransaction", cardMember(two)), "{\"Transaction\": true}");
    EXPECT_EQ(member(second.call("Transmit", cardMember(two) + ", \"APDU\": \"" + kSelectAid + "\""), "SW"),
              "9000");
}

TEST_F(ToolkitCardReader, CardPulledInATransactionIsNamedAndTheConnectionStillCloses) {
    Page page(service);
    insertCard(0);
    waitForState(page, kReaderA, "present");
    const std::string card = connect(page, kReaderA);
    EXPECT_EQ(page.call("BeginTransaction", cardMember(card)), "{\"Transaction\": true}");
    pullCard(0);
    // Without this wait the Transmit below could reach the service before the removal does, and
    // its result would depend on timing.
    waitForState(page, kReaderA, "empty");
    EXPECT_EQ(member(page.call("Transmit", cardMember(card) + ", \"APDU\": \"" + kSelectAid + "\""), "Error"),
              "CardRemoved");
    // Ending the transaction fails as well, but Disconnect must still succeed. Only then does the
    // number stop being known, which turns the last error from CardRemoved into NoConnection.
    EXPECT_EQ(member(page.call("EndTransaction", cardMember(card)), "Error"), "CardRemoved");
    EXPECT_EQ(page.call("Disconnect", cardMember(card)), "{\"Disconnected\": true}");
    EXPECT_EQ(member(page.call("Transmit", cardMember(card) + ", \"APDU\": \"" + kSelectAid + "\""), "Error"),
              "NoConnection");
}

struct BadInputCase {
    const char* label;
    std::string function;
    // A JSON fragment in the form Page::call takes, each member preceded by a comma.
    std::string members;  // "CARD" stands for the open connection's number
    std::string error;
};

// Built at start-up from the strings above; within one source file these are initialised in order
// of definition, so the table must stay below them. Reader B works as the empty reader because
// only card 0 is inserted. The oversized APDU has 2 * 65545 hex digits, thus 65545 bytes, one more
// than an extended command can have: 4 header, 3 length, 65535 data and 2 expected length make
// 65544.
const BadInputCase kBadInputCases[] = {
    {"UnknownReader", "Connect", ", \"Reader\": \"No Such Reader\"", "UnknownReader"},
    {"ReaderMissing", "Connect", "", "BadInput"},
    {"ShareModeUnknown", "Connect", ", \"Reader\": \"" + kReaderA + "\", \"ShareMode\": \"open\"",
     "BadInput"},
    {"ProtocolUnknown", "Connect", ", \"Reader\": \"" + kReaderA + "\", \"Protocol\": \"T2\"", "BadInput"},
    {"EmptyReaderHasNoCard", "Connect", ", \"Reader\": \"" + kReaderB + "\"", "NoCard"},
    {"OddHex", "Transmit", ", \"Card\": \"CARD\", \"APDU\": \"00A404000\"", "BadApdu"},
    {"ForeignCharacters", "Transmit", ", \"Card\": \"CARD\", \"APDU\": \"00A4 0400\"", "BadApdu"},
    {"TooShort", "Transmit", ", \"Card\": \"CARD\", \"APDU\": \"00A404\"", "BadApdu"},
    {"OverExtendedLength", "Transmit",
     ", \"Card\": \"CARD\", \"APDU\": \"" + std::string(2 * 65545, 'A') + "\"", "BadApdu"},
    {"ApduMissing", "Transmit", ", \"Card\": \"CARD\"", "BadInput"},
    {"UnknownCard", "Transmit", ", \"Card\": \"99\", \"APDU\": \"" + kSelectAid + "\"", "NoConnection"},
    {"CardNotANumber", "Transmit", ", \"Card\": \"one\", \"APDU\": \"" + kSelectAid + "\"", "NoConnection"},
    {"CardMissing", "Transmit", ", \"APDU\": \"" + kSelectAid + "\"", "BadInput"},
    {"BadApduInAScript", "TransmitScript", ", \"Card\": \"CARD\", \"Script\": \"" + kSelectAid + ";0A1\"",
     "BadApdu"},
    {"EmptyScript", "TransmitScript", ", \"Card\": \"CARD\", \"Script\": \" ; \"", "BadApdu"},
    {"ScriptOf65Apdus", "TransmitScript",
     ", \"Card\": \"CARD\", \"Script\": \"" +
         [] {
             std::string script;
             // Each APDU is well formed and is accepted in the script test above, so only their
             // number can cause the refusal.
             for (int i = 0; i < 65; ++i) script += kGetTries + ";";
             return script;
         }() +
         "\"",
     "BadApdu"},
    {"SinceNotANumber", "Events", ", \"Since\": \"-1\"", "BadInput"},
    {"DispositionUnknown", "Disconnect", ", \"Card\": \"CARD\", \"Disposition\": \"eject later\"",
     "BadInput"},
    {"NoTransactionToEnd", "EndTransaction", ", \"Card\": \"CARD\"", "NotInTransaction"},
    {"NoPinPad", "StartPinEntry", ", \"Card\": \"CARD\", \"APDU\": \"002000800820FFFFFFFFFFFFFF\"",
     "PinPadUnavailable"},
    {"NoPinEntryStarted", "PinEntryResult", ", \"Card\": \"CARD\"", "NoPinEntry"},
    {"UnknownFunction", "Dispense", "", "UnknownFunction"},
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in Test a second time.
class ToolkitCardReaderBadInput : public ToolkitCardReader,
                                  public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(ToolkitCardReaderBadInput, GetsANamedErrorAndAConsoleLine) {
    const BadInputCase& row = GetParam();
    Page page(service);
    insertCard(0);
    waitForState(page, kReaderA, "present");
    const std::string card = connect(page, kReaderA);
    ASSERT_FALSE(card.empty());
    // Replaces the upper-case placeholder only; the member name "Card" is untouched. The number is
    // known only once the connection is open, so the table can't hold it.
    const std::string members = std::regex_replace(row.members, std::regex("CARD"), card);
    const std::string answer = page.call(row.function, members);
    EXPECT_EQ(member(answer, "Error"), row.error) << answer.substr(0, 300);
    const std::string message = member(answer, "Message");
    EXPECT_FALSE(message.empty()) << answer.substr(0, 300);
    // A function the adapter doesn't know is logged under "Call", not under the name the page
    // sent.
    const std::string function = row.function == "Dispense" ? "Call" : row.function;
    // The console line must carry the same error name and message as the page's answer. On failure
    // only the last 3000 characters of output are shown.
    EXPECT_TRUE(service.printed(korvidane_test::consoleLine("TOOLKIT/CardReader", korvidane_test::Kind::Error,
                                                            function + ": ", row.error + ": " + message)))
        << service.output().substr(service.output().size() > 3000 ? service.output().size() - 3000 : 0);
    // The connection outlives every refusal.
    EXPECT_EQ(member(page.call("Transmit", cardMember(card) + ", \"APDU\": \"" + kSelectAid + "\""), "SW"),
              "9000");
}

INSTANTIATE_TEST_SUITE_P(Calls, ToolkitCardReaderBadInput, ::testing::ValuesIn(kBadInputCases), labelName);

// ---- Release ---------------------------------------------------------------

size_t countEntries(const std::string& folder) {
    size_t count = 0;
    // The iterator leaves out "." and "..", so for /proc/<pid>/task the count is the number of
    // threads.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// The process's descriptors other than TCP sockets: files and the local
// sockets PC/SC talks through, which the page connections' sockets (closed
// by the service a moment after each reply) would blur.
size_t descriptorsBesideTcp(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // These tables list the TCP sockets of the whole network namespace, not just this process; the
    // inode numbers below pick out its own.
    const std::string tcp =
        korvidane_test::readAll(proc + "/net/tcp") + korvidane_test::readAll(proc + "/net/tcp6");
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        // With an error code, a descriptor closed between listing and reading gives an empty
        // target instead of an exception.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8:
        // "12345". Files and pipes give "" and are counted.
        const std::smatch::string_type inode =
            target.rfind("socket:[", 0) == 0 ? target.substr(8, target.size() - 9) : "";
        // The spaces make the whole number match, so inode 123 isn't found inside 12345. Local
        // sockets are not in the TCP tables and are therefore counted.
        if (inode.empty() || tcp.find(" " + inode + " ") == std::string::npos) ++count;
    }
    return count;
}

bool mapped(pid_t pid, const std::string& name) {
    // The maps file shows the path of each mapped library, so a loaded copy is found by its file
    // name.
    return korvidane_test::readAll("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

TEST_F(ToolkitCardReader, ReleaseStopsTheWatcherAndLeavesNoThreadDescriptorOrCopy) {
    const std::string proc = "/proc/" + std::to_string(service.pid());
    // A first session is opened and released before counting, so that anything the service sets up
    // once and keeps isn't taken for a leak of the second session.
    Page warmUp(service);
    warmUp.call("ListReaders");
    warmUp.release();
    const size_t threads = countEntries(proc + "/task"), descriptors = descriptorsBesideTcp(service.pid());

    Page page(service);
    insertCard(0);
    waitForState(page, kReaderA, "present");
    // Starts the watcher thread, which the larger thread count below relies on.
    page.call("Events");
    const std::string card = connect(page, kReaderA);
    EXPECT_EQ(page.call("BeginTransaction", cardMember(card)), "{\"Transaction\": true}");
    // Must be built before release(), which clears the session's number.
    const std::string copy = "CardReader-" + page.sessionId() + ".dylib";
    EXPECT_GT(countEntries(proc + "/task"), threads) << "the watcher runs";
    EXPECT_TRUE(mapped(service.pid(), copy));

    // The checks that follow don't poll: thread, descriptors and copy must all be gone by the time
    // the release is answered.
    page.release();
    EXPECT_EQ(countEntries(proc + "/task"), threads);
    EXPECT_EQ(descriptorsBesideTcp(service.pid()), descriptors);
    EXPECT_FALSE(mapped(service.pid(), copy)) << "the copy is unloaded";
    EXPECT_FALSE(std::filesystem::exists("/tmp/OSKENAKorvidane/" + copy));
    // The transaction went with the session: another page has the card.
    Page other(service);
    // Exclusive access is the stricter proof, since any connection left over from the released
    // session would refuse it.
    const std::string next = connect(other, kReaderA, "exclusive");
    EXPECT_FALSE(next.empty());
}

// ---- The origins file --------------------------------------------------------

TEST_F(ToolkitCardReader, ServesOnlyTheOriginsOfItsFileReadAgainForEachSession) {
    const std::string origins = service.folder() + "/TOOLKIT/CardReader.origins";
    Page local(service, "http://127.0.0.1:8080");
    // The first 12 characters are exactly {"Readers": with its space, enough to tell a list from
    // the plain text of a refusal.
    EXPECT_EQ(local.call("ListReaders").substr(0, 12), "{\"Readers\": ");
    Page bank(service, "https://bank.example");
    EXPECT_EQ(bank.call("ListReaders"), "Origin not listed in TOOLKIT/CardReader.origins");

    // The stream closes at the end of the statement, so the new lines are in the file before the
    // next session reads it.
    std::ofstream(origins, std::ios::app) << ".bank.example\nbank.example\n";
    Page bankAgain(service, "https://bank.example");
    EXPECT_EQ(bankAgain.call("ListReaders").substr(0, 12), "{\"Readers\": ");

    std::filesystem::remove(origins);
    // Uses the default origin, so the refusal comes from the missing file and not from an unusual
    // origin.
    Page refused(service);
    EXPECT_EQ(refused.call("ListReaders"), "Origin not listed in TOOLKIT/CardReader.origins");
    // The console names the file by its resolved path, hence canonical(), which needs the folder
    // itself to exist still.
    EXPECT_TRUE(service.printed(korvidane_test::consoleLine(
        "TOOLKIT/CardReader", korvidane_test::Kind::Error, "Origins file unusable, every origin refused: ",
        std::filesystem::canonical(service.folder()).string() +
            "/TOOLKIT/CardReader.origins (No such file or directory)")));
    // A live session keeps its unlock.
    EXPECT_EQ(local.call("ListReaders").substr(0, 12), "{\"Readers\": ");
}

// ---- The smart card service going away -----------------------------------

pid_t startPcscd() {
    // Returns at once, without waiting for pcscd to be ready; the caller polls for the reader's
    // state instead.
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string log = controlFolder() + "/pcscd-again.log";
        std::FILE* out = std::freopen(log.c_str(), "w", stdout);
        // The child leaves by _exit so that it doesn't run the test program's exit handlers or
        // flush output buffers copied by fork.
        if (out == nullptr || dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
        execlp("pcscd", "pcscd", "-f", "-c", std::getenv("KORVIDANE_TESTCARD_CONF"),
               static_cast<char*>(nullptr));
        // Reached only when execlp fails, since on success it doesn't return.
        _exit(127);
    }
    return pid;
}

void stopPcscd(pid_t pid) {
    kill(pid, SIGTERM);
    // Waits for the process to end and reaps it. This works only for a child of this program, so
    // the harness's pcscd is awaited by another way below.
    waitpid(pid, nullptr, 0);
}

TEST_F(ToolkitCardReader, PcscdStoppingAndComingBackIsNamedNeverAHang) {
    const char* harnessPcscd = std::getenv("KORVIDANE_TESTCARD_PCSCD");
    ASSERT_NE(harnessPcscd, nullptr);
    Page page(service);
    insertCard(0);
    waitForState(page, kReaderA, "present");
    // The watcher must be running before pcscd stops, so that the case also covers a watcher
    // losing its service.
    page.call("Events");
    const std::string card = connect(page, kReaderA);
    ASSERT_FALSE(card.empty());

    // The harness's pcscd is this case's own, not the machine's.
    const pid_t first = static_cast<pid_t>(std::atol(harnessPcscd));
    kill(first, SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process exists. An ended process still
    // counts until its parent reaps it, so this also waits for the harness to do so.
    ASSERT_TRUE(eventually([&] { return kill(first, 0) != 0; }));
    EXPECT_EQ(member(page.call("ListReaders"), "Error"), "ServiceNotRunning");
    const std::string lost =
        member(page.call("Transmit", cardMember(card) + ", \"APDU\": \"" + kSelectAid + "\""), "Error");
    // Either name is accepted: the service may be found missing, or the connection may be found
    // broken.
    EXPECT_TRUE(lost == "ServiceNotRunning" || lost == "ConnectionLost") << lost;
    // Polled because the watcher notices the loss in its own time, while the direct calls above
    // must name it at once.
    EXPECT_TRUE(eventually([&] { return member(page.call("Events"), "Service") == "not running"; }));
    EXPECT_EQ(member(page.call("Connect", readerMember(kReaderA)), "Error"), "ServiceNotRunning");

    // From here on only EXPECT is used, since a failed ASSERT would return before stopPcscd and
    // leave this process running.
    const pid_t second = startPcscd();
    // The same page and session are used, so the adapter must find the new pcscd without being
    // loaded again.
    EXPECT_TRUE(eventually([&] { return stateOf(page, kReaderA) == "present"; }));
    EXPECT_TRUE(eventually([&] { return member(page.call("Events"), "Service") == "running"; }));
    const std::string again = connect(page, kReaderA);
    EXPECT_FALSE(again.empty());
    // The old number belongs to a connection made through the stopped pcscd, yet closing it must
    // still succeed.
    EXPECT_EQ(page.call("Disconnect", cardMember(card)), "{\"Disconnected\": true}");
    // The session ends while pcscd is still there, so the release doesn't meet a second loss of
    // service.
    page.release();
    stopPcscd(second);
}

}  // namespace
