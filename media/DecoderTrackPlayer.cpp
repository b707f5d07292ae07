#include "media/DecoderTrackPlayer.h"

#include "media/NetLiveSource.h"
#include "tracks/records/ResultEntry.h"

namespace ox {

TrackGop* CDecoderTrackOwner::gopOf(int slot)
{
    if (slot < 0 || slot >= int(m_gops.size()))
        return nullptr;
    const CResultEntry* e = m_host.trackSlotEntry(slot);
    if (!e)
        return nullptr;
    TrackGop& g = m_gops[size_t(slot)];
    const int32_t length = e->videoLength > 0 ? int32_t(e->videoLength) : int32_t(e->data.length());
    // Written only when the slot holds another GOP: Morvik's threads read the record.
    // GOPs are numbered in the order they are first seen, which is stream order.
    // A slot filled again reuses its buffer, and a GOP of the same size has the
    // same data, length and count: its place in the track and its first
    // picture's time tell it apart.
    const GopKey key{e->description.gopPosition, e->entries.empty() ? 0 : e->entries.front().timeMs,
                     e->entries.empty() ? 0 : e->entries.front().frameNumber};
    GopKey& seen = m_keys[size_t(slot)];
    if (g.data != e->data.data() || g.length != length || g.entryCount != int32_t(e->entries.size()) ||
        !(seen == key)) {
        seen = key;
        g.data = e->data.data();
        g.length = length;
        g.entryCount = int32_t(e->entries.size());
        g.gopNumber = m_nextNumber++;
        g.unitLength = uint32_t(e->description.unitLength);
        g.header.assign(e->setup.data(), e->setup.data() + std::max(0, e->setupLength));
        g.held = true;
    }
    return &g;
}

int CDecoderTrackOwner::slotOf(const TrackGop* gop) const
{
    for (size_t i = 0; i < m_gops.size(); ++i)
        if (&m_gops[i] == gop)
            return int(i);
    return -1;
}

TrackGop* CDecoderTrackOwner::currentGop()
{
    return gopOf(m_host.trackCurrentSlot());
}

int CDecoderTrackOwner::selectGop(TrackGop* gop)
{
    return m_host.trackSelectSlot(slotOf(gop)) ? 0 : 1;
}

void CDecoderTrackOwner::releaseGop(TrackGop* gop)
{
    if (gop)
        gop->held = false;
    m_host.trackReleaseSlot(slotOf(gop));
}

void CDecoderTrackOwner::lockSlots()
{
    m_host.trackLockSlots();
    m_queue.clear();
    for (int slot : m_host.trackPendingSlots())
        if (TrackGop* gop = gopOf(slot))
            m_queue.push_back(gop);
}

void CDecoderTrackOwner::unlockSlots()
{
    std::vector<int>& pending = m_host.trackPendingSlots();
    pending.clear();
    for (const TrackGop* gop : m_queue)
        pending.push_back(slotOf(gop));
    m_host.trackUnlockSlots();
}

uint16_t CDecoderTrackOwner::volumeWord()
{
    return m_source ? m_source->volumeWord() : 0;
}

CDecoderTrackPlayer::CDecoderTrackPlayer(IStreamTrackHost& host, CNetLiveSource* source, CMorvikCalls& calls,
                                         CMediaClock& clock)
    : m_owner(host, source), m_player(m_owner, source ? &source->registries() : nullptr, calls, clock)
{
}

bool CDecoderTrackPlayer::open(bool bufferMode)
{
    // Source-buffer playback runs Morvik in real-time mode, stored tracks in file mode.
    return m_player.open(bufferMode);
}

} // namespace ox
