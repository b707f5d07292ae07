/*
 * Holds what a handler works with: a command queue, a search filter and a decoder channel. The
 * channel gets a registry handle once setUnit has run, and the destructor takes that handle back.
 * Results leave through post, which just returns false until an answer list is set.
 */
#include "lib_communication/split/stream/ComElementBase.h"

#include <new>

#include "tracks/queue/DecoderCommandQueue.h"

CComElementBase::CComElementBase() : m_channel(std::make_shared<CDecoderCommandQueue>())
{
    m_filter.reset();
}

CComElementBase::~CComElementBase()
{
    if (m_channelHandle != 0)
        CDecoderQueueRegistry::instance().remove(m_channelHandle);
}

void CComElementBase::setUnit(int unit)
{
    // The same split again keeps its handle, so one already announced stays valid. Another split
    // gets a new handle for the same channel object.
    if (unit == m_unit && m_channelHandle != 0)
        return;
    if (m_channelHandle != 0)
        CDecoderQueueRegistry::instance().remove(m_channelHandle);
    m_unit = unit;
    m_channelHandle = CDecoderQueueRegistry::instance().add(unit, m_channel);
}

bool CComElementBase::queueCommand(const CCommandSnapshot& snapshot, const void* data, size_t length)
{
    // Running out of memory is reported as false and leaves the queue as it was, since the entry
    // is built completely before it is appended.
    try {
        QueuedCommand entry;
        entry.snapshot = snapshot;
        if (data && length > 0) {
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            entry.data.assign(bytes, bytes + length);
        }
        m_commands.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CComElementBase::post(int32_t type, int32_t id, const void* data, size_t length)
{
    if (!m_answers)
        return false;
    return m_answers->add(type, id, static_cast<int32_t>(data ? length : 0), data);
}

void CComElementBase::postStatus(int32_t code)
{
    post(0, code);
}

void CComElementBase::clearCommands()
{
    m_commands.clear();
    m_trackOpen = false;
    m_endReached = 0;
    m_sTrackMode = false;
    m_pending.removeAll();
}

void CComElementBase::setCriterion(int index, std::string_view text)
{
    m_filter.setCriterionText(index, text);
}

void CComElementBase::setFilterData(uint32_t length, const void* bytes)
{
    m_filter.setRawData(bytes ? length : 0, bytes);
}

void CComElementBase::setTimeWindow(int64_t from, int64_t to)
{
    m_filter.setFrom(from != 0, from);
    m_filter.setTo(to != 0, to);
}

void CComElementBase::postToChannel(const std::vector<CDecoderCommand>& commands)
{
    m_channel->post(commands);
}
