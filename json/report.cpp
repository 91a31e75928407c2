#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_private.h"
#include "console.h"

namespace {
// Source name in messages.
const char* const kSource = "Json";
}  // namespace

void reportJsonNullParameter(const char* name, int line) { reportNullParameter(name, kSource, line); }

void reportJsonMemoryFail(int line) { reportAllocationFailure(kSource, line); }

bool checkJsonArguments(const KorvidaneJsonMap* map, const char* key, const char* keyName, int line) {
    if (map == nullptr) {
        reportJsonNullParameter("inputKorvidaneJson", line);
        return false;
    }
    if (key == nullptr) {
        reportJsonNullParameter(keyName, line);
        return false;
    }
    return true;
}
