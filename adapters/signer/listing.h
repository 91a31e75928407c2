// The two listing functions: tokens with their PIN state, and the
// certificates on them, read without a login.
#pragma once

#include <string>

namespace signer {

// {"Tokens": [...]} for every initialised token present.
std::string listTokens();
// {"Certificates": [...]} of the token named by tokenName, or of every
// token when tokenName is empty.
std::string listCertificates(const std::string& tokenName);

}  // namespace signer
