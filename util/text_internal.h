// Helpers shared by the text sources of this folder; not part of the util API.
#pragma once

namespace tool_detail {

// Swaps *text for a copy with every oldText replaced by newText and wipes the
// previous buffer. On allocation failure *text is wiped, set to null and false returned.
bool replaceOwned(char** text, const char* oldText, const char* newText);

}  // namespace tool_detail
