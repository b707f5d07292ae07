// CRtpVideoClient: receives one RTP stream (video or audio) from a device,
// decodes it and shows it in a split or plays it. Its session reassembles
// frames into the frame ring on the RTP poll thread; the client's controller
// thread ("RtpVideoClient") takes them out, records them when a recorder is
// set, decodes them with the stage of the stream's kind and hands the result
// to the renderer. A change of media kind rebuilds stage and renderer.
//
// Threads and locks: the controller thread runs runOnce under the ring's
// lock; the stream decoder's thread calls the setters, start, stop and close.
// One client mutex guards the stage and renderer pointers, the names and the
// decoder host: setters, createPipeline, teardown and decoding take it. Each
// client decodes on a decoder host of its own, so a video client, an audio
// client and the stream decoder never share one. Lock order: the ring's
// lock, then the client mutex, then a renderer's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/data/Buffer.h"
#include "core/log/WorkerThread.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/RtpLayer.h"

class CBaseRenderer;
class CDecoderHost;
class CMp4Writer;
class CPayloadDecoder;
class CRtpVideoSession;
class CVideoRenderer;
class IRendererSound;
class ITimeBase;

namespace ox {
class COsdCanvas;
class COsdFont;
class CPictureOutput;
} // namespace ox

class CRtpVideoClient : public CSimpleThread {
public:
    static constexpr int32_t kDefaultFrameIntervalMs = 40;
    static constexpr unsigned kWaitMs = 1000;
    static constexpr int kAudioStopBufferMs = 20;

    CRtpVideoClient();
    ~CRtpVideoClient() override;

    virtual void clear();
    virtual void setPaintWindow(uint64_t window);
    virtual void setPort(uint16_t port, bool large);
    virtual void setEraseBackground(bool erase, uint8_t second);
    virtual int poll();
    virtual bool isActive();
    virtual bool isRunning() const { return m_running; }
    virtual bool start();
    virtual void stop();
    virtual void close();
    // Stores the dotted IPv4 address (first octet in the top byte) and
    // returns it; 0 when the text is no address, which start then refuses.
    virtual uint32_t setAddress(const char* dotted);
    virtual void runOnce();

    void setFont(ox::COsdFont* font);
    bool createPipeline(int32_t kind);
    int frameIntervalMs() const;
    void chooseReduction();
    void updateClientRect();
    void teardown();
    void setMute(bool mute);
    void setRecorder(CMp4Writer* recorder);
    void setCameraName(const char* text);
    void setSystemName(const char* text);
    void setTrackName(const char* text);
    void setBackColor(uint32_t colour);
    void setFrontColor(uint32_t colour);
    void setTimeBase(ITimeBase* timeBase);
    void setOverlayMode(int mode);

    // Another decoder host than the client's own (null: its own again).
    void setDecoderHost(CDecoderHost* host);
    // Picture settings of the stream decoder for the client's decoder host.
    void setOutputParams(double brightness, double contrast, double saturation, bool adjust, int postFlags,
                         double sharpness);
    void setDeinterlaceMode(int mode);
    void setNoiseFilterMode(int mode);
    // Runs f with the decoder host under the client mutex.
    template <class F> void withHost(F&& f)
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        f(*m_host);
    }
    void setCanvas(ox::COsdCanvas* canvas);
    void setPictureOutput(ox::CPictureOutput* output);
    // The sound device the audio renderer plays on (the program's by default).
    void setSound(IRendererSound* sound);

    // State for the stream decoder and tests.
    int32_t currentKind();
    uint16_t port() const { return m_transmission.portBase; }
    uint32_t address() const { return m_sender.ip; }
    CFrameRing& ring() { return m_ring; }
    CRtpVideoSession* session() { return m_session.get(); }
    // Runs f with the stage and renderers under the client mutex.
    template <class F> void inspect(F&& f)
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        f(m_decoder.get(), m_renderer.get(), m_video);
    }
    const CBuffer& output() const { return m_output; }

protected:
    int Run() override;

private:
    bool processFrame(CBuffer& frame);
    void present(int result);
    void record(CBuffer& frame);

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_redraw{false};
    ox::COsdFont* m_font = nullptr;
    uint32_t m_backColour = 0;
    uint32_t m_frontColour = 0xFFFFFF;
    std::atomic<int32_t> m_frameInterval{-1};
    std::string m_cameraName, m_systemName, m_trackName;
    bool m_addressValid = false;
    int32_t m_recorderTrack = -1;
    CFrameRing m_ring; // before the session, which fills it
    std::unique_ptr<CRtpVideoSession> m_session;
    uint8_t m_secondErase = 0;
    CBuffer m_output;
    std::unique_ptr<CPayloadDecoder> m_decoder;
    ITimeBase* m_timeBase = nullptr;
    std::unique_ptr<CBaseRenderer> m_renderer;
    CVideoRenderer* m_video = nullptr;
    std::unique_ptr<CDecoderHost> m_ownHost;
    CDecoderHost* m_host = nullptr; // never null
    ox::COsdCanvas* m_canvas = nullptr;
    ox::CPictureOutput* m_pictureOutput = nullptr;
    IRendererSound* m_sound = nullptr;
    int32_t m_kind = 0;
    int m_overlayMode = 1;
    RTPUDPv4TransmissionParams m_transmission;
    RTPIPv4Address m_sender;
    RTPSessionParams m_params;
    uint64_t m_window = 0;
    CMp4Writer* m_recorder = nullptr;
    CTimedSemaphore m_stopped;
    std::recursive_mutex m_lock; // the client mutex
};
