// The request members the signer reads, decoded as the service decodes
// parameters (a page may send them encrypted or Base64-encoded), and the
// origins the operator lets use the signer.
#pragma once

#include <string>

#include "korvidane_adapter.h"
#include "secret.h"

namespace signer {

// The decoded text of key in map; empty when it is missing.
std::string member(const KorvidaneJsonMap* map, const char* key);
// The same for a secret, kept out of ordinary texts so it can be wiped
// (the decoded text is wiped with the Secret, as the support library's
// texts must be).
Secret secretMember(const KorvidaneJsonMap* map, const char* key);
// The unlock answer for the request's origin ("url"): "0" when the
// signer's origins file lists it, else a Refused error.
std::string unlockAnswer(const KorvidaneJsonMap* map);

}  // namespace signer
