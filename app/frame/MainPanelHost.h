// CMainPanelHost: the main frame's central window behind the split windows.
// It holds the main control panel, paints the background picture with
// strips in the background colour, shows an icon for each other program
// attached to the notification block, and selects splits with a rubber band.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/splits/SplitMessages.h"
#include "core/services/WindowPoster.h"

class QRubberBand;

namespace ox {

class CSplitContainer;
class IMainPanel;

// The programs attached to the notification block, by participant kind
// (1 and 2); installed by the shared-memory unit.
class IParticipantSource {
public:
    virtual ~IParticipantSource() = default;
    // Whether a program of that kind is attached.
    virtual bool HasParticipant(int kind) = 0;
    // Tells that program it was clicked.
    virtual void NotifyParticipant(int kind) = 0;
};
void setParticipantSource(IParticipantSource* source);
IParticipantSource* participantSource();


class CMainPanelHost : public QWidget {
public:
    // frame: the main frame that gets the selection messages; splits: the
    // splits the rubber band looks at.
    CMainPanelHost(QWidget* frame, CSplitContainer& splits);
    ~CMainPanelHost() override;

    void SetBackgroundColour(const QColor& colour) { m_background = colour; }
    void SetBackgroundPicture(const QImage& picture) { m_picture = picture; }
    void SetFrameHandle(WindowHandle frame) { m_frameHandle = frame; }
    // The main frame is in split full screen (no picture, no icons).
    void SetSplitFullScreen(bool on) { m_splitFullScreen = on; }
    // The main frame is borderless (a double click does not toggle).
    void SetFullView(bool on) { m_fullView = on; }
    void SetDoubleClickHandler(void (*handler)(void*), void* context);
    IMainPanel* panel() const { return m_panel.get(); }
    // Commands the host handles before the frame; false when it has none.
    bool OnCommand(int32_t id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool dualHead() const;

    CSplitContainer& m_splits;
    std::unique_ptr<IMainPanel> m_panel;
    QColor m_background{0xAE, 0xAE, 0xB4};
    QImage m_picture;
    QImage m_icons[2]; // participant kinds 2 and 1
    WindowHandle m_frameHandle = 0;
    bool m_splitFullScreen = false;
    bool m_fullView = false;
    QRubberBand* m_band = nullptr; // owned by this window
    QPoint m_bandStart;
    void (*m_doubleClick)(void*) = nullptr;
    void* m_doubleClickContext = nullptr;
};

} // namespace ox
