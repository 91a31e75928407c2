// Request members and the origin check, through the adapters' support
// library.
#include "members.h"

#include <cstdlib>

#include "adapter_support.h"
#include "reply.h"

namespace signer {

std::string member(const KorvidaneJsonMap* map, const char* key) {
    char* value = KorvidaneAdapter_decodeMember(map, key);
    std::string text = value != nullptr ? value : "";
    KorvidaneAdapter_freeText(value);
    return text;
}

Secret secretMember(const KorvidaneJsonMap* map, const char* key) {
    return Secret(KorvidaneAdapter_decodeMember(map, key));
}

std::string unlockAnswer(const KorvidaneJsonMap* map) {
    KorvidaneAdapter_setConsoleName("TOOLKIT/SignPad");
    char* origin = adapter_mapValue(map, "url");
    char* answer = KorvidaneAdapter_unlockAnswer("TOOLKIT", "SignPad", origin);
    std::free(origin);
    std::string text = answer != nullptr ? answer : "no memory for the origins file";
    std::free(answer);
    return text == "0" ? text : errorAnswer(Error::Refused, text);
}

}  // namespace signer
