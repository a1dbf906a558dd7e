// Small regular-expression class: a pattern is compiled once into a compact
// node program, then searched for in byte strings ending in NUL.
//
// Syntax: alternatives separated by '|' or newline; pieces are atoms with an
// optional '*', '+' or '?'. Atoms: '^', '$', '.', [set], [^set], (group),
// \< and \> (word start and end), \c (c literally), any other byte itself.
// Groups 1 to 9 are numbered by their opening parenthesis; capture 0 is the
// whole match. There are no back-references.
//
// Every failure is logged at level W and reported through the result.
// Compiler and matcher state are members, so objects used by different
// threads never disturb each other.
//
// Two guards go beyond plain matching, for subjects and patterns from
// outside: a recursion-depth limit (a long subject against a repeated group
// would otherwise overflow the stack; "regexp too deep") and an optional
// step budget against exponential backtracking (SetStepLimit; "regexp step
// limit"). Either makes Match return 0.
#pragma once

#include <memory>

class RegExp {
public:
    // Compiles the pattern; on an error logs it and holds no program.
    explicit RegExp(const char* pattern);
    ~RegExp();
    RegExp(const RegExp&) = delete;
    RegExp& operator=(const RegExp&) = delete;

    // True when the pattern compiled.
    bool IsValid() const;

    // 1 when the pattern matches somewhere in the subject (leftmost match),
    // else 0. The capture table then points into the subject, which the
    // caller keeps unchanged until it has used the captures.
    [[nodiscard]] int Match(const char* subject);
    // Searches the rest of the last subject from the end of the previous
    // whole match. After a match of the empty string it finds the same one.
    [[nodiscard]] int NextMatch();

    // Expands the template into destination: '&' and \0 to \9 insert a
    // capture, \\ and \& give '\' and '&'. Each inserted capture is cut to
    // `cap` characters unless cap is -1; a cap below -1 inserts nothing.
    // The caller provides room for the whole result and its NUL.
    void Substitute(const char* templ, char* destination, int cap);

    // Capture n (0..9): start and end in the last subject, nullptr when empty.
    const char* CaptureStart(int n) const;
    const char* CaptureEnd(int n) const;

    // Safety valve for hostile patterns: each Match may take at most this
    // many matcher steps (start positions and choices tried, repeated
    // characters); past it Match logs "regexp step limit" and returns 0.
    // 0, the default, is unlimited.
    void SetStepLimit(unsigned long steps);

    static constexpr int Captures = 10;

private:
    struct Block;

    // Compiler.
    [[nodiscard]] int CompileAlternatives(bool group, int& flags);
    [[nodiscard]] int CompileBranch(int& flags);
    [[nodiscard]] int CompilePiece(int& flags);
    [[nodiscard]] int CompileAtom(int& flags);
    [[nodiscard]] int CompileSet(int& flags);
    [[nodiscard]] int CompileLiteralRun(int& flags);
    int EmitNode(unsigned char kind);
    void EmitByte(unsigned char byte);
    void InsertNode(unsigned char kind, int operand);
    void LinkTail(int node, int target);
    void LinkOperandTail(int node, int target);
    int NextNode(int node) const;
    void WorkOutHints(int flags);
    void BuildSetBitmaps();
    void WorkOutFirstSet();
    int Fail(const char* message);

    // Matcher.
    enum class Abort { None, TooDeep, StepLimit };
    [[nodiscard]] int Search(const char* subject);
    template <bool Top>
    const unsigned char* Run(const unsigned char* node, const unsigned char* input, unsigned depth);
    const unsigned char* Stop(Abort why);
    const unsigned char* SetBitmap(const unsigned char* node) const;
    const unsigned char* NextCandidate(const unsigned char* start);
    void ClearCaptures();

    std::unique_ptr<unsigned char[]> storage_; // the one block; null when no program
    Block* block_ = nullptr;                   // view of the block's head
    unsigned char* program_ = nullptr;         // node program inside the block

    // Compiler state.
    const unsigned char* parse_ = nullptr;
    int groups_ = 0;
    int code_ = 0;           // write offset into program_ (second pass)
    int sets_ = 0;           // set nodes counted in the first pass
    unsigned long size_ = 0; // program size counted so far (first pass)
    bool counting_ = false;

    // Matcher state. The current input position travels as an argument of
    // Run, where it can live in a register.
    const unsigned char* subjectStart_ = nullptr;
    unsigned long budget_ = 0;    // steps left in this Match
    unsigned long stepLimit_ = 0; // 0: unlimited
    Abort abort_ = Abort::None;
};
