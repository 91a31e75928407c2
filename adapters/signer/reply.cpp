// The signer's answers and console lines.
#include "reply.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace signer {

const char* errorName(Error error) {
    switch (error) {
    case Error::UnknownFunction:
        return "UnknownFunction";
    case Error::ModuleInitFailed:
        return "ModuleInitFailed";
    case Error::UnknownToken:
        return "UnknownToken";
    case Error::TokenRemoved:
        return "TokenRemoved";
    case Error::UnknownKey:
        return "UnknownKey";
    case Error::BadDigest:
        return "BadDigest";
    case Error::WrongMechanism:
        return "WrongMechanism";
    case Error::BadFormat:
        return "BadFormat";
    case Error::PinMissing:
        return "PinMissing";
    case Error::WrongPin:
        return "WrongPin";
    case Error::PinLocked:
        return "PinLocked";
    case Error::PinPadRequired:
        return "PinPadRequired";
    case Error::PinPadBusy:
        return "PinPadBusy";
    case Error::NoPinPadLogin:
        return "NoPinPadLogin";
    case Error::TokenError:
        return "TokenError";
    }
    return "TokenError";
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

static void printLine(const char* kind, const char* colour, const char* message, const std::string& value) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
    // One write per line, so lines of the service's other threads never
    // land inside it.
    std::string line = std::string("\x1b[1m") + stamp + "\x1b[0m\x1b[1m[SignPad][" + kind + "] " + message +
                       "\x1b[0m" + colour + value + "\x1b[0m\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void consoleLine(const char* message, const std::string& value) {
    printLine("Normal", "\x1b[32m", message, value);
}
void consoleWarning(const char* message, const std::string& value) {
    printLine("Warning", "\x1b[33m", message, value);
}
void consoleError(const char* message, const std::string& value) {
    printLine("Error", "\x1b[31m", message, value);
}

}  // namespace signer
