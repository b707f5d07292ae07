/*
 * Reads NUL-terminated XML text by recursive descent into a tree of nodes that own their children
 * and attributes. load() starts the parse and works out the line of an error. parse() handles one
 * element: loadOtherNodes() takes what stands before it, parseAttributes() its attributes, and
 * then one new child node is tried per round until the closing tag. Positions are pointers into
 * the caller's text, handed from method to method; null ends the parse. One CXmlParseInfo goes
 * through the whole recursion with the options, the item count and the first error.
 */
#include "core/text/Xml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/text/Utf8.h"

namespace {

// Each length must match its text, because decodeEntities() compares only that many characters.
// Replaced text is not read again, so "&amp;lt;" becomes "&lt;" and not "<", whatever the order of
// the rows.
const CXmlEntity kDefaultEntities[] = {
    {'&', "&amp;", 5},
    {'"', "&quot;", 6},
    {'\'', "&apos;", 6},
    {'<', "&lt;", 4},
    {'>', "&gt;", 4},
};

const char* const kNotClosed = "Element must be closed.";

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Skips white space, never past the NUL or the limit (null: none).
const char* skipSpace(const char* p, const char* limit = nullptr)
{
    while (p != limit && isSpace(*p))
        ++p;
    return p;
}

bool startsWith(const char* p, const char* prefix)
{
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// The first character of `set` at or after p, before the limit (null: none)
// and the NUL; the character after an escape character is stepped over,
// unless it is the NUL or the limit. Null when there is none.
const char* findAny(const char* p, const char* set, char escape, const char* limit = nullptr)
{
    for (; p != limit && *p; ++p) {
        if (escape && *p == escape) {
            if (p + 1 == limit || !p[1])
                return nullptr;
            ++p;
            continue;
        }
        // strchr() would also find the NUL that ends the set, but the loop condition keeps *p from
        // being 0 here.
        if (std::strchr(set, *p))
            return p;
    }
    return nullptr;
}

// The result is a view into the argument's characters and must not outlive them.
std::string_view trimmed(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// A character XML allows (tab, line feed, carriage return, and the ranges
// without the surrogates, U+FFFE and U+FFFF).
bool xmlCharacter(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The character reference at i ("&#" decimal or "&#x" hexadecimal digits,
// then ";"): its length and character, or 0 when it is not a valid one.
size_t characterReference(const std::string& s, size_t i, uint32_t& cp)
{
    // For "&#65;" at i the digits start at i + 2, value goes 6, 65, p stops at the ";" at i + 4,
    // and the length returned is 5.
    size_t p = i + 2;
    const bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
    if (hex)
        ++p;
    const size_t digits = p;
    uint32_t value = 0;
    for (; p < s.size() && s[p] != ';'; ++p) {
        const char c = s[p];
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        value = value * (hex ? 16 : 10) + d;
        // Tested after each digit, so value is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits, however many digits follow.
        if (value > 0x10FFFF)
            return 0;
    }
    // Refuses "&#;" (no digits), a missing ";" and characters such as 0 or a surrogate; cp is then
    // left as it was.
    if (p == digits || p >= s.size() || !xmlCharacter(value))
        return 0;
    cp = value;
    return p + 1 - i;
}

// Replaces the table's references and the character references. False
// when a character reference is not valid; bad then holds its text.
bool decodeEntities(const std::string& s, std::span<const CXmlEntity> table, std::string& out, std::string& bad)
{
    out.clear();
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        bool replaced = false;
        // The first matching row wins. The table is tried before the character references, so a
        // caller's row may also claim a text that starts with "&#".
        for (const CXmlEntity& e : table) {
            // A bad length in a caller's table never reads past the text.
            size_t length = strnlen(e.reference, sizeof e.reference);
            if (e.length > 0 && static_cast<size_t>(e.length) < length)
                length = static_cast<size_t>(e.length);
            if (length > 0 && s.compare(i, length, e.reference, length) == 0) {
                out += e.character;
                i += length;
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        if (s.compare(i, 2, "&#") == 0) {
            uint32_t cp = 0;
            const size_t length = characterReference(s, i, cp);
            if (length == 0) {
                // The reported text runs through the next ";" or to the end of the value, but
                // holds at most 16 bytes, which keeps the message short.
                const size_t end = s.find(';', i);
                bad = s.substr(i, std::min<size_t>(end == std::string::npos ? s.size() - i : end + 1 - i, 16));
                return false;
            }
            ox::appendUtf8(out, cp);
            i += length;
            continue;
        }
        // An "&" that starts neither a table reference nor "&#" is kept as it stands, so "a & b"
        // is no error.
        out += s[i++];
    }
    return true;
}

// Copies [begin, end) dropping each escape character (keeping the character
// after it), then trims and decodes as the options say. False when a
// character reference is not valid (the error is set in info).
bool makeValue(const char* begin, const char* end, CXmlParseInfo& info, std::string& value)
{
    if (info.maxValueBytes != 0 && static_cast<size_t>(end - begin) > info.maxValueBytes) {
        if (!info.error) {
            info.error = true;
            info.errorPosition = begin;
            info.errorCode = XmlErrorTooLong;
            info.errorText = "A value is longer than " + std::to_string(info.maxValueBytes) + " bytes";
        }
        return false;
    }
    std::string out;
    out.reserve(static_cast<size_t>(end - begin));
    for (const char* p = begin; p < end; ++p) {
        if (info.escapeChar && *p == info.escapeChar) {
            if (p + 1 < end)
                out += *++p;
            continue;
        }
        out += *p;
    }
    // Trimming comes before decoding, so white space written as a reference survives: " &#32;x "
    // becomes "&#32;x" and then " x". The new string is built before the assignment because
    // trimmed() points into out.
    if (info.trimValues)
        out = std::string(trimmed(out));
    if (!info.decodeEntities) {
        value = std::move(out);
        return true;
    }
    std::string bad;
    if (decodeEntities(out, info.entities, value, bad))
        return true;
    // The position of the reference as written, for its line.
    const char* at = std::search(begin, end, bad.begin(), bad.end());
    if (!info.error) {
        info.error = true;
        // bad was taken after the escape characters were dropped, so it may not occur in the raw
        // text; the start of the value is reported then.
        info.errorPosition = at != end ? at : begin;
        info.errorCode = XmlErrorReference;
        info.errorText = "Character reference \"" + bad + "\" is not valid";
    }
    return false;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const std::string& nameOf(const CXmlNode& n)
{
    return n.name();
}

const std::string& nameOf(const CXmlAttribute& a)
{
    return a.name;
}

} // namespace

std::span<const CXmlEntity> xmlDefaultEntities()
{
    return kDefaultEntities;
}

template <class T>
T* CXmlNodeList<T>::findByName(const char* name) const
{
    if (!name)
        return nullptr;
    std::string_view wanted = trimmed(name);
    for (const auto& item : m_items)
        if (equalsNoCase(trimmed(nameOf(*item)), wanted))
            return item.get();
    return nullptr;
}

// The body of findByName() exists only in this file, so these instantiations supply it to other
// files. A further item type needs a line here and a nameOf() overload.
template class CXmlNodeList<CXmlNode>;
template class CXmlNodeList<CXmlAttribute>;

CXmlNode::CXmlNode(CXmlNode* parent, CXmlNode* document, int type)
    : m_parent(parent), m_type(type), m_document(document), m_depth(parent ? parent->m_depth + 1 : 0)
{
}

// Nodes own their children, so destruction recurses as deep as the tree; the depth limit in
// parse() bounds this too.
CXmlNode::~CXmlNode() = default;

// The item count and error in info are not reset here: with a reused info the count runs on and an
// old error hides a new one. errorPosition points into text and is valid only as long as text is.
const char* CXmlNode::load(const char* text, CXmlParseInfo* info)
{
    CXmlParseInfo defaults;
    if (!text)
        return nullptr;
    CXmlParseInfo& used = info ? *info : defaults;
    const char* after = parse(text, used);
    if (used.error && used.errorPosition && used.errorLine == 0) {
        used.errorLine = 1 + static_cast<int32_t>(std::count(text, used.errorPosition, '\n'));
        if (used.errorCode == XmlErrorReference)
            used.errorText += " (line " + std::to_string(used.errorLine) + ")";
    }
    return after;
}

// Callers count before they make the item. With maxItems 10, ten items pass and the eleventh
// fails.
bool CXmlNode::countItem(CXmlParseInfo& info, const char* position)
{
    ++info.items;
    if (info.maxItems != 0 && info.items > info.maxItems) {
        setError(info, position, XmlErrorTooMany,
                 "More than " + std::to_string(info.maxItems) + " elements and attributes");
        return false;
    }
    // Asked only when the count is a multiple of the interval, so a text with fewer items is read
    // to its end. Relaxed order is enough, as no other data is read on the strength of the flag.
    if (info.stop && info.items % kXmlStopInterval == 0 && info.stop->load(std::memory_order_relaxed)) {
        setError(info, position, XmlErrorStopped, "Stopped");
        return false;
    }
    return true;
}

// The first error stays. parse() relies on this: while a failure travels up, each outer element
// reports its missing closing tag, and those calls must not replace the real cause.
void CXmlNode::setError(CXmlParseInfo& info, const char* position, int code, const std::string& text)
{
    if (info.error)
        return;
    info.error = true;
    info.errorPosition = position;
    info.errorCode = code;
    info.errorText = text;
}

CXmlNode* CXmlNode::findDescendant(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_children.count(); ++i) {
        CXmlNode* c = m_children.at(i);
        if (c->m_name == name)
            return c;
        if (CXmlNode* d = c->findDescendant(name))
            return d;
    }
    return nullptr;
}

// Processing instructions, comments and CDATA sections in front of the
// element. Returns the position of the element's "<" (or of a closing tag);
// `done` tells that a comment or CDATA section inside an element was read
// and the position after it is returned. Null: nothing more, or an error.
const char* CXmlNode::loadOtherNodes(const char* p, CXmlParseInfo& info, bool& done)
{
    const char esc = info.escapeChar;
    for (;;) {
        p = findAny(p, "<", esc);
        if (!p || p[1] == '/')
            return p;
        if (startsWith(p, "<?")) {
            const char* end = std::strstr(p + 2, "?>");
            if (!end) {
                setError(info, p, XmlErrorNotClosed, kNotClosed);
                return nullptr;
            }
            // Without a document node there is no place to keep the instruction, so it is skipped
            // with its attributes unread and uncounted.
            if (m_document) {
                if (!countItem(info, p))
                    return nullptr;
                auto node = std::make_unique<CXmlNode>(m_document, m_document, ProcessingInstruction);
                const char* nameEnd = findAny(p + 2, " \t\r\n?>", esc, end);
                if (!nameEnd)
                    nameEnd = end;
                node->m_name.assign(p + 2, nameEnd);
                // The limit is the "?>" found above, so an unclosed quote in the instruction is an
                // error instead of running on into the elements behind it.
                if (!node->parseAttributes(nameEnd, end, true, info))
                    return nullptr;
                m_document->m_children.append(std::move(node));
            }
            p = end + 2;
            continue;
        }
        const bool comment = startsWith(p, "<!--");
        if (!comment && !startsWith(p, "<![CDATA["))
            return p;
        const char* open = p + (comment ? 4 : 9);
        const char* end = std::strstr(open, comment ? "-->" : "]]>");
        if (!end) {
            setError(info, p, XmlErrorNotClosed, kNotClosed);
            return nullptr;
        }
        if (CXmlNode* owner = m_parent ? m_parent : m_document) {
            if (!countItem(info, p))
                return nullptr;
            if (info.maxValueBytes != 0 && static_cast<size_t>(end - open) > info.maxValueBytes) {
                setError(info, open, XmlErrorTooLong,
                         "A value is longer than " + std::to_string(info.maxValueBytes) + " bytes");
                return nullptr;
            }
            auto node = std::make_unique<CXmlNode>(owner, m_document, comment ? Comment : CData);
            node->m_name = comment ? "#COMMENT" : "#CDATA";
            node->m_value.assign(open, end);
            owner->m_children.append(std::move(node));
        }
        p = end + 3;
        // At the top level the loop goes on to the element that follows. Inside an element the
        // parent must look at the position first, since its closing tag or text may come next.
        if (m_parent && m_parent != m_document) {
            // Inside an element: this node stays nameless and is dropped.
            done = true;
            return p;
        }
    }
}

// Reads attributes up to the element's ">" or "/" (returned), or, in a
// processing instruction, up to the limit. Null on error.
const char* CXmlNode::parseAttributes(const char* p, const char* limit, bool inInstruction, CXmlParseInfo& info)
{
    const char esc = info.escapeChar;
    for (;;) {
        p = skipSpace(p, limit);
        if (p == limit)
            return limit;
        if (!*p) {
            setError(info, p, XmlErrorNotClosed, kNotClosed);
            return nullptr;
        }
        if (!inInstruction && (*p == '>' || *p == '/'))
            return p;
        const char* nameEnd = findAny(p, " \t\r\n=/>", esc, limit);
        if (!nameEnd && inInstruction)
            nameEnd = limit;
        // An empty name must fail: at a "/" inside an instruction p would otherwise stay in place
        // and the loop would add attributes without end.
        if (!nameEnd || nameEnd == p) {
            setError(info, p, XmlErrorAttribute, "<" + m_name + "> attribute has error ");
            return nullptr;
        }
        if (!countItem(info, p))
            return nullptr;
        auto attribute = std::make_unique<CXmlAttribute>();
        attribute->name.assign(p, nameEnd);
        attribute->parent = this;
        p = skipSpace(nameEnd, limit);
        // A name without "=" is kept as an attribute with an empty value.
        if (p != limit && *p == '=') {
            p = skipSpace(p + 1, limit);
            if (p != limit && (*p == '"' || *p == '\'')) {
                const char quote[2] = {*p, 0};
                const char* end = findAny(p + 1, quote, '\\', limit);
                if (!end) {
                    setError(info, p, XmlErrorAttribute, "<" + m_name + "> attribute has error ");
                    return nullptr;
                }
                if (!makeValue(p + 1, end, info, attribute->value))
                    return nullptr;
                p = end + 1;
            } else {
                const char* end = findAny(p, " \t\r\n>", esc, limit);
                if (!end)
                    end = limit ? limit : p + std::strlen(p);
                if (!makeValue(p, end, info, attribute->value))
                    return nullptr;
                p = end;
            }
        }
        m_attributes.append(std::move(attribute));
    }
}

// A non-null return with an empty m_name tells the parent that no element was read, only a
// comment, a CDATA section or the start of a closing tag; the parent drops such a node and goes on
// from the returned position.
const char* CXmlNode::parse(const char* text, CXmlParseInfo& info)
{
    m_children.clear();
    m_attributes.clear();
    m_name.clear();
    m_value.clear();

    bool done = false;
    const char* p = loadOtherNodes(text, info, done);
    if (!p || done || p[1] == '/')
        return p;

    const char esc = info.escapeChar;
    const char* nameEnd = findAny(p + 1, " /> \t\r\n", esc);
    if (!nameEnd) {
        setError(info, p, XmlErrorNotClosed, kNotClosed);
        return nullptr;
    }
    m_name.assign(p + 1, nameEnd);
    if (!countItem(info, p))
        return nullptr;
    // Stops the recursion before it goes deeper. Because of the min() a caller can lower the limit
    // but not raise it above kXmlMaxDepth.
    if (m_depth > std::min(info.maxDepth, kXmlMaxDepth)) {
        setError(info, p, XmlErrorTooDeep, "<" + m_name + "> is nested too deeply");
        return nullptr;
    }

    p = parseAttributes(nameEnd, nullptr, false, info);
    if (!p)
        return nullptr;
    if (*p == '/') {
        if (p[1] == '>')
            return p + 2;
        setError(info, p, XmlErrorNotClosed, kNotClosed);
        return nullptr;
    }

    // The text up to the first child or the closing tag.
    ++p;
    const char* textEnd = findAny(p, "<", '\\');
    if (!textEnd) {
        setError(info, p, XmlErrorCloseWith, m_name + " must be closed with </" + m_name + ">");
        return nullptr;
    }
    if (!makeValue(p, textEnd, info, m_value))
        return nullptr;
    p = textEnd;

    // In <a>x<b/></a> the first child reads <b/> and is kept; p then stands at </a>, which ends
    // the element. In <a></a> the child stops at </a> at once, stays nameless and is dropped, and
    // the same test ends the element.
    while (*p) {
        auto child = std::make_unique<CXmlNode>(this, m_document, m_type);
        const char* next = child->parse(p, info);
        // Appended before the result is checked, so after an error the tree still holds the nodes
        // read so far.
        if (!child->m_name.empty())
            m_children.append(std::move(child));
        // Null without an error means that no "<" follows, so this element is never closed. If the
        // child failed, its own error is already set and stays.
        if (!next) {
            setError(info, p, XmlErrorCloseWith, "it must be closed with </" + m_name + ">");
            return nullptr;
        }
        p = next;
        if (p[0] == '<' && p[1] == '/') {
            const char* closeName = skipSpace(p + 2);
            const char* closeEnd = findAny(closeName, " \t\r\n>", esc);
            if (!closeEnd) {
                setError(info, p, XmlErrorCloseWith, "it must be closed with </" + m_name + ">");
                return nullptr;
            }
            const char* after = skipSpace(closeEnd);
            if (*after == '>')
                ++after;
            std::string_view closing(closeName, static_cast<size_t>(closeEnd - closeName));
            // Compared exactly, unlike findByName(): </A> does not close <a>.
            if (closing == m_name)
                return after;
            if (!info.forceParse) {
                setError(info, p, XmlErrorNotWellFormed,
                         "'<" + m_name + "> ... </" + std::string(closing) + ">' is not wel-formed.");
                return nullptr;
            }
            // The mismatched tag is stepped over and this element stays open, so its own closing
            // tag must still follow.
            p = after;
        } else if (*p && *p != '<' && trimmed(m_value).empty()) {
            // Text behind a child counts only while the value is blank: <a><b/>x</a> gives "x",
            // but in <a>x<b/>y</a> the value stays "x" and the next child's search for "<" passes
            // over "y".
            const char* end = findAny(p, "<", '\\');
            if (!end) {
                setError(info, p, XmlErrorCloseWith, "it must be closed with </" + m_name + ">");
                return nullptr;
            }
            if (!makeValue(p, end, info, m_value))
                return nullptr;
            p = end;
        }
    }
    setError(info, p, XmlErrorCloseWith, "it must be closed with </" + m_name + ">");
    return nullptr;
}
