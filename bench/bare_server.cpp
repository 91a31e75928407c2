// The floor the service stands on: HTTPS listeners of the same library with
// the same flags but for the wait (the library's default select() loop; the
// service's listeners poll), the same options but the connection cap, TLS
// priorities and key material as the service, a form post processor that
// keeps the "Parameter" field, and one constant small reply. Nothing is
// decoded, dispatched or printed.
//   korvidane-bench-bare <certificate.pem> <key.pem> <port>...
// Listens on 127.0.0.1 and ::1 for every port until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// GnuTLS reads this from left to right: every TLS version is taken out first, then 1.2 and 1.3 are
// put back, so the two additions must stay behind the removal.
const char* const kPriorities = "NORMAL:!VERS-TLS-ALL:!SHA1:+VERS-TLS1.2:+VERS-TLS1.3";
// With the internal polling thread each daemon serves its connections on its own thread, which
// leaves main free to wait for a signal.
const unsigned kFlagsIPv4 = MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_INTERNAL_POLLING_THREAD;
const unsigned kFlagsIPv6 = kFlagsIPv4 | MHD_USE_IPv6;
// Stays unsigned int because it is passed through MHD_start_daemon's variadic list, where the
// library reads the timeout as that type.
const unsigned kIdleSeconds = 15;
const size_t kPostBufferSize = 8192;
// {"result":"0"} with its value in Base64, as an echo answers.
char kReply[] = "{\"result\":\"MA==\"}";

// State of one POST: created on the first call of answer, kept in the connection's slot between
// calls and freed in completed.
struct Request {
    MHD_PostProcessor* post = nullptr;
    std::string parameter;
};

// A long value can arrive in several pieces, one call each, so the pieces are appended. Other
// fields are skipped, still with MHD_YES so that parsing goes on.
MHD_Result keepParameter(void* closure, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                         const char* data, uint64_t, size_t size) {
    if (std::strcmp(key, "Parameter") == 0) static_cast<Request*>(closure)->parameter.append(data, size);
    return MHD_YES;
}

MHD_Result reply(MHD_Connection* connection) {
    // The persistent mode sends kReply from where it lies, without a copy, so the array must
    // outlive every response. The length leaves out the terminating zero: 17 bytes.
    MHD_Response* response =
        MHD_create_response_from_buffer(sizeof kReply - 1, kReply, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "X-XSS-Protection", "1; mode=block");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Gives up only this function's reference; a queued response stays alive until the library has
    // sent it.
    MHD_destroy_response(response);
    return queued;
}

// The library calls this several times for one request: first with an empty slot, then once per
// piece of body, and last with an upload size of 0, which is when the reply is queued.
MHD_Result answer(void*, MHD_Connection* connection, const char*, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** slot) {
    // MHD_NO closes the connection without a reply; nothing has been allocated yet at this point.
    if (std::strcmp(method, "POST") != 0) return MHD_NO;
    Request* request = static_cast<Request*>(*slot);
    if (request == nullptr) {
        request = new Request;
        request->post = MHD_create_post_processor(connection, kPostBufferSize, keepParameter, request);
        // The library gives no processor for a body that isn't form-encoded, for example. The slot
        // is still null here, so completed won't free the request again.
        if (request->post == nullptr) {
            delete request;
            return MHD_NO;
        }
        *slot = request;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // Setting the size to 0 afterwards tells the library that the whole piece was consumed.
        MHD_post_process(request->post, upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    return reply(connection);
}

void completed(void*, MHD_Connection*, void** slot, MHD_RequestTerminationCode) {
    Request* request = static_cast<Request*>(*slot);
    if (request == nullptr) return;
    // The processor holds the request as its closure, so it goes first.
    MHD_destroy_post_processor(request->post);
    delete request;
    *slot = nullptr;
}

MHD_Result loopbackOnly(void*, const sockaddr* peer, socklen_t) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(peer);
    return address->sin_addr.s_addr == htonl(INADDR_LOOPBACK) ? MHD_YES : MHD_NO;
}

void logger(void*, const char* format, va_list arguments) { std::vfprintf(stderr, format, arguments); }

MHD_Daemon* listen(sockaddr* address, uint16_t port, const std::string& certificate, const std::string& key) {
    const bool ipv4 = address->sa_family == AF_INET;
    // The logger leads the options so that it is in place while the later ones are handled. The
    // port also stands in address, which is what gets bound.
    return MHD_start_daemon(ipv4 ? kFlagsIPv4 : kFlagsIPv6, port, ipv4 ? loopbackOnly : nullptr, nullptr,
                            answer, nullptr, MHD_OPTION_EXTERNAL_LOGGER, logger, nullptr,
                            MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_HTTPS_MEM_CERT, certificate.c_str(),
                            MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_HTTPS_PRIORITIES, kPriorities,
                            MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                            kIdleSeconds, MHD_OPTION_END);
}

bool readFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A failed open leaves neither state set and gives false; an empty file passes, hence main's
    // own check for empty text.
    return in.good() || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <certificate.pem> <key.pem> <port>...\n", argv[0]);
        return 2;
    }
    std::string certificate, key;
    if (!readFile(argv[1], certificate) || !readFile(argv[2], key) || certificate.empty() || key.empty()) {
        std::fprintf(stderr, "cannot read the certificate or the key\n");
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the daemons start: their threads inherit this mask, so a stop signal stays
    // pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up during a write would otherwise end the process.
    signal(SIGPIPE, SIG_IGN);

    std::vector<MHD_Daemon*> daemons;
    for (int i = 3; i < argc; ++i) {
        const uint16_t port = static_cast<uint16_t>(std::atoi(argv[i]));
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        // Two listeners per port, so ports 8001 and 8002 give up to four. One that fails is
        // reported and skipped, and the others still run.
        for (sockaddr* address : {reinterpret_cast<sockaddr*>(&v4), reinterpret_cast<sockaddr*>(&v6)}) {
            MHD_Daemon* daemon = listen(address, port, certificate, key);
            if (daemon == nullptr) {
                std::fprintf(stderr, "listener on port %u did not start\n", port);
                continue;
            }
            daemons.push_back(daemon);
        }
    }
    // Exit code 1 means that no listener started; a single one is enough to wait for the signal
    // and return 0.
    int code = daemons.empty() ? 1 : 0;
    if (code == 0) {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
    }
    for (MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
    return code;
}
