// The small texts of a request in the listener thread's kept blocks: the
// "Parameter" text's block is kept only after the text is released and
// then holds nothing of it, a large text leaves no block behind, a reply
// the library still holds is never handed out again, and the one-pass
// search for the main-thread markers answers as a search for each would.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "buffers.h"
#include "encoding.h"
#include "free_watch.h"
#include "json.h"
#include "service_internal.h"
#include "service_test_hooks.h"
#include "util_test_hooks.h"

namespace {

const char kMarker[] = "S2VwdFJlcXVlc3RTZWNyZXQ";

bool allZeros(const char* bytes, size_t size) { return std::string(bytes, size) == std::string(size, '\0'); }

bool isKept(const char* buffer) {
    for (size_t i = 0; i < keptBlockCount(); ++i)
        if (keptBlock(i) == buffer) return true;
    return false;
}

bool keptBlocksAreClear() {
    for (size_t i = 0; i < keptBlockCount(); ++i)
        if (!allZeros(keptBlock(i), kKeptBlockSize)) return false;
    return true;
}

void postParameter(connection_info_struct& record, const std::string& text) {
    iterate_post(&record, MHD_POSTDATA_KIND, "Parameter", nullptr, nullptr, nullptr, text.data(), 0,
                 text.size());
}

struct ParameterCase {
    const char* label;
    size_t length;
    bool inBlock;  // whether the text lies in a kept block
};

TEST(KeptParameter, IsKeptOnlyOnceReleasedAndThenHoldsNothingOfIt) {
    const ParameterCase cases[] = {
        {"echo-sized text", 600, true},
        {"text that fills a block", kKeptBlockSize - 1, true},
        {"large text", 200000, false},
    };
    for (const ParameterCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::string text = std::string("%2B") + kMarker;
        text.resize(row.length, 'Q');
        auto* record = new connection_info_struct;
        postParameter(*record, text);
        const char* held = record->parameter.data();
        EXPECT_FALSE(isKept(held));
        korvidane_test::FreeWatch watch(kMarker);
        undoBase64FormEscapes(record->parameter.data());
        record->releaseParameter();
        EXPECT_EQ(isKept(held), row.inBlock);
        EXPECT_TRUE(keptBlocksAreClear());
        delete record;
        EXPECT_EQ(watch.unwiped(), 0u);
        EXPECT_TRUE(keptBlocksAreClear());
    }
}

// Two connections of one listener: the reply of the first still goes out
// (the library holds its text) while the second makes its own.
TEST(KeptReply, StillHeldIsNeverTheNextRequestsBlock) {
    OwnedMap reply(newKorvidaneJsonMap());
    addKorvidaneJsonMapUnit(reply.get(), "result", kMarker);
    char* first = getKorvidaneMapString(reply.get(), true);
    auto* record = new connection_info_struct;
    postParameter(*record, std::string(300, 'A'));
    char* second = getKorvidaneMapString(reply.get(), true);
    EXPECT_NE(first, second);
    EXPECT_NE(first, record->parameter.data());
    EXPECT_NE(second, record->parameter.data());
    EXPECT_STREQ(first, second);
    EXPECT_FALSE(isKept(first));
    delete record;
    const size_t length = std::strlen(first);
    wipeKeep(first, length + 1, length);
    EXPECT_TRUE(isKept(first));
    EXPECT_FALSE(isKept(second));
    EXPECT_TRUE(keptBlocksAreClear());
    std::free(second);
}

// The search each marker had of its own.
bool asksForMainThreadByEachMarker(const char* text) {
    for (const char* marker : {"\"KorvidaneMainThread\":true", "\"MainThread\":true", "\"KeepAlive\":true"})
        if (std::strstr(text, marker) != nullptr) return true;
    return false;
}

TEST(MainThreadMarkers, AnswerAsASearchForEachMarker) {
    const char* const texts[] = {
        "",
        "\":true",
        "\"MainThread\":true",
        "MainThread\":true",
        "{\"MainThread\":true}",
        "{\"KorvidaneMainThread\":true}",
        "{\"xKorvidaneMainThread\":true}",
        "{\"KeepAlive\":true, \"a\":true}",
        "{\"a\":true, \"KeepAlive\":true}",
        "{\"KeepAlive\": true}",
        "{\"KeepAlive\":tru}",
        "{\"keepalive\":true}",
        "{\"Keep\"Alive\":true}",
        "{\"MainThread\":\":true\"}",
        "{\"SessionId\":\"MainThread\\\":true\"}",
        "\"\"KeepAlive\":true\":true",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(asksForMainThread(text), asksForMainThreadByEachMarker(text));
    }
    // Texts made of the markers' own pieces, which meet in every way.
    const char* const pieces[] = {"\"", "Korvidane", "MainThread", "KeepAlive", "\":true", ":", "true", "x"};
    std::mt19937 random(4711);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (size_t count = random() % 10; count > 0; --count) text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(asksForMainThread(text.c_str()), asksForMainThreadByEachMarker(text.c_str())) << text;
    }
}

}  // namespace
