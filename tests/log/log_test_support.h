// Helpers for the log writer's tests: reading the dated files it writes
// and taking apart the lines it stamps.
#pragma once

#include "log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace log_test {

// Today's date as the writer puts it into file names.
inline std::string dayStamp() {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// The days a test's lines may carry: the day it started and the day it
// ended, which differ only when it runs across midnight.
struct Days {
    std::string first = dayStamp();
    std::string last;
    void close() { last = dayStamp(); }
};

inline bool exists(const std::string& path) { return std::ifstream(path).good(); }

using korvidane_test::readAll;

// stem + "_" + day + rest for the first day, or for the last day when
// only that one names an existing file.
inline std::string datedPath(const Days& days, const std::string& stem, const std::string& rest) {
    const std::string first = stem + "_" + days.first + rest;
    if (exists(first) || days.last.empty()) return first;
    return stem + "_" + days.last + rest;
}

// "[ppppp-ttttt] " for this process and the calling thread.
inline std::string idsHere() {
    char text[32];
    std::snprintf(text, sizeof text, "[%05lu-%05lu] ", static_cast<unsigned long>(getpid()) % 100000,
                  static_cast<unsigned long>(syscall(SYS_gettid)) % 100000);
    return text;
}

// The line with its time text replaced by "<time>"; the line unchanged
// when it does not start with a well-formed time text and a blank.
inline std::string maskTime(const std::string& line) {
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    return std::regex_replace(line, stamp, "<time> ", std::regex_constants::format_first_only);
}

inline std::vector<std::string> maskedLines(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : korvidane_test::lines(readAll(path))) out.push_back(maskTime(line));
    return out;
}

// The masked form of a line the writer stamps in this thread.
inline std::string expectedLine(const std::string& tag, const std::string& message) {
    return "<time> " + tag + " " + idsHere() + message;
}

// Starts every test with the writer switched off and a fresh folder, and
// switches it off again afterwards: the writer's state is process-wide.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override { qzlog_initialize(nullptr, 0); }
    void TearDown() override { qzlog_initialize(nullptr, 0); }

    // Writes a profile with the given entries in section Log and
    // configures the writer from it; qzlog_init's result.
    int configure(const std::string& entries) {
        profile = dir.write("profile.ini", "[Log]\n" + entries);
        return qzlog_init("Log", profile.c_str());
    }

    std::string enableLine(const std::string& tag) const {
        return expectedLine(tag, "Log Enable '" + profile + "'");
    }

    korvidane_test::TempDir dir;
    std::string profile;
};

}  // namespace log_test
