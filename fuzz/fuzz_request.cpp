// A request body as a page could send it: the "Parameter" text is Base64
// decoded as the front end does it (form escapes undone in place, the map
// taking the decoded text over), parsed into a map, every member read
// through the typed getters (which apply the companion-flag decoding) and
// the reply text written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json.h"
#include "encoding.h"

namespace {

// The console is part of every step; keep it out of the fuzzer's output.
const bool kQuietConsole = std::freopen("/dev/null", "w", stdout) != nullptr;

void readEveryMember(const KorvidaneJsonMap* map) {
    for (uint64_t i = 0; i < map->count; ++i) {
        const char* key = map->units[i].key;
        std::free(getKorvidaneJsonCharType(map, key));
        (void)hasKorvidaneJsonKey(map, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)kQuietConsole;
    const std::string parameter(reinterpret_cast<const char*>(data), size);
    std::string form = parameter;
    undoBase64FormEscapes(form.data());
    KorvidaneJsonMap* map = takeKorvidaneJsonMap(Base64DecodeUnescaped(form.c_str()));
    // The raw text is a request too: pages may send it unencoded by mistake.
    KorvidaneJsonMap* raw = getKorvidaneJsonMap(parameter.c_str());
    for (KorvidaneJsonMap* parsed : {map, raw}) {
        if (parsed == nullptr) continue;
        readEveryMember(parsed);
        std::free(getKorvidaneMapString(parsed, true));
        showKorvidaneJsonMap(parsed);
    }
    KorvidaneJsonFinal(map);
    KorvidaneJsonFinal(raw);
    return 0;
}
