// The text storage kept with a map: texts that fit are copied into it and
// larger ones get buffers of their own, maps come back from the thread's
// spare cache with empty storage, and no request byte is left readable in
// storage that is reused or in a buffer that is freed. Also the lookup that
// reads a value in place when nothing is to be decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "buffers.h"
#include "console_expect.h"
#include "free_watch.h"
#include "json_private.h"
#include "json_test_support.h"

namespace {

using json_test::emptyMap;
using json_test::Map;
using json_test::Units;
using json_test::unitsOf;
using korvidane_test::FreeWatch;

// Base64 and JSON need no escaping for it, and nothing else holds it.
const char kMarker[] = "U3RvcmVkU2VjcmV0VmFsdWU";

// Held in a wiped string, so that the test's own texts leave no marker in
// the blocks they free.
WipedString marked(size_t length) {
    WipedString text = kMarker;
    while (text.size() < length) text += 'x';
    return text;
}

bool inStorage(const KorvidaneJsonMap* map, const char* text) {
    const auto* block = reinterpret_cast<const JsonMapBlock*>(map);
    const auto at = reinterpret_cast<std::uintptr_t>(text);
    const auto start = reinterpret_cast<std::uintptr_t>(block->storage);
    return at >= start && at < start + kJsonMapStorage;
}

// True when the marker is anywhere in the map's block, units and storage.
bool blockHoldsMarker(const KorvidaneJsonMap* map) {
    const auto* bytes = reinterpret_cast<const char*>(map);
    const std::string whole(bytes, sizeof(JsonMapBlock));
    return whole.find(kMarker) != std::string::npos;
}

// --- where texts go -----------------------------------------------------------

struct PlacementCase {
    const char* label;
    std::vector<size_t> lengths;  // values of k0, k1, ... in this order
    std::vector<bool> stored;     // whether each value is in the storage
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.label; }

std::string keyOf(size_t i) { return "k" + std::to_string(i); }

// A value is stored ahead of its key; the keys "k0", "k1" take three bytes
// each with their terminators.
const PlacementCase kPlacementCases[] = {
    {"short texts share the storage", {1, 10, 100}, {true, true, true}},
    {"a text that fills the storage exactly is stored", {kJsonMapStorage - 1}, {true}},
    {"a text one byte longer gets its own buffer", {kJsonMapStorage}, {false}},
    {"a text larger than the storage gets its own buffer", {3 * kJsonMapStorage}, {false}},
    {"texts behind one that did not fit still use the rest",
     {1000, 1000, 1000, 10},
     {true, true, false, true}},
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, TextsThatFitAreStoredAndAllReadBack) {
    const PlacementCase& c = GetParam();
    Map map = emptyMap();
    Units expected;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
        const std::string value(c.lengths[i], static_cast<char>('a' + i));
        addKorvidaneJsonMapUnit(map.get(), keyOf(i).c_str(), value.c_str());
        expected.emplace_back(keyOf(i), value);
    }
    ASSERT_EQ(unitsOf(map.get()), expected);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
        EXPECT_EQ(inStorage(map.get(), map->units[i].value), c.stored[i]) << "unit " << i;
        EXPECT_EQ(korvidane_test::take(getKorvidaneJsonCharType(map.get(), keyOf(i).c_str())),
                  expected[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, PlacementTest, ::testing::ValuesIn(kPlacementCases),
                         korvidane_test::labelName);

TEST(StorageParse, ALargeRequestValueIsParsedIntoItsOwnBuffer) {
    const std::string large(marked(5 * kJsonMapStorage).c_str());
    const std::string text = R"({"small": "s", "large": ")" + large + R"(\n", "z": "last"})";
    KorvidaneJsonMap* map = getKorvidaneJsonMap(text.c_str());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(unitsOf(map), (Units{{"large", large + "\n"}, {"small", "s"}, {"z", "last"}}));
    EXPECT_FALSE(inStorage(map, map->units[0].value));
    EXPECT_TRUE(inStorage(map, map->units[1].value));
    EXPECT_TRUE(inStorage(map, map->units[0].key));
    KorvidaneJsonFinal(map);
}

// --- maps reused from the spare cache ------------------------------------------

struct ReuseCase {
    const char* label;
    std::function<void(KorvidaneJsonMap*)> change;  // applied to {"a": marker, "b": "kept"}
    Units units;
};

void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.label; }

const ReuseCase kReuseCases[] = {
    {"a value replaced by a shorter one",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "A", "new"); },
     {{"a", "new"}, {"b", "kept"}}},
    {"a value replaced by a longer one",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "a", marked(200).substr(1).c_str()); },
     {{"a", marked(200).substr(1).c_str()}, {"b", "kept"}}},
    {"a value replaced by one too large for the storage",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "a", std::string(kJsonMapStorage, 'L').c_str()); },
     {{"a", std::string(kJsonMapStorage, 'L')}, {"b", "kept"}}},
    {"a value removed",
     [](KorvidaneJsonMap* m) { addKorvidaneJsonMapUnit(m, "a", nullptr); },
     {{"a", "<null>"}, {"b", "kept"}}},
    {"a binary value added and replaced",
     [](KorvidaneJsonMap* m) {
         addKorvidaneJsonMapUnit(m, "c", reinterpret_cast<const unsigned char*>(kMarker), sizeof kMarker - 1);
         addKorvidaneJsonMapUnit(m, "c", reinterpret_cast<const unsigned char*>("01"), 2);
         addKorvidaneJsonMapUnit(m, "a", static_cast<const char*>(nullptr));
     },
     {{"a", "<null>"}, {"b", "kept"}, {"c", "<null>"}}},
};

class ReuseTest : public ::testing::TestWithParam<ReuseCase> {};

// The change wipes what it replaces at once, and the map comes back from
// the spare cache as a zero-filled one that a parse fills as a new one.
TEST_P(ReuseTest, ChangedMapsAreWipedAndComeBackEmpty) {
    const ReuseCase& c = GetParam();
    KorvidaneJsonMap* map = newKorvidaneJsonMap();
    ASSERT_NE(map, nullptr);
    addKorvidaneJsonMapUnit(map, "a", kMarker);
    addKorvidaneJsonMapUnit(map, "b", "kept");
    c.change(map);
    EXPECT_EQ(unitsOf(map), c.units);
    const bool markerKept = c.units[0].second == kMarker;
    EXPECT_EQ(blockHoldsMarker(map), markerKept) << "only a value still in use holds the marker";
    KorvidaneJsonMap* const released = map;
    KorvidaneJsonFinal(map);

    KorvidaneJsonMap* reused = getKorvidaneJsonMap(R"({"x": "1", "B": "2"})");
    ASSERT_EQ(reused, released) << "the spare map is taken back";
    EXPECT_FALSE(blockHoldsMarker(reused));
    EXPECT_EQ(unitsOf(reused), (Units{{"B", "2"}, {"x", "1"}}));
    for (uint64_t i = reused->count; i < KORVIDANE_JSON_MAP_UNITS; ++i)
        ASSERT_EQ(reused->units[i].key, nullptr) << "unit " << i;
    const auto* block = reinterpret_cast<const JsonMapBlock*>(reused);
    EXPECT_EQ(std::string(block->storage + block->used, kJsonMapStorage - block->used),
              std::string(kJsonMapStorage - block->used, '\0'));
    KorvidaneJsonFinal(reused);
}

INSTANTIATE_TEST_SUITE_P(Changes, ReuseTest, ::testing::ValuesIn(kReuseCases), korvidane_test::labelName);

// --- wiping of what goes back to the heap ---------------------------------------

// More maps than the spare cache keeps, some texts in the storage and some in
// buffers of their own: every block freed on the way is clean.
TEST(StorageWiping, BlocksAndOwnBuffersAreFreedWiped) {
    const FreeWatch watch(kMarker);
    {
        std::vector<KorvidaneJsonMap*> maps;
        for (int i = 0; i < 8; ++i) {
            const WipedString text =
                R"({"small": ")" + marked(40) + R"(", "large": ")" + marked(2 * kJsonMapStorage) + R"("})";
            maps.push_back(i % 2 == 0 ? getKorvidaneJsonMap(text.c_str()) : newKorvidaneJsonMap());
            ASSERT_NE(maps.back(), nullptr);
            addKorvidaneJsonMapUnit(maps.back(), "built", marked(3 * kJsonMapStorage).c_str());
            addKorvidaneJsonMapUnit(maps.back(), "built", marked(30).c_str());
            addKorvidaneJsonMapUnit(maps.back(), "extra", marked(30).c_str());
            const WipedString bytes = marked(i % 4 < 2 ? 3 * kJsonMapStorage : 30);
            addKorvidaneJsonMapUnit(maps.back(), "binary",
                                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            if (i % 4 == 0) {
                addKorvidaneJsonMapUnit(maps.back(), "binary",
                                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            }
        }
        for (KorvidaneJsonMap*& map : maps) KorvidaneJsonFinal(map);
    }
    EXPECT_GT(watch.searched(), 0u);
    EXPECT_EQ(watch.unwiped(), 0u);
}

// --- reading in place --------------------------------------------------------------

struct ReadCase {
    const char* label;
    Units units;
    const char* key;
    bool inPlace;  // the map's own text comes back
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

const ReadCase kReadCases[] = {
    {"a plain value is read in place", {{"SessionId", "abc"}}, "sessionid", true},
    {"an unrelated flag leaves the value in place",
     {{"a", "x*y"}, {"a_KorvidaneHide", "true"}, {"ab_KorvidaneFlag", "true"}},
     "a",
     true},
    {"a flag that is not true leaves the value in place",
     {{"a", "x*y"}, {"a_KorvidaneFlag", "no"}},
     "a",
     true},
    {"stars become backslashes in a copy", {{"a", "x*y"}, {"a_KorvidaneFlag", "TRUE"}}, "a", false},
    {"slash markers in a copy",
     {{"a", "x==KorvidaneSlash==y"}, {"a_KorvidaneSlashFlag", "true"}},
     "a",
     false},
    {"Base64 decoded in a copy", {{"a", "eFwiIHk="}, {"a_KorvidaneBase64Flag", "true"}}, "a", false},
    {"an empty value is read in place", {{"a", ""}}, "a", true},
};

class ReadInPlaceTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadInPlaceTest, GivesTheTextOfTheCopyingGetter) {
    const ReadCase& c = GetParam();
    Map map = json_test::buildMap(c.units);
    const std::string copied = korvidane_test::take(getKorvidaneJsonCharType(map.get(), c.key));
    char* decoded = reinterpret_cast<char*>(1);
    const char* text = readKorvidaneJsonCharType(map.get(), c.key, &decoded);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), copied);
    EXPECT_EQ(decoded == nullptr, c.inPlace);
    if (c.inPlace) {
        EXPECT_TRUE(inStorage(map.get(), text));
    } else {
        EXPECT_EQ(text, decoded);
    }
    wipeFreeText(decoded);
}

INSTANTIATE_TEST_SUITE_P(Values, ReadInPlaceTest, ::testing::ValuesIn(kReadCases), korvidane_test::labelName);

TEST(ReadInPlace, ABinaryValueComesAsATerminatedCopy) {
    Map map = emptyMap();
    addKorvidaneJsonMapUnit(map.get(), "bin", reinterpret_cast<const unsigned char*>("raw"), 3);
    char* decoded = nullptr;
    const char* text = readKorvidaneJsonCharType(map.get(), "bin", &decoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(text, decoded);
    EXPECT_STREQ(text, "raw");
    EXPECT_NE(static_cast<const void*>(text), static_cast<const void*>(map->units[0].binary));
    wipeFreeText(decoded);
}

struct ReadNullCase {
    const char* label;
    std::function<const char*(KorvidaneJsonMap*, char**)> call;
    std::string output;
    bool clearsDecoded = true;
};

void PrintTo(const ReadNullCase& c, std::ostream* os) { *os << c.label; }

const ReadNullCase kReadNullCases[] = {
    {"a missing key", [](KorvidaneJsonMap* m, char** d) { return readKorvidaneJsonCharType(m, "none", d); },
     ""},
    {"a unit without a value",
     [](KorvidaneJsonMap* m, char** d) { return readKorvidaneJsonCharType(m, "empty", d); }, ""},
    {"no map", [](KorvidaneJsonMap*, char** d) { return readKorvidaneJsonCharType(nullptr, "k", d); },
     korvidane_test::nullParameter("inputKorvidaneJson", "Json")},
    {"no key", [](KorvidaneJsonMap* m, char** d) { return readKorvidaneJsonCharType(m, nullptr, d); },
     korvidane_test::nullParameter("inputKey", "Json")},
    {"no place for the decoded text",
     [](KorvidaneJsonMap* m, char**) { return readKorvidaneJsonCharType(m, "k", nullptr); },
     korvidane_test::nullParameter("decoded", "Json"), false},
};

class ReadNullTest : public ::testing::TestWithParam<ReadNullCase> {};

TEST_P(ReadNullTest, GivesNullAndNoCopy) {
    Map map = json_test::buildMap({{"k", "v"}});
    addKorvidaneJsonMapUnit(map.get(), "empty", static_cast<const char*>(nullptr));
    char* decoded = reinterpret_cast<char*>(1);
    const char* text = reinterpret_cast<const char*>(1);
    const std::string output = korvidane_test::console([&] { text = GetParam().call(map.get(), &decoded); });
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(decoded == nullptr, GetParam().clearsDecoded);
    EXPECT_EQ(output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ReadNullTest, ::testing::ValuesIn(kReadNullCases),
                         korvidane_test::labelName);

}  // namespace
