/*
 * Shares one card library handle per card index among its clients, with a single mutex around the
 * tables. Acquiring opens the handle on need and counts the caller, while plain opening does not
 * count. A forced close ignores the count, and a client's later release is then recognised by its
 * handle no longer matching the table.
 */
#include "talnor/CardChannels.h"

#include "platform/outside/cardlib/CardLib.h"

namespace talnor {

CardChannels::CardChannels()
{
    // Negative means closed; 0 counts as an open handle.
    m_handles.fill(-1);
}

int32_t CardChannels::openLocked(int32_t cardIndex, int32_t& handle)
{
    // The caller must hold m_lock and have checked the index. On failure the table and the
    // caller's handle stay unchanged.
    if (m_handles[size_t(cardIndex)] < 0) {
        int32_t opened = -1;
        const int32_t result = HW_ChannelOpen(cardIndex, &opened);
        if (result != 0)
            return result;
        m_handles[size_t(cardIndex)] = opened;
        m_clients[size_t(cardIndex)] = 0;
    }
    handle = m_handles[size_t(cardIndex)];
    return 0;
}

int32_t CardChannels::acquire(int32_t cardIndex, int32_t& handle)
{
    if (cardIndex < 0 || cardIndex >= kCardIndices)
        return -1;
    std::lock_guard lock(m_lock);
    const int32_t result = openLocked(cardIndex, handle);
    if (result == 0)
        ++m_clients[size_t(cardIndex)];
    return result;
}

int32_t CardChannels::open(int32_t cardIndex, int32_t& handle)
{
    if (cardIndex < 0 || cardIndex >= kCardIndices)
        return -1;
    std::lock_guard lock(m_lock);
    return openLocked(cardIndex, handle);
}

void CardChannels::release(int32_t cardIndex, int32_t handle)
{
    if (cardIndex < 0 || cardIndex >= kCardIndices)
        return;
    std::lock_guard lock(m_lock);
    if (m_handles[size_t(cardIndex)] != handle)
        return; // closed meanwhile (a reset or a release of the device)
    // With two clients the first release goes from 2 to 1 and keeps the handle, the second reaches
    // 0 and closes it.
    if (--m_clients[size_t(cardIndex)] > 0)
        return;
    HW_ChannelClose(handle);
    m_handles[size_t(cardIndex)] = -1;
    m_clients[size_t(cardIndex)] = 0;
}

void CardChannels::close(int32_t cardIndex)
{
    if (cardIndex < 0 || cardIndex >= kCardIndices)
        return;
    std::lock_guard lock(m_lock);
    if (m_handles[size_t(cardIndex)] >= 0)
        HW_ChannelClose(m_handles[size_t(cardIndex)]);
    m_handles[size_t(cardIndex)] = -1;
    m_clients[size_t(cardIndex)] = 0;
}

void CardChannels::closeAll()
{
    // close() takes the lock for each index; holding it here as well would deadlock, as std::mutex
    // is not recursive.
    for (int32_t i = 0; i < kCardIndices; ++i)
        close(i);
}

int32_t CardChannels::handleOf(int32_t cardIndex)
{
    if (cardIndex < 0 || cardIndex >= kCardIndices)
        return -1;
    std::lock_guard lock(m_lock);
    return m_handles[size_t(cardIndex)];
}

CardChannels& cardChannels()
{
    static CardChannels channels;
    return channels;
}

} // namespace talnor
