// Tagged chunk messages: {u32 tag, i32 length, data} back to back.
// CChunkSequence writes them, CChunkParser delivers each to its targets.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "core/text/RefString.h"

class CChunkSequence {
public:
    void clear() { m_buffer.clear(); }
    // Accepts an empty chunk, unlike CChunkWriter::AddChunk(); a negative length, or null data
    // with a positive length, returns false.
    bool addChunk(uint32_t tag, const void* data, int length);
    // Fetch this again after addChunk(), since growth may move the bytes.
    const uint8_t* data() const { return m_buffer.data(); }
    int size() const { return m_buffer.length(); }
    CByteBuffer& buffer() { return m_buffer; }

private:
    CByteBuffer m_buffer;
};

// Receives chunks registered with CChunkParser::addCallback.
class CChunkCallback {
public:
    virtual ~CChunkCallback() = default;
    // The data points into the message being parsed, so copy what must outlast it.
    virtual void onChunk(uint32_t tag, int cookie, int length, const uint8_t* data) = 0;
};

class CChunkParser {
public:
    enum Kind : int32_t { eFixed = 0, eString = 1, eBuffer = 2, ePointer = 3, eCallback = 4 };

    void clear() { m_targets.clear(); }
    void addFixed(uint32_t tag, void* target, int size);
    void addString(uint32_t tag, CRefString* target);
    void addBuffer(uint32_t tag, CByteBuffer* target);
    void addPointer(uint32_t tag, const uint8_t** dataTarget, int* lengthTarget);
    void addCallback(uint32_t tag, CChunkCallback* callback, int cookie);

    bool parse(const void* data, int length);

private:
    struct Target {
        uint32_t tag;
        int32_t kind;
        // Byte size for eFixed, cookie for eCallback, 0 for the other kinds.
        int32_t sizeOrCookie;
        // Untyped and not owned; kind decides the cast in deliver(), so both must be set together.
        void* target;
        // The length target of ePointer, null otherwise.
        void* extra;
    };
    bool deliver(const Target& t, uint32_t tag, const uint8_t* data, int length);

    std::vector<Target> m_targets;
};
