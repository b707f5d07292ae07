// CSplitPictureSet: the pictures of all splits and what they share: one
// codec of each kind, the snake game, the info overlay, one drawing canvas,
// the fonts, icons and logo. Each pass decodes the split that has waited
// longest and draws the graphics messages of every due split. Used on the
// decompression thread only, except getSplitPicture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

class CCodecJpeg;
class CCodecMPEG;
class CCodecWavelet;
class CInfoOverlay;
class COsdCanvas;
class COsdFont;
class COsdImage;
class CSnakeGame;
class CSplitPicture;
class IMpegClock;
class INetLiveSource;
class IWaveletBoard;

// A font of the set: its resource name and block.
struct SplitFont {
    std::string name;
    const uint8_t* data = nullptr;
    size_t size = 0;
    COsdFont* font = nullptr; // set by init
};

// A block of bytes (a BMP file or a bitmap from its info header).
struct SplitBitmap {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The text shown when a wavelet picture cannot be decoded.
constexpr const char* kWaveletErrorText = "Wavelet Codec: Dekompressionsfehler!";

class CSplitPictureSet {
public:
    using ClockFn = int64_t (*)();
    static constexpr uint32_t kDefaultColours[4] = {0x101040, 0x603060, 0xFFF0C0, 0xD0C0FF};

    CSplitPictureSet();
    ~CSplitPictureSet();
    CSplitPictureSet(const CSplitPictureSet&) = delete;
    CSplitPictureSet& operator=(const CSplitPictureSet&) = delete;

    bool init(const std::vector<SplitFont>& fonts, const SplitBitmap* logo, const std::vector<SplitBitmap>& icons,
              const uint32_t* colours);
    int addSplitPicture();
    CSplitPicture* getSplitPicture(int index) const;
    int count() const { return static_cast<int>(m_splits.size()); }
    bool putFrame(int index, int32_t mode, const void* data, size_t length, int32_t infoDisplay);
    // Low 32 bits: the splits whose error information asked for a reply (bit
    // n for split n); high 32 bits: the decoded split + 1 when its frame was
    // of picture mode 7, else 0.
    uint64_t process();
    void drawGraphics(int index, bool overPicture);
    // Draws a split's page (a graphics message, else its text), over the
    // picture shown or as a page of its own, as a frame of mode 6 or 5 is.
    void showPage(int index, const uint8_t* page, size_t length, bool overPicture);
    void showErrorText(int index, std::string_view text);
    // Draws a message (an "EGFX" message) into a split.
    void drawMessage(int index, const uint8_t* message, size_t length, bool overPicture);
    // The page of its own a split shows, drawn again when the window shows
    // the split at another size than the page was drawn at (a stream decoder
    // that gave the output back leaves the page of before, drawn for the
    // split's size of before). True when it was drawn again.
    bool redrawOwnPage(int index);
    void setLineFont(int line, std::string_view fontName);
    void setWaveletBoardSplit(int split, int mode);
    void setThread(IWaveletBoard* board) { m_board = board; }
    // The network live source (the null one until set), before init.
    void setLiveSource(INetLiveSource* source);
    INetLiveSource& liveSource() const { return *m_live; }
    void setDisplayFlag(bool bottomUp);
    void release();

    CCodecWavelet* wavelet() const { return m_wavelet.get(); }
    CCodecJpeg* jpeg() const { return m_jpeg.get(); }
    CSnakeGame* snake() const { return m_snake.get(); }
    // The MPEG codec with one stream decoder per split (from init on).
    CCodecMPEG* mpeg() const { return m_mpeg.get(); }
    // The clock of the MPEG codec made by the next init (null: the system's).
    void setMpegClock(IMpegClock* clock) { m_mpegClock = clock; }
    CInfoOverlay* overlay() const { return m_overlay.get(); }
    COsdCanvas* canvas() const { return m_canvas.get(); }
    COsdFont* defaultFont() const { return m_defaultFont; }
    COsdImage* logo() const { return m_logo; }
    int boardSplit() const { return m_boardSplit; }
    int boardMode() const { return m_boardMode; }
    const uint32_t* colours() const { return m_colours; }
    // Where "now" comes from; split pictures made later take it too.
    void setClock(ClockFn clock);

private:
    void reset();
    bool boardActive() const;
    void drawBackground(CSplitPicture& p);
    // Binds the canvas to a message's picture and lays what goes under the
    // message (the picture presented or the background). True when the
    // background was drawn for it.
    bool bindCanvasUnderMessage(CSplitPicture* p, uint8_t* pixels, int32_t width, int32_t height, bool overPicture);
    // Draws the chunks of a message (its length cut to its head's).
    void drawChunks(CSplitPicture* p, const uint8_t* message, size_t length, int32_t width, int32_t height,
                    bool needBackground);
    // A page of its own kept to be drawn again at another size; none over a
    // picture.
    void keepOwnPage(const CSplitPicture* p, int index, const uint8_t* message, size_t length, int32_t width,
                     int32_t height, bool overPicture);

    std::vector<std::unique_ptr<CSplitPicture>> m_splits;
    // Per split: the page of its own drawn last and the size it was drawn
    // at; empty once a picture or a message over one was drawn since.
    struct OwnPage {
        std::vector<uint8_t> message;
        int32_t width = 0, height = 0;
        uint32_t picturesBefore = 0;  // the split's decoded pictures when it was drawn
    };
    std::vector<OwnPage> m_ownPages;
    uint32_t m_colours[4];
    std::unique_ptr<CCodecWavelet> m_wavelet;
    std::unique_ptr<CCodecJpeg> m_jpeg;
    std::unique_ptr<CSnakeGame> m_snake;
    std::unique_ptr<CCodecMPEG> m_mpeg;
    IMpegClock* m_mpegClock = nullptr;
    std::unique_ptr<CInfoOverlay> m_overlay;
    std::unique_ptr<COsdCanvas> m_canvas;
    std::vector<uint8_t> m_canvasPixels;
    COsdFont* m_defaultFont = nullptr;
    COsdImage* m_logo = nullptr;
    std::vector<SplitFont> m_fonts;
    IWaveletBoard* m_board = nullptr;
    INetLiveSource* m_live;
    int m_boardSplit = -1;
    int m_boardMode = 0;
    std::vector<int> m_list;
    uint8_t m_bottomUp = 0;
    ClockFn m_clock;
};

} // namespace ox
