/*
 * Compiles rules into a graph of nodes and cuts text into tokens by walking it. Node 0 is the idle
 * node from which rules start, and nodes refer to one another by index into m_nodes. addRule
 * expands elements into nodes and merges them through findOrAddNode; scanText then reads one
 * translated unit at a time and carries a list of paths through matches and successorsOf until
 * finishToken picks the result. The order of m_paths is the order of preference. defineContexts
 * discards classes and rules, so it has to run before the grammar is filled in.
 */
#include "core/text/RuleScanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

uint8_t lowerAscii(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

uint8_t upperAscii(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

// Optional elements passed over in one step; rules are far shorter.
constexpr int kMaxSkipDepth = 64;

} // namespace

// ---- Character classes

void CCharClassTable::addRange(int classId, uint8_t first, uint8_t last)
{
    if (classId < 0 || last < first)
        return;
    // The counter is an int because a uint8_t could never exceed a last of 255, and the loop would
    // not end.
    for (int b = first; b <= last; ++b) {
        std::vector<int>& list = m_members[b];
        if (std::find(list.begin(), list.end(), classId) == list.end())
            list.push_back(classId);
    }
}

void CCharClassTable::addChars(int classId, const char* text)
{
    if (!text)
        return;
    for (const char* p = text; *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        addRange(classId, b, b);
    }
}

void CCharClassTable::addClass(int destination, int source)
{
    for (int b = 0; b < 256; ++b)
        if (isMember(static_cast<uint8_t>(b), source, false))
            addRange(destination, static_cast<uint8_t>(b), static_cast<uint8_t>(b));
}

bool CCharClassTable::isMember(uint8_t byte, int classId, bool ignoreCase) const
{
    auto in = [this, classId](uint8_t b) {
        const std::vector<int>& list = m_members[b];
        return std::find(list.begin(), list.end(), classId) != list.end();
    };
    if (in(byte))
        return true;
    // Both forms are tried because a class may hold just one of them: with 'A' to 'F' in the
    // class, 'c' fails as it stands and succeeds as 'C'.
    return ignoreCase && (in(lowerAscii(byte)) || in(upperAscii(byte)));
}

void CCharClassTable::clear()
{
    for (std::vector<int>& list : m_members)
        list.clear();
    m_classCount = 0;
}

// ---- Scanner set-up

const char* CRuleScanner::errorText(int code)
{
    switch (code) {
    case eNoError:
        return "No Error";
    case eNoMemory:
        return "No Memory";
    case eIllegalSequence:
        return "Illegal Sequence";
    case eRuleNotFinished:
        return "Rule not finished";
    case eInvalidCharacter:
        return "Invalid character";
    default:
        return nullptr;
    }
}

CRuleScanner::CRuleScanner()
{
    defineContexts(0);
}

CRuleScanner::~CRuleScanner() = default;

// The default accepts the token unchanged. An override may alter it, since finishToken stores it
// only afterwards.
int CRuleScanner::onToken(CScanToken&)
{
    return eNoError;
}

bool CRuleScanner::onError(int)
{
    return false;
}

bool CRuleScanner::defineContexts(int n)
{
    clearTokens();
    m_classes.clear();
    m_nodes.clear();
    m_nodes.emplace_back(); // the idle node
    m_contexts.assign(static_cast<size_t>(std::max(n, 0)), {});
    m_paths.clear();
    m_lastError = eNoError;
    return true;
}

bool CRuleScanner::addSequence(int context, const char* sequence, char replacement)
{
    if (context < 0 || context >= static_cast<int>(m_contexts.size()) || !sequence || !*sequence)
        return false;
    std::vector<Sequence>& list = m_contexts[static_cast<size_t>(context)];
    // The sort that follows is stable, so of two equal sequences the one added first is used.
    list.push_back({sequence, static_cast<uint8_t>(replacement)});
    // Longest sequences first, so the longest one that fits wins.
    std::stable_sort(list.begin(), list.end(),
                     [](const Sequence& a, const Sequence& b) { return a.from.size() > b.from.size(); });
    return true;
}

// Reuses a successor only when its matching properties all agree, so rules share nodes from their
// start up to the first difference. The accept value is left out of the comparison: rules that
// differ only in token class end on the same node, and addRule decides whose class it keeps.
int CRuleScanner::findOrAddNode(const Node& proto)
{
    Node& pred = m_nodes[static_cast<size_t>(proto.predecessor)];
    for (int s : pred.successors) {
        const Node& n = m_nodes[static_cast<size_t>(s)];
        if (n.isLiteral == proto.isLiteral && n.ch == proto.ch && n.classId == proto.classId &&
            n.positive == proto.positive && n.keep == proto.keep && n.minimum == proto.minimum &&
            n.maximum == proto.maximum && n.ignoreCase == proto.ignoreCase && n.context == proto.context &&
            n.position == proto.position && n.fallback == proto.fallback)
            return s;
    }
    const int index = static_cast<int>(m_nodes.size());
    m_nodes.push_back(proto);
    // The predecessor is looked up again because push_back may move the nodes and leave pred
    // dangling.
    m_nodes[static_cast<size_t>(proto.predecessor)].successors.push_back(index);
    return index;
}

bool CRuleScanner::addRule(int tokenClass, const CRuleElement* elements, int count, bool ignoreCase, int context)
{
    // First the nodes of the rule in order, fallbacks as indexes into this
    // list; then they are merged into the graph.
    struct Proto {
        Node node;
        int fallbackProto = -1;
    };
    std::vector<Proto> protos;
    auto base = [&](const CRuleElement& e) {
        Node n;
        n.positive = e.positive;
        n.keep = e.keep;
        n.minimum = e.minimum;
        n.maximum = e.maximum;
        n.ignoreCase = ignoreCase;
        n.context = context;
        return n;
    };
    for (int i = 0; i < count && elements; ++i) {
        const CRuleElement& e = elements[i];
        if (e.literal) {
            const size_t len = std::strlen(e.literal);
            if (!e.positive && len >= 2 && e.minimum == 0 && e.maximum == 0) {
                // Anything up to the first occurrence of the literal: a
                // repeating node for "not the first character", then the
                // literal itself, falling back to the repeating node.
                Node r = base(e);
                r.isLiteral = true;
                r.ch = static_cast<uint8_t>(e.literal[0]);
                const int repeating = static_cast<int>(protos.size());
                protos.push_back({r, -1});
                for (size_t k = 0; k < len; ++k) {
                    Node p = base(e);
                    p.isLiteral = true;
                    p.ch = static_cast<uint8_t>(e.literal[k]);
                    p.positive = true;
                    p.minimum = 1;
                    p.maximum = 1;
                    protos.push_back({p, repeating});
                }
            } else {
                for (size_t k = 0; k < len; ++k) {
                    Node p = base(e);
                    p.isLiteral = true;
                    p.ch = static_cast<uint8_t>(e.literal[k]);
                    protos.push_back({p, -1});
                }
            }
        } else {
            Node p = base(e);
            p.classId = e.classId;
            protos.push_back({p, -1});
        }
    }
    if (protos.empty())
        return true;
    // The rule's last node must not fall back, or a rule ending in such a literal would run on
    // past its first occurrence.
    protos.back().fallbackProto = -1;

    std::vector<int> placed(protos.size(), -1);
    int pred = 0;
    for (size_t k = 0; k < protos.size(); ++k) {
        Node n = protos[k].node;
        n.position = static_cast<int>(k);
        n.predecessor = pred;
        n.fallback = protos[k].fallbackProto >= 0 ? placed[static_cast<size_t>(protos[k].fallbackProto)] : -1;
        placed[k] = findOrAddNode(n);
        pred = placed[k];
    }
    // The rule may end before its trailing optional elements.
    for (size_t k = protos.size(); k-- > 0;) {
        // Example: a letter followed by digits with minimum 0. The digit node accepts, and since
        // it may be absent the letter node accepts as well, so both "a1" and "a" are tokens. The
        // walk stops at the letter, whose minimum is 1. A node that already accepts for another
        // rule keeps that rule's class, so the rule added first wins.
        Node& n = m_nodes[static_cast<size_t>(placed[k])];
        if (n.accept < 0)
            n.accept = tokenClass;
        if (!(n.minimum == 0 && n.positive))
            break;
    }
    return true;
}

// ---- Matching

bool CRuleScanner::matches(const Node& node, int repeats, const Unit& u) const
{
    // A used-up element refuses the character even when it is negated, which forces the path on to
    // a successor. With maximum 1, the one repeat counted by enter is already enough.
    if (node.maximum != 0 && repeats >= node.maximum)
        return false;
    bool hit;
    // A replaced character never hits a literal, so a negated literal takes it: in a string read
    // as "anything but a quote", an escape sequence that yields a quote does not end the string.
    // Classes see the replaced character like any other.
    if (node.isLiteral)
        hit = !u.escaped && (u.ch == node.ch || (node.ignoreCase && lowerAscii(u.ch) == lowerAscii(node.ch)));
    else
        hit = m_classes.isMember(u.ch, node.classId, node.ignoreCase);
    return node.positive ? hit : !hit;
}

void CRuleScanner::enter(int node, const Unit& u, const std::string& text, std::vector<Path>& out) const
{
    Path p{node, 1, text};
    if (m_nodes[static_cast<size_t>(node)].keep)
        p.text.push_back(static_cast<char>(u.ch));
    out.push_back(std::move(p));
}

// The text must not refer into out, because out grows here; scanText passes texts of m_paths and
// collects in m_nextPaths.
void CRuleScanner::successorsOf(int from, const Unit& u, const std::string& text, std::vector<Path>& out,
                                int depth) const
{
    // Preference: literals in creation order, then classes and negated
    // elements from the last created, then paths through optional elements.
    std::vector<int> classHits;
    std::vector<int> through;
    for (int s : m_nodes[static_cast<size_t>(from)].successors) {
        const Node& n = m_nodes[static_cast<size_t>(s)];
        if (matchesFresh(n, u)) {
            if (n.isLiteral && n.positive)
                enter(s, u, text, out);
            else
                classHits.push_back(s);
        } else if (n.minimum == 0) {
            // An optional successor is passed over only if it refuses the character; one that can
            // take it does so, in keeping with the greedy matching.
            through.push_back(s);
        }
    }
    for (auto it = classHits.rbegin(); it != classHits.rend(); ++it)
        enter(*it, u, text, out);
    if (depth < kMaxSkipDepth)
        for (int s : through)
            successorsOf(s, u, text, out, depth + 1);
}

// Expects at to be below length. The result covers at least one byte, since addSequence refuses
// empty sequences, and this keeps the scan moving.
CRuleScanner::Unit CRuleScanner::translate(const char* text, size_t length, size_t at, int context) const
{
    const Unit plain{static_cast<uint8_t>(text[at]), false, 1};
    if (context < 0 || context >= static_cast<int>(m_contexts.size()))
        return plain;
    for (const Sequence& s : m_contexts[static_cast<size_t>(context)]) {
        if (s.from.size() <= length - at && std::memcmp(text + at, s.from.data(), s.from.size()) == 0)
            return {s.to, true, s.from.size()};
    }
    return plain;
}

void CRuleScanner::countUpTo(const char* text, size_t index)
{
    for (; m_counted < index; ++m_counted) {
        if (text[m_counted] == '\n') {
            ++m_line;
            m_column = 0;
        } else {
            ++m_column;
        }
    }
}

bool CRuleScanner::report(int code)
{
    m_lastError = code;
    return onError(code);
}

bool CRuleScanner::finishToken()
{
    // The first accepting path is the preferred one; paths still in the middle of their rule are
    // passed over.
    const Path* done = nullptr;
    for (const Path& p : m_paths)
        if (m_nodes[static_cast<size_t>(p.node)].accept >= 0) {
            done = &p;
            break;
        }
    if (!done) {
        m_paths.clear();
        return report(eRuleNotFinished);
    }
    CScanToken token;
    token.text = done->text;
    token.length = static_cast<int>(token.text.size());
    token.line = m_tokenLine;
    token.column = m_tokenColumn;
    token.tokenClass = m_nodes[static_cast<size_t>(done->node)].accept;
    m_paths.clear();
    const int code = onToken(token);
    if (code != eNoError)
        return report(code);
    // The address stays valid across push_back because a deque does not move its elements then;
    // the next links rely on this too.
    CScanToken* previous = m_tokens.empty() ? nullptr : &m_tokens.back();
    m_tokens.push_back(std::move(token));
    if (previous)
        previous->next = &m_tokens.back();
    return true;
}

// ---- Scanning

bool CRuleScanner::scanText(const char* text, size_t length)
{
    // Tokens of earlier scans stay and new ones are appended to the same list; call clearTokens
    // first to start afresh.
    m_line = 0;
    m_column = 0;
    m_counted = 0;
    m_paths.clear();
    m_lastError = eNoError;
    if (!text)
        length = 0;

    size_t at = 0;
    while (at < length) {
        countUpTo(text, at + 1);
        // All paths read the same unit, chosen by the context of the preferred path.
        const int context = m_paths.empty() ? 0 : m_nodes[static_cast<size_t>(m_paths.front().node)].context;
        const Unit u = translate(text, length, at, context);

        if (m_paths.empty()) {
            m_nextPaths.clear();
            successorsOf(0, u, std::string(), m_nextPaths, 0);
            if (m_nextPaths.empty()) {
                if (!report(eInvalidCharacter))
                    return false;
            } else {
                m_tokenLine = m_line;
                m_tokenColumn = m_column;
                m_paths.swap(m_nextPaths);
            }
            countUpTo(text, at + u.rawLength);
            at += u.rawLength;
            continue;
        }

        m_nextPaths.clear();
        for (Path& p : m_paths) {
            const Node& node = m_nodes[static_cast<size_t>(p.node)];
            if (matches(node, p.repeats, u)) {
                // Greedy: a character that repeats the element stays in it.
                Path r{p.node, p.repeats + 1, std::move(p.text)};
                if (node.keep)
                    r.text.push_back(static_cast<char>(u.ch));
                m_nextPaths.push_back(std::move(r));
                continue;
            }
            // The fallback is tried only if the normal successors added nothing: first the
            // fallback node itself, then what follows it.
            const size_t before = m_nextPaths.size();
            successorsOf(p.node, u, p.text, m_nextPaths, 0);
            if (m_nextPaths.size() == before && node.fallback >= 0) {
                if (matchesFresh(m_nodes[static_cast<size_t>(node.fallback)], u))
                    enter(node.fallback, u, p.text, m_nextPaths);
                else
                    successorsOf(node.fallback, u, p.text, m_nextPaths, 0);
            }
        }
        // One path per node: the preferred one.
        for (size_t i = 1; i < m_nextPaths.size();) {
            bool seen = false;
            for (size_t j = 0; j < i && !seen; ++j)
                seen = m_nextPaths[j].node == m_nextPaths[i].node;
            if (seen)
                m_nextPaths.erase(m_nextPaths.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }

        if (m_nextPaths.empty()) {
            // The token ends before this character, which is read again
            // from the idle state.
            if (!finishToken())
                return false;
            // The position is left alone. The idle branch then either consumes the character, as
            // the start of a token or as an invalid one, or stops the scan, so the loop cannot
            // hang.
            continue;
        }
        m_paths.swap(m_nextPaths);
        countUpTo(text, at + u.rawLength);
        at += u.rawLength;
    }
    if (!m_paths.empty() && !finishToken())
        return false;
    return true;
}

bool CRuleScanner::scanFile(const char* path)
{
    if (!path)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file)
        return false;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    if (size < 0 || size > kMaxFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    std::string content(static_cast<size_t>(size), '\0');
    if (size > 0 && std::fread(content.data(), 1, content.size(), file.get()) != content.size())
        return false;
    file.reset();
    return scanText(content.data(), content.size());
}

// ---- Token lists

void CRuleScanner::selectTokens(const int* classes, int count)
{
    // Rebuilds the list from scratch, so it must be called again after further scans. With a null
    // or empty class list every token stays in.
    m_filtered = nullptr;
    CScanToken* last = nullptr;
    for (CScanToken& t : m_tokens) {
        t.nextFiltered = nullptr;
        bool skip = false;
        for (int i = 0; i < count && classes && !skip; ++i)
            skip = t.tokenClass == classes[i];
        if (skip)
            continue;
        if (last)
            last->nextFiltered = &t;
        else
            m_filtered = &t;
        last = &t;
    }
}

CScanToken* CRuleScanner::tokens(bool all) const
{
    if (all)
        return m_tokens.empty() ? nullptr : const_cast<CScanToken*>(&m_tokens.front());
    return m_filtered;
}

void CRuleScanner::clearTokens()
{
    m_tokens.clear();
    // The filtered list points into m_tokens and would dangle.
    m_filtered = nullptr;
}
