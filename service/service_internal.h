// Shared by the files of service/ and by its white-box tests only: the
// process-wide state of the service, the listeners' callbacks and the
// request record. The HTTP library's header is seen here and nowhere else.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "buffers.h"
#include "json.h"

// The source name in the service's console lines.
inline constexpr const char* kServiceSource = "Korvidane";
inline constexpr const char* kProcessName = "OSKENAKorvidane";
// Ports a listener may be given, in start order.
inline constexpr int kPortCount = 3;

// The console user when the service started (0 without one); admission.cpp
// checks every request against it.
extern int32_t uid;
// Handed to every dispatch (handoff.cpp); never assigned.
extern uint32_t KorvidaneProcessID;
// Set by KorvidaneFinal; ends the main loop (close_flag_and_sleep.cpp).
extern std::atomic<bool> KorvidaneClose;
// Returns once no KorvidaneFinal, on whatever thread, is between raising
// the close flag and its last line.
void waitForFinalLines();

// ---- Listeners -----------------------------------------------------------

// The library's select() loop takes no descriptor above 1024, so a few
// hundred idle connections would shut every listener; poll() has no such
// bound. Not its epoll loop: that one (0.9.75) keeps a connection whose TLS
// handshake waits for the client in its ready list and spins on it, a
// whole core per handshake in flight for as long as the client is silent.
inline constexpr unsigned kListenerPolling = MHD_USE_POLL;
// Listener flags: error log, TLS, internal polling thread and its loop;
// IPv6 for ::1.
inline constexpr unsigned kListenerFlagsIPv4 =
    MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_INTERNAL_POLLING_THREAD | kListenerPolling;
inline constexpr unsigned kListenerFlagsIPv6 = kListenerFlagsIPv4 | MHD_USE_IPv6;
static_assert((kListenerFlagsIPv4 & ~kListenerPolling) == 11 &&
                  (kListenerFlagsIPv6 & ~kListenerPolling) == 27,
              "the listeners' flags are fixed");

// Descriptors held back from the listeners' connections for everything
// else the process opens: adapters and their copies, the log, the
// listeners' own sockets and loops.
inline constexpr unsigned kReservedDescriptors = 256;
// The most connections one listener takes at once: an equal share of the
// process's descriptor limit after the reserve, at least one. Above it
// the library turns new connections away instead of failing to accept.
unsigned listenerConnectionLimit();

// Starts one HTTPS listener on the address (127.0.0.1 or ::1, port in
// network order) and prints its launch state; null when it did not start.
MHD_Daemon* StartDaemon(unsigned flags, sockaddr* address, const char* certificate, const char* key,
                        const char* priorities);
// Accept policy of every listener, whose own address is the closure: only
// peers of the service's own user, and on IPv4 only the peer 127.0.0.1.
MHD_Result apc(void* closure, const sockaddr* peer, socklen_t length);
// The HTTP library's diagnostics, to the log file and standard output.
void MHD_Logger(void* closure, const char* format, va_list arguments);
uint16_t _OSSwapInt16(uint16_t value);

// ---- Request front end ---------------------------------------------------

// The request headers the service reads, each the first one of its name
// (names compared without regard to ASCII case, as the library's lookup
// does), or null; the texts are the library's and live as long as the
// request.
struct RequestHeaders {
    const char* host = nullptr;
    const char* origin = nullptr;
    const char* referer = nullptr;
    const char* contentLength = nullptr;
    const char* connection = nullptr;
    const char* requestMethod = nullptr;          // Access-Control-Request-Method
    const char* requestPrivateNetwork = nullptr;  // Access-Control-Request-Private-Network
};
// All of them in one pass over the request's headers.
RequestHeaders readRequestHeaders(MHD_Connection* connection);

// Record kinds.
inline constexpr int32_t kRecordNew = 0;
inline constexpr int32_t kRecordPost = 1;
inline constexpr int32_t kRecordOther = 2;

// One per request, from the first call of the access handler until
// request_completed.
struct connection_info_struct {
    int32_t kind = kRecordNew;
    RequestHeaders headers;
    // The Origin header, "(null)" without one, or derivedOrigin.
    const char* origin = nullptr;
    char* derivedOrigin = nullptr;  // owned; the origin made from the referer
    MHD_PostProcessor* postProcessor = nullptr;
    KorvidaneJsonMap* reply = nullptr;  // owned
    WipedString parameter;              // every "Parameter" piece, in order

    ~connection_info_struct();
    // Wipes the parameter text and gives its buffer back.
    void releaseParameter();
};

// The largest "Parameter" text a request may send (8 MiB).
inline constexpr size_t kMaxParameterLength = 8u * 1024 * 1024;

MHD_Result answer_to_connection(void* closure, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* uploadData,
                                size_t* uploadDataSize, void** requestSlot);
MHD_Result iterate_post(void* record, MHD_ValueKind kind, const char* key, const char* filename,
                        const char* contentType, const char* transferEncoding, const char* data,
                        uint64_t offset, size_t size);
void request_completed(void* closure, MHD_Connection* connection, void** requestSlot,
                       MHD_RequestTerminationCode code);
// Whether any request has begun and not yet completed (its reply, if it
// has one, is then not sent yet).
bool requestsAreInProgress();

// The admission pipeline of a complete POST body; ends with set_response.
MHD_Result admitRequest(MHD_Connection* connection, connection_info_struct* record);

// ---- Replies (reply.cpp) ---------------------------------------------------

// Queues the reply (preflight 0) or the CORS pre-flight answer (non-zero).
MHD_Result set_response(MHD_Connection* connection, connection_info_struct* record, int preflight);
// A banner piece: text in bold, then a line end.
void printBanner(const char* text);
// 79 "=" characters, printed after each request and after start-up.
inline constexpr const char* kBannerRule =
    "===============================================================================";
