// CH264StreamDecoder: the decoder host's decoder for H.264 GOPs (kind 9)
// that leaves the decoding to a Morvik port in stream mode. It feeds the
// attached GOP data into the port's source buffer; Morvik's decode thread
// hands each wanted YV12 picture over and waits until the caller has taken
// it. B frames are thrown while more than two pictures are still to come,
// and a restart from the first byte decodes key frames only until Morvik
// has taken new data.
//
// Threads: the caller (the decoder host's thread) and Morvik's decode thread
// (hand-over, feed, thrown frames). They meet in a rendezvous under
// m_handOverLock: "ready" when a picture waits, "taken" when the caller took
// it; a stop flag releases Morvik's side whenever the port is stopped or the
// decoder goes away. The stream buffer is read under m_feedLock by either
// thread. Lock order: m_feedLock is never held while m_handOverLock is taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "codecs/base/DecoderBase.h"
#include "codecs/output/FrameOutput.h"
#include "core/data/AlignedMemory.h"
#include "media/MorvikAccess.h"
#include "media/NetLiveRegistries.h"

class CStreamBuffer;

namespace ox {

class CNetLiveSource;

class CH264StreamDecoder : public CDecoderBase, public INetPortEntry {
public:
    static constexpr int kKind = 9;
    static constexpr uint32_t kSourceBufferBytes = 1048576;
    static constexpr uint32_t kFillLimitBytes = 1048574;
    static constexpr uint32_t kLowWaterBytes = 65536;
    static constexpr int32_t kPictureType = 3; // YV12
    static constexpr int32_t kDefaultWidth = 352;
    static constexpr int32_t kDefaultHeight = 288;
    static constexpr int32_t kMinWaitMs = 500;
    static constexpr int32_t kWaitPerPictureMs = 200;

    // Opens a port of `registries` (none: the decoder stays unopened) with the
    // stream header.
    CH264StreamDecoder(const uint8_t* header, int headerLength, CNetLiveRegistries* registries,
                       CMorvikCalls& calls = CMorvikCalls::library(), CMediaClock& clock = CMediaClock::steady());
    ~CH264StreamDecoder() override;
    CH264StreamDecoder(const CH264StreamDecoder&) = delete;
    CH264StreamDecoder& operator=(const CH264StreamDecoder&) = delete;

    // The maker that the decoder host calls for kind 9: decoders on the
    // ports of `source` (null: unregisters the maker).
    static void Register(CNetLiveSource* source);

    // INetPortEntry
    int32_t port() const override { return m_port.load(); }
    void assignPort(int32_t port) override { m_port.store(port); }

    // CDecoderBase
    void SetPictureCount(int count) override { m_frameCount.store(count); }
    void SetPosition(int index) override { m_current.store(index); }
    bool IsAtLastPicture() override { return m_frameCount.load() == m_current.load() + 1; }
    void SetDeinterlaceMode(int mode) override { m_output.deinterlaceMode = mode % 4; }
    int GetDeinterlaceMode() override { return m_output.deinterlaceMode; }
    bool IsReady() override { return m_opened; }
    void GetPictureSize(int* width, int* height) override;
    int64_t GetFramePeriod() override;
    bool CanHalfSize() override { return false; }
    void SetHalfSizeMode(int) override {}
    int GetHalfSizeMode() override { return 0; }
    void AttachStream(CStreamBuffer* buffer, bool direct) override;
    void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                         int postProcessingFlags, double sharpness) override
    {
        m_output.SetOutputParams(brightness, contrast, saturation, adjustEnabled, postProcessingFlags, sharpness);
    }
    void ClearPictures() override { reset(); }
    void Seek(int64_t position, bool keepBackward) override;
    int DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous, bool always,
                   bool fresh) override;
    void RepostPicture(const OutputSurface* surface) override;
    bool IsProgressive() override { return true; }
    const int* GetPlanePitches() override { return m_pitches; }
    uint8_t* const* GetPlanes() override { return m_planes; }
    CFrameOutput* GetFrameOutput() override { return &m_output; }
    int GetStatistic1() override { return 0; }
    int GetStatistic2() override { return 0; }
    int GetStatistic3() override { return -1; }

    // Stops the port and empties its source buffer; the next request starts
    // from the first byte. False when unopened or when Morvik's stop failed.
    bool reset();

    // Morvik's side, on its decode thread.
    void handOver(const uint8_t* picture, int32_t sizeBytes, const MorvikFrameInfo& info);
    void feed(uint32_t bytesHeld);
    void thrownFrames(int32_t count);

    // State for tests.
    bool ok() const { return m_ok.load() != 0; }
    bool playing() const { return m_playing.load(); }
    // Morvik's thread waits in the hand-over and nobody has let it go yet.
    bool handOverWaiting();
    int32_t framesToGo() const { return m_framesToGo.load(); }
    bool keyOnlyPending() const { return m_keyOnly.load(); }
    int32_t bufferWidth() const { return m_bufferWidth; }
    int32_t bufferHeight() const { return m_bufferHeight; }
    uint64_t reconfigureCount() const { return m_reconfigures; }
    uint64_t pictureCount() const { return m_pictures.load(); }

    static void OnH264Decoded(int32_t port, const uint8_t* buffer, int32_t size, const MorvikFrameInfo* info,
                              uintptr_t user, int32_t reserved);
    static void OnH264SourceBuffer(int32_t port, uint32_t bytesHeld, uintptr_t user, int32_t reserved);
    static void OnH264ThrowBFrames(int32_t port, int32_t framesLeftOut, uintptr_t user);

private:
    void throwLevelFor(int32_t framesToGo);
    void registerCallbacks();
    void setPlanes();
    // Releases Morvik's thread from the hand-over and keeps it from
    // waiting there again until the port plays again.
    void releaseHandOver();

    CNetLiveRegistries* m_registries;
    CMorvikCalls& m_calls;
    CMediaClock& m_clock;
    std::atomic<int32_t> m_port{-1};

    std::mutex m_handOverLock; // guards m_ready, m_taken, m_waiting, m_stopping
    std::condition_variable m_readyCv, m_takenCv;
    bool m_ready = false;
    bool m_taken = false;
    bool m_waiting = false;
    bool m_stopping = false;

    std::mutex m_feedLock; // guards the attached stream buffer's read position
    CStreamBuffer* m_buffer = nullptr;

    std::atomic<bool> m_playing{false};
    std::atomic<int32_t> m_frameCount{0};
    std::atomic<int32_t> m_current{-1};
    std::atomic<int32_t> m_framesToGo{0};
    bool m_opened = false;
    bool m_resetDone = false;
    std::atomic<bool> m_keyOnly{false};
    std::atomic<uint32_t> m_sourceLevel{0};
    std::atomic<bool> m_feedPending{false};
    std::atomic<int32_t> m_ok{1};
    std::atomic<uint64_t> m_pictures{0};

    // The picture copy: written by Morvik's thread under m_handOverLock
    // before "ready", read by the caller under it.
    bool m_reconfigure = false;
    bool m_hasPicture = false;
    std::atomic<int32_t> m_pictureWidth{kDefaultWidth}, m_pictureHeight{kDefaultHeight};
    int32_t m_bufferWidth = kDefaultWidth, m_bufferHeight = kDefaultHeight, m_bufferBytes = 0;
    CAlignedBuffer m_picture;
    std::atomic<int32_t> m_rate{25};
    uint64_t m_reconfigures = 0;
    uint8_t* m_planes[3] = {};
    int m_pitches[3] = {};
    CFrameOutput m_output;
};

} // namespace ox
