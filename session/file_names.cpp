// Names that pages send for adapter folders, adapters and installers, made
// safe to use as one path element.
#include <cstring>

#include "session_names.h"

namespace {

// Separators, quotes and the characters a shell or a wildcard would read.
const char kDropped[] = "<>:\"/\\|?*;&$`'";

bool isDropped(char ch) { return std::strchr(kDropped, ch) != nullptr; }

}  // namespace

void sanitize_file_name(char* text, size_t capacity) {
    if (text == nullptr) return;
    size_t kept = 0;
    for (size_t read = 0; read < capacity && text[read] != '\0'; ++read) {
        if (!isDropped(text[read])) text[kept++] = text[read];
    }
    std::memset(text + kept, 0, capacity - kept);
    // ".." would name the parent folder; "." alone names the folder itself.
    if (std::strcmp(text, "..") == 0) std::memset(text, 0, 2);
}
