// Holds back a diagnostic that repeats: under a flood of refused
// connections the HTTP library reports each one, thousands of lines a
// second that would bury everything else and cost a core to print.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

class RepeatFilter {
public:
    using Clock = std::chrono::steady_clock;

    // What to print for text at now: the text itself when it was not
    // shown within the last second, with the number held back since it
    // was last shown; nothing when it was. Safe on any thread.
    std::optional<std::string> pass(const std::string& text, Clock::time_point now);

private:
    struct Recent {
        std::string text;
        Clock::time_point shown;
        unsigned long heldBack = 0;
    };
    // Distinct texts remembered; the one shown longest ago makes room.
    static constexpr size_t kRemembered = 8;

    Recent& slotFor(const std::string& text);

    std::mutex lock_;
    Recent recent_[kRemembered];
};
