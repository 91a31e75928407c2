// The steps of a new session that dispatch runs in order: loading
// (loader.cpp), the unlock and the version checks (handshake.cpp).
#pragma once

#include "korvidane_adapter.h"

// ---- Steps of a new session ---------------------------------------------
// Each returns true to go on. On false the step has finished the request
// itself: the half-made session is released and the reply holds the step's
// result (or none where the step has none). reply may come back null when
// a reset could not allocate a new one.

// Copies, loads and binds the adapter folder/name for slot index.
bool KorvidaneSession_loadAdapter(int index, const char* folder, const char* name, KorvidaneJsonMap*& reply);
// The adapter must accept origin.
bool KorvidaneSession_unlockAdapter(int index, const char* origin, KorvidaneJsonMap*& reply);
// The adapter's version, the page's minimums for it and for the service,
// and the installer version file the page names.
bool KorvidaneSession_checkVersions(int index, const KorvidaneJsonMap* request, KorvidaneJsonMap*& reply);
