// Parsing an allow-list expression into its tree.
#include <cctype>

#include "pattern.h"
#include "pattern_tree.h"

namespace korvidane_allowlist {

namespace {

// The terminating zero ends the list, so byte 0 cannot be a member.
ByteSet bytesOf(const char* members) {
    ByteSet set;
    for (const char* c = members; *c != '\0'; ++c) set.set(static_cast<unsigned char>(*c));
    return set;
}

// Both ends are included; low above high gives an empty set, which is why parseClass checks the
// order first.
ByteSet rangeOf(unsigned low, unsigned high) {
    ByteSet set;
    for (unsigned c = low; c <= high; ++c) set.set(c);
    return set;
}

// These constants and the tables below are built from one another, so their order of definition
// matters: each must follow the ones it uses.
const ByteSet kDigits = rangeOf('0', '9');
const ByteSet kLetters = rangeOf('a', 'z') | rangeOf('A', 'Z');
const ByteSet kWordBytes = kLetters | kDigits | bytesOf("_");
const ByteSet kBlanks = bytesOf(" \t\n\v\f\r");

// Letters admit their other case too.
ByteSet withBothCases(ByteSet set) {
    // Covers the ASCII letters only; bytes above 127 have no other case here.
    for (unsigned c = 'a'; c <= 'z'; ++c) {
        unsigned upper = c - 'a' + 'A';
        if (set.test(c) || set.test(upper)) set.set(c).set(upper);
    }
    return set;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct NamedClass {
    const char* name;
    ByteSet bytes;
};
const ByteSet kGraphic = rangeOf(33, 126);
// Sets as the names say, before parseClass widens them: "[[:upper:]]" ends up admitting "a" as
// well as "A". No name covers bytes above 127.
const NamedClass kNamedClasses[] = {
    {"alnum", kLetters | kDigits},
    {"alpha", kLetters},
    {"blank", bytesOf(" \t")},
    {"cntrl", rangeOf(0, 31) | rangeOf(127, 127)},
    {"d", kDigits},
    {"digit", kDigits},
    {"graph", kGraphic},
    {"lower", rangeOf('a', 'z')},
    {"print", rangeOf(32, 126)},
    {"punct", kGraphic & ~(kLetters | kDigits)},
    {"s", kBlanks},
    {"space", kBlanks},
    {"upper", rangeOf('A', 'Z')},
    {"w", kWordBytes},
    {"xdigit", kDigits | rangeOf('a', 'f') | rangeOf('A', 'F')},
};

// Names are read without regard to case; null when there is none.
const ByteSet* namedClass(std::string name) {
    // name is a copy, so the expression itself is not changed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const NamedClass& named : kNamedClasses) {
        if (name == named.name) return &named.bytes;
    }
    return nullptr;
}

struct ClassEscape {
    char letter;
    ByteSet bytes;
};
// The capital forms are complements over all byte values, so "\S", which the list's "*" turns
// into, also admits bytes above 127.
const ClassEscape kClassEscapes[] = {{'d', kDigits},     {'D', ~kDigits}, {'w', kWordBytes},
                                     {'W', ~kWordBytes}, {'s', kBlanks},  {'S', ~kBlanks}};

struct ByteEscape {
    char letter;
    unsigned char byte;
};
// "\b" is missing because its meaning depends on the place; parseEscape handles it.
const ByteEscape kByteEscapes[] = {{'t', '\t'}, {'n', '\n'}, {'v', '\v'}, {'f', '\f'}, {'r', '\r'}};

// One escape's meaning: a set of bytes, and whether it is one byte (which
// a class range may use as an end).
struct Escaped {
    ByteSet bytes;
    bool single = false;
    unsigned value = 0;
};

// value must be below 256 to index the set. Callers cast a char to unsigned char first, since a
// negative char would turn into a huge number.
Escaped singleByte(unsigned value) {
    Escaped escaped;
    escaped.bytes.set(value);
    escaped.single = true;
    escaped.value = value;
    return escaped;
}

// single stays false even for a set of one byte, so a class escape cannot be the end of a range.
Escaped setOf(const ByteSet& bytes) {
    Escaped escaped;
    escaped.bytes = bytes;
    return escaped;
}

// Reads the text once from left to right with at_ as the cursor. A method that returns false has
// recorded the reason through fail, and its callers pass the false straight up. Nodes are added to
// the tree after their children and refer to them by index, which stays valid while the node
// vector grows. The parser keeps references to the text and the tree, so both must outlive it.
class Parser {
public:
    Parser(const std::string& text, unsigned maxNesting, Tree& tree)
        : text_(text), maxNesting_(maxNesting), tree_(tree) {}

    // Open groups are kept on a stack of their own, not on the call stack,
    // so deep nesting costs heap, not thread stack.
    bool parse(std::string& error) {
        bool parsed = parseAll();
        if (!parsed) error = error_;
        return parsed;
    }

private:
    // An open group: its finished branches and the items of the current one.
    struct OpenGroup {
        std::vector<size_t> branches;
        std::vector<size_t> items;
    };

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    // Near the end compare sees fewer characters than prefix has and reports a difference, so no
    // length check is needed.
    bool startsWith(const char* prefix) const {
        return text_.compare(at_, std::char_traits<char>::length(prefix), prefix) == 0;
    }

    bool fail(const std::string& reason) {
        // The offset is the cursor's place at the failure, which may lie just after the offending
        // character.
        error_ = reason + " at offset " + std::to_string(at_);
        return false;
    }

    size_t add(Node node) {
        tree_.nodes.push_back(std::move(node));
        return tree_.nodes.size() - 1;
    }

    size_t addBytes(const ByteSet& bytes) {
        Node node;
        node.kind = Node::Kind::Bytes;
        // Case is folded here, once per expression, so the runner needs no case handling.
        node.bytes = withBothCases(bytes);
        return add(std::move(node));
    }

    size_t addKind(Node::Kind kind) {
        Node node;
        node.kind = kind;
        return add(std::move(node));
    }

    size_t addParent(Node::Kind kind, std::vector<size_t> children) {
        Node node;
        node.kind = kind;
        node.children = std::move(children);
        return add(std::move(node));
    }

    void closeBranch(OpenGroup& group) {
        group.branches.push_back(addParent(Node::Kind::Sequence, std::move(group.items)));
        // A moved-from vector has no guaranteed content; clearing it makes it ready for the next
        // branch.
        group.items.clear();
    }

    // The group as one node: a sequence per branch, a choice of several.
    size_t closeGroup(OpenGroup& group) {
        // The last branch has no "|" after it, so it is still open here. An empty one becomes an
        // empty sequence, which lets "(a|)" match "a" or nothing.
        closeBranch(group);
        if (group.branches.size() == 1) return group.branches[0];
        return addParent(Node::Kind::Choice, std::move(group.branches));
    }

    bool parseAll() {
        // The bottom entry stands for the whole expression and is never popped by a ")". Its
        // presence makes open.size() the depth of the next group. For "(a|b)c" the ")" turns a
        // choice of two sequences into one item of the bottom entry, and c becomes the next item.
        std::vector<OpenGroup> open(1);
        while (!atEnd()) {
            char c = peek();
            if (c == '|') {
                ++at_;
                closeBranch(open.back());
            } else if (c == '(') {
                if (!openGroup(open.size())) return false;
                open.emplace_back();
            } else if (c == ')') {
                // Only the bottom entry is left, so no group is open that this could close.
                if (open.size() == 1) return fail("unmatched )");
                ++at_;
                size_t group = closeGroup(open.back());
                // Popped before the quantifier is read, so that the finished group lands among the
                // items of the group around it.
                open.pop_back();
                if (!addQuantified(group, open.back().items)) return false;
            } else {
                size_t atom = 0;
                if (!parseAtom(atom) || !addQuantified(atom, open.back().items)) return false;
            }
        }
        if (open.size() > 1) return fail("missing )");
        tree_.root = closeGroup(open.back());
        return true;
    }

    // Reads a group's opening; depth is how deep the group lies, 1 for an
    // outermost one.
    bool openGroup(size_t depth) {
        // With a limit of 32 the 32nd level is accepted and the 33rd refused.
        if (depth > maxNesting_) return fail("groups nested deeper than " + std::to_string(maxNesting_));
        // Tested before the general "(?" below to give the more exact reason.
        if (startsWith("(?=") || startsWith("(?!") || startsWith("(?<=") || startsWith("(?<!")) {
            return fail("lookaround is not supported");
        }
        // Groups are not captured, so "(?:" and "(" build the same tree.
        if (startsWith("(?:")) {
            at_ += 3;
            return true;
        }
        if (startsWith("(?")) return fail("group kind not supported");
        ++at_;
        return true;
    }

    // Appends atom to items, repeated as a quantifier after it says.
    bool addQuantified(size_t atom, std::vector<size_t>& items) {
        int min = 0;
        int max = 0;
        bool quantified = false;
        if (!parseQuantifier(quantified, min, max)) return false;
        if (!quantified) {
            items.push_back(atom);
            return true;
        }
        if (!atEnd() && peek() == '?') ++at_;  // lazy: the same whole-text verdict
        if (!atEnd() && std::string("*+?{").find(peek()) != std::string::npos)
            return fail("nothing to repeat");
        Node repeat;
        repeat.kind = Node::Kind::Repeat;
        repeat.children.push_back(atom);
        repeat.min = min;
        repeat.max = max;
        items.push_back(add(std::move(repeat)));
        return true;
    }

    bool parseQuantifier(bool& quantified, int& min, int& max) {
        quantified = !atEnd() && std::string("*+?{").find(peek()) != std::string::npos;
        if (!quantified) return true;
        char c = text_[at_++];
        if (c == '*' || c == '+' || c == '?') {
            min = c == '+' ? 1 : 0;
            // -1 stands for no upper bound, here and in the Repeat node.
            max = c == '?' ? 1 : -1;
            return true;
        }
        if (!parseCount(min)) return fail("incomplete quantifier");
        // "{2}" gives 2 and 2, "{2,}" gives 2 and -1, "{2,4}" gives 2 and 4. "{,4}" is refused,
        // since the lower count is required.
        max = min;
        if (!atEnd() && peek() == ',') {
            ++at_;
            max = -1;
            if (!atEnd() && peek() != '}' && !parseCount(max)) return fail("incomplete quantifier");
        }
        if (atEnd() || peek() != '}') return fail("incomplete quantifier");
        ++at_;
        if (min > kMaxRepeat || max > kMaxRepeat)
            return fail("repetition count above " + std::to_string(kMaxRepeat));
        // An open upper bound is negative and must not be compared with min.
        if (max >= 0 && max < min) return fail("numbers out of order in {} quantifier");
        return true;
    }

    // Digits, read without overflow: any count above the limit stays above it.
    bool parseCount(int& count) {
        if (atEnd() || !std::isdigit(static_cast<unsigned char>(peek()))) return false;
        count = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) {
            // Stops growing once past the limit, so count never exceeds 10009: "99999" stays at
            // 9999, which is still refused.
            if (count <= kMaxRepeat) count = count * 10 + (peek() - '0');
            ++at_;
        }
        return true;
    }

    // One item that is not a group.
    bool parseAtom(size_t& out) {
        char c = text_[at_];
        switch (c) {
        case '[':
            return parseClass(out);
        case '\\': {
            ++at_;
            Escaped escaped;
            if (!parseEscape(false, escaped)) return false;
            out = addBytes(escaped.bytes);
            return true;
        }
        case '.':
            ++at_;
            // Any byte except line ends. In a list entry a plain "." does not get here as a
            // wildcard, because toRegex escapes it.
            out = addBytes(~bytesOf("\n\r"));
            return true;
        case '^':
            ++at_;
            out = addKind(Node::Kind::TextStart);
            return true;
        case '$':
            ++at_;
            out = addKind(Node::Kind::TextEnd);
            return true;
        case '*':
        case '+':
        case '?':
        case '{':
            return fail("nothing to repeat");
        // A "]" or "}" without its opening counterpart falls here too and stands for itself.
        default:
            ++at_;
            out = addBytes(singleByte(static_cast<unsigned char>(c)).bytes);
            return true;
        }
    }

    // "[" "^"? item* "]", an item being a byte, an escape or a range a-b.
    bool parseClass(size_t& out) {
        ++at_;
        bool negated = !atEnd() && peek() == '^';
        if (negated) ++at_;
        ByteSet members;
        // "[]" ends at once and admits nothing; "[^]" admits every byte.
        while (!atEnd() && peek() != ']') {
            Escaped low;
            if (!parseClassItem(low)) return false;
            // A "-" right before the "]" is an ordinary member, as in "[a-]". The length check
            // also ensures that parseClassItem has a character to read for the upper end.
            if (at_ + 1 < text_.size() && peek() == '-' && text_[at_ + 1] != ']') {
                ++at_;
                Escaped high;
                if (!parseClassItem(high)) return false;
                // Refuses ranges such as "[\d-z]", where one side is a set and has no single
                // value.
                if (!low.single || !high.single) return fail("class escape as a range end");
                if (high.value < low.value) return fail("range out of order in character class");
                members |= rangeOf(low.value, high.value);
            } else {
                members |= low.bytes;
            }
        }
        if (atEnd()) return fail("missing terminating ] for character class");
        ++at_;
        // Both cases must be added before negating: "[^a]" then excludes "a" and "A". The other
        // way round, the "A" left in the complement would bring "a" back. For the same reason the
        // node is added directly and not through addBytes, which would fold again.
        ByteSet admitted = withBothCases(members);
        Node node;
        node.kind = Node::Kind::Bytes;
        node.bytes = negated ? ~admitted : admitted;
        out = add(std::move(node));
        return true;
    }

    bool parseClassItem(Escaped& item) {
        // Inside a class a "[" is special only before ":", "." or "="; otherwise it is an ordinary
        // byte.
        if (startsWith("[:") || startsWith("[.") || startsWith("[=")) return parseBracketForm(item);
        char c = text_[at_++];
        if (c != '\\') {
            item = singleByte(static_cast<unsigned char>(c));
            return true;
        }
        return parseEscape(true, item);
    }

    // "[:name:]" a named class; "[.c.]" and "[=c=]" the one character c
    // (the only collating elements and equivalence classes of plain bytes).
    bool parseBracketForm(Escaped& item) {
        const char kind = text_[at_ + 1];
        const std::string closing = std::string(1, kind) + "]";
        // The search starts behind the two opening characters, so the opening ":" cannot be taken
        // for the closing one.
        const size_t end = text_.find(closing, at_ + 2);
        if (end == std::string::npos) return fail(std::string("missing ") + closing);
        const std::string name = text_.substr(at_ + 2, end - at_ - 2);
        if (kind == ':') {
            const ByteSet* named = namedClass(name);
            if (named == nullptr) return fail("unknown class name");
            item = setOf(*named);
        } else {
            if (name.size() != 1) return fail("collating element of more than one character");
            // A single byte and so usable as a range end: "[[.a.]-c]" equals "[a-c]".
            item = singleByte(static_cast<unsigned char>(name[0]));
        }
        // Skips the closing pair, such as ":]"; the "]" of the class itself is still to come.
        at_ = end + 2;
        return true;
    }

    // After a "\": what it stands for.
    bool parseEscape(bool inClass, Escaped& escaped) {
        if (atEnd()) return fail("\\ at end of expression");
        char c = text_[at_++];
        for (const ClassEscape& known : kClassEscapes) {
            if (c == known.letter) {
                escaped = setOf(known.bytes);
                return true;
            }
        }
        for (const ByteEscape& known : kByteEscapes) {
            if (c == known.letter) {
                escaped = singleByte(known.byte);
                return true;
            }
        }
        switch (c) {
        case 'x':
            return parseHexEscape(2, escaped);
        case 'u':
            return parseHexEscape(4, escaped);
        case 'c':  // read differently by the standard libraries; no host holds control characters
            return fail("control escapes are not supported");
        case 'b':
            // Within a class "\b" is the backspace character; outside it would be a word boundary.
            if (inClass) {
                escaped = singleByte('\b');
                return true;
            }
            return fail("word boundaries are not supported");
        case 'B':
            return fail("word boundaries are not supported");
        case 'k':
            return fail("back-references are not supported");
        case '0':
            // "\0" is the zero byte only when no digit follows, since "\01" would be an octal
            // form.
            if (atEnd() || !std::isdigit(static_cast<unsigned char>(peek()))) {
                escaped = singleByte(0);
                return true;
            }
            return fail("octal escapes are not supported");
        default:
            break;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return fail("back-references are not supported");
        // Unknown letters are refused instead of being read as themselves; punctuation such as
        // "\." or "\/" stands for itself.
        if (std::isalpha(static_cast<unsigned char>(c))) return fail("unknown escape");
        escaped = singleByte(static_cast<unsigned char>(c));
        return true;
    }

    bool parseHexEscape(size_t digits, Escaped& escaped) {
        unsigned value = 0;
        for (size_t i = 0; i < digits; ++i) {
            int digit = atEnd() ? -1 : hexValue(peek());
            if (digit < 0) return fail("incomplete hexadecimal escape");
            value = value * 16 + static_cast<unsigned>(digit);
            ++at_;
        }
        if (value > 0xFF) return fail("character beyond one byte");
        escaped = singleByte(value);
        return true;
    }

    const std::string& text_;
    const unsigned maxNesting_;
    Tree& tree_;
    size_t at_ = 0;
    std::string error_;
};

}  // namespace

// On failure the tree may hold nodes but its root is not set, so it must not be compiled. error is
// written only on failure.
bool parseExpression(const std::string& expression, unsigned maxNesting, Tree& tree, std::string& error) {
    return Parser(expression, maxNesting, tree).parse(error);
}

}  // namespace korvidane_allowlist
