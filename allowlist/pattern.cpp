// Compiling an expression's tree into a program, and running a program
// over a text as a set of program positions.
#include "pattern.h"

#include "pattern_tree.h"

namespace korvidane_allowlist {

namespace {

using Op = Instruction::Op;

// Walks the tree from its root and appends instructions to the program. Control runs on to the
// next instruction unless a Jump or Split names another position; targets that lie ahead are
// filled in with setTarget once the code between has been emitted. After an overflow the emitted
// code is incomplete, and compile reports failure so that Pattern drops it.
class Compiler {
public:
    Compiler(const Tree& tree, Program& program)
        : tree_(tree), program_(program), setOfNode_(tree.nodes.size(), -1) {}

    bool compile(std::string& error) {
        emitNode(tree_.root);
        // Match comes last, so every other instruction has a successor and the runner may use
        // position + 1 without a check.
        emit(Op::Match);
        if (overflow_) {
            error = "expression too large (over " + std::to_string(kMaxInstructions) + " steps)";
            return false;
        }
        return true;
    }

private:
    uint32_t here() const { return static_cast<uint32_t>(program_.code.size()); }

    uint32_t emit(Op op) {
        // The limit counts the final Match too. The 0 returned is no real position; callers must
        // test overflow_ before they write through it, as setTarget does.
        if (program_.code.size() >= kMaxInstructions) {
            overflow_ = true;
            return 0;
        }
        Instruction instruction;
        instruction.op = op;
        program_.code.push_back(instruction);
        return here() - 1;
    }

    void setTarget(uint32_t at, uint32_t target) {
        if (!overflow_) program_.code[at].target = target;
    }

    // A repeated node is emitted once per copy; its byte set is stored once.
    uint32_t setIndex(size_t node) {
        // -1 marks a node whose set is not stored yet. For "a{3}" three Bytes instructions share
        // one set.
        if (setOfNode_[node] < 0) {
            setOfNode_[node] = static_cast<long>(program_.sets.size());
            program_.sets.push_back(tree_.nodes[node].bytes);
        }
        return static_cast<uint32_t>(setOfNode_[node]);
    }

    void emitNode(size_t index) {
        // Stops nested repeats from copying on once the program is full: "(a{1000}){1000}" ends at
        // the limit, not after a million steps.
        if (overflow_) return;
        const Node& node = tree_.nodes[index];
        switch (node.kind) {
        case Node::Kind::Bytes: {
            uint32_t at = emit(Op::Bytes);
            if (!overflow_) program_.code[at].set = setIndex(index);
            return;
        }
        case Node::Kind::Sequence:
            for (size_t child : node.children) emitNode(child);
            return;
        case Node::Kind::Choice:
            emitChoice(node);
            return;
        case Node::Kind::Repeat:
            emitRepeat(node);
            return;
        case Node::Kind::TextStart:
            emit(Op::TextStart);
            return;
        case Node::Kind::TextEnd:
            emit(Op::TextEnd);
            return;
        }
    }

    // split(next, other) child jump(end) ... last child
    void emitChoice(const Node& node) {
        std::vector<uint32_t> exits;
        // For "a|b|c": 0 split to 3, 1 a, 2 jump to 7, 3 split to 6, 4 b, 5 jump to 7, 6 c. The
        // last branch needs neither split nor jump.
        for (size_t i = 0; i + 1 < node.children.size() && !overflow_; ++i) {
            uint32_t split = emit(Op::Split);
            emitNode(node.children[i]);
            exits.push_back(emit(Op::Jump));
            setTarget(split, here());
        }
        emitNode(node.children.back());
        for (uint32_t exit : exits) setTarget(exit, here());
    }

    // The required copies, then either a loop or the optional copies, each
    // of which may leave for the end.
    void emitRepeat(const Node& node) {
        size_t child = node.children[0];
        for (int i = 0; i < node.min && !overflow_; ++i) emitNode(child);
        // A negative max means no upper bound. "a+" gives 0 a, 1 split to 4, 2 a, 3 jump to 1.
        if (node.max < 0) {
            uint32_t loop = emit(Op::Split);
            emitNode(child);
            setTarget(emit(Op::Jump), loop);
            setTarget(loop, here());
            return;
        }
        std::vector<uint32_t> exits;
        // "a{2,4}" gives 0 a, 1 a, 2 split to 6, 3 a, 4 split to 6, 5 a; both splits leave for the
        // same end.
        for (int i = node.min; i < node.max && !overflow_; ++i) {
            exits.push_back(emit(Op::Split));
            emitNode(child);
        }
        for (uint32_t exit : exits) setTarget(exit, here());
    }

    const Tree& tree_;
    Program& program_;
    std::vector<long> setOfNode_;
    bool overflow_ = false;
};

// Program positions without repeats, in the order they were added.
class PositionSet {
public:
    explicit PositionSet(size_t size) : index_(size, 0) {}

    bool insert(uint32_t position) {
        if (contains(position)) return false;
        index_[position] = static_cast<uint32_t>(members_.size());
        members_.push_back(position);
        return true;
    }
    // index_ keeps its old entries, so clearing does not cost time in proportion to the program's
    // size.
    void clear() { members_.clear(); }
    bool empty() const { return members_.empty(); }
    const std::vector<uint32_t>& members() const { return members_; }

private:
    bool contains(uint32_t position) const {
        uint32_t at = index_[position];
        // An index_ entry may be left from before a clear, so it counts only if members_ holds
        // this very position at that place.
        return at < members_.size() && members_[at] == position;
    }

    std::vector<uint32_t> index_;
    std::vector<uint32_t> members_;
};

// Holds the state of one match: current_ has the positions reachable after the bytes read so far,
// next_ collects those after the following byte. The program is only read, so several runners can
// share it.
class Runner {
public:
    Runner(const Program& program, const std::string& text)
        : program_(program), text_(text), current_(program.code.size()), next_(program.code.size()) {}

    bool run() {
        follow(current_, 0, 0);
        // An empty set can never grow again, so the loop ends early and the scan below finds no
        // Match.
        for (size_t at = 0; at < text_.size() && !current_.empty(); ++at) {
            step(static_cast<unsigned char>(text_[at]), at + 1);
            std::swap(current_, next_);
            next_.clear();
        }
        // Match counts only after the last byte. One reached earlier is dropped by step, which
        // carries on from Bytes alone, and so a matching prefix is not enough.
        for (uint32_t position : current_.members()) {
            if (program_.code[position].op == Op::Match) return true;
        }
        return false;
    }

private:
    // Every position that admits byte moves past it.
    void step(unsigned char byte, size_t at) {
        for (uint32_t position : current_.members()) {
            const Instruction& instruction = program_.code[position];
            if (instruction.op == Op::Bytes && program_.sets[instruction.set].test(byte)) {
                follow(next_, position + 1, at);
            }
        }
    }

    // Adds position and every position reachable from it without reading.
    void follow(PositionSet& set, uint32_t start, size_t at) {
        pending_.push_back(start);
        while (!pending_.empty()) {
            uint32_t position = pending_.back();
            pending_.pop_back();
            // Also ends loops that read nothing: in "(a*)*" the inner loop can leave at once and
            // jump back to the outer split, which is already in the set.
            if (!set.insert(position)) continue;
            const Instruction& instruction = program_.code[position];
            switch (instruction.op) {
            case Op::Jump:
                pending_.push_back(instruction.target);
                break;
            case Op::Split:
                pending_.push_back(instruction.target);
                pending_.push_back(position + 1);
                break;
            case Op::TextStart:
                if (at == 0) pending_.push_back(position + 1);
                break;
            case Op::TextEnd:
                if (at == text_.size()) pending_.push_back(position + 1);
                break;
            case Op::Bytes:
            case Op::Match:
                break;
            }
        }
    }

    const Program& program_;
    const std::string& text_;
    PositionSet current_;
    PositionSet next_;
    std::vector<uint32_t> pending_;
};

}  // namespace

bool compileTree(const Tree& tree, Program& program, std::string& error) {
    return Compiler(tree, program).compile(error);
}

bool runProgram(const Program& program, const std::string& text) { return Runner(program, text).run(); }

Pattern::Pattern(const std::string& expression, unsigned maxNesting) {
    Tree tree;
    auto program = std::make_unique<Program>();
    // program_ is set only when both stages succeed; otherwise it stays null and compileError_
    // holds the reason. The tree is not needed afterwards, since the program has its own copies of
    // the byte sets.
    if (parseExpression(expression, maxNesting, tree, compileError_) &&
        compileTree(tree, *program, compileError_)) {
        program_ = std::move(program);
    }
}

// Defined here because the header only declares Program, and unique_ptr needs the complete type to
// delete it.
Pattern::~Pattern() = default;

bool Pattern::matchesWhole(const std::string& text, std::string& error) const {
    error.clear();
    if (!program_) {
        error = compileError_;
        return false;
    }
    return runProgram(*program_, text);
}

}  // namespace korvidane_allowlist
