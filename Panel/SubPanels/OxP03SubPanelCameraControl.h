// The camera control sub-panel of the main panel: pan, tilt, centre, zoom,
// focus, iris, four function keys with an Alt shift and twenty named
// presets of an analogue camera. Each action is a named command of the
// camera's command file; its bytes go into the current split's folder as
// split command 42, which the split communication sends through the
// recorder's serial port. Also holds the two camera image sets shared with
// the digital camera control sub-panel.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "core/files/CameraCommandFile.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

// The 49 pictures of the camera control buttons and the panel (48), and the
// 32 of the four function buttons (16-31 with Alt). Made once.
BackBufferedPNGImage& CameraControlImages();
BackBufferedPNGImage& CameraFunctionImages();
// Loads the function set, then the control set; false as soon as one fails.
bool LoadCameraControlImages();

// The buttons shared with the digital sub-panel: button `b` of the
// analogue table (its place, name, id and pictures) on `panel`, and a
// named preset button at `at`.
bool CreateCameraButton(COxPPanel& panel, COxPControlListener* owner, COxPButton& button, int b, const QString& tip,
                        int state);
const char* CameraButtonTip(int b);
bool CreateCameraPresetButton(COxPPanel& panel, COxPControlListener* owner, COxPButton& button, int ctrlId, QPoint at,
                              int state);
QSize CameraPresetSize();

class COxP03SubPanelCameraControl : public COxPPanel, public COxPControlListener {
public:
    static constexpr int kFirstPresetId = 1008;
    static constexpr int kPresetCount = 20;
    static constexpr int kPresetNameCount = 40;
    static constexpr int kMakerCommandFlag = 14;
    enum Button {
        kCenter, kMoveLeft, kMoveUp, kMoveRight, kMoveDown, kZoomIn, kZoomOut,
        kFocusOut, kFocusIn, kIrisOpen, kIrisClose,
        kFunction1, kFunction2, kFunction3, kFunction4, kAlt, kButtonCount
    };
    // Menu commands of the preset context menu.
    enum PresetMenuCommand { kMenuRename = 1, kMenuStore = 2 };
    struct PresetMenu {
        bool shown = false;
        int preset = -1;          // 0 .. 19
        bool storeEnabled = false; // "Position speichern"
    };
    // Asks the user for a new name; false when cancelled.
    using Renamer = std::function<bool(std::string& name)>;

    explicit COxP03SubPanelCameraControl(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelCameraControl() override;

    // On picture 48 of the control set, named "CameraControl" whatever `name`.
    bool Create(QWidget* parent, QPoint origin, const QString& name, int ctrlId, bool visible);
    bool OnInit() override;
    void SetCommandSentMarker(bool* marker) { m_commandSent = marker; }
    void SetRenamer(Renamer renamer) { m_renamer = std::move(renamer); }

    void LoadCameraCommandFile();
    void SendCameraCommand(const std::string& name);
    void SetPreset(int n);
    void ChosePreset(int n);
    void RefreshPresetNames(bool force);
    // Hot keys 141-158 and 263 press (down) or release their button.
    int DoButtonCommand(int32_t code, bool down);
    void Retranslate();

    // The camera uses the maker's own command file ("Korvaneth").
    bool MakerCommandFile() const { return m_makerCommandFile; }
    CCameraCommandFile& CommandFile() { return m_commandFile; }
    int SerialPort() const { return m_serialPort; }
    COxPButton& PanelButton(Button b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPButton& PresetButton(int k) { return m_presets[static_cast<size_t>(k)]; }

    // The context menu over `control`, and its command carried out.
    PresetMenu BuildPresetMenu(QWidget* control);
    void ApplyPresetMenu(const PresetMenu& menu, int command);

    void OnMouseEnter(int, QWidget*, const OxPMessage&) override {}
    void OnMouseLeave(int, QWidget*, const OxPMessage&) override {}
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnPressed(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnReleased(int ctrlId, QWidget* control, const OxPMessage& msg) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int buttonOf(QWidget* control) const;
    void switchAlt(bool on);
    bool createButton(Button b);
    bool createPreset(int k);
    CTreeNode* presetNameNode(int preset) const;

    IOxPPanelHost& m_host;
    CCameraCommandFile m_commandFile;
    int m_serialPort = 0;
    // The recorder entry by name, looked up when used (tree lock held): the
    // configuration may delete an entry while the panel shows it.
    CTreeNode* recorderEntry() const;
    std::string m_recorderName;
    int m_cameraIndex = -1;
    bool* m_commandSent = nullptr;
    std::array<COxPButton, kButtonCount> m_buttons;
    std::array<COxPButton, kPresetCount> m_presets;
    bool m_makerCommandFile = false;
    Renamer m_renamer;
};

} // namespace ox
