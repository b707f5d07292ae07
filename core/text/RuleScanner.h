// A rule-driven text scanner. A grammar is a set of character classes and of
// rules, each a sequence of elements (a class or a literal, repeated between
// a minimum and a maximum); the rules compile into one pattern graph whose
// common beginnings are shared. Scanning walks the graph character by
// character and cuts the text into tokens.
//
// Matching is greedy and never goes back in the text: a character that can
// repeat the element a path is in always repeats it. Where several rules
// still agree on the text so far, all of them are followed side by side; a
// token ends at the first character that none of them can take, and the
// most preferred rule that accepts there decides its class (a literal before
// a class, a later class before an earlier one). When none accepts, the
// token is unfinished.
//
// Translation contexts rewrite the input: a context holds escape sequences,
// each replacing a run of characters by one character. A replaced character
// is data, never syntax: it matches no literal element. The idle scanner
// reads through context 0, a rule through the context of the element it is
// in (-1: none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// For every byte value, the classes that contain it.
class CCharClassTable {
public:
    CCharClassTable() = default;

    // The next class id (consecutive from 0).
    int newClass() { return m_classCount++; }
    int classCount() const { return m_classCount; }
    // Adds every byte from first to last; nothing when last is below first.
    void addRange(int classId, uint8_t first, uint8_t last);
    void addChars(int classId, const char* text);
    // Adds every byte of the source class (tested without ignoring case).
    void addClass(int destination, int source);
    // With ignoreCase the byte's lower and upper-case forms count as well.
    bool isMember(uint8_t byte, int classId, bool ignoreCase) const;
    // Empties all lists and restarts the ids at 0.
    void clear();

private:
    std::vector<int> m_members[256];
    int m_classCount = 0;
};

// One finished token. The scanner owns it.
struct CScanToken {
    std::string text;      // the kept characters
    int length = 0;        // text length in bytes
    int line = 0;          // line of the first character, from 0
    int column = 0;        // column of the first character, from 1
    int tokenClass = -1;   // chosen by the grammar
    int keyword = -1;      // filled in by the grammar's user
    CScanToken* next = nullptr;         // whole list
    CScanToken* nextFiltered = nullptr; // list of selectTokens()
};

// The unit from which rules are made.
struct CRuleElement {
    int classId = -1;              // class to match when there is no literal
    const char* literal = nullptr; // characters to match one by one
    bool positive = true;          // false: matches what the element would not
    bool keep = true;              // matched characters belong to the token text
    int minimum = 1;               // 0: may be skipped
    int maximum = 1;               // repetitions allowed; 0: no limit
};

class CRuleScanner {
public:
    enum Error {
        eNoError = 0,
        eNoMemory = 1,
        eIllegalSequence = 2,
        eRuleNotFinished = 3,
        eInvalidCharacter = 4,
    };
    // "No Error", "No Memory", ... ; null for a code without text.
    static const char* errorText(int code);

    // Largest file scanFile reads.
    static constexpr long kMaxFileBytes = 64L * 1024 * 1024;

    CRuleScanner();
    virtual ~CRuleScanner();
    CRuleScanner(const CRuleScanner&) = delete;
    CRuleScanner& operator=(const CRuleScanner&) = delete;

    // Called for every finished token; a code other than 0 drops the token
    // and is passed to onError.
    virtual int onToken(CScanToken& token);
    // Called for every error; scanning goes on only when it returns true
    // (an invalid character is then skipped, an unfinished token dropped).
    virtual bool onError(int code);

    // Discards grammar, contexts and tokens, and makes n empty contexts.
    bool defineContexts(int n);
    // Adds an escape sequence to a context: the characters of `sequence`
    // read as the one character `replacement`. False for an unknown context
    // or an empty sequence.
    bool addSequence(int context, const char* sequence, char replacement);
    CCharClassTable& classes() { return m_classes; }

    // Compiles a rule into the pattern graph.
    bool addRule(int tokenClass, const CRuleElement* elements, int count, bool ignoreCase, int context);

    // Scans the whole text (which may hold NUL bytes), finishing the last
    // token; false after an error that onError did not let pass.
    bool scanText(const char* text, size_t length);
    // Reads the file whole and scans it; false when it cannot be read (no
    // report) or the scan fails.
    bool scanFile(const char* path);

    // Builds the filtered list: the tokens whose class is none of the given.
    void selectTokens(const int* classes, int count);
    // First token of the whole list (all) or of the filtered list.
    CScanToken* tokens(bool all) const;
    size_t tokenCount() const { return m_tokens.size(); }
    // Drops the tokens, keeps the grammar.
    void clearTokens();

    // Where the scan stands: line from 0, column from 1 (see scanText).
    int line() const { return m_line; }
    int column() const { return m_column; }
    int lastError() const { return m_lastError; }

private:
    struct Node {
        bool isLiteral = false;
        uint8_t ch = 0;
        int classId = -1;
        bool positive = true;
        bool keep = true;
        int minimum = 1;
        int maximum = 1;
        bool ignoreCase = false;
        int context = -1;
        int position = 0;
        int predecessor = -1;
        std::vector<int> successors;
        int accept = -1;
        int fallback = -1;
    };
    struct Sequence {
        std::string from;
        uint8_t to;
    };
    // One rule being followed: its node, repeats so far and kept text.
    struct Path {
        int node;
        int repeats;
        std::string text;
    };
    // One input character after translation.
    struct Unit {
        uint8_t ch;
        bool escaped;
        size_t rawLength;
    };

    int findOrAddNode(const Node& proto);
    bool matches(const Node& node, int repeats, const Unit& u) const;
    bool matchesFresh(const Node& node, const Unit& u) const { return matches(node, 0, u); }
    // Appends to `out` the paths that leave `from` with the character.
    void successorsOf(int from, const Unit& u, const std::string& text, std::vector<Path>& out, int depth) const;
    void enter(int node, const Unit& u, const std::string& text, std::vector<Path>& out) const;
    Unit translate(const char* text, size_t length, size_t at, int context) const;
    void countUpTo(const char* text, size_t index);
    // Ends the token in progress; false when the scan must stop.
    bool finishToken();
    bool report(int code);

    CCharClassTable m_classes;
    std::vector<Node> m_nodes;
    std::vector<std::vector<Sequence>> m_contexts;

    // Scan state.
    std::vector<Path> m_paths; // empty: idle
    std::vector<Path> m_nextPaths;
    int m_tokenLine = 0;
    int m_tokenColumn = 0;
    int m_line = 0;
    int m_column = 0;
    size_t m_counted = 0;
    int m_lastError = eNoError;

    std::deque<CScanToken> m_tokens;
    CScanToken* m_filtered = nullptr;
};
