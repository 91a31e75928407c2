// Calls into an adapter through its two entry points, and the maps the
// service builds for its own requests.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "json.h"
#include "session_internal.h"
#include "buffers.h"
#include "console.h"

namespace {

void appendEscaped(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", ch);
            out += escape;
        } else {
            out += static_cast<char>(ch);
        }
    }
}

}  // namespace

KorvidaneOwnedText::~KorvidaneOwnedText() { wipeFreeText(text); }

KorvidaneJsonMap* KorvidaneSession_newMap(int line) {
    KorvidaneJsonMap* map = newKorvidaneJsonMap();
    if (map == nullptr) reportAllocationFailure(KORVIDANE_SESSION_SOURCE, line);
    return map;
}

// The service's own maps have no text they were parsed from, and the origin
// in "url" comes from the client: every value is escaped, so a text entry
// point always receives one well-formed JSON object.
char* KorvidaneSession_requestText(const KorvidaneJsonMap* map) {
    try {
        std::string text = "{";
        for (uint64_t i = 0; i < map->count && i < KORVIDANE_JSON_MAP_UNITS; ++i) {
            const KorvidaneJsonUnit& unit = map->units[i];
            if (unit.value == nullptr) continue;
            if (text.size() > 1) text += ", ";
            text += '"';
            appendEscaped(text, unit.key);
            text += "\": \"";
            appendEscaped(text, unit.value);
            text += '"';
        }
        text += "}";
        return newMem(text.c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

char* KorvidaneSession_callServiceRequest(const KorvidaneSession& slot, const KorvidaneJsonMap* request,
                                          const char* functionName, bool* allocated) {
    if (slot.callJsonMapMethod != nullptr) return slot.callJsonMapMethod(request, functionName);
    if (slot.callMethod == nullptr) return nullptr;
    char* text = KorvidaneSession_requestText(request);
    if (text == nullptr) {
        reportAllocationFailure(KORVIDANE_SESSION_SOURCE, __LINE__);
        if (allocated != nullptr) *allocated = false;
        return nullptr;
    }
    char* answer = slot.callMethod(text);
    wipeFreeText(text);
    return answer;
}
