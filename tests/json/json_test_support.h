// Helpers for the parameter map's tests: maps that release themselves and
// their units as (key, value) pairs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json.h"

namespace json_test {

struct MapDeleter {
    void operator()(KorvidaneJsonMap* map) const { KorvidaneJsonFinal(map); }
};
using Map = std::unique_ptr<KorvidaneJsonMap, MapDeleter>;

using Units = std::vector<std::pair<std::string, std::string>>;

// A zero-filled map, as the service builds its replies.
inline Map emptyMap() { return Map(newKorvidaneJsonMap()); }

// A map filled through the text form of addKorvidaneJsonMapUnit.
inline Map buildMap(const Units& units) {
    Map map = emptyMap();
    for (const auto& [key, value] : units) addKorvidaneJsonMapUnit(map.get(), key.c_str(), value.c_str());
    return map;
}

// The units in use as (key, value) pairs, "<null>" for a missing value.
inline Units unitsOf(const KorvidaneJsonMap* map) {
    Units units;
    for (uint64_t i = 0; i < map->count; ++i) {
        const KorvidaneJsonUnit& unit = map->units[i];
        units.emplace_back(unit.key, unit.value != nullptr ? unit.value : "<null>");
    }
    return units;
}

}  // namespace json_test
