// Fuzzes the XML reader. The first byte picks the parse options; the rest is
// the text. Returned and error positions must lie inside the text, and the
// tree must be walkable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/Xml.h"

namespace {
size_t walk(const CXmlNode& n)
{
    size_t total = n.name().size() + n.value().size();
    for (int i = 0; i < n.attributes().count(); ++i)
        total += n.attributes().at(i)->value.size();
    for (int i = 0; i < n.childCount(); ++i)
        total += walk(*n.child(i));
    return total;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* begin = text.c_str();
    const char* end = begin + text.size();

    CXmlParseInfo info;
    info.trimValues = flags & 1;
    info.decodeEntities = flags & 2;
    info.forceParse = flags & 4;
    info.escapeChar = (flags & 8) ? '\\' : 0;
    CXmlNode document(nullptr, nullptr, CXmlNode::Document);
    CXmlNode root((flags & 16) ? &document : nullptr, (flags & 16) ? &document : nullptr);
    const char* after = root.load(begin, &info);
    if (after && (after < begin || after > end))
        __builtin_trap();
    if (info.error && (info.errorPosition < begin || info.errorPosition > end || info.errorCode < 1 || info.errorCode > XmlErrorReference))
        __builtin_trap();
    if (after && info.error)
        __builtin_trap();
    walk(root);
    walk(document);
    root.findDescendant("a");
    root.children().findByName(" a ");
    root.attributes().findByName("b");
    return 0;
}
