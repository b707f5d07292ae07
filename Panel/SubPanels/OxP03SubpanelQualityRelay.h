// The quality preset popup of the main panel: five toggles that choose the
// link type of a Zentrix link, the stream profile of an H.264 camera or the
// compression level of the selected live splits.
#pragma once

#include <array>

#include "Panel/SubPanels/OxP03QualityPresets.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "core/services/WindowPoster.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubpanelQualityRelay : public COxPPanel, public COxPSwitchListener {
public:
    static constexpr int kPanelId = 3001;
    // The main panel's refresh message, posted after a preset was written.
    static constexpr uint32_t kMsgRefreshParent = kWmUser + 5;

    explicit COxP03SubpanelQualityRelay(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubpanelQualityRelay() override;

    bool OnInit() override;
    void Refresh(bool force);
    void UpdateTexts();
    void SelectPreset(int button);

    COxPButton& PresetButton(int i) { return m_buttons[static_cast<size_t>(i)]; }
    const QualityFacts& Shown() const { return m_shown; }

    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnClicked(int, QWidget*, const OxPMessage&) override {}

private:
    IOxPPanelHost& m_host;
    std::array<COxPButton, kQualityButtonCount> m_buttons;
    QualityFacts m_shown;
    bool m_refreshed = false;
};

} // namespace ox
