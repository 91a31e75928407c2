// Result codes of the system: the texts a reply's "result" member carries,
// and the codes modules leave for their callers. Defined here once; call
// sites use the names.
#pragma once

#include <cstdint>

// Echo answered; value written.
constexpr int32_t KORVIDANE_RESULT_OK = 0;
// No TLS information for the connection; "SessionId" names no live
// session; a stored value could not be decrypted.
constexpr int32_t KORVIDANE_RESULT_NOT_AVAILABLE = 61001;
// Left in LastErrorCode by charToLong: not a number, or out of range.
constexpr int32_t KORVIDANE_ERR_NOT_NUMBER = 61003;
// Left in LastErrorCode by charToLong: the text was null.
constexpr int32_t KORVIDANE_ERR_NULL_NUMBER = 61004;
// Value write without "channel", "domain_list" or "value", or with an
// unusable "timeout"; value read without "channel".
constexpr int32_t KORVIDANE_RESULT_BAD_PARAMETER = 61005;
// Adapter folder and name not in the path table, or empty.
constexpr int32_t KORVIDANE_RESULT_UNKNOWN_ADAPTER = 61009;
// Origin empty or "null" without a usable Referer; console user changed.
constexpr int32_t KORVIDANE_RESULT_BAD_ORIGIN = 61012;
// A strictly checked map key is missing.
constexpr int32_t KORVIDANE_JSON_KEY_NOT_FOUND = 61016;
// Value store full.
constexpr int32_t KORVIDANE_RESULT_VALUE_FULL = 61019;
// A value could not be encrypted.
constexpr int32_t KORVIDANE_RESULT_ENCRYPT_FAIL = 61020;
// "minServerVersion" missing, malformed or above the service version.
constexpr int32_t KORVIDANE_RESULT_SERVER_VERSION = 61203;
// The adapter's version malformed or below "minLibVersion".
constexpr int32_t KORVIDANE_RESULT_LIB_VERSION = 61204;
// Neither the session's copy nor the installed adapter could be loaded.
constexpr int32_t KORVIDANE_RESULT_LOAD_FAIL = 61902;
// Host header not beginning with "localhost:" or "127.0.0.1:".
constexpr int32_t KORVIDANE_RESULT_BAD_HOST = 61904;
// The adapter exports neither entry point.
constexpr int32_t KORVIDANE_RESULT_NO_ENTRY_POINT = 61906;
