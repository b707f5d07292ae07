// CSplitPicture: the picture of one split. A picture output with a ring of
// six frame slots, the codecs that decode its frames, the split's display
// settings, its queue of picture operations and the frame rates shown with
// the picture. Used only on the decompression thread, except that windows
// read the output under its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/RecorderCodes.h"
#include "render/picture/FrameSlot.h"
#include "render/picture/PictureOutput.h"

namespace ox {

class CCodec;
class CCodecMPEG;
class CInfoOverlay;
class CPictureAdjustment;
class CSplitPictureSet;
class INetLiveSource;
class IWaveletBoard;

// Kinds of frames; the codec table is indexed by kind.
enum FrameKind : int {
    kFrameNone = 0,         // holds no picture: dropped
    kFrameSkipped = 1,      // dropped by the field selection
    kFrameWavelet = 2,      // versioned picture header
    kFrameJpeg = 3,         // old header and other info blocks
    kFrameSnake = 4,        // "SNAKE"
    kFrameMpeg = 5,         // "MPEGSCOM" and MPEG info blocks
    kFrameMpegExtended = 6, // extended picture header, decoded as kind 5
    kFrameLive = 6,         // codec entry of the network live source
};

constexpr int kFrameSlotCount = 6;
constexpr int kCodecEntryCount = 7;
constexpr int kArrivalWindow = 16;
constexpr int64_t kNothingPending = 0x4000000000000000LL;

// One queued picture operation: the command (GfxCommand), its four values
// and when it was queued; kGfxLoad carries a frame with its picture mode.
struct GfxOperation {
    int32_t command = 0;
    double values[4] = {};
    int64_t queuedMs = 0;
    int32_t frameMode = 0;
    std::vector<uint8_t> frame;
};

// One noise-filter operation (DenoiseCommand) with its level or strength.
struct DenoiseOperation {
    int32_t command = 0;
    int32_t level = 0;
    double strength = 0.0;
};

class CSplitPicture : public CPictureOutput {
public:
    using ClockFn = int64_t (*)();

    CSplitPicture();
    ~CSplitPicture() override;

    bool init(int split);
    void setCodec(int entry, CCodec* codec);
    CCodec* codec(int entry) const;

    // A crop of a rectangle by four fractions (start x, start y, end x, end
    // y): each coordinate is the origin plus the rounded share of the extent.
    static PictureRect cropBy(const PictureRect& rect, const double fractions[4]);

    // The kind of a frame from its bytes; info gets what the header says.
    static int classifyFrame(const uint8_t* data, size_t length, CPictureInfo& info);

    bool putFrame(int32_t mode, const void* data, size_t length, int32_t infoDisplay);
    // Decodes the head frame; false reports a decoding error to be shown.
    bool decodePending(IWaveletBoard* board, int boardMode, CInfoOverlay* overlay);
    void nextDueTime();
    int64_t pendingTime() const;
    bool takeQueueFreed();
    bool undoStepsChanged();
    void applyDecoderCommand(int command, int value, CSplitPictureSet* set);
    void applyDenoiseOperation(const DenoiseOperation& op);
    void queueGfxOperation(GfxOperation op);
    size_t queuedGfxOperations() const { return m_gfxQueue.size(); }
    // Applies one picture operation to the adjustment.
    void applyGfxOperation(const GfxOperation& op);
    CPictureAdjustment& adjustment() { return *m_adjust; }
    uint32_t repaintFlags() const { return m_repaintFlags; }

    // Kept, and passed to the MPEG codec for this split.
    void setTrackName(const std::string& text);
    void setConnectionName(const std::string& text);
    // Passed to the MPEG codec only.
    void setConnectionAddress(const std::string& text);
    void setRgbLevels(int red, int green, int blue);
    void setDisplaySettings(int brightness, int contrast, int colour, uint32_t postFlags, double strength);
    void setExFieldMode(int mode);

    // Slot i of the ring, the head first.
    CFrameSlot& slot(int i) { return *m_ring[static_cast<size_t>(i)]; }
    CFrameSlot& head() { return *m_ring[0]; }
    int validSlots() const;

    int split() const { return m_split; }
    int64_t dueMs() const { return m_dueMs; }
    int64_t pacingBaseMs() const { return m_pacingBaseMs; }
    int arrivals() const { return m_arrivalCount; }
    bool streaming() const { return m_streaming != 0; }
    int fieldParity() const { return m_fieldParity; }
    int droppedFields() const { return m_dropCount; }
    int lastConsumedMode() const { return m_lastMode; }
    int lastFormatCode() const { return m_formatCode; }
    bool overlaySwitchA() const { return m_overlayA != 0; }
    bool overlaySwitchB() const { return m_overlayB != 0; }
    float decodedRate() const { return m_decodedRate; }
    float receivedRate() const { return m_receivedRate; }
    int decodeCount() const { return m_decodes; }
    // The pictures decoded into the output's own buffer so far.
    uint32_t picturesDrawn() const { return m_picturesDrawn; }
    int64_t lastDecodeMs() const { return m_lastDecodeMs; }
    // A frame was received for the frame-rate display; called on the tree
    // observer's thread, while the decoding thread reads and restarts the count.
    void countReceived() { m_received.fetch_add(1, std::memory_order_relaxed); }

    // Info style and icon flags; the network session reads them on its own thread.
    std::atomic<int32_t> infoDisplay{0};
    int32_t syncGroup = 0;
    int32_t syncDelay = 0;
    std::atomic<uint32_t> iconFlags{0};
    int32_t waveletDeinterlace = 0; // View/DeinterlaceMode minus 4
    // The network live source of the program (its split's session copies
    // pictures).
    INetLiveSource* liveSource = nullptr;
    // Where "now" comes from (tests set their own).
    ClockFn clock;

private:
    CCodecMPEG* mpeg() const;
    void freeSlot(CFrameSlot& s);
    void rotateIfEmpty();
    void showDecoded(CCodec& codec, int mode, CInfoOverlay* overlay);
    void runGfxQueue(CInfoOverlay* overlay);
    bool loadForAdjustment(GfxOperation& op);

    CFrameSlot m_slots[kFrameSlotCount];
    CFrameSlot* m_ring[kFrameSlotCount];
    uint8_t m_queueFreed = 0;
    std::string m_trackName;
    std::string m_connectionName;
    int32_t m_red = 0, m_green = 0, m_blue = 0;
    std::atomic<int32_t> m_received{0};
    int32_t m_decoded = 0;
    int64_t m_statsStartMs = 0;
    int32_t m_colour = 128, m_brightness = 128, m_contrast = 128;
    uint32_t m_postFlags = 0;
    double m_strength = -0.3;
    uint8_t m_showRates = 0;
    float m_decodedRate = 0.0f;
    float m_receivedRate = 0.0f;
    int32_t m_undoDepth = -1;
    uint8_t m_overlayA = 0;
    uint8_t m_overlayB = 0;
    std::unique_ptr<CPictureAdjustment> m_adjust;
    std::vector<GfxOperation> m_gfxQueue;
    uint32_t m_repaintFlags = 0;
    int32_t m_widthBefore = 0, m_heightBefore = 0;
    uint8_t m_resetToDefault = 0;
    int32_t m_formatCode = 0;
    int32_t m_split = 0;
    int32_t m_fieldMode = 0;
    int32_t m_fieldParity = 0;
    int32_t m_dropCount = 0;
    int64_t m_dueMs = 0;
    int64_t m_pacingBaseMs = 0;
    int64_t m_arrivalsMs[kArrivalWindow] = {};
    int32_t m_arrivalCount = 0;
    uint8_t m_streaming = 0;
    CCodec* m_codecs[kCodecEntryCount] = {};
    int64_t m_decodeTotalMs = 0;
    int32_t m_decodes = 0;
    uint32_t m_picturesDrawn = 0;
    int32_t m_lastMode = 1;
    int64_t m_lastDecodeMs = 0;
};

} // namespace ox
