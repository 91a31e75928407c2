// Tokens of the loaded modules: naming them for pages, finding them again,
// PKCS#11 sessions that always close (and log out), and object lookup.
#pragma once

#include <string>
#include <vector>

#include "modules.h"
#include "reply.h"

namespace signer {

using Bytes = std::vector<unsigned char>;

struct Token {
    CK_FUNCTION_LIST* functions = nullptr;
    std::string module;
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
};

// The page's name of a token: "<module number>:<slot id>".
std::string tokenName(size_t module, CK_SLOT_ID slot);
// Finds the token of name; false with an UnknownToken or TokenRemoved
// answer in failure.
bool findToken(const std::string& name, Token& token, std::string& failure);
// The tokens present in every slot of every module, initialised ones only.
std::vector<std::pair<std::string, Token>> presentTokens();

// Whether rv says the token went away during the call.
bool tokenGone(CK_RV rv);
// The answer for a PKCS#11 failure of step that no other error names.
std::string tokenFailure(const char* step, CK_RV rv);
// The answer for a failed login: WrongPin or PinLocked with the token's
// PIN flags as they are after the try, or the plain failure.
std::string loginFailure(const Token& token, CK_RV rv);

// One PKCS#11 session on a token, closed (after a logout when it logged
// in) when it goes out of scope, so no path leaves a session or a login.
class TokenSession {
public:
    explicit TokenSession(const Token& token) : token_(token) {}
    ~TokenSession() { close(); }
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    CK_RV open();
    // pin null logs in through the token's own PIN pad.
    CK_RV login(const unsigned char* pin, size_t length);
    void close();

    CK_SESSION_HANDLE handle() const { return handle_; }
    const Token& token() const { return token_; }
    // Object handles of the class, with the CKA_ID id when id is non-null.
    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS type, const Bytes* id) const;
    // The value of an attribute; false when the object has none.
    bool attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value) const;

private:
    Token token_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    bool open_ = false;
    bool loggedIn_ = false;
};

// The token's PIN state as pages see it: "PinCountLow", "PinFinalTry",
// "PinLocked".
Json pinFlags(const CK_TOKEN_INFO& info);

// A token's fixed-width, blank-padded text field as a plain text.
std::string paddedText(const unsigned char* field, size_t width);

}  // namespace signer
