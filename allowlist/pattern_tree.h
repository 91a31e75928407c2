// The allow-list matcher's inner parts: an expression's tree, the program
// compiled from it, and the run of a program over a text.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace korvidane_allowlist {

// The bytes one step of the expression admits.
using ByteSet = std::bitset<256>;

struct Node {
    enum class Kind { Bytes, Sequence, Choice, Repeat, TextStart, TextEnd };
    Kind kind = Kind::Sequence;    // with no children: the empty text
    ByteSet bytes;                 // Bytes
    std::vector<size_t> children;  // Sequence and Choice; Repeat has one
    int min = 0;                   // Repeat
    int max = 0;                   // Repeat; below 0: no upper bound
};

struct Tree {
    std::vector<Node> nodes;
    size_t root = 0;
};

// Parses expression into tree, letters admitting either case. False, with
// the reason and its offset in error, on a syntax error, a refused form or
// groups nested deeper than maxNesting.
bool parseExpression(const std::string& expression, unsigned maxNesting, Tree& tree, std::string& error);

struct Instruction {
    enum class Op : uint8_t { Bytes, Split, Jump, TextStart, TextEnd, Match };
    Op op = Op::Match;
    uint32_t target = 0;  // Jump, and Split's second way (its first is the next instruction)
    uint32_t set = 0;     // Bytes: index into Program::sets; the next instruction follows
};

struct Program {
    std::vector<Instruction> code;
    std::vector<ByteSet> sets;
};

// Compiles tree into program; false with the reason when the program
// would outgrow kMaxInstructions.
bool compileTree(const Tree& tree, Program& program, std::string& error);

// True when program admits the whole of text.
bool runProgram(const Program& program, const std::string& text);

}  // namespace korvidane_allowlist
