// Console listing of a map, with secrets masked. Every request is listed on
// arrival, so the masking rules decide what reaches the console and the log.
#include <cstring>
#include <strings.h>

#include "json_private.h"
#include "buffers.h"
#include "console.h"
#include "text.h"

namespace {

const char* const kBanner = "= DISPLAY PARAMETER";

// Texts formed from one unit's key, all owned here.
struct UnitLabels {
    char* label = nullptr;    // "key: "
    char* lowered = nullptr;  // the label in lower case
    char* hideKey = nullptr;  // "key_KorvidaneHide"

    explicit UnitLabels(const char* key) {
        label = joinText(key, ": ");
        lowered = label != nullptr ? UpToLow(label) : nullptr;
        hideKey = joinText(key, "_KorvidaneHide");
    }
    ~UnitLabels() {
        wipeFreeText(label);
        wipeFreeText(lowered);
        wipeFreeText(hideKey);
    }
    UnitLabels(const UnitLabels&) = delete;
    UnitLabels& operator=(const UnitLabels&) = delete;

    bool complete() const { return label != nullptr && lowered != nullptr && hideKey != nullptr; }

    static char* joinText(const char* key, const char* suffix) {
        size_t keyLength = std::strlen(key);
        size_t suffixLength = std::strlen(suffix);
        char* text = newMemSize(keyLength + suffixLength + 1);
        if (text == nullptr) return nullptr;
        std::memcpy(text, key, keyLength);
        std::memcpy(text + keyLength, suffix, suffixLength);
        return text;
    }
};

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// The rules apply in this order: control keys that carry the product word
// (PIN_KorvidaneEncryptFlag) stay readable although they also contain "pin".
bool isMasked(const KorvidaneJsonMap* map, const char* key, const UnitLabels& labels) {
    if (contains(labels.lowered, "korvidane")) return strcasecmp(key, "Korvidane_share_secret") == 0;
    if (contains(labels.lowered, "pin") || contains(labels.lowered, "pw") ||
        contains(labels.lowered, "pass")) {
        return true;
    }
    return isJsonFlagSet(map, labels.hideKey);
}

// Prints one unit's line; false when memory ran out and the listing must stop.
bool showUnit(const KorvidaneJsonMap* map, const KorvidaneJsonUnit& unit) {
    UnitLabels labels(unit.key);
    if (!labels.complete()) {
        reportJsonMemoryFail(__LINE__);
        return false;
    }
    if (unit.value == nullptr) {
        printfColorLine(labels.label, unit.binary != nullptr ? "[binary_value]" : "[empty]");
        return true;
    }
    if (!isMasked(map, unit.key, labels)) {
        printfColorLine(labels.label, unit.value);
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
    printfColorLine(labels.label, mask);
    wipeFreeText(mask);
    return true;
}

}  // namespace

void showKorvidaneJsonMap(const KorvidaneJsonMap* map) {
    printfColorLine(kBanner, " ===== start =====");
    if (map != nullptr) {
        for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            if (!showUnit(map, map->units[i])) break;
        }
    }
    printfColorLine(kBanner, " ===== end =====");
}
