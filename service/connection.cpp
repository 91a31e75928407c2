// The per-request record, POST intake and the recognition of a CORS
// pre-flight; the replies are queued by reply.cpp.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "service_internal.h"
#include "buffers.h"
#include "console.h"
#include "text.h"

namespace {

const size_t kPostBufferSize = 8192;
// Frozen: the console prints this number, not this file's line; it stays
// as it is when code moves (docs/contributing.md).
const int kLineRecordMemory = 171;
const char* const kAbsentHeader = "(null)";

// Records between the first call of a request and its completion, which
// comes after the reply has been sent.
std::atomic<int> requestsInProgress{0};

bool headerIs(const char* header, const char* value) {
    return header != nullptr && std::strcmp(header, value) == 0;
}

// A listener thread serves its requests one after another: the block of
// the record it destroyed last is kept for its next one.
class KeptRecordBlock {
public:
    ~KeptRecordBlock() { ::operator delete(block_); }
    void* take() {
        void* block =
            block_ != nullptr ? block_ : ::operator new(sizeof(connection_info_struct), std::nothrow);
        block_ = nullptr;
        return block;
    }
    void keep(void* block) {
        if (block_ == nullptr)
            block_ = block;
        else
            ::operator delete(block);
    }

private:
    void* block_ = nullptr;
};

thread_local KeptRecordBlock keptRecordBlock;

void destroyRecord(connection_info_struct* record) {
    record->~connection_info_struct();
    keptRecordBlock.keep(record);
}

struct RecordRelease {
    void operator()(connection_info_struct* record) const { destroyRecord(record); }
};
using OwnedRecord = std::unique_ptr<connection_info_struct, RecordRelease>;

OwnedRecord newRecord() {
    void* block = keptRecordBlock.take();
    return OwnedRecord(block != nullptr ? new (block) connection_info_struct : nullptr);
}

// First call of a request: the record with its headers and an empty reply,
// stored in the request slot; MHD_NO when it cannot be made.
MHD_Result openRecord(MHD_Connection* connection, const char* method, void** requestSlot) {
    OwnedRecord record = newRecord();
    if (!record) return MHD_NO;
    record->headers = readRequestHeaders(connection);
    record->origin = record->headers.origin != nullptr ? record->headers.origin : kAbsentHeader;
    record->reply = newKorvidaneJsonMap();
    if (record->reply == nullptr) {
        reportAllocationFailure(kServiceSource, kLineRecordMemory);
        return MHD_NO;
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) == 0) {
        record->postProcessor =
            MHD_create_post_processor(connection, kPostBufferSize, iterate_post, record.get());
        // Without a post processor the body is no form the library reads.
        if (record->postProcessor == nullptr) return MHD_NO;
        record->kind = kRecordPost;
    } else {
        record->kind = kRecordOther;
    }
    *requestSlot = record.release();
    ++requestsInProgress;
    return MHD_YES;
}

// Room for the whole body, which holds the Parameter text, once that text
// begins: growing piece by piece would hold the old copy and the new one
// at once each time the text outgrows its room. A body without that field
// reserves nothing.
void reserveForBody(connection_info_struct& record) {
    const char* length = record.headers.contentLength;
    if (length == nullptr) return;
    // The library took the request only with a length of decimal digits.
    unsigned long long bodySize = 0;
    std::from_chars(length, length + std::strlen(length), bodySize);
    const size_t room = static_cast<size_t>(std::min<unsigned long long>(bodySize, kMaxParameterLength));
    if (record.parameter.capacity() < room) record.parameter.reserve(room);
}

bool isPreflight(const connection_info_struct& record, const char* method) {
    return std::strcmp(method, MHD_HTTP_METHOD_OPTIONS) == 0 &&
           headerIs(record.headers.requestMethod, "POST") &&
           headerIs(record.headers.requestPrivateNetwork, "true");
}

MHD_Result answerCall(MHD_Connection* connection, const char* method, const char* uploadData,
                      size_t* uploadDataSize, void** requestSlot) {
    if (*requestSlot == nullptr) return openRecord(connection, method, requestSlot);
    auto* record = static_cast<connection_info_struct*>(*requestSlot);
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
        if (isPreflight(*record, method)) return set_response(connection, record, 1);
        printfColorErrorLine("Request method error: ", method);
        return MHD_NO;
    }
    if (*uploadDataSize != 0) {
        MHD_post_process(record->postProcessor, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        if (record->parameter.size() > kMaxParameterLength) {
            printfColorErrorLine("Request too large: ", static_cast<int>(record->parameter.size()));
            return MHD_NO;
        }
        return MHD_YES;
    }
    return admitRequest(connection, record);
}

}  // namespace

bool requestsAreInProgress() { return requestsInProgress > 0; }

connection_info_struct::~connection_info_struct() {
    // Only a record refused at its first call still holds its reply here.
    KorvidaneJsonFinal(reply);
    // Most records have none: no call into the allocator for them.
    if (derivedOrigin != nullptr) std::free(derivedOrigin);
    releaseParameter();
}

void connection_info_struct::releaseParameter() {
    // A short text lives inside the string itself, where no allocator wipes
    // it; the allocator wipes a longer one's whole buffer as it goes back.
    if (!parameter.empty() && parameter.capacity() <= WipedString().capacity())
        wipeMemory(parameter.data(), parameter.size());
    WipedString().swap(parameter);
}

MHD_Result answer_to_connection(void* /*closure*/, MHD_Connection* connection, const char* /*url*/,
                                const char* method, const char* /*version*/, const char* uploadData,
                                size_t* uploadDataSize, void** requestSlot) {
    // The lines of one call go out together when it returns, before the
    // library sends the reply; a batch never outlives the call, so no line
    // waits while the thread serves other connections.
    const ConsoleBatch batch;
    return answerCall(connection, method, uploadData, uploadDataSize, requestSlot);
}

MHD_Result iterate_post(void* record, MHD_ValueKind /*kind*/, const char* key, const char* /*filename*/,
                        const char* /*contentType*/, const char* /*transferEncoding*/, const char* data,
                        uint64_t /*offset*/, size_t size) {
    if (key == nullptr || std::strcmp(key, "Parameter") != 0 || size == 0) return MHD_YES;
    auto& request = *static_cast<connection_info_struct*>(record);
    if (request.parameter.empty()) reserveForBody(request);
    request.parameter.append(data, size);
    return MHD_YES;
}

void request_completed(void* /*closure*/, MHD_Connection* /*connection*/, void** requestSlot,
                       MHD_RequestTerminationCode /*code*/) {
    auto* record = static_cast<connection_info_struct*>(*requestSlot);
    if (record == nullptr) return;
    if (record->kind == kRecordPost) MHD_destroy_post_processor(record->postProcessor);
    KorvidaneJsonFinal(record->reply);
    destroyRecord(record);
    --requestsInProgress;
    *requestSlot = nullptr;
}
