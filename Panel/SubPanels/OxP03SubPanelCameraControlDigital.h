// The camera control sub-panel for dome cameras the recorder drives itself:
// digital pan, tilt and zoom of the split's picture (also dragged on the
// picture pad), eight digital presets per camera, three camera
// configurations, the camera's on-screen menu with its keys, and a reset.
// Works on the current split's "Velkor" folder; the camera commands go
// through the current split window.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "Panel/SubPanels/OxP03PtzPad.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

class COxP03SubPanelCameraControlDigital : public COxPPanel, public COxPControlListener {
public:
    static constexpr int kFirstPresetId = 1008;
    static constexpr int kPresetCount = 8;
    enum Button {
        kCenter, kMoveLeft, kMoveUp, kMoveRight, kMoveDown, kZoomIn, kZoomOut,
        kFocusOut, kFocusIn, kIrisOpen, kIrisClose,
        kFunction1, kFunction2, kFunction3, kFunction4, kAlt,
        kMenuLeft, kMenuUp, kMenuRight, kMenuDown, kMenuEnter, kMenuBack,
        kConfig1, kConfig2, kConfig3, kMenuToggle, kReset, kButtonCount
    };
    enum MenuCommand { kMenuRename = 1, kMenuSecond = 2 };
    // A context menu: over configuration k (1-3) "Name aendern" and
    // "Konfiguration speichern", over preset p (0-7) "Name aendern" and
    // "Position speichern" (greyed without the right).
    struct ContextMenu {
        bool shown = false;
        int config = 0;
        int preset = -1;
        bool secondEnabled = true;
    };
    using Renamer = std::function<bool(std::string& name)>;

    explicit COxP03SubPanelCameraControlDigital(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelCameraControlDigital() override;

    // On picture 48 of the camera control set, named "CameraControl".
    bool Create(QWidget* parent, QPoint origin, const QString& name, int ctrlId, bool visible);
    bool OnInit() override;
    void SetRenamer(Renamer renamer) { m_renamer = std::move(renamer); }

    void UpdateControls();
    void SetPanTiltZoom(int pan, int tilt, int zoom);
    void RefreshPresetNames(bool force);
    void Retranslate();

    COxPButton& PanelButton(Button b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPButton& PresetButton(int k) { return m_presets[static_cast<size_t>(k)]; }
    COxP03PtzPad& Pad() { return m_pad; }

    ContextMenu BuildContextMenu(QWidget* control);
    void ApplyContextMenu(const ContextMenu& menu, int command);

    void OnMouseEnter(int, QWidget*, const OxPMessage&) override {}
    void OnMouseLeave(int, QWidget*, const OxPMessage&) override {}
    void OnPressed(int, QWidget*, const OxPMessage&) override {}
    void OnReleased(int, QWidget*, const OxPMessage&) override {}
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int buttonOf(QWidget* control) const;
    bool createButton(Button b);
    CTreeNode* cameraNode() const;

    IOxPPanelHost& m_host;
    // The recorder entry by name, looked up when used (tree lock held): the
    // configuration may delete an entry while the panel shows it.
    CTreeNode* recorderEntry() const;
    std::string m_recorderName;
    int m_cameraIndex = -1;
    std::array<COxPButton, kButtonCount> m_buttons;
    std::array<COxPButton, kPresetCount> m_presets;
    COxP03PtzPad m_pad;
    Renamer m_renamer;
};

} // namespace ox
