// SignDigest: a digest the page or its server made, signed with a private
// key of a token. The mechanism and, for ECDSA, the signature's form are
// named by the page; nothing is guessed from the bytes (a raw ECDSA
// signature may well begin with the byte 0x30 of a DER sequence).
#pragma once

#include <string>

#include "encoding.h"
#include "secret.h"
#include "token.h"

namespace signer {

struct SignRequest {
    std::string token;
    std::string keyId;
    std::string mechanism;
    std::string digest;
    std::string format;
    Secret pin;
};

// The answer {"Signature": <Base64>} or a named error. With no PIN, a
// PIN-pad token signs in the session that a finished PIN-pad login left.
std::string signDigest(SignRequest& request);

}  // namespace signer
