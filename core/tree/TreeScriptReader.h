// The tree script: the text form of the settings tree. Every node is an
// element such as <FOLDER>, <TEMPLATE>, <STRING>, <INTEGER>, <INT64>,
// <DOUBLE> or <RAW> holding a <NAME>, an optional <COMMENT> and, for values,
// a <CONTENT>; tags match ignoring case. Inside a string two quotes in a row
// stand for one quote; nothing else is escaped.
//
// CTreeScriptReader scans a script and builds a new subtree of nodes of a
// CDataTree below a fresh folder "Root". Errors are reported with their line
// (from 0) and column through the trace log and the message presenter; the
// load then yields null and the nodes made so far are freed.
#pragma once

#include <cstddef>
#include <string>

#include "core/text/RuleScanner.h"

class CDataTree;
class CTreeNode;

class CTreeScriptReader : public CRuleScanner {
public:
    // Token classes of the grammar.
    enum TokenClass {
        eIdentifier = 0,
        eStringToken = 1,
        eWhiteSpace = 2,
        eCommentToken = 3,
        eIntegerToken = 6,
        eHexToken = 7,
        eRealToken = 8,
        eOpeningTag = 11,
        eClosingTag = 12,
    };
    // Keywords (tag names), by index.
    enum Keyword {
        kwFolder = 0,
        kwTemplate,
        kwInclude,
        kwName,
        kwContent,
        kwString,
        kwInteger,
        kwInt64,
        kwDouble,
        kwRaw,
        kwComment,
        kKeywordCount
    };
    static const char* keywordName(int keyword);

    // Deepest nesting of elements a script may have.
    static constexpr int kMaxDepth = 100;

    CTreeScriptReader() = default;

    // Resets the reader, scans the text and builds the nodes; the root of the
    // new subtree, or null after an error. Takes the tree lock while it
    // makes nodes. The caller owns the result (CDataTree::setRoot).
    CTreeNode* loadText(CDataTree& tree, const char* text, size_t length);
    CTreeNode* loadText(CDataTree& tree, const char* text);
    CTreeNode* loadFile(CDataTree& tree, const char* path);

    // Drops grammar and tokens.
    void reset();
    // Defines the character classes, contexts and rules of tree scripts.
    void defineGrammar();
    // Gives every tag token its keyword; false at a tag that is none.
    bool classifyTags();
    // Builds the nodes from the scanned tokens (caller holds the tree lock).
    CTreeNode* build(CDataTree& tree);

    // The last error's full text (empty when none).
    const std::string& errorMessage() const { return m_errorMessage; }

    int onToken(CScanToken& token) override;
    bool onError(int code) override;

private:
    // build() under the tree lock, then the error report (outside the lock).
    CTreeNode* buildLocked(CDataTree& tree);
    // Records the error at a position; reported by flushError().
    void setError(const char* what, int line, int column);
    void flushError();

    std::string m_errorMessage;
    bool m_errorPending = false;
};

// Builds the tree's nodes from script text and makes them the tree's root
// (the root is replaced even when the script fails: the tree is then left
// without a root). True when a root was built.
bool parseTreeScript(CDataTree& tree, const char* text, size_t length);
// The same with a script file.
bool loadTreeScriptFile(CDataTree& tree, const char* path);
