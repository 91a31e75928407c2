// Signing digests.
#include "sign.h"

#include <strings.h>

#include "pin_pad.h"
#include "reply.h"

namespace signer {

namespace {

// Turns a signing request into a JSON answer in two stages: the request's own members are checked
// against a mechanism table, and only then is a token looked up and asked about the mechanism.
// signDigest next chooses the session, either one it opens and logs in with the request's PIN or
// one taken from a finished PIN-pad login, and both lead to signIn. SignPlan carries the checked
// values there, so signIn relies on a known mechanism and a digest of fitting length. Helpers
// report failure as a finished answer text, which signDigest returns unchanged.
enum class Form { None, Raw, Der };

struct Mechanism {
    const char* name;
    CK_MECHANISM_TYPE type;
    CK_KEY_TYPE keyType;
    // The digest lengths the mechanism signs: SHA-256 for the RSA ones,
    // SHA-256, -384 or -512 for ECDSA.
    size_t lengths[3];
};

// Zeros in the length column fill unused places. SignPlan and signIn hold pointers into this
// table, which stays valid because it is static.
const Mechanism kMechanisms[] = {
    {"ECDSA", CKM_ECDSA, CKK_EC, {32, 48, 64}},
    {"RSA-PKCS1-SHA256", CKM_RSA_PKCS, CKK_RSA, {32, 0, 0}},
    {"RSA-PSS-SHA256", CKM_RSA_PKCS_PSS, CKK_RSA, {32, 0, 0}},
};

// The DER DigestInfo header of a SHA-256 digest: CKM_RSA_PKCS pads what it
// is given, so the header goes in front of the digest here.
const unsigned char kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// What SignDigest checks before it touches a token.
struct SignPlan {
    const Mechanism* mechanism = nullptr;
    Form form = Form::None;
    Bytes keyId;
    Bytes digest;
};

const Mechanism* mechanismNamed(const std::string& name) {
    for (const Mechanism& mechanism : kMechanisms)
        if (strcasecmp(mechanism.name, name.c_str()) == 0) return &mechanism;
    return nullptr;
}

// The zero test keeps an empty digest from matching a filler entry: for RSA's {32, 0, 0}, length
// 32 fits and length 0 does not.
bool lengthFits(const Mechanism& mechanism, size_t length) {
    for (size_t fit : mechanism.lengths)
        if (fit != 0 && fit == length) return true;
    return false;
}

// Checks the members that need no token; false with the error answer.
bool plan(const SignRequest& request, SignPlan& out, std::string& failure) {
    out.mechanism = mechanismNamed(request.mechanism);
    if (out.mechanism == nullptr) {
        failure = errorAnswer(
            Error::WrongMechanism,
            "Mechanism must be ECDSA, RSA-PKCS1-SHA256 or RSA-PSS-SHA256, not \"" + request.mechanism + "\"");
        return false;
    }
    // Three outcomes: ECDSA with raw or DER in any letter case sets the form, ECDSA with anything
    // else (an empty Format too) fails, and RSA fails unless Format is empty, in which case the
    // form stays None.
    const bool ecdsa = out.mechanism->keyType == CKK_EC;
    if (ecdsa && strcasecmp(request.format.c_str(), "raw") == 0) {
        out.form = Form::Raw;
    } else if (ecdsa && strcasecmp(request.format.c_str(), "DER") == 0) {
        out.form = Form::Der;
    } else if (ecdsa || !request.format.empty()) {
        failure = errorAnswer(Error::BadFormat,
                              ecdsa ? "ECDSA needs Format raw or DER" : "Format applies to ECDSA only");
        return false;
    }
    // Decoding comes before the length check because the table counts decoded bytes: a SHA-256
    // digest is 44 Base64 characters but 32 bytes.
    if (!base64Decoded(request.digest, out.digest)) {
        failure = errorAnswer(Error::BadDigest, "Digest is not Base64");
        return false;
    }
    if (!lengthFits(*out.mechanism, out.digest.size())) {
        failure =
            errorAnswer(Error::BadDigest, std::to_string(out.digest.size()) + " bytes is no digest length " +
                                              out.mechanism->name + " signs");
        return false;
    }
    if (request.keyId.empty() || !hexBytes(request.keyId, out.keyId)) {
        failure = errorAnswer(Error::UnknownKey, "KeyId must be the key's id in hexadecimal");
        return false;
    }
    return true;
}

bool tokenSigns(const Token& token, const Mechanism& mechanism, std::string& failure) {
    CK_MECHANISM_INFO info;
    const CK_RV rv = token.functions->C_GetMechanismInfo(token.slot, mechanism.type, &info);
    // info is filled only by a successful call, so rv is tested before the flags. A mechanism the
    // token knows but cannot sign with arrives below with CKR_OK and gets the WrongMechanism
    // answer.
    if (rv == CKR_OK && (info.flags & CKF_SIGN) != 0) return true;
    if (tokenGone(rv)) {
        failure = tokenFailure("Reading the mechanisms", rv);
    } else {
        failure =
            errorAnswer(Error::WrongMechanism, std::string("the token cannot sign with ") + mechanism.name);
    }
    return false;
}

// Writes a DER length for values up to 65535: below 128 as one byte, otherwise as a count byte and
// the big-endian value. So 70 gives 46, 136 gives 81 88 and 300 gives 82 01 2c in hexadecimal.
void appendLength(Bytes& out, size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(length));
    }
}

// A positive DER INTEGER of the big-endian bytes.
Bytes derInteger(const unsigned char* bytes, size_t length) {
    while (length > 1 && bytes[0] == 0) ++bytes, --length;
    Bytes out = {0x02};
    // DER integers are signed, so a top bit set in the first byte would read as negative. A zero
    // byte in front prevents that and counts in the length: 32 bytes starting with 0x9a get length
    // 33.
    const bool pad = (bytes[0] & 0x80) != 0;
    appendLength(out, length + (pad ? 1 : 0));
    if (pad) out.push_back(0);
    out.insert(out.end(), bytes, bytes + length);
    return out;
}

// PKCS#11 gives ECDSA signatures as r and s of equal length, one after the
// other; DER wraps them as SEQUENCE { INTEGER r, INTEGER s }.
Bytes derSignature(const Bytes& raw) {
    // A 64-byte P-256 signature splits into 32 and 32. With padding, either integer takes at most
    // 35 bytes, so the sequence holds at most 70.
    const size_t half = raw.size() / 2;
    const Bytes r = derInteger(raw.data(), half), s = derInteger(raw.data() + half, half);
    Bytes out = {0x30};
    appendLength(out, r.size() + s.size());
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::string keyFailure(const SignRequest& request) {
    return errorAnswer(Error::UnknownKey, "no private key has the id " + request.keyId);
}

}  // namespace

// Signs in a logged-in session.
static std::string signIn(TokenSession& session, const SignRequest& request, const SignPlan& plan) {
    const std::vector<CK_OBJECT_HANDLE> keys = session.find(CKO_PRIVATE_KEY, &plan.keyId);
    if (keys.empty()) return keyFailure(request);
    Bytes keyType;
    // The attribute arrives as raw bytes, so its size is checked before it is read as a
    // CK_KEY_TYPE. This turns away, for example, an EC key named together with an RSA mechanism
    // before signing starts.
    if (!session.attribute(keys[0], CKA_KEY_TYPE, keyType) || keyType.size() != sizeof(CK_KEY_TYPE) ||
        *reinterpret_cast<const CK_KEY_TYPE*>(keyType.data()) != plan.mechanism->keyType)
        return errorAnswer(Error::WrongMechanism,
                           "the key " + request.keyId + " cannot sign with " + plan.mechanism->name);
    // Declared at function level because mechanism.pParameter may point to it and C_SignInit reads
    // it later. The salt length, 32, equals the SHA-256 digest length.
    CK_RSA_PKCS_PSS_PARAMS pss = {CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM mechanism = {plan.mechanism->type, nullptr, 0};
    if (plan.mechanism->type == CKM_RSA_PKCS_PSS) {
        mechanism.pParameter = &pss;
        mechanism.ulParameterLen = sizeof pss;
    }
    Bytes input;
    // With the 19-byte header, the token gets 51 bytes for CKM_RSA_PKCS; the other mechanisms get
    // the bare digest.
    if (plan.mechanism->type == CKM_RSA_PKCS)
        input.assign(kSha256DigestInfo, kSha256DigestInfo + sizeof kSha256DigestInfo);
    input.insert(input.end(), plan.digest.begin(), plan.digest.end());

    CK_FUNCTION_LIST* functions = session.token().functions;
    CK_RV rv = functions->C_SignInit(session.handle(), &mechanism, keys[0]);
    // These codes say that the key and the mechanism do not go together, so they are answered as
    // WrongMechanism and not as a token failure.
    if (rv == CKR_KEY_TYPE_INCONSISTENT || rv == CKR_KEY_FUNCTION_NOT_PERMITTED ||
        rv == CKR_MECHANISM_INVALID)
        return errorAnswer(Error::WrongMechanism,
                           "the key " + request.keyId + " cannot sign with " + plan.mechanism->name);
    if (rv != CKR_OK) return tokenFailure("Starting the signature", rv);
    CK_ULONG length = 0;
    // A null buffer only asks for the signature's size and leaves the operation active, so the
    // second C_Sign needs no new C_SignInit.
    rv = functions->C_Sign(session.handle(), input.data(), input.size(), nullptr, &length);
    Bytes signature(length);
    if (rv == CKR_OK)
        rv = functions->C_Sign(session.handle(), input.data(), input.size(), signature.data(), &length);
    if (rv != CKR_OK) return tokenFailure("Signing", rv);
    // The size reported first may be larger than the signature. Cutting to the written length must
    // come before derSignature, which finds s by halving the size.
    signature.resize(length);
    if (plan.form == Form::Der) signature = derSignature(signature);
    consoleLine("Signed with key: ", request.keyId + " " + plan.mechanism->name);
    return Json().text("Signature", base64Encoded(signature)).object();
}

std::string signDigest(SignRequest& request) {
    SignPlan checked;
    std::string failure;
    if (!plan(request, checked, failure)) return failure;
    Token token;
    if (!findToken(request.token, token, failure)) return failure;
    if (!tokenSigns(token, *checked.mechanism, failure)) return failure;
    if (!request.pin.present()) {
        if ((token.info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) == 0)
            return errorAnswer(Error::PinMissing, "Pin is needed for this token");
        // The session is owned here, so its destructor logs out and closes it once signIn has
        // returned its answer.
        std::unique_ptr<TokenSession> pinPadSession = takePinPadSession(request.token);
        if (pinPadSession == nullptr)
            return errorAnswer(Error::PinPadRequired, "log in on the token's PIN pad first");
        return signIn(*pinPadSession, request, checked);
    }
    TokenSession session(token);
    CK_RV rv = session.open();
    if (rv != CKR_OK) return tokenFailure("Opening a session", rv);
    rv = session.login(request.pin.bytes(), request.pin.length());
    // The PIN is wiped before the login result is looked at, so success and failure both clear it;
    // signing does not need it.
    request.pin.wipe();
    if (rv != CKR_OK) return loginFailure(token, rv);
    return signIn(session, request, checked);
}

}  // namespace signer
