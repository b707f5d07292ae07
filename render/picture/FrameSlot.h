// One slot of a split picture's frame ring: a received frame waiting to be
// decoded, with the picture mode it came with and when it arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ox {

class CFrameSlot {
public:
    // Copies the frame in (the block grows when needed, never shrinks); the
    // arrival time is recorded when the slot was empty. False when the block
    // cannot grow.
    bool store(int32_t mode, const void* data, size_t length);
    // Frees both blocks and clears everything.
    void release();
    // The frame was used: the second block goes, the data block stays for
    // the next frame.
    void consume();
    // Keeps only the first bytes of the frame.
    void truncate(size_t length)
    {
        if (length < m_length)
            m_length = length;
    }

    const uint8_t* data() const { return m_block.data(); }
    uint8_t* mutableData() { return m_block.data(); }
    size_t length() const { return m_length; }
    size_t capacity() const { return m_block.size(); }
    bool valid() const { return m_valid != 0; }

    // State a codec keeps per frame.
    std::vector<uint8_t> second;
    int32_t mode = 0;
    int64_t arrivalMs = 0;

private:
    std::vector<uint8_t> m_block;
    size_t m_length = 0;
    uint8_t m_valid = 0;
};

} // namespace ox
