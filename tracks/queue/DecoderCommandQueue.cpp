/*
 * Carries decoder commands from a writer to a consumer, along with 32 GOP slots and a report that
 * flows back. The writer fills a free slot, marks it with setInUse and posts a GOP-ready; take()
 * hands over the commands and marks such slots held until setInUse clears them or a later open
 * lets them go. Commands, slot marks, epochs and report share one mutex. The registry maps integer
 * handles to queues through weak pointers, so it does not keep a queue alive, and the attach frame
 * carries such a handle.
 */
#include "tracks/queue/DecoderCommandQueue.h"

#include <cstring>

#include "core/data/ByteStream.h"

CDecoderCommandQueue::CDecoderCommandQueue() : m_event(oxp::EventReset::eAuto, false)
{
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[static_cast<size_t>(i)].index = i;
}

void CDecoderCommandQueue::post(const CDecoderCommand& command)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(command);
        // The stamp is set on the queued copy, under the same lock as noteAttach, so it tells
        // exactly how many attaches came before this command.
        m_commands.back().attachStamp.count = m_attachCount;
        m_report.commandsSeen = 0;
    }
    m_event.set();
}

void CDecoderCommandQueue::post(const std::vector<CDecoderCommand>& commands)
{
    if (commands.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const CDecoderCommand& c : commands) {
            m_commands.push_back(c);
            m_commands.back().attachStamp.count = m_attachCount;
        }
        m_report.commandsSeen = 0;
    }
    m_event.set();
}

void CDecoderCommandQueue::freeLocked(Slot& s)
{
    // A GOP-ready left in the queue would send the consumer to a slot that is now empty or
    // refilled with another GOP. The caller must already hold the mutex.
    std::erase_if(m_commands, [&s](const CDecoderCommand& c) {
        return c.code == CDecoderCommand::kGopReady && c.slot == s.index;
    });
    s.inUse = 0;
    s.held = 0;
    s.entry.Clear();
}

void CDecoderCommandQueue::restart(const std::vector<CDecoderCommand>& commands)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A close not yet taken still reaches the consumer before the open.
        std::erase_if(m_commands, [](const CDecoderCommand& c) { return c.code != CDecoderCommand::kClose; });
        for (Slot& s : m_slots)
            if (!s.held)
                freeLocked(s);
        // Slots filled from here on get the new epoch, while held ones keep their older number.
        // That difference is what lets take() tell them apart later.
        ++m_epoch;
        // An open does not detach the consumer, so enabled survives while the other report fields
        // return to their defaults.
        const uint8_t enabled = m_report.enabled;
        m_report = Report();
        m_report.enabled = enabled;
        for (const CDecoderCommand& c : commands) {
            m_commands.push_back(c);
            m_commands.back().attachStamp.count = m_attachCount;
        }
    }
    m_event.set();
}

void CDecoderCommandQueue::noteAttach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_attachCount;
}

uint32_t CDecoderCommandQueue::attachCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attachCount;
}

std::vector<CDecoderCommand> CDecoderCommandQueue::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The consumer carried out the open it took last time: the slots it held
    // before that open are no longer read.
    if (m_forgottenEpoch < m_takenEpoch) {
        // Example: a slot filled in epoch 0 is held when restart raises the epoch to 1. The take
        // that returns the open sets m_takenEpoch to 1 but leaves the slot alone; the next take
        // arrives here and frees it, because 0 < 1. Slots filled after the open have epoch 1 and
        // stay held.
        m_forgottenEpoch = m_takenEpoch;
        for (Slot& s : m_slots)
            if (s.held && s.epoch < m_forgottenEpoch) {
                s.inUse = 0;
                s.held = 0;
            }
    }
    // The consumer drops whatever follows a close in its own list: an open
    // queued behind a close waits for the next take.
    auto end = m_commands.begin();
    // With halt, close, open, position queued, this take returns halt and close, and the next one
    // returns open and position. A close followed by anything other than an open does not end the
    // batch.
    while (end != m_commands.end()) {
        const bool closing = end->code == CDecoderCommand::kClose;
        ++end;
        if (closing && end != m_commands.end() && end->code == CDecoderCommand::kOpen)
            break;
    }
    std::vector<CDecoderCommand> out(m_commands.begin(), end);
    m_commands.erase(m_commands.begin(), end);
    // The event resets itself when a wait succeeds, so without setting it again the consumer could
    // sleep while commands are still queued.
    if (!m_commands.empty())
        m_event.set();
    bool gopTaken = false;
    for (const CDecoderCommand& c : out) {
        if (c.code == CDecoderCommand::kGopReady && c.slot >= 0 && c.slot < kSlotCount) {
            m_slots[static_cast<size_t>(c.slot)].held = 1;
            gopTaken = true;
        } else if (c.code == CDecoderCommand::kOpen) {
            // restart drops older opens before it raises the epoch, so an open found in the queue
            // belongs to the current epoch.
            m_takenEpoch = m_epoch;
        }
    }
    m_report.commandsSeen = 1;
    // A consumer that takes a GOP no longer waits for data: a wish for data
    // from before it must not read as one after it.
    if (gopTaken)
        m_report.needData = 0;
    m_reportChanged.notify_all();
    return out;
}

size_t CDecoderCommandQueue::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands.size();
}

// Only looks; the slot is not reserved. Until setInUse marks it, another call returns the same
// index.
int CDecoderCommandQueue::freeSlot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Slot& s : m_slots)
        if (!s.inUse)
            return s.index;
    return -1;
}

void CDecoderCommandQueue::setInUse(int index, bool inUse)
{
    if (index < 0 || index >= kSlotCount)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& s = m_slots[static_cast<size_t>(index)];
    if (inUse && s.held) {
        s.inUse = 1;  // the consumer marks a slot it holds
        return;
    }
    // Giving a slot back clears held too, which makes it available for refilling. Marking a free
    // slot records the current epoch, which take() compares after an open.
    s.inUse = inUse ? 1 : 0;
    s.held = 0;
    if (inUse)
        s.epoch = m_epoch;
}

bool CDecoderCommandQueue::held(int index) const
{
    if (index < 0 || index >= kSlotCount)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[static_cast<size_t>(index)].held != 0;
}

int CDecoderCommandQueue::releaseUnheld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int held = 0;
    // Slots in use but not held are those whose GOP-ready is still unread, so they can be taken
    // back. With 3 held and 5 unread slots, the 5 are freed and 3 is returned.
    for (Slot& s : m_slots) {
        if (s.held)
            ++held;
        else if (s.inUse)
            freeLocked(s);
    }
    return held;
}

bool CDecoderCommandQueue::inUse(int index) const
{
    if (index < 0 || index >= kSlotCount)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[static_cast<size_t>(index)].inUse != 0;
}

void CDecoderCommandQueue::releaseAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Slot& s : m_slots) {
        s.inUse = 0;
        s.held = 0;
        s.entry.Clear();
    }
}

CDecoderCommandQueue::Report CDecoderCommandQueue::report() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_report;
}

CDecoderCommandQueue::Report CDecoderCommandQueue::takeReport()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Report report = m_report;
    // Reading and clearing under one lock means an update the consumer makes in between cannot be
    // lost.
    m_report.updated = 0;
    return report;
}

void CDecoderCommandQueue::setReport(const Report& report)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_report = report;
    }
    m_reportChanged.notify_all();
}

void CDecoderCommandQueue::clearReport()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t enabled = m_report.enabled;
        m_report = Report();
        m_report.enabled = enabled;
    }
    m_reportChanged.notify_all();
}

CDecoderQueueRegistry& CDecoderQueueRegistry::instance()
{
    static CDecoderQueueRegistry registry;
    return registry;
}

uint32_t CDecoderQueueRegistry::add(int split, std::shared_ptr<CDecoderCommandQueue> queue)
{
    if (split < 0 || split > 254 || !queue)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entries whose queue is gone are dropped on the way.
    std::erase_if(m_entries, [](const Entry& e) { return e.queue.expired(); });
    // The generation has 24 bits because the low 8 bits of the handle hold the split. Zero is
    // skipped, since generation 0 with split 0 would give handle 0, the failure value. Generation
    // 3 and split 5 give 0x305.
    m_generation = (m_generation + 1) & 0xFFFFFF;
    if (m_generation == 0)
        m_generation = 1;
    const uint32_t handle = (m_generation << 8) | static_cast<uint32_t>(split);
    m_entries.push_back({handle, queue});
    return handle;
}

void CDecoderQueueRegistry::remove(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_entries, [handle](const Entry& e) { return e.handle == handle; });
}

std::shared_ptr<CDecoderCommandQueue> CDecoderQueueRegistry::resolve(uint32_t handle, int split) const
{
    // The split is compared before the table is searched, so a handle registered for another split
    // yields null even while its queue exists.
    if (handle == 0 || splitOf(handle) != split)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.handle == handle)
            return e.queue.lock();
    return nullptr;
}

std::array<uint8_t, kDecoderAttachFrameSize> BuildDecoderAttachFrame(int32_t kind, uint32_t handle)
{
    std::array<uint8_t, kDecoderAttachFrameSize> frame{};
    std::memcpy(frame.data(), "MPEGSCOM", 8);
    ox::ByteWriter w(frame.data() + 8, 8);
    w.i32(kind);
    w.u32(handle);
    return frame;
}

bool IsDecoderAttachFrame(const void* bytes, size_t length)
{
    // Looks at the mark alone, so 8 to 15 bytes can pass here and still be refused by
    // ParseDecoderAttachFrame.
    return bytes && length >= 8 && std::memcmp(bytes, "MPEGSCOM", 8) == 0;
}

bool ParseDecoderAttachFrame(const void* bytes, size_t length, int32_t& kind, uint32_t& handle)
{
    // On failure kind and handle keep the caller's values. The kind is passed on unchecked, so the
    // caller decides which values it accepts.
    if (length < kDecoderAttachFrameSize || !IsDecoderAttachFrame(bytes, length))
        return false;
    ox::ByteReader r(static_cast<const uint8_t*>(bytes) + 8, 8);
    kind = r.i32();
    handle = r.u32();
    return true;
}
