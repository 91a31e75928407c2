// Requests as pages send them, run in process from the "Parameter" text to
// the reply text: Base64 decoding, parsing, KorvidaneSession_Process with
// real adapter libraries copied, loaded and released, and the reply's text
// form. One input is a short conversation, one request per line:
//   {"FunctionName": "KorvidaneEcho", ...}  JSON, sent Base64-encoded
//   =eyJGdW5jdGlvbk5hbWUiOi...             a Parameter text sent as it is
//   40*{...}                               the request sent up to 40 times
//   @https://other.example {...}           from this origin on (until the next @)
// "$SID" in a line stands for the session the last reply made, "$OLD" for
// the first one of the conversation (evicted after 32 newer ones).
// Every session is released and every value dropped when the input ends,
// so each input starts from the same empty tables; the copy folder must
// then be empty.
#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoding.h"
#include "fuzz_support.h"
#include "json.h"
#include "session.h"
#include "session_internal.h"
#include "value_store.h"

namespace {

// Enough to fill the table and evict from it.
constexpr unsigned kMostRepeats = 40;
// Keeps one input's work bounded whatever its repeat counts ask.
constexpr unsigned kMostRequests = 120;
const char* const kPageOrigin = "https://localhost:8443";

struct Installed {
    const char* folder;
    const char* name;
    const char* module;
};

// Every row of the path table has an adapter, each a different kind: one
// with both entry points, one with the text entry point only, one that
// refuses every origin (its sessions end in the handshake).
const Installed kAdapters[] = {
    {"WEBATM", "CardReader", "fuzz_adapter_both"},
    {"TOOLKIT", "CardReader", "fuzz_adapter_text"},
    {"TOOLKIT", "SignPad", "fuzz_adapter_refuse"},
};

struct Service {
    korvidane_fuzz::TempFolder root;
    std::string copyFolder = root.file("OSKENAKorvidane");

    Service() {
        const std::string executeFolder = root.file("exec");
        for (const Installed& adapter : kAdapters) {
            const std::string folder = executeFolder + "/" + adapter.folder;
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(std::string(ADAPTER_FOLDER) + "/" + adapter.module + ".dylib",
                                       folder + "/" + adapter.name + ".dylib");
        }
        KorvidaneSession_Init(copyFolder.c_str(), executeFolder.c_str());
        KorvidaneQueue_initQueue();
    }
    // Before the folders go: the sessions hold their copies open.
    ~Service() {
        KorvidaneSession_Final();
        KorvidaneValue_final();
    }

    // Back to empty tables with a fresh value key, as after start-up.
    void reset() const {
        KorvidaneSession_Final();
        KorvidaneValue_final();
        KorvidaneValue_init();
        for (const KorvidaneSession& slot : SessionList)
            if (slot.sessionId != nullptr) std::abort();
        if (!folderIsEmpty(copyFolder)) std::abort();
    }

    static bool folderIsEmpty(const std::string& path) {
        std::error_code error;
        return std::filesystem::is_empty(path, error) || error;
    }
};

Service& service() {
    static Service running;
    return running;
}

struct Conversation {
    std::string origin = kPageOrigin;
    std::vector<std::string> sessions;
    unsigned requests = 0;
};

void replaceAll(std::string& text, const std::string& marker, const std::string& value) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

// The leading "N*" of a line: its count (1 without one), the line cut behind it.
unsigned takeRepeats(std::string& line) {
    size_t digits = 0;
    while (digits < line.size() && digits < 3 && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits >= line.size() || line[digits] != '*') return 1;
    const unsigned count = static_cast<unsigned>(std::strtoul(line.substr(0, digits).c_str(), nullptr, 10));
    line.erase(0, digits + 1);
    return count < kMostRepeats ? count : kMostRepeats;
}

// A leading "@origin " sets the origin for this and the following lines.
void takeOrigin(std::string& line, Conversation& talk) {
    if (line.empty() || line[0] != '@') return;
    const size_t blank = line.find(' ');
    talk.origin = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    line.erase(0, blank == std::string::npos ? line.size() : blank + 1);
}

// The Parameter text for a line: itself after "=", else its Base64.
std::string parameterOf(const std::string& line) {
    if (!line.empty() && line[0] == '=') return line.substr(1);
    char* encoded = Base64Encode(line.c_str());
    if (encoded == nullptr) std::abort();
    std::string parameter = encoded;
    std::free(encoded);
    return parameter;
}

void noteSession(const KorvidaneJsonMap* reply, Conversation& talk) {
    if (!hasKorvidaneJsonKey(reply, "SessionID")) return;
    char* id = getKorvidaneJsonCharType(reply, "SessionID");
    if (id != nullptr) talk.sessions.emplace_back(id);
    std::free(id);
}

// One request the way the front end runs it; an empty Parameter text is
// answered without a call.
void send(const std::string& parameter, Conversation& talk) {
    char* decoded = Base64Decode(parameter.c_str());
    if (decoded == nullptr) std::abort();
    KorvidaneJsonMap* request = decoded[0] != '\0' ? getKorvidaneJsonMap(decoded) : nullptr;
    if (request != nullptr) {
        KorvidaneJsonMap* reply = KorvidaneSession_Process(0, request, talk.origin.c_str());
        if (reply == nullptr) std::abort();
        noteSession(reply, talk);
        std::free(getKorvidaneMapString(reply, true));
        KorvidaneJsonFinal(reply);
    }
    KorvidaneJsonFinal(request);
    std::free(decoded);
}

void sendLine(std::string line, Conversation& talk) {
    const unsigned repeats = takeRepeats(line);
    takeOrigin(line, talk);
    for (unsigned i = 0; i < repeats && talk.requests < kMostRequests; ++i, ++talk.requests) {
        std::string text = line;
        replaceAll(text, "$SID", talk.sessions.empty() ? "" : talk.sessions.back());
        replaceAll(text, "$OLD", talk.sessions.empty() ? "" : talk.sessions.front());
        send(parameterOf(text), talk);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)korvidane_fuzz::quietConsole();
    const Service& running = service();
    const std::string input(reinterpret_cast<const char*>(data), size);
    Conversation talk;
    size_t start = 0;
    while (start <= input.size() && talk.requests < kMostRequests) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        sendLine(input.substr(start, end - start), talk);
        start = end + 1;
    }
    running.reset();
    return 0;
}
