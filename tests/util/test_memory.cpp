// Zero-filled buffers, value texts and bounded copies into fixed arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "console_expect.h"
#include "test_support.h"
#include "buffers.h"

using korvidane_test::StdoutCapture;

// The limit is 2^31 - 1 bytes, so 2147483648 is the first size refused for being too large. A
// refusal is silent, unlike an allocation that was tried and failed.
TEST(NewMemSize, RefusesEmptyAndOversizedRequestsWithoutAMessage) {
    struct Row {
        const char* label;
        size_t size;
    } rows[] = {
        {"zero bytes", 0},
        {"one above 2^31 - 1", 2147483648u},
        {"largest size_t", SIZE_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        StdoutCapture capture;
        char* buffer = newMemSize(row.size);
        EXPECT_EQ(capture.take(), "");
        EXPECT_EQ(buffer, nullptr);
        // Does nothing for the expected null; it releases the buffer should a size be accepted
        // after all.
        std::free(buffer);
    }
}

TEST(NewMemSize, HandsOutZeroFilledBuffers) {
    for (size_t size : {size_t{1}, size_t{17}, size_t{65536}}) {
        SCOPED_TRACE(size);
        char* buffer = newMemSize(size);
        ASSERT_NE(buffer, nullptr);
        // Compares all size bytes, zeros included; a comparison as C strings would stop at the
        // first zero and pass for any buffer that starts with one.
        EXPECT_EQ(std::string(buffer, size), std::string(size, '\0'));
        std::free(buffer);
    }
}

// A block freed with text in it is the first the allocator hands out again
// for its size, in the per-thread cache and beyond it.
TEST(NewMemSize, ClearsABlockThatHeldTextBefore) {
    for (size_t size : {size_t{24}, size_t{1024}, size_t{1025}, size_t{4096}}) {
        SCOPED_TRACE(size);
        // The text is one character shorter than size to leave room for its terminator: for 24 it
        // is 23 times 'x' and a zero. Plain free does not wipe it, so a reused block that was not
        // cleared would show the 'x' bytes.
        std::free(newMem(std::string(size - 1, 'x').c_str()));
        char* buffer = newMemSize(size);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(buffer, size), std::string(size, '\0'));
        std::free(buffer);
    }
}

// Whether 2^31 - 1 bytes can be had depends on the machine, so both outcomes are accepted. What
// counts is that the size is not refused silently: null has to come with the allocation message.
TEST(NewMemSize, AttemptsTheLargestAllowedSize) {
    char* buffer = nullptr;
    std::string output = korvidane_test::console([&] { buffer = newMemSize(2147483647u); });
    if (buffer != nullptr) {
        EXPECT_EQ(output, "");
        EXPECT_EQ(buffer[0], '\0');
        // The last byte of the buffer, index size - 1. Looking at the two ends avoids reading
        // through 2 GiB.
        EXPECT_EQ(buffer[2147483646u], '\0');
        std::free(buffer);
    } else {
        EXPECT_EQ(output, korvidane_test::error("Memory allocation fail at file: Tool:", "N"));
    }
}

// The copy lies at an address of its own and is freed by the caller. An empty text still gives a
// buffer, one that holds just the terminator, while null gives null.
TEST(NewMem, CopiesATextIntoItsOwnBuffer) {
    struct Row {
        const char* label;
        const char* text;
    } rows[] = {
        {"plain text", "Parameter"},
        {"empty text", ""},
        {"text with escapes and blanks", "a \x1b[0m b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char* copy = newMem(row.text);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, row.text);
        EXPECT_STREQ(copy, row.text);
        std::free(copy);
    }
    // The cast picks the overload for texts among those for numbers and bool.
    EXPECT_EQ(newMem(static_cast<const char*>(nullptr)), nullptr);
}

// The argument's type picks the overload, so bool gives a word and not 1 or 0, and floating values
// get six decimals: 1.5 becomes "1.500000". The limits are written for a 64-bit long.
TEST(NewMem, WritesValuesAsText) {
    struct Row {
        const char* label;
        std::function<char*()> make;
        const char* expected;
    } rows[] = {
        {"true", [] { return newMem(true); }, "true"},
        {"false", [] { return newMem(false); }, "false"},
        {"negative int", [] { return newMem(-42); }, "-42"},
        {"smallest long", [] { return newMem(LONG_MIN); }, "-9223372036854775808"},
        {"largest unsigned long", [] { return newMem(ULONG_MAX); }, "18446744073709551615"},
        {"double", [] { return newMem(1.5); }, "1.500000"},
        {"float", [] { return newMem(0.25f); }, "0.250000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char* text = row.make();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.expected);
        std::free(text);
    }
}

// The capacity counts the terminator, so four bytes take three characters of "0123456789". A
// shorter text gets a zero behind it and another in the last byte: "ab" in eight bytes sets bytes
// 0 to 2 and 7 and leaves 3 to 6 alone. Null writes nothing, whereas an empty text writes both
// zeros.
TEST(ArrayCopy, StaysInsideTheArrayAndTerminatesIt) {
    struct Row {
        const char* label;
        size_t capacity;
        const char* source;
        std::string expected;  // the whole array afterwards; 'X' marks untouched bytes
    } rows[] = {
        {"ten characters into four bytes", 4, "0123456789", std::string("012\0", 4)},
        {"exact fit", 4, "abc", std::string("abc\0", 4)},
        {"short text: terminator after it and at the end", 8, "ab", std::string("ab\0XXXX\0", 8)},
        {"empty text", 3, "", std::string("\0X\0", 3)},
        {"one byte holds only the terminator", 1, "abc", std::string("\0", 1)},
        {"null source leaves the array alone", 4, nullptr, "XXXX"},
        {"no capacity leaves the array alone", 0, "abc", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char array[16];
        // The array is larger than any capacity in the table, so a write past the given capacity
        // lands in known 'X' bytes and is seen below.
        std::memset(array, 'X', sizeof array);
        ArrayCopy(array, row.capacity, row.source);
        EXPECT_EQ(std::string(array, row.capacity), row.expected);
        EXPECT_EQ(std::string(array + row.capacity, sizeof array - row.capacity),
                  std::string(sizeof array - row.capacity, 'X'));
    }
}

// The text passes to the call, so the test does not free it. Eight bytes hold seven characters and
// the terminator; a null text leaves the array as it was.
TEST(ArrayCopyFree, MovesAnOwnedTextIntoTheArray) {
    char array[8];
    std::memset(array, 'X', sizeof array);
    ArrayCopyFree(array, sizeof array, newMem("0123456789"));
    EXPECT_STREQ(array, "0123456");

    std::memset(array, 'X', sizeof array);
    ArrayCopyFree(array, sizeof array, nullptr);
    EXPECT_EQ(std::string(array, sizeof array), "XXXXXXXX");
}

// Length alone decides, not meaning: a blank and the digit "0" both count as values.
TEST(CheckNoValue, TrueOnlyForNullOrEmpty) {
    struct Row {
        const char* label;
        const char* text;
        bool expected;
    } rows[] = {
        {"null", nullptr, true},
        {"empty", "", true},
        {"a blank is a value", " ", false},
        {"text", "0", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(checkNoValue(row.text), row.expected);
    }
}

// The bytes behind the given length have to keep their letters: with length 3, "defgh" stays.
TEST(WipeMemory, ZeroesExactlyTheGivenBytes) {
    struct Row {
        const char* label;
        size_t length;
        std::string expected;
    } rows[] = {
        {"part of the buffer", 3, std::string("\0\0\0defgh", 8)},
        {"whole buffer", 8, std::string(8, '\0')},
        {"nothing", 0, "abcdefgh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        char buffer[8];
        std::memcpy(buffer, "abcdefgh", sizeof buffer);
        wipeMemory(buffer, row.length);
        EXPECT_EQ(std::string(buffer, sizeof buffer), row.expected);
    }
    // Null is accepted even with a length of 8. These calls have no result to compare; the test
    // passes if they return.
    wipeMemory(nullptr, 8);
    wipeFree(nullptr, 8);
    wipeFreeText(nullptr);
    wipeFreeText(newMem("secret"));
}
