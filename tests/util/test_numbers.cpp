// Number parsing and the per-thread code it leaves behind.
#include <gtest/gtest.h>

#include <thread>

#include "numbers.h"
#include "result_codes.h"

namespace {

// Chooses which of the three ways to call charToLong a row goes through.
enum class Form { Lenient, Strict, Radix };

struct ConversionRow {
    const char* label;
    Form form;
    int radix;  // Radix rows only
    const char* text;
    long long expected;
    // The code the call leaves behind, 0 for success. A failed conversion returns 0 as well, so
    // the value alone cannot tell it from a parsed zero.
    int code;
};

// The type of the second argument picks the overload: true asks for the strict check, an int is
// taken as the radix.
long long convert(const ConversionRow& row) {
    switch (row.form) {
    case Form::Lenient:
        return charToLong(row.text);
    case Form::Strict:
        return charToLong(row.text, true);
    case Form::Radix:
        return charToLong(row.text, row.radix);
    }
    // Reached only for a value outside the enum; no row expects -1, so it would show up as a
    // failure.
    return -1;
}

// Lenient and radix calls skip leading blanks and stop at the first character that does not fit:
// "1A2Bxyz" in radix 16 gives 0x1A2B, which is 6699. Strict accepts digits with at most a leading
// minus. Range is checked in both text forms: 2^63 - 1 is converted, 2^63 gives 0 and an error
// code.
const ConversionRow kRows[] = {
    {"lenient: plain number", Form::Lenient, 0, "1214", 1214, 0},
    {"lenient: leading blank skipped", Form::Lenient, 0, " 42", 42, 0},
    {"lenient: negative", Form::Lenient, 0, "-7", -7, 0},
    {"lenient: plus sign", Form::Lenient, 0, "+5", 5, 0},
    {"lenient: version text gives its first part", Form::Lenient, 0, "1.3.23", 1, 0},
    {"lenient: trailing letters ignored", Form::Lenient, 0, "12abc", 12, 0},
    {"lenient: largest 64-bit value", Form::Lenient, 0, "9223372036854775807", 9223372036854775807LL, 0},
    {"lenient: 2^63 is out of range", Form::Lenient, 0, "9223372036854775808", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"lenient: below the smallest value", Form::Lenient, 0, "-9223372036854775809", 0,
     KORVIDANE_ERR_NOT_NUMBER},
    {"lenient: empty text", Form::Lenient, 0, "", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"lenient: no leading digits", Form::Lenient, 0, "abc12", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"lenient: null", Form::Lenient, 0, nullptr, 0, KORVIDANE_ERR_NULL_NUMBER},
    {"strict: negative", Form::Strict, 0, "-12", -12, 0},
    {"strict: digits only", Form::Strict, 0, "0042", 42, 0},
    {"strict: minus inside", Form::Strict, 0, "1-2", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: plus sign", Form::Strict, 0, "+5", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: leading blank", Form::Strict, 0, " 42", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: trailing letters", Form::Strict, 0, "12abc", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: lone minus", Form::Strict, 0, "-", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: empty text", Form::Strict, 0, "", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: out of range", Form::Strict, 0, "99999999999999999999", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"strict: null", Form::Strict, 0, nullptr, 0, KORVIDANE_ERR_NULL_NUMBER},
    {"radix 16: lower case", Form::Radix, 16, "ff", 255, 0},
    {"radix 16: upper case with rest ignored", Form::Radix, 16, "1A2Bxyz", 0x1A2B, 0},
    {"radix 16: no digits", Form::Radix, 16, "zz", 0, KORVIDANE_ERR_NOT_NUMBER},
    {"radix 16: no strict check", Form::Radix, 16, " -a", -10, 0},
    {"radix 10", Form::Radix, 10, "99x", 99, 0},
    {"radix 16: null", Form::Radix, 16, nullptr, 0, KORVIDANE_ERR_NULL_NUMBER},
};

}  // namespace

TEST(CharToLong, ConvertsAndLeavesItsCode) {
    for (const ConversionRow& row : kRows) {
        SCOPED_TRACE(row.label);
        LastErrorCode = -1;  // every call must overwrite whatever came before
        EXPECT_EQ(convert(row), row.expected);
        EXPECT_EQ(LastErrorCode, row.code);
        // The query has to agree with the code: true for either error, false after a success.
        EXPECT_EQ(isCharToLongError(), row.code != 0);
    }
}

// Each thread reads the code of its own last call: a call on another
// thread, made in between, leaves it alone.
TEST(CharToLong, CodeBelongsToTheCallingThread) {
    // The two codes differ in each row, so a code shared between the threads would be noticed. In
    // the first row null leaves its error here; with one shared variable the later "12" would have
    // overwritten it with 0.
    struct Row {
        const char* label;
        const char* here;
        const char* there;
        int hereCode;
        int thereCode;
    } rows[] = {
        {"failure here, success there", nullptr, "12", KORVIDANE_ERR_NULL_NUMBER, 0},
        {"success here, failure there", "12", "abc", 0, KORVIDANE_ERR_NOT_NUMBER},
        {"two different failures", "abc", nullptr, KORVIDANE_ERR_NOT_NUMBER, KORVIDANE_ERR_NULL_NUMBER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        charToLong(row.here);
        int thereCode = -1;
        std::thread other([&] {
            charToLong(row.there);
            // Copied while the other thread still runs, because its own LastErrorCode ends with
            // it.
            thereCode = LastErrorCode;
        });
        // Joining first makes sure that the other call has happened before this thread's code is
        // read, and that thereCode is complete.
        other.join();
        EXPECT_EQ(LastErrorCode, row.hereCode);
        EXPECT_EQ(thereCode, row.thereCode);
    }
}
