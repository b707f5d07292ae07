/*
 * Runs a camera panel whose pan, tilt and zoom are plain numbers under the current split's
 * "Velkor" folder. OnInit builds the buttons, presets and picture pad; UpdateControls then reads
 * the tree and sets button states, names and tips from it. A movement click or preset recall works
 * out a target in OnClicked, which SetPanTiltZoom writes before it refreshes the panel; menu keys
 * and configurations go to the panel host instead. RefreshPresetNames caches the recorder name and
 * camera index, on which cameraNode, preset recall and the context menus depend, so it has to run
 * before them. Tree access takes the CDataTree lock in local scopes.
 */
#include "Panel/SubPanels/OxP03SubPanelCameraControlDigital.h"

#include <QContextMenuEvent>
#include <QHideEvent>
#include <QMenu>
#include <QShowEvent>

#include <algorithm>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/SubPanels/OxP03SubPanelCameraControl.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using D = COxP03SubPanelCameraControlDigital;

constexpr int kThreshold = 224;
constexpr int kBackgroundPicture = 48;
// RefreshPresetNames fills a camera's name list up to this many entries. It must not fall below
// kPresetCount, so that each preset button has an entry to show and store into.
constexpr int kPresetNameMin = 8;
// The rights are looked up by these exact strings in HasRight, so they are keys and do not go
// through Translate.
constexpr char kRightSetup[] = "Recht - Setup Kamerasteuerung";
constexpr char kRightStorePreset[] = "Recht - Kamerapresets speichern";
// Indexed by configuration minus one, in step with kConfig1 + k; the key is appended to
// "ConfigNames/" under the camera node.
const char* const kConfigKeys[3] = {"CameraConfig1", "CameraConfig2", "CameraConfig3"};
const char* const kFunctionTips[4] = {OX_TR("Funktion 1"), OX_TR("Funktion 2"), OX_TR("Funktion 3"),
                                      OX_TR("Funktion 4")};

// The buttons of this panel only: pictures of the image server from
// `server`, else the four SKINS ids.
struct OwnSpec {
    const char* name;
    // Not unique: 1102 serves both up and back, 1105 both Enter and the menu toggle. Handlers
    // therefore identify a button by its widget, through buttonOf.
    int id;
    int x, y;
    // Four consecutive pictures are taken from here, so 49 stands for 49 to 52.
    int server; // first image server picture, -1: SKINS
    int skins[4];
    bool toggle;
    const char* tip;
};

// Indexed by b - kMenuLeft, so the rows must keep the order of the Button enumeration from
// kMenuLeft on. A row left out would still compile, because the array size is fixed and the tail
// would be filled with zeros and null names.
const OwnSpec kOwn[D::kButtonCount - D::kMenuLeft] = {
    {"Links", 1101, 600, 32, 8, {0, 0, 0, 0}, false, OX_TR("Menue: Nach links")},
    {"Oben", 1102, 640, 10, -1, {1000, 999, 1002, 1001}, false, OX_TR("Menue: Nach oben")},
    {"Rechts", 1103, 680, 32, 12, {0, 0, 0, 0}, false, OX_TR("Menue: Nach rechts")},
    {"Unten", 1104, 640, 54, -1, {980, 979, 982, 981}, false, OX_TR("Menue: Nach unten")},
    {"Enter", 1105, 640, 32, 0, {0, 0, 0, 0}, false, OX_TR("Menue: Enter")},
    {"Oben", 1102, 600, 10, 80, {0, 0, 0, 0}, false, OX_TR("Menue: Zurueck")},
    {"Config 1", 1201, 500, 8, 49, {0, 0, 0, 0}, false, OX_TR("Kamerakonfiguration 1")},
    {"Config 2", 1202, 500, 32, 53, {0, 0, 0, 0}, false, OX_TR("Kamerakonfiguration 2")},
    {"Config 3", 1203, 500, 56, 57, {0, 0, 0, 0}, false, OX_TR("Kamerakonfiguration 3")},
    {"Enter Menue", 1105, 540, 6, -1, {956, 955, 958, 957}, true, OX_TR("Menue oeffnen/schliessen")},
    {"Reset", 1200, 540, 42, 84, {0, 0, 0, 0}, false, OX_TR("Kamera ruecksetzen")},
};

// Looks the text up at call time, which lets Retranslate fetch the tips again after a language
// change.
QString translated(const char* text)
{
    return QString::fromUtf8(Translate(text));
}

// Picks the tip from three sources: the own table from kMenuLeft on, the four function tips, and
// the shared camera button tips for the rest. For example kFunction3 reads kFunctionTips[2].
const char* tipOf(int b)
{
    if (b >= D::kMenuLeft)
        return kOwn[b - D::kMenuLeft].tip;
    if (b >= D::kFunction1 && b <= D::kFunction4)
        return kFunctionTips[b - D::kFunction1];
    return CameraButtonTip(b);
}

// Writes only where the node already exists; a missing path is skipped without creating it or
// reporting anything.
void writeInt(CTreeNode* split, const char* path, int value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt(value);
}

} // namespace

COxP03SubPanelCameraControlDigital::COxP03SubPanelCameraControlDigital(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host), m_pad(host)
{
}

COxP03SubPanelCameraControlDigital::~COxP03SubPanelCameraControlDigital() = default;

// The name argument is ignored, the window name being fixed. Returns false when the background
// picture is missing, before any window is made.
bool COxP03SubPanelCameraControlDigital::Create(QWidget* parent, QPoint origin, const QString&, int ctrlId,
                                                bool visible)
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

// Buttons before kMenuLeft come from the shared CreateCameraButton, the others from kOwn, with
// either four skin ids or four server pictures.
bool COxP03SubPanelCameraControlDigital::createButton(Button b)
{
    COxPButton& button = m_buttons[static_cast<size_t>(b)];
    if (b < kMenuLeft) {
        // Focus, iris, function and Alt are shown but never usable here.
        const int state = b >= kFocusOut ? COxPButtonLogic::kDisabled : COxPButtonLogic::kNormal;
        return CreateCameraButton(*this, this, button, b, translated(tipOf(b)), state);
    }
    // For kConfig2 the index is 7, the row "Config 2", whose pictures are 53 to 56.
    const OwnSpec& s = kOwn[b - kMenuLeft];
    const QString name = QString::fromLatin1(s.name);
    if (s.server < 0)
        return button.CreateFromResources(this, QPoint(s.x, s.y), name, s.id, this, s.skins[0], s.skins[1],
                                          s.skins[2], s.skins[3], s.toggle, COxPButtonLogic::kNormal,
                                          translated(s.tip), true);
    std::vector<PNGImage*> images;
    for (int k = 0; k < 4; ++k)
        images.push_back(ImageServer().GetImage(s.server + k));
    // One missing picture fails the whole button, and OnInit then reports it.
    for (PNGImage* image : images)
        if (!image)
            return false;
    if (!button.CreateFromImages(this, QPoint(s.x, s.y), name, s.id, this, images, s.toggle, COxPButtonLogic::kNormal,
                                 translated(s.tip), true))
        return false;
    button.Images().SetBackdrop(Images().GetBitmap(0), s.x, s.y);
    return true;
}

// Each group stops at its first failing button, but the following groups are still tried. The
// results are collected so that the user gets a single message, and false is returned if any part
// failed.
bool COxP03SubPanelCameraControlDigital::OnInit()
{
    // Relies on the Button enumerators between first and last being contiguous.
    auto group = [this](int first, int last) {
        bool ok = true;
        for (int b = first; ok && b <= last; ++b)
            ok = createButton(static_cast<Button>(b));
        return ok;
    };
    const bool movement = group(kCenter, kZoomOut);
    bool presets = true;
    // Presets fill two columns of four, top to bottom. Preset 5 lands in column 1, row 1, at (356,
    // 22), and gets id 1013.
    for (int k = 0; presets && k < kPresetCount; ++k)
        presets = CreateCameraPresetButton(*this, this, m_presets[static_cast<size_t>(k)], kFirstPresetId + k,
                                           QPoint(232 + (k / 4) * 124, 2 + (k % 4) * 20), COxPButtonLogic::kNormal);
    const bool rest = group(kFocusOut, kAlt);
    // Init runs only once the pad has been created.
    const bool pad = m_pad.Create(this, 596, false, 0, QPoint(122, 2), QStringLiteral("Clip"), 3000, nullptr, true,
                                  false) &&
                     m_pad.Init();
    const bool keys = group(kMenuLeft, kMenuBack);
    const bool configs = group(kConfig1, kConfig3);
    const bool last = group(kMenuToggle, kReset);
    if (!movement || !presets || !rest || !pad || !keys || !configs || !last) {
        showMessage(std::string("SubPanelCameraControl: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
        return false;
    }
    return true;
}

// Resolves the camera from the cached recorder name and index. Gives null when no camera is chosen
// or the recorder has no camera list. The callers hold the tree lock, and the pointer must not be
// kept beyond it.
CTreeNode* COxP03SubPanelCameraControlDigital::cameraNode() const
{
    CTreeNode* list = nodeAt(recorderEntry(), "CameraList");
    return list && m_cameraIndex >= 0 ? list->childAt(m_cameraIndex) : nullptr;
}

// Brings the panel in line with the tree. Without a current split it returns at once and leaves
// names, tips and pad untouched as well.
void COxP03SubPanelCameraControlDigital::UpdateControls()
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        // The six movement buttons work only while DigitalPTZ is above 0. kCenter is not in the
        // loop, so it keeps its state.
        const int movement = intAt(split, "Velkor/DigitalPTZ") <= 0 ? COxPButtonLogic::kDisabled
                                                                     : COxPButtonLogic::kNormal;
        for (Button b : {kMoveLeft, kMoveUp, kMoveRight, kMoveDown, kZoomIn, kZoomOut})
            PanelButton(b).SetState(movement, true);
        // Any non-zero value counts as open, including the 2 that OnClicked writes when Enter is
        // used.
        const bool menuOpen = intAt(split, "Velkor/IsMenueOpen") != 0;
        if (m_host.HasRight(kRightSetup)) {
            for (Button b : {kConfig1, kConfig2, kConfig3, kMenuToggle, kReset})
                PanelButton(b).SetState(COxPButtonLogic::kNormal, true);
            // The menu keys need both the setup right and an open menu; the configuration, toggle
            // and reset buttons need the right alone.
            for (int b = kMenuLeft; b <= kMenuBack; ++b)
                PanelButton(static_cast<Button>(b))
                    .SetState(menuOpen ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled, true);
            PanelButton(kMenuToggle).SetCheck(menuOpen, true);
        } else {
            for (Button b : {kConfig1, kConfig2, kConfig3, kMenuToggle, kReset})
                PanelButton(b).SetState(COxPButtonLogic::kDisabled, true);
            for (int b = kMenuLeft; b <= kMenuBack; ++b)
                PanelButton(static_cast<Button>(b)).SetState(COxPButtonLogic::kDisabled, true);
        }
    }
    // Has to run before the configuration names are read, because cameraNode resolves through the
    // recorder name and camera index that it updates. It takes the tree lock itself, so the first
    // lock scope ends above.
    RefreshPresetNames(false);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        if (CTreeNode* camera = cameraNode())
            for (int k = 0; k < 3; ++k) {
                const std::string name = textAt(camera, (std::string("ConfigNames/") + kConfigKeys[k]).c_str());
                if (!name.empty())
                    PanelButton(static_cast<Button>(kConfig1 + k)).SetToolTip(QString::fromUtf8(name.c_str()), true);
            }
    }
    m_pad.UpdateZoomRect();
    // Puts the panel beneath its sibling widgets at each full refresh.
    lower();
}

// Reloads the preset captions when the recorder or camera has changed. Pass force when the names
// may have changed while the camera stayed the same.
void COxP03SubPanelCameraControlDigital::RefreshPresetNames(bool force)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = m_host.GetCurrentRecorderEntry();
    // The default -1 means no camera, the same value m_cameraIndex starts with.
    const int camera = intAt(m_host.GetCurrentSplitNode(), "Cameras", -1);
    const std::string name = entry ? textAt(entry, "Name") : std::string();
    if (name == m_recorderName && camera == m_cameraIndex && !force)
        return;
    // Both cached values must be set before the cameraNode call below, which would otherwise look
    // up the previous camera.
    m_recorderName = name;
    m_cameraIndex = camera;
    CTreeNode* names = nodeAt(cameraNode(), "CamPosNameList");
    if (!names)
        return;
    // A list with five entries gets three more. The break keeps a failing createNumberedChild from
    // looping forever.
    while (names->childCount() < kPresetNameMin)
        if (!tree.createNumberedChild(names, 0))
            break;
    for (int k = 0; k < kPresetCount; ++k) {
        COxPButton& button = m_presets[static_cast<size_t>(k)];
        button.SetWindowText(QString::fromUtf8(textAt(names->childAt(k), "Name").c_str()));
        button.Redraw();
    }
}

// The order matters: the loop first puts the standard tips on all panel buttons, then
// UpdateControls replaces the configuration tips with the names stored for the camera.
void COxP03SubPanelCameraControlDigital::Retranslate()
{
    for (int b = 0; b < kButtonCount; ++b)
        m_buttons[static_cast<size_t>(b)].SetToolTip(translated(tipOf(b)), true);
    UpdateControls();
}

// Stores the three values as given, without limiting them; OnClicked clamps before it calls. Does
// nothing without a current split.
void COxP03SubPanelCameraControlDigital::SetPanTiltZoom(int pan, int tilt, int zoom)
{
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        writeInt(split, "Velkor/Pan", pan);
        writeInt(split, "Velkor/Tilt", tilt);
        writeInt(split, "Velkor/Zoom", zoom);
    }
    // The host is called after the lock scope has closed, and UpdateControls comes last so that
    // the buttons reflect the tree as the host call left it.
    m_host.OpenCameraMenu(false);
    UpdateControls();
}

// Compares addresses because the control ids repeat. Returns -1 for preset buttons and for null,
// which OnClicked and BuildContextMenu rely on.
int COxP03SubPanelCameraControlDigital::buttonOf(QWidget* control) const
{
    for (int b = 0; b < kButtonCount; ++b)
        if (control == &m_buttons[static_cast<size_t>(b)])
            return b;
    return -1;
}

// Handles panel and preset clicks. The present position is read under the lock and a target is
// worked out from it; cases that break fall through to the common clamp and write, while those
// that return have done their own work.
void COxP03SubPanelCameraControlDigital::OnClicked(int ctrlId, QWidget* control, const OxPMessage&)
{
    // p, t and z hold the position before the click; pan, tilt and zoom are the target and start
    // out equal to it.
    int p = 0, t = 0, z = 1, ptz = 0;
    int pan = 0, tilt = 0, zoom = 1;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        p = intAt(split, "Velkor/Pan");
        t = intAt(split, "Velkor/Tilt");
        z = intAt(split, "Velkor/Zoom", 1);
        ptz = intAt(split, "Velkor/DigitalPTZ");
        pan = p;
        tilt = t;
        zoom = z;
        // A preset is recognised by an id from 1008 to 1015 together with a widget that is none of
        // the panel buttons. Its stored position replaces the target, and values out of range are
        // corrected by the clamp below.
        if (ctrlId >= kFirstPresetId && ctrlId < kFirstPresetId + kPresetCount && buttonOf(control) < 0) {
            if (m_cameraIndex < 0)
                return;
            CTreeNode* names = nodeAt(cameraNode(), "CamPosNameList");
            CTreeNode* entry = names ? names->childAt(ctrlId - kFirstPresetId) : nullptr;
            pan = intAt(entry, "DigitalPan");
            tilt = intAt(entry, "DigitalTilt");
            zoom = intAt(entry, "DigitalZoom");
        }
    }
    const int b = buttonOf(control);
    // Set when the position is to be written even though it has not changed.
    bool always = false;
    switch (b) {
    // Up lowers the tilt and left lowers the pan, in steps of 10; zoom moves in steps of 1.
    case kMoveUp: tilt = t - 10; break;
    case kMoveDown: tilt = t + 10; break;
    case kMoveLeft: pan = p - 10; break;
    case kMoveRight: pan = p + 10; break;
    case kZoomIn: zoom = z + 1; break;
    case kZoomOut: zoom = z - 1; break;
    // Does nothing when the picture is already centred at zoom 1, so the menu call inside
    // SetPanTiltZoom is skipped too.
    case kCenter:
        if (p != 0 || t != 0 || z != 1)
            SetPanTiltZoom(0, 0, 1);
        return;
    case kMenuBack: m_host.SetUtcValue(1); return;
    case kMenuUp: m_host.SetUtcValue(2); return;
    case kMenuDown: m_host.SetUtcValue(3); return;
    case kMenuLeft: m_host.SetUtcValue(4); return;
    case kMenuRight: m_host.SetUtcValue(5); return;
    case kMenuEnter:
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            // The 2 records that Enter was used in the menu. OnSwitchedOff reads it back and
            // passes it to CloseCameraMenu.
            writeInt(m_host.GetCurrentSplitNode(), "Velkor/IsMenueOpen", 2);
        }
        m_host.SetUtcValue(0);
        return;
    case kConfig1:
    case kConfig2:
    case kConfig3:
        // The host gets the zero-based configuration first and the command after it;
        // ApplyContextMenu keeps the same order with command 80.
        m_host.SendUtcValue(b - kConfig1);
        m_host.SendUtcCommand74();
        // Goes on only if DigitalPTZ was 2 when the click came in. The unchanged position is then
        // written again, which also runs the menu call and the refresh in SetPanTiltZoom.
        if (ptz != 2)
            return;
        m_host.SetDigitalPtz(true);
        always = true;
        break;
    case kReset:
        m_host.PostCameraControlCommand(false);
        {
            // Written directly and not through SetPanTiltZoom, so OpenCameraMenu is not called
            // here. DigitalPTZ at 1 makes UpdateControls enable the movement buttons.
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            CTreeNode* split = m_host.GetCurrentSplitNode();
            writeInt(split, "Velkor/DigitalPTZ", 1);
            writeInt(split, "Velkor/Pan", 0);
            writeInt(split, "Velkor/Tilt", 0);
            writeInt(split, "Velkor/Zoom", 1);
        }
        UpdateControls();
        return;
    default:
        // The remaining panel buttons end here, the menu toggle among them, since it is handled by
        // OnSwitchedOn and OnSwitchedOff. Preset clicks pass on to the clamp.
        if (b >= 0 || ctrlId < kFirstPresetId || ctrlId >= kFirstPresetId + kPresetCount)
            return;
    }
    // From pan 95 a step right gives 105, stored as 100. Another step gives 110, again 100, which
    // equals p, so nothing is written.
    pan = std::clamp(pan, -100, 100);
    tilt = std::clamp(tilt, -100, 100);
    zoom = std::clamp(zoom, 1, 12);
    if (always || pan != p || tilt != t || zoom != z)
        SetPanTiltZoom(pan, tilt, zoom);
}

void COxP03SubPanelCameraControlDigital::OnSwitchedOn(int, QWidget* control, const OxPMessage&)
{
    if (control != &PanelButton(kMenuToggle))
        return;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        if (!m_host.GetCurrentSplitNode())
            return;
    }
    // The toggle is not trusted to show the result: UpdateControls sets it again from IsMenueOpen
    // after the host call.
    m_host.ShowDomeMenu();
    UpdateControls();
}

// Tries to close the camera menu when the toggle is released. The host may refuse, so the button
// follows its answer.
void COxP03SubPanelCameraControlDigital::OnSwitchedOff(int, QWidget* control, const OxPMessage&)
{
    if (control != &PanelButton(kMenuToggle))
        return;
    bool enterUsed = false;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* split = m_host.GetCurrentSplitNode();
        if (!split)
            return;
        enterUsed = intAt(split, "Velkor/IsMenueOpen") == 2;
    }
    if (m_host.CloseCameraMenu(enterUsed, false))
        UpdateControls();
    else
        PanelButton(kMenuToggle).SetCheck(true, true);
}

void COxP03SubPanelCameraControlDigital::showEvent(QShowEvent* event)
{
    COxPPanel::showEvent(event);
    // Qt marks events from the window system, such as restoring a minimised window, as
    // spontaneous. The pad reacts only when the program itself shows the panel; hideEvent makes
    // the same distinction.
    if (!event->spontaneous())
        m_pad.OnDomeStateChanged();
}

void COxP03SubPanelCameraControlDigital::hideEvent(QHideEvent* event)
{
    COxPPanel::hideEvent(event);
    if (!event->spontaneous())
        m_pad.FreeSplitSnapshot(m_host.GetCurrentIndex());
}

// Decides which menu belongs to a widget without opening it. Nothing is shown until
// RefreshPresetNames has found a recorder and camera, or when the widget is neither a
// configuration nor a preset.
COxP03SubPanelCameraControlDigital::ContextMenu COxP03SubPanelCameraControlDigital::BuildContextMenu(QWidget* control)
{
    ContextMenu menu;
    if (m_recorderName.empty() || m_cameraIndex == -1)
        return menu;
    const int b = buttonOf(control);
    if (b >= kConfig1 && b <= kConfig3) {
        menu.shown = true;
        // One-based, so that 0 can mean no configuration; presets count from 0 and use -1 for
        // none.
        menu.config = b - kConfig1 + 1;
        return menu;
    }
    for (int k = 0; k < kPresetCount; ++k)
        if (control == &m_presets[static_cast<size_t>(k)]) {
            menu.shown = true;
            menu.preset = k;
            menu.secondEnabled = m_host.HasRight(kRightStorePreset);
        }
    return menu;
}

// Carries out a menu choice; a command of 0, from a dismissed menu, changes nothing. The second
// entry is checked against secondEnabled here too, so a caller that bypasses the greyed menu entry
// is also refused.
void COxP03SubPanelCameraControlDigital::ApplyContextMenu(const ContextMenu& menu, int command)
{
    if (!menu.shown || (command == kMenuSecond && !menu.secondEnabled))
        return;
    if (menu.config > 0 && command == kMenuSecond) {
        m_host.SendUtcValue(menu.config - 1);
        m_host.SendUtcCommand80();
        return;
    }
    if (menu.preset >= 0 && command == kMenuSecond) {
        // Stores the split's present position under the same three keys that OnClicked reads on
        // recall. The caption stays as it is, so no refresh follows.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* split = m_host.GetCurrentSplitNode();
        CTreeNode* names = nodeAt(cameraNode(), "CamPosNameList");
        CTreeNode* entry = names ? names->childAt(menu.preset) : nullptr;
        if (!split || !entry)
            return;
        writeInt(entry, "DigitalZoom", intAt(split, "Velkor/Zoom", 1));
        writeInt(entry, "DigitalPan", intAt(split, "Velkor/Pan"));
        writeInt(entry, "DigitalTilt", intAt(split, "Velkor/Tilt"));
        return;
    }
    if (command != kMenuRename)
        return;
    // The text renamed: the configuration name or the preset's name.
    auto textNode = [&]() -> CTreeNode* {
        CTreeNode* camera = cameraNode();
        if (menu.config > 0)
            return nodeAt(camera, (std::string("ConfigNames/") + kConfigKeys[menu.config - 1]).c_str());
        CTreeNode* names = nodeAt(camera, "CamPosNameList");
        return names ? nodeAt(names->childAt(menu.preset), "Name") : nullptr;
    };
    std::string name;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* n = textNode();
        if (!n)
            return;
        name = textOf(n);
    }
    // The renamer edits the string in place and returns true to accept it. Without a renamer set,
    // nothing is written.
    const bool ok = m_renamer && m_renamer(name);
    if (ok) {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        if (CTreeNode* n = textNode())
            n->setText(name.c_str());
    }
    // A configuration name appears in a tip, which UpdateControls reloads. A preset caption is set
    // directly, as RefreshPresetNames would return early for an unchanged camera.
    if (menu.config > 0) {
        UpdateControls();
    } else if (ok) {
        COxPButton& button = m_presets[static_cast<size_t>(menu.preset)];
        button.SetWindowText(QString::fromUtf8(name.c_str()));
        button.Redraw();
    }
}

void COxP03SubPanelCameraControlDigital::contextMenuEvent(QContextMenuEvent* event)
{
    const ContextMenu menu = BuildContextMenu(childAt(event->pos()));
    if (!menu.shown)
        return;
    QMenu popup(this);
    QAction* rename = popup.addAction(translated("Name aendern"));
    QAction* second =
        popup.addAction(translated(menu.config > 0 ? "Konfiguration speichern" : "Position speichern"));
    second->setEnabled(menu.secondEnabled);
    // Blocks until the menu closes and returns null if it was dismissed, which becomes command 0
    // below.
    QAction* chosen = popup.exec(event->globalPos());
    ApplyContextMenu(menu, chosen == rename ? kMenuRename : chosen == second ? kMenuSecond : 0);
}

CTreeNode* COxP03SubPanelCameraControlDigital::recorderEntry() const
{
    return m_recorderName.empty() ? nullptr : findRecorderEntry(CDataTree::instance(), m_recorderName.c_str());
}

} // namespace ox
