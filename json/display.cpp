// Console listing of a map, with secrets masked. Every request is listed on
// arrival, so the masking rules decide what reaches the console and the log.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "json_private.h"
#include "buffers.h"
#include "console.h"

namespace {

const char* const kBanner = "= DISPLAY PARAMETER";

// What a key's companion that marks it as hidden adds behind it.
constexpr const char* kHideSuffix = "_KorvidaneHide";
constexpr size_t kHideSuffixLength = 14;

// The two texts formed from one unit's key, "key: " and "key_KorvidaneHide",
// side by side in one buffer that is wiped when they go: on the stack for
// the usual short keys, on the heap for long ones. The second is written
// only when it is asked for, since most listings never look for hide marks.
class UnitLabels {
public:
    explicit UnitLabels(const char* key) : key_(key), keyLength_(std::strlen(key)) {
        size_ = 2 * keyLength_ + kLabelSuffixLength + kHideSuffixLength + 2;
        buffer_ = size_ <= sizeof local_ ? local_ : newMemSize(size_);
        if (buffer_ == nullptr) return;
        hideKey_ = join(buffer_, kLabelSuffix, kLabelSuffixLength);
        written_ = static_cast<size_t>(hideKey_ - buffer_);
    }
    ~UnitLabels() {
        wipeMemory(buffer_, written_);
        if (buffer_ != local_) std::free(buffer_);
    }
    UnitLabels(const UnitLabels&) = delete;
    UnitLabels& operator=(const UnitLabels&) = delete;

    bool complete() const { return buffer_ != nullptr; }
    const char* label() const { return buffer_; }
    const char* hideKey() {
        if (written_ == size_) return hideKey_;
        join(hideKey_, kHideSuffix, kHideSuffixLength);
        written_ = size_;
        return hideKey_;
    }

private:
    static constexpr const char* kLabelSuffix = ": ";
    static constexpr size_t kLabelSuffixLength = 2;

    // Writes the key and suffix with a terminator at out; returns the byte behind.
    char* join(char* out, const char* suffix, size_t suffixLength) const {
        std::memcpy(out, key_, keyLength_);
        std::memcpy(out + keyLength_, suffix, suffixLength);
        out[keyLength_ + suffixLength] = '\0';
        return out + keyLength_ + suffixLength + 1;
    }

    const char* key_;
    size_t keyLength_;
    size_t size_ = 0;
    size_t written_ = 0;
    char local_[256];
    char* buffer_ = nullptr;
    char* hideKey_ = nullptr;
};

char lowered(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Whether text starts with word regardless of ASCII case; word is in lower case.
bool startsWithWord(const char* text, const char* word) {
    for (; *word != '\0'; ++text, ++word) {
        if (lowered(*text) != *word) return false;
    }
    return true;
}

// The masking words found in a key, in one pass over it: only at a 'k' or a
// 'p' can one of them start.
struct KeyWords {
    bool product = false;  // "korvidane"
    bool secret = false;   // "pin", "pw" or "pass"
};

KeyWords findKeyWords(const char* key) {
    KeyWords found;
    for (const char* at = key; *at != '\0'; ++at) {
        // The case bit set turns 'K' and 'P' into 'k' and 'p', and no other byte into either.
        const char ch = static_cast<char>(*at | 0x20);
        if (ch == 'k' && startsWithWord(at, "korvidane")) {
            found.product = true;
            return found;  // the product word decides alone
        }
        if (ch == 'p' && !found.secret) {
            found.secret =
                startsWithWord(at, "pin") || startsWithWord(at, "pw") || startsWithWord(at, "pass");
        }
    }
    return found;
}

// False when no key in the map ends with the hide suffix, so that no unit can
// be marked as hidden and the listing need not look for the marks.
bool mayHideUnits(const KorvidaneJsonMap* map) {
    // A hide mark's name holds "_Korvidane", which most maps have in no key.
    if (!mayNameCompanions(map)) return false;
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        const char* key = map->units[i].key;
        const size_t length = std::strlen(key);
        if (length >= kHideSuffixLength && strcasecmp(key + length - kHideSuffixLength, kHideSuffix) == 0)
            return true;
    }
    return false;
}

// The rules apply in this order: control keys that carry the product word
// (PIN_KorvidaneEncryptFlag) stay readable although they also contain "pin".
bool isMasked(const KorvidaneJsonMap* map, const char* key, UnitLabels& labels, bool mayHide) {
    const KeyWords words = findKeyWords(key);
    if (words.product) return strcasecmp(key, "Korvidane_share_secret") == 0;
    if (words.secret) return true;
    return mayHide && isJsonFlagSet(map, labels.hideKey());
}

// Prints one unit's line; false when memory ran out and the listing must stop.
bool showUnit(const KorvidaneJsonMap* map, const KorvidaneJsonUnit& unit, bool mayHide) {
    UnitLabels labels(unit.key);
    if (!labels.complete()) {
        reportJsonMemoryFail(__LINE__);
        return false;
    }
    if (unit.value == nullptr) {
        printfColorLine(labels.label(), unit.binary != nullptr ? "[binary_value]" : "[empty]");
        return true;
    }
    if (!isMasked(map, unit.key, labels, mayHide)) {
        printfColorLine(labels.label(), unit.value);
        return true;
    }
    // One star per byte, so the length of the secret stays visible.
    size_t length = std::strlen(unit.value);
    char* mask = newMemSize(length + 1);
    if (mask == nullptr) {
        reportJsonMemoryFail(__LINE__);
        return false;
    }
    std::memset(mask, '*', length);
    printfColorLine(labels.label(), mask);
    wipeFreeText(mask);
    return true;
}

}  // namespace

void showKorvidaneJsonMap(const KorvidaneJsonMap* map) {
    printfColorLine(kBanner, " ===== start =====");
    if (map != nullptr) {
        const bool mayHide = mayHideUnits(map);
        for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            if (!showUnit(map, map->units[i], mayHide)) break;
        }
    }
    printfColorLine(kBanner, " ===== end =====");
}
