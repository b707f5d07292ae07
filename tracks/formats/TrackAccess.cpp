/*
 * Holds what the track formats share: the picture range and current position, the picture buffer,
 * the closing of the source, and default answers for operations a format does not support.
 * Subclasses set the range and call AllocateBuffer while opening, and ReadPicture and ReadHeader
 * forward to their sized versions with the buffer's capacity. CloseBase returns all of this state
 * to its initial values, so an object can be opened again.
 */
#include "tracks/formats/TrackAccess.h"

#include <algorithm>
#include <new>

#include "tracks/drives/DataSource.h"
#include "tracks/records/ResultEntry.h"

CTrackAccess::CTrackAccess() = default;

CTrackAccess::~CTrackAccess()
{
    // The subclass's destructor has closed; only memory is left to free here
    // (the source may already be gone).
    m_buffer.reset();
}

bool CTrackAccess::SetPosition(int32_t n)
{
    const int32_t count = GetPictureCount();
    bool unchanged = true;
    if (n < 0) {
        n = 0;
        unchanged = false;
    }
    if (n >= count) {
        // With first 250 and last 1249, n = 1000 becomes 999 and current 1249. On an empty track n
        // ends up as -1, placing current just below first.
        n = count - 1;
        unchanged = false;
    }
    const int64_t current = int64_t(m_first) + n;
    m_current = FitsPictureNumber(current) ? static_cast<int32_t>(current) : m_first;
    return unchanged;
}

int32_t CTrackAccess::GetPictureCount() const
{
    // Formed in 64 bits because last - first + 1 can exceed 32 bits at the extremes; the result is
    // then clamped.
    const int64_t count = int64_t(m_last) - m_first + 1;
    return count > INT32_MAX ? INT32_MAX : count < INT32_MIN ? INT32_MIN : static_cast<int32_t>(count);
}

int64_t CTrackAccess::GetPosition() const
{
    return int64_t(m_current) - m_first;
}

TrackRun CTrackAccess::GetRun(int i) const
{
    if (i < 0 || i >= m_runCount)
        return {};
    return m_runs[static_cast<size_t>(i)];
}

bool CTrackAccess::WriteSlot(int32_t)
{
    return false;
}

void CTrackAccess::Close()
{
    CloseBase();
}

bool CTrackAccess::Create(CDataSource*, const TrackCreateParams&)
{
    return false;
}

bool CTrackAccess::ReadPicture()
{
    return ReadPictureSized(m_capacity);
}

bool CTrackAccess::ReadHeader()
{
    return ReadHeaderSized(m_capacity);
}

int32_t CTrackAccess::WritePicture(const void*, int32_t, bool, int32_t*, int32_t*)
{
    // Reports success without storing anything, and leaves both output values untouched.
    return eTrackWriteOk;
}

bool CTrackAccess::Preallocate()
{
    return false;
}

bool CTrackAccess::Restart()
{
    return false;
}

bool CTrackAccess::SaveState()
{
    return false;
}

GopSummary CTrackAccess::ReadGop(int64_t, CResultEntry&, bool)
{
    return {};
}

int64_t CTrackAccess::FindKeyPicture(int64_t, bool)
{
    return 0;
}

int64_t CTrackAccess::GetMeanPictureSize()
{
    return 0;
}

bool CTrackAccess::IsDirty()
{
    return m_dirty != 0;
}

bool CTrackAccess::BeginFinish()
{
    return false;
}

bool CTrackAccess::FinishStep()
{
    return false;
}

bool CTrackAccess::IsFinished()
{
    return false;
}

bool CTrackAccess::CanAppend()
{
    return false;
}

bool CTrackAccess::IsTimeOrdered()
{
    return true;
}

void CTrackAccess::CopyStateTo(CTrackAccess&) {}

void CTrackAccess::AddProgress(int32_t, int32_t, const CTrackAccess&) {}

void CTrackAccess::CloseBase()
{
    m_buffer.reset();
    // A subclass whose Open fails must clear m_source before calling this, or the caller's source
    // would be closed.
    if (m_source)
        m_source->Close();
    m_searchItems.clear();
    m_searchItems.shrink_to_fit();
    m_entry.Destroy();
    m_capacity = 0;
    m_length = 0;
    m_slotCount = 0;
    m_first = 0;
    m_last = 0;
    m_current = 0;
    m_userValue = 0;
    m_changed = 0;
    m_source = nullptr;
    m_dirty = 0;
    m_runCount = 0;
    m_runs.fill({});
}

bool CTrackAccess::AllocateBuffer(int32_t capacity)
{
    // The old buffer goes first, so two are never held at once, and any failure leaves no buffer
    // with capacity 0.
    m_buffer.reset();
    m_capacity = 0;
    m_length = 0;
    if (capacity <= 0)
        return false;
    m_buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]());
    if (!m_buffer)
        return false;
    m_capacity = capacity;
    return true;
}

void CTrackAccess::DescribeEntryAndItems(CListCursor& cursor)
{
    const bool hasItems = !m_searchItems.empty();
    cursor.SetOwner(&m_entry, hasItems ? 1 : 0, 1);
    if (hasItems)
        cursor.Init(m_searchItems.data(), static_cast<int>(m_searchItems.size()));
    else
        cursor.Init(nullptr, 0);
}

void CTrackAccess::CopyRangeTo(CTrackAccess& other, bool withRuns) const
{
    other.m_first = m_first;
    other.m_last = m_last;
    // The slot count never shrinks: 80 in the other and 100 here gives 100, the reverse also 100.
    // The other's current picture is left as it is.
    other.m_slotCount = std::max(other.m_slotCount, m_slotCount);
    if (withRuns) {
        other.m_runCount = m_runCount;
        other.m_runs = m_runs;
    }
}
