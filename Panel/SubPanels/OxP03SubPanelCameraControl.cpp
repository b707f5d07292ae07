/*
 * Builds the buttons of a camera panel from fixed tables and turns their events into named
 * commands. The two picture sets have to be loaded before the panel is created, because the
 * background and the buttons take their pictures from them. Loading the command file of the
 * current split's camera fills the command lookup, the serial port and the preset captions; a
 * press, release or click then looks up the bytes of a command name and writes them to the split's
 * folder. The recorder name and camera index remembered with the captions also lead the preset
 * menu to the tree node it renames. Tree access takes the tree lock, and dialogs are shown after
 * it is released.
 */
#include "Panel/SubPanels/OxP03SubPanelCameraControl.h"

#include <QContextMenuEvent>
#include <QMenu>

#include <cstdio>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kThreshold = 224;
constexpr int kBackgroundPicture = 48;
constexpr int kPresetServerImage = 37;
constexpr int kMaxCamera = 23;
constexpr uint32_t kPresetTextColour = 4210752;
// Left edge of the preset grid; kPresetY is its top edge.
constexpr int kPresetX = 122;
constexpr int kPresetY = 2;
constexpr char kMakerFile[] = "Korvaneth";
constexpr char kRightStorePreset[] = "Recht - Kamerapresets speichern";

// One table row for a button: its place and id, its pictures, its tooltip and what it triggers.
struct ButtonSpec {
    const char* name;
    int id;
    int x, y;
    bool function; // pictures of the function set, else of the control set
    // First of four consecutive pictures in the chosen set, so 28 stands for pictures 28 to 31.
    int firstPicture;
    bool toggle;
    // Text handed to the translation table; Retranslate looks it up again.
    const char* tip;
    const char* pressed; // null: no motor command
    int hotKey;
};

// The rows follow the order of the Button enum, since kSpecs[b] is indexed by it; moving a row
// without its enum value gives a button another button's place and command.
const ButtonSpec kSpecs[COxP03SubPanelCameraControl::kButtonCount] = {
    {"Button Center", 1001, 27, 26, false, 16, false, "Zentrieren", "Center", 144},
    {"Button Move Left", 1002, 3, 14, false, 4, false, "Nach links", "Left", 149},
    {"Button Move Up", 1003, 15, 2, false, 0, false, "Nach oben", "Up", 158},
    {"Button Move Right", 1004, 52, 14, false, 12, false, "Nach rechts", "Right", 154},
    {"Button Move Down", 1005, 15, 51, false, 8, false, "Nach unten", "Down", 142},
    {"Button Zoom In Camera", 1006, 57, 2, false, 20, false, "Zoom in", "ZoomIn", 156},
    {"Button Zoom Out Camera", 1007, 57, 42, false, 24, false, "Zoom out", "ZoomOut", 157},
    {"Button Focus Out", 1032, 76, 87, false, 32, false, "Focus out", "FocusOut", 146},
    {"Button Focus In", 1033, 117, 87, false, 28, false, "Focus in", "FocusIn", 145},
    {"Button Iris Open", 1034, 158, 87, false, 36, false, "Iris erweitern", "IrisOpen", 148},
    {"Button Iris Close", 1035, 199, 87, false, 40, false, "Iris verkleinern", "IrisClose", 147},
    {"Button Function 1", 1036, 240, 87, true, 0, false, "Kamera Menue oeffnen", nullptr, 150},
    {"Button Function 2", 1037, 281, 87, true, 4, false, "Kamera Menue schliessen", nullptr, 151},
    {"Button Function 3", 1038, 322, 87, true, 8, false, "Funktion 1", nullptr, 152},
    {"Button Function 4", 1039, 363, 87, true, 12, false, "Funktion 2", nullptr, 263},
    {"Button Alt", 1040, 404, 87, false, 44, true, "Alt", nullptr, 141},
};

// The four function buttons: command and tooltip without and with Alt.
struct FunctionSpec {
    const char* command;
    const char* altCommand;
    // There is no tip for the state without Alt here, because that one is in the button's kSpecs
    // row.
    const char* altTip;
};
// Row k belongs to the button kFunction1 + k.
const FunctionSpec kFunctions[4] = {
    {"MenuEnter", "Function3", "Funktion 3"},
    {"MenuCancel", "Function4", "Funktion 4"},
    {"Function1", "Function5", "Funktion 5"},
    {"Function2", "Function6", "Funktion 6"},
};

// The position in this list is the picture number, so the order matters. Eight fixed ids and
// twelve pairs give 32: the loop appends 899, 898 first and 921, 920 last. Positions 0 to 15 are
// the pictures without Alt, 16 to 31 those with it.
std::vector<int> functionIds()
{
    std::vector<int> ids = {972, 971, 974, 973, 968, 967, 970, 969};
    for (int k = 0; k < 12; ++k) {
        ids.push_back(899 + 2 * k);
        ids.push_back(898 + 2 * k);
    }
    return ids;
}

// The position is the picture number here too: four ids in a row for a button, and the last one,
// 595 at position 48, is the panel background.
const std::vector<int> kControlIds = {951, 950, 954, 953, 943, 942, 945, 944, 939, 938, 941, 940, 947, 946, 949,
                                      948, 887, 886, 889, 888, 960, 959, 962, 961, 964, 963, 966, 965, 891, 890,
                                      893, 892, 895, 894, 897, 896, 935, 934, 937, 936, 931, 930, 933, 932, 883,
                                      882, 885, 884, 595};

QString translated(const char* text)
{
    return QString::fromUtf8(Translate(text));
}

// Appends the number in decimal, so "SetPreset" and 3 give "SetPreset3". A result longer than 47
// characters would be cut off by snprintf.
std::string numbered(const char* base, int n)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s%d", base, n);
    return text;
}

} // namespace

// The set is made on the first call and shared by all callers, so pictures loaded once serve both
// camera panels.
BackBufferedPNGImage& CameraControlImages()
{
    static BackBufferedPNGImage images;
    return images;
}

BackBufferedPNGImage& CameraFunctionImages()
{
    static BackBufferedPNGImage images;
    return images;
}

// A set that already holds pictures is skipped, so the call can be repeated. After a failure of
// the control set, the next call goes straight to that set again.
bool LoadCameraControlImages()
{
    if (CameraFunctionImages().GetCount() == 0 && !CameraFunctionImages().LoadResources(functionIds(), true))
        return false;
    if (CameraControlImages().GetCount() == 0 && !CameraControlImages().LoadResources(kControlIds, true))
        return false;
    return true;
}

COxP03SubPanelCameraControl::COxP03SubPanelCameraControl(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host)
{
}

COxP03SubPanelCameraControl::~COxP03SubPanelCameraControl() = default;

// The name argument is ignored. A missing background picture makes the result false before any
// window creation is tried.
bool COxP03SubPanelCameraControl::Create(QWidget* parent, QPoint origin, const QString&, int ctrlId, bool visible)
{
    ImageCreation c;
    c.parent = parent;
    c.image = CameraControlImages().GetImage(kBackgroundPicture);
    c.threshold = kThreshold;
    c.origin = origin;
    c.name = QStringLiteral("CameraControl");
    c.ctrlId = ctrlId;
    c.visible = visible;
    return c.image && CreateFromImage(c);
}

// Gives the untranslated text, and an empty one for a number outside the table.
const char* CameraButtonTip(int b)
{
    return b >= 0 && b < COxP03SubPanelCameraControl::kButtonCount ? kSpecs[b].tip : "";
}

// The index b is not checked and must be a valid Button value. All four pictures have to exist,
// otherwise nothing is created and the result is false.
bool CreateCameraButton(COxPPanel& panel, COxPControlListener* owner, COxPButton& button, int b, const QString& tip,
                        int state)
{
    const ButtonSpec& s = kSpecs[b];
    BackBufferedPNGImage& set = s.function ? CameraFunctionImages() : CameraControlImages();
    std::vector<PNGImage*> images;
    for (int k = 0; k < 4; ++k)
        images.push_back(set.GetImage(s.firstPicture + k));
    for (PNGImage* image : images)
        if (!image)
            return false;
    if (!button.CreateFromImages(&panel, QPoint(s.x, s.y), QString::fromLatin1(s.name), s.id, owner, images, s.toggle,
                                 state, tip, true))
        return false;
    // The backdrop is taken at the button's own position in the panel's bitmap, so it has to use
    // the same coordinates as the creation above.
    button.Images().SetBackdrop(panel.Images().GetBitmap(0), s.x, s.y);
    return true;
}

// Without the picture the result is a default QSize, whose width and height are -1. Creating a
// preset button then fails on the same missing picture.
QSize CameraPresetSize()
{
    PNGImage* image = ImageServer().GetImage(kPresetServerImage);
    return image ? image->GetSize() : QSize();
}

// Only the first of the four pictures is required here; the others are passed on as found. The
// caption starts empty and is filled in by RefreshPresetNames.
bool CreateCameraPresetButton(COxPPanel& panel, COxPControlListener* owner, COxPButton& button, int ctrlId, QPoint at,
                              int state)
{
    std::vector<PNGImage*> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(ImageServer().GetImage(kPresetServerImage + i));
    if (!images[0])
        return false;
    if (!button.CreateFromImages(&panel, at, QString(), ctrlId, owner, images, false, state, QString(), true))
        return false;
    button.SetTextFont(COxPButton::kAlignCenter, QStringLiteral("MS Sans Serif"), 9, false, false, kPresetTextColour);
    button.SetShowCaption(true);
    button.Images().SetBackdrop(panel.Images().GetBitmap(0), at.x(), at.y());
    return true;
}

bool COxP03SubPanelCameraControl::createButton(Button b)
{
    return CreateCameraButton(*this, this, m_buttons[static_cast<size_t>(b)], b, translated(kSpecs[b].tip),
                              COxPButtonLogic::kNormal);
}

// Fills the grid column by column, four buttons high. Preset index 6 is in column 1 and row 2: x
// is 122 plus one width and 2, y is 2 plus two heights and 2.
bool COxP03SubPanelCameraControl::createPreset(int k)
{
    const QSize size = CameraPresetSize();
    const int x = kPresetX + (k / 4) * (size.width() + 2);
    const int y = kPresetY + (k % 4) * (size.height() + 1);
    // Presets 19 and 20 stay disabled.
    const int state = k >= 18 ? COxPButtonLogic::kDisabled : COxPButtonLogic::kNormal;
    return CreateCameraPresetButton(*this, this, m_presets[static_cast<size_t>(k)], kFirstPresetId + k, QPoint(x, y),
                                    state);
}

// Creates the movement and zoom buttons, then the presets, then the remaining buttons. A group
// stops at its first failure but the next group is still tried; one failure in any of them shows
// the message and makes the result false.
bool COxP03SubPanelCameraControl::OnInit()
{
    bool movement = true;
    // The loop bounds rely on the enum order: kCenter to kZoomOut here, kFocusOut to kAlt below.
    for (int b = kCenter; movement && b <= kZoomOut; ++b)
        movement = createButton(static_cast<Button>(b));
    bool presets = true;
    for (int k = 0; presets && k < kPresetCount; ++k)
        presets = createPreset(k);
    bool rest = true;
    for (int b = kFocusOut; rest && b < kButtonCount; ++b)
        rest = createButton(static_cast<Button>(b));
    if (!movement || !presets || !rest) {
        showMessage(std::string("SubPanelCameraControl: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
        return false;
    }
    return true;
}

// Has to run when the current split or its camera changes, since commands are sent with the file,
// port and flag kept here. The values are copied out under the tree lock and used after its
// release.
void COxP03SubPanelCameraControl::LoadCameraCommandFile()
{
    std::string file;
    std::string programPath;
    int32_t commandSet = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        const int camera = intAt(m_host.GetCurrentSplitNode(), "Cameras", -1);
        CTreeNode* entry = m_host.GetCurrentRecorderEntry();
        // Camera indices 0 to 23 are accepted. With any other index, or without a recorder entry,
        // the file name and program path stay empty and the command set stays 0.
        if (camera >= 0 && camera <= kMaxCamera && entry) {
            CTreeNode* list = nodeAt(entry, "CameraList");
            CTreeNode* item = list ? list->childAt(camera) : nullptr;
            file = textAt(item, "SerialCommandFile");
            programPath = textAt(tree.root(), "Runtime/General/ProgramPath");
            m_serialPort = intAt(item, "RecorderComPort");
            commandSet = intAt(item, "SerialCommandID");
        }
    }
    // Decides the CommandFlag value that SendCameraCommand writes.
    m_makerCommandFile = file == kMakerFile;
    m_host.UpdateInfoBlock();
    m_commandFile.SetFile(CameraCommandFilePath(programPath, file), commandSet);
    // Not forced, so the captions are read again only if the recorder name or the camera index
    // differs from the last time.
    RefreshPresetNames(false);
    // Puts the panel below its sibling widgets.
    lower();
}

// Looks up the bytes first; a name without bytes shows an error and leaves the tree untouched.
// Otherwise the command, its flag, the bytes and the port are written under one lock, so that
// another thread taking the lock finds them complete.
void COxP03SubPanelCameraControl::SendCameraCommand(const std::string& name)
{
    const uint8_t* data = nullptr;
    const int n = m_commandFile.GetCommand(name, data);
    if (n == 0) {
        showMessage(Translate("Kommando nicht unterstuetzt!"), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        CTreeNode* command = split->findChild("Command");
        if (command)
            command->setInt(moxial::eCmdSerialData);
        // Written in both cases, so that the flag of a previously used camera does not remain.
        if (CTreeNode* flag = split->findChild("CommandFlag"))
            flag->setInt(m_makerCommandFile ? kMakerCommandFlag : 0);
        // Command gets the same value for each serial command, so the change is announced
        // explicitly rather than left to a differing value.
        if (command)
            command->notifyChanged();
        if (CTreeNode* bytes = nodeAt(split, "MoxialData/SerialData"))
            bytes->setRaw(data, n);
        if (CTreeNode* port = nodeAt(split, "MoxialData/SerialComPort"))
            port->setInt(m_serialPort);
        tree.flushChanges();
    }
    // The marker is optional and is set once the writes are done; an unknown command or a missing
    // split returns before this. It is not reset here.
    if (m_commandSent)
        *m_commandSent = true;
}

// The number counts from 0: the menu over the first preset button sends "SetPreset0".
void COxP03SubPanelCameraControl::SetPreset(int n)
{
    SendCameraCommand(numbered("SetPreset", n));
}

void COxP03SubPanelCameraControl::ChosePreset(int n)
{
    SendCameraCommand(numbered("ChosePreset", n));
}

// Does nothing while recorder name and camera index are unchanged, unless forced. Forcing is
// needed when the names may have changed for the same camera.
void COxP03SubPanelCameraControl::RefreshPresetNames(bool force)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = m_host.GetCurrentRecorderEntry();
    const int camera = intAt(m_host.GetCurrentSplitNode(), "Cameras", -1);
    const std::string name = entry ? textAt(entry, "Name") : std::string();
    if (name == m_recorderName && camera == m_cameraIndex && !force)
        return;
    // Stored before the name list is looked for, because presetNameNode and BuildPresetMenu work
    // with these two values as well.
    m_recorderName = name;
    m_cameraIndex = camera;
    CTreeNode* list = entry && camera >= 0 ? nodeAt(entry, "CameraList") : nullptr;
    CTreeNode* item = list ? list->childAt(camera) : nullptr;
    CTreeNode* names = nodeAt(item, "CamPosNameList");
    if (!names)
        return;
    // Extends the list to 40 entries although 20 are shown. The break ends the loop when no child
    // can be created, as the count would otherwise stay below the limit forever.
    while (names->childCount() < kPresetNameCount)
        if (!tree.createNumberedChild(names, 0))
            break;
    for (int k = 0; k < kPresetCount; ++k) {
        COxPButton& button = m_presets[static_cast<size_t>(k)];
        button.SetWindowText(QString::fromUtf8(textAt(names->childAt(k), "Name").c_str()));
        button.Redraw();
    }
}

// Passes the key state to the button whose hot key matches. The result is 0 whether or not a
// button was found.
int COxP03SubPanelCameraControl::DoButtonCommand(int32_t code, bool down)
{
    for (int b = 0; b < kButtonCount; ++b)
        if (kSpecs[b].hotKey == code) {
            m_buttons[static_cast<size_t>(b)].OnButtonEvent(down);
            return 0;
        }
    return 0;
}

void COxP03SubPanelCameraControl::Retranslate()
{
    for (int b = 0; b < kButtonCount; ++b)
        m_buttons[static_cast<size_t>(b)].SetToolTip(translated(kSpecs[b].tip), true);
    // The first loop gave the function buttons their tips without Alt, so these are replaced again
    // while Alt is switched on. Preset captions come from the tree and need no translation.
    if (PanelButton(kAlt).GetCheck())
        for (int f = 0; f < 4; ++f)
            PanelButton(static_cast<Button>(kFunction1 + f)).SetToolTip(translated(kFunctions[f].altTip), true);
}

// Finds the button by its address. Preset buttons and other widgets give -1.
int COxP03SubPanelCameraControl::buttonOf(QWidget* control) const
{
    for (int b = 0; b < kButtonCount; ++b)
        if (control == &m_buttons[static_cast<size_t>(b)])
            return b;
    return -1;
}

// Movement, zoom, focus and iris start on the press and stop on the release, so a press of Move
// Left sends "Left" and its release "Left Stop". The function buttons and Alt have no such command
// and are skipped.
void COxP03SubPanelCameraControl::OnPressed(int, QWidget* control, const OxPMessage&)
{
    const int b = buttonOf(control);
    if (b >= 0 && kSpecs[b].pressed)
        SendCameraCommand(kSpecs[b].pressed);
}

void COxP03SubPanelCameraControl::OnReleased(int, QWidget* control, const OxPMessage&)
{
    const int b = buttonOf(control);
    // The stop is a command name of its own and is looked up in the command file like the others.
    if (b >= 0 && kSpecs[b].pressed)
        SendCameraCommand(std::string(kSpecs[b].pressed) + " Stop");
}

// The function buttons send their command according to the state of Alt. Otherwise the id decides:
// 1008 to 1027 are the presets, so 1013 sends "ChosePreset5". The ids of the other buttons lie
// outside that range, so clicking them sends nothing here.
void COxP03SubPanelCameraControl::OnClicked(int ctrlId, QWidget* control, const OxPMessage&)
{
    const int b = buttonOf(control);
    if (b >= kFunction1 && b <= kFunction4) {
        const FunctionSpec& f = kFunctions[b - kFunction1];
        SendCameraCommand(PanelButton(kAlt).GetCheck() ? f.altCommand : f.command);
        return;
    }
    if (ctrlId >= kFirstPresetId && ctrlId < kFirstPresetId + kPresetCount)
        ChosePreset(ctrlId - kFirstPresetId);
}

void COxP03SubPanelCameraControl::switchAlt(bool on)
{
    for (int f = 0; f < 4; ++f) {
        COxPButton& button = PanelButton(static_cast<Button>(kFunction1 + f));
        // Alt adds 16 to the picture number: the second function button uses pictures 20 to 23
        // with Alt and 4 to 7 without.
        const int first = (on ? 16 : 0) + 4 * f;
        for (int k = 0; k < 4; ++k)
            button.ReplaceImage(CameraFunctionImages(), first + k, k);
        button.SetToolTip(translated(on ? kFunctions[f].altTip : kSpecs[kFunction1 + f].tip), true);
        button.Redraw();
    }
    // Forced, because the recorder and camera are still the same and the captions would not be
    // read again.
    RefreshPresetNames(true);
}

void COxP03SubPanelCameraControl::OnSwitchedOn(int, QWidget* control, const OxPMessage&)
{
    if (control == &PanelButton(kAlt))
        switchAlt(true);
}

void COxP03SubPanelCameraControl::OnSwitchedOff(int, QWidget* control, const OxPMessage&)
{
    if (control == &PanelButton(kAlt))
        switchAlt(false);
}

// The tree lock must be held by the caller for as long as the node is used. The preset counts from
// 0, and a missing list or entry on the way gives null.
CTreeNode* COxP03SubPanelCameraControl::presetNameNode(int preset) const
{
    CTreeNode* list = nodeAt(recorderEntry(), "CameraList");
    CTreeNode* item = list && m_cameraIndex >= 0 ? list->childAt(m_cameraIndex) : nullptr;
    CTreeNode* names = nodeAt(item, "CamPosNameList");
    return names ? nodeAt(names->childAt(preset), "Name") : nullptr;
}

// The menu stays hidden until a recorder and camera are known, and over anything but a preset
// button. The right affects storing, not renaming.
COxP03SubPanelCameraControl::PresetMenu COxP03SubPanelCameraControl::BuildPresetMenu(QWidget* control)
{
    PresetMenu menu;
    if (m_recorderName.empty() || m_cameraIndex == -1)
        return menu;
    for (int k = 0; k < kPresetCount; ++k)
        if (control == &m_presets[static_cast<size_t>(k)]) {
            menu.shown = true;
            menu.preset = k;
            menu.storeEnabled = m_host.HasRight(kRightStorePreset);
        }
    return menu;
}

void COxP03SubPanelCameraControl::ApplyPresetMenu(const PresetMenu& menu, int command)
{
    if (!menu.shown)
        return;
    // The right found when the menu was built is checked here too, so a store command without it
    // has no effect.
    if (command == kMenuStore) {
        if (menu.storeEnabled)
            SetPreset(menu.preset);
        return;
    }
    if (command != kMenuRename || !m_renamer)
        return;
    // The lock is held for reading the old name and again for writing the new one, but not while
    // the user is asked, which would block other users of the tree.
    std::string name;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        if (CTreeNode* n = presetNameNode(menu.preset))
            name = textOf(n);
    }
    if (!m_renamer(name))
        return;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // Looked up again, since the entry may have been deleted during the question. In that case
        // the caption keeps the old name.
        CTreeNode* n = presetNameNode(menu.preset);
        if (!n)
            return;
        n->setText(name.c_str());
    }
    COxPButton& button = m_presets[static_cast<size_t>(menu.preset)];
    button.SetWindowText(QString::fromUtf8(name.c_str()));
    button.Redraw();
}

void COxP03SubPanelCameraControl::contextMenuEvent(QContextMenuEvent* event)
{
    const PresetMenu menu = BuildPresetMenu(childAt(event->pos()));
    if (!menu.shown)
        return;
    QMenu popup(this);
    QAction* rename = popup.addAction(translated("Name aendern"));
    QAction* store = popup.addAction(translated("Position speichern"));
    store->setEnabled(menu.storeEnabled);
    QAction* chosen = popup.exec(event->globalPos());
    // Closing the menu without a choice gives a null action and so command 0, which
    // ApplyPresetMenu ignores.
    ApplyPresetMenu(menu, chosen == rename ? kMenuRename : chosen == store ? kMenuStore : 0);
}

CTreeNode* COxP03SubPanelCameraControl::recorderEntry() const
{
    return m_recorderName.empty() ? nullptr : findRecorderEntry(CDataTree::instance(), m_recorderName.c_str());
}

} // namespace ox
