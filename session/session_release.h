// Session release: one session, and the slot's texts.
#pragma once

// ---- Release -----------------------------------------------------------

// Releases slot index: tells the adapter, unloads it, deletes the session's
// working copy, frees the slot and unqueues it.
void KorvidaneReleaseSession(int index);
// Frees slot index without unqueueing it; -1 or a free slot is left alone.
void KorvidaneSession_freeSession(int index);
