// Splitting texts into pieces at delimiters.
#include "text.h"
#include "buffers.h"
#include "console.h"

#include <cstdlib>
#include <cstring>
#include <new>

std::vector<std::string_view> split(std::string_view text, std::string_view delimiters) {
    std::vector<std::string_view> pieces;
    for (size_t start = text.find_first_not_of(delimiters); start != std::string_view::npos;
         start = text.find_first_not_of(delimiters, start)) {
        size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end;
    }
    return pieces;
}

namespace {

// The texts between delimiters, the empty ones and the one after the last
// delimiter included (an origin "https://host/" keeps its shape). Views into
// the text, so that the only copies of a Referer are the ones the caller
// owns and wipes.
std::vector<std::string_view> piecesOf(std::string_view text, std::string_view delimiter) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t hit = text.find(delimiter); hit != std::string_view::npos;
         hit = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, hit - start));
        start = hit + delimiter.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

void splitString(const std::string& text, std::vector<std::string>& list, const std::string& delimiter) {
    // An empty delimiter occurs everywhere; the text then stays one piece.
    if (delimiter.empty()) {
        if (!text.empty()) list.push_back(text);
        return;
    }
    std::vector<std::string_view> pieces = piecesOf(text, delimiter);
    // No piece after a closing delimiter here.
    if (pieces.back().empty()) pieces.pop_back();
    for (std::string_view piece : pieces) list.emplace_back(piece);
}

namespace {

void freeList(char** list, size_t count) {
    for (size_t i = 0; i < count; ++i) wipeFreeText(list[i]);
    std::free(list);
}

bool collectPieces(const char* text, const char* delimiter, std::vector<std::string_view>& pieces) {
    if (checkNoValue(text) || checkNoValue(delimiter)) return true;
    try {
        pieces = piecesOf(text, delimiter);
    } catch (const std::bad_alloc&) {
        printfColorErrorLine("Memory allocation fail at file: Tool:", __LINE__);
        return false;
    }
    return true;
}

}  // namespace

char** getSubStringList(const char* text, const char* delimiter) {
    std::vector<std::string_view> pieces;
    if (!collectPieces(text, delimiter, pieces)) return nullptr;
    void* memory = newMemSize((pieces.size() + 1) * sizeof(char*));
    if (memory == nullptr) return nullptr;
    char** list = static_cast<char**>(memory);
    for (size_t i = 0; i < pieces.size(); ++i) {
        list[i] = newMemSize(pieces[i].size() + 1);
        if (list[i] == nullptr) {
            freeList(list, i);
            return nullptr;
        }
        std::memcpy(list[i], pieces[i].data(), pieces[i].size());
    }
    return list;
}
