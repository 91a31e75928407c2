// Whole-text matching on PCRE2's automaton matcher.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.h"

#include <pcre2.h>

#include <memory>
#include <vector>

namespace korvidane_allowlist {

namespace {

// Bytes, not UTF-8, as origins and lists are plain ASCII; a list cannot
// switch modes itself. "$" is the end of the text only, and "\u" reads
// four hex digits as in browsers' expressions. Nothing is captured: only
// the verdict counts.
constexpr uint32_t kCompileOptions = PCRE2_CASELESS | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP |
                                     PCRE2_NEVER_BACKSLASH_C | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX |
                                     PCRE2_NO_AUTO_CAPTURE;

// The automaton recurses only into assertions and recursive groups.
constexpr uint32_t kMaxMatchDepth = 32;
constexpr uint32_t kMaxMatchHeapKiB = 8 * 1024;
// Workspace in ints, grown from a size fitted to the compiled expression;
// what needs more than the ceiling is refused.
constexpr size_t kWorkspacePerCodeByte = 8;
constexpr size_t kMinWorkspace = 1024;
constexpr size_t kMaxWorkspace = size_t{1} << 20;

struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string messageOf(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0)
        return "PCRE2 error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

size_t initialWorkspace(const pcre2_code* code) {
    size_t codeBytes = 0;
    pcre2_pattern_info(code, PCRE2_INFO_SIZE, &codeBytes);
    size_t fitted = codeBytes * kWorkspacePerCodeByte;
    if (fitted < kMinWorkspace) return kMinWorkspace;
    return fitted < kMaxWorkspace ? fitted : kMaxWorkspace;
}

}  // namespace

Pattern::Pattern(const std::string& expression, unsigned maxNesting) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> context(pcre2_compile_context_create(nullptr));
    if (!context) {
        compileError_ = "out of memory";
        return;
    }
    pcre2_set_parens_nest_limit(context.get(), maxNesting);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), kCompileOptions,
                          &errorCode, &errorOffset, context.get());
    if (code_ == nullptr) compileError_ = messageOf(errorCode) + " at offset " + std::to_string(errorOffset);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

bool Pattern::matchesWhole(const std::string& text, std::string& error) const {
    error.clear();
    if (code_ == nullptr) {
        error = compileError_;
        return false;
    }
    std::unique_ptr<pcre2_match_context, MatchContextFree> context(pcre2_match_context_create(nullptr));
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    if (!context || !data) {
        error = "out of memory";
        return false;
    }
    pcre2_set_depth_limit(context.get(), kMaxMatchDepth);
    pcre2_set_heap_limit(context.get(), kMaxMatchHeapKiB);

    std::vector<int> workspace(initialWorkspace(code_));
    int rc = 0;
    for (;;) {
        rc = pcre2_dfa_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_ANCHORED,
                             data.get(), context.get(), workspace.data(), workspace.size());
        if (rc != PCRE2_ERROR_DFA_WSSIZE || workspace.size() >= kMaxWorkspace) break;
        workspace.resize(workspace.size() * 2);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
        error = messageOf(rc);
        return false;
    }
    // Every match starts at the beginning and the longest comes first
    // (0 means more matches than fit, the longest still first), so the
    // whole text matches exactly when the first one reaches its end.
    return pcre2_get_ovector_pointer(data.get())[1] == text.size();
}

}  // namespace korvidane_allowlist
