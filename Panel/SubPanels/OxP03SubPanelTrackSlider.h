// The track slider sub-panel of the main panel: the long slider that shows
// and sets the position in the track the current split plays. Moving it
// writes the position into the split's folder with command 14; the main
// panel's state update moves it along with the track.
#pragma once

#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPSlider.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubPanelTrackSlider : public COxPPanel, public COxPSliderListener {
public:
    static constexpr int kSliderId = 2000;
    static constexpr int kDragFlag = 6;
    // Report kinds.
    enum Kind { kReleased = 0, kPressed = 1, kMoved = 2 };

    explicit COxP03SubPanelTrackSlider(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelTrackSlider() override;

    bool OnInit() override;
    void SetForwardListener(COxPSliderListener* listener) { m_forward = listener; }
    void OnSliderEvent(int value, int kind);
    // From the main panel's state update; `active`: this is the slider of
    // the current kind of connection.
    void UpdateSlider(bool active);
    COxPSlider& Slider() { return m_slider; }
    int LastReportKind() const { return m_lastKind; }

    void OnSliderPressed(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderReleased(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderMoved(int ctrlId, int value, COxPSlider* slider) override;

private:
    void showPosition(int value, int maximum);

    IOxPPanelHost& m_host;
    int m_lastKind = kReleased;
    COxPSlider m_slider;
    COxPSliderListener* m_forward = nullptr;
};

} // namespace ox
