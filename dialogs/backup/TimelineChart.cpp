/*
 * Hosts the chart logic in a Qt widget and lends it a canvas that draws into a QImage. A new
 * range, a zoom or a drag marks the logic dirty and calls update(); the next paint event renders
 * the picture again, while a paint with nothing changed only copies the existing image. Mouse
 * events are passed on with the current width, because the logic turns pixels into times but is
 * told the window size on each call. The canvas works directly in the image's memory, so it has to
 * be set up again whenever that memory changes.
 */
#include "dialogs/backup/TimelineChart.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/files/ResourceTable.h"
#include "core/text/TranslationTable.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"

namespace {

constexpr int32_t kCanvasFormat24 = 1;
// Five 24-bit pixels take 15 bytes and are padded to 16; a canvas stepping by any other row length
// would shear the picture.
constexpr int32_t kRowAlignmentBytes = 4; // as QImage keeps its rows
constexpr const char* kChartFont = "ARIAL8";

// The chart's drawing calls on the drawing canvas.
class OsdChartCanvas : public ox::ITimelineCanvas {
public:
    // Made on the stack for a single render; it borrows canvas and font and must not outlive them.
    OsdChartCanvas(ox::COsdCanvas& canvas, ox::COsdFont* font) : m_canvas(canvas), m_font(font) {}
    ox::ChartRect measure(std::string_view text) override
    {
        ox::OsdRect r;
        m_canvas.measureText(m_font, text, r, 0);
        return ox::ChartRect{r.left, r.top, r.right, r.bottom};
    }
    void fill(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) override
    {
        m_canvas.fillRect(x1, y1, x2, y2, colour);
    }
    void gradient(const ox::ChartRect& r, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) override
    {
        m_canvas.fillGradient(ox::OsdRect{r.left, r.top, r.right, r.bottom}, tl, tr, bl, br);
    }
    void text(int32_t x, int32_t y, uint32_t colour, std::string_view text, const ox::ChartRect& clip) override
    {
        const ox::OsdRect c{clip.left, clip.top, clip.right, clip.bottom};
        m_canvas.drawText(m_font, x, y, 0, colour, text, &c);
    }
    void blend(const ox::ChartRect& r, uint32_t colour, uint32_t alpha) override
    {
        m_canvas.applyRect(ox::OsdRect{r.left, r.top, r.right, r.bottom}, colour, alpha);
    }

private:
    ox::COsdCanvas& m_canvas;
    ox::COsdFont* m_font;
};

} // namespace

CTimelineChart::CTimelineChart(QWidget* parent)
    : QWidget(parent), m_picture(1, 1, QImage::Format_BGR888), m_canvas(std::make_unique<ox::COsdCanvas>())
{
    setAttribute(Qt::WA_OpaquePaintEvent); // the picture covers the window
    // Without tracking, moves arrive only while a button is held, and hovering could not be
    // reported to the listener.
    setMouseTracking(true);
    ox::RegisterRenderResources();
    // A one-pixel surface is enough for adding the font; Render gives the canvas its real size
    // later.
    m_canvas->create(1, 1, 1, m_picture.bits(), kCanvasFormat24, 0xFF0000, 0x00FF00, 0x0000FF, 0,
                     kRowAlignmentBytes);
    const auto font = ox::findResource(ox::kResourceTypeBinData, kChartFont);
    m_font = m_canvas->addFont(font.data(), font.size(), false);

    static const struct {
        const char* name;
        uint32_t colour;
    } kWeekdays[7] = {
        {OX_TR("Sonntag"), 0xE04040},    {OX_TR("Montag"), 0x4080E0},  {OX_TR("Dienstag"), 0x4080E0},
        {OX_TR("Mittwoch"), 0x4080E0},   {OX_TR("Donnerstag"), 0x4080E0}, {OX_TR("Freitag"), 0x4080E0},
        {OX_TR("Samstag"), 0xE0A040},
    };
    // Index 0 is Sunday, matching the dayOfWeek the logic looks names up with. Names are
    // translated once, here, and keep that language for the life of the chart.
    for (int d = 0; d < 7; ++d)
        m_logic.SetWeekday(d, Translate(kWeekdays[d].name), kWeekdays[d].colour);
    static const char* const kMonths[12] = {OX_TR("Januar"),  OX_TR("Februar"),   OX_TR("Maerz"),    OX_TR("April"),
                                            OX_TR("Mai"),     OX_TR("Juni"),      OX_TR("Juli"),     OX_TR("August"),
                                            OX_TR("September"), OX_TR("Oktober"), OX_TR("November"), OX_TR("Dezember")};
    for (int m = 1; m <= 12; ++m)
        m_logic.SetMonthName(m, Translate(kMonths[m - 1]));
    // By result code 0 to 8: OK green, an empty track yellow, the rest red.
    m_logic.SetColours({{0x20C020, 0x108010}, {0xE04040, 0x902020}, {0xE04040, 0x902020}, {0xE08040, 0x905020},
                        {0xE04040, 0x902020}, {0xE0E040, 0x909020}, {0xA0A0A0, 0x606060}, {0xE04040, 0x902020},
                        {0xE04040, 0x902020}});
}

// Defined here because the header only declares COsdCanvas, and destroying the unique_ptr needs
// the complete type.
CTimelineChart::~CTimelineChart() = default;

void CTimelineChart::SetRange(int64_t startMs, int64_t spanMs)
{
    m_logic.SetRange(startMs, spanMs);
    update();
}

void CTimelineChart::SetStart(int64_t startMs)
{
    m_logic.SetStart(startMs);
    update();
}

void CTimelineChart::Zoom(double factor)
{
    m_logic.Zoom(factor);
    update();
}

void CTimelineChart::Render()
{
    const int w = width();
    const int h = height();
    // Leaving here keeps the logic dirty, so a later paint tries again.
    if (w <= 0 || h <= 0 || !m_font)
        return;
    if (m_picture.width() != w || m_picture.height() != h)
        m_picture = QImage(w, h, QImage::Format_BGR888);
    if (m_picture.isNull())
        return;
    // Set anew on each render: a resize replaces the image, and bits() moves the pixels to a new
    // buffer if a copy taken from picture() still shares them.
    if (!m_canvas->createSurface(w, h, w, m_picture.bits(), kCanvasFormat24, 0xFF0000, 0x00FF00, 0x0000FF, 0,
                                 kRowAlignmentBytes))
        return;
    // Remembered so that paintEvent notices a later change, because the grey veil of a disabled
    // chart is part of the picture.
    m_renderedEnabled = isEnabled();
    OsdChartCanvas canvas(*m_canvas, m_font);
    m_logic.Render(canvas, w, h, m_renderedEnabled);
}

void CTimelineChart::paintEvent(QPaintEvent*)
{
    if (m_logic.dirty() || m_picture.size() != size() || m_renderedEnabled != isEnabled())
        Render();
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void CTimelineChart::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_logic.OnLButtonDown(event->position().toPoint().x());
    QWidget::mousePressEvent(event);
}

void CTimelineChart::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        m_logic.OnLButtonUp();
    else if (event->button() == Qt::RightButton)
        m_logic.OnRButtonUp(p.x(), p.y(), width());
    QWidget::mouseReleaseEvent(event);
}

void CTimelineChart::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Only a drag changes the picture; plain hovering just reports to the listener and needs no
    // repaint.
    const bool dragging = m_logic.dragging();
    m_logic.OnMouseMove(p.x(), p.y(), width());
    if (dragging)
        update();
    QWidget::mouseMoveEvent(event);
}
