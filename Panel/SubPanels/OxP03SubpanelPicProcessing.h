// The picture processing sub-panel of the main panel: brightness, contrast
// and gamma of the paused picture, four filters with a strength, grey, the
// mouse mode of the split (zoom or "Verfremden"), take over, undo, print and
// export. It writes requests into the current split's View/GfxOperation
// folder, which the split's picture output carries out.
#pragma once

#include <QBasicTimer>

#include <array>
#include <memory>

#include "Panel/SubPanels/OxP03PicProcessingRules.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPSlider.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

namespace ox {

class IOxPPanelHost;

class COxP03SubpanelPicProcessing : public COxPPanel, public COxPSliderChangeListener, public COxPSwitchListener {
public:
    static constexpr int kSkin = 597;
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;
    static constexpr int kPollMs = 50;
    enum Button { kExport, kPrint, kGrey, kZoom, kAlien, kApply, kUndo, kUndoAll, kBlur, kEdge, kHp1, kHp2,
                  kButtonCount };
    enum Slider { kFilterSlider, kContrastSlider, kBrightSlider, kGammaSlider, kSliderCount };

    explicit COxP03SubpanelPicProcessing(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubpanelPicProcessing() override;

    bool Create(QWidget* parent, QPoint origin, int ctrlId, bool visible);
    bool OnInit() override;
    void SetPanelState(bool keepSliders);
    void OnSliderChanged(int ctrlId, int value, COxPSlider* slider) override;
    void ApplyFilter(int type);
    void ResetSliders();
    void Retranslate();
    int ZoomMode() const { return m_zoomMode; }
    // The clock of the print and export wait (ms); tests inject one.
    void SetClock(CPictureWait::Clock clock) { m_wait = CPictureWait(std::move(clock)); }
    // One poll of a running print or export wait; true while it still waits.
    bool PollPrintExport();
    bool PrintExportPending() const { return m_pendingKind != 0; }

    COxPButton& PanelButton(Button b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPSlider& PanelSlider(Slider s) { return m_sliders[static_cast<size_t>(s)]; }
    // The value a slider stands for (its thumb shows it to the pixel).
    int SliderValue(Slider s) const { return m_values[static_cast<size_t>(s)]; }

    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Button buttonOf(QWidget* control) const;
    bool anySliderMoved() const;
    void setSlider(Slider s, int value);
    void writeAdjustments();
    void setFilterButtons(int type);
    void printOrExport(bool print);
    void finishPrintExport(bool arrived);

    IOxPPanelHost& m_host;
    std::array<COxPButton, kButtonCount> m_buttons;
    std::array<COxPSlider, kSliderCount> m_sliders;
    std::array<int, kSliderCount> m_values{};
    CTreeWindowObserver m_observer;
    bool m_observerAttached = false;
    WindowHandle m_handle = 0;
    CFilterMemory m_strengths;
    int m_zoomMode = 1;
    CPictureWait m_wait;
    QBasicTimer m_pollTimer;
    int m_pendingKind = 0; // 1 export, 2 print
    int m_pendingSplit = -1;
};

} // namespace ox
