// The recorder picture configuration sub-panel of the main panel: eight
// sliders (contrast, brightness, colour, bit rate, frame rate, resolution
// or quality, noise filter, sharpness), the deblock, dering and sharpen
// toggles, the Zentrix panel mode, the deinterlace mode and a reset.
#pragma once

#include <array>

#include "Panel/SubPanels/OxP03RecConfigRules.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPSlider.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubPanelRecConfig : public COxPPanel, public COxPSliderListener, public COxPSwitchListener {
public:
    static constexpr int kSkin = 598;
    static constexpr int kFirstSliderId = 1001;
    enum Button { kPanelButton, kDeblock, kDering, kSharpen, kReset, kDeinterlace, kButtonCount };

    explicit COxP03SubPanelRecConfig(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelRecConfig() override;

    bool Create(QWidget* parent, QPoint origin, int ctrlId, bool visible);
    bool OnInit() override;
    void SetPanelState();
    void OnSliderEvent(int ctrlId, int value, COxPSlider* slider);
    void RetranslateTexts();
    // Hears every slider report first.
    void SetChainedListener(COxPSliderListener* listener) { m_chained = listener; }

    COxPButton& PanelButton(Button b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPSlider& Slider(RecSlider s) { return m_sliders[static_cast<size_t>(s)]; }
    bool UseRecordingSettings() const { return m_useRecordingSettings; }

    void OnSliderPressed(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderReleased(int ctrlId, int value, COxPSlider* slider) override;
    void OnSliderMoved(int ctrlId, int value, COxPSlider* slider) override;
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

private:
    void applySlider(RecSlider s, const SliderView& v);
    void applyToggle(Button b, const ToggleView& v);
    void switched(QWidget* control, bool on);

    IOxPPanelHost& m_host;
    std::array<COxPButton, kButtonCount> m_buttons;
    std::array<COxPSlider, kRecSliderCount> m_sliders;
    COxPSliderListener* m_chained = nullptr;
    bool m_useRecordingSettings = false;
};

} // namespace ox
