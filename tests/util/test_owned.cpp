// The owners of heap buffers: what each leaves in a block when it frees it,
// and that ownership moves whole from one owner to the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <utility>

#include "free_watch.h"
#include "buffers.h"
#include "owned.h"
#include "text.h"

using korvidane_test::FreeWatch;

namespace {

const char* const kMarker = "marker-4711-secret";

// A null-terminated list as getSubStringList hands it out, built here so
// that only the owner frees anything.
char** listOfTwoMarkers() {
    char** list = static_cast<char**>(std::calloc(3, sizeof(char*)));
    list[0] = newMem(kMarker);
    list[1] = newMem(kMarker);
    return list;
}

struct OwnerCase {
    const char* label;
    std::function<void()> holdAndDrop;
    size_t blocksWithMarker;  // at least this many blocks of the marker's size go back
};

TEST(Owners, WipeTheirBlocksBeforeFreeingThem) {
    const OwnerCase cases[] = {
        {"text", [] { OwnedText text(newMem(kMarker)); }, 1},
        {"key text", [] { OwnedKeyText key(newMem(kMarker)); }, 1},
        {"list of texts", [] { OwnedTextList pieces(listOfTwoMarkers()); }, 2},
        {"pieces of a referer",
         [] {
             char referer[64];
             std::snprintf(referer, sizeof referer, "https://%s/%s", kMarker, kMarker);
             OwnedTextList pieces(getSubStringList(referer, "/"));
         },
         2},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.label);
        FreeWatch watch(kMarker);
        c.holdAndDrop();
        EXPECT_GE(watch.searched(), c.blocksWithMarker);
        EXPECT_EQ(watch.unwiped(), 0u);
    }
}

TEST(Owners, PassOwnershipWholeByValue) {
    FreeWatch watch(kMarker);
    OwnedText first(newMem(kMarker));
    char* const block = first.get();
    auto take = [](OwnedText owned) { return owned; };
    OwnedText second = take(std::move(first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second.get(), block);
    EXPECT_EQ(watch.searched(), 0u) << "nothing is freed while ownership moves";
    second.reset();
    EXPECT_GE(watch.searched(), 1u);
    EXPECT_EQ(watch.unwiped(), 0u);
}

TEST(Owners, TextOrEmptyGivesTheTextOrAnEmptyOne) {
    const OwnedText none;
    const OwnedText some(newMem("x"));
    EXPECT_STREQ(textOrEmpty(none), "");
    EXPECT_STREQ(textOrEmpty(some), "x");
}

}  // namespace
