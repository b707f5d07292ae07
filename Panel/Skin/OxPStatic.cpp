/*
 * Paints a text label whose look is set through chained setters, and turns clicks on it into
 * opened links or a notification to the parent. The font setters change m_font, rebuild the widget
 * font from it and repaint at once. FitText decides how much of the text fits; painting and the
 * tool tip both ask it, so they agree. A single timer drives the blinking by flipping a phase that
 * paintEvent reads.
 */
#include "Panel/Skin/OxPStatic.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "Panel/Skin/SkinFont.h"
#include "windowing/UrlOpener.h"

namespace ox {

COxPNotifyEvent::COxPNotifyEvent(QWidget* window, int ctrlId, int code)
    : QEvent(eventType()), m_window(window), m_ctrlId(ctrlId), m_code(code)
{
}

// Registered once, on first use, so the number holds only for this run; receivers should compare
// with eventType() and not with a constant.
QEvent::Type COxPNotifyEvent::eventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

COxPStatic::COxPStatic(QWidget* parent) : QLabel(parent)
{
    m_textColor = palette().color(QPalette::WindowText);
    m_defaultBackground = palette().color(QPalette::Button);
    const QFont f = font();
    m_font.face = f.family();
    // A font set in pixels has no positive point size. Its pixels are then converted at 96 dpi
    // with rounding: 13 pixels give (936 + 48) / 96 = 10 points.
    m_font.points = f.pointSize() > 0 ? f.pointSize() : (f.pixelSize() * 72 + 48) / 96;
    m_font.bold = f.bold();
    m_font.italic = f.italic();
    m_font.underline = f.underline();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

COxPStatic::~COxPStatic() = default;

bool COxPStatic::Create(const QString& text, uint32_t style, const QRect& rect, QWidget* parent, int ctrlId)
{
    Clear();
    m_style = style;
    m_ctrlId = ctrlId;
    if (objectName().isEmpty())
        setObjectName(QString::number(ctrlId));
    // The parent comes first, because the geometry is relative to it and setParent hides the
    // widget, which is why show() follows at the end. A null parent keeps the present one.
    if (parent)
        setParent(parent);
    setGeometry(rect);
    QLabel::setText(text);
    rebuildFont();
    show();
    return true;
}

void COxPStatic::rebuildFont()
{
    // Underline is not among SkinFont's arguments and is added afterwards. The escapement stays
    // out of the font too; paintEvent turns the painter instead.
    QFont f = SkinFont(m_font.face, m_font.points, m_font.bold, m_font.italic);
    f.setUnderline(m_font.underline);
    QLabel::setFont(f);
}

void COxPStatic::repaintNow()
{
    // A hidden label needs no drawing, as it paints from the stored values once shown. On a
    // visible one repaint() draws immediately, so every such setter in a chain costs a paint.
    if (!isVisible())
        return;
    // The parent's area under the label repaints too, so that a transparent
    // label never leaves old text behind.
    if (QWidget* parent = parentWidget())
        parent->repaint(geometry());
    else
        repaint();
}

void COxPStatic::updateFrame()
{
    if (m_border && m_sunken)
        setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    else if (m_border)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    else if (m_sunken)
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else
        setFrameStyle(QFrame::NoFrame);
}

COxPStatic& COxPStatic::SetBkColor(const QColor& color, const QColor& endColor, bool gradient)
{
    m_gradientStart = color;
    m_gradientEnd = endColor;
    m_gradient = gradient;
    // Stays empty in gradient mode, so a colour from an earlier call cannot linger.
    m_background.reset();
    if (!gradient)
        m_background = color;
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetTextColor(const QColor& color)
{
    m_textColor = color;
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetText(const QString& text)
{
    QLabel::setText(text);
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFontBold(bool bold)
{
    m_font.bold = bold;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFontName(const QString& face, int)
{
    m_font.face = face;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFontUnderline(bool underline)
{
    m_font.underline = underline;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFontItalic(bool italic)
{
    m_font.italic = italic;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFontSize(int points)
{
    m_font.points = points;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetSunken(bool sunken)
{
    m_sunken = sunken;
    updateFrame();
    return *this;
}

COxPStatic& COxPStatic::SetBorder(bool border)
{
    m_border = border;
    updateFrame();
    return *this;
}

COxPStatic& COxPStatic::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::FlashText(bool flash)
{
    // Both kinds of flashing share this timer and m_flashKind, so starting one replaces the other.
    m_timer.stop();
    if (flash) {
        m_timer.start(kBlinkMs, this);
        m_flashPhase = 0;
        m_flashKind = kFlashText;
    } else {
        m_flashKind = kNoFlash;
    }
    return *this;
}

COxPStatic& COxPStatic::FlashBackground(bool flash)
{
    m_timer.stop();
    if (flash) {
        m_timer.start(kBlinkMs, this);
        m_flashPhase = 0;
        m_flashKind = kFlashBackground;
    }
    return *this;
}

COxPStatic& COxPStatic::SetLink(bool link, bool notifyParent)
{
    // Web and mail links share m_linkKind: the last call wins, and switching one kind off clears
    // the other as well. With notifyParent set, a click goes to the parent and opens nothing.
    m_linkKind = link ? kWebLink : kNoLink;
    m_notifyParent = notifyParent;
    m_style = link ? (m_style | kSsNotify) : (m_style & ~uint32_t(kSsNotify));
    return *this;
}

COxPStatic& COxPStatic::SetLinkCursor(const std::optional<QCursor>& cursor)
{
    m_linkCursor = cursor;
    if (cursor)
        setCursor(*cursor);
    else
        unsetCursor();
    return *this;
}

COxPStatic& COxPStatic::SetText3D(bool text3d, bool raised)
{
    m_text3d = text3d;
    m_raised = raised;
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetRotationAngle(int degrees, bool rotate)
{
    // Kept in tenths of a degree: 90 is stored as 900.
    m_font.escapement = degrees * 10;
    m_rotate = rotate;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetText3DHiliteColor(const QColor& color)
{
    m_hiliteColor = color;
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetFont(const StaticFont& font)
{
    // Replaces all font values, the escapement included; m_rotate is kept apart and does not
    // change.
    m_font = font;
    rebuildFont();
    repaintNow();
    return *this;
}

COxPStatic& COxPStatic::SetMailLink(bool link, bool notifyParent)
{
    m_linkKind = link ? kMailLink : kNoLink;
    m_notifyParent = notifyParent;
    m_style = link ? (m_style | kSsNotify) : (m_style & ~uint32_t(kSsNotify));
    return *this;
}

COxPStatic& COxPStatic::SetLinkURL(const QString& url)
{
    m_linkUrl = url;
    return *this;
}

int COxPStatic::GradientStripes(int width)
{
    // One stripe per pixel, up to 100. A width of 0 or less gives none, a case paintEvent checks
    // before it divides.
    return std::max(0, std::min(100, width));
}

// Works in 1/256 of a channel step, and stripes must not be 0. From 0 to 255 over 100 stripes the
// step is 652, so stripe 99 gets 64548 >> 8 = 252: the last stripe stops just short of the end
// colour.
QColor COxPStatic::GradientColor(const QColor& start, const QColor& end, int stripes, int i)
{
    const auto channel = [&](int s, int e) {
        const int step = (e - s) * 256 / stripes;
        return std::clamp((s * 256 + i * step) >> 8, 0, 255);
    };
    return QColor(channel(start.red(), end.red()), channel(start.green(), end.green()),
                  channel(start.blue(), end.blue()));
}

// Tries the font as set, then one pixel smaller, and at last cuts the text with an ellipsis.
// Rotated or empty texts and those with line breaks or tabs come back unchanged, however wide they
// are.
COxPStatic::TextFit COxPStatic::FitText() const
{
    TextFit fit{QLabel::font(), QLabel::text(), false};
    const QString& text = fit.shown;
    if (m_rotate || text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
        text.contains(QLatin1Char('\t')))
        return fit;
    // A label with room for a second line wraps its text instead.
    const int room = contentsRect().width();
    const QFontMetrics metrics(fit.font);
    if (metrics.horizontalAdvance(text) <= room || contentsRect().height() >= 2 * metrics.lineSpacing())
        return fit;
    // Sizes of 10 pixels or less are not reduced, nor is a font given in points, whose pixelSize()
    // is -1. Such texts go straight to the cut.
    const int pixels = fit.font.pixelSize();
    if (pixels > 10) {
        QFont smaller = fit.font;
        smaller.setPixelSize(pixels - 1);
        fit.font = smaller;
        if (QFontMetrics(smaller).horizontalAdvance(text) <= room)
            return fit;
    }
    fit.shown = QFontMetrics(fit.font).elidedText(text, Qt::ElideRight, room);
    fit.elided = true;
    return fit;
}

bool COxPStatic::event(QEvent* event)
{
    // A cut text shows whole as the tool tip, unless the label has its own.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // Measured anew instead of remembered from the last paint, so the answer matches the
        // present text and size.
        const TextFit fit = FitText();
        if (fit.elided) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QLabel::text(), this);
            return true;
        }
    }
    return QLabel::event(event);
}

void COxPStatic::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect client = contentsRect();
    const TextFit fit = FitText();
    const QString text = fit.shown;
    painter.setFont(fit.font);
    if (!m_transparent) {
        if (m_gradient) {
            const int n = GradientStripes(client.width());
            // The division drops a remainder: 205 pixels make 100 stripes of 2, and the last one
            // runs from 198 to the right edge, 7 wide.
            const int stripeWidth = n ? client.width() / n : 0;
            for (int i = 0; i < n; ++i) {
                const int x0 = client.left() + i * stripeWidth;
                const int x1 = i + 1 == n ? client.right() + 1 : x0 + stripeWidth;
                painter.fillRect(QRect(x0, client.top(), x1 - x0, client.height()),
                                 GradientColor(m_gradientStart, m_gradientEnd, n, i));
            }
        } else {
            painter.fillRect(client, m_background.value_or(m_defaultBackground));
        }
    }
    QColor color = m_textColor;
    // Phase 0 is the off half of the blink: the text takes the plain background colour, or black
    // when none is set.
    if (m_flashKind == kFlashText && m_flashPhase == 0)
        color = m_background.value_or(QColor(Qt::black));
    int flags = 0;
    // This style bit outranks the alignment bits. A text with CR LF is placed at the top without
    // TextSingleLine, which would join its lines into one.
    if (m_style & kSsCenterImage) {
        flags = text.contains(QLatin1String("\r\n")) ? int(Qt::AlignHCenter | Qt::AlignTop)
                                                      : int(Qt::AlignCenter | Qt::TextSingleLine);
    } else {
        switch (m_style & kSsAlignMask) {
        case kSsCenter: flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap; break;
        case kSsRight: flags = Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap; break;
        case kSsLeftNoWordWrap: flags = Qt::AlignLeft | Qt::AlignTop; break;
        default: flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap; break;
        }
        if (text.contains(QLatin1Char('\t')))
            flags |= Qt::TextExpandTabs;
    }
    if (m_rotate) {
        painter.setPen(color);
        // The baseline starts at the centre of the label, and neither the alignment flags nor the
        // 3D pass apply. Qt turns clockwise, so the minus sign makes positive angles run
        // counter-clockwise.
        painter.translate(client.center());
        painter.rotate(-m_font.escapement / 10.0);
        painter.drawText(QPointF(0, 0), text);
        return;
    }
    painter.setPen(color);
    painter.drawText(client, flags, text);
    if (m_text3d) {
        // The highlight copy is drawn over the text, one pixel down and right when raised, one up
        // and left otherwise.
        const int offset = m_raised ? 1 : -1;
        painter.setPen(m_hiliteColor);
        painter.drawText(client.translated(offset, offset), flags, text);
    }
}

void COxPStatic::timerEvent(QTimerEvent* event)
{
    // Other timers of the widget are left to the base class, so they do not disturb the blink
    // phase.
    if (event->timerId() != m_timer.timerId()) {
        QLabel::timerEvent(event);
        return;
    }
    m_flashPhase = m_flashPhase ? 0 : 1;
    repaintNow();
}

void COxPStatic::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // sendEvent delivers before it returns, so the event can live on the stack, but a receiver
        // must not keep its address. The label has to survive the parent's handler, because
        // QLabel's own handler still runs afterwards.
        if (m_notifyParent) {
            if (QWidget* parent = parentWidget()) {
                COxPNotifyEvent notify(this, m_ctrlId, COxPNotifyEvent::kLinkClicked);
                QApplication::sendEvent(parent, &notify);
            }
        } else if (m_linkKind == kWebLink) {
            // QLabel::text() is the whole text even when a shortened one is painted. A mail link
            // uses that text too and ignores m_linkUrl.
            const QString address = m_linkUrl.isEmpty() ? QLabel::text() : m_linkUrl;
            urlOpener().open(address.toStdString());
        } else if (m_linkKind == kMailLink) {
            urlOpener().open("mailto:" + QLabel::text().toStdString());
        }
    }
    QLabel::mousePressEvent(event);
}

// Only the default background is read again; m_textColor keeps the value from construction or the
// last SetTextColor.
void COxPStatic::changeEvent(QEvent* event)
{
    // The default brush follows the system colours.
    if (event->type() == QEvent::PaletteChange)
        m_defaultBackground = palette().color(QPalette::Button);
    QLabel::changeEvent(event);
}

} // namespace ox
