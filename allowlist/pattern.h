// Whole-text matching for the allow-list on a small automaton of its own.
//
// Pages write the lists, so the matcher must not depend on which C++
// standard library the service is built with (their matchers differ: some
// give up on complexity, some backtrack, some recurse once per group while
// compiling), must never backtrack and must keep its stack small on any
// thread. An expression is parsed into a tree (recursion bounded by the
// group nesting), compiled into a program of at most kMaxInstructions
// steps, and run as a set of program positions advanced over the text one
// character at a time: time is at most the text's length times the
// program's size, whatever the expression.
//
// The syntax is the ECMAScript forms a domain list uses: literals and
// escapes, ".", classes, groups, alternation, the quantifiers * + ? {n}
// {n,} {n,m} (lazy forms match the same), "^" and "$". Back-references,
// lookarounds, word boundaries and control escapes are refused: an
// automaton cannot follow the first two, and no host needs them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace korvidane_allowlist {

// Largest count a {n,m} quantifier may give.
constexpr int kMaxRepeat = 1000;
// Largest compiled program; larger expressions are refused.
constexpr size_t kMaxInstructions = 10000;

struct Program;

class Pattern {
public:
    // Compiles expression, letters matching either case, refusing groups
    // nested deeper than maxNesting; a failure is reported by every match.
    Pattern(const std::string& expression, unsigned maxNesting);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // True when the whole of text matches. When the expression did not
    // compile: false, and why in error; otherwise error is left empty.
    // One pattern may be matched from several threads at once.
    bool matchesWhole(const std::string& text, std::string& error) const;

private:
    std::unique_ptr<const Program> program_;
    std::string compileError_;
};

}  // namespace korvidane_allowlist
