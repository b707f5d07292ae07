// A small, forgiving XML reader: element nodes with attributes, text values,
// comments, CDATA sections and processing instructions, the five predefined
// entities and numeric character references; it stops at the first error with a code, position and text.
// It does not validate. A tree belongs to one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CXmlNode;

// One entity of a decoding table: the reference text stands for the character.
struct CXmlEntity {
    char character;
    char reference[10]; // NUL-terminated
    int32_t length;     // characters of the reference
};

// The table of the five predefined entities (amp, quot, apos, lt, gt).
std::span<const CXmlEntity> xmlDefaultEntities();

enum CXmlError : int32_t {
    XmlNoError = 0,
    XmlErrorNotClosed = 1,     // an element's start tag does not end
    XmlErrorCloseWith = 2,     // the closing tag is missing
    XmlErrorNotWellFormed = 3, // the closing tag has another name
    XmlErrorAttribute = 4,     // an attribute cannot be read
    XmlErrorTooDeep = 5,       // elements nest deeper than kXmlMaxDepth
    XmlErrorReference = 6,     // a character reference is not a valid character
    XmlErrorTooMany = 7,       // more nodes and attributes than maxItems
    XmlErrorTooLong = 8,       // a text or attribute value longer than maxValueBytes
    XmlErrorStopped = 9,       // the stop asked the parse to end
};

// Elements nested deeper than this are refused (the reader recurses).
constexpr int kXmlMaxDepth = 512;
// Items made between two questions to CXmlParseInfo::stop.
constexpr size_t kXmlStopInterval = 4096;

// Options of one parse and its result; the defaults are the program's.
struct CXmlParseInfo {
    bool trimValues = true;     // strip white space around text and attribute values
    // Replace references from the entity table, and character references
    // ("&#65;", "&#x41;") by the character in UTF-8.
    bool decodeEntities = true;
    char quoteChar = '"';       // kept for callers; the reader does not use it
    std::span<const CXmlEntity> entities = xmlDefaultEntities();
    char escapeChar = 0;        // 0 = none
    bool forceParse = false;    // skip a mismatched closing tag and go on
    const char* source = nullptr; // for the caller; the reader does not use it
    // What one parse may cost, checked before anything is made: nodes and
    // attributes in all (0: no limit), bytes of one raw value (0: no limit),
    // the deepest nesting. stop, when set, is asked every kXmlStopInterval
    // items; true ends the parse.
    size_t maxItems = 0;
    size_t maxValueBytes = 0;
    int maxDepth = kXmlMaxDepth;
    const std::atomic<bool>* stop = nullptr;
    size_t items = 0; // made so far

    // Set by the first error only.
    bool error = false;
    const char* errorPosition = nullptr; // into the parsed text
    int32_t errorCode = XmlNoError;
    int32_t errorLine = 0; // of errorPosition, from 1
    std::string errorText;
};

struct CXmlAttribute {
    std::string name;
    std::string value;
    CXmlNode* parent = nullptr;
};

// An owning list of nodes or attributes, in document order.
template <class T>
class CXmlNodeList {
public:
    int count() const { return static_cast<int>(m_items.size()); }
    // The item at the index; null for a negative or too large index.
    T* at(int index) const
    {
        return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
    }
    // The first item whose name, white space removed at both ends, equals the
    // given name with white space removed; letters compare without case.
    T* findByName(const char* name) const;

    void append(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
    void clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

class CXmlNode {
public:
    enum Type : int32_t { Element = 0, ProcessingInstruction = 1, Comment = 2, CData = 3, Document = 4 };

    explicit CXmlNode(CXmlNode* parent = nullptr, CXmlNode* document = nullptr, int type = Element);
    ~CXmlNode();
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    // Parses one element with its subtree, starting at the first "<" of the
    // NUL-terminated text, into this node. Returns the position after the
    // element, or null on error (recorded in info; null info: defaults, and
    // the error is not reported); null without an error means the text holds
    // no element. Comments and processing instructions
    // before the element go to the parent or the document when there is one.
    const char* load(const char* text, CXmlParseInfo* info = nullptr);

    // The first node below this one, depth first in document order, whose
    // name equals the name exactly; null when none.
    CXmlNode* findDescendant(const char* name) const;

    int childCount() const { return m_children.count(); }
    CXmlNode* child(int index) const { return m_children.at(index); }
    const CXmlNodeList<CXmlNode>& children() const { return m_children; }
    const CXmlNodeList<CXmlAttribute>& attributes() const { return m_attributes; }
    // The attribute of that name (see CXmlNodeList::findByName), or null.
    const CXmlAttribute* attribute(const char* name) const { return m_attributes.findByName(name); }

    const std::string& name() const { return m_name; }
    const std::string& value() const { return m_value; }
    CXmlNode* parent() const { return m_parent; }
    CXmlNode* document() const { return m_document; }
    int type() const { return m_type; }

private:
    const char* parse(const char* text, CXmlParseInfo& info);
    const char* parseAttributes(const char* p, const char* limit, bool inInstruction, CXmlParseInfo& info);
    const char* loadOtherNodes(const char* p, CXmlParseInfo& info, bool& done);
    void setError(CXmlParseInfo& info, const char* position, int code, const std::string& text);
    // Counts one more item against the limits; false (error set) when it
    // is one too many or the stop came.
    bool countItem(CXmlParseInfo& info, const char* position);

    std::string m_name;
    std::string m_value;
    CXmlNode* m_parent = nullptr;
    CXmlNodeList<CXmlNode> m_children;
    CXmlNodeList<CXmlAttribute> m_attributes;
    int32_t m_type = Element;
    CXmlNode* m_document = nullptr;
    int m_depth = 0;
};

extern template class CXmlNodeList<CXmlNode>;
extern template class CXmlNodeList<CXmlAttribute>;
