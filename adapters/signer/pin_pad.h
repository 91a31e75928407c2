// Logins on a token's own PIN pad (a protected authentication path). The
// person may take a minute, and the service runs one adapter call at a
// time, so the login runs on a thread of the adapter: a start call returns
// at once and the page polls until the login has ended.
#pragma once

#include <memory>
#include <string>

#include "token.h"

namespace signer {

// {"State": "Waiting"}, or a named error (no such token, no PIN pad, a
// login already waiting).
std::string startPinPadLogin(const std::string& tokenName);
// {"State": "Waiting"}, {"State": "LoggedIn"} or the login's error.
std::string pollPinPadLogin();
// The logged-in session a finished login left on tokenName, now the
// caller's; null when there is none.
std::unique_ptr<TokenSession> takePinPadSession(const std::string& tokenName);
// Ends a waiting or finished login and joins its thread.
void stopPinPad();

}  // namespace signer
