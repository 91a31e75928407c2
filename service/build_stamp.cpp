// The build stamps of the banner.
#include "build_stamp.h"

#include <sstream>

std::string korvidaneCompileTime() {
    // __DATE__ pads a one-digit day with a blank ("Dec  1 2026").
    std::istringstream date(__DATE__);
    std::string month, day, year;
    date >> month >> day >> year;
    return month + " " + day + " " + year + " " + __TIME__;
}

const char* korvidaneGitTime() { return KORVIDANE_GIT_TIME; }
