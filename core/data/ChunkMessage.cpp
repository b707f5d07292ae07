/*
 * Packs tagged chunks into one buffer and distributes received ones. The add functions of the
 * parser only record raw target pointers; parse() then walks the message and passes each chunk to
 * deliver() for every target with its tag. Targets stay registered from one parse to the next
 * until clear(), so the objects behind them must still exist at each parse.
 */
#include "core/data/ChunkMessage.h"

#include <cstring>

#include "core/data/ByteStream.h"

bool CChunkSequence::addChunk(uint32_t tag, const void* data, int length)
{
    if (length < 0 || (length > 0 && !data))
        return false;
    uint8_t head[8];
    ox::ByteWriter w(head, sizeof head);
    w.u32(tag);
    w.i32(length);
    // Head and data go in with one append; 5 data bytes must report 13 added.
    return m_buffer.append(head, 8, data, length) == 8 + length;
}

void CChunkParser::addFixed(uint32_t tag, void* target, int size)
{
    m_targets.push_back({tag, eFixed, size, target, nullptr});
}

void CChunkParser::addString(uint32_t tag, CRefString* target)
{
    m_targets.push_back({tag, eString, 0, target, nullptr});
}

void CChunkParser::addBuffer(uint32_t tag, CByteBuffer* target)
{
    m_targets.push_back({tag, eBuffer, 0, target, nullptr});
}

void CChunkParser::addPointer(uint32_t tag, const uint8_t** dataTarget, int* lengthTarget)
{
    m_targets.push_back({tag, ePointer, 0, static_cast<void*>(dataTarget), lengthTarget});
}

void CChunkParser::addCallback(uint32_t tag, CChunkCallback* callback, int cookie)
{
    // The cookie travels in the field that holds the size for fixed targets.
    m_targets.push_back({tag, eCallback, cookie, callback, nullptr});
}

bool CChunkParser::deliver(const Target& t, uint32_t tag, const uint8_t* data, int length)
{
    switch (t.kind) {
    case eFixed:
        // A chunk of another size leaves the target as it was, and the parse still succeeds.
        if (t.sizeOrCookie == length && t.target && length > 0)
            std::memcpy(t.target, data, static_cast<size_t>(length));
        return true;
    case eString: {
        if (!t.target)
            return true;
        // The text ends at its first NUL, or at the end of the chunk.
        const void* nul = length > 0 ? std::memchr(data, 0, static_cast<size_t>(length)) : nullptr;
        // The bytes "ab", NUL, "cd" give a text length of 2.
        int textLength = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - data) : length;
        auto* s = static_cast<CRefString*>(t.target);
        if (textLength == 0)
            *s = "";
        else
            s->assign(reinterpret_cast<const char*>(data), static_cast<unsigned>(textLength));
        return true;
    }
    case eBuffer: {
        if (!t.target)
            return true;
        auto* b = static_cast<CByteBuffer*>(t.target);
        b->clear();
        // This is the one failure that makes deliver() stop the parse; the target has already been
        // emptied.
        if (!b->reserve(length))
            return false;
        b->append(data, length);
        return true;
    }
    case ePointer:
        // Nothing is copied: the pointer leads into the input of parse() and lives no longer than
        // it.
        if (t.target)
            *static_cast<const uint8_t**>(t.target) = data;
        if (t.extra)
            *static_cast<int*>(t.extra) = length;
        return true;
    case eCallback:
        if (t.target)
            static_cast<CChunkCallback*>(t.target)->onChunk(tag, t.sizeOrCookie, length, data);
        return true;
    default:
        return true;
    }
}

bool CChunkParser::parse(const void* data, int length)
{
    if (length <= 0 || !data)
        return true;
    ox::ByteReader r(data, static_cast<size_t>(length));
    // One to seven bytes left at the end are ignored.
    while (r.remaining() >= 8) {
        uint32_t tag = r.u32();
        int32_t n = r.i32();
        // Compared against what remains, so a huge length cannot overflow.
        if (n < 0 || static_cast<size_t>(n) > r.remaining())
            return false;
        const uint8_t* chunk = r.current();
        // Targets are served in order of registration, and a tag without a target is skipped.
        // Chunks delivered before a failure are not undone.
        for (const Target& t : m_targets)
            if (t.tag == tag && !deliver(t, tag, chunk, n))
                return false;
        r.skip(static_cast<size_t>(n));
    }
    return true;
}
