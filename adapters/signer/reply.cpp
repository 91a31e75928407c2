// The signer's answers and console lines.
#include "reply.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_support.h"

namespace signer {

const char* errorName(Error error) {
    // In the order of the enumeration.
    static const char* const names[] = {
        "UnknownFunction", "ModuleInitFailed", "UnknownToken", "TokenRemoved", "UnknownKey", "BadDigest",
        "WrongMechanism",  "BadFormat",        "PinMissing",   "WrongPin",     "PinLocked",  "PinPadRequired",
        "PinPadBusy",      "NoPinPadLogin",    "TokenError",   "Refused"};
    static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(Error::Refused) + 1);
    return names[static_cast<size_t>(error)];
}

std::string jsonEscaped(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7f) {
            // Token labels are blank-padded bytes of any encoding; escaping
            // every byte outside printable ASCII keeps the answer valid JSON.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", ch);
            out += escape;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

void Json::key(const char* name) {
    if (!members_.empty()) members_ += ", ";
    members_ += jsonEscaped(name) + ": ";
}

Json& Json::text(const char* name, const std::string& value) {
    key(name);
    members_ += jsonEscaped(value);
    return *this;
}

Json& Json::flag(const char* name, bool value) {
    key(name);
    members_ += value ? "true" : "false";
    return *this;
}

Json& Json::raw(const char* name, const std::string& value) {
    key(name);
    members_ += value;
    return *this;
}

std::string jsonArray(const std::vector<std::string>& objects) {
    std::string out = "[";
    for (size_t i = 0; i < objects.size(); ++i) out += (i == 0 ? "" : ", ") + objects[i];
    return out + "]";
}

Json& Json::merge(const Json& other) {
    if (!members_.empty() && !other.members_.empty()) members_ += ", ";
    members_ += other.members_;
    return *this;
}

std::string errorAnswer(Error error, const std::string& message, const Json& more) {
    consoleError((std::string(errorName(error)) + ": ").c_str(), message);
    return Json().text("Error", errorName(error)).text("Message", message).merge(more).object();
}

char* handOver(const std::string& answer) {
    char* copy = static_cast<char*>(std::malloc(answer.size() + 1));
    if (copy != nullptr) std::memcpy(copy, answer.c_str(), answer.size() + 1);
    return copy;
}

void consoleLine(const char* message, const std::string& value) {
    KorvidaneAdapter_printLine(message, value.c_str());
}
void consoleWarning(const char* message, const std::string& value) {
    KorvidaneAdapter_printWarningLine(message, value.c_str());
}
void consoleError(const char* message, const std::string& value) {
    KorvidaneAdapter_printErrorLine(message, value.c_str());
}

}  // namespace signer
