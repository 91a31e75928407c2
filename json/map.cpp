// Map records: key order, building and release.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "json_private.h"
#include "buffers.h"
#include "kept_blocks.h"

namespace {

KorvidaneJsonUnit* findUnit(KorvidaneJsonMap* map, const char* key) {
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        if (compareJsonKeys(map->units[i].key, key) == 0) return &map->units[i];
    }
    return nullptr;
}

bool isFull(const KorvidaneJsonMap* map) { return map->count >= KORVIDANE_JSON_MAP_UNITS; }

// Maps released on this thread, kept for the next maps it makes. A map is
// wiped and zeroed as it is released, so one taken back is as good as a new
// one and saves the allocation and the zeroing of all its units. A request
// holds three maps at most: its own, its reply and the one handed to an
// adapter.
thread_local KeptBlocks<KorvidaneJsonMap, 4> Spares;

JsonMapBlock* blockOf(KorvidaneJsonMap* map) { return reinterpret_cast<JsonMapBlock*>(map); }

// True when copy lies in the block's storage rather than in a buffer of its own.
bool isInStorage(const JsonMapBlock* block, const void* copy) {
    const auto at = reinterpret_cast<std::uintptr_t>(copy);
    const auto start = reinterpret_cast<std::uintptr_t>(block->storage);
    return at - start < kJsonMapStorage;
}

// Frees a copy that has a buffer of its own, wiped over length bytes; copies
// in the storage are left for the wipe of the storage as a whole.
void freeOwnBuffer(const JsonMapBlock* block, void* copy, size_t length) {
    if (copy != nullptr && !isInStorage(block, copy)) wipeFree(copy, length);
}

void freeOwnText(const JsonMapBlock* block, char* text) {
    if (text != nullptr && !isInStorage(block, text)) wipeFreeText(text);
}

// Releases what the units own and wipes the used storage, leaving the map as
// a zero-filled one.
void clearMap(KorvidaneJsonMap* map) {
    JsonMapBlock* block = blockOf(map);
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        KorvidaneJsonUnit& unit = map->units[i];
        freeOwnText(block, unit.key);
        freeOwnText(block, unit.value);
        freeOwnBuffer(block, unit.binary, static_cast<size_t>(unit.binary_length));
        unit = KorvidaneJsonUnit{};
    }
    wipeMemory(block->storage, block->used);
    block->used = 0;
    block->namesCompanions = false;
    if (map->json_text != nullptr) {
        wipeFreeText(map->json_text);
        map->json_text = nullptr;
    }
    map->count = 0;
}

char* storeText(KorvidaneJsonMap* map, const char* text) {
    return storeJsonCopy(map, text, std::strlen(text));
}

char* storeKey(KorvidaneJsonMap* map, const char* key) { return storeJsonKey(map, key, std::strlen(key)); }

// What every companion's and hide mark's name holds behind its key.
constexpr const char* kCompanionMark = "_Korvidane";
constexpr size_t kCompanionMarkLength = 10;

// Only the bytes that leave room for the whole mark behind them can start it,
// so most keys are shorter than any place to look.
bool holdsCompanionMark(const char* key, size_t length) {
    if (length < kCompanionMarkLength) return false;
    const char* last = key + length - kCompanionMarkLength;
    for (const char* at = key; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, '_', static_cast<size_t>(last - at) + 1));
        if (at == nullptr) return false;
        if (strncasecmp(at, kCompanionMark, kCompanionMarkLength) == 0) return true;
    }
    return false;
}

void dropText(KorvidaneJsonMap* map, char* text) {
    if (text != nullptr) dropJsonCopy(map, text, std::strlen(text));
}

// A length no buffer can hold is refused before it is cut to size_t.
char* copyBytes(KorvidaneJsonMap* map, const unsigned char* bytes, uint64_t length) {
    return length < SIZE_MAX ? storeJsonCopy(map, bytes, static_cast<size_t>(length)) : nullptr;
}

}  // namespace

void insertJsonUnit(KorvidaneJsonMap* map, const KorvidaneJsonUnit& unit) {
    uint64_t index = map->count;
    while (index > 0 && compareJsonKeys(map->units[index - 1].key, unit.key) > 0) {
        map->units[index] = map->units[index - 1];
        --index;
    }
    map->units[index] = unit;
    ++map->count;
}

int compareKorvidaneJsonUnit(const void* inputA, const void* inputB) {
    if (inputA == nullptr) {
        reportJsonNullParameter("inputA", __LINE__);
        return 100;
    }
    if (inputB == nullptr) {
        reportJsonNullParameter("inputB", __LINE__);
        return 100;
    }
    int order = compareJsonKeys(static_cast<const KorvidaneJsonUnit*>(inputA)->key,
                                static_cast<const KorvidaneJsonUnit*>(inputB)->key);
    return (order > 0) - (order < 0);
}

KorvidaneJsonMap* takeSpareJsonMap() { return Spares.take(); }

char* storeJsonCopy(KorvidaneJsonMap* map, const void* bytes, size_t length) {
    JsonMapBlock* block = blockOf(map);
    char* copy = nullptr;
    if (length < kJsonMapStorage - block->used) {
        copy = block->storage + block->used;
        block->used += length + 1;
    } else {
        copy = newMemSize(length + 1);
        if (copy == nullptr) return nullptr;
    }
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

char* storeJsonKey(KorvidaneJsonMap* map, const void* bytes, size_t length) {
    char* key = storeJsonCopy(map, bytes, length);
    if (key != nullptr && holdsCompanionMark(key, length)) blockOf(map)->namesCompanions = true;
    return key;
}

bool mayNameCompanions(const KorvidaneJsonMap* map) {
    return reinterpret_cast<const JsonMapBlock*>(map)->namesCompanions;
}

void dropJsonCopy(KorvidaneJsonMap* map, void* copy, size_t length) {
    // A copy in the storage is wiped at once: its room is not given back
    // before the map goes.
    if (copy == nullptr) return;
    if (isInStorage(blockOf(map), copy)) {
        wipeMemory(copy, length);
    } else {
        wipeFree(copy, length);
    }
}

KorvidaneJsonMap* newKorvidaneJsonMap() {
    KorvidaneJsonMap* spare = takeSpareJsonMap();
    return spare != nullptr ? spare : static_cast<KorvidaneJsonMap*>(std::calloc(1, sizeof(JsonMapBlock)));
}

void KorvidaneJsonFinal(KorvidaneJsonMap*& map) {
    if (map == nullptr) return;
    clearMap(map);
    if (!Spares.keep(map)) std::free(map);
    map = nullptr;
}

void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, const char* value) {
    if (!checkJsonArguments(map, key, "Key", __LINE__)) return;
    KorvidaneJsonUnit* unit = findUnit(map, key);
    if (unit == nullptr && isFull(map)) return;
    char* copy = value != nullptr ? storeText(map, value) : nullptr;
    char* keyCopy = unit == nullptr ? storeKey(map, key) : nullptr;
    if ((value != nullptr && copy == nullptr) || (unit == nullptr && keyCopy == nullptr)) {
        reportJsonMemoryFail(__LINE__);
        dropText(map, copy);
        dropText(map, keyCopy);
        return;
    }
    if (unit != nullptr) {
        dropText(map, unit->value);
        unit->value = copy;
        return;
    }
    insertJsonUnit(map, KorvidaneJsonUnit{keyCopy, copy, nullptr, 0});
}

void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, int32_t value) {
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    addKorvidaneJsonMapUnit(map, key, text);
}

void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, const unsigned char* bytes,
                             uint64_t length) {
    if (!checkJsonArguments(map, key, "Key", __LINE__) || length == 0) return;
    if (bytes == nullptr) {
        reportJsonNullParameter("inputBytes", __LINE__);
        return;
    }
    KorvidaneJsonUnit* unit = findUnit(map, key);
    if (unit == nullptr && isFull(map)) return;
    auto* copy = reinterpret_cast<unsigned char*>(copyBytes(map, bytes, length));
    char* keyCopy = unit == nullptr ? storeKey(map, key) : nullptr;
    if (copy == nullptr || (unit == nullptr && keyCopy == nullptr)) {
        reportJsonMemoryFail(__LINE__);
        dropJsonCopy(map, copy, static_cast<size_t>(length));
        dropText(map, keyCopy);
        return;
    }
    if (unit != nullptr) {
        dropJsonCopy(map, unit->binary, static_cast<size_t>(unit->binary_length));
        unit->binary = copy;
        unit->binary_length = length;
        return;
    }
    insertJsonUnit(map, KorvidaneJsonUnit{keyCopy, nullptr, copy, length});
}
