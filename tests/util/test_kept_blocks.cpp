// The blocks a thread keeps for its small request texts: a block is handed
// out again only after it was given back, it comes back all zeros, a text
// too large for a block never stays with the thread, and a thread's blocks
// go with the thread.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "buffers.h"
#include "free_watch.h"
#include "util_test_hooks.h"

using korvidane_test::FreeWatch;

namespace {

const char kMarker[] = "S2VwdEJsb2NrU2VjcmV0";

bool allZeros(const char* bytes, size_t size) { return std::string(bytes, size) == std::string(size, '\0'); }

// Every block this thread keeps is all zeros and none of them is block.
void expectKeptBlocksClearAndWithout(const char* block) {
    for (size_t i = 0; i < keptBlockCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(keptBlock(i), block);
        EXPECT_TRUE(allZeros(keptBlock(i), kKeptBlockSize));
    }
}

// A text with the marker at its start and its end, written into buffer.
size_t writeMarkedText(char* buffer, size_t size) {
    const size_t length = size - 1;
    std::memset(buffer, 'x', length);
    std::memcpy(buffer, kMarker, std::min(length, sizeof kMarker - 1));
    if (length >= 2 * (sizeof kMarker - 1))
        std::memcpy(buffer + length - (sizeof kMarker - 1), kMarker, sizeof kMarker - 1);
    return length;
}

// Empties this thread's kept blocks, so that each case starts alike.
void dropKeptBlocks() {
    std::vector<char*> blocks;
    while (keptBlockCount() > 0) blocks.push_back(takeKeptBlock());
    for (char* block : blocks) std::free(block);
}

struct SizeCase {
    const char* label;
    size_t size;
    bool kept;  // whether the buffer stays with the thread once given back
};

TEST(KeptBlocks, SmallTextsComeBackWipedAndLargeOnesGoBackToTheHeap) {
    const SizeCase cases[] = {
        {"one byte", 1, true},
        {"a short reply", 300, true},
        {"a whole block", kKeptBlockSize, true},
        {"one byte more than a block", kKeptBlockSize + 1, false},
        {"a large request", 1u << 20, false},
    };
    for (const SizeCase& row : cases) {
        SCOPED_TRACE(row.label);
        dropKeptBlocks();
        char* buffer = newKeptSize(row.size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(allZeros(buffer, row.kept ? kKeptBlockSize : row.size));
        const size_t used = writeMarkedText(buffer, row.size);
        {
            FreeWatch watch(kMarker);
            wipeKeep(buffer, row.size, used);
            EXPECT_EQ(watch.unwiped(), 0u);
        }
        ASSERT_EQ(keptBlockCount(), row.kept ? 1u : 0u);
        if (row.kept) {
            EXPECT_EQ(keptBlock(0), buffer);
        }
        expectKeptBlocksClearAndWithout(nullptr);
        char* again = newKeptSize(row.size);
        EXPECT_TRUE(allZeros(again, row.size));
        wipeKeep(again, row.size, 0);
    }
    dropKeptBlocks();
}

TEST(KeptBlocks, ABlockInUseIsNeverHandedOutAgain) {
    dropKeptBlocks();
    // More texts in flight at once than the thread keeps blocks for.
    std::vector<char*> inUse;
    for (int i = 0; i < 6; ++i) inUse.push_back(newKeptSize(100));
    EXPECT_EQ(std::set<char*>(inUse.begin(), inUse.end()).size(), inUse.size());
    const char* stillInUse = inUse.back();
    inUse.pop_back();
    for (char* buffer : inUse) {
        const size_t used = writeMarkedText(buffer, 100);
        wipeKeep(buffer, 100, used);
    }
    // Four are kept, the fifth went back to the heap.
    EXPECT_EQ(keptBlockCount(), 4u);
    expectKeptBlocksClearAndWithout(stillInUse);
    std::vector<char*> next;
    for (int i = 0; i < 5; ++i) next.push_back(newKeptSize(kKeptBlockSize));
    for (char* buffer : next) EXPECT_NE(buffer, stillInUse);
    for (char* buffer : next) wipeKeep(buffer, kKeptBlockSize, 0);
    wipeKeep(const_cast<char*>(stillInUse), 100, 0);
    dropKeptBlocks();
}

// A text that grows in a wiped string moves from block to block, then to
// a heap buffer of its own; none keeps the text, and only blocks stay.
TEST(KeptBlocks, AWipedStringTakesABlockUntilItOutgrowsIt) {
    const struct {
        const char* label;
        size_t length;
    } cases[] = {
        {"short text", 200},
        {"text that fills a block", kKeptBlockSize - 1},
        {"text that outgrows a block", 3 * kKeptBlockSize},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        dropKeptBlocks();
        FreeWatch watch(kMarker);
        {
            WipedString text;
            text.reserve(100);
            text += kMarker;
            while (text.size() < row.length) text += text.size() % 2 == 0 ? 'a' : 'b';
            // Each move leaves the block it came from, wiped.
            EXPECT_GE(keptBlockCount(), 1u);
            expectKeptBlocksClearAndWithout(text.data());
        }
        EXPECT_EQ(watch.unwiped(), 0u);
        expectKeptBlocksClearAndWithout(nullptr);
    }
    dropKeptBlocks();
}

// A block given back on another thread stays with that thread, which
// frees it as it ends (the leak check of the sanitizer build sees one it
// would not); a block given back on this thread after that is kept here.
TEST(KeptBlocks, BelongToTheThreadThatGaveThemBack) {
    dropKeptBlocks();
    char* buffer = newKeptSize(64);
    const size_t used = writeMarkedText(buffer, 64);
    size_t keptThere = 0;
    std::thread other([&] {
        wipeKeep(buffer, 64, used);
        keptThere = keptBlockCount();
        wipeKeep(newKeptSize(64), 64, 0);
    });
    other.join();
    EXPECT_EQ(keptThere, 1u);
    EXPECT_EQ(keptBlockCount(), 0u);
    wipeKeep(newKeptSize(64), 64, 0);
    EXPECT_EQ(keptBlockCount(), 1u);
    dropKeptBlocks();
}

}  // namespace
