// The replies: the reply map as the response body, the pre-flight answer,
// the headers of both, and the separator line printed after each request.
#include <strings.h>

#include <cstring>

#include "service_internal.h"
#include "buffers.h"
#include "console.h"
#include "text.h"

namespace {

// Frozen: the console prints this number, not this file's line; it stays
// as it is when code moves (docs/contributing.md).
const int kLineReplyMemory = 549;

// Called by the library when it lets go of the response, after the reply
// has gone out or the connection has closed, on whatever thread does
// that: the text (of exactly its length and terminator) is wiped, and a
// block goes to that thread's kept ones.
void releaseReplyText(void* text) {
    const size_t length = std::strlen(static_cast<char*>(text));
    wipeKeep(static_cast<char*>(text), length + 1, length);
}

// The reply text of the record's map, handed to the library rather than
// copied: the one buffer is sent, then wiped and freed with the response.
// Null when there is nothing to send.
MHD_Response* replyResponse(const connection_info_struct& record) {
    if (record.reply == nullptr) return nullptr;
    char* text = getKorvidaneMapString(record.reply, true);
    if (text == nullptr) {
        reportAllocationFailure(kServiceSource, kLineReplyMemory);
        return nullptr;
    }
    MHD_Response* response =
        MHD_create_response_from_buffer_with_free_callback(std::strlen(text), text, releaseReplyText);
    if (response == nullptr) releaseReplyText(text);
    return response;
}

void addHeaders(MHD_Response* response, const connection_info_struct& record, bool preflight) {
    if (startsWith("http", record.origin))
        MHD_add_response_header(response, "Access-Control-Allow-Origin", record.origin);
    const char* connectionHeader = record.headers.connection;
    if (connectionHeader != nullptr && strcasecmp(connectionHeader, "keep-alive") == 0)
        MHD_add_response_header(response, "Keep-Alive", "timeout=15, max=100");
    if (preflight) {
        MHD_add_response_header(response, "Access-Control-Allow-Methods", "POST");
        MHD_add_response_header(response, "Access-Control-Allow-Private-Network", "true");
        MHD_add_response_header(response, "Access-Control-Max-Age", "30");
    } else {
        MHD_add_response_header(response, "X-XSS-Protection", "1; mode=block");
    }
}

}  // namespace

MHD_Result set_response(MHD_Connection* connection, connection_info_struct* record, int preflight) {
    MHD_Response* response = preflight ? MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                                       : replyResponse(*record);
    if (response == nullptr) return MHD_NO;
    addHeaders(response, *record, preflight != 0);
    const MHD_Result queued =
        MHD_queue_response(connection, preflight ? MHD_HTTP_NO_CONTENT : MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

void printBanner(const char* text) { printfColorPieceLine(COLOUR_BOLD, text); }
