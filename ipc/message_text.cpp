// The message record's text form, written and read back.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc.h"
#include "ipc_internal.h"
#include "buffers.h"

namespace {

const char* const kTextFormat =
    "{\"From\":\"%s\", \"To\":\"%s\", \"Instruction\":\"%s\", \"Message\":\"%s\", \"TimeValue\":\"%s\", "
    "\"HashValue\":\"%s\"}";
const size_t kTextRoom = 205;
const size_t kTimeValueKept = 19;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Reads a quoted text starting at text[at] == '"', undoing \"; at ends
// behind the closing quote. False when the text ends first.
bool readQuoted(const std::string& text, size_t& at, std::string& out) {
    out.clear();
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"') {
            ++at;
            return true;
        }
        if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '"') ++at;
        out += text[at];
    }
    return false;
}

void skipBlanks(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
}

// The next "key": "value" pair from at on; false when there is none.
bool nextMember(const std::string& text, size_t& at, std::string& key, std::string& value) {
    while ((at = text.find('"', at)) != std::string::npos) {
        if (!readQuoted(text, at, key)) return false;
        skipBlanks(text, at);
        if (at >= text.size() || text[at] != ':') continue;
        ++at;
        skipBlanks(text, at);
        if (at < text.size() && text[at] == '"') return readQuoted(text, at, value);
    }
    return false;
}

// The field named key, or null when the record has none of that name.
char** fieldNamed(KorvidaneMessage& record, const std::string& key) {
    struct Named {
        const char* name;
        char** field;
    };
    const Named fields[] = {{"From", &record.From},
                            {"To", &record.To},
                            {"Instruction", &record.Instruction},
                            {"Message", &record.Message},
                            {"HashValue", &record.HashValue}};
    for (const Named& named : fields)
        if (strcasecmp(named.name, key.c_str()) == 0) return named.field;
    return nullptr;
}

bool storeMember(KorvidaneMessage& record, const std::string& key, const std::string& value) {
    if (strcasecmp(key.c_str(), "TimeValue") == 0)
        return setTimePieces(record, value.substr(0, kTimeValueKept));
    char** field = fieldNamed(record, key);
    return field == nullptr || copyField(*field, value.c_str());
}

}  // namespace

KorvidaneMessage* getKorvidaneMessage(const char* text) {
    if (text == nullptr) return nullptr;
    auto* record = static_cast<KorvidaneMessage*>(std::calloc(1, sizeof(KorvidaneMessage)));
    if (record == nullptr) return nullptr;
    const std::string form = text;
    std::string key, value;
    bool stored = setTimePieces(*record, "");
    for (size_t at = 0; stored && nextMember(form, at, key, value);)
        stored = storeMember(*record, key, value);
    if (stored) return record;
    KorvidaneMessageFinal(record);
    return nullptr;
}

char* KorvidaneMessageToJson(const KorvidaneMessage* record) {
    if (record == nullptr || record->From == nullptr || record->To == nullptr || record->Message == nullptr ||
        record->HashValue == nullptr)
        return nullptr;
    const std::string timeText = joinedTimePieces(*record);
    const size_t size = std::strlen(record->From) + std::strlen(record->To) +
                        std::strlen(orEmpty(record->Instruction)) + std::strlen(record->Message) +
                        timeText.size() + std::strlen(record->HashValue) + kTextRoom;
    char* out = newMemSize(size);
    if (out == nullptr) return nullptr;
    std::snprintf(out, size, kTextFormat, record->From, record->To, orEmpty(record->Instruction),
                  record->Message, timeText.c_str(), record->HashValue);
    return out;
}
