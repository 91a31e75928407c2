// A message record's text form as a companion process could send it: read
// into a record, verified, written back out and read again. A record whose
// values hold no quote or backslash must come back field for field, and a
// record built from the same fields must carry the hash its fields give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ipc.h"

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool sameText(const char* left, const char* right) {
    if (left == nullptr || right == nullptr) return left == right;
    return std::strcmp(left, right) == 0;
}

bool sameRecord(const KorvidaneMessage& left, const KorvidaneMessage& right) {
    return sameText(left.From, right.From) && sameText(left.To, right.To) &&
           sameText(orEmpty(left.Instruction), orEmpty(right.Instruction)) &&
           sameText(left.Message, right.Message) && sameText(left.TimeValue1, right.TimeValue1) &&
           sameText(left.TimeValue2, right.TimeValue2) && sameText(left.TimeValue3, right.TimeValue3) &&
           sameText(left.TimeValue4, right.TimeValue4) && sameText(left.HashValue, right.HashValue);
}

// The text form inserts values as they are: a quote or a backslash in one
// changes how the text reads back, so only plain records must round-trip.
bool isPlain(const KorvidaneMessage& record) {
    for (const char* text : {record.From, record.To, record.Instruction, record.Message, record.TimeValue1,
                             record.TimeValue2, record.TimeValue3, record.TimeValue4, record.HashValue})
        if (text != nullptr && std::strpbrk(text, "\"\\") != nullptr) return false;
    return true;
}

void checkTextForm(const KorvidaneMessage& record) {
    char* text = KorvidaneMessageToJson(&record);
    if (text == nullptr) return;
    KorvidaneMessage* again = getKorvidaneMessage(text);
    if (again == nullptr) std::abort();
    if (isPlain(record) && !sameRecord(record, *again)) std::abort();
    KorvidaneMessageFinal(again);
    std::free(text);
}

// A record stamped now from the same fields passes the hash part of the
// check whatever the fields hold.
void checkRebuilt(const KorvidaneMessage& record) {
    KorvidaneMessage* fresh = getKorvidaneMessage(record.From, record.To, record.Instruction, record.Message);
    if (fresh == nullptr) return;
    char* hash = getKorvidaneMessageHash(fresh);
    if (hash == nullptr || std::strcmp(hash, fresh->HashValue) != 0) std::abort();
    (void)verifyMessage(fresh);
    std::free(hash);
    KorvidaneMessageFinal(fresh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)korvidane_fuzz::quietConsole();
    const std::string text(reinterpret_cast<const char*>(data), size);
    KorvidaneMessage* record = getKorvidaneMessage(text.c_str());
    if (record == nullptr) std::abort();
    (void)verifyMessage(record);
    checkTextForm(*record);
    checkRebuilt(*record);
    KorvidaneMessageFinal(record);
    return 0;
}
