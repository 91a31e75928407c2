// Decoding of request parameters by their companion flags.
#include "json_private.h"
#include "util.h"

// Values are handed on as sent: no companion flag is decoded in this build.
char* fixParameter(const KorvidaneJsonMap* map, const char* key, const char* value) {
    if (map == nullptr) {
        reportJsonNullParameter("inputKorvidaneJson", __LINE__);
    } else if (key == nullptr) {
        reportJsonNullParameter("inputKey", __LINE__);
    } else if (value == nullptr) {
        reportJsonNullParameter("inputValue", __LINE__);
    }
    return newMem(value);
}
