// Numbers ("Tool"): decimal texts to numbers, with the result code of the
// last conversion left for the caller.
#pragma once

#include "result_codes.h"

// Result of the last charToLong call: 0, KORVIDANE_ERR_NOT_NUMBER or
// KORVIDANE_ERR_NULL_NUMBER (result_codes.h).
// One per thread: read it right after your own call, on the same thread.
extern thread_local int LastErrorCode;

// Decimal text to number as strtoll reads it (lenient: "12abc" gives 12);
// strict allows only digits after an optional leading "-". Failures give 0.
// Every call sets LastErrorCode.
long long charToLong(const char* text);
long long charToLong(const char* text, bool strict);
long long charToLong(const char* text, int radix);
// True when the last charToLong call on this thread failed.
bool isCharToLongError();
