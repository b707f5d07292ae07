// Decoded-picture nodes and the two lists a port keeps them in: the free
// nodes and the display queue. Each list operation takes the list's own lock
// (1000 ms at most) and does nothing when it cannot get it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "morvik/port/support/TimedMutex.h"

namespace morvik {

struct FrameNode {
    std::unique_ptr<uint8_t[]> block; // picture size + 64 bytes
    uint8_t* picture = nullptr;        // 64-byte aligned YV12 picture inside block
    int32_t size = 0;
    int32_t stamp = 0;    // 1/64 s from the stream's time base
    int32_t interval = 0; // ms on screen, 0: unknown
    int32_t index = 0;
    int32_t frameNumber = 0;
    int32_t width = 0;  // padded size of the picture
    int32_t height = 0;
    int32_t visibleWidth = 0; // the real picture inside the padded one
    int32_t visibleHeight = 0;
    // The node set it belongs to: a size change makes new nodes, and a node
    // of an older set that comes back is freed, never refilled.
    uint32_t generation = 0;

    // A node with a picture of `size` bytes; null when memory is short.
    static FrameNode* make(int32_t size, int32_t index);
};

class CFrameList {
public:
    CFrameList() = default;
    ~CFrameList() { removeAll(); }
    CFrameList(const CFrameList&) = delete;
    CFrameList& operator=(const CFrameList&) = delete;

    void addTail(FrameNode* node);
    void addHead(FrameNode* node);
    FrameNode* removeHead();
    FrameNode* removeTail();
    FrameNode* peekHead();
    FrameNode* peekTail();
    int32_t headStamp(); // -1 when empty
    int32_t count();
    // Frees every node.
    void removeAll();

private:
    TimedMutex m_lock; // guards m_nodes
    std::deque<FrameNode*> m_nodes;
};

} // namespace morvik
