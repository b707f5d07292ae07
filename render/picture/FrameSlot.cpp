#include "render/picture/FrameSlot.h"

#include <cstring>
#include <new>

#include "core/data/TimeStamp.h"

namespace ox {

bool CFrameSlot::store(int32_t frameMode, const void* data, size_t length)
{
    if (length && !data)
        return false;
    // The block holds the frame and zeros after it; it grows as a vector
    // does (by doubling), so slowly growing frames do not take new memory
    // each time.
    try {
        if (m_block.size() < length)
            m_block.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (length)
        std::memcpy(m_block.data(), data, length);
    if (m_block.size() > length)
        std::memset(m_block.data() + length, 0, m_block.size() - length);
    if (m_length == 0)
        arrivalMs = NowMs();
    m_length = length;
    mode = frameMode;
    m_valid = 1;
    return true;
}

void CFrameSlot::release()
{
    std::vector<uint8_t>().swap(m_block);
    std::vector<uint8_t>().swap(second);
    m_length = 0;
    mode = 0;
    arrivalMs = 0;
    m_valid = 0;
}

void CFrameSlot::consume()
{
    std::vector<uint8_t>().swap(second);
    m_length = 0;
    m_valid = 0;
}

} // namespace ox
