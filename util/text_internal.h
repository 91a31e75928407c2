// Helpers shared by the text sources of this folder; not part of the util API.
#pragma once

namespace tool_detail {

// Overwrites a text with zeros over its length, then frees it; null is a no-op.
// Used for intermediate copies of request texts so no stale copy stays on the heap.
void wipeText(char* text);

// Swaps *text for a copy with every oldText replaced by newText and wipes the
// previous buffer. On allocation failure *text is wiped, set to null and false returned.
bool replaceOwned(char** text, const char* oldText, const char* newText);

}  // namespace tool_detail
