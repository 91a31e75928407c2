// The signer's answers: JSON objects built member by member, the named
// errors pages branch on, and the console lines that go with them.
#pragma once

#include <string>
#include <vector>

namespace signer {

// Errors a page can tell apart by the answer's "Error" member.
enum class Error {
    UnknownFunction,
    ModuleInitFailed,
    UnknownToken,
    TokenRemoved,
    UnknownKey,
    BadDigest,
    WrongMechanism,
    BadFormat,
    PinMissing,
    WrongPin,
    PinLocked,
    PinPadRequired,
    PinPadBusy,
    NoPinPadLogin,
    TokenError,
    Refused,
};

const char* errorName(Error error);

// A flat-or-nested JSON text under construction. Members are appended in
// call order; texts are escaped, so any byte sequence from a token is safe.
class Json {
public:
    Json& text(const char* key, const std::string& value);
    Json& flag(const char* key, bool value);
    // value is an already built JSON text (an object or an array).
    Json& raw(const char* key, const std::string& value);
    // other's members after this one's.
    Json& merge(const Json& other);
    std::string object() const { return "{" + members_ + "}"; }

private:
    void key(const char* name);
    std::string members_;
};

std::string jsonArray(const std::vector<std::string>& objects);
std::string jsonEscaped(const std::string& text);

// The answer {"Error": <name>, "Message": message} with more members (such
// as the PIN flags) after "Message", and its error line.
std::string errorAnswer(Error error, const std::string& message, const Json& more = Json());

// A malloc'd copy of answer, as the service frees answers with free().
char* handOver(const std::string& answer);

// Console lines in the service's format, "[TOOLKIT/SignPad][<kind>]
// message" and the value in the kind's colour.
void consoleLine(const char* message, const std::string& value);
void consoleWarning(const char* message, const std::string& value);
void consoleError(const char* message, const std::string& value);

}  // namespace signer
