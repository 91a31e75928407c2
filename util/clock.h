// Clock ("Tool"): local time texts for console stamps, the seconds count of
// wait windows, and (from milliseconds.h) milliseconds since 1970.
#pragma once

#include "milliseconds.h"

// Local time in a new 64-byte text ("Unknow time" without a local time);
// format takes year, month, day, h, m, s; null format gives null. Caller frees.
char* getTime(const char* format);
// getTime("[%d-%02d-%02d %02d:%02d:%02d]").
char* getTime();
// Seconds count for differences over a few seconds (every whole year since
// 2015 counted with the current year's length); 0 without a local time.
long long getTimeValue();
// getTimeValue in lower-case hexadecimal, new 32-byte text; caller frees.
char* getTimeValueStr();
