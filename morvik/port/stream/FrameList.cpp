/*
 * Makes picture nodes with 64-byte aligned pixels and moves them through deques that own them by
 * raw pointer. Adding hands a node to the list; removing hands it back to the caller, who must
 * then free it or add it again, while peeking leaves it with the list. Null from a remove or a
 * peek stands for an empty list and for a lock timeout alike.
 */
#include "morvik/port/stream/FrameList.h"

#include <chrono>
#include <new>

namespace morvik {
namespace {
constexpr std::chrono::milliseconds kWait(1000);
}

FrameNode* FrameNode::make(int32_t size, int32_t index)
{
    if (size <= 0)
        return nullptr;
    auto* node = new (std::nothrow) FrameNode;
    if (!node)
        return nullptr;
    node->block.reset(new (std::nothrow) uint8_t[size_t(size) + 64]);
    if (!node->block) {
        delete node;
        return nullptr;
    }
    // The shift is 0 to 63 bytes, which the 64 extra bytes cover: an address that is 16 modulo 64
    // moves up by 48, an aligned one stays.
    const uintptr_t raw = reinterpret_cast<uintptr_t>(node->block.get());
    node->picture = node->block.get() + ((64 - (raw & 63)) & 63);
    node->size = size;
    node->index = index;
    return node;
}

void CFrameList::addTail(FrameNode* node)
{
    std::unique_lock lock(m_lock, kWait);
    if (lock && node)
        m_nodes.push_back(node);
}

void CFrameList::addHead(FrameNode* node)
{
    std::unique_lock lock(m_lock, kWait);
    if (lock && node)
        m_nodes.push_front(node);
}

FrameNode* CFrameList::removeHead()
{
    std::unique_lock lock(m_lock, kWait);
    if (!lock || m_nodes.empty())
        return nullptr;
    FrameNode* n = m_nodes.front();
    m_nodes.pop_front();
    return n;
}

FrameNode* CFrameList::removeTail()
{
    std::unique_lock lock(m_lock, kWait);
    if (!lock || m_nodes.empty())
        return nullptr;
    FrameNode* n = m_nodes.back();
    m_nodes.pop_back();
    return n;
}

FrameNode* CFrameList::peekHead()
{
    std::unique_lock lock(m_lock, kWait);
    return lock && !m_nodes.empty() ? m_nodes.front() : nullptr;
}

FrameNode* CFrameList::peekTail()
{
    std::unique_lock lock(m_lock, kWait);
    return lock && !m_nodes.empty() ? m_nodes.back() : nullptr;
}

// A result of -1 covers a lock timeout too.
int32_t CFrameList::headStamp()
{
    std::unique_lock lock(m_lock, kWait);
    return lock && !m_nodes.empty() ? m_nodes.front()->stamp : -1;
}

int32_t CFrameList::count()
{
    std::unique_lock lock(m_lock, kWait);
    return lock ? int32_t(m_nodes.size()) : 0;
}

void CFrameList::removeAll()
{
    std::unique_lock lock(m_lock, kWait);
    for (FrameNode* n : m_nodes)
        delete n;
    m_nodes.clear();
}

} // namespace morvik
