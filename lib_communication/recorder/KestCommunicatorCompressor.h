// Payload compression of recorder links that run through a relaying server:
// every command and answer payload is one raw deflate stream (no header, no
// checksum, no length prefix of its own).
//
// One object per communicator, used on its thread only. The output buffers
// are kept between calls and only grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct z_stream_s;

class CPayloadCompressor {
public:
    // Room reserved in each output buffer when the compressor starts.
    static constexpr size_t kInitialRoom = 0x8000;

    CPayloadCompressor();
    ~CPayloadCompressor();
    CPayloadCompressor(const CPayloadCompressor&) = delete;
    CPayloadCompressor& operator=(const CPayloadCompressor&) = delete;

    // Starts both streams (default level, window 2^15, memory level 8); false
    // when either cannot start (nothing is left running then).
    bool start();
    // Ends both streams; the buffers are emptied and released.
    void end();
    bool isStarted() const { return m_started; }

    // Deflates the whole payload. The result stays valid until the next call;
    // false when the stream fails.
    bool compress(const void* data, size_t length);
    const uint8_t* compressedData() const { return m_out.data(); }
    size_t compressedLength() const { return m_outLength; }

    // Inflates one payload, producing at most `maxLength` bytes: input that
    // would inflate to more, that is not a complete deflate stream, or that is
    // corrupt fails, and the result is empty.
    bool decompress(const void* data, size_t length, size_t maxLength);
    const uint8_t* decompressedData() const { return m_inLength ? m_in.data() : nullptr; }
    size_t decompressedLength() const { return m_inLength; }

private:
    z_stream_s* m_deflate = nullptr;
    z_stream_s* m_inflate = nullptr;
    bool m_started = false;
    std::vector<uint8_t> m_out;  // compressed payload of the last send
    size_t m_outLength = 0;
    std::vector<uint8_t> m_in;   // inflated payload of the last answer
    size_t m_inLength = 0;
};
