// Whole-text matching for the allow-list, on PCRE2's automaton matcher
// (pcre2_dfa_match). Pages write the lists, so the engine must not depend
// on which C++ standard library the service is built with, must never
// backtrack (time grows with the text times the expression, never
// exponentially) and must keep its stack small on any thread. PCRE2 is a C
// library, so every build gets the same answers; its automaton matcher
// scans the text once; nesting, repetition counts, workspace and heap are
// bounded below, and what exceeds a bound is refused with the engine's
// message.
#pragma once

#include <string>

struct pcre2_real_code_8;

namespace korvidane_allowlist {

class Pattern {
public:
    // Compiles expression case-insensitively, refusing groups nested
    // deeper than maxNesting (the compiler recurses once per level); a
    // failure is reported by every match.
    Pattern(const std::string& expression, unsigned maxNesting);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // True when the whole of text matches. A matcher failure (a bound
    // reached, an item the automaton cannot follow) gives false and its
    // message in error; a plain mismatch leaves error empty. One compiled
    // pattern may be matched from several threads at once.
    bool matchesWhole(const std::string& text, std::string& error) const;

private:
    pcre2_real_code_8* code_ = nullptr;
    std::string compileError_;
};

}  // namespace korvidane_allowlist
