// TOOLKIT/SignPad in the running service, on a SoftHSM2 token: listing,
// signing with each mechanism and form (every signature checked by openssl
// against the certificate), and the named errors of bad requests.
#include <gtest/gtest.h>

#include "token_world.h"

namespace korvidane_signer_test {
namespace {

// Requests go through a session of the service to a software token, and the answers are read back
// field by field. The fixture prepares the shared TokenWorld, registers one module and builds a
// Signer; a test then opens a session, asks ListTokens for the token's name and puts that name
// into its SignDigest request. Signatures come back in base64 and are decoded before openssl
// checks them. The digest is 32 raw bytes, not hexadecimal text, and is shared by the signing
// tests.
const std::string kDigest = sha256("Transfer 120.00 EUR to DE02 1203 0000 0000 2020 51");

// Whether openssl, given only the certificate, accepts signature of digest.
bool opensslVerifies(const Key& key, const std::string& mechanism, const std::string& format,
                     const std::string& digest, const std::string& signature) {
    // The scratch files have fixed names and are overwritten on each call, so two checks must not
    // run at once in the same folder.
    const TokenWorld& world = TokenWorld::get();
    std::ofstream(world.scratchFile("digest.bin"), std::ios::binary) << digest;
    std::ofstream(world.scratchFile("signature.bin"), std::ios::binary) << signature;
    std::string out, options;
    std::string signatureFile = world.scratchFile("signature.bin");
    // digest:sha256 tells openssl that the input is already a SHA-256 digest. For PSS the salt
    // must be exactly 32 bytes, so a signature with another salt length is rejected. ECDSA, in
    // either spelling, matches neither name and gets no options.
    if (mechanism == "RSA-PKCS1-SHA256") options = " -pkeyopt digest:sha256";
    if (mechanism == "RSA-PSS-SHA256")
        options = " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt digest:sha256";
    if (format == "raw") {
        // openssl reads ECDSA signatures as DER only: it builds the DER form
        // of r and s itself here.
        const size_t half = signature.size() / 2;
        std::string r, s;
        for (size_t i = 0; i < signature.size(); ++i) {
            char hex[3];
            // The cast keeps the byte positive. Where char is signed, e3 would otherwise print as
            // ffffffe3 and be cut to ff by the three-byte buffer.
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(signature[i]));
            (i < half ? r : s) += hex;
        }
        // Given as 0x numbers, r and s become positive DER integers: openssl puts a zero byte
        // before a set top bit and drops surplus leading zeros.
        std::ofstream(world.scratchFile("signature.conf"))
            << "asn1=SEQUENCE:signature\n[signature]\nr=INTEGER:0x" << r << "\ns=INTEGER:0x" << s << "\n";
        signatureFile = world.scratchFile("signature.der");
        if (runCommand("openssl asn1parse -genconf " + world.scratchFile("signature.conf") + " -noout -out " +
                           signatureFile,
                       out) != 0)
            return false;
    }
    // The public key comes from the certificate. Both the exit code and the message must agree, so
    // a failed run of openssl counts as not verified.
    return runCommand("openssl pkeyutl -verify -certin -inkey " + key.certificate + " -in " +
                          world.scratchFile("digest.bin") + " -sigfile " + signatureFile + options,
                      out) == 0 &&
           out.find("Signature Verified Successfully") != std::string::npos;
}

class SignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // GTEST_SKIP returns from SetUp and the test body does not run, so nothing uses the still
        // empty signer_.
        if (!TokenWorld::prepare(why)) GTEST_SKIP() << why;
        TokenWorld::get().registerOnly({{kModuleName, "module: " + TokenWorld::get().softhsm() + "\n"}});
        // Built after the registration, so that the service finds just this module from its start.
        signer_ = std::make_unique<Signer>();
    }

    // The name ListTokens gives the test token.
    std::string tokenName(const std::string& session) {
        return field(signer_->call(session, "ListTokens"), "Token");
    }
    std::string sign(const std::string& session, const std::map<std::string, std::string>& request) {
        return signer_->call(session, "SignDigest", members(request));
    }

    std::unique_ptr<Signer> signer_;
};

TEST_F(SignerTest, ListsOnlyTheTokenOfTheTestsOwnRegistration) {
    const std::string session = signer_->open();
    const std::string answer = signer_->call(session, "ListTokens");
    EXPECT_EQ(field(answer, "Module"), kModuleName) << answer;
    // The second search starts one character past the first hit; finding nothing means there is
    // exactly one entry. Had the first search failed, the check above would already have reported
    // it.
    EXPECT_EQ(answer.find("\"Module\"", answer.find("\"Module\"") + 1), std::string::npos) << answer;
    EXPECT_EQ(field(answer, "Label"), kTokenLabel);
    EXPECT_EQ(field(answer, "Manufacturer"), "SoftHSM project");
    EXPECT_EQ(field(answer, "Model"), "SoftHSM v2");
    EXPECT_NE(field(answer, "Serial"), "<none>");
    for (const char* flag : {"PinPad", "PinCountLow", "PinFinalTry", "PinLocked"})
        EXPECT_EQ(flagField(answer, flag), "false") << flag;
    EXPECT_TRUE(signer_->service().printed(korvidane_test::consoleLine(
        "TOOLKIT/SignPad", korvidane_test::Kind::Normal, "PKCS#11 module: ", kModuleName)));
}

TEST_F(SignerTest, ListsBothCertificatesWithoutALogin) {
    const std::string session = signer_->open();
    const std::string token = tokenName(session);
    // An empty request covers all tokens, the other names one; with a single token both must list
    // the same two certificates.
    for (const std::string& request : {std::string(), members({{"Token", token}})}) {
        const std::string answer = signer_->call(session, "ListCertificates", request);
        for (const Key* key : {&TokenWorld::get().ec(), &TokenWorld::get().rsa()}) {
            const size_t at = answer.find("\"Id\": \"" + key->id + "\"");
            ASSERT_NE(at, std::string::npos) << answer;
            // The Id may stand anywhere in its entry, so the text is cut at the last opening brace
            // before it; the fields read next then belong to this certificate, whatever the order
            // of the list.
            const std::string entry = answer.substr(answer.rfind('{', at));
            EXPECT_EQ(field(entry, "Token"), token);
            EXPECT_EQ(field(entry, "Label"), "cert" + key->id);
            EXPECT_EQ(unbase64(field(entry, "Certificate")), key->der);
            EXPECT_EQ(field(entry, "Subject"), "O=Korvidane,CN=Signer " + key->id);
            EXPECT_EQ(field(entry, "NotBefore").size(), 20u);
            // The times are compared as text, which follows the calendar only while they have a
            // fixed width and the largest unit first.
            EXPECT_LT(field(entry, "NotBefore"), field(entry, "NotAfter"));
        }
    }
}

// ec picks the key, and an empty format means that the request has no Format member, as the RSA
// mechanisms require.
struct SignCase {
    const char* label;
    bool ec;
    const char* mechanism;
    const char* format;
};

class SignsDigests : public SignerTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(SignsDigests, WithEachMechanismAndFormOpensslAcceptsAndATamperedDigestFails) {
    const SignCase& row = GetParam();
    const Key& key = row.ec ? TokenWorld::get().ec() : TokenWorld::get().rsa();
    const std::string session = signer_->open();
    std::map<std::string, std::string> request = {{"Token", tokenName(session)},
                                                  {"KeyId", key.id},
                                                  {"Pin", kPin},
                                                  {"Mechanism", row.mechanism},
                                                  {"Digest", base64(kDigest)}};
    if (*row.format != '\0') request["Format"] = row.format;
    const std::string answer = sign(session, request);
    const std::string signature = unbase64(field(answer, "Signature"));
    ASSERT_FALSE(signature.empty()) << answer;
    // Raw ECDSA is 32 bytes each for r and s, and the RSA signature is 256 bytes, a 2048-bit key.
    // DER has no fixed length: two 33-byte integers give 2 + 2 + 33 + 2 + 33 = 72 bytes, smaller
    // ones fewer, so there the size is compared with itself.
    const size_t expectedSize = std::string(row.format) == "raw" ? 64 : row.ec ? signature.size() : 256;
    EXPECT_EQ(signature.size(), expectedSize);
    if (std::string(row.format) == "DER") {
        // 0x30 is the tag of a DER SEQUENCE.
        EXPECT_EQ(signature[0], '\x30');
    }
    EXPECT_TRUE(opensslVerifies(key, row.mechanism, row.format, kDigest, signature));
    std::string tampered = kDigest;
    tampered[7] ^= 0x01;
    // One flipped bit must be enough to fail. The accepted digest is checked first, since a broken
    // openssl call would also return false here.
    EXPECT_FALSE(opensslVerifies(key, row.mechanism, row.format, tampered, signature));
    // The PIN went to the token only: neither the answer nor the console shows it.
    EXPECT_EQ(answer.find(kPin), std::string::npos);
    EXPECT_EQ(signer_->service().output().find(kPin), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Mechanisms, SignsDigests,
                         ::testing::Values(SignCase{"EcdsaRaw", true, "ECDSA", "raw"},
                                           SignCase{"EcdsaDer", true, "ECDSA", "DER"},
                                           SignCase{"EcdsaNamesInOtherCase", true, "ecdsa", "der"},
                                           SignCase{"RsaPkcs1", false, "RSA-PKCS1-SHA256", ""},
                                           SignCase{"RsaPss", false, "RSA-PSS-SHA256", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

struct RefusalCase {
    const char* label;
    std::map<std::string, std::string> changes;  // an empty value drops the member
    const char* error;
};

class RefusesBadRequests : public SignerTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each row alters a request that would otherwise be signed, so the error can come only from the
// row's changes.
TEST_P(RefusesBadRequests, WithTheNamedErrorAndItsConsoleLine) {
    const RefusalCase& row = GetParam();
    const std::string session = signer_->open();
    std::map<std::string, std::string> request = {
        {"Token", tokenName(session)}, {"KeyId", "01"},   {"Pin", kPin},
        {"Mechanism", "ECDSA"},        {"Format", "raw"}, {"Digest", base64(kDigest)}};
    // A new value replaces or adds a member: {"KeyId", "02"} moves the request to the RSA key,
    // while {"Pin", ""} removes Pin altogether.
    for (const auto& [key, value] : row.changes) {
        if (value.empty())
            request.erase(key);
        else
            request[key] = value;
    }
    const std::string answer = sign(session, request);
    EXPECT_EQ(field(answer, "Error"), row.error) << answer;
    EXPECT_EQ(field(answer, "Signature"), "<none>");
    const std::string line = "[TOOLKIT/SignPad][Error] " + std::string(row.error) + ": ";
    EXPECT_NE(korvidane_test::stripColours(signer_->service().output()).find(line), std::string::npos);
    // The session is still sound: the same session signs afterwards.
    request = {{"Token", tokenName(session)},
               {"KeyId", "02"},
               {"Pin", kPin},
               {"Mechanism", "RSA-PSS-SHA256"},
               {"Digest", base64(kDigest)}};
    // The other key and a correct PIN now succeed, so the refusal neither ended the session nor
    // locked the token.
    EXPECT_NE(field(sign(session, request), "Signature"), "<none>");
}

// Has to stand after kDigest: globals in one file are initialised in order, and this one reads it.
const std::string kShortDigest = base64(kDigest.substr(0, 31));

// Rows that switch to an RSA mechanism also drop Format where another error is expected, because
// RSA with a Format is itself refused as BadFormat. The SHA-384 row sends 32 + 16 = 48 bytes, a
// valid length for another hash but not for this mechanism.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusesBadRequests,
    ::testing::Values(
        RefusalCase{"WrongPin", {{"Pin", "000000"}}, "WrongPin"},
        RefusalCase{"NoPin", {{"Pin", ""}}, "PinMissing"},
        RefusalCase{"UnknownKey", {{"KeyId", "7f"}}, "UnknownKey"},
        RefusalCase{"KeyIdNotHexadecimal", {{"KeyId", "0x01"}}, "UnknownKey"},
        RefusalCase{"NoKeyId", {{"KeyId", ""}}, "UnknownKey"},
        RefusalCase{"UnknownToken", {{"Token", "7:4242"}}, "UnknownToken"},
        RefusalCase{"TokenNameOfNoForm", {{"Token", "Korvidane Test Token"}}, "UnknownToken"},
        RefusalCase{"NoToken", {{"Token", ""}}, "UnknownToken"},
        RefusalCase{"DigestOneByteShort", {{"Digest", kShortDigest}}, "BadDigest"},
        RefusalCase{"DigestOfSha1Length", {{"Digest", base64(kDigest.substr(0, 20))}}, "BadDigest"},
        RefusalCase{"RsaDigestOfSha384Length",
                    {{"KeyId", "02"},
                     {"Mechanism", "RSA-PKCS1-SHA256"},
                     {"Format", ""},
                     {"Digest", base64(kDigest + kDigest.substr(0, 16))}},
                    "BadDigest"},
        RefusalCase{"DigestNotBase64", {{"Digest", "not base64 at all!"}}, "BadDigest"},
        RefusalCase{"NoDigest", {{"Digest", ""}}, "BadDigest"},
        RefusalCase{"UnknownMechanism", {{"Mechanism", "RSA-PKCS1-SHA1"}}, "WrongMechanism"},
        RefusalCase{
            "RsaMechanismOnTheEcKey", {{"Mechanism", "RSA-PSS-SHA256"}, {"Format", ""}}, "WrongMechanism"},
        RefusalCase{"EcdsaOnTheRsaKey", {{"KeyId", "02"}}, "WrongMechanism"},
        RefusalCase{"EcdsaWithoutFormat", {{"Format", ""}}, "BadFormat"},
        RefusalCase{"EcdsaWithAnotherFormat", {{"Format", "P1363"}}, "BadFormat"},
        RefusalCase{"RsaWithFormat", {{"KeyId", "02"}, {"Mechanism", "RSA-PKCS1-SHA256"}}, "BadFormat"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SignerTest, AWrongPinAnswerCarriesThePinFlagsAsTheTokenListsThem) {
    const std::string session = signer_->open();
    const std::string answer = sign(session, {{"Token", tokenName(session)},
                                              {"KeyId", "01"},
                                              {"Pin", "1111"},
                                              {"Mechanism", "ECDSA"},
                                              {"Format", "raw"},
                                              {"Digest", base64(kDigest)}});
    EXPECT_EQ(field(answer, "Error"), "WrongPin");
    const std::string listed = signer_->call(session, "ListTokens");
    // The flags are compared with a fresh listing, not with fixed values, so the test holds
    // however the token counts wrong tries. Only PinLocked is fixed: one wrong PIN must not lock.
    for (const char* flag : {"PinCountLow", "PinFinalTry", "PinLocked"})
        EXPECT_EQ(flagField(answer, flag), flagField(listed, flag)) << flag;
    EXPECT_EQ(flagField(answer, "PinLocked"), "false");
}

// Were the flag ignored, the base64 text itself would be tried as the PIN and no signature would
// come back.
TEST_F(SignerTest, APinSentWithTheBase64FlagIsDecodedBeforeTheLogin) {
    const std::string session = signer_->open();
    const std::string answer = signer_->call(session, "SignDigest",
                                             members({{"Token", tokenName(session)},
                                                      {"KeyId", "02"},
                                                      {"Pin", base64(kPin)},
                                                      {"Pin_KorvidaneBase64Flag", "true"},
                                                      {"Mechanism", "RSA-PKCS1-SHA256"},
                                                      {"Digest", base64(kDigest)}}));
    EXPECT_TRUE(opensslVerifies(TokenWorld::get().rsa(), "RSA-PKCS1-SHA256", "", kDigest,
                                unbase64(field(answer, "Signature"))))
        << answer;
}

TEST_F(SignerTest, UnknownFunctionIsNamed) {
    const std::string session = signer_->open();
    EXPECT_EQ(field(signer_->call(session, "SignText"), "Error"), "UnknownFunction");
}

TEST_F(SignerTest, WithoutTokensListsNoneAndAnOldTokenNameIsUnknown) {
    // The name must be read while the token is still visible; later it serves as a well-formed
    // name that matches nothing.
    const std::string oldName = tokenName(signer_->open());
    signer_.reset();
    setenv("SOFTHSM2_CONF", TokenWorld::get().emptyConfiguration().c_str(), 1);
    Signer empty;
    // The variable is restored before the first call, so the new service must have taken the empty
    // configuration while it was built. Later tests find the token again.
    setenv("SOFTHSM2_CONF", TokenWorld::get().tokenConfiguration().c_str(), 1);
    const std::string session = empty.open();
    EXPECT_EQ(empty.call(session, "ListTokens"), R"({"Tokens": []})");
    EXPECT_EQ(empty.call(session, "ListCertificates"), R"({"Certificates": []})");
    const std::string answer = empty.call(session, "SignDigest",
                                          members({{"Token", oldName},
                                                   {"KeyId", "01"},
                                                   {"Pin", kPin},
                                                   {"Mechanism", "ECDSA"},
                                                   {"Format", "raw"},
                                                   {"Digest", base64(kDigest)}}));
    EXPECT_EQ(field(answer, "Error"), "UnknownToken") << answer;
}

// Both sessions use the token name that first was given, so a name is not tied to one session.
// After first is released, openssl checks the second session's signature in full: a logout or
// unload shared by both would show here.
TEST_F(SignerTest, TwoLiveSessionsSignAndReleasingOneLeavesTheOther) {
    const std::string first = signer_->open(), second = signer_->open();
    const std::map<std::string, std::string> request = {
        {"Token", tokenName(first)}, {"KeyId", "01"},   {"Pin", kPin},
        {"Mechanism", "ECDSA"},      {"Format", "DER"}, {"Digest", base64(kDigest)}};
    EXPECT_NE(field(sign(first, request), "Signature"), "<none>");
    EXPECT_NE(field(sign(second, request), "Signature"), "<none>");
    signer_->release(first);
    const std::string answer = sign(second, request);
    EXPECT_TRUE(opensslVerifies(TokenWorld::get().ec(), "ECDSA", "DER", kDigest,
                                unbase64(field(answer, "Signature"))))
        << answer;
}

}  // namespace
}  // namespace korvidane_signer_test
