// The small panel with one vertical slider that pops up over a playback
// button of the main panel: play delay, fast-play factor or volume. It passes
// the slider's reports on and, each time it is shown, moves the slider to the
// value the current split holds.
#pragma once

#include <QPoint>
#include <QString>

#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPSlider.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubPanelPopupSlider : public COxPPanel, public COxPSliderListener {
public:
    static constexpr int kSliderId = 1001;
    // The slider's window name, by which the main panel sees it holds the grab.
    static constexpr const char* kManagedName = "panel managed by popupmanager";

    explicit COxP03SubPanelPopupSlider(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelPopupSlider() override;

    // kind: 1 forward delay, 2 reverse delay, 3 fast forward, 4 fast reverse,
    // 5 volume.
    bool Create(QWidget* parent, PNGImage* image, QPoint origin, const QString& name, int ctrlId, int kind,
                bool visible);
    bool OnInit() override;
    void SetForwardListener(COxPSliderListener* listener) { m_forward = listener; }
    COxPSlider& Slider() { return m_slider; }
    int Kind() const { return m_kind; }

    void OnSliderPressed(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderReleased(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderMoved(int ctrlId, int value, COxPSlider* slider) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    IOxPPanelHost& m_host;
    int m_kind = 0;
    COxPSlider m_slider;
    COxPSliderListener* m_forward = nullptr;
};

} // namespace ox
