// The window layer's side of Morvik's display host. Morvik links no toolkit:
// it asks the host, from its render and decode threads, for a window's
// client rectangle on the screen, hands it pictures to show, posts messages
// and asks for the screens. The host only copies and posts: a
// CDisplayHostView is the window Morvik draws into; it keeps its screen
// rectangle for other threads and paints the last picture on the GUI thread.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/services/WindowPoster.h"

struct MorvikDisplayHost;

namespace ox {

// Posted to a view when a picture arrived.
constexpr uint32_t kMsgDisplayHostPicture = kWmUser + 0x43;

class CDisplayHostView : public QWidget {
public:
    explicit CDisplayHostView(QWidget* parent = nullptr);
    ~CDisplayHostView() override;

    // The handle Morvik is given for this window.
    WindowHandle handle() const { return m_handle; }

    // Any thread. The client rectangle on the screen; false while hidden.
    bool screenRect(QRect& rect) const;
    // Any thread. Copies the picture for the client rectangle dest and
    // posts a repaint; a hidden view keeps nothing and stays undrawn.
    bool present(const QRect& dest, const uint8_t* rgb32, int width, int height, int pitchBytes);
    // Pictures taken and pictures left out because the view was hidden.
    uint64_t presented() const { return m_presented; }
    uint64_t skippedHidden() const { return m_skipped; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;
    // The top-level window's moves move this view on the screen too.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publishGeometry();

    WindowHandle m_handle = 0;
    mutable std::mutex m_mutex; // guards m_screen, m_shown, m_picture and m_dest
    QRect m_screen;
    bool m_shown = false;
    QImage m_picture;
    QRect m_dest;
    QWidget* m_watchedTop = nullptr;
    std::atomic<uint64_t> m_presented{0};
    std::atomic<uint64_t> m_skipped{0};
};

// The four operations for Vubo_Strova_SetDisplayHost. Made on the GUI
// thread (it reads the screens there and follows their changes); the
// operations may then run on any thread.
const MorvikDisplayHost& WindowLayerDisplayHost();

} // namespace ox
