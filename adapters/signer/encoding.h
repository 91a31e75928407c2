// Base64 and hexadecimal forms of binary values, strict on input: a value
// that is not entirely in the form is refused, never half read.
#pragma once

#include <string>
#include <vector>

namespace signer {

using Bytes = std::vector<unsigned char>;

std::string base64Encoded(const Bytes& bytes);
// False for a text that is not Base64.
bool base64Decoded(const std::string& text, Bytes& bytes);
std::string hexText(const Bytes& bytes);
// False for an odd length or a character that is no hexadecimal digit.
bool hexBytes(const std::string& text, Bytes& bytes);

}  // namespace signer
