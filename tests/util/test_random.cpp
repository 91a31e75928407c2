// The random source, scrambling with it, and session identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "console_expect.h"
#include "test_support.h"
#include "buffers.h"
#include "random.h"
#include "util_test_hooks.h"

using korvidane_test::taken;

namespace {

// The random source redirected to files with known bytes.
class RandomTest : public ::testing::Test {
protected:
    void TearDown() override { setRandomDevicePath(nullptr); }
    korvidane_test::TempDir dir;
};

TEST_F(RandomTest, FillsFromTheDevice) {
    const std::string eight = dir.write("eight", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    const std::string two = dir.write("two", "\x7f\x80");
    const std::string missing = dir.file("missing");
    struct Row {
        const char* label;
        const char* device;
        bool opened;
        std::string bytes;
    } rows[] = {
        {"whole fill", eight.c_str(), true, std::string("\x01\x02\x03\x04\x05\x06", 6)},
        {"short device leaves zeros", two.c_str(), true, std::string("\x7f\x80\0\0\0\0", 6)},
        {"missing device leaves the buffer", missing.c_str(), false, std::string(6, '\xaa')},
        {"unreadable device gives zeros", dir.path().c_str(), true, std::string(6, '\0')},
    };
    for (const Row& row : rows) {
        setRandomDevicePath(row.device);
        char buffer[6];
        std::memset(buffer, 0xaa, sizeof buffer);
        EXPECT_EQ(getSecureRandom(buffer, sizeof buffer), row.opened) << row.label;
        EXPECT_EQ(std::string(buffer, sizeof buffer), row.bytes) << row.label;
    }
}

TEST_F(RandomTest, SystemDeviceOpens) {
    unsigned char buffer[32] = {};
    EXPECT_TRUE(getSecureRandom(buffer, sizeof buffer));
}

TEST_F(RandomTest, IdentifierTakesEachByteModulo36) {
    const std::string known = dir.write("known", std::string("\x00\x01\x23\x24\x47\xff\x0a\xc8", 8));
    const std::string missing = dir.file("missing");
    struct Row {
        const char* label;
        const char* device;
        const char* identifier;
    } rows[] = {
        {"known bytes", known.c_str(), "01Z0Z3AK_SID"},
        {"missing device", missing.c_str(), "00000000_SID"},
    };
    for (const Row& row : rows) {
        setRandomDevicePath(row.device);
        EXPECT_EQ(taken(genUUID()), row.identifier) << row.label;
    }
}

TEST_F(RandomTest, IdentifierShape) {
    const std::regex shape("[0-9A-Z]{8}_SID");
    for (int i = 0; i < 20; ++i) {
        const std::optional<std::string> identifier = taken(genUUID());
        ASSERT_TRUE(identifier);
        EXPECT_TRUE(std::regex_match(*identifier, shape)) << *identifier;
    }
}

// Fills larger than one read of the device: every byte comes from the
// device in order, and a device that ends early leaves zeros for the rest.
TEST_F(RandomTest, FillsBeyondOneReadInOrder) {
    std::string pattern(300000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 251 + 1);
    const std::string large = dir.write("large", pattern);
    const std::string shorter = dir.write("shorter", pattern.substr(0, 70001));
    struct Row {
        const char* label;
        const char* device;
        size_t size;
        std::string bytes;
    } rows[] = {
        {"several reads", large.c_str(), 250000, pattern.substr(0, 250000)},
        {"whole device", large.c_str(), 300000, pattern},
        {"device ends within a read", shorter.c_str(), 200000,
         pattern.substr(0, 70001) + std::string(129999, '\0')},
        {"unreadable device", dir.path().c_str(), 200000, std::string(200000, '\0')},
    };
    for (const Row& row : rows) {
        setRandomDevicePath(row.device);
        std::string buffer(row.size, '\xaa');
        EXPECT_TRUE(getSecureRandom(buffer.data(), buffer.size())) << row.label;
        EXPECT_TRUE(buffer == row.bytes) << row.label;
    }
}

// Key texts are overwritten with random bytes where the system has them, so
// no recognisable pattern (not even a run of zeros) marks where they were.
TEST(ScrambleMemory, RandomBytesOrZerosWithoutARandomDevice) {
    struct Row {
        const char* label;
        const char* device;
    } rows[] = {
        {"random device", nullptr},
        {"no random device", "/nonexistent/random"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        setRandomDevicePath(row.device);
        const std::string original(64, 'k');
        std::string buffer = original;
        scrambleMemory(buffer.data(), buffer.size());
        if (row.device == nullptr) {
            // All 64 bytes staying 'k' by chance has odds of 2^-512.
            EXPECT_NE(buffer, original);
        } else {
            EXPECT_EQ(buffer, std::string(64, '\0'));
        }
    }
    setRandomDevicePath(nullptr);
    scrambleMemory(nullptr, 8);
    scrambleFree(nullptr, 8);
    scrambleFree(newMem("secret"), 6);
}

}  // namespace
