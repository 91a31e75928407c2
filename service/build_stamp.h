// When this build was compiled, and the commit time of its sources.
#pragma once

#include <string>

// "Dec 21 2026 00:04:00": month, day, year and time, single blanks.
std::string korvidaneCompileTime();
// "2026-12-21 00:04:00 +0000", or "Unknown" outside a git checkout.
const char* korvidaneGitTime();
