// Helpers shared by the text sources of this folder; not part of the util API.
#pragma once

#include <cstddef>

namespace tool_detail {

// A sequence and the one character that stands for it.
struct Substitution {
    const char* sequence;
    char character;
};

// Replaces, in place and from left to right, every sequence of the table
// found in the text (up to its NUL) by its character, and zeroes the bytes
// this frees at the end; returns the new length. For the tables here this
// is the same as replacing each sequence over the whole text in table
// order: every sequence starts with the same lead character, which occurs
// nowhere else in any of them, and no character put in is part of a later
// sequence.
size_t substituteInPlace(char* text, const Substitution* table, size_t count);

}  // namespace tool_detail
