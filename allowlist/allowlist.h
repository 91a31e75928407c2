// Origin allow-list ("checkURL"): compiles a domain list such as
// ".bank.example; login.example/" into case-insensitive regular expressions
// and decides whether one caller origin ("https://host[:port]") is on it.
//
// Called by the shared value store, always as setUnlockURL, unlock,
// isUrlUnlock, freeCheckURL, from inside the dispatcher's lock: the compiled
// list and the verdict are module state and are not thread-safe.
//
// List syntax: entries separated by ";", blanks around them ignored, "*" any
// run of non-blank characters, a leading or trailing "." stands for "*." or
// ".*"; other characters keep their regular-expression meaning (the
// ECMAScript forms of pattern.h), matched by an automaton of this module
// that never backtracks and gives the same answers with every C++ standard
// library. Refused, as what cannot be matched safely: back-references,
// lookarounds, word boundaries, control escapes, repetition counts above
// 1000, groups nested deeper than KORVIDANE_ALLOWLIST_MAX_NESTING inside an
// entry, and expressions that compile to more than 10000 steps. Every failure refuses
// the origin, with a console warning; nothing is thrown.
#pragma once

#include <cstddef>

// Longest origin matched; longer ones are refused (warning), since no
// well-formed origin (253-character host, scheme, port) comes near it.
constexpr size_t KORVIDANE_ALLOWLIST_MAX_ORIGIN = 300;
// Longest list compiled; a longer list admits nothing (warning).
constexpr size_t KORVIDANE_ALLOWLIST_MAX_LIST = 1024;
// Deepest nesting of groups inside one entry (the list puts each entry in
// one group more); deeper lists admit nothing (warning), since compiling
// recurses once per level and must fit a small thread stack.
constexpr unsigned KORVIDANE_ALLOWLIST_MAX_NESTING = 31;

// Compiles list and clears the verdict; a null, empty, overlong or
// blank-only list admits no origin.
void setUnlockURL(const char* list);
// Sets the verdict when origin is a well-formed http(s) origin whose host
// matches the compiled list; never clears it. A null origin is refused.
void unlock(const char* origin);
// The verdict of the matches since the last setUnlockURL / freeCheckURL.
bool isUrlUnlock();
// Forgets the compiled list and clears the verdict.
void freeCheckURL();
// Clears the verdict, matches origin against the compiled list and returns
// the verdict.
bool checkDomain(const char* origin);
