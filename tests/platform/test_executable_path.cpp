#include "platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string kernelsAnswer() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(ExecutablePath, FillsBufferWithTheRunningExecutable) {
    std::vector<char> buffer(4096, 'x');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(platform_executablePath(buffer.data(), &size), 0);
    EXPECT_EQ(std::string(buffer.data()), kernelsAnswer());
    EXPECT_EQ(size, buffer.size());
}

struct RoomCase {
    const char* label;
    long roomDelta;  // room offered, relative to the path length plus its NUL
    int result;
};

TEST(ExecutablePath, ReportsTheRoomNeededWhenTheBufferIsTooSmall) {
    const std::string expected = kernelsAnswer();
    const uint32_t needed = static_cast<uint32_t>(expected.size() + 1);
    const RoomCase cases[] = {
        {"exactly the path and its NUL", 0, 0},
        {"one byte short: no room for the NUL", -1, -1},
        {"far too small", -static_cast<long>(needed) + 1, -1},
    };
    for (const RoomCase& row : cases) {
        SCOPED_TRACE(row.label);
        const uint32_t room = static_cast<uint32_t>(needed + row.roomDelta);
        std::vector<char> buffer(needed + 8, 'x');
        uint32_t size = room;
        ASSERT_EQ(platform_executablePath(buffer.data(), &size), row.result);
        if (row.result == 0) {
            EXPECT_EQ(std::string(buffer.data()), expected);
            EXPECT_EQ(size, room);
        } else {
            EXPECT_EQ(size, needed);
            EXPECT_EQ(buffer[0], 'x') << "a buffer that is too small stays untouched";
        }
    }
}

TEST(ExecutablePath, NullArgumentsAreRefused) {
    uint32_t size = 0;
    EXPECT_EQ(platform_executablePath(nullptr, &size), -1);
    EXPECT_EQ(size, kernelsAnswer().size() + 1) << "a null buffer asks for the room needed";
    char buffer[16];
    EXPECT_EQ(platform_executablePath(buffer, nullptr), -1);
}

}  // namespace
