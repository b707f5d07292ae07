// CBaseRenderer: the renderer that consumes the buffers of the RTP playback
// chain. The video and audio renderers derive from it and supply the clock
// and the onProcess/onFinish/onStop/onGetBufferMS steps.
#pragma once

#include <atomic>
#include <cstdint>

class CBuffer;

// A clock: maps the time a caller would use without one to the renderer's time.
class ITimeBase {
public:
    virtual ~ITimeBase() = default;
    virtual int64_t getTime(int64_t proposedMs) = 0;
};

// process, getBufferMS and stop run on the RTP client's controller thread;
// the setters may come from the stream decoder's thread. The flags they touch
// are atomic; the base has no lock of its own.
class CBaseRenderer : public ITimeBase {
public:
    CBaseRenderer() = default;
    ~CBaseRenderer() override;
    CBaseRenderer(const CBaseRenderer&) = delete;
    CBaseRenderer& operator=(const CBaseRenderer&) = delete;

    // Hands the buffer to onProcess unless finish came in meanwhile; always 0.
    virtual int process(CBuffer& buffer);
    // Ends the run: forgets the anchors and calls onFinish.
    virtual void finish();
    // Forgets the anchors, the reverse flag and the re-anchor value.
    virtual void reset();
    virtual void stop() { onStop(); }
    virtual int getBufferMS() { return onGetBufferMS(); }
    virtual void setTimeBase(ITimeBase* timeBase) { m_timeBase = timeBase; }
    virtual void setMute(bool) {}
    virtual bool getMute() { return false; }
    virtual void drop(int64_t) {}
    virtual void setVolume(double) {}
    virtual void setReverse(bool reverse) { m_reverse = reverse; }
    virtual void setReanchor(int value) { m_reanchor = value; }

    ITimeBase* timeBase() const { return m_timeBase; }
    bool isFirst() const { return m_first; }
    bool isFinished() const { return m_finished; }
    bool isReverse() const { return m_reverse; }
    int reanchor() const { return m_reanchor; }
    int64_t wallAnchorMs() const { return m_wallAnchorMs; }
    int64_t streamAnchorMs() const { return m_streamAnchorMs; }
    int64_t lastTimeMs() const { return m_lastTimeMs; }

protected:
    virtual bool onProcess(CBuffer& buffer) = 0;
    virtual void onFinish() = 0;
    virtual void onStop() = 0;
    virtual int onGetBufferMS() = 0;

    std::atomic<int64_t> m_lastTimeMs{0};     // time of the last accepted buffer
    std::atomic<int64_t> m_wallAnchorMs{0};   // wall clock at the anchor; 0 = none
    std::atomic<int64_t> m_streamAnchorMs{0}; // buffer time at the anchor
    ITimeBase* m_timeBase = this;             // stored only
    std::atomic<int> m_reanchor{0};           // nonzero: every video buffer drops the anchor
    std::atomic<bool> m_reverse{false};       // stream time falls as wall time passes
    std::atomic<bool> m_first{true};          // nothing processed since start, reset or finish
    std::atomic<bool> m_finished{false};      // finish called, nothing processed since

private:
    void forgetAnchors();
};
