// The message record: building, hashing, the time window and release.
#include <mbedtls/sha512.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc.h"
#include "ipc_internal.h"
#include "buffers.h"
#include "clock.h"
#include "console.h"
#include "encoding.h"

namespace {

// Between the time pieces and the instruction in the hash input; a control
// character cannot occur in the names on either side by accident.
const char kHashSeparator = '\x1f';
const size_t kSha512Length = 64;
// A message is accepted 0, 1 or 2 seconds after it was stamped.
const unsigned long long kWindowSeconds = 2;
// The time text travels as 16 hex digits at most, cut 3 / 4 / 4 / 5.
const size_t kTimeDigits = 16;
const size_t kPieceStart[4] = {0, 3, 7, 11};
const size_t kPieceLength[4] = {3, 4, 4, 5};

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

char** pieceField(KorvidaneMessage& record, int index) {
    char** pieces[4] = {&record.TimeValue1, &record.TimeValue2, &record.TimeValue3, &record.TimeValue4};
    return pieces[index];
}

std::string hashInput(const KorvidaneMessage& record) {
    return orEmpty(record.From) + orEmpty(record.To) + joinedTimePieces(record) + kHashSeparator +
           orEmpty(record.Instruction) + orEmpty(record.Message);
}

// The stamp's seconds: the joined pieces right-aligned in 16 places and read
// back piece by piece (blanks read as 0).
unsigned long long stampedSeconds(const KorvidaneMessage& record) {
    std::string joined = joinedTimePieces(record).substr(0, kTimeDigits);
    const std::string field = std::string(kTimeDigits - joined.size(), ' ') + joined;
    unsigned long long seconds = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string piece = field.substr(kPieceStart[i], kPieceLength[i]);
        seconds = (seconds << (4 * kPieceLength[i])) | std::strtoull(piece.c_str(), nullptr, 16);
    }
    return seconds;
}

}  // namespace

bool copyField(char*& field, const char* text) {
    std::free(field);
    field = newMem(text);
    return field != nullptr;
}

bool setTimePieces(KorvidaneMessage& record, const std::string& timeText) {
    for (int i = 0; i < 4; ++i) {
        const std::string piece =
            kPieceStart[i] < timeText.size() ? timeText.substr(kPieceStart[i], kPieceLength[i]) : "";
        if (!copyField(*pieceField(record, i), piece.c_str())) return false;
    }
    return true;
}

std::string joinedTimePieces(const KorvidaneMessage& record) {
    return orEmpty(record.TimeValue1) + orEmpty(record.TimeValue2) + orEmpty(record.TimeValue3) +
           orEmpty(record.TimeValue4);
}

char* getKorvidaneMessageHash(const KorvidaneMessage* record) {
    if (record == nullptr) return nullptr;
    const std::string input = hashInput(*record);
    unsigned char digest[kSha512Length];
    mbedtls_sha512_ret(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest, 0);
    return HexEncode(digest, sizeof digest);
}

KorvidaneMessage* getKorvidaneMessage(const char* from, const char* to, const char* instruction,
                                      const char* message) {
    if (from == nullptr || to == nullptr || message == nullptr) return nullptr;
    auto* record = static_cast<KorvidaneMessage*>(std::calloc(1, sizeof(KorvidaneMessage)));
    if (record == nullptr) return nullptr;
    char* timeText = getTimeValueStr();
    const bool made = timeText != nullptr && copyField(record->From, from) && copyField(record->To, to) &&
                      copyField(record->Instruction, instruction != nullptr ? instruction : "") &&
                      copyField(record->Message, message) && setTimePieces(*record, timeText) &&
                      (record->HashValue = getKorvidaneMessageHash(record)) != nullptr;
    std::free(timeText);
    if (made) return record;
    KorvidaneMessageFinal(record);
    return nullptr;
}

bool verifyMessage(const KorvidaneMessage* record) {
    if (record == nullptr) return false;
    const unsigned long long now = static_cast<unsigned long long>(getTimeValue());
    const unsigned long long stamp = stampedSeconds(*record);
    if (now - stamp > kWindowSeconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%llx", now);
        printfColorWarningLine("KorvidaneMessage now time value: ", text);
        std::snprintf(text, sizeof text, "%llx", stamp);
        printfColorWarningLine("KorvidaneMessage message time value: ", text);
        printfColorWarningLine("KorvidaneMessage verify fail: ", "Replay attack");
        return false;
    }
    char* hash = getKorvidaneMessageHash(record);
    const bool same =
        hash != nullptr && record->HashValue != nullptr && std::strcmp(hash, record->HashValue) == 0;
    std::free(hash);
    showWarningState("KorvidaneMessage verify state: ", same, "Success", "Fail");
    return same;
}

void KorvidaneMessageFinal(KorvidaneMessage* record) {
    if (record == nullptr) return;
    for (char* text : {record->From, record->To, record->Instruction, record->Message, record->TimeValue1,
                       record->TimeValue2, record->TimeValue3, record->TimeValue4, record->HashValue})
        std::free(text);
    std::free(record);
}
