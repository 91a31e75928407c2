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
// so each input starts from the same empty tables; nothing may be left
// behind: no slot in use, no file in the copy folder, no adapter module
// loaded and no descriptor open that was not open before the input.
#include <fcntl.h>
#include <link.h>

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
#include "session_table.h"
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

// Descriptors are handed out lowest first, so one left open shows below this.
constexpr int kWatchedDescriptors = 256;

// Every row of the path table has an adapter, each a different kind: one
// with both entry points, one with the text entry point only, one that
// refuses every origin (its sessions end in the handshake).
const Installed kAdapters[] = {
    {"WEBATM", "CardReader", "fuzz_adapter_both"},
    {"TOOLKIT", "CardReader", "fuzz_adapter_text"},
    {"TOOLKIT", "SignPad", "fuzz_adapter_refuse"},
};

// What a released session must give back: its descriptors and its module.
struct Footprint {
    int descriptors = 0;
    int modules = 0;

    static Footprint now() {
        Footprint taken;
        for (int fd = 0; fd < kWatchedDescriptors; ++fd) taken.descriptors += fcntl(fd, F_GETFD) != -1;
        dl_iterate_phdr(
            [](dl_phdr_info*, size_t, void* count) {
                ++*static_cast<int*>(count);
                return 0;
            },
            &taken.modules);
        return taken;
    }
    bool operator!=(const Footprint& other) const {
        return descriptors != other.descriptors || modules != other.modules;
    }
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
        std::FILE* installer = std::fopen((executeFolder + "/WebATMInstallerVersion.txt").c_str(), "w");
        if (installer == nullptr || std::fputs("1.0.0.5", installer) < 0) std::abort();
        std::fclose(installer);
        KorvidaneSession_Init(copyFolder.c_str(), executeFolder.c_str());
        KorvidaneQueue_initQueue();
    }
    // Before the folders go: the sessions hold their copies open.
    ~Service() {
        KorvidaneSession_Final();
        KorvidaneValue_final();
    }

    // Back to empty tables with a fresh value key, as after start-up.
    void reset(const Footprint& before) const {
        KorvidaneSession_Final();
        KorvidaneValue_final();
        KorvidaneValue_init();
        for (const KorvidaneSession& slot : SessionList)
            if (slot.sessionId != nullptr) std::abort();
        if (!folderIsEmpty(copyFolder)) std::abort();
        if (Footprint::now() != before) std::abort();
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
    const Footprint before = Footprint::now();
    const std::string input(reinterpret_cast<const char*>(data), size);
    Conversation talk;
    size_t start = 0;
    while (start <= input.size() && talk.requests < kMostRequests) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        sendLine(input.substr(start, end - start), talk);
        start = end + 1;
    }
    running.reset(before);
    return 0;
}
