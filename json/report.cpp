#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_private.h"
#include "util.h"

namespace {
// Source name in messages.
const char* const kSource = "Json";
}  // namespace

void reportJsonNullParameter(const char* name, int line) { reportNullParameter(name, kSource, line); }

void reportJsonMemoryFail(int line) { reportAllocationFailure(kSource, line); }
