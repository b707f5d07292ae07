/*
 * Builds a node tree from a tagged settings script in separate passes. The load methods reset the
 * reader, define the token rules and scan the text before the tree lock is taken. The build then
 * runs under the lock: classifyTags turns tag texts into keyword numbers, and a stack of open
 * elements produces the nodes. Errors found during the build are stored and shown once the lock is
 * released. The free functions at the end hand the finished root to the tree, or null after a
 * failure.
 */
#include "core/tree/TreeScriptReader.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"

namespace {

// Indexed by the kw constants of the reader, so both must keep the same order. The entries must be
// lower case, because equalsNoCase lowers only the script's text.
const char* const kKeywords[CTreeScriptReader::kKeywordCount] = {
    "folder", "template", "include", "name", "content", "string", "integer", "int64", "double", "raw", "comment",
};

bool equalsNoCase(const std::string& text, const char* keyword)
{
    const size_t n = std::strlen(keyword);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i])
            return false;
    }
    return true;
}

// A decimal integer token ("-" and digits); out-of-range values are clamped.
int64_t parseInteger(const std::string& text)
{
    int64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, value);
    // On overflow from_chars leaves value at 0, so the sign of the text picks the limit:
    // 9223372036854775808 gives INT64_MAX.
    if (result.ec == std::errc::result_out_of_range)
        return (!text.empty() && text[0] == '-') ? INT64_MIN : INT64_MAX;
    return value;
}

// A real number token, read the same whatever locale the program runs in.
double parseReal(const std::string& text)
{
    // Made once on the first call and kept from then on. It fixes the decimal point to a dot, so
    // 1.5 is not read as 1 under a locale that writes a comma.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l stops at the first character it cannot use, so .5f, which the token rules admit,
    // gives 0.5.
    if (cLocale)
        return strtod_l(text.c_str(), nullptr, cLocale);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TreeKind kindOf(int keyword)
{
    switch (keyword) {
    case CTreeScriptReader::kwString:
        return TreeKind::eString;
    case CTreeScriptReader::kwInteger:
        return TreeKind::eInteger;
    case CTreeScriptReader::kwInt64:
        return TreeKind::eInt64;
    case CTreeScriptReader::kwDouble:
        return TreeKind::eDouble;
    case CTreeScriptReader::kwRaw:
        return TreeKind::eRaw;
    default:
        return TreeKind::eFolder;
    }
}

bool isElement(int keyword)
{
    switch (keyword) {
    case CTreeScriptReader::kwFolder:
    case CTreeScriptReader::kwTemplate:
    case CTreeScriptReader::kwString:
    case CTreeScriptReader::kwInteger:
    case CTreeScriptReader::kwInt64:
    case CTreeScriptReader::kwDouble:
    case CTreeScriptReader::kwRaw:
        return true;
    default:
        return false;
    }
}

bool isTag(const CScanToken* t, int tokenClass, int keyword)
{
    return t && t->tokenClass == tokenClass && t->keyword == keyword;
}

} // namespace

const char* CTreeScriptReader::keywordName(int keyword)
{
    return keyword >= 0 && keyword < kKeywordCount ? kKeywords[keyword] : nullptr;
}

void CTreeScriptReader::reset()
{
    defineContexts(0);
    m_errorMessage.clear();
    m_errorPending = false;
}

// A class must be filled before another class copies it with addClass. Each addRule call passes
// the element count of its array, which has to change with the array.
void CTreeScriptReader::defineGrammar()
{
    defineContexts(2);
    // Inside a string, two quotes stand for one quote character.
    addSequence(1, "\"\"", '"');

    CCharClassTable& c = classes();
    const int digits = c.newClass(); // 0
    c.addRange(digits, '0', '9');
    const int letters = c.newClass(); // 1
    c.addRange(letters, 'a', 'z');
    c.addRange(letters, 'A', 'Z');
    const int alnum = c.newClass(); // 2
    c.addClass(alnum, letters);
    c.addClass(alnum, digits);
    const int identStart = c.newClass(); // 3
    c.addClass(identStart, letters);
    c.addChars(identStart, "_");
    const int identRest = c.newClass(); // 4
    c.addClass(identRest, identStart);
    c.addClass(identRest, digits);
    const int space = c.newClass(); // 5
    c.addChars(space, " \n\r\t");
    const int hex = c.newClass(); // 6
    c.addClass(hex, digits);
    c.addChars(hex, "abcdefABCDEF");

    using E = CRuleElement;
    // A max of 0 sets no upper limit: cls(space, 1, 0) stands for one or more characters,
    // cls(identRest, 0, 0) for none or more.
    auto cls = [](int id, int min, int max) { return E{id, nullptr, true, true, min, max}; };
    auto lit = [](const char* text, int min = 1, int max = 1) { return E{-1, text, true, true, min, max}; };
    // Dropped literals do not become part of the token text, so a folder tag yields just the word
    // folder, which classifyTags compares with the keywords.
    auto drop = [](const char* text) { return E{-1, text, true, false, 1, 1}; };
    auto notLit = [](const char* text) { return E{-1, text, false, true, 0, 0}; };

    const E identifier[] = {cls(identStart, 1, 1), cls(identRest, 0, 0)};
    addRule(eIdentifier, identifier, 2, false, 0);
    const E string[] = {drop("\""), notLit("\""), drop("\"")};
    addRule(eStringToken, string, 3, false, 1);
    const E white[] = {cls(space, 1, 0)};
    addRule(eWhiteSpace, white, 1, false, 0);
    const E integer[] = {cls(digits, 1, 0)};
    addRule(eIntegerToken, integer, 1, true, 0);
    const E negative[] = {lit("-"), cls(digits, 1, 0)};
    addRule(eIntegerToken, negative, 2, true, 0);
    const E hexNumber[] = {lit("0x"), cls(hex, 1, 0)};
    addRule(eHexToken, hexNumber, 2, true, 0);
    const E real1[] = {cls(digits, 1, 0), lit("."), cls(digits, 0, 0)};
    addRule(eRealToken, real1, 3, true, 0);
    const E real2[] = {lit("."), cls(digits, 1, 0), lit("f", 0, 1)};
    addRule(eRealToken, real2, 3, true, 0);
    const E real3[] = {cls(digits, 1, 0), lit(".", 0, 1), cls(digits, 0, 0), lit("e"),
                       lit("+", 0, 1),    lit("-", 0, 1), cls(digits, 1, 0)};
    addRule(eRealToken, real3, 7, true, 0);
    const E real4[] = {lit("."), cls(digits, 1, 0), lit("e"), lit("+", 0, 1), lit("-", 0, 1), cls(digits, 1, 0)};
    addRule(eRealToken, real4, 6, true, 0);
    const E real5[] = {lit("-"), cls(digits, 1, 0), lit("."), cls(digits, 0, 0)};
    addRule(eRealToken, real5, 4, true, 0);
    const E comment[] = {lit("/*"), notLit("*/")};
    addRule(eCommentToken, comment, 2, false, -1);
    const E closing[] = {drop("</"), notLit(">"), drop(">")};
    addRule(eClosingTag, closing, 3, false, 0);
    const E opening[] = {drop("<"), notLit(">"), drop(">")};
    addRule(eOpeningTag, opening, 3, false, 0);
}

int CTreeScriptReader::onToken(CScanToken&)
{
    return eNoError;
}

// Shows the message at once, which is possible because the load methods scan before they take the
// tree lock. Build errors go through setError instead.
bool CTreeScriptReader::onError(int code)
{
    const char* text = errorText(code);
    char message[160];
    if (text)
        std::snprintf(message, sizeof message, "Script error: <%s> Line: %d Column %d", text, line(), column());
    else
        std::snprintf(message, sizeof message, "Unknown Script Error! Line: %d Column %d", line(), column());
    m_errorMessage = message;
    m_errorPending = true;
    flushError();
    return false;
}

// Only stores the message, because build runs with the tree lock held; flushError shows it later.
void CTreeScriptReader::setError(const char* what, int line, int column)
{
    char message[200];
    std::snprintf(message, sizeof message, "Script error: <%s> Line: %d Column %d", what, line, column);
    m_errorMessage = message;
    m_errorPending = true;
}

void CTreeScriptReader::flushError()
{
    if (!m_errorPending)
        return;
    m_errorPending = false;
    Trace("%s\n", m_errorMessage.c_str());
    ox::showMessage(m_errorMessage, Translate("Fehler"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
}

// Runs before build makes a node, so an unknown tag stops the load with nothing to undo. Apart
// from case the tag text has to match a keyword completely: FOLDER is accepted, folder1 is not.
bool CTreeScriptReader::classifyTags()
{
    for (CScanToken* t = tokens(false); t; t = t->nextFiltered) {
        if (t->tokenClass != eOpeningTag && t->tokenClass != eClosingTag)
            continue;
        t->keyword = -1;
        for (int k = 0; k < kKeywordCount; ++k)
            if (equalsNoCase(t->text, kKeywords[k])) {
                t->keyword = k;
                break;
            }
        if (t->keyword < 0) {
            // The cut to 64 characters bounds the message at 129, so the line and column still fit
            // in setError's 200-byte buffer.
            std::string what = "Unknown tag " + t->text.substr(0, 64);
            setError(what.c_str(), t->line, t->column);
            return false;
        }
    }
    return true;
}

// The caller holds the tree lock and receives a root that is not yet installed in the tree, or
// null with the error stored. A node joins its parent only at its closing tag: until then the
// stack alone owns it, and a name given inside the element is set by then, which addChild needs
// for sorting.
CTreeNode* CTreeScriptReader::build(CDataTree& tree)
{
    const int skipped[] = {eWhiteSpace, eCommentToken, 4};
    selectTokens(skipped, 3);
    if (!classifyTags())
        return nullptr;

    CTreeNode* root = tree.newNode(TreeKind::eFolder, "Root");
    if (!root) {
        setError("No Memory", 0, 0);
        return nullptr;
    }
    // Open elements with the tokens that opened them.
    std::vector<CTreeNode*> stack;
    std::vector<const CScanToken*> openedBy;
    // Open elements are not yet in a child list, so they are deleted one by one; deleting root
    // then takes the closed top-level elements with their subtrees. Without a token the scanner's
    // own position is reported.
    auto fail = [&](const char* what, const CScanToken* at) -> CTreeNode* {
        setError(what, at ? at->line : line(), at ? at->column : column());
        // Innermost first: each node still finds its parent alive.
        for (size_t i = stack.size(); i-- > 0;)
            delete stack[i];
        delete root;
        return nullptr;
    };

    CScanToken* t = tokens(false);
    // An empty token list passes and gives a root without children.
    if (t && t->tokenClass != eOpeningTag)
        return fail("Script must begin with a tag", t);

    for (; t; t = t->nextFiltered) {
        if (t->tokenClass == eOpeningTag) {
            if (isElement(t->keyword)) {
                if (static_cast<int>(stack.size()) >= kMaxDepth)
                    return fail("Elements nested too deeply", t);
                if (!stack.empty() && !stack.back()->isFolder())
                    return fail("Element inside a value", t);
                CTreeNode* node = tree.newNode();
                if (!node)
                    return fail("No Memory", t);
                node->setKind(kindOf(t->keyword));
                node->setParent(stack.empty() ? nullptr : stack.back());
                stack.push_back(node);
                openedBy.push_back(t);
                continue;
            }
            if (t->keyword == kwInclude)
                continue;
            if (stack.empty())
                return fail("Tag outside an element", t);
            CTreeNode* top = stack.back();
            if (t->keyword == kwName || t->keyword == kwComment) {
                const CScanToken* text = t->nextFiltered;
                if (!text || text->tokenClass != eStringToken)
                    return fail("String expected", text ? text : t);
                const CScanToken* close = text->nextFiltered;
                if (!isTag(close, eClosingTag, t->keyword))
                    return fail(t->keyword == kwName ? "</NAME> expected" : "</COMMENT> expected", close ? close : text);
                if (t->keyword == kwName)
                    top->setName(CRefString(text->text));
                else
                    top->setComment(CRefString(text->text));
                t = const_cast<CScanToken*>(close);
                continue;
            }
            // CONTENT: the value by the element's kind.
            const CScanToken* v = t->nextFiltered;
            // A case moves v past the value only when the token fits the kind. An empty content
            // leaves the value unset, while a wrong token, such as a string in an integer, stays
            // at v and fails the closing-tag check below.
            switch (top->kind()) {
            case TreeKind::eString:
                if (v && v->tokenClass == eStringToken) {
                    // The NUL counts as part of the value: abc is stored with length 4.
                    top->setRaw(v->text.c_str(), static_cast<int32_t>(v->text.size() + 1));
                    v = v->nextFiltered;
                }
                break;
            case TreeKind::eInteger:
                if (v && v->tokenClass == eIntegerToken) {
                    // Keeps the low 32 bits, so 4294967295 is stored as -1.
                    top->setInt(static_cast<int32_t>(static_cast<uint32_t>(parseInteger(v->text))));
                    v = v->nextFiltered;
                }
                break;
            case TreeKind::eInt64:
                if (v && v->tokenClass == eIntegerToken) {
                    top->setInt64(parseInteger(v->text));
                    v = v->nextFiltered;
                }
                break;
            case TreeKind::eDouble:
                // A whole number such as 3 scans as an integer token, so a double has to accept
                // both token classes.
                if (v && v->tokenClass == eIntegerToken) {
                    top->setDouble(static_cast<double>(parseInteger(v->text)));
                    v = v->nextFiltered;
                }
                if (v && v->tokenClass == eRealToken) {
                    top->setDouble(parseReal(v->text));
                    v = v->nextFiltered;
                }
                break;
            case TreeKind::eFolder:
            case TreeKind::eRaw:
                break;
            }
            if (!isTag(v, eClosingTag, kwContent))
                return fail("</CONTENT> expected", v ? v : t);
            t = const_cast<CScanToken*>(v);
            continue;
        }
        if (t->tokenClass == eClosingTag && isElement(t->keyword)) {
            if (stack.empty())
                return fail("Closing tag without element", t);
            CTreeNode* top = stack.back();
            // Popped before the node is handed over, so that stack.back() is now the parent and a
            // later failure does not delete the node twice.
            stack.pop_back();
            openedBy.pop_back();
            // Ownership passes from the stack here. A template goes to the parent's template slot
            // and not into its children, so childAt and findChild do not return it.
            if (stack.empty())
                root->addChild(top, nullptr, true);
            else if (t->keyword == kwTemplate)
                stack.back()->setTemplate(top);
            else
                stack.back()->addChild(top, nullptr, true);
        }
        // Other closing tags and loose identifiers, strings and numbers are
        // skipped.
    }
    if (!stack.empty())
        return fail("Element not closed", openedBy.back());
    return root;
}

// The message waits for the unlock, since showing it under the lock would hold up every thread
// that needs the tree.
CTreeNode* CTreeScriptReader::buildLocked(CDataTree& tree)
{
    tree.lock();
    CTreeNode* root = build(tree);
    tree.unlock();
    flushError();
    return root;
}

CTreeNode* CTreeScriptReader::loadText(CDataTree& tree, const char* text, size_t length)
{
    reset();
    defineGrammar();
    if (!scanText(text, length))
        return nullptr;
    return buildLocked(tree);
}

CTreeNode* CTreeScriptReader::loadText(CDataTree& tree, const char* text)
{
    return loadText(tree, text, text ? std::strlen(text) : 0);
}

CTreeNode* CTreeScriptReader::loadFile(CDataTree& tree, const char* path)
{
    reset();
    defineGrammar();
    if (!scanFile(path)) {
        // Without an error code there was no script error to show, so the file itself is traced as
        // unreadable.
        if (lastError() == eNoError)
            Trace("Tree script file \"%s\" cannot be read\n", path ? path : "");
        return nullptr;
    }
    return buildLocked(tree);
}

namespace {

// Calls setRoot for null as well, so a failed load leaves the tree without a root and does not
// keep the old one. The lock is free between the build and this call, and until then the old root
// stays in place.
bool takeRoot(CDataTree& tree, CTreeNode* root)
{
    tree.lock();
    tree.setRoot(root);
    tree.unlock();
    return root != nullptr;
}

} // namespace

bool parseTreeScript(CDataTree& tree, const char* text, size_t length)
{
    CTreeScriptReader reader;
    return takeRoot(tree, reader.loadText(tree, text, length));
}

bool loadTreeScriptFile(CDataTree& tree, const char* path)
{
    CTreeScriptReader reader;
    return takeRoot(tree, reader.loadFile(tree, path));
}
