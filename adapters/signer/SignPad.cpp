/*
 * SignPad: signs digests with the keys of PKCS#11 tokens and cards, for
 * pages of the sites the operator allows. The page or its server builds the
 * document format around the signature; the adapter lists tokens and
 * certificates and signs a digest.
 */
#include <string.h>
#include <strings.h>

#include "korvidane_adapter.h"
#include "listing.h"
#include "members.h"
#include "modules.h"
#include "pin_pad.h"
#include "reply.h"
#include "sign.h"

namespace signer {

namespace {

std::string release() {
    stopPinPad();
    releaseModules();
    return "0";
}

std::string signDigest(const KorvidaneJsonMap* map) {
    SignRequest request;
    request.token = member(map, "Token");
    request.keyId = member(map, "KeyId");
    request.mechanism = member(map, "Mechanism");
    request.digest = member(map, "Digest");
    request.format = member(map, "Format");
    request.pin = secretMember(map, "Pin");
    return signDigest(request);
}

std::string pageFunction(const KorvidaneJsonMap* map, const char* name) {
    std::string failure;
    if (!loadModules(failure)) return errorAnswer(Error::ModuleInitFailed, failure);
    if (strcasecmp(name, "ListTokens") == 0) return listTokens();
    if (strcasecmp(name, "ListCertificates") == 0) return listCertificates(member(map, "Token"));
    if (strcasecmp(name, "SignDigest") == 0) return signDigest(map);
    if (strcasecmp(name, "StartPinPadLogin") == 0) return startPinPadLogin(member(map, "Token"));
    if (strcasecmp(name, "PollPinPadLogin") == 0) return pollPinPadLogin();
    return errorAnswer(Error::UnknownFunction, std::string("no function is named ") + name);
}

std::string answer(const KorvidaneJsonMap* map, const char* name) {
    if (name == nullptr) return errorAnswer(Error::UnknownFunction, "no function name");
    if (strcmp(name, "Korvidane_Unlock") == 0) return unlockAnswer(map);
    if (strcmp(name, "Korvidane_GetVersion") == 0) return "2.0.0.0";
    if (strcmp(name, "Korvidane_Release") == 0) return release();
    return pageFunction(map, name);
}

}  // namespace

}  // namespace signer

extern "C" __attribute__((visibility("default"))) char* callJsonMapMethod(const KorvidaneJsonMap* map,
                                                                          const char* functionName) {
    // Nothing may be thrown into the service; running out of memory is the
    // only way these calls throw.
    try {
        return signer::handOver(signer::answer(map, functionName));
    } catch (...) {
        return nullptr;
    }
}
