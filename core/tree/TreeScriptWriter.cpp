/*
 * Turns a subtree into script text without recursion: an explicit stack walks the nodes depth
 * first, and each line goes through one formatted append to the output buffer. Between lines the
 * buffer's length excludes the terminating NUL, which is counted once when the walk ends, so the
 * length reported to callers is one less than the buffer's. The first failed line stops the walk,
 * which leaves open elements without their closing tags.
 */
#include "core/tree/TreeScriptWriter.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"

namespace {

// Room kept free before a line is printed, and the extra growth.
constexpr int kMinFreeBytes = 128;
constexpr int kGrowBytes = 256;

// The template role wins over the node's kind, so an integer node used as a template still prints
// as TEMPLATE.
const char* keywordOf(const CTreeNode* node, bool isTemplate)
{
    if (isTemplate)
        return "TEMPLATE";
    switch (node->kind()) {
    case TreeKind::eFolder:
        return "FOLDER";
    case TreeKind::eString:
        return "STRING";
    case TreeKind::eInteger:
        return "INTEGER";
    case TreeKind::eInt64:
        return "INT64";
    case TreeKind::eDouble:
        return "DOUBLE";
    case TreeKind::eRaw:
        return "RAW";
    }
    return "FOLDER";
}

// Inside a script string a quote is written twice.
std::string doubledQuotes(const char* text)
{
    // A null text gives an empty string; a"b becomes a""b.
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        out.push_back(*p);
        if (*p == '"')
            out.push_back('"');
    }
    return out;
}

} // namespace

const char* CTreeScriptWriter::text() const
{
    return m_output.length() > 0 ? reinterpret_cast<const char*>(m_output.data()) : "";
}

int CTreeScriptWriter::length() const
{
    // The counted NUL is taken off; a buffer never written has none, hence the test.
    return m_output.length() > 0 ? m_output.length() - 1 : 0;
}

bool CTreeScriptWriter::printLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the printing pass needs its own copy, which every return
    // path must end.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return false;
    }
    const int freeBytes = m_output.capacity() - m_output.length();
    if (freeBytes < kMinFreeBytes || needed + 1 > freeBytes) {
        // Summed in 64 bits so that the limit test below sees the true size rather than an
        // overflowed int.
        const int64_t want = std::max<int64_t>(static_cast<int64_t>(needed) + 1,
                                               static_cast<int64_t>(m_output.capacity()) + kGrowBytes);
        if (want > INT32_MAX / 2 || !m_output.reserve(static_cast<int>(want))) {
            va_end(again);
            return false;
        }
    }
    std::vsnprintf(reinterpret_cast<char*>(m_output.end()), static_cast<size_t>(needed) + 1, fmt, again);
    va_end(again);
    // vsnprintf also wrote a NUL, but it is not counted, so the next line overwrites it and the
    // text stays unbroken.
    m_output.addLength(needed);
    return true;
}

bool CTreeScriptWriter::printQuotedLine(const char* indent, const char* tag, const char* text)
{
    // The extra tab puts the tag one level below its element. The text is passed as an argument,
    // not as the format, so percent signs in it print unchanged.
    return printLine("%s\t<%s>\"%s\"</%s>\n", indent, tag, doubledQuotes(text).c_str(), tag);
}

bool CTreeScriptWriter::writeNode(const CTreeNode* start)
{
    m_output.clear();
    struct Record {
        const CTreeNode* node;
        int next;
        int count;
        bool isTemplate;
    };
    // A record's next is its progress: below count it picks a child, at count the template, above
    // count the element is closed. With two children, 0 and 1 visit them, 2 the template and 3
    // pops the record. A null start leaves the stack empty and yields an empty script.
    std::vector<Record> stack;
    if (start)
        stack.push_back({start, 0, start->childCount(), false});
    std::string indent;
    bool ok = true;

    while (ok && !stack.empty()) {
        Record& top = stack.back();
        const CTreeNode* element = nullptr;
        bool isTemplate = false;
        if (top.next < top.count) {
            element = top.node->childAt(top.next++);
        } else if (top.next == top.count) {
            // After the children comes the template, when there is one.
            ++top.next;
            element = top.node->getTemplate();
            isTemplate = true;
        } else {
            const Record done = top;
            stack.pop_back();
            // The start node printed no opening tag and added no tab, so popping the last record
            // must neither print a closing tag nor shorten the indent.
            if (!stack.empty()) {
                indent.pop_back();
                ok = printLine("%s</%s>\n", indent.c_str(), keywordOf(done.node, done.isTemplate));
            }
            continue;
        }
        if (!element)
            continue;

        const char* keyword = keywordOf(element, isTemplate);
        ok = printLine("%s<%s>\n", indent.c_str(), keyword) &&
             printQuotedLine(indent.c_str(), "NAME", element->name().c_str());
        if (ok && !element->comment().isEmpty())
            ok = printQuotedLine(indent.c_str(), "COMMENT", element->comment().c_str());
        if (!ok)
            break;
        // Templates are walked like folders whatever their kind, so a template's own value is not
        // printed. The push may move the stack's storage, so top must not be used after it.
        if (isTemplate || element->isFolder()) {
            stack.push_back({element, 0, element->childCount(), isTemplate});
            indent.push_back('\t');
            continue;
        }
        switch (element->kind()) {
        case TreeKind::eString:
            ok = printQuotedLine(indent.c_str(), "CONTENT", element->getText());
            break;
        case TreeKind::eInteger:
            ok = printLine("%s\t<CONTENT>%d</CONTENT>\n", indent.c_str(), element->getInt());
            break;
        case TreeKind::eInt64:
            ok = printLine("%s\t<CONTENT>%" PRId64 "</CONTENT>\n", indent.c_str(), element->getInt64());
            break;
        case TreeKind::eDouble: {
            double value = element->getDouble();
            if (!std::isfinite(value)) {
                // The script has no form for these; the value reads back as 0.
                Trace("Tree script writer: value \"%s\" is not a finite number, written as 0\n",
                      element->name().c_str());
                value = 0;
            }
            // Six decimals, with a point whatever the program's locale.
            char number[400];
            // The longest finite double needs 317 characters here (sign, 309 digits, point, six
            // decimals), so the buffer suffices; to_chars adds no NUL itself. 0.1234567 prints as
            // 0.123457.
            const auto result = std::to_chars(number, number + sizeof number - 1, value, std::chars_format::fixed, 6);
            *result.ptr = '\0';
            ok = printLine("%s\t<CONTENT>%s</CONTENT>\n", indent.c_str(), number);
            break;
        }
        case TreeKind::eFolder:
        case TreeKind::eRaw:
            break;
        }
        if (ok)
            ok = printLine("%s</%s>\n", indent.c_str(), keyword);
    }
    // The final NUL.
    if (ok && m_output.append("", 1) < 0)
        ok = false;
    // The partial text gets its NUL only when a byte is already free, so ending it needs no
    // further memory.
    if (!ok) {
        Trace("Tree script writer: out of memory after %d bytes, the script is incomplete\n", m_output.length());
        if (m_output.capacity() > m_output.length())
            m_output.append("", 1);
    }
    return ok;
}
