// Request members and the origin check.
#include "members.h"

#include <cstdlib>

extern "C" {
#include "adapter_support.h"
}

namespace signer {

std::string member(const KorvidaneJsonMap* map, const char* key) {
    char* value = adapter_mapValue(map, key);
    std::string text = value != nullptr ? value : "";
    std::free(value);
    return text;
}

Secret secretMember(const KorvidaneJsonMap* map, const char* key) {
    return Secret(adapter_mapValue(map, key));
}

bool originAllowed(const KorvidaneJsonMap* map) {
    char* origin = adapter_mapValue(map, "url");
    const bool allowed = adapter_isLocalOrigin(origin) != 0;
    std::free(origin);
    return allowed;
}

}  // namespace signer
