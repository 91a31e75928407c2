// Tokens, sessions and objects.
#include "token.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "reply.h"

namespace signer {

// Connects the token names that pages use with PKCS#11 slots and sessions. A name joins a module's
// index in loadedModules and a slot id, such as "0:3", so findToken can lead a name from
// presentTokens back to its slot as long as the module order stays the same. The resulting Token
// is copied into a TokenSession, which is used in the order open, login, find or attribute, and
// close. Session methods hand back raw codes or plain results, and tokenFailure and loginFailure
// turn codes into answers.
std::string tokenName(size_t module, CK_SLOT_ID slot) {
    return std::to_string(module) + ":" + std::to_string(slot);
}

std::string paddedText(const unsigned char* field, size_t width) {
    // The width is given because PKCS#11 text fields have no terminating null. Only trailing
    // blanks go, so "My Card   " becomes "My Card", and a field of blanks becomes empty.
    std::string text(reinterpret_cast<const char*>(field), width);
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

Json pinFlags(const CK_TOKEN_INFO& info) {
    return Json()
        .flag("PinCountLow", (info.flags & CKF_USER_PIN_COUNT_LOW) != 0)
        .flag("PinFinalTry", (info.flags & CKF_USER_PIN_FINAL_TRY) != 0)
        .flag("PinLocked", (info.flags & CKF_USER_PIN_LOCKED) != 0);
}

bool tokenGone(CK_RV rv) {
    // The session codes count too, because removing a token also ends the sessions on it and a
    // later call may report only that.
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_HANDLE_INVALID ||
           rv == CKR_SESSION_CLOSED;
}

std::string tokenFailure(const char* step, CK_RV rv) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(rv));
    if (tokenGone(rv))
        return errorAnswer(Error::TokenRemoved, std::string(step) + " found no token: " + code);
    return errorAnswer(Error::TokenError, std::string(step) + " failed: " + code);
}

std::string loginFailure(const Token& token, CK_RV rv) {
    // A refused PIN can change the token's flags, so they are read again, into a copy because
    // token is const. The result of that read is not checked: the login's own rv chooses the
    // answer.
    Token after = token;
    after.functions->C_GetTokenInfo(token.slot, &after.info);
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE)
        return errorAnswer(Error::WrongPin, "the token refused the PIN", pinFlags(after.info));
    if (rv == CKR_PIN_LOCKED)
        return errorAnswer(Error::PinLocked, "the token's PIN is locked", pinFlags(after.info));
    return tokenFailure("Logging in", rv);
}

// Parses "<module>:<slot>" strictly: digits only, nothing after.
static bool parseName(const std::string& name, size_t& module, CK_SLOT_ID& slot) {
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == name.size()) return false;
    // strtoull would accept blanks and signs, so other characters are refused first, as is a
    // second colon. The check above has already refused ":3" and "0:".
    if (name.find_first_not_of("0123456789:") != std::string::npos ||
        name.find(':', colon + 1) != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so it is zeroed once and
    // tested after both numbers. The first conversion stops at the colon.
    errno = 0;
    const unsigned long long moduleNumber = std::strtoull(name.c_str(), nullptr, 10);
    const unsigned long long slotNumber = std::strtoull(name.c_str() + colon + 1, nullptr, 10);
    if (errno != 0) return false;
    module = static_cast<size_t>(moduleNumber);
    slot = static_cast<CK_SLOT_ID>(slotNumber);
    return true;
}

bool findToken(const std::string& name, Token& token, std::string& failure) {
    size_t module = 0;
    CK_SLOT_ID slot = 0;
    const std::vector<Module>& modules = loadedModules();
    // The index is compared with the module count before it is used below; the slot id is left for
    // C_GetSlotInfo to judge.
    if (!parseName(name, module, slot) || module >= modules.size()) {
        failure = errorAnswer(Error::UnknownToken, "no token is named \"" + name + "\"");
        return false;
    }
    token.functions = modules[module].functions;
    token.module = modules[module].name;
    token.slot = slot;
    CK_SLOT_INFO slotInfo;
    CK_RV rv = token.functions->C_GetSlotInfo(slot, &slotInfo);
    if (rv == CKR_SLOT_ID_INVALID) {
        failure = errorAnswer(Error::UnknownToken, "no token is named \"" + name + "\"");
        return false;
    }
    // An empty slot is no error to PKCS#11. Giving it this code makes tokenFailure answer
    // TokenRemoved, while a slot id the module does not know was answered as UnknownToken above.
    if (rv == CKR_OK && (slotInfo.flags & CKF_TOKEN_PRESENT) == 0) rv = CKR_TOKEN_NOT_PRESENT;
    if (rv == CKR_OK) rv = token.functions->C_GetTokenInfo(slot, &token.info);
    if (rv != CKR_OK) {
        failure = tokenFailure("Reading the token", rv);
        return false;
    }
    return true;
}

static std::vector<CK_SLOT_ID> slotsWithToken(CK_FUNCTION_LIST* functions) {
    CK_ULONG count = 0;
    if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    // The second call may return fewer slots than the first counted, for example after a token is
    // pulled out. A failure gives an empty list, so presentTokens goes on with the next module.
    slots.resize(count);
    return slots;
}

std::vector<std::pair<std::string, Token>> presentTokens() {
    std::vector<std::pair<std::string, Token>> tokens;
    const std::vector<Module>& modules = loadedModules();
    for (size_t module = 0; module < modules.size(); ++module) {
        for (CK_SLOT_ID slot : slotsWithToken(modules[module].functions)) {
            Token token;
            token.functions = modules[module].functions;
            token.module = modules[module].name;
            token.slot = slot;
            // A token that cannot be read is left out without ending the listing. Names use the
            // module's index and the slot id, so skipping one does not shift the others.
            if (token.functions->C_GetTokenInfo(slot, &token.info) != CKR_OK) continue;
            if ((token.info.flags & CKF_TOKEN_INITIALIZED) == 0) continue;
            tokens.emplace_back(tokenName(module, slot), token);
        }
    }
    return tokens;
}

CK_RV TokenSession::open() {
    const CK_RV rv =
        token_.functions->C_OpenSession(token_.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle_);
    // Set only on success, so close does not pass on a handle that was never opened.
    open_ = rv == CKR_OK;
    return rv;
}

CK_RV TokenSession::login(const unsigned char* pin, size_t length) {
    CK_RV rv = token_.functions->C_Login(handle_, CKU_USER, const_cast<CK_UTF8CHAR_PTR>(pin), length);
    // Another session of this application may hold the token's login; the
    // logout at close ends it, which is what every call here wants anyway.
    if (rv == CKR_USER_ALREADY_LOGGED_IN) rv = CKR_OK;
    loggedIn_ = rv == CKR_OK;
    return rv;
}

// Logout comes first because C_Logout needs a session that is still open. The flags are reset so
// that the destructor does nothing after an explicit close.
void TokenSession::close() {
    if (loggedIn_) token_.functions->C_Logout(handle_);
    if (open_) token_.functions->C_CloseSession(handle_);
    loggedIn_ = false;
    open_ = false;
    handle_ = CK_INVALID_HANDLE;
}

std::vector<CK_OBJECT_HANDLE> TokenSession::find(CK_OBJECT_CLASS type, const Bytes* id) const {
    CK_ATTRIBUTE wanted[2] = {{CKA_CLASS, &type, sizeof type}, {CKA_ID, nullptr, 0}};
    // With a count of 1 the CKA_ID entry is left out of the search, so a null id matches objects
    // of the class whatever their id.
    CK_ULONG count = 1;
    if (id != nullptr) {
        wanted[1].pValue = const_cast<unsigned char*>(id->data());
        wanted[1].ulValueLen = id->size();
        count = 2;
    }
    std::vector<CK_OBJECT_HANDLE> objects;
    if (token_.functions->C_FindObjectsInit(handle_, wanted, count) != CKR_OK) return objects;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG found = 0;
    // Handles come in batches of up to 16: 20 matches arrive as 16 and 4, and a further call that
    // finds none ends the loop.
    while (token_.functions->C_FindObjects(handle_, batch, 16, &found) == CKR_OK && found > 0)
        objects.insert(objects.end(), batch, batch + found);
    // Ends the search; while one is active, another C_FindObjectsInit in this session would be
    // refused.
    token_.functions->C_FindObjectsFinal(handle_);
    return objects;
}

bool TokenSession::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value) const {
    CK_ATTRIBUTE query = {type, nullptr, 0};
    if (token_.functions->C_GetAttributeValue(handle_, object, &query, 1) != CKR_OK) return false;
    // This marker is the largest CK_ULONG value, so it must be caught before it is used as a size.
    // The first call asked for the length only; the last one fetches the bytes.
    if (query.ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
    value.resize(query.ulValueLen);
    query.pValue = value.data();
    return token_.functions->C_GetAttributeValue(handle_, object, &query, 1) == CKR_OK;
}

}  // namespace signer
