/*
 * Implements a string whose text lives in a counted heap block, shared by copies until one of them
 * changes. Changing methods first get an unshared block through makeUnique, reserve or
 * reserveForAssign and only then write. A string may also have no block at all; it reads as empty
 * but stays distinct from a string holding "". Text ends at its first NUL, and lengths are
 * measured anew each time.
 */
#include "core/text/RefString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

// append() recognises this text by its address and returns before creating a block.
const char CRefString::kEmptyText[1] = {0};

namespace {
// True when text points into the block of `size` bytes at `block`.
bool inBlock(const void* block, int size, const char* text)
{
    const char* begin = static_cast<const char*>(block);
    return block && text >= begin && text < begin + size;
}
}

int CRefString::blockSizeFor(unsigned n)
{
    // Smallest multiple of 64 strictly greater than n + 8.
    return static_cast<int>(((static_cast<uint64_t>(n) + 8) & ~uint64_t(63)) + 64);
}

CRefString::Block* CRefString::newBlock(int size)
{
    // Blocks come from malloc and must be returned with free. A new one starts with one owner and
    // an empty text.
    auto* b = static_cast<Block*>(std::malloc(static_cast<size_t>(size)));
    if (!b)
        throw std::bad_alloc();
    b->refs = 1;
    b->size = size;
    b->text()[0] = 0;
    return b;
}

CRefString::CRefString(const char* text)
{
    // Null leaves the string without a block, while "" gets one.
    assign(text, 0);
}

CRefString::CRefString(const std::string& text)
{
    assign(text.c_str(), static_cast<unsigned>(text.size()));
    if (!m_block)
        reserveForAssign(1);
}

CRefString::CRefString(const CRefString& other) : m_block(other.m_block)
{
    if (m_block)
        ++m_block->refs;
}

CRefString::~CRefString()
{
    release();
}

void CRefString::release()
{
    // The last owner frees the block. The pointer is cleared afterwards, so a second call does
    // nothing.
    if (m_block && --m_block->refs == 0)
        std::free(m_block);
    m_block = nullptr;
}

CRefString& CRefString::operator=(const CRefString& other)
{
    // Self-assignment must stop here: with a count of 1, release() would free the block that is
    // about to be taken.
    if (this == &other || m_block == other.m_block)
        return *this;
    release();
    m_block = other.m_block;
    if (m_block)
        ++m_block->refs;
    return *this;
}

CRefString& CRefString::operator=(CRefString&& other) noexcept
{
    if (this != &other) {
        release();
        // The block changes hands without touching its count; the source is left without one.
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

CRefString& CRefString::operator=(const char* text)
{
    assign(text, 0);
    return *this;
}

CRefString CRefString::copyOf(const CRefString& other)
{
    CRefString copy;
    // Copies the characters instead of sharing, so the result has its own block from the start.
    if (other.m_block)
        copy.assign(other.c_str(), static_cast<unsigned>(other.length()));
    if (other.m_block && !copy.m_block)
        copy.reserveForAssign(1);
    return copy;
}

void CRefString::assign(const char* text, unsigned length)
{
    // Null leaves the present text as it is.
    if (!text)
        return;
    // Length 0 means "measure it", which also covers the empty text.
    if (length == 0)
        length = static_cast<unsigned>(std::strlen(text));
    // The source may lie in our own block: keep it alive until copied.
    Block* keep = nullptr;
    if (m_block && inBlock(m_block, m_block->size, text)) {
        keep = m_block;
        // The extra count makes reserveForAssign see a shared block and allocate a new one. With
        // one owner the count goes 1, 2, then back to 1 there, and the release below frees the old
        // block after the copy.
        ++keep->refs;
    }
    reserveForAssign(length + 1);
    std::memmove(m_block->text(), text, length);
    m_block->text()[length] = 0;
    if (keep && --keep->refs == 0)
        std::free(keep);
}

int CRefString::length() const
{
    return m_block ? static_cast<int>(std::strlen(m_block->text())) : 0;
}

int CRefString::blockSize() const
{
    return m_block ? m_block->size : 0;
}

int CRefString::refCount() const
{
    return m_block ? m_block->refs : 0;
}

void CRefString::makeUnique()
{
    // After this call the block exists and has one owner, so it may be written in place.
    if (!m_block) {
        m_block = newBlock(64);
        return;
    }
    if (m_block->refs == 1)
        return;
    Block* b = newBlock(m_block->size);
    std::strcpy(b->text(), m_block->text());
    // Cannot reach 0, as the count was above 1; the other owners keep the old block.
    --m_block->refs;
    m_block = b;
}

void CRefString::reserve(unsigned n)
{
    // Makes room while keeping the text, and leaves the block unshared on every path. n must
    // include the terminating NUL. A block is never shrunk.
    int size = blockSizeFor(n);
    if (!m_block) {
        m_block = newBlock(size);
        return;
    }
    if (m_block->refs == 1) {
        if (m_block->size >= size)
            return;
        // Allocating before the old block is freed leaves the string unchanged if newBlock throws.
        Block* b = newBlock(size);
        std::strcpy(b->text(), m_block->text());
        std::free(m_block);
        m_block = b;
        return;
    }
    Block* b = newBlock(size > m_block->size ? size : m_block->size);
    std::strcpy(b->text(), m_block->text());
    --m_block->refs;
    m_block = b;
}

void CRefString::reserveForAssign(unsigned n)
{
    // Like reserve(), but does not carry the old text over to a new block, so the caller must
    // write the full text afterwards.
    int size = blockSizeFor(n);
    if (!m_block) {
        m_block = newBlock(size);
        return;
    }
    if (m_block->refs == 1) {
        if (m_block->size >= size)
            return;
        if (--m_block->refs == 0)
            std::free(m_block);
        m_block = newBlock(size);
        return;
    }
    int old = m_block->size;
    --m_block->refs;
    m_block = newBlock(size > old ? size : old);
}

int CRefString::findFrom(int start, const char* text) const
{
    // A start equal to the length is allowed; an empty text is then found at the end.
    if (!m_block || !text || start < 0 || start > length())
        return -1;
    const char* hit = std::strstr(m_block->text() + start, text);
    // The index counts from the beginning of the text, not from start: "abc" in "abcabc" from 1
    // gives 3.
    return hit ? static_cast<int>(hit - m_block->text()) : -1;
}

int CRefString::reverseFind(char c) const
{
    if (!m_block)
        return -1;
    const char* hit = std::strrchr(m_block->text(), c);
    // strrchr finds the terminator when c is 0; the test on c turns that into "not found".
    return hit && c ? static_cast<int>(hit - m_block->text()) : -1;
}

CRefString CRefString::piece(int start, int count) const
{
    CRefString r;
    // Expects a block and a range inside the text; left, right and mid clamp their arguments
    // before calling.
    r.reserveForAssign(static_cast<unsigned>(count) + 1);
    std::memcpy(r.m_block->text(), m_block->text() + start, static_cast<size_t>(count));
    r.m_block->text()[count] = 0;
    return r;
}

CRefString CRefString::left(int n) const
{
    if (!m_block)
        return CRefString("");
    if (n < 0)
        n = 0;
    // The whole text is wanted, so the block is shared instead of copied.
    if (n >= length())
        return *this;
    return piece(0, n);
}

CRefString CRefString::right(int n) const
{
    if (!m_block)
        return CRefString("");
    if (n < 0)
        n = 0;
    int len = length();
    if (n >= len)
        return *this;
    // With length 5 and n = 2 the piece starts at 3.
    return piece(len - n, n);
}

CRefString CRefString::mid(int start, int count) const
{
    if (!m_block)
        return CRefString();
    int len = length();
    if (start < 0 || count < 0 || start > len)
        return CRefString("");
    // Subtracting avoids the overflow that start + count could cause with a huge count.
    if (count > len - start)
        count = len - start;
    return piece(start, count);
}

void CRefString::append(const char* text)
{
    if (!text || text == kEmptyText)
        return;
    // Both lengths are taken before reserve() can replace the block.
    size_t added = std::strlen(text);
    int len = length();
    // The text may lie in our own block: keep that block alive until copied.
    Block* keep = nullptr;
    if (m_block && inBlock(m_block, m_block->size, text)) {
        keep = m_block;
        // Counted twice, the block looks shared, so reserve() moves to a new one and the source
        // text stays intact for the copy.
        ++keep->refs;
    }
    reserve(static_cast<unsigned>(len + added + 1));
    std::memcpy(m_block->text() + len, text, added);
    m_block->text()[len + added] = 0;
    if (keep && --keep->refs == 0)
        std::free(keep);
}

void CRefString::appendChar(char c)
{
    int len = length();
    // Room for the new character and the NUL.
    reserve(static_cast<unsigned>(len + 2));
    m_block->text()[len] = c;
    m_block->text()[len + 1] = 0;
}

CRefString& CRefString::operator+=(const CRefString& other)
{
    // A string without a block adds nothing, and one that receives its first text simply shares
    // the other's block.
    if (!other.m_block)
        return *this;
    if (!m_block)
        return *this = other;
    append(other.c_str());
    return *this;
}

CRefString CRefString::operator+(const char* text) const
{
    // Starting from a separate copy leaves both operands untouched.
    CRefString r = copyOf(*this);
    r.append(text);
    return r;
}

CRefString operator+(const CRefString& a, const CRefString& b)
{
    CRefString r = CRefString::copyOf(a);
    r += b.c_str();
    return r;
}

void CRefString::format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    formatV(fmt, args);
    va_end(args);
}

void CRefString::formatV(const char* fmt, va_list args)
{
    // Formatting into a local array first lets an argument point into this very string. Output
    // beyond kFormatLimit characters is cut off.
    char work[kFormatLimit + 1];
    int n = std::vsnprintf(work, sizeof work, fmt, args);
    // A formatting error yields an empty text.
    if (n < 0)
        work[0] = 0;
    work[kFormatLimit] = 0;
    assign(work, static_cast<unsigned>(std::strlen(work)));
    if (!m_block)
        reserveForAssign(1);
}

void CRefString::trimLeft(char c)
{
    // Returns before makeUnique, so a string with nothing to trim stays shared.
    if (!m_block || m_block->text()[0] != c)
        return;
    int n = 0;
    // The test on c stops the count at the terminator when c is 0.
    while (m_block->text()[n] == c && c)
        ++n;
    makeUnique();
    char* t = m_block->text();
    // The regions overlap, hence memmove; the + 1 takes the NUL along. "xxab" trimmed of "x" moves
    // 3 bytes from offset 2.
    std::memmove(t, t + n, std::strlen(t + n) + 1);
}

void CRefString::trimRight(char c)
{
    int len = length();
    if (len == 0 || m_block->text()[len - 1] != c)
        return;
    makeUnique();
    // Fetched only after makeUnique, which may have replaced the block.
    char* t = m_block->text();
    for (int i = len - 1; i >= 0 && t[i] == c; --i)
        t[i] = 0;
}

void CRefString::resize(unsigned n)
{
    int len = length();
    reserve(n + 1);
    char* t = m_block->text();
    // Keeps the shorter of the old text and n, and zeroes the rest of the block. A larger n
    // therefore gives cleared room but does not change length().
    size_t keep = static_cast<unsigned>(len) < n ? static_cast<size_t>(len) : n;
    std::memset(t + keep, 0, static_cast<size_t>(m_block->size - kHeaderBytes) - keep);
}

void CRefString::setAt(int index, char c)
{
    // An index outside the text is ignored, so the terminator cannot be overwritten. Writing a 0
    // shortens the text.
    if (index < 0 || index >= length())
        return;
    makeUnique();
    m_block->text()[index] = c;
}

char* CRefString::buffer(unsigned n)
{
    // Gives room for n characters and the NUL. The pointer is good until the block is replaced or
    // freed; finish writing before copying the string, since a copy shares this block.
    reserve(n + 1);
    return m_block->text();
}

int CRefString::compare(const char* text) const
{
    // Without a block the string equals both null and "".
    if (!m_block)
        return (!text || !*text) ? 0 : 1;
    if (!text)
        return -1;
    int r = std::strcmp(m_block->text(), text);
    // strcmp promises only a sign, so the result is reduced to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CRefString::compareTo(const CRefString& other) const
{
    return compare(other.c_str());
}

int CRefString::compareNoCase(const char* text) const
{
    if (!m_block)
        return (!text || !*text) ? 0 : 1;
    if (!text)
        return -1;
    // Same rules as compare(), with letters matched regardless of case.
    int r = ::strcasecmp(m_block->text(), text);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// These compare the text with case, not the blocks, so separate copies of one text are equal.
bool operator==(const CRefString& a, const char* b) { return a.compare(b) == 0; }
bool operator==(const CRefString& a, const CRefString& b) { return a.compareTo(b) == 0; }
bool operator!=(const CRefString& a, const char* b) { return a.compare(b) != 0; }
bool operator!=(const CRefString& a, const CRefString& b) { return a.compareTo(b) != 0; }
