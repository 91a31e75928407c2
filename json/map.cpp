// Map records: key order, building and release.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "json_private.h"
#include "buffers.h"

namespace {

KorvidaneJsonUnit* findUnit(KorvidaneJsonMap* map, const char* key) {
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        if (strcasecmp(map->units[i].key, key) == 0) return &map->units[i];
    }
    return nullptr;
}

bool isFull(const KorvidaneJsonMap* map) { return map->count >= KORVIDANE_JSON_MAP_UNITS; }

// Takes ownership of the unit's buffers; the caller has checked for room and
// that no unit has the key. The units stay sorted: the new one goes behind
// every key that sorts before it, the rest move up by one.
void insertUnit(KorvidaneJsonMap* map, const KorvidaneJsonUnit& unit) {
    uint64_t index = map->count;
    while (index > 0 && compareKorvidaneJsonUnit(&map->units[index - 1], &unit) > 0) {
        map->units[index] = map->units[index - 1];
        --index;
    }
    map->units[index] = unit;
    ++map->count;
}

// Maps released on this thread, kept for the next maps it makes. A map is
// wiped and zeroed as it is released, so one taken back is as good as a new
// one and saves the allocation and the zeroing of all its units. The
// thread's end frees them; a map released after that is freed at once.
class SpareMaps {
public:
    SpareMaps() = default;
    ~SpareMaps() {
        while (count_ > 0) std::free(maps_[--count_]);
        closed_ = true;
    }
    SpareMaps(const SpareMaps&) = delete;
    SpareMaps& operator=(const SpareMaps&) = delete;

    KorvidaneJsonMap* take() { return count_ > 0 ? maps_[--count_] : nullptr; }
    // False when there is no room: the caller frees the map.
    bool keep(KorvidaneJsonMap* map) {
        if (closed_ || count_ == kRoom) return false;
        maps_[count_++] = map;
        return true;
    }

private:
    // A request holds three maps at most: its own, its reply and the one
    // handed to an adapter.
    static constexpr size_t kRoom = 4;
    KorvidaneJsonMap* maps_[kRoom] = {};
    size_t count_ = 0;
    bool closed_ = false;
};

thread_local SpareMaps Spares;

unsigned char* copyBytes(const unsigned char* bytes, uint64_t length) {
    auto* copy = reinterpret_cast<unsigned char*>(newMemSize(static_cast<size_t>(length)));
    if (copy != nullptr) std::memcpy(copy, bytes, static_cast<size_t>(length));
    return copy;
}

}  // namespace

int compareKorvidaneJsonUnit(const void* inputA, const void* inputB) {
    if (inputA == nullptr) {
        reportJsonNullParameter("inputA", __LINE__);
        return 100;
    }
    if (inputB == nullptr) {
        reportJsonNullParameter("inputB", __LINE__);
        return 100;
    }
    int order = strcasecmp(static_cast<const KorvidaneJsonUnit*>(inputA)->key,
                           static_cast<const KorvidaneJsonUnit*>(inputB)->key);
    return (order > 0) - (order < 0);
}

KorvidaneJsonMap* takeSpareJsonMap() { return Spares.take(); }

KorvidaneJsonMap* newKorvidaneJsonMap() {
    KorvidaneJsonMap* spare = takeSpareJsonMap();
    return spare != nullptr ? spare
                            : static_cast<KorvidaneJsonMap*>(std::calloc(1, sizeof(KorvidaneJsonMap)));
}

void KorvidaneJsonFinal(KorvidaneJsonMap*& map) {
    if (map == nullptr) return;
    for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
        KorvidaneJsonUnit& unit = map->units[i];
        wipeFreeText(unit.key);
        wipeFreeText(unit.value);
        wipeFree(unit.binary, static_cast<size_t>(unit.binary_length));
        unit = KorvidaneJsonUnit{};
    }
    wipeFreeText(map->json_text);
    map->json_text = nullptr;
    map->count = 0;
    if (!Spares.keep(map)) std::free(map);
    map = nullptr;
}

void addKorvidaneJsonMapUnit(KorvidaneJsonMap* map, const char* key, const char* value) {
    if (!checkJsonArguments(map, key, "Key", __LINE__)) return;
    KorvidaneJsonUnit* unit = findUnit(map, key);
    if (unit == nullptr && isFull(map)) return;
    char* copy = newMem(value);
    char* keyCopy = unit == nullptr ? newMem(key) : nullptr;
    if ((value != nullptr && copy == nullptr) || (unit == nullptr && keyCopy == nullptr)) {
        reportJsonMemoryFail(__LINE__);
        wipeFreeText(copy);
        wipeFreeText(keyCopy);
        return;
    }
    if (unit != nullptr) {
        wipeFreeText(unit->value);
        unit->value = copy;
        return;
    }
    insertUnit(map, KorvidaneJsonUnit{keyCopy, copy, nullptr, 0});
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
    unsigned char* copy = copyBytes(bytes, length);
    char* keyCopy = unit == nullptr ? newMem(key) : nullptr;
    if (copy == nullptr || (unit == nullptr && keyCopy == nullptr)) {
        reportJsonMemoryFail(__LINE__);
        wipeFree(copy, static_cast<size_t>(length));
        wipeFreeText(keyCopy);
        return;
    }
    if (unit != nullptr) {
        wipeFree(unit->binary, static_cast<size_t>(unit->binary_length));
        unit->binary = copy;
        unit->binary_length = length;
        return;
    }
    insertUnit(map, KorvidaneJsonUnit{keyCopy, nullptr, copy, length});
}
