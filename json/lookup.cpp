// Lookup by key: binary search, typed getters and the strict key check.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "json_private.h"
#include "buffers.h"
#include "console.h"

namespace {

// Strict key check state, shared by every map of a thread: requests are
// parsed and read on the listener threads at once, and each reads the code
// its own lookups left.
thread_local bool CheckJson = false;
thread_local int ErrCode = 0;

char* copyFound(const KorvidaneJsonUnit& unit) {
    if (unit.value == nullptr && unit.binary == nullptr) return nullptr;
    char* copy = nullptr;
    if (unit.value != nullptr) {
        copy = newMem(unit.value);
    } else {
        // Binary values carry no terminator of their own; callers read texts.
        copy = newMemSize(static_cast<size_t>(unit.binary_length) + 1);
        if (copy != nullptr) std::memcpy(copy, unit.binary, static_cast<size_t>(unit.binary_length));
    }
    if (copy == nullptr) reportJsonMemoryFail(__LINE__);
    return copy;
}

// Binary search for key over units low..high, all of which are in use.
// Returns the matching unit, or null.
const KorvidaneJsonUnit* searchUnits(const KorvidaneJsonMap* map, const char* key, int low, int high) {
    for (;;) {
        const int mid = (low + high) / 2;
        const KorvidaneJsonUnit& unit = map->units[mid];
        const int order = compareJsonKeys(unit.key, key);
        if (order == 0) return &unit;
        if (low >= high) return nullptr;
        if (order < 0) {
            if (mid + 1 >= static_cast<int>(map->count)) return nullptr;
            low = mid + 1;
        } else {
            if (mid - 1 < 0) return nullptr;
            high = mid - 1;
        }
    }
}

// Both ends must name units in use: the search reads units at indexes
// between them, and units past count have no key.
bool isValidRange(const KorvidaneJsonMap* map, int low, int high) {
    auto inUse = [map](int index) { return index >= 0 && static_cast<uint64_t>(index) < map->count; };
    return map->count <= KORVIDANE_JSON_MAP_UNITS && inUse(low) && inUse(high);
}

void reportMissingKey(const char* key) {
    if (!CheckJson || std::strstr(key, "Korvidane") != nullptr || std::strstr(key, "topui") != nullptr) {
        return;
    }
    printfColorWarningLine("Json map key not found: ", key);
    ErrCode = KORVIDANE_JSON_KEY_NOT_FOUND;
}

// The unit of key among units low..high, read in place; null after the
// strict key check when there is none.
const KorvidaneJsonUnit* searchRange(const KorvidaneJsonMap* map, const char* key, int low, int high) {
    const KorvidaneJsonUnit* found =
        isValidRange(map, low, high) ? searchUnits(map, key, low, high) : nullptr;
    if (found == nullptr) reportMissingKey(key);
    return found;
}

// The value of a unit as a text: a text value where it is stored, a binary
// value through a copy that adds the terminator (wiped when this goes); null
// for a unit with no value or a copy that failed.
class UnitText {
public:
    explicit UnitText(const KorvidaneJsonUnit& unit)
        : copy_(unit.value == nullptr ? copyFound(unit) : nullptr),
          copyLength_(copy_ != nullptr ? static_cast<size_t>(unit.binary_length) : 0),
          text_(unit.value != nullptr ? unit.value : copy_) {}
    ~UnitText() { wipeFree(copy_, copyLength_); }
    UnitText(const UnitText&) = delete;
    UnitText& operator=(const UnitText&) = delete;

    const char* get() const { return text_; }

private:
    char* copy_;
    size_t copyLength_;
    const char* text_;
};

// The value of a unit as fixParameter decodes it, or null after the warning
// of a failed decoding; null for a unit without a value.
char* decodeUnit(const KorvidaneJsonMap* map, const char* key, const KorvidaneJsonUnit& unit, int line) {
    UnitText found(unit);
    if (found.get() == nullptr) return nullptr;
    char* decoded = fixParameter(map, key, found.get());
    if (decoded == nullptr) reportJsonMemoryFail(line);
    return decoded;
}

// The value of key as fixParameter decodes it, or null after the warnings of
// a null argument, a missing key or a failed decoding.
char* findDecoded(const KorvidaneJsonMap* map, const char* key, int line) {
    if (!checkJsonArguments(map, key, "inputKey", line)) return nullptr;
    const KorvidaneJsonUnit* unit = findJsonUnit(map, key);
    return unit != nullptr ? decodeUnit(map, key, *unit, line) : nullptr;
}

// The decoded value of key, read in place where no decoding applies; a new
// text goes to *decoded as well. Null after the warnings of findDecoded.
const char* readDecoded(const KorvidaneJsonMap* map, const char* key, char** decoded, int line) {
    *decoded = nullptr;
    if (!checkJsonArguments(map, key, "inputKey", line)) return nullptr;
    const KorvidaneJsonUnit* unit = findJsonUnit(map, key);
    if (unit == nullptr) return nullptr;
    // A binary value has no terminator to be read in place.
    if (unit->value == nullptr) return *decoded = decodeUnit(map, key, *unit, line);
    *decoded = decodeJsonParameter(map, key, unit->value);
    return *decoded != nullptr ? *decoded : unit->value;
}

// Finds and decodes key, then converts the decoded text; fallback when the
// key gives no text.
template <typename T>
T convertFound(const KorvidaneJsonMap* map, const char* key, int line, T fallback,
               T (*convert)(const char*)) {
    char* decoded = nullptr;
    const char* text = readDecoded(map, key, &decoded, line);
    const T value = text != nullptr ? convert(text) : fallback;
    wipeFreeText(decoded);
    return value;
}

bool isTrue(const char* text) { return strcasecmp(text, "true") == 0; }

// "true" / "false" in any case as 1 / 0, otherwise the leading integer that
// parse reads.
template <typename T, typename Parse>
T toInteger(const char* text, Parse parse) {
    if (isTrue(text)) return 1;
    if (strcasecmp(text, "false") == 0) return 0;
    return static_cast<T>(parse(text));
}

int64_t toLong(const char* text) { return toInteger<int64_t>(text, std::atol); }
int32_t toInt(const char* text) { return toInteger<int32_t>(text, std::atoi); }

float toFloat(const char* text) { return std::strtof(text, nullptr); }
double toDouble(const char* text) { return std::strtod(text, nullptr); }

}  // namespace

const KorvidaneJsonUnit* findJsonUnit(const KorvidaneJsonMap* map, const char* key) {
    return searchRange(map, key, 0, static_cast<int>(map->count) - 1);
}

// The keys that start with prefix sort together, from the first key that
// does not sort before prefix on.
bool hasJsonKeyStartingWith(const KorvidaneJsonMap* map, const char* prefix) {
    const uint64_t count = map->count < KORVIDANE_JSON_MAP_UNITS ? map->count : KORVIDANE_JSON_MAP_UNITS;
    uint64_t low = 0;
    uint64_t high = count;
    while (low < high) {
        const uint64_t mid = (low + high) / 2;
        if (compareJsonKeys(map->units[mid].key, prefix) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low < count && strncasecmp(map->units[low].key, prefix, std::strlen(prefix)) == 0;
}

char* searchJsonKey(const KorvidaneJsonMap* map, const char* key) {
    KorvidaneJsonUnit sought{};
    sought.key = const_cast<char*>(key);
    return BinarySearchKorvidaneJsonMap(map, sought, 0, static_cast<int>(map->count) - 1);
}

char* BinarySearchKorvidaneJsonMap(const KorvidaneJsonMap* map, KorvidaneJsonUnit unit, int low, int high) {
    if (!checkJsonArguments(map, unit.key, "Key", __LINE__)) return nullptr;
    const KorvidaneJsonUnit* found = searchRange(map, unit.key, low, high);
    return found != nullptr ? copyFound(*found) : nullptr;
}

char* getKorvidaneJsonCharType(const KorvidaneJsonMap* map, const char* key) {
    return findDecoded(map, key, __LINE__);
}

const char* readKorvidaneJsonCharType(const KorvidaneJsonMap* map, const char* key, char** decoded) {
    if (decoded == nullptr) {
        reportJsonNullParameter("decoded", __LINE__);
        return nullptr;
    }
    return readDecoded(map, key, decoded, __LINE__);
}

int64_t getKorvidaneJsonLongType(const KorvidaneJsonMap* map, const char* key) {
    return convertFound<int64_t>(map, key, __LINE__, 0, toLong);
}

int32_t getKorvidaneJsonIntType(const KorvidaneJsonMap* map, const char* key) {
    return convertFound<int32_t>(map, key, __LINE__, 0, toInt);
}

float getKorvidaneJsonFloatType(const KorvidaneJsonMap* map, const char* key) {
    return convertFound<float>(map, key, __LINE__, 0.0f, toFloat);
}

double getKorvidaneJsonDoubleType(const KorvidaneJsonMap* map, const char* key) {
    return convertFound<double>(map, key, __LINE__, 0.0, toDouble);
}

bool getKorvidaneJsonBoolType(const KorvidaneJsonMap* map, const char* key) {
    return convertFound<bool>(map, key, __LINE__, false, isTrue);
}

bool hasKorvidaneJsonKey(const KorvidaneJsonMap* map, const char* key) {
    if (!checkJsonArguments(map, key, "inputKey", __LINE__)) return false;
    const KorvidaneJsonUnit* found = findJsonUnit(map, key);
    return found != nullptr && (found->value != nullptr || found->binary != nullptr);
}

bool isJsonFlagSet(const KorvidaneJsonMap* map, const char* key) {
    if (map == nullptr || key == nullptr) return false;
    const KorvidaneJsonUnit* unit = findJsonUnit(map, key);
    if (unit == nullptr) return false;
    UnitText found(*unit);
    return found.get() != nullptr && isTrue(found.get());
}

void setJsonCheck(bool on) {
    CheckJson = on;
    if (on) ErrCode = 0;
}

int getJsonErrorCode() { return ErrCode; }
