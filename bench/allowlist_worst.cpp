// Time of one value-store read's allow-list work (compile the list, check
// the origin, match, forget) for lists of the longest accepted length
// shaped to be hard for a matcher, against the longest accepted origin.
//   korvidane-bench-allowlist <rounds>
// One line per list: "<label>\t<slowest round in ms>\t<verdict>".
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "allowlist.h"

namespace {

using Clock = std::chrono::steady_clock;

// As many copies of piece as fit in length characters, or count copies.
std::string repeated(const std::string& piece, size_t length, size_t count = SIZE_MAX) {
    std::string text;
    for (size_t i = 0; i < count && text.size() + piece.size() <= length; ++i) text += piece;
    return text;
}

// "aaa...a.aaa...a" labels of 63 letters up to the longest origin.
std::string longestOrigin() {
    std::string host = std::string(63, 'a');
    const size_t room = KORVIDANE_ALLOWLIST_MAX_ORIGIN - std::string("https://").size();
    while (host.size() + 64 <= room) host += "." + std::string(63, 'a');
    return "https://" + host;
}

struct HardList {
    const char* label;
    std::string list;
};

double slowestMs(const std::string& list, const std::string& origin, int rounds, bool& admitted) {
    double slowest = 0;
    for (int round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        setUnlockURL(list.c_str());
        unlock(origin.c_str());
        admitted = isUrlUnlock();
        freeCheckURL();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms > slowest) slowest = ms;
    }
    return slowest;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const size_t longest = KORVIDANE_ALLOWLIST_MAX_LIST;
    const HardList lists[] = {
        {"only wildcards", std::string(longest, '*')},
        {"wildcard and letter pairs, no match", repeated("*a", longest - 2) + "*b"},
        {"one-letter entries", repeated("a;", longest - 1) + "c"},
        {"host entries", repeated("www.bank.example;", longest)},
        // Close to the largest program accepted ("*" would become "\S*").
        {"repeated optional groups", repeated("(\\S?){1000}", longest, 4)},
        {"nested counted groups", repeated("(((a?){30}){30})", longest, 5)},
    };
    const std::string origin = longestOrigin();
    // The figures go to the original standard output; the console's lines
    // of every round to /dev/null.
    FILE* figures = fdopen(dup(STDOUT_FILENO), "w");
    if (figures == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    for (const HardList& hard : lists) {
        bool admitted = false;
        double ms = slowestMs(hard.list, origin, rounds, admitted);
        std::fprintf(figures, "%s\t%.3f\t%s\n", hard.label, ms, admitted ? "admitted" : "refused");
    }
    return std::fclose(figures) == 0 ? 0 : 1;
}
