/*
 * Creates stream track players through a factory registered at run time. With no factory, or when
 * the factory returns null, callers get a player that does nothing and reports no open stream, so
 * they need no null test. The factory is not owned here and must stay alive while it is registered
 * or a create call is using it.
 */
#include "render/stream/IStreamTrackPlayer.h"

#include <atomic>

namespace ox {

namespace {

// Never has an open stream: H.264 GOPs stay on the software path.
class NoStreamTrackPlayer : public IStreamTrackPlayer {
public:
    void setLiveSource(INetLiveSource*) override {}
    void setSpeed(int) override {}
    bool open(bool) override { return false; }
    void close() override {}
    bool hasOpenStream() override { return false; }
    bool isPlaying() override { return false; }
    void adjustWaveAudio(int) override {}
};

std::atomic<IStreamTrackPlayerFactory*> g_factory{nullptr};

} // namespace

void SetStreamTrackPlayerFactory(IStreamTrackPlayerFactory* factory)
{
    // Release pairs with the acquire loads below: a thread that sees the pointer also sees the
    // factory fully built.
    g_factory.store(factory, std::memory_order_release);
}

std::unique_ptr<IStreamTrackPlayer> CreateStreamTrackPlayer(int split, CSplitPicture* picture)
{
    if (IStreamTrackPlayerFactory* f = g_factory.load(std::memory_order_acquire))
        if (auto player = f->create(split, picture))
            return player;
    return std::make_unique<NoStreamTrackPlayer>();
}

std::unique_ptr<IStreamTrackPlayer> CreateStreamTrackPlayer(IStreamTrackHost& host, int split,
                                                            CSplitPicture* picture)
{
    if (IStreamTrackPlayerFactory* f = g_factory.load(std::memory_order_acquire))
        if (auto player = f->createFor(host, split, picture))
            return player;
    return std::make_unique<NoStreamTrackPlayer>();
}

} // namespace ox
