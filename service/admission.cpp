// The admission pipeline of a complete POST: TLS protocol, Host, decoding,
// parsing, the origin, the console user, then the dispatch on this thread or
// the hand-off to the main thread.
#include <gnutls/gnutls.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "handoff.h"
#include "platform.h"
#include "service.h"
#include "service_internal.h"
#include "service_test_hooks.h"
#include "session.h"
#include "buffers.h"
#include "console.h"
#include "encoding.h"
#include "owned.h"
#include "result_codes.h"
#include "text.h"

int32_t uid = 0;

namespace {

// Frozen: the console prints these numbers, not this file's lines; they
// stay as they are when code moves (docs/contributing.md).
const int kLineDecodeMemory = 319;
const int kLineParseMemory = 341;
const int kLineOriginMemory = 391;

const char* const kMainThreadMarkers[] = {
    "\"KorvidaneMainThread\":true",
    "\"MainThread\":true",
    "\"KeepAlive\":true",
};

void setResult(connection_info_struct& record, int32_t code) {
    if (record.reply == nullptr) record.reply = newKorvidaneJsonMap();
    if (record.reply != nullptr) addKorvidaneJsonMapUnit(record.reply, "result", code);
}

// The TLS library's protocol numbers the service knows, and whether it
// serves a connection that uses them.
struct Protocol {
    int number;
    const char* name;
    bool accepted;
};
const Protocol kProtocols[] = {
    {GNUTLS_TLS1_0, "TLS 1.0", false},  {GNUTLS_TLS1_1, "TLS 1.1", false},
    {GNUTLS_TLS1_2, "TLS 1.2", true},   {GNUTLS_TLS1_3, "TLS 1.3", true},
    {GNUTLS_DTLS0_9, "DTLS 0.9", true}, {GNUTLS_DTLS1_0, "DTLS 1.0", true},
    {GNUTLS_DTLS1_2, "DTLS 1.2", true},
};

// The connection's TLS version is one the service accepts (printed), or the
// reason it is refused has been printed and left in the reply.
bool acceptsProtocol(MHD_Connection* connection, connection_info_struct& record) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_PROTOCOL);
    if (info == nullptr) {
        printfColorWarningLine("", "Get connection information error");
        setResult(record, KORVIDANE_RESULT_NOT_AVAILABLE);
        return false;
    }
    for (const Protocol& protocol : kProtocols) {
        if (protocol.number != info->protocol) continue;
        if (protocol.accepted)
            printfColorLine("TLS version: ", protocol.name);
        else
            printfColorWarningLine("Insecure connection: ", protocol.name);
        return protocol.accepted;
    }
    printfColorWarningLine("Insecure connection: ", "Unknow connection protocol");
    printfColorWarningLine("", info->protocol);
    return false;
}

bool acceptsHost(connection_info_struct& record) {
    const char* host = record.headers.host;
    printfColorLine("Host: ", host != nullptr ? host : "(null)");
    if (host != nullptr && (startsWith("localhost:", host) || startsWith("127.0.0.1:", host))) return true;
    printfColorWarningLine("", "This connection is NOT from localhost");
    setResult(record, KORVIDANE_RESULT_BAD_HOST);
    return false;
}

bool isEmptyOrNull(const char* text) { return checkNoValue(text) || std::strcmp(text, "null") == 0; }

// Prints every piece as "UrlList[i]: " and returns how many there are.
size_t showPieces(char** pieces) {
    size_t count = 0;
    for (; pieces[count] != nullptr; ++count) {
        char label[32];
        std::snprintf(label, sizeof label, "UrlList[%d]: ", static_cast<int>(count));
        printfColorLine(label, pieces[count]);
    }
    return count;
}

// "piece0/piece1/piece2" in a new buffer, or null after the allocation lines.
char* joinedOrigin(char** pieces) {
    const size_t size = std::strlen(pieces[0]) + std::strlen(pieces[1]) + std::strlen(pieces[2]) + 3;
    char* origin = newMemSize(size);
    if (origin == nullptr) {
        reportAllocationFailure(kServiceSource, kLineOriginMemory);
        return nullptr;
    }
    std::snprintf(origin, size, "%s/%s/%s", pieces[0], pieces[1], pieces[2]);
    return origin;
}

void refuseOrigin(connection_info_struct& record) {
    printfColorWarningLine("Extract origin from referer: ", "Fail");
    setResult(record, KORVIDANE_RESULT_BAD_ORIGIN);
}

// scheme://authority of the referer into record.origin; false after the
// failure has been printed (and, where it applies, set as the result).
bool originFromReferer(connection_info_struct& record) {
    printfColorWarningLine("Empty origin: ", record.origin);
    printfColorWarningLine("Extract origin from referer: ", "Start");
    const char* referer = record.headers.referer;
    if (isEmptyOrNull(referer)) {
        printfColorWarningLine("Empty Referer: ", referer);
        refuseOrigin(record);
        return false;
    }
    const OwnedTextList pieces(getSubStringList(referer, "/"));
    if (!pieces) return false;
    if (showPieces(pieces.get()) < 3) {
        printfColorWarningLine("", "UrlList error: ");
        refuseOrigin(record);
        return false;
    }
    char* origin = joinedOrigin(pieces.get());
    if (origin == nullptr) return false;
    std::free(record.derivedOrigin);
    record.derivedOrigin = origin;
    record.origin = origin;
    printfColorLine("New Origin: ", record.origin);
    return true;
}

// Every marker ends in this; the text is searched for it once, and each
// place it is found is checked for the names before it.
const char kMarkerEnd[] = "\":true";

bool endsMarker(const char* decoded, const char* found) {
    for (const char* marker : kMainThreadMarkers) {
        const size_t name = std::strlen(marker) - (sizeof kMarkerEnd - 1);
        if (static_cast<size_t>(found - decoded) >= name && std::memcmp(found - name, marker, name) == 0)
            return true;
    }
    return false;
}

// False when another user than the one at start-up sits at the console: the
// service then refuses the request and shuts down.
bool sameConsoleUser(connection_info_struct& record) {
    uid_t current = 0;
    if (!platform_consoleUserId(&current)) return true;
    printfColorLine("Org_User: ", uid);
    printfColorLine("Check_User: ", static_cast<int32_t>(current));
    if (static_cast<int32_t>(current) == uid) return true;
    printfColorWarningLine("", "Not Same User!!Korvidane will turn off");
    setResult(record, KORVIDANE_RESULT_BAD_ORIGIN);
    KorvidaneFinal();
    return false;
}

// The request map over the decoded text, which lies in a buffer of size
// bytes from newKeptSize: the buffer is taken back from the map and
// given back wiped with it, unless the map was handed on.
class RequestMap {
public:
    RequestMap(KorvidaneJsonMap* map, char* text, size_t size) : map_(map), text_(text), size_(size) {}
    ~RequestMap() {
        if (map_ == nullptr || map_->json_text != text_) return;
        map_->json_text = nullptr;
        // The whole room: decoded data may hold a NUL before its end.
        wipeKeep(text_, size_, size_);
    }
    RequestMap(const RequestMap&) = delete;
    RequestMap& operator=(const RequestMap&) = delete;

    KorvidaneJsonMap* get() const { return map_.get(); }
    // The map with its text, for an owner that releases both.
    OwnedMap handOn() { return std::move(map_); }

private:
    OwnedMap map_;
    char* text_;
    size_t size_;
};

void dispatch(connection_info_struct& record, RequestMap& request) {
    if (asksForMainThread(request.get()->json_text)) return runOnMainThread(record, request.handOn());
    KorvidaneJsonFinal(record.reply);
    record.reply = KorvidaneSession_Process(KorvidaneProcessID, request.get(), record.origin);
}

// The decoded Parameter text in a buffer of *size bytes. A request may be
// megabytes: the form escapes are undone in the record's own text, which
// goes as soon as it is decoded.
char* decodeParameter(connection_info_struct& record, size_t* size) {
    const size_t length = undoBase64FormEscapes(record.parameter.data());
    *size = Base64DecodedRoom(length);
    char* decoded = Base64DecodeUnescapedKept(record.parameter.data(), length);
    record.releaseParameter();
    return decoded;
}

// Runs the checks and the call; the reply is left in the record. The
// request map, which holds the decoded text, is wiped and released on the
// way out.
void admit(MHD_Connection* connection, connection_info_struct& record) {
    if (!acceptsProtocol(connection, record) || !acceptsHost(record)) return;
    size_t size = 0;
    char* decoded = decodeParameter(record, &size);
    if (decoded == nullptr) {
        reportAllocationFailure(kServiceSource, kLineDecodeMemory);
        return;
    }
    // An empty Parameter is answered with the empty reply.
    if (decoded[0] == '\0') {
        wipeKeep(decoded, size, 0);
        return;
    }
    // The map owns the text from here on, and frees it itself when it
    // cannot be made.
    RequestMap request(takeKorvidaneJsonMap(decoded), decoded, size);
    if (request.get() == nullptr) {
        reportAllocationFailure(kServiceSource, kLineParseMemory);
        return;
    }
    printfColorLine("Referer: ", record.headers.referer);
    printfColorLine("Origin: ", record.origin);
    if (isEmptyOrNull(record.origin) && !originFromReferer(record)) return;
    if (!sameConsoleUser(record)) return;
    dispatch(record, request);
}

}  // namespace

bool asksForMainThread(const char* decoded) {
    for (const char* found = std::strstr(decoded, kMarkerEnd); found != nullptr;
         found = std::strstr(found + 1, kMarkerEnd))
        if (endsMarker(decoded, found)) return true;
    return false;
}

MHD_Result admitRequest(MHD_Connection* connection, connection_info_struct* record) {
    printfColorLine("", "Release Mode");
    admit(connection, *record);
    const MHD_Result queued = set_response(connection, record, 0);
    printBanner(kBannerRule);
    return queued;
}
