/*
 * Plays an RTP stream: the session fills a ring of frames, and a worker thread takes them out one
 * at a time, records them if a recorder is attached, decodes them and hands the result to a video
 * or audio renderer. The decoder and renderer are built from the first frame's kind and rebuilt
 * when the kind changes. Setters store their value under m_lock and, where a video renderer
 * exists, many pass it on at once; createPipeline gives the stored values to a new one. The worker
 * takes the ring's lock before m_lock, so code holding m_lock must not wait for the ring. Port and
 * address must be set before start(); close() undoes it.
 */
#include "render/rtp/RtpVideoClient.h"

#include <arpa/inet.h>

#include "codecs/base/DecoderBase.h"
#include "codecs/DecoderHost.h"
#include "codecs/output/OutputSwitches.h"
#include "core/data/MediaFormat.h"
#include "core/log/Trace.h"
#include "platform/display/GraphicOutput.h"
#include "render/renderers/AudioRenderer.h"
#include "render/picture/PictureOutput.h"
#include "render/renderers/VideoRenderer.h"
#include "render/rtp/PayloadDecoder.h"
#include "render/rtp/RtpVideoSession.h"
#include "tracks/formats/Mp4Writer.h"

namespace {

constexpr int32_t kLargeRing = 15;
constexpr int32_t kSmallRing = 10;
// A client area with a negative side or one above this is taken as unusable, and chooseReduction
// then leaves the decoder's mode as it is.
constexpr int32_t kMaxClientSide = 10000;

} // namespace

CRtpVideoClient::CRtpVideoClient()
    : CSimpleThread("RtpVideoClient"), m_session(std::make_unique<CRtpVideoSession>(&m_ring)),
      m_ownHost(std::make_unique<CDecoderHost>())
{
    // Runs in the body because it points m_host at m_ownHost, which has to exist by then.
    clear();
}

CRtpVideoClient::~CRtpVideoClient()
{
    // Joins the worker first, since it uses the ring, the decoder and the renderer until its loop
    // ends.
    close();
    teardown();
    Kill();
}

// Resets what is shown and the pointers to outside objects, which are dropped and not freed. Port,
// sender address, sound and ring keep their values.
void CRtpVideoClient::clear()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_running = false;
    m_redraw = false;
    m_font = nullptr;
    m_backColour = 0;
    m_frontColour = 0xFFFFFF;
    // Zero or below makes frameIntervalMs() answer with the default interval.
    m_frameInterval = -1;
    m_cameraName.clear();
    m_systemName.clear();
    m_trackName.clear();
    // Negative means no track yet; record() adds one with the next frame.
    m_recorderTrack = -1;
    m_timeBase = nullptr;
    m_host = m_ownHost.get();
    m_canvas = nullptr;
    m_pictureOutput = nullptr;
    m_recorder = nullptr;
    m_window = 0;
    m_overlayMode = 1;
}

void CRtpVideoClient::setPaintWindow(uint64_t window)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Kept for the next CVideoRenderer, which takes the window in its constructor, and passed to
    // the present one below.
    m_window = window;
    if (m_video)
        m_video->setPaintWindow(window);
}

void CRtpVideoClient::setPort(uint16_t port, bool large)
{
    // A receiving session writes into the ring's buffers: they stay while it is active.
    if (!m_session->IsActive())
        m_ring.setCapacity(large ? kLargeRing : kSmallRing);
    m_params.ownTimestampUnit = 1.0 / 8000.0;
    // Read by Create only, so an active session stays on its old port until it is closed and
    // started again. Port 0 makes start() fail.
    m_transmission.portBase = port;
}

void CRtpVideoClient::setEraseBackground(bool erase, uint8_t second)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_video) {
        // Asks the worker to paint the last picture again on a pass that finds no frame; a new
        // picture cancels the request.
        m_redraw = erase;
        m_video->setEraseBackground(erase);
    }
    m_secondErase = second;
}

int CRtpVideoClient::poll() { return m_session->Poll(); }

bool CRtpVideoClient::isActive() { return m_session->IsActive(); }

// False when the port is 0, the address did not parse or the session cannot be created. A session
// that is still active after stop() skips all of this and keeps its port and accept list, so a new
// address counts only after close().
bool CRtpVideoClient::start()
{
    if (!m_session->IsActive()) {
        if (m_transmission.portBase == 0 || !m_addressValid)
            return false;
        if (m_session->Create(m_params, m_transmission) < 0)
            return false;
        m_session->ClearAcceptList();
        m_session->SetReceiveMode(RTPSession::kAcceptSome);
        m_session->AddToAcceptList(m_sender);
    }
    if (!IsRunning())
        Start(oxp::ThreadPriority::eNormal);
    m_session->start();
    return true;
}

// Ends playing but leaves the session open and the decoder and renderer built, so that start() can
// resume. m_running goes first, because the loops in Run and present end on it.
void CRtpVideoClient::stop()
{
    m_running = false;
    m_redraw = false;
    m_session->stopReceiving();
    {
        // Waits for a frame in work, as runOnce holds this lock through decoding and presenting.
        CFrameRingLock hold(m_ring);
        m_ring.reset();
    }
    // Wakes a worker waiting for data, which would otherwise sleep out the rest of kWaitMs.
    m_ring.event().set();
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_renderer)
            m_renderer->finish();
    }
    // The controller sets the stop event as it leaves its loop; the thread
    // itself ends right after, and is joined.
    while (IsRunning() && !m_stopped.wait(kWaitMs)) {
    }
    Kill();
}

// The order is worker, pipeline, session, ring: each step removes a user of what the next one
// frees.
void CRtpVideoClient::close()
{
    stop();
    teardown();
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        m_recorder = nullptr;
    }
    // The poll thread ends before the ring's buffers go: the session may hold one.
    if (m_session->IsActive()) {
        m_session->Destroy();
        m_session->resetAll();
    }
    // A new capacity frees the blocks of every buffer.
    m_ring.setCapacity(m_ring.capacity());
}

void CRtpVideoClient::teardown()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_decoder.reset();
    if (m_renderer) {
        m_renderer->finish();
        m_renderer.reset();
    }
    m_frameInterval = -1;
    m_recorderTrack = -1;
    // May point at the renderer just freed, so it cannot stay. A time base given through
    // setTimeBase is forgotten too, and the next pipeline falls back to its own renderer unless
    // another is set.
    m_timeBase = nullptr;
    // Points into the object m_renderer owned, so both are cleared together.
    m_video = nullptr;
    // The output pointed into the stage's memory.
    m_output.setYUVData(nullptr);
    m_output.data = nullptr;
    m_output.length = 0;
    m_output.capacity = 0;
}

uint32_t CRtpVideoClient::setAddress(const char* dotted)
{
    in_addr parsed{};
    // inet_pton takes numeric dotted text only, not host names. Validity has its own flag because
    // an all-zero address parses well and also yields 0.
    m_addressValid = dotted && inet_pton(AF_INET, dotted, &parsed) == 1;
    m_sender.ip = m_addressValid ? ntohl(parsed.s_addr) : 0;
    // Port 0 accepts the sender from any source port.
    m_sender.port = 0;
    return m_sender.ip;
}

int CRtpVideoClient::Run()
{
    m_running = true;
    SignalStarted();
    while (m_running)
        runOnce();
    // Tells stop() that the loop is over; only the thread's own exit remains to be joined.
    m_stopped.set();
    return 0;
}

// One pass of the worker: a frame if there is one, else a picture the decoder still holds, else a
// requested redraw. The audio check takes m_lock in its own block and lets go before the ring is
// locked, which keeps the lock order.
void CRtpVideoClient::runOnce()
{
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        // Without a video renderer this is the audio case: once less than kAudioStopBufferMs is
        // left to play, the renderer is stopped.
        if (!m_video && m_renderer && m_renderer->getBufferMS() < kAudioStopBufferMs)
            m_renderer->stop();
    }
    CFrameRingLock hold(m_ring);
    if (!m_ring.hasData()) {
        // The lock is given up for the wait so that the session can put a frame in.
        m_ring.unlock();
        m_ring.event().wait(kWaitMs);
        m_ring.lock();
    }
    // Asked again, since the wait also ends by timeout or because stop() set the event.
    CBuffer* frame = m_ring.hasData() ? m_ring.acquireRead() : nullptr;
    std::lock_guard<std::recursive_mutex> client(m_lock);
    if (frame) {
        processFrame(*frame);
        return;
    }
    // The stream paused or ended: a picture the stage holds back for its
    // turn goes out now.
    if (m_decoder && m_renderer && m_decoder->flush(m_output) == CPayloadDecoder::kDecoded) {
        present(CPayloadDecoder::kDecoded);
        return;
    }
    if (m_video && m_redraw && m_output.planeY && m_output.planeU && m_output.planeV) {
        m_video->reDraw(&m_output, nullptr, true);
        m_redraw = false;
    }
}

// Under the ring's lock and the client mutex. False when no pipeline could
// be built for the frame's kind.
bool CRtpVideoClient::processFrame(CBuffer& frame)
{
    if (!frame.format) {
        // A frame without a format cannot be matched to a decoder; it is given back and counts as
        // handled.
        m_ring.releaseRead();
        return true;
    }
    // m_kind changes only when a pipeline was built. After an unsupported kind, a frame of the
    // earlier kind therefore equals m_kind, finds no decoder and has its pipeline built again.
    const int32_t kind = frame.format->GetCode();
    if (kind != m_kind)
        teardown();
    // The frame carries the session's current format (the session's own
    // query would take its data lock under the ring's lock).
    if ((!m_decoder || !m_renderer) && !createPipeline(kind)) {
        // Dropped: kept, it would hold its ring buffer and come back forever.
        m_ring.releaseRead();
        return false;
    }
    // Comes before decoding, so the recorder gets the coded frame as received, whatever the
    // decoder makes of it.
    record(frame);
    if (m_video)
        chooseReduction();
    const int result = m_decoder->decode(frame, m_output);
    // Every path through this method gives the buffer back once. The ring stays locked by runOnce
    // until presenting is done.
    m_ring.releaseRead();
    present(result);
    return true;
}

// Hands the decoded picture on, and every further one that became due: a
// frame may let more than one picture out (an I or P picture that waited for
// the B pictures shown before it).
void CRtpVideoClient::present(int result)
{
    while (m_running) {
        if (result == CPayloadDecoder::kDecoded) {
            if (m_video) {
                // The source size must be right before process() shows the picture, as the
                // reduction level may have changed since the last one.
                updateClientRect();
                m_redraw = false;
            }
            m_renderer->process(m_output);
        }
        // Asked even if the first result was no picture, because an earlier one may have become
        // due.
        result = m_decoder->nextPicture(m_output);
        if (result != CPayloadDecoder::kDecoded)
            break;
    }
}

void CRtpVideoClient::record(CBuffer& frame)
{
    if (!m_recorder || !m_recorder->IsOpen())
        return;
    // Happens on the first frame after setRecorder or teardown, so a new kind gets a track of its
    // own. If adding fails the frame is not written, and the next one tries again.
    if (m_recorderTrack < 0)
        m_recorderTrack = m_recorder->AddTrack(frame.format);
    if (m_recorderTrack >= 0)
        m_recorder->WriteSample(frame, m_recorderTrack);
}

// Called with m_lock already held by runOnce, as are chooseReduction and updateClientRect; their
// own locking works only because the mutex is recursive. On failure no decoder is left, so the
// next frame tries again.
bool CRtpVideoClient::createPipeline(int32_t kind)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_decoder.reset();
    if (m_video) {
        m_renderer.reset();
        m_video = nullptr;
    }
    // Held by its own type until m_video has its address; m_renderer then takes ownership.
    std::unique_ptr<CVideoRenderer> video;
    switch (kind) {
    case kMediaMpeg2Video:
    case kMediaMpeg4Video:
        m_decoder = std::make_unique<CMpegDecoderAdapter>(kind, m_host);
        video = std::make_unique<CVideoRenderer>(m_window, m_canvas, m_pictureOutput);
        break;
    case kMediaMjpeg:
        m_decoder = std::make_unique<CJpegFrameDecoder>();
        video = std::make_unique<CVideoRenderer>(m_window, m_canvas, m_pictureOutput);
        break;
    case kMediaH264:
        Trace("Format H264 not supported\n");
        return false;
    case kMediaMpegAudio:
        m_decoder = std::make_unique<CMpaPassThrough>(kind, m_host);
        // m_video stays null here, which is how the other methods tell sound from pictures.
        m_renderer = std::make_unique<CAudioRenderer>(nullptr, m_sound ? m_sound : ProgramRendererSound());
        break;
    default:
        return false;
    }
    if (video) {
        m_video = video.get();
        m_renderer = std::move(video);
    }
    if (!m_timeBase)
        m_timeBase = m_renderer.get();
    if (m_video) {
        // A new renderer knows nothing of the setters called before it existed, so the stored
        // values are applied here.
        m_video->setTimeBase(m_timeBase);
        m_video->setFontObject(m_font);
        m_video->setCameraName(m_cameraName.c_str());
        m_video->setSystemName(m_systemName.c_str());
        m_video->setTrackName(m_trackName.c_str());
        m_video->setBackColor(m_backColour);
        m_video->setFrontColor(m_frontColour);
        m_video->setOverlayMode(m_overlayMode);
    }
    m_kind = kind;
    return true;
}

int CRtpVideoClient::frameIntervalMs() const
{
    // Read once, so the value tested is the value returned.
    const int32_t interval = m_frameInterval;
    return interval > 0 ? interval : kDefaultFrameIntervalMs;
}

// Chooses before each video frame whether the decoder works at reduced size: 0 is full size, 1
// halves the height, 2 halves both sides. Only an output using DirectDraw gets a reduction.
void CRtpVideoClient::chooseReduction()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CDecoderBase* decoder = m_host ? m_host->video() : nullptr;
    ox::CPictureOutput* out = m_pictureOutput;
    if (!out || !out->usesDirectDraw()) {
        if (decoder)
            decoder->SetHalfSizeMode(0);
        return;
    }
    if (!decoder)
        return;
    if (!decoder->IsReady()) {
        decoder->SetHalfSizeMode(0);
        return;
    }
    GraphicRect client;
    out->getClientRect(client);
    const int32_t cw = client.right - client.left;
    const int32_t ch = client.bottom - client.top;
    if (client.left != 0 || client.top != 0 || cw < 0 || cw > kMaxClientSide || ch < 0 || ch > kMaxClientSide)
        return;
    int w = 0, h = 0;
    decoder->GetPictureSize(&w, &h);
    // A reduction is worth trying when the window is under three quarters of the picture on either
    // side. For 720x576 that means narrower than 540 (4 * 540 = 3 * 720) or lower than 432. Once
    // stop() clears m_running, the mode falls back to 0.
    const bool considered = m_running && (4 * cw < 3 * w || 4 * ch < 3 * h || decoder->GetDeinterlaceMode() == 0 ||
                                          !out->overlayAllowed());
    if (considered) {
        // The width must divide by 4, and so must the height unless the output converts colour:
        // 720x576 passes, while a height of 270 needs the conversion.
        const bool refused = !decoder->CanHalfSize() || w % 4 != 0 || (h % 4 != 0 && !out->canConvertColour()) ||
                             !out->canStretch() || OutputSwitchOn(OutputSwitch::CvbsInsertions) ||
                             !out->usesDirectDraw() || !out->overlayAllowed();
        if (!refused) {
            decoder->SetHalfSizeMode(out->canConvertColour() || out->hasOverlay() ? 1 : 2);
            return;
        }
    }
    if (decoder->GetHalfSizeMode() > 0)
        decoder->SetHalfSizeMode(0);
}

void CRtpVideoClient::updateClientRect()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_video)
        return;
    int32_t w = 0, h = 0;
    CDecoderBase* decoder = m_host ? m_host->video() : nullptr;
    if (decoder) {
        int dw = 0, dh = 0;
        decoder->GetPictureSize(&dw, &dh);
        // The renderer must be told the decoded size, not the coded one: 720x576 becomes 720x288
        // at level 1 and 360x288 at level 2.
        const int level = decoder->GetHalfSizeMode();
        w = level > 1 ? dw / 2 : dw;
        h = level > 0 ? dh / 2 : dh;
    } else if (m_decoder) {
        // With no video decoder in the host, the stage itself knows the size.
        m_decoder->getPictureSize(w, h);
    }
    GraphicRect source;
    source.right = w;
    source.bottom = h;
    m_video->setClientRect(&source);
}

void CRtpVideoClient::setMute(bool mute)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_renderer)
        m_renderer->setMute(mute);
}

void CRtpVideoClient::setRecorder(CMp4Writer* recorder)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_recorder = recorder;
    // The old number belongs to the previous recorder. Since record() runs under m_lock, the
    // worker no longer uses that recorder once this call returns; the pointer is not owned.
    m_recorderTrack = -1;
}

void CRtpVideoClient::setCameraName(const char* text)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_cameraName = text ? text : "";
    if (m_video) {
        m_video->setCameraName(m_cameraName.c_str());
        m_video->setEraseBackground(true);
    }
    // A recorder gets the name only from a call made while it is attached; setRecorder does not
    // pass on stored names.
    if (m_recorder)
        m_recorder->SetNameAtom(m_cameraName.c_str());
}

void CRtpVideoClient::setSystemName(const char* text)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_systemName = text ? text : "";
    if (m_video)
        m_video->setSystemName(m_systemName.c_str());
    if (m_recorder)
        m_recorder->SetSnamAtom(m_systemName.c_str());
}

void CRtpVideoClient::setTrackName(const char* text)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_trackName = text ? text : "";
    if (m_video)
        m_video->setTrackName(m_trackName.c_str());
    if (m_recorder)
        m_recorder->SetTnamAtom(m_trackName.c_str());
}

void CRtpVideoClient::setBackColor(uint32_t colour)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_backColour = colour;
    if (m_video)
        m_video->setBackColor(colour);
}

void CRtpVideoClient::setFrontColor(uint32_t colour)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_frontColour = colour;
    if (m_video)
        m_video->setFrontColor(colour);
}

void CRtpVideoClient::setTimeBase(ITimeBase* timeBase)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_timeBase = timeBase;
    // Null is stored but not passed on: the present renderer keeps its time base, and the next
    // pipeline uses its own renderer.
    if (m_timeBase && m_video)
        m_video->setTimeBase(m_timeBase);
}

void CRtpVideoClient::setOverlayMode(int mode)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_overlayMode = mode;
    if (m_video)
        m_video->setOverlayMode(mode);
}

void CRtpVideoClient::setFont(ox::COsdFont* font)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_font = font;
    if (m_video)
        m_video->setFontObject(font);
}

void CRtpVideoClient::setDecoderHost(CDecoderHost* host)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_decoder.reset(); // a stage holds the host it was made with
    // Null goes back to the client's own host, so m_host stays usable and the setters below need
    // no check. The next frame builds a decoder on the new host.
    m_host = host ? host : m_ownHost.get();
}

void CRtpVideoClient::setOutputParams(double brightness, double contrast, double saturation, bool adjust,
                                      int postFlags, double sharpness)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_host->SetOutputParams(brightness, contrast, saturation, adjust, postFlags, sharpness);
}

void CRtpVideoClient::setDeinterlaceMode(int mode)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The mode is kept in the host, so it stays behind when another host is set; a decoder already
    // there is told directly.
    m_host->deinterlaceMode = mode;
    if (CDecoderBase* video = m_host->video())
        video->SetDeinterlaceMode(mode);
}

void CRtpVideoClient::setNoiseFilterMode(int mode)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_host->SetNoiseFilterMode(mode);
}

void CRtpVideoClient::setCanvas(ox::COsdCanvas* canvas)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Used when the next video renderer is built; the present one keeps the canvas it was made
    // with.
    m_canvas = canvas;
}

void CRtpVideoClient::setPictureOutput(ox::CPictureOutput* output)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // chooseReduction looks at the new output from the next video frame on, but the present
    // renderer keeps the one it was built with.
    m_pictureOutput = output;
}

void CRtpVideoClient::setSound(IRendererSound* sound)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Takes effect with the next audio pipeline; null selects ProgramRendererSound().
    m_sound = sound;
}

int32_t CRtpVideoClient::currentKind()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The kind of the last pipeline built; teardown leaves it in place, so it does not show that
    // one exists now.
    return m_kind;
}
