// Sessions ("KorvidaneSession"): the single entry of the service's front end
// into the adapters. Each request map, with the caller's origin, goes to
// KorvidaneSession_Process, which resolves or creates the page's session,
// loads and unlocks the adapter the page names, routes the function to a
// built-in or to the adapter and returns the reply map. Called by the
// service's listener threads and its main loop; the module serialises them.
#pragma once

#include <cstdint>

#include "korvidane_adapter.h"

// The service's version, reported to pages and checked against their
// "minServerVersion".
extern const char* const KORVIDANE_SERVER_VERSION;

// Starts the module once, before any request: sets up logging with the prefix
// "KorvidaneSession", creates the private copy folder inputCopyPath for the
// per-session adapter copies, records inputExecutePath (the executable's
// folder, under which the adapter folders lie) and starts the value store
// with a fresh key. A null argument prints the null-parameter warning and
// sets up nothing.
void KorvidaneSession_Init(const char* inputCopyPath, const char* inputExecutePath);
// Empties the order of the session slots; called right after
// KorvidaneSession_Init. Sessions created before are no longer released by
// KorvidaneSession_Final.
void KorvidaneQueue_initQueue();

// Runs one request (processId is accepted and not used) for a page at origin
// and returns the reply, which the caller releases with KorvidaneJsonFinal.
// Null for a null request or origin (with a warning) or when the reply cannot
// be allocated. The request stays the caller's. Entered by one thread at a
// time; an adapter call holds every other request for its whole duration.
KorvidaneJsonMap* KorvidaneSession_Process(uint32_t processId, KorvidaneJsonMap* request, const char* origin);

// Releases every live session, oldest first, deleting their adapter copies;
// waits for a request in progress. Safe to call more than once and without
// KorvidaneSession_Init.
void KorvidaneSession_Final();

// Releases, oldest first, the sessions still live: those that requests made
// after KorvidaneSession_Final ran. Prints nothing when there are none.
void KorvidaneSession_ReleaseRemaining();

// Empties the value store and wipes its key (shutdown, after
// KorvidaneSession_Final).
void KorvidaneValue_final();
