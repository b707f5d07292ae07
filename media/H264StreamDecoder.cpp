#include "media/H264StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/DecoderHost.h"
#include "codecs/base/StreamBuffer.h"
#include "core/data/CopyMemory.h"
#include "media/NetLiveSource.h"

namespace ox {

namespace {

constexpr int32_t kThrowBFrames = 2;
constexpr int32_t kKeyFramesOnly = 1;
constexpr int32_t kAllFrames = 0;

std::atomic<CNetLiveSource*> g_makerSource{nullptr};

std::unique_ptr<CDecoderBase> makeDecoder(int, int, const uint8_t* header, int headerLength)
{
    CNetLiveSource* source = g_makerSource.load();
    return std::make_unique<CH264StreamDecoder>(header, headerLength, source ? &source->registries() : nullptr);
}

// Runs `call` with the decoder of a port while the live source routes to it.
template <class F>
void withDecoder(int32_t port, F&& call)
{
    CNetLiveRegistries* registries = PortRoute(port);
    if (!registries)
        return;
    registries->withDecoder(port, [&](INetPortEntry& entry) {
        if (auto* d = dynamic_cast<CH264StreamDecoder*>(&entry))
            call(*d);
    });
}

} // namespace

void CH264StreamDecoder::Register(CNetLiveSource* source)
{
    g_makerSource.store(source);
    RegisterVideoDecoderMaker(kKind, source ? &makeDecoder : nullptr);
}

CH264StreamDecoder::CH264StreamDecoder(const uint8_t* header, int headerLength, CNetLiveRegistries* registries,
                                       CMorvikCalls& calls, CMediaClock& clock)
    : m_registries(registries), m_calls(calls), m_clock(clock)
{
    const int32_t port = m_registries ? m_registries->registerDecoder(this) : -1;
    if (port < 0)
        return;
    SetPortRoute(port, m_registries);
    m_port.store(port);
    // The stream opens first: a port whose open failed keeps no callbacks
    // of ours for its next user.
    int32_t ok = m_calls.SetStreamOpenMode(port, 1);
    if (ok)
        ok = m_calls.OpenStream(port, header, headerLength > 0 ? uint32_t(headerLength) : 0u, kSourceBufferBytes);
    if (ok)
        ok = m_calls.SetDecCBStream(port, 1);
    if (ok)
        ok = m_calls.SetDecCallBack(port, &OnH264Decoded);
    if (ok)
        ok = m_calls.GetThrowBFrameCallBack(port, &OnH264ThrowBFrames, 0);
    if (ok)
        ok = m_calls.SetSourceBufCallBack(port, kLowWaterBytes, &OnH264SourceBuffer, reinterpret_cast<uintptr_t>(this));
    m_ok.store(ok);
    m_opened = true;
    int32_t width = 0, height = 0;
    GetPictureSize(&width, &height);
    m_bufferWidth = width;
    m_bufferHeight = height;
    m_bufferBytes = width * height * 3 / 2;
    m_picture = CAlignedBuffer(size_t(m_bufferBytes), 16);
    if (!m_picture)
        m_ok.store(0);
    setPlanes();
    m_reconfigure = true;
}

CH264StreamDecoder::~CH264StreamDecoder()
{
    const int32_t port = m_port.load();
    releaseHandOver();
    if (m_playing.load())
        m_calls.Stop(port);
    m_playing.store(false);
    if (m_opened)
        m_output.Release();
    if (m_opened)
        m_calls.CloseStream(port);
    if (port >= 0) {
        // The port's next user finds all frames decoded and no feeder.
        m_calls.SetDecodeFrameType(port, kAllFrames);
        m_calls.SetSourceBufCallBack(port, 0, nullptr, 0);
        // Waits for a callback still running in this decoder.
        m_registries->unregisterDecoder(port);
        SetPortRoute(port, nullptr);
    }
    m_picture = CAlignedBuffer();
    m_port.store(-1);
}

void CH264StreamDecoder::GetPictureSize(int* width, int* height)
{
    int32_t w = 0, h = 0;
    if (m_opened && m_calls.GetPictureSize(m_port.load(), &w, &h)) {
        *width = w;
        *height = h;
        return;
    }
    *width = kDefaultWidth;
    *height = kDefaultHeight;
}

int64_t CH264StreamDecoder::GetFramePeriod()
{
    const int64_t rate = m_rate.load() > 0 ? m_rate.load() : 25;
    return (rate / 2 + 1000000) / rate;
}

void CH264StreamDecoder::AttachStream(CStreamBuffer* buffer, bool)
{
    {
        std::lock_guard hold(m_feedLock);
        m_buffer = buffer;
    }
    reset();
}

void CH264StreamDecoder::Seek(int64_t position, bool)
{
    std::lock_guard hold(m_feedLock);
    if (m_buffer)
        m_buffer->Seek(position);
}

void CH264StreamDecoder::releaseHandOver()
{
    std::lock_guard hold(m_handOverLock);
    m_stopping = true;
    m_ready = false;
    m_takenCv.notify_all();
}

void CH264StreamDecoder::registerCallbacks()
{
    const int32_t port = m_port.load();
    m_calls.SetDecCallBack(port, &OnH264Decoded);
    m_calls.GetThrowBFrameCallBack(port, &OnH264ThrowBFrames, 0);
}

bool CH264StreamDecoder::reset()
{
    if (!m_opened)
        return false;
    if (m_resetDone)
        return true;
    Seek(0, false);
    const int32_t port = m_port.load();
    if (m_playing.load()) {
        // A decode thread waiting in the hand-over is let go first, so that
        // Morvik's stop does not wait for it.
        releaseHandOver();
        m_ok.store(m_calls.Stop(port));
        m_framesToGo.store(0);
        m_playing.store(false);
        {
            std::lock_guard hold(m_handOverLock);
            m_waiting = false;
            m_ready = false;
            m_taken = false;
        }
        registerCallbacks();
    }
    const bool result = m_calls.ResetSourceBuffer(port) != 0;
    m_current.store(-1);
    m_resetDone = true;
    return result;
}

void CH264StreamDecoder::throwLevelFor(int32_t framesToGo)
{
    m_calls.ThrowBFrameNum(m_port.load(), framesToGo > 2 ? kThrowBFrames : 0);
}

void CH264StreamDecoder::feed(uint32_t bytesHeld)
{
    const int32_t port = m_port.load();
    std::lock_guard hold(m_feedLock);
    m_feedPending.store(false);
    if (!m_buffer)
        return;
    const uint8_t* data = nullptr;
    int32_t n = 0;
    m_buffer->GetRemaining(&data, &n);
    if (n <= 0)
        return;
    // Morvik may hold more than the fill limit: then nothing goes in now.
    const int64_t room = int64_t(kFillLimitBytes) - int64_t(bytesHeld);
    if (room > 0) {
        n = int32_t(std::min<int64_t>(n, room));
        m_ok.store(m_calls.InputData(port, data, n));
        m_buffer->Skip(n);
    }
    m_buffer->GetRemaining(&data, &n);
    if (n > 0) {
        m_calls.ResetSourceBufFlag(port);
        m_feedPending.store(true);
    }
}

int CH264StreamDecoder::DecodeUpTo(int target, const OutputSurface* surface, bool, bool continuous, bool always, bool)
{
    const int32_t port = m_port.load();
    if (port < 0)
        return target;
    if (m_current.load() == target && !always)
        return target;
    bool cont = continuous;
    if (m_current.load() >= target) {
        // Backward: Morvik drops what it holds of the later pictures, and
        // the data starts again from its first byte.
        reset();
        Seek(0, false);
        m_current.store(-1);
        cont = false;
    } else if (m_current.load() == -1 && !cont) {
        // A new start (another GOP, or the same after the track player):
        // Morvik drops what it still holds of an earlier feed, whose
        // pictures would come first and be counted.
        reset();
        Seek(0, false);
    }
    if (m_current.load() == -1) {
        feed(m_calls.GetSourceBufferRemain(port));
        if (!cont) {
            m_calls.SetDecodeFrameType(port, kKeyFramesOnly);
            m_keyOnly.store(true);
            m_sourceLevel.store(m_calls.GetSourceBufferRemain(port));
        }
    }
    if (!m_ok.load())
        throw DemuxExcept(DemuxExcept::kAccessFailed);
    const int32_t toGo = target - m_current.load();
    m_framesToGo.store(toGo);
    if (toGo > 0) {
        throwLevelFor(toGo);
        if (!m_playing.load()) {
            {
                std::lock_guard hold(m_handOverLock);
                m_stopping = false;
            }
            // Deflash is set before the play, so that the first group is
            // decoded with it too, whichever thread comes first.
            m_calls.SetDeflash(port, 1);
            const int32_t played = m_calls.Play(port);
            m_ok.store(played);
            if (played)
                m_playing.store(true);
        }
        if (!m_ok.load())
            throw DemuxExcept(DemuxExcept::kAccessFailed);
        const int32_t waitMs = std::max(kMinWaitMs, kWaitPerPictureMs * toGo);
        bool got = false;
        {
            std::unique_lock lock(m_handOverLock);
            // Morvik's thread is let go only from a picture already taken.
            // A picture that waits untaken came after this request was set
            // up (Morvik was quicker than this thread): it is the answer,
            // and Morvik keeps waiting with it until the next request.
            if (m_waiting && !m_ready) {
                m_taken = true;
                m_takenCv.notify_all();
            }
            got = m_clock.waitFor(lock, m_readyCv, waitMs, [this] { return m_ready; });
            if (got)
                m_ready = false;
        }
        if (got)
            m_current.store(target);
        else
            reset();
        RepostPicture(surface);
    }
    if (!m_ok.load())
        throw DemuxExcept(DemuxExcept::kAccessFailed);
    m_resetDone = false;
    return m_current.load();
}

void CH264StreamDecoder::setPlanes()
{
    const int32_t w = m_bufferWidth, h = m_bufferHeight;
    uint8_t* b = m_picture.data();
    m_planes[0] = b;
    m_planes[1] = b ? b + size_t(w) * size_t(h) * 5 / 4 : nullptr; // Morvik's YV12: V before U
    m_planes[2] = b ? b + size_t(w) * size_t(h) : nullptr;
    m_pitches[0] = w;
    m_pitches[1] = w / 2;
    m_pitches[2] = w / 2;
}

void CH264StreamDecoder::RepostPicture(const OutputSurface* surface)
{
    // A Morvik thread let go by a stop may still hand a picture over.
    std::lock_guard hold(m_handOverLock);
    if (!m_hasPicture)
        return;
    const int32_t w = m_bufferWidth, h = m_bufferHeight;
    if (m_reconfigure) {
        m_output.Configure(w / 16, h / 16, w, h, w / 2, h / 2, 25.0, 1, 0, 1);
        m_reconfigure = false;
        ++m_reconfigures;
    }
    setPlanes();
    m_output.PostFrame(m_planes, m_pitches, surface, m_pictureWidth.load(), m_pictureHeight.load(), true, nullptr, 0,
                       -1, false);
}

bool CH264StreamDecoder::handOverWaiting()
{
    std::lock_guard hold(m_handOverLock);
    return m_waiting && !m_taken;
}

void CH264StreamDecoder::handOver(const uint8_t* picture, int32_t sizeBytes, const MorvikFrameInfo& info)
{
    const int32_t port = m_port.load();
    if (info.type != kPictureType)
        return;
    if (m_keyOnly.load()) {
        if (m_calls.GetSourceBufferRemain(port) == m_sourceLevel.load())
            return;
        m_keyOnly.store(false);
        m_calls.SetDecodeFrameType(port, kAllFrames);
    }
    if (m_feedPending.load())
        feed(m_calls.GetSourceBufferRemain(port));
    const int32_t toGo = m_framesToGo.fetch_sub(1) - 1;
    throwLevelFor(toGo);
    if (toGo != 0)
        return;
    if (sizeBytes <= 0 || !picture)
        return;
    int32_t w = 0, h = 0;
    GetPictureSize(&w, &h);
    // The picture copy is written under the hand-over lock, where the caller
    // reads it; a stopped port's late picture leaves it as it is.
    std::unique_lock lock(m_handOverLock);
    if (m_stopping)
        return;
    if (sizeBytes != m_bufferBytes || info.width != m_bufferWidth || info.height != m_bufferHeight) {
        m_picture = CAlignedBuffer();
        m_bufferWidth = info.width;
        m_bufferHeight = info.height;
        m_bufferBytes = sizeBytes;
        m_picture = CAlignedBuffer(size_t(sizeBytes), 16);
        m_reconfigure = true;
    }
    if (!m_picture)
        return;
    m_rate.store(info.frameRate);
    CopyMemory(m_picture.data(), picture, size_t(sizeBytes));
    m_hasPicture = true;
    m_pictures.fetch_add(1);
    m_pictureWidth.store(w);
    m_pictureHeight.store(h);
    m_waiting = true;
    m_ready = true;
    m_readyCv.notify_all();
    m_takenCv.wait(lock, [this] { return m_taken || m_stopping; });
    m_taken = false;
    m_waiting = false;
}

void CH264StreamDecoder::thrownFrames(int32_t count)
{
    const int32_t toGo = m_framesToGo.fetch_sub(count) - count;
    throwLevelFor(toGo);
}

void CH264StreamDecoder::OnH264Decoded(int32_t port, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info,
                                       uintptr_t, int32_t)
{
    if (!info)
        return;
    withDecoder(port, [&](CH264StreamDecoder& d) { d.handOver(buffer, size, *info); });
}

void CH264StreamDecoder::OnH264SourceBuffer(int32_t port, uint32_t bytesHeld, uintptr_t, int32_t)
{
    withDecoder(port, [&](CH264StreamDecoder& d) { d.feed(bytesHeld); });
}

void CH264StreamDecoder::OnH264ThrowBFrames(int32_t port, int32_t framesLeftOut, uintptr_t)
{
    withDecoder(port, [&](CH264StreamDecoder& d) { d.thrownFrames(framesLeftOut); });
}

} // namespace ox
