// Owners of heap buffers ("Tool"): what newMem, newMemSize and their kin
// hand out, held by a type that releases it the way its content asks.
// Ownership passes by value (std::move into a parameter, or a return), never
// through a reference to a raw pointer; release() hands the buffer on to
// code that frees it itself. json.h adds the map owner, OwnedMap, on the
// same pattern.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "buffers.h"
#include "random.h"

template <typename T, void (*Release)(T*)>
struct OwnedRelease {
    void operator()(T* buffer) const { Release(buffer); }
};
// A buffer released with Release; null is never passed to it.
template <typename T, void (*Release)(T*)>
using Owned = std::unique_ptr<T, OwnedRelease<T, Release>>;

// Random bytes over the text's length, then free.
inline void scrambleFreeText(char* text) { scrambleFree(text, std::strlen(text)); }
// Every piece wiped and freed, then the array (getSubStringList's lists).
inline void wipeFreeTextList(char** list) {
    for (char** piece = list; *piece != nullptr; ++piece) wipeFreeText(*piece);
    std::free(list);
}

// A text of request data, a reply or an answer: zeros over its length when freed.
using OwnedText = Owned<char, wipeFreeText>;
// A key text: random bytes over its length when freed, so no pattern survives.
using OwnedKeyText = Owned<char, scrambleFreeText>;
// A null-terminated array of texts, each wiped when the list is freed.
using OwnedTextList = Owned<char*, wipeFreeTextList>;

// The owned text, or "" for none.
inline const char* textOrEmpty(const OwnedText& text) { return text ? text.get() : ""; }
