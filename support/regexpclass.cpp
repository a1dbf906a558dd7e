// Pattern compiler and backtracking matcher (see regexpclass.h).
//
// The compiled program is a byte string: the marker byte followed by nodes.
// Each node is a one-byte kind, a two-byte big-endian link to the next node
// of its chain (0 at the end of a chain; counted backwards for a loop-back
// node) and, for some kinds, an operand. A branch node's operand is the chain
// of its alternative, which starts right after it; star and plus nodes carry
// their simple node as operand; literal runs and sets carry NUL-terminated
// bytes.
//
// Compilation runs twice over the pattern: the first pass only counts the
// program size, so one block holding capture table, hints, program and set
// membership maps can be allocated before the second pass writes the program.
#include "support/regexpclass.h"

#include "support/Log.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr unsigned char Magic = 0x9C;

// Node kinds.
constexpr unsigned char End = 0;        // success
constexpr unsigned char Bol = 1;        // subject start
constexpr unsigned char Eol = 2;        // subject end
constexpr unsigned char Any = 3;        // any byte but NUL
constexpr unsigned char AnyOf = 4;      // set
constexpr unsigned char AnyBut = 5;     // complement set
constexpr unsigned char Branch = 6;     // one alternative, else the next branch
constexpr unsigned char Back = 7;       // loop-back, link points backwards
constexpr unsigned char Exactly = 8;    // literal run
constexpr unsigned char Nothing = 9;    // empty string
constexpr unsigned char Star = 10;      // simple operand 0 or more times
constexpr unsigned char Plus = 11;      // simple operand 1 or more times
constexpr unsigned char WordStart = 12; // \<
constexpr unsigned char WordEnd = 13;   // \>
constexpr unsigned char Open = 20;      // Open + n: start of group n (1..9)
constexpr unsigned char Close = 30;     // Close + n: end of group n (1..9)

constexpr int Header = 3; // kind and link

// What the compiler learns about a piece.
constexpr int HasWidth = 1; // always consumes input
constexpr int Simple = 2;   // one byte wide: can be a star or plus operand
constexpr int SpStart = 4;  // starts with a '*' or '?' piece

constexpr unsigned long MaxProgram = 32767; // keeps every link within 15 bits
// Recursion guard: the matcher recurses at each choice it may have to come
// back to, so a repeated group recurses once or twice per pass. A long
// subject must make Match fail rather than overflow the stack.
constexpr unsigned MaxDepth = 10000;

inline bool IsRepeat(unsigned char c)
{
    return c == '*' || c == '+' || c == '?';
}

inline bool IsWord(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True where a literal run must stop before p.
inline bool EndsRun(const unsigned char* p)
{
    switch (*p) {
    case '\0':
    case '.':
    case '[':
    case '(':
    case ')':
    case '|':
    case '\n':
    case '$':
    case '^':
        return true;
    case '\\':
        return p[1] == '\0' || p[1] == '<' || p[1] == '>';
    default:
        return false;
    }
}

inline const char* Chars(const unsigned char* p)
{
    return reinterpret_cast<const char*>(p);
}

// A 256-bit membership map, one bit per byte value; NUL is never a member.
constexpr std::size_t Bitmap = 32;

inline bool InBitmap(const unsigned char* bitmap, unsigned char c)
{
    return (bitmap[c >> 3] >> (c & 7)) & 1;
}

inline void AddToBitmap(unsigned char* bitmap, unsigned char c)
{
    bitmap[c >> 3] |= static_cast<unsigned char>(1u << (c & 7));
}

inline unsigned Link(const unsigned char* node)
{
    return (unsigned(node[1]) << 8) | node[2];
}

// Next node of a chain; nullptr at its end.
inline const unsigned char* Next(const unsigned char* node)
{
    unsigned offset = Link(node);
    if (offset == 0) return nullptr;
    return node[0] == Back ? node - offset : node + offset;
}

// Next node for all but the loop-back node, when the link is known to be set.
inline const unsigned char* Forward(const unsigned char* node)
{
    return node + Link(node);
}

} // namespace

// Head of the one block; the node program follows it.
struct RegExp::Block {
    const char* span[Captures][2]; // start and end of each capture
    unsigned char firstChar;       // first byte of every match, 0 for unknown
    bool anchored;                 // matches only at the subject start
    int mustOffset;                // required literal run in the program, -1 for none
    int captures;                  // capture numbers in use: groups + 1
    int entry;                     // where matching starts in the program
    // Bytes that can start a match, when that is known exactly: an attempt
    // at any other byte (or the subject end) fails at once and can be skipped.
    bool useFirstSet;
    unsigned char firstSet[Bitmap];
    // Membership maps of the set nodes, found by node offset: a table lookup
    // and a bit test are cheaper than searching the member bytes.
    std::uint16_t* setIndex; // per program byte: number of the set node there
    unsigned char* bitmaps;  // Bitmap bytes per set node
};

RegExp::RegExp(const char* pattern)
{
    if (!pattern) {
        LOG_W("%s", "NULL argument");
        return;
    }
    const unsigned char* text = reinterpret_cast<const unsigned char*>(pattern);
    int flags = 0;

    counting_ = true;
    parse_ = text;
    groups_ = 1;
    size_ = 0;
    sets_ = 0;
    EmitByte(Magic);
    if (CompileAlternatives(false, flags) < 0) return;
    if (size_ >= MaxProgram) {
        Fail("regexp too big");
        return;
    }

    // The program, then the set index (two-byte aligned) and the maps.
    const std::size_t indexAt = (sizeof(Block) + size_ + 1) & ~std::size_t{1};
    const std::size_t bitmapsAt = indexAt + size_ * sizeof(std::uint16_t);
    storage_.reset(new (std::nothrow) unsigned char[bitmapsAt + Bitmap * static_cast<std::size_t>(sets_)]());
    if (!storage_) {
        Fail("out of space");
        return;
    }
    block_ = new (storage_.get()) Block{};
    program_ = storage_.get() + sizeof(Block);
    block_->setIndex = reinterpret_cast<std::uint16_t*>(storage_.get() + indexAt);
    block_->bitmaps = storage_.get() + bitmapsAt;

    counting_ = false;
    parse_ = text;
    groups_ = 1;
    code_ = 0;
    EmitByte(Magic);
    if (CompileAlternatives(false, flags) < 0) { // the first pass already accepted it
        storage_.reset();
        block_ = nullptr;
        program_ = nullptr;
        return;
    }
    block_->captures = groups_;
    BuildSetBitmaps();
    WorkOutHints(flags);
    WorkOutFirstSet();
}

RegExp::~RegExp() = default;

bool RegExp::IsValid() const
{
    return block_ != nullptr;
}

void RegExp::SetStepLimit(unsigned long steps)
{
    stepLimit_ = steps;
}

int RegExp::Fail(const char* message)
{
    LOG_W("%s", message);
    return -1;
}

// ---- Compiler -------------------------------------------------------------
// Node handles are offsets into program_; in the counting pass they are
// placeholders and the linking helpers do nothing.

void RegExp::EmitByte(unsigned char byte)
{
    if (counting_)
        ++size_;
    else
        program_[code_++] = byte;
}

int RegExp::EmitNode(unsigned char kind)
{
    if (counting_) {
        size_ += Header;
        return 1;
    }
    int node = code_;
    program_[code_++] = kind;
    program_[code_++] = 0;
    program_[code_++] = 0;
    return node;
}

// Puts a node in front of an already written operand.
void RegExp::InsertNode(unsigned char kind, int operand)
{
    if (counting_) {
        size_ += Header;
        return;
    }
    std::memmove(program_ + operand + Header, program_ + operand, code_ - operand);
    code_ += Header;
    program_[operand] = kind;
    program_[operand + 1] = 0;
    program_[operand + 2] = 0;
}

int RegExp::NextNode(int node) const
{
    const unsigned char* next = Next(program_ + node);
    return next ? int(next - program_) : -1;
}

// Links the last node of the chain starting at `node` to `target`.
void RegExp::LinkTail(int node, int target)
{
    if (counting_) return;
    int last = node;
    for (int next; (next = NextNode(last)) >= 0;) last = next;
    int offset = program_[last] == Back ? last - target : target - last;
    program_[last + 1] = static_cast<unsigned char>(offset >> 8);
    program_[last + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// LinkTail on the alternative inside a branch node; no-op for other nodes.
void RegExp::LinkOperandTail(int node, int target)
{
    if (counting_ || node < 0 || program_[node] != Branch) return;
    LinkTail(node + Header, target);
}

// The whole pattern (group false) or the inside of a group, up to and
// including its ')'.
int RegExp::CompileAlternatives(bool group, int& flags)
{
    flags = HasWidth;
    int ret = -1;
    int number = 0;
    if (group) {
        if (groups_ >= Captures) return Fail("too many ()");
        number = groups_++;
        ret = EmitNode(static_cast<unsigned char>(Open + number));
    }

    for (;;) {
        int branchFlags = 0;
        int branch = CompileBranch(branchFlags);
        if (branch < 0) return -1;
        if (ret < 0)
            ret = branch;
        else
            LinkTail(ret, branch);
        if (!(branchFlags & HasWidth)) flags &= ~HasWidth;
        flags |= branchFlags & SpStart;
        if (*parse_ != '|' && *parse_ != '\n') break;
        ++parse_;
    }

    int ender = EmitNode(group ? static_cast<unsigned char>(Close + number) : End);
    LinkTail(ret, ender);
    if (!counting_)
        for (int node = ret; node >= 0; node = NextNode(node)) LinkOperandTail(node, ender);

    if (group) {
        if (*parse_ != ')') return Fail("unmatched ()");
        ++parse_;
    } else if (*parse_ != '\0') {
        return Fail("unmatched ()"); // only a stray ')' stops the top level early
    }
    return ret;
}

// One alternative: a branch node followed by its pieces.
int RegExp::CompileBranch(int& flags)
{
    flags = 0;
    int ret = EmitNode(Branch);
    int chain = -1;
    while (*parse_ != '\0' && *parse_ != '|' && *parse_ != '\n' && *parse_ != ')') {
        int pieceFlags = 0;
        int latest = CompilePiece(pieceFlags);
        if (latest < 0) return -1;
        flags |= pieceFlags & HasWidth;
        if (chain < 0)
            flags |= pieceFlags & SpStart;
        else
            LinkTail(chain, latest);
        chain = latest;
    }
    if (chain < 0) EmitNode(Nothing);
    return ret;
}

// An atom with its optional repetition.
int RegExp::CompilePiece(int& flags)
{
    int atomFlags = 0;
    int ret = CompileAtom(atomFlags);
    if (ret < 0) return -1;
    unsigned char op = *parse_;
    if (!IsRepeat(op)) {
        flags = atomFlags;
        return ret;
    }
    if (!(atomFlags & HasWidth) && op != '?') return Fail("*+ operand could be empty");
    flags = op == '+' ? HasWidth : SpStart;
    bool simple = atomFlags & Simple;

    if (op == '*' && simple) {
        InsertNode(Star, ret);
    } else if (op == '*') {
        // (atom loop-back | empty)
        InsertNode(Branch, ret);
        LinkOperandTail(ret, EmitNode(Back));
        LinkOperandTail(ret, ret);
        LinkTail(ret, EmitNode(Branch));
        LinkTail(ret, EmitNode(Nothing));
    } else if (op == '+' && simple) {
        InsertNode(Plus, ret);
    } else if (op == '+') {
        // atom (loop-back | empty)
        int next = EmitNode(Branch);
        LinkTail(ret, next);
        LinkTail(EmitNode(Back), ret);
        LinkTail(next, EmitNode(Branch));
        LinkTail(ret, EmitNode(Nothing));
    } else {
        // (atom | empty)
        InsertNode(Branch, ret);
        LinkTail(ret, EmitNode(Branch));
        int nothing = EmitNode(Nothing);
        LinkTail(ret, nothing);
        LinkOperandTail(ret, nothing);
    }
    ++parse_;
    if (IsRepeat(*parse_)) return Fail("nested *?+");
    return ret;
}

int RegExp::CompileAtom(int& flags)
{
    flags = 0;
    switch (*parse_) {
    case '^':
        ++parse_;
        return EmitNode(Bol);
    case '$':
        ++parse_;
        return EmitNode(Eol);
    case '.':
        ++parse_;
        flags = HasWidth | Simple;
        return EmitNode(Any);
    case '[':
        ++parse_;
        return CompileSet(flags);
    case '(': {
        ++parse_;
        int inner = 0;
        int ret = CompileAlternatives(true, inner);
        if (ret < 0) return -1;
        flags = inner & (HasWidth | SpStart);
        return ret;
    }
    case '*':
    case '+':
    case '?':
        return Fail("?+* follows nothing");
    case '\\':
        if (parse_[1] == '\0') return Fail("trailing \\");
        if (parse_[1] == '<' || parse_[1] == '>') {
            unsigned char kind = parse_[1] == '<' ? WordStart : WordEnd;
            parse_ += 2;
            return EmitNode(kind);
        }
        return CompileLiteralRun(flags);
    default: // CompileBranch never hands over NUL, '|', newline or ')'
        return CompileLiteralRun(flags);
    }
}

// After the '['.
int RegExp::CompileSet(int& flags)
{
    int ret;
    if (counting_) ++sets_;
    if (*parse_ == '^') {
        ret = EmitNode(AnyBut);
        ++parse_;
    } else {
        ret = EmitNode(AnyOf);
    }
    if (*parse_ == ']' || *parse_ == '-') EmitByte(*parse_++);
    while (*parse_ != '\0' && *parse_ != ']') {
        if (*parse_ != '-') {
            EmitByte(*parse_++);
            continue;
        }
        ++parse_;
        if (*parse_ == ']' || *parse_ == '\0') {
            EmitByte('-');
            continue;
        }
        // The range starts at the byte written before '-', already a member.
        unsigned first = parse_[-2];
        unsigned last = *parse_++;
        if (first > last) return Fail("invalid [] range");
        for (unsigned c = first + 1; c <= last; ++c) EmitByte(static_cast<unsigned char>(c));
    }
    EmitByte('\0');
    if (*parse_ != ']') return Fail("unmatched []");
    ++parse_;
    flags = HasWidth | Simple;
    return ret;
}

// Ordinary and escaped bytes in a row. A '*', '+' or '?' after a run of more
// than one byte applies to its last byte alone, so the run stops before it.
int RegExp::CompileLiteralRun(int& flags)
{
    int ret = EmitNode(Exactly);
    int length = 0;
    for (;;) {
        const unsigned char* start = parse_;
        unsigned char c = *parse_;
        if (c == '\\') {
            c = parse_[1];
            parse_ += 2;
        } else {
            ++parse_;
        }
        if (IsRepeat(*parse_) && length > 0) {
            parse_ = start;
            break;
        }
        EmitByte(c);
        ++length;
        if (IsRepeat(*parse_) || EndsRun(parse_)) break;
    }
    EmitByte('\0');
    flags = HasWidth | (length == 1 ? Simple : 0);
    return ret;
}

void RegExp::WorkOutHints(int flags)
{
    block_->firstChar = 0;
    block_->anchored = false;
    block_->mustOffset = -1;

    const int top = 1; // first branch, after the marker
    block_->entry = top;
    if (program_[NextNode(top)] != End) return; // several top-level alternatives

    int node = top + Header;
    block_->entry = node; // a branch without choice: start inside it
    if (program_[node] == Exactly)
        block_->firstChar = program_[node + Header];
    else if (program_[node] == Bol)
        block_->anchored = true;

    // A leading '*' or '?' piece makes every start position a candidate;
    // a literal that must occur can still rule the subject out cheaply.
    if (!(flags & SpStart)) return;
    std::size_t longest = 0;
    for (; node >= 0; node = NextNode(node)) {
        if (program_[node] != Exactly) continue;
        std::size_t length = std::strlen(Chars(program_ + node + Header));
        if (length >= longest) {
            longest = length;
            block_->mustOffset = node + Header;
        }
    }
}

// Nodes lie one after the other in the program, each header followed by its
// operand bytes, if any; a star, plus or branch operand is itself a node.
void RegExp::BuildSetBitmaps()
{
    int number = 0;
    for (int node = 1; node < code_;) {
        const unsigned char kind = program_[node];
        const unsigned char* operand = program_ + node + Header;
        if (kind != Exactly && kind != AnyOf && kind != AnyBut) {
            node += Header;
            continue;
        }
        const std::size_t length = std::strlen(Chars(operand));
        if (kind != Exactly && number < sets_) {
            unsigned char* bitmap = block_->bitmaps + Bitmap * static_cast<std::size_t>(number);
            for (std::size_t i = 0; i < length; ++i) AddToBitmap(bitmap, operand[i]);
            if (kind == AnyBut)
                for (std::size_t i = 0; i < Bitmap; ++i) bitmap[i] = static_cast<unsigned char>(~bitmap[i]);
            bitmap[0] &= 0xFE; // the subject end matches no set
            block_->setIndex[node] = static_cast<std::uint16_t>(number++);
        }
        node += Header + static_cast<int>(length) + 1;
    }
}

// Follows the entry chain over pieces that may match the empty string
// without testing anything. Only sets, literals, and stars and pluses of
// them make the first set; any other node leaves it unknown, as does a
// chain that can reach the end without consuming a byte.
void RegExp::WorkOutFirstSet()
{
    block_->useFirstSet = false;
    if (block_->firstChar || block_->anchored || program_[block_->entry] == Branch) return;
    unsigned char set[Bitmap] = {};
    for (int node = block_->entry; node >= 0;) {
        const unsigned char kind = program_[node];
        int simple = node;
        bool optional = false; // the piece may leave the start byte to the next one
        if (kind == Star || kind == Plus) {
            simple = node + Header;
            optional = kind == Star;
        }
        switch (program_[simple]) {
        case Exactly:
            AddToBitmap(set, program_[simple + Header]);
            break;
        case AnyOf:
        case AnyBut: {
            const unsigned char* bitmap = SetBitmap(program_ + simple);
            for (std::size_t i = 0; i < Bitmap; ++i) set[i] |= bitmap[i];
            break;
        }
        case Nothing:
        case Open + 1:
        case Open + 2:
        case Open + 3:
        case Open + 4:
        case Open + 5:
        case Open + 6:
        case Open + 7:
        case Open + 8:
        case Open + 9:
        case Close + 1:
        case Close + 2:
        case Close + 3:
        case Close + 4:
        case Close + 5:
        case Close + 6:
        case Close + 7:
        case Close + 8:
        case Close + 9:
            optional = true;
            break;
        case Branch: {
            const int next = NextNode(node);
            if (next < 0 || program_[next] == Branch) return; // a choice
            node += Header;
            continue;
        }
        default:
            return;
        }
        if (!optional) {
            std::memcpy(block_->firstSet, set, Bitmap);
            block_->useFirstSet = true;
            return;
        }
        node = NextNode(node);
    }
}

// ---- Matcher --------------------------------------------------------------

inline const unsigned char* RegExp::SetBitmap(const unsigned char* node) const
{
    return block_->bitmaps + Bitmap * block_->setIndex[node - program_];
}

// Start positions after `start` whose byte cannot start a match fail at once;
// they are passed over, each still counted as the step an attempt costs.
inline const unsigned char* RegExp::NextCandidate(const unsigned char* start)
{
    const unsigned char* set = block_->firstSet;
    do {
        if (*start == '\0') return nullptr;
        ++start;
        if (--budget_ == 0) return Stop(Abort::StepLimit);
    } while (!InBitmap(set, *start));
    return start;
}

// Numbers above the pattern's groups are never written, so they stay clear.
// Capture 0 and group 1 are spelt out: most patterns have at most one group,
// and a loop costs more than its stores here.
void RegExp::ClearCaptures()
{
    const char*(*span)[2] = block_->span;
    const int n = block_->captures;
    span[0][0] = span[0][1] = nullptr;
    if (n < 2) return;
    span[1][0] = span[1][1] = nullptr;
    for (int i = 2; i < n; ++i) span[i][0] = span[i][1] = nullptr;
}

int RegExp::Match(const char* subject)
{
    if (!block_ || !subject) {
        LOG_W("%s", "NULL parameter");
        if (block_) ClearCaptures();
        return 0;
    }
    return Search(subject);
}

// Match once the arguments are known to be there; NextMatch comes here
// directly.
int RegExp::Search(const char* subject)
{
    ClearCaptures(); // also tells NextMatch after a failed Match that there was none
    if (program_[0] != Magic) {
        LOG_W("%s", "corrupted program");
        return 0;
    }
    Block& block = *block_;
    if (block.mustOffset >= 0 && !std::strstr(subject, Chars(program_ + block.mustOffset))) return 0;

    const unsigned char* s = reinterpret_cast<const unsigned char*>(subject);
    subjectStart_ = s;
    budget_ = stepLimit_ ? stepLimit_ : ~0UL;
    abort_ = Abort::None;
    if (block.firstChar && !(s = reinterpret_cast<const unsigned char*>(std::strchr(subject, block.firstChar))))
        return 0;

    const unsigned char* end = Run<true>(program_ + block.entry, s, 0);
    if (!end) {
        ClearCaptures(); // what the last attempt recorded on its way
        return 0;
    }
    block.span[0][1] = Chars(end);
    return 1;
}

int RegExp::NextMatch()
{
    if (!block_) return 0;
    if (!block_->span[0][1]) {
        LOG_W("%s", "Error in NextMatch");
        return 0;
    }
    return Search(block_->span[0][1]);
}

// The two safety valves of the matcher: recursion depth and step budget.
// Either ends the whole Match call with 0 and is logged once for it.
const unsigned char* RegExp::Stop(Abort why)
{
    if (abort_ == Abort::None) {
        abort_ = why;
        LOG_W("%s", why == Abort::TooDeep ? "regexp too deep" : "regexp step limit");
    }
    return nullptr;
}

namespace {

// How many times a simple node matches in a row from `input`.
inline long Repeat(const unsigned char* node, const unsigned char* input, const unsigned char* bitmap)
{
    const unsigned char* p = input;
    const unsigned char* operand = node + Header;
    switch (node[0]) {
    case Any:
        p += std::strlen(Chars(p));
        break;
    case Exactly:
        while (*p == operand[0]) ++p; // operand[0] is never NUL
        break;
    case AnyOf:
    case AnyBut:
        while (InBitmap(bitmap, *p)) ++p;
        break;
    default:
        LOG_W("%s", "internal foulup");
        return 0;
    }
    return p - input;
}

// True when the chain from `node` reaches the program end without consuming
// or testing anything, so the first count a repetition tries is the one.
inline bool RestAlwaysMatches(const unsigned char* node)
{
    for (;;) {
        switch (node[0]) {
        case End:
            return true;
        case Nothing:
        case Close + 1:
        case Close + 2:
        case Close + 3:
        case Close + 4:
        case Close + 5:
        case Close + 6:
        case Close + 7:
        case Close + 8:
        case Close + 9:
            break;
        default:
            return false;
        }
        if (Link(node) == 0) return false;
        node = Forward(node);
    }
}

// Group spans at a choice, put back when an alternative fails. Patterns have
// few groups: copying just those beats copying all nine.
struct Snapshot {
    void Take(const char* const (*span)[2], int groups)
    {
        for (int i = 0; i < groups; ++i) {
            saved[i][0] = span[i + 1][0];
            saved[i][1] = span[i + 1][1];
        }
    }
    void Restore(const char* (*span)[2], int groups) const
    {
        for (int i = 0; i < groups; ++i) {
            span[i + 1][0] = saved[i][0];
            span[i + 1][1] = saved[i][1];
        }
    }
    const char* saved[RegExp::Captures - 1][2];
};

} // namespace

// Runs the chain from `node` at `input`, depth-first with backtracking.
// Returns where the program end was reached, or nullptr.
//
// Groups record their spans on the way forward, and every choice puts the
// spans back when an alternative fails. What survives is what the successful
// path wrote last: the last pass of a repetition, and nothing from an
// abandoned path, as if recorded on the way back where nothing was recorded
// yet, but without a recursion per group boundary. The last alternative of a
// choice continues in the same frame for the same reason.
//
// The top level (Top) also moves on to the next start position after a
// failed attempt, so that an attempt costs no call of its own, and records
// the start of the match as capture 0.
template <bool Top>
const unsigned char* RegExp::Run(const unsigned char* node, const unsigned char* input, unsigned depth)
{
    if (!Top && depth >= MaxDepth) return Stop(Abort::TooDeep);
    // A frame walks each node at most twice (a loop-back is followed by a
    // choice, which either recurses or moves past the loop), so attempts,
    // frames and repeated characters together bound the work.
    if (--budget_ == 0) return Stop(Abort::StepLimit);
    const char*(*const span)[2] = block_->span;
    const int groups = block_->captures - 1;
    const unsigned char* const entry = node;
    const unsigned char* start = input;
    if constexpr (Top) {
        if (block_->useFirstSet && !InBitmap(block_->firstSet, *start)) {
            start = NextCandidate(start);
            if (!start) return nullptr;
            input = start;
        }
        span[0][0] = Chars(start);
    }

    for (;;) {
        const unsigned char* operand = node + Header;
        const unsigned char c = *input;
        switch (node[0]) {
        case Exactly:
            // Inline compare: runs are short, and the subject may end first.
            if (operand[0] != c) goto fail;
            ++input;
            for (const unsigned char* p = operand + 1; *p; ++p, ++input)
                if (*p != *input) goto fail;
            break;
        case AnyOf:
        case AnyBut:
            if (!InBitmap(SetBitmap(node), c)) goto fail;
            ++input;
            break;
        case Any:
            if (c == '\0') goto fail;
            ++input;
            break;
        case Branch: {
            if (Forward(node)[0] != Branch) { // no choice
                node = operand;
                continue;
            }
            Snapshot snapshot;
            snapshot.Take(span, groups);
            do {
                const unsigned char* end = Run<false>(node + Header, input, depth + 1);
                if (end) return end;
                if (abort_ != Abort::None) return nullptr;
                snapshot.Restore(span, groups);
                node = Forward(node);
            } while (Forward(node)[0] == Branch);
            node += Header; // the last alternative
            continue;
        }
        case Star:
        case Plus: {
            // A literal byte not there at all, the usual case for a leading
            // "x*": the same outcome as below without counting.
            if (operand[0] == Exactly && c != operand[Header]) {
                if (node[0] == Plus) goto fail;
                node = Forward(node);
                if (node[0] == Exactly && c != node[Header]) goto fail;
                continue;
            }
            // Take all repetitions, then give them back one by one; only
            // counts after which a following literal can start are tried.
            const unsigned char* next = Forward(node);
            const unsigned char wanted = next[0] == Exactly ? next[Header] : 0;
            const long least = node[0] == Star ? 0 : 1;
            const unsigned char kind = operand[0];
            long count = Repeat(operand, input, kind == AnyOf || kind == AnyBut ? SetBitmap(operand) : nullptr);
            if (static_cast<unsigned long>(count) >= budget_) return Stop(Abort::StepLimit);
            budget_ -= static_cast<unsigned long>(count);
            if (count < least) goto fail;
            if (count > least && !RestAlwaysMatches(next)) {
                Snapshot snapshot;
                snapshot.Take(span, groups);
                for (; count > least; --count) {
                    if (wanted != 0 && input[count] != wanted) continue;
                    const unsigned char* end = Run<false>(next, input + count, depth + 1);
                    if (end) return end;
                    if (abort_ != Abort::None) return nullptr;
                    snapshot.Restore(span, groups);
                }
            }
            input += count;
            if (wanted != 0 && *input != wanted) goto fail;
            node = next;
            continue;
        }
        case End:
            return input;
        case Bol:
            if (input != subjectStart_) goto fail;
            break;
        case Eol:
            if (c != '\0') goto fail;
            break;
        case WordStart:
            if (!IsWord(c) || (input > subjectStart_ && IsWord(input[-1]))) goto fail;
            break;
        case WordEnd:
            if (IsWord(c)) goto fail;
            break;
        case Nothing:
            break;
        case Back:
            node -= Link(node);
            continue;
        case Open + 1:
        case Open + 2:
        case Open + 3:
        case Open + 4:
        case Open + 5:
        case Open + 6:
        case Open + 7:
        case Open + 8:
        case Open + 9:
            span[node[0] - Open][0] = Chars(input);
            // A group's inside starts with a branch node; without a choice it
            // is entered here, saving a round through the switch.
            if (Link(node) != 0) {
                const unsigned char* next = Forward(node);
                if (next[0] == Branch && Forward(next)[0] != Branch) {
                    node = next + Header;
                    continue;
                }
            }
            break;
        case Close + 1:
        case Close + 2:
        case Close + 3:
        case Close + 4:
        case Close + 5:
        case Close + 6:
        case Close + 7:
        case Close + 8:
        case Close + 9:
            span[node[0] - Close][1] = Chars(input);
            if (Link(node) != 0 && Forward(node)[0] == End) return input; // a group at the end
            break;
        default:
            LOG_W("%s", "memory corruption");
            return nullptr;
        }
        // Only the program end closes a chain that the matcher walks.
        if (Link(node) == 0) {
            LOG_W("%s", "corrupted pointers");
            return nullptr;
        }
        node = Forward(node);
        continue;

    fail:
        if constexpr (!Top) {
            return nullptr;
        } else {
            if (block_->anchored) return nullptr;
            for (int i = 1; i <= groups; ++i) span[i][0] = span[i][1] = nullptr;
            if (block_->firstChar) {
                start = reinterpret_cast<const unsigned char*>(std::strchr(Chars(start + 1), block_->firstChar));
                if (!start) return nullptr;
                if (--budget_ == 0) return Stop(Abort::StepLimit);
            } else if (block_->useFirstSet) {
                start = NextCandidate(start); // counts its steps
                if (!start) return nullptr;
            } else {
                if (*start == '\0') return nullptr;
                ++start;
                if (--budget_ == 0) return Stop(Abort::StepLimit);
            }
            span[0][0] = Chars(start);
            node = entry;
            input = start;
        }
    }
}

// ---- Captures and substitution ---------------------------------------------

const char* RegExp::CaptureStart(int n) const
{
    if (!block_ || n < 0 || n >= Captures) return nullptr;
    return block_->span[n][0];
}

const char* RegExp::CaptureEnd(int n) const
{
    if (!block_ || n < 0 || n >= Captures) return nullptr;
    return block_->span[n][1];
}

void RegExp::Substitute(const char* templ, char* destination, int cap)
{
    if (!block_ || !templ || !destination) {
        LOG_W("%s", "NULL parm to regsub");
        return;
    }
    if (program_[0] != Magic) {
        LOG_W("%s", "damaged regexp fed to regsub");
        return;
    }
    const char* const(*span)[2] = block_->span;
    const char* src = templ;
    char* dst = destination;
    for (char c; (c = *src++) != '\0';) {
        int number;
        if (c == '&') {
            number = 0;
        } else if (c == '\\' && static_cast<unsigned char>(*src - '0') <= 9) {
            number = *src++ - '0';
        } else {
            if (c == '\\' && (*src == '\\' || *src == '&')) c = *src++;
            *dst++ = c;
            continue;
        }
        const char* from = span[number][0];
        const char* to = span[number][1];
        if (!from || !to) continue;
        long length = to - from;
        if (cap != -1 && length > cap) length = cap < 0 ? 0 : cap;
        // A NUL inside the span means the subject changed after the match.
        for (const char* const end = from + length; from != end; ++from, ++dst) {
            if ((*dst = *from) == '\0') {
                LOG_W("%s", "damaged match string");
                return;
            }
        }
    }
    *dst = '\0';
}
