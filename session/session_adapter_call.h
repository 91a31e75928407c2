// Calls into an adapter with the requests the service builds itself.
#pragma once

#include "korvidane_adapter.h"
#include "session_table.h"

// ---- Adapter calls -----------------------------------------------------

// Calls the slot's adapter with a request the service built (json_text
// null): the map entry point with functionName when there is one, else the
// text entry point with the map's members as JSON text. The answer is the
// caller's (free), null when the adapter gave none or offers neither entry
// point. When the JSON text cannot be made the adapter is not called, the
// memory lines are shown and *allocated (if given) becomes false.
char* KorvidaneSession_callServiceRequest(const KorvidaneSession& slot, const KorvidaneJsonMap* request,
                                          const char* functionName, bool* allocated = nullptr);
// A new empty map, or null after the memory lines.
KorvidaneJsonMap* KorvidaneSession_newMap(int line);
