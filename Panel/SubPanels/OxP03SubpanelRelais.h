// The relay sub-panel of the main panel: five toggle buttons, one per relay
// of the current split's recorder, each showing whether its relay is on,
// named by the relay and enabled only for relays switched by hand
// (Function 12). While shown it follows the recorder's relay list.
#pragma once

#include <array>

#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubpanelRelais : public COxPPanel, public COxPSwitchListener {
public:
    static constexpr int kRelayCount = 5;
    static constexpr int kManualFunction = 12;
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;

    explicit COxP03SubpanelRelais(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubpanelRelais() override;

    bool OnInit() override;
    // Buttons from the recorder's relay list; with `attach` and shown, the
    // observer follows that list again.
    void SetPanelState(bool attach);
    COxPButton& RelayButton(int i) { return m_buttons[static_cast<size_t>(i)]; }
    // The list observer is attached.
    bool Observing() const { return m_observing; }

    void OnClicked(int, QWidget*, const OxPMessage&) override {}
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void toggled(int ctrlId);
    // Under the tree lock.
    void detach();
    void attachTo(CTreeNode* entry);

    IOxPPanelHost& m_host;
    std::array<COxPButton, kRelayCount> m_buttons;
    CTreeWindowObserver m_observer;
    bool m_observing = false;
    WindowHandle m_handle = 0;
};

} // namespace ox
