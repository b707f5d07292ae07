// The text label of the skinned panels: paints its own text with a chosen
// font and colour on a solid or gradient background or transparently over
// the panel; it can blink, draw raised or sunken or rotated text, and act as
// a web or mail link, or notify its parent instead. Setters return the label
// so that calls chain.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <optional>

#include "Panel/Skin/OxPLastError.h"

namespace ox {

// Style bits of a label.
enum StaticStyle : uint32_t {
    kSsLeft = 0x0,
    kSsCenter = 0x1,
    kSsRight = 0x2,
    kSsLeftNoWordWrap = 0xC,
    kSsAlignMask = 0x1F,
    kSsNotify = 0x100,
    kSsCenterImage = 0x200,
};

// What a label sends its parent on a click in notify mode.
class COxPNotifyEvent : public QEvent {
public:
    static constexpr int kLinkClicked = 33280;
    COxPNotifyEvent(QWidget* window, int ctrlId, int code);
    static QEvent::Type eventType();
    QWidget* window() const { return m_window; }
    int ctrlId() const { return m_ctrlId; }
    int code() const { return m_code; }

private:
    QWidget* m_window;
    int m_ctrlId;
    int m_code;
};

// The label's font description.
struct StaticFont {
    QString face = QStringLiteral("MS Sans Serif");
    int points = 9;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int escapement = 0; // tenths of a degree
};

class COxPStatic : public QLabel, public COxPLastError {
public:
    enum LinkKind { kNoLink = 0, kWebLink = 1, kMailLink = 2 };
    enum FlashKind { kNoFlash = 0, kFlashText = 1, kFlashBackground = 2 };
    static constexpr int kBlinkMs = 500;

    explicit COxPStatic(QWidget* parent = nullptr);
    ~COxPStatic() override;

    // Makes the label a child of `parent` at `rect` with the style bits.
    bool Create(const QString& text, uint32_t style, const QRect& rect, QWidget* parent, int ctrlId);

    COxPStatic& SetBkColor(const QColor& color, const QColor& endColor = QColor(), bool gradient = false);
    COxPStatic& SetTextColor(const QColor& color);
    COxPStatic& SetText(const QString& text);
    COxPStatic& SetFontBold(bool bold);
    COxPStatic& SetFontName(const QString& face, int charSet = 0);
    COxPStatic& SetFontUnderline(bool underline);
    COxPStatic& SetFontItalic(bool italic);
    COxPStatic& SetFontSize(int points);
    COxPStatic& SetSunken(bool sunken);
    COxPStatic& SetBorder(bool border);
    COxPStatic& SetTransparent(bool transparent);
    COxPStatic& FlashText(bool flash);
    COxPStatic& FlashBackground(bool flash);
    COxPStatic& SetLink(bool link, bool notifyParent);
    COxPStatic& SetLinkCursor(const std::optional<QCursor>& cursor);
    COxPStatic& SetText3D(bool text3d, bool raised);
    COxPStatic& SetRotationAngle(int degrees, bool rotate);
    COxPStatic& SetText3DHiliteColor(const QColor& color);
    COxPStatic& SetFont(const StaticFont& font);
    COxPStatic& SetMailLink(bool link, bool notifyParent);
    COxPStatic& SetLinkURL(const QString& url);

    // How a one-line text is drawn in the label: in its font while it fits,
    // else one pixel smaller, else cut with an ellipsis; a cut label shows
    // its whole text as its tool tip.
    struct TextFit {
        QFont font;
        QString shown;
        bool elided = false;
    };
    TextFit FitText() const;

    int GetDlgCtrlID() const { return m_ctrlId; }
    uint32_t style() const { return m_style; }
    const StaticFont& fontDescription() const { return m_font; }
    QColor textColor() const { return m_textColor; }
    int flashKind() const { return m_flashKind; }
    int flashPhase() const { return m_flashPhase; }
    bool isBlinking() const { return m_timer.isActive(); }
    int linkKind() const { return m_linkKind; }
    bool isTransparent() const { return m_transparent; }

    // Gradient stripes of a width: n = min(100, width) stripes of width / n
    // pixels (the last reaching the right edge); stripe i is coloured
    // start + i * ((end - start) * 256 / n) in 8.8 fixed point per channel.
    static int GradientStripes(int width);
    static QColor GradientColor(const QColor& start, const QColor& end, int stripes, int i);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuildFont();
    void repaintNow();
    void updateFrame();

    QColor m_textColor;
    QColor m_hiliteColor{255, 255, 255};
    QColor m_defaultBackground;
    std::optional<QColor> m_background;
    StaticFont m_font;
    int m_flashPhase = 0;
    QBasicTimer m_timer;
    int m_linkKind = kNoLink;
    bool m_transparent = false;
    bool m_text3d = false;
    bool m_notifyParent = false;
    bool m_rotate = false;
    int m_flashKind = kNoFlash;
    std::optional<QCursor> m_linkCursor;
    bool m_raised = true;
    bool m_gradient = false;
    QColor m_gradientEnd;
    QColor m_gradientStart;
    QString m_linkUrl;
    uint32_t m_style = kSsLeft;
    int m_ctrlId = -1;
    bool m_sunken = false;
    bool m_border = false;
};

} // namespace ox
