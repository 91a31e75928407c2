// Wiping results, the guard over the live result, and the library helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "whitebox_plant.h"
#include "test_support.h"
#include "whitebox.h"
#include "whitebox_internal.h"

using namespace std::chrono_literals;
using whitebox_test::plant;

namespace {

const std::string kHexKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90";

struct NullFinal {
    const char* label;
    bool nullPointer;
    std::string expected;
};

TEST(WhiteBoxResultFinal, NullArgumentsPrintTheWarningLine) {
    const NullFinal cases[] = {
        {"null pointer", true, "[Warning] Parameter inputPointer is null at QZWhiteBoxUtilCore 329\n"},
        {"null text", false, "[Warning] Parameter *inputPointer is null at QZWhiteBoxUtilCore 330\n"},
    };
    for (const NullFinal& c : cases) {
        char* text = nullptr;
        korvidane_test::StdoutCapture capture;
        QZWhiteBoxResultFinal(c.nullPointer ? nullptr : &text);
        EXPECT_EQ(capture.take(), c.expected) << c.label;
    }
}

TEST(WhiteBoxResultFinal, WipesTheResultAndNullsThePointer) {
    auto table = plant(kHexKey, 65, 9, 4242);
    char* result = getQZWhiteboxResult(table.data(), 9, 4242);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(std::string(result), kHexKey);
    char* pointer = result;
    korvidane_test::StdoutCapture capture;
    QZWhiteBoxResultFinal(&pointer);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(pointer, nullptr);
    EXPECT_NE(std::string(result, kHexKey.size()), kHexKey);
    EXPECT_EQ(std::string(result, kHexKey.size()).find(kHexKey.substr(0, 8)), std::string::npos);
    free(result);
}

// What the release function was handed, and the buffer's text by then.
std::vector<std::string> released;
void recordRelease(void* buffer) {
    released.emplace_back(static_cast<char*>(buffer), kHexKey.size());
    free(buffer);
}

// The release is handed the wiped buffer once, and only when there is one.
TEST(WhiteBoxResultRelease, WipesThenReleasesAndNullsThePointer) {
    struct Row {
        const char* label;
        bool withResult;
        bool nullPointer;
        std::string output;
    } rows[] = {
        {"a result", true, false, ""},
        {"null text", false, false, "[Warning] Parameter *inputPointer is null at QZWhiteBoxUtilCore 330\n"},
        {"null pointer", false, true, "[Warning] Parameter inputPointer is null at QZWhiteBoxUtilCore 329\n"},
    };
    for (const Row& row : rows) {
        released.clear();
        auto table = plant(kHexKey, 65, 9, 4242);
        char* result = row.withResult ? getQZWhiteboxResult(table.data(), 9, 4242) : nullptr;
        korvidane_test::StdoutCapture capture;
        QZWhiteBoxResultRelease(row.nullPointer ? nullptr : &result, recordRelease);
        EXPECT_EQ(capture.take(), row.output) << row.label;
        EXPECT_EQ(result, nullptr) << row.label;
        ASSERT_EQ(released.size(), row.withResult ? 1u : 0u) << row.label;
        if (row.withResult) {
            EXPECT_EQ(released[0].find(kHexKey.substr(0, 8)), std::string::npos) << row.label;
        }
    }
}

// Planting leaves no library pointer at the caller's text or at the
// table, which are both gone once it returns.
TEST(WhiteBoxPlant, LeavesNoPointerBehind) {
    auto table = plant(kHexKey, 65, 9, 4242);
    EXPECT_EQ(table.planted, 65);
    EXPECT_EQ(Core_Table, nullptr);
    EXPECT_EQ(Core_PlainText, nullptr);
}

struct GuardCase {
    const char* label;
    std::chrono::milliseconds elapsed;
    bool finalisedFirst;
    bool wiped;
};

// A stop far longer than the sleep destroys the live result; a result
// already finalised (and freed) is never touched again.
TEST(WhiteBoxGuard, WipesOnlyTheLiveResultAfterALongStop) {
    const GuardCase cases[] = {
        {"an ordinary step leaves the result", 260ms, false, false},
        {"a short hiccup leaves the result", 2000ms, false, false},
        {"a long stop wipes the live result", 30000ms, false, true},
        {"a finalised and freed result is not touched", 30000ms, true, false},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto table = plant(kHexKey, 65, 9, 99);
        char* result = getQZWhiteboxResult(table.data(), 9, 99);
        ASSERT_NE(result, nullptr);
        if (c.finalisedFirst) {
            char* pointer = result;
            QZWhiteBoxResultFinal(&pointer);
            free(result);
        }
        EXPECT_EQ(QZWhiteBoxGuard_check(250ms, c.elapsed), c.wiped);
        if (c.finalisedFirst) continue;
        EXPECT_EQ(std::string(result, kHexKey.size()) == kHexKey, !c.wiped);
        char* pointer = result;
        QZWhiteBoxResultFinal(&pointer);
        free(result);
    }
}

TEST(WhiteBoxGuard, ANewerResultIsTheOneWatched) {
    auto table = plant(kHexKey, 65, 9, 5);
    char* first = getQZWhiteboxResult(table.data(), 9, 5);
    char* second = getQZWhiteboxResult(table.data(), 9, 5);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    char* pointer = first;
    QZWhiteBoxResultFinal(&pointer);
    free(first);
    EXPECT_TRUE(QZWhiteBoxGuard_check(250ms, 30000ms)) << "retiring the older result keeps the newer watched";
    EXPECT_NE(std::string(second, kHexKey.size()), kHexKey);
    pointer = second;
    QZWhiteBoxResultFinal(&pointer);
    free(second);
}

struct Allocation {
    const char* label;
    size_t size;
    bool granted;
};

TEST(WhiteBoxHelpers, NewMemSizeRefusesTwoGigabytesSilently) {
    const Allocation cases[] = {
        {"a small buffer", 16, true},
        {"2^31 bytes are refused", size_t(1) << 31, false},
        {"more than 2^31 bytes are refused", size_t(1) << 40, false},
    };
    for (const Allocation& c : cases) {
        korvidane_test::StdoutCapture capture;
        char* buffer = WU_newMemSize(c.size);
        EXPECT_EQ(buffer != nullptr, c.granted) << c.label;
        EXPECT_EQ(capture.take(), "") << c.label;
        if (buffer != nullptr) {
            EXPECT_EQ(std::string(buffer, c.size), std::string(c.size, '\0'));
        }
        free(buffer);
    }
}

TEST(WhiteBoxHelpers, NewMemCopiesText) {
    EXPECT_EQ(WU_newMem(nullptr), nullptr);
    char* copy = WU_newMem("abc");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    free(copy);
}

TEST(WhiteBoxHelpers, SecureRandomFillsTheBuffer) {
    unsigned char buffer[64] = {};
    EXPECT_TRUE(WU_getSecureRandom(buffer, sizeof buffer));
    EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), std::string(sizeof buffer, '\0'));
    EXPECT_FALSE(WU_getSecureRandom(nullptr, 4));
}

TEST(WhiteBoxHelpers, GenerateSeedReplacesOnlyTheLow32Bits) {
    Core_RandomSeed = 0x1234567800000000LL;
    ASSERT_TRUE(GenerateSeed());
    EXPECT_EQ(static_cast<uint64_t>(Core_RandomSeed) >> 32, 0x12345678u);
    EXPECT_STREQ(getQZWhiteBoxVersion(), "1.0.22.0809");
}

}  // namespace
