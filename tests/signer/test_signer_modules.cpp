// Which modules the signer loads and what it does when one fails; PIN
// lock-out flags and PIN-pad logins through a module that wraps SoftHSM2.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "token_world.h"

namespace korvidane_signer_test {
namespace {

// Runs signing sessions against a live service to pin down how module loading, PIN handling and
// PIN-pad logins show up in its answers. The fixture registers SoftHSM2 alone before each test,
// and a test then replaces that registration, writes the operator's extra modules file, or
// registers the wrapping module. The wrapping module is steered through environment variables that
// name scratch files: the variables are set before Signer is made, while the files can change
// during a test. From there a test opens a session, takes the token's name from ListTokens and
// passes it to the signing or login call.
const std::string kDigest = sha256("Standing order 40.00 EUR monthly");

class SignerModules : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // GTEST_SKIP returns from SetUp, so TokenWorld::get() below is reached only once the world
        // exists.
        if (!TokenWorld::prepare(why)) GTEST_SKIP() << why;
        // The world outlives a single test, so the registrations are reset here; otherwise a
        // broken or wrapping module from the previous test would still be there.
        TokenWorld::get().registerOnly({{kModuleName, "module: " + TokenWorld::get().softhsm() + "\n"}});
    }
    // The environment belongs to the whole test process, so a variable left set would reach the
    // service of the next test.
    void TearDown() override {
        unsetenv("KORVIDANE_TEST_PIN_TRIES");
        unsetenv("KORVIDANE_TEST_PIN_PAD");
        unsetenv("KORVIDANE_TEST_TOKEN_PULLED");
    }

    // The path lies in the service's own folder, so Signer must exist first. The tests write the
    // file after making Signer and before open().
    std::string extraModulesFile(Signer& signer) {
        return signer.service().folder() + "/TOOLKIT/SignPadModules.txt";
    }
    // KeyId 01 is the EC P-256 key made in TokenWorld::build. An empty pin still sends a Pin
    // member with an empty value; a test that wants no Pin at all has to erase it from the map.
    std::map<std::string, std::string> signing(const std::string& token, const std::string& pin) {
        return {{"Token", token},
                {"KeyId", "01"},
                {"Mechanism", "ECDSA"},
                {"Format", "raw"},
                {"Digest", base64(kDigest)},
                {"Pin", pin}};
    }
};

TEST_F(SignerModules, TheOperatorsExtraModuleIsUsedBesideTheRegisteredOnes) {
    // With no registered module left, a token in the list can only come from the extra file.
    TokenWorld::get().registerOnly({});
    Signer signer;
    // The comment, the blank line and the spaces around the path are there to be ignored: the
    // Module field below must equal the bare path. The unnamed stream closes at the end of the
    // statement, so the file is complete before the session opens.
    std::ofstream(extraModulesFile(signer))
        << "# the software token\n\n  " << TokenWorld::get().softhsm() << "  \n";
    const std::string session = signer.open();
    const std::string answer = signer.call(session, "ListTokens");
    EXPECT_EQ(field(answer, "Module"), TokenWorld::get().softhsm()) << answer;
    EXPECT_EQ(field(answer, "Label"), kTokenLabel);
}

// One row of the failure table. An "@" in either text is replaced by the path of a text file that
// is no library; an empty text means that this source is left alone.
struct FailureCase {
    const char* label;
    // What goes wrong: a registered module file's content, or the extra
    // modules file's content and mode.
    std::string registration;
    std::string extra;
    mode_t extraMode;
};

class ModuleFailure : public SignerModules, public ::testing::WithParamInterface<FailureCase> {};

// Breaks one module source, then expects the same error from listing, signing and listing
// certificates, so one bad module fails the session even where a working one is registered beside
// it.
TEST_P(ModuleFailure, IsANamedErrorForTheWholeSession) {
    const FailureCase& row = GetParam();
    const std::string notALibrary = TokenWorld::get().scratchFile("not-a-library.so");
    std::ofstream(notALibrary) << "text\n";
    std::string registration = row.registration;
    // A registration that is not empty must contain "@": without it find gives npos and replace
    // throws.
    if (!registration.empty()) registration.replace(registration.find("@"), 1, notALibrary);
    // This drops the SoftHSM2 registration from SetUp. Rows that only use the extra file keep it,
    // and the recovery check at the end relies on that.
    if (!registration.empty()) TokenWorld::get().registerOnly({{"broken", registration}});
    Signer signer;
    if (!row.extra.empty()) {
        std::string extra = row.extra;
        if (extra.find("@") != std::string::npos) extra.replace(extra.find("@"), 1, notALibrary);
        std::ofstream(extraModulesFile(signer)) << extra;
        // The mode is set after writing because the umask would otherwise strip bits from a new
        // file, turning 0666 into 0644 under a umask of 022.
        chmod(extraModulesFile(signer).c_str(), row.extraMode);
    }
    const std::string session = signer.open();
    const std::string answer = signer.call(session, "ListTokens");
    EXPECT_EQ(field(answer, "Error"), "ModuleInitFailed") << answer;
    EXPECT_NE(korvidane_test::stripColours(signer.service().output())
                  .find("[TOOLKIT/SignPad][Error] ModuleInitFailed: "),
              std::string::npos);
    // No listing succeeded, so there is no token name to take; "0:0" only fills the member, and
    // the module's error is expected whatever it names.
    EXPECT_EQ(field(signer.call(session, "SignDigest", members(signing("0:0", kPin))), "Error"),
              "ModuleInitFailed");
    EXPECT_EQ(field(signer.call(session, "ListCertificates"), "Error"), "ModuleInitFailed");
    signer.release(session);
    // Only the extra-file rows can recover by removing a file, since their good registration is
    // still in place. The failed session is released first and a new one opened.
    if (!row.extra.empty()) {
        // Put right, a new session finds the token.
        std::filesystem::remove(extraModulesFile(signer));
        const std::string next = signer.open();
        EXPECT_EQ(field(signer.call(next, "ListTokens"), "Label"), kTokenLabel);
    }
}

// The labels become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleFailure,
    ::testing::Values(
        FailureCase{"CriticalRegisteredModuleDoesNotLoad", "module: @\ncritical: yes\n", "", 0644},
        FailureCase{"ExtraModuleDoesNotLoad", "", "@\n", 0644},
        FailureCase{"ExtraModuleMissing", "", "/nonexistent/libmissing.so\n", 0644},
        FailureCase{"ExtraModuleByRelativePath", "", "libsofthsm2.so\n", 0644},
        FailureCase{"ExtraModulesFileWritableByOthers", "", "/usr/lib/softhsm/libsofthsm2.so\n", 0666}),
    [](const auto& info) { return std::string(info.param.label); });

// The wrapping module's registration, its try counter fresh.
void registerLockoutModule(bool pinPad) {
    const std::string tries = TokenWorld::get().scratchFile("pin-tries");
    std::ofstream(tries) << "0\n";
    setenv("KORVIDANE_TEST_PIN_TRIES", tries.c_str(), 1);
    // The variable carries only a path. The file itself is made by typeOnPinPad, so a login can be
    // seen waiting before that.
    if (pinPad) setenv("KORVIDANE_TEST_PIN_PAD", TokenWorld::get().scratchFile("pin-pad").c_str(), 1);
    TokenWorld::get().registerOnly({{"korvidane-lockout", std::string("module: ") + LOCKOUT_MODULE + "\n"}});
}

// The person types pin on the pad. The file appears whole, by a rename: the
// pad polls it, and a half-written one would take a PIN that is not there.
void typeOnPinPad(const std::string& pin) {
    // The temporary name is in the same folder as the pad file, which keeps the rename within one
    // file system and therefore atomic.
    const std::string pad = TokenWorld::get().scratchFile("pin-pad");
    std::ofstream(pad + ".typing") << pin << "\n";
    std::filesystem::rename(pad + ".typing", pad);
}

// The token is present while it is listed and vanishes before it signs, so the error has to come
// from the signing call and not from an unknown token name.
TEST_F(SignerModules, ATokenPulledDuringTheCallIsNamedAndLeavesNoSessionBehind) {
    registerLockoutModule(false);
    const std::string pulled = TokenWorld::get().scratchFile("token-pulled");
    // The variable is set from the start, but the file it names is created only after ListTokens;
    // removing the file puts the token back.
    setenv("KORVIDANE_TEST_TOKEN_PULLED", pulled.c_str(), 1);
    Signer signer;
    const std::string session = signer.open();
    const std::string token = field(signer.call(session, "ListTokens"), "Token");
    std::ofstream(pulled) << "pulled\n";
    const std::string answer = signer.call(session, "SignDigest", members(signing(token, kPin)));
    EXPECT_EQ(field(answer, "Error"), "TokenRemoved") << answer;
    // Put back, the token signs in the same session: the failed call left
    // no session or login that would get in the way.
    std::filesystem::remove(pulled);
    EXPECT_NE(field(signer.call(session, "SignDigest", members(signing(token, kPin))), "Signature"),
              "<none>");
}

TEST_F(SignerModules, AnEmptyPinIsAMissingPinAndCostsTheTokenNoTry) {
    registerLockoutModule(false);
    Signer signer;
    const std::string session = signer.open();
    const std::string token = field(signer.call(session, "ListTokens"), "Token");
    EXPECT_EQ(field(signer.call(session, "SignDigest", members(signing(token, ""))), "Error"), "PinMissing");
    // One wrong PIN is enough to raise PinCountLow, as the first step of the lock-out test shows,
    // so "false" here proves that the empty PIN never counted as a try.
    EXPECT_EQ(flagField(signer.call(session, "ListTokens"), "PinCountLow"), "false");
}

struct TryStep {
    const char* pin;  // "right" or a wrong PIN
    const char* error;
    const char* countLow;
    const char* finalTry;
    const char* locked;
};

// The first wrong PIN sets PinCountLow and the right one clears it. Then three wrong PINs in a row
// give low, low with final try, and locked; once locked, the other two flags are off and even the
// right PIN is refused.
TEST_F(SignerModules, LockOutFlagsFollowTheTokensTryCounterAcrossSessions) {
    registerLockoutModule(false);
    Signer signer;
    const std::vector<TryStep> steps = {
        {"1111", "WrongPin", "true", "false", "false"},  {"right", "<none>", "false", "false", "false"},
        {"1111", "WrongPin", "true", "false", "false"},  {"2222", "WrongPin", "true", "true", "false"},
        {"3333", "PinLocked", "false", "false", "true"}, {"right", "PinLocked", "false", "false", "true"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const TryStep& step = steps[i];
        // A new session for every try: the count is the token's, not the session's.
        const std::string session = signer.open();
        const std::string token = field(signer.call(session, "ListTokens"), "Token");
        const std::string pin = std::string(step.pin) == "right" ? kPin : step.pin;
        const std::string answer = signer.call(session, "SignDigest", members(signing(token, pin)));
        EXPECT_EQ(field(answer, "Error"), step.error) << i << answer;
        // The flags are read from a fresh listing, because the one taken before the attempt shows
        // the state the previous step left.
        const std::string listed = signer.call(session, "ListTokens");
        EXPECT_EQ(flagField(listed, "PinCountLow"), step.countLow) << i;
        EXPECT_EQ(flagField(listed, "PinFinalTry"), step.finalTry) << i;
        EXPECT_EQ(flagField(listed, "PinLocked"), step.locked) << i;
        signer.release(session);
    }
}

TEST_F(SignerModules, APinPadLoginWaitsOnTheAdaptersThreadAndThenSigns) {
    registerLockoutModule(true);
    Signer signer;
    const std::string session = signer.open();
    const std::string listed = signer.call(session, "ListTokens");
    const std::string token = field(listed, "Token");
    EXPECT_EQ(flagField(listed, "PinPad"), "true");
    std::map<std::string, std::string> request = signing(token, "");
    // The request carries no Pin member at all, which on a PIN-pad token calls for a login first
    // and gives PinPadRequired until there is one.
    request.erase("Pin");
    EXPECT_EQ(field(signer.call(session, "SignDigest", members(request)), "Error"), "PinPadRequired");
    EXPECT_EQ(field(signer.call(session, "PollPinPadLogin"), "Error"), "NoPinPadLogin");
    EXPECT_EQ(field(signer.call(session, "StartPinPadLogin", members({{"Token", token}})), "State"),
              "Waiting");
    // While the person has not typed, other calls are answered.
    EXPECT_EQ(field(signer.call(session, "PollPinPadLogin"), "State"), "Waiting");
    EXPECT_EQ(field(signer.call(session, "ListTokens"), "Token"), token);
    EXPECT_EQ(field(signer.call(session, "StartPinPadLogin", members({{"Token", token}})), "Error"),
              "PinPadBusy");
    typeOnPinPad(kPin);
    // The wait ends on any state other than Waiting, so a failed login stops it at once and the
    // next check shows which state it was. That check polls again, so a finished login must keep
    // reporting LoggedIn.
    EXPECT_TRUE(
        eventually([&] { return field(signer.call(session, "PollPinPadLogin"), "State") != "Waiting"; }));
    EXPECT_EQ(field(signer.call(session, "PollPinPadLogin"), "State"), "LoggedIn");
    const std::string answer = signer.call(session, "SignDigest", members(request));
    // A raw P-256 signature is r and s at 32 bytes each, so 64 bytes.
    EXPECT_EQ(unbase64(field(answer, "Signature")).size(), 64u) << answer;
    // One login, one signature.
    EXPECT_EQ(field(signer.call(session, "SignDigest", members(request)), "Error"), "PinPadRequired");
}

// Nobody types a PIN before the release, so the service has to end the waiting login by itself;
// the printed line shows that the adapter's state was released.
TEST_F(SignerModules, ReleasingASessionEndsAWaitingPinPadLogin) {
    registerLockoutModule(true);
    Signer signer;
    const std::string session = signer.open();
    const std::string token = field(signer.call(session, "ListTokens"), "Token");
    EXPECT_EQ(field(signer.call(session, "StartPinPadLogin", members({{"Token", token}})), "State"),
              "Waiting");
    signer.release(session);
    EXPECT_TRUE(
        signer.service().printed(korvidane_service_test::normalLine("Release adapter state: ", "Success")));
    // The service goes on, and a new session can sign with a typed PIN.
    const std::string next = signer.open();
    // The token name from the first session is used again. Waiting, rather than PinPadBusy, shows
    // that the ended login no longer holds the pad.
    EXPECT_EQ(field(signer.call(next, "StartPinPadLogin", members({{"Token", token}})), "State"), "Waiting");
    typeOnPinPad(kPin);
    EXPECT_TRUE(
        eventually([&] { return field(signer.call(next, "PollPinPadLogin"), "State") == "LoggedIn"; }));
}

}  // namespace
}  // namespace korvidane_signer_test
