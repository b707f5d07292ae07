/*
 * Builds the main panel's controls and keeps them in step with the current split. A change in the
 * data tree arrives as a window message in event(), which calls UpdatePanelState: it gathers facts
 * about the split, compares them with the last ones, shows or hides the sub-panels and hands a
 * derived view to applyView. Button and slider callbacks go the other way, as host commands, tree
 * writes or per-split marks of what is open. Marks are not part of the facts, so a handler that
 * changes one forces an update itself. Hover popups stay open while a popup manager has a holder,
 * which a timer sweep checks again and again.
 */
#include "Panel/Main/OxP03MainPanel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDateTimeEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "Panel/SubPanels/OxP03SubPanelPopupSlider.h"
#include "protocol/SplitCommands.h"
#include "protocol/RecorderCodes.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "Panel/Skin/SkinFont.h"
#include "codecs/SoundDevice.h"
#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/stream/INetLiveSource.h"

namespace ox {

namespace {

constexpr int kPopupThreshold = 192;
constexpr QPoint kPlaybackBarOrigin{330, 117};
constexpr int kAudioModePhone = 1;
constexpr int kFlagCancel = 11;
// Skin shared by the relay popup and the quality popup.
constexpr int kRelayServerImage = 44;
// First of four consecutive server images, 37 to 40, which OnInit gives to the camera buttons.
constexpr int kCameraServerImage = 37;
constexpr uint32_t kCameraCaptionRef = 0x404040;

// The popup sliders: window name, id, kind, x, owner button, maximum, tooltip.
struct PopupSpec {
    const char* name;
    int id;
    int kind;
    int x;
    // The button whose popup manager opens and closes this slider.
    MainButton owner;
    // The range runs from 0 to this. UpdatePanelState later sets the reverse and forward sliders
    // to 8 or 500, whatever stands here.
    int maximum;
    // German source text, translated each time it is set; null leaves the slider without a
    // tooltip.
    const char* tooltip;
};
// The row number is used as the Popup value: createPopupSliders, setTooltips and SweepPopups cast
// the index, so the rows must keep the order of that enum.
constexpr PopupSpec kPopupSpecs[COxP03MainPanel::kPopupCount] = {
    {"ID_POPUPSLIDER_REVERSE", 3002, kPopupReverse, 416, kBtnReverse, 500, "Wiedergabegeschwindigkeit"},
    {"ID_POPUPSLIDER_FORWARD", 3003, kPopupForward, 580, kBtnForward, 500, "Wiedergabegeschwindigkeit"},
    {"ID_POPUPSLIDER_AUDIO", 3004, kPopupAudio, 914, kBtnAudioOn, 1000, nullptr},
    {"ID_POPUPSLIDER_FASTREVERSE", 3012, kPopupFastReverse, 375, kBtnFastReverse, 100, "Schrittweite"},
    {"ID_POPUPSLIDER_FASTFORWARD", 3013, kPopupFastForward, 621, kBtnFastForward, 100, "Schrittweite"},
};

// Right and bottom lie just outside the label. QRect built from two points includes both corners,
// so users subtract 1: {12, 40, 250, 55} covers x 12 to 249 and y 40 to 54, which is 238 by 15
// pixels.
struct LabelSpec {
    int left, top, right, bottom;
    bool centred;
};
constexpr LabelSpec kLabelSpecs[5] = {
    {12, 40, 250, 55, false}, {12, 60, 123, 75, false}, {138, 60, 249, 75, false},
    {12, 80, 246, 95, true},  {12, 98, 246, 113, true},
};

// Relies on the playback buttons being consecutive enum values; applyView shows and hides the same
// range in a loop.
bool isPlaybackBar(int b)
{
    return b >= kBtnTrackBegin && b <= kBtnTrackEnd;
}

QString translated(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// Writes an int below the node and marks it for every observer.
void setNotify(CTreeNode* split, const char* path, int32_t value)
{
    // A null split or an absent path is passed over without a word, so callers need not test the
    // split first. They hold the tree lock and flush the changes afterwards.
    if (CTreeNode* n = split ? findNodeByPath(split, path) : nullptr)
        n->setIntNotify(value);
}

// Marks a node as changed without writing it. soundOn uses this to make the observers of "Cameras"
// react after it has changed another value of the split.
void announce(CTreeNode* split, const char* path)
{
    if (CTreeNode* n = split ? findNodeByPath(split, path) : nullptr)
        n->notifyChanged();
}

} // namespace

// Init runs only once creation has succeeded. If either step fails, the panel's error text is
// shown in a message box and the caller gets false.
bool CreatePopupPanel(COxPPanel& panel, QWidget* parent, PNGImage* image, QPoint origin, const QString& name,
                      int ctrlId)
{
    COxPPanel::ImageCreation c;
    c.parent = parent;
    c.image = image;
    c.threshold = kPopupThreshold;
    c.origin = origin;
    c.name = name;
    c.ctrlId = ctrlId;
    c.visible = true;
    if (panel.CreateFromImage(c) && panel.Init())
        return true;
    showMessage(panel.GetErrorText(), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    return false;
}

COxP03MainPanel::COxP03MainPanel(IOxPPanelHost& host, QWidget* parent)
    : COxPPanel(parent), m_host(host), m_camManager(host), m_relayPanel(host), m_qualityPanel(host),
      m_trackSlider(host), m_zentrixTrackSlider(host), m_recConfigPanel(host), m_picProcessingPanel(host),
      m_backupPanel(host), m_trackTab(host), m_connectTab(host), m_searchTab(host), m_cameraPanel(host), m_cameraDigitalPanel(host),
      m_audioPhone(host)
{
    // The popup objects exist from here on; their windows are made later, in createPopupSliders.
    for (auto& p : m_popups)
        p = std::make_unique<COxP03SubPanelPopupSlider>(host);
}

COxP03MainPanel::~COxP03MainPanel()
{
    // The shared sub-panel pointer is cleared only while it still refers to this object, so
    // another object registered there stays.
    if (&subPanels() == static_cast<ISubPanels*>(this))
        setSubPanels(nullptr);
    // Set only when OnInit found the node to watch; without it there is nothing to remove.
    if (m_observerAttached) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        tree.removeInterface(&m_treeObserver);
    }
    // The tree observer posts to this handle, so it is removed before the handle is given back.
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
    // The popups are children of this window: delete them while it exists.
    for (auto& p : m_popups)
        p.reset();
}

bool COxP03MainPanel::CreateOnHost(QWidget* host, COxPControlListener* owner)
{
    if (!Create(host, kBackgroundSkin, false, 0, QPoint(0, 0), QStringLiteral("OxlenMainPanel"), kPanelId, owner,
                true))
        return false;
    // The handle has to exist before Init, because OnInit attaches the observer that posts to it
    // and passes it on to the camera manager.
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    m_treeObserver.setTarget(m_handle, kMsgTreeChanged, 0);
    return Init();
}

// ok gathers the result: after the first failure the guarded creations are skipped by
// short-circuit, while the unguarded steps, such as hiding the sub-panels, starting the timer and
// the first update, still run. The user gets one general message at the end and the caller gets
// false.
bool COxP03MainPanel::OnInit()
{
    // The image server is shared. When it already holds the expected number of images it is not
    // loaded again.
    bool ok = ImageServer().GetCount() == kImageServerCount || InitImgSrvCommon();
    // Camera buttons, column by column.
    std::vector<PNGImage*> camImages;
    for (int i = 0; i < 4; ++i)
        camImages.push_back(ImageServer().GetImage(kCameraServerImage + i));
    const QImage* face = Images().GetBitmap(0);
    for (int i = 0; ok && i < kCameraButtonCount; ++i) {
        COxPButton& b = m_cameraButtons[static_cast<size_t>(i)];
        const QSize size = camImages[0] ? camImages[0]->GetSize() : QSize();
        // Camera numbers start at 1 while the index starts at 0, so index 0 is placed as camera 1
        // and has the id kFirstCameraButtonId.
        const GridPlace at = CameraButtonPlace(i + 1, size.width(), size.height());
        // The listener is the camera manager, so clicks on these buttons do not pass through this
        // panel's OnSwitchedOn and OnSwitchedOff. They start disabled until the manager sets their
        // state.
        ok = b.CreateFromImages(this, QPoint(at.x, at.y), QString(), kFirstCameraButtonId + i, &m_camManager, camImages,
                                true, COxPButtonLogic::kDisabled, QString(), true);
        if (ok) {
            b.SetTextFont(COxPButton::kAlignCenter, QStringLiteral("MS Sans Serif"), 9, false, false,
                          kCameraCaptionRef);
            b.SetShowCaption(true);
            b.Images().SetBackdrop(face, at.x, at.y);
        }
    }
    // Must be loaded before createPopupSliders, which takes image 0 of this set as the skin of
    // each slider popup.
    ok = ok && m_buttonImages.LoadResources({589}, true);
    for (size_t i = 0; ok && i < m_labels.size(); ++i) {
        const LabelSpec& s = kLabelSpecs[i];
        const QRect place(QPoint(s.left, s.top), QPoint(s.right - 1, s.bottom - 1));
        if (s.centred) {
            // The label draws by its style: the centred ones get the centre style.
            COxPStatic& label = m_labels[i];
            ok = label.Create(QString(), kSsNotify | kSsCenter, place, this, -1);
            if (ok)
                label.SetFontName(QString::fromLatin1(kStaticLabelFace), 0)
                    .SetFontSize(kStaticLabelPoints)
                    .SetTextColor(ColorFromRef(kStaticLabelColor))
                    .SetTransparent(true);
        } else {
            ok = CreateStaticLabel(m_labels[i], QString(), place, this);
        }
        if (ok) {
            m_labels[i].SetFontBold(true);
            m_labels[i].setAlignment((s.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        }
    }
    // Loaded before createButtons, which uses this picture as the backdrop of the playback
    // buttons.
    ok = ok && m_playbackBarImage.LoadResources({572}, true);
    ok = ok && createButtons();
    // The three tabs are given the address of their button, so they come after createButtons.
    ok = ok && m_trackTab.Create(this, &Button(kBtnTrackSelect), this);
    ok = ok && m_connectTab.Create(this, &Button(kBtnConnect), this);
    ok = ok && m_searchTab.Create(this, &Button(kBtnSearch), this);
    createLayoutButtons(); // not counted
    ok = ok && CreatePopupPanel(m_relayPanel, this, ImageServer().GetImage(kRelayServerImage), QPoint(873, 0),
                                QStringLiteral("subpanel relais"), 3011);
    if (ok) {
        // Managers are keyed by the address of the owning button; PopupManagerOf and SweepPopups
        // find them by the same key.
        COxPPopupManager& m = m_popupManagers[&Button(kBtnRelay)];
        m.SetWindow(&m_relayPanel, &Button(kBtnRelay));
        m.UpdateVisibility();
        // createButtons raised the button; it goes below the popup again so that the open popup
        // covers it.
        Button(kBtnRelay).stackUnder(&m_relayPanel);
    }
    ok = ok && CreatePopupPanel(m_qualityPanel, this, ImageServer().GetImage(kRelayServerImage), QPoint(8, 0),
                                QStringLiteral("subpanel quality relay"), 3001);
    if (ok) {
        COxPPopupManager& m = m_popupManagers[&Button(kBtnQualityRelay)];
        m.SetWindow(&m_qualityPanel, &Button(kBtnQualityRelay));
        m.UpdateVisibility();
        Button(kBtnQualityRelay).stackUnder(&m_qualityPanel);
    }
    ok = ok && createTrackSliders();
    ok = ok && createPopupSliders();
    // The sub-panels over the camera buttons, hidden until their mode.
    const QPoint subPanelAt(253, 35);
    ok = ok && m_recConfigPanel.Create(this, subPanelAt, 3007, true) && m_recConfigPanel.Init();
    m_recConfigPanel.hide();
    ok = ok && m_picProcessingPanel.Create(this, subPanelAt, 3008, true) && m_picProcessingPanel.Init();
    m_picProcessingPanel.hide();
    ok = ok && m_backupPanel.Create(this, subPanelAt, 3009, true) && m_backupPanel.Init();
    m_backupPanel.hide();
    ok = ok && LoadCameraControlImages() &&
         m_cameraPanel.Create(this, QPoint(257, 33), QStringLiteral("CameraControl"), 3010, true) &&
         m_cameraPanel.Init();
    // The sub-panel gets a pointer to this flag. UpdatePanelState and the switch-off of the camera
    // control button read it to decide whether a serial close command is due.
    m_cameraPanel.SetCommandSentMarker(&m_cameraCommandSent);
    m_cameraPanel.hide();
    ok = ok && m_cameraDigitalPanel.Create(this, QPoint(257, 33), QStringLiteral("CameraControl"), 3015, true) &&
         m_cameraDigitalPanel.Init();
    m_cameraDigitalPanel.hide();
    // A sub-panel wider than the room right of its place moves left, so that
    // none of its buttons lies beyond the main panel's edge; it takes no
    // pixel over CAM, which stays visible and closes it again.
    const QRect cam = Button(kBtnCameraControl).geometry();
    for (QWidget* sub : {static_cast<QWidget*>(&m_cameraPanel), static_cast<QWidget*>(&m_cameraDigitalPanel)}) {
        sub->move(KeptInside(sub->x(), sub->width(), width()), KeptInside(sub->y(), sub->height(), height()));
        // The button's rectangle in the sub-panel's own coordinates, which setMask expects,
        // widened by one pixel on each side.
        const QRect hole = cam.translated(-sub->pos()).adjusted(-1, -1, 1, 1);
        if (sub->rect().intersects(hole))
            sub->setMask(sub->mask() - QRegion(hole));
    }
    if (ok) {
        CSoundDevice* sound = m_host.SoundDevice();
        const double volume = sound ? sound->GetVolume() : 0.0;
        // The slider counts in thousandths of the volume: 0.7346 becomes 734.6 and is rounded to
        // 735. Without a sound device the volume is 0. The clamp keeps an odd device value inside
        // the slider's range.
        const int pos = std::clamp(static_cast<int>(std::lround(volume * 1000.0)), 0, 1000);
        PopupSlider(kPopAudio).Slider().SetPos(pos, true);
        // The net stream takes over the sound device's volume, so both outputs start equally loud.
        if (INetLiveSource* net = m_host.NetStreamBackEnd())
            net->SetVolume(volume);
        setTooltips();
    }
    startPopupTimer(kSweepMs);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // If this node is absent nothing is attached, and the destructor then skips the removal.
        if (CTreeNode* mirror = tree.root() ? findNodeByPath(tree.root(), "Runtime/General/Tracks/Mirror") : nullptr) {
            tree.attachObserver(mirror, &m_treeObserver, false, nullptr, "COxP03MainPanel::OnInit");
            m_observerAttached = true;
        }
    }
    // Needs the finished camera buttons and the window handle, and has to come before
    // UpdatePanelState, which calls the manager's SetControlState.
    m_camManager.Init(m_cameraButtons.data(), kFirstCameraButtonId, this, m_handle);
    UpdatePanelState(false);
    if (!ok)
        showMessage(std::string("MainPanel: ") + Translate("Die Grafik ist unvollstaendig!"),
                    Translate("Fatal error!"), MsgButtons::eOk, MsgIcon::eError);
    return ok;
}

// The loop index is both the MainButton value and the row in the spec table. The first button that
// cannot be made ends the loop, and the later ones are then not created.
bool COxP03MainPanel::createButtons()
{
    const QImage* face = Images().GetBitmap(0);
    const QImage* bar = m_playbackBarImage.GetBitmap(0);
    for (int b = 0; b < kMainButtonCount; ++b) {
        const MainButtonSpec& s = MainButtonSpecs()[static_cast<size_t>(b)];
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        const QPoint at(s.x, kMainButtonY);
        const QString name = QString::fromLatin1(s.name);
        bool made;
        // The connect button takes its pictures from the image server, the source from which
        // setConnectImages later exchanges them.
        if (b == kBtnConnect) {
            std::vector<PNGImage*> images;
            for (int i = 0; i < 4; ++i)
                images.push_back(ImageServer().GetImage(s.images[static_cast<size_t>(i)]));
            made = button.CreateFromImages(this, at, name, s.id, this, images, s.toggle, COxPButtonLogic::kNormal,
                                           translated(s.tooltip), true);
        } else {
            made = button.CreateFromResources(this, at, name, s.id, this, s.images[0], s.images[1], s.images[2],
                                              s.images[3], s.toggle, COxPButtonLogic::kNormal, translated(s.tooltip), true);
        }
        if (!made)
            return false;
        // The backdrop offset is relative to the picture behind the button. The bar starts at x
        // 330, so a button at x 400 would show the bar from 70 on; other buttons lie on the panel
        // skin and use their position as it is.
        if (isPlaybackBar(b))
            button.Images().SetBackdrop(bar, at.x() - kPlaybackBarOrigin.x(), at.y() - kPlaybackBarOrigin.y());
        else
            button.Images().SetBackdrop(face, at.x(), at.y());
        // Raised in table order, so where two buttons touch, the later one lies on top.
        button.raise();
        // Hidden at the start; applyView later shows either this button or the camera control
        // button, never both.
        if (b == kBtnDatabase)
            button.hide();
    }
    return true;
}

// A button that fails is skipped and the rest are still tried. The result tells whether the row is
// complete, but OnInit does not let it decide about the panel.
bool COxP03MainPanel::createLayoutButtons()
{
    const QImage* face = Images().GetBitmap(0);
    int x = 12;
    bool all = true;
    for (int i = 0; i < kLayoutButtonCount; ++i) {
        const LayoutButtonSpec& s = LayoutButtonSpecs()[static_cast<size_t>(i)];
        COxPButton& button = m_layoutButtons[static_cast<size_t>(i)];
        const QString name = QString::fromLatin1(s.name);
        if (!button.CreateFromResources(this, QPoint(x, 6), name, kFirstLayoutButtonId + i, this, s.images[0],
                                        s.images[1], s.images[2], s.images[3], true, COxPButtonLogic::kNormal, name,
                                        false)) {
            all = false;
            continue;
        }
        button.Images().SetBackdrop(face, x, 6);
        // The position moves on only after a success, so a failed button leaves no gap. A first
        // button 20 pixels wide puts the next one at 12 + 20 + 2 = 34.
        x += button.width() + 2;
    }
    return all;
}

bool COxP03MainPanel::createPopupSliders()
{
    for (int p = 0; p < kPopupCount; ++p) {
        const PopupSpec& s = kPopupSpecs[p];
        COxP03SubPanelPopupSlider& popup = PopupSlider(static_cast<Popup>(p));
        if (!popup.Create(this, m_buttonImages.GetImage(0), QPoint(s.x, 0), QString::fromLatin1(s.name), s.id, s.kind,
                          true) ||
            !popup.Init())
            return false;
        // Slider movements reach OnSliderChanged of this panel through this listener.
        popup.SetForwardListener(this);
        COxPButton& owner = Button(s.owner);
        COxPPopupManager& m = m_popupManagers[&owner];
        m.SetWindow(&popup, &owner);
        m.UpdateVisibility();
        owner.stackUnder(&popup);
        popup.Slider().SetRange(0, s.maximum, false);
    }
    return true;
}

void COxP03MainPanel::setTooltips()
{
    // The loop variable has to stay a reference: its distance from the start of the table is the
    // Popup value, which a copy could not give.
    for (const PopupSpec& s : kPopupSpecs)
        if (s.tooltip)
            PopupSlider(static_cast<Popup>(&s - kPopupSpecs)).Slider().SetToolTip(translated(s.tooltip));
}

void COxP03MainPanel::Retranslate()
{
    // Sets the plain tooltips, also on greyed buttons. The reason for being greyed returns with
    // the next applyView, which compares the tooltip shown with the wanted one.
    for (int b = 0; b < kMainButtonCount; ++b)
        m_buttons[static_cast<size_t>(b)].SetToolTip(translated(MainButtonSpecs()[static_cast<size_t>(b)].tooltip), true);
    setTooltips();
    m_qualityPanel.UpdateTexts();
    m_recConfigPanel.RetranslateTexts();
    m_picProcessingPanel.Retranslate();
    m_backupPanel.Retranslate();
    m_trackTab.RetranslateTexts();
    m_connectTab.RetranslateTexts();
    m_searchTab.UpdateTexts();
    m_cameraPanel.Retranslate();
    m_cameraDigitalPanel.Retranslate();
    // Dates in the language's form.
    for (QDateTimeEdit* edit : findChildren<QDateTimeEdit*>())
        if (auto* picker = dynamic_cast<COxPDateTimeCtrl*>(edit))
            picker->ApplyDateForm();
}

COxPPopupManager* COxP03MainPanel::PopupManagerOf(MainButton b)
{
    // Uses find, not operator[], which would insert an empty manager for a button that has no
    // popup.
    auto it = m_popupManagers.find(&Button(b));
    return it == m_popupManagers.end() ? nullptr : &it->second;
}

// Gives kMainButtonCount for an id outside the table, such as that of a layout button. The switch
// handlers then end up in their default branch.
MainButton COxP03MainPanel::buttonOfId(int ctrlId) const
{
    for (int b = 0; b < kMainButtonCount; ++b)
        if (MainButtonSpecs()[static_cast<size_t>(b)].id == ctrlId)
            return static_cast<MainButton>(b);
    return kMainButtonCount;
}

// Looks through the main buttons only; camera and layout buttons are not found by name. The
// const_cast lets this one const lookup serve ClickButton as well, which changes the button.
COxPButton* COxP03MainPanel::findButton(const char* name) const
{
    const QString wanted = QString::fromLatin1(name);
    for (const COxPButton& b : m_buttons)
        if (b.objectName() == wanted)
            return const_cast<COxPButton*>(&b);
    return nullptr;
}

int COxP03MainPanel::ButtonState(const char* name) const
{
    const COxPButton* b = findButton(name);
    return b ? b->GetState() : -1;
}

// Sends a press followed by a release, and accepts no event but 0. True means that the button
// exists and got both, not that it reacted.
bool COxP03MainPanel::ClickButton(const char* name, int event)
{
    COxPButton* b = findButton(name);
    if (!b || event != 0)
        return false;
    b->OnButtonEvent(true);
    b->OnButtonEvent(false);
    return true;
}

// Gives 0 when a button took the key. A code without a button gives code - 99, so 150 would give
// 51. For an inverted hot key, pressing the key counts as releasing the button.
int COxP03MainPanel::DoButtonCommand(int32_t code, bool down)
{
    const HotKeyButton k = HotKeyToButton(code);
    if (k.button < 0)
        return code - 99;
    Button(static_cast<MainButton>(k.button)).OnButtonEvent(k.inverted ? !down : down);
    return 0;
}

// Runs in two stages. The track sliders, their lock during a search and the quality panel follow
// on each call that has a split; the rest runs only when forced or when the facts differ from the
// stored ones. Without a split the buttons are greyed and nothing else is brought up to date.
void COxP03MainPanel::UpdatePanelState(bool force)
{
    PanelFacts now = GatherPanelFacts(m_host, m_facts);
    if (!now.haveSplit) {
        DisableAll();
        return;
    }
    // A local medium whose name the value label no longer ends with.
    if (now.state == 2) {
        const std::string shown = m_labels[2].text().toStdString();
        // The label is current when it is the tail of the medium's name: "Disk1" fits "Backup
        // Disk1". A longer label cannot be a tail and is caught first, which also keeps the
        // subtraction in compare from wrapping round. An empty label fits each name and forces
        // nothing.
        if (shown.size() > now.localMedium.size() ||
            now.localMedium.compare(now.localMedium.size() - shown.size(), shown.size(), shown) != 0)
            force = true;
    }
    // The two sliders get opposite flags, so one of them is chosen by zentrixSlider and the other
    // set aside.
    m_zentrixTrackSlider.UpdateSlider(now.zentrixSlider);
    m_trackSlider.UpdateSlider(!now.zentrixSlider);
    for (COxP03SubPanelTrackSlider* slider : {&m_trackSlider, &m_zentrixTrackSlider})
        slider->Slider().setEnabled(!IsSearchBusy(now.index));
    // The shown search, track and connect tabs stay above the track sliders
    // just raised.
    for (QWidget* tab : std::initializer_list<QWidget*>{&m_searchTab, &m_trackTab, &m_connectTab})
        if (tab->isVisible())
            tab->raise();
    m_qualityPanel.Refresh(force);
    // Marks changed by a button do not show in the facts, which is why the button handlers pass
    // force.
    if (!force && !PanelFactsChanged(now, m_facts))
        return;
    ++m_actedUpdates;
    // Kept as a copy because m_facts is overwritten below, while later steps still ask what has
    // changed.
    const PanelFacts before = m_facts;
    // The mark arrays have kSplitCount entries. An index outside them is pulled to the nearest
    // valid one, so -1 uses the marks of split 0.
    const int i = std::clamp(now.index, 0, kSplitCount - 1);
    const auto mark = static_cast<size_t>(i);
    // A new track on the same split; a switch to a split on another track
    // is none.
    if (now.trackId != before.trackId && now.index == before.index) {
        m_recConfigShown[mark] = 0;
        // The search tab closes only when the track changed on the same recorder; if the recorder
        // changed as well, its mark stays set.
        if (now.recorder == before.recorder && m_searchShown[mark]) {
            m_searchTab.RefreshTab(-1);
            m_searchShown[mark] = 0;
        }
    }
    // Mutes only at the moment when several splits become selected, so later updates during the
    // multi-selection do not mute again.
    if (now.multi && !before.multi) {
        if (CSoundDevice* sound = m_host.SoundDevice())
            sound->SetMute(true);
        if (INetLiveSource* net = m_host.NetStreamBackEnd())
            net->SetMute(true);
    }
    // When the user leaves a split whose camera panel has sent commands, the serial line is closed
    // on the split just left, hence before.index. This has to run before the panel is hidden
    // further down, because its visibility is part of the test.
    if (now.index != before.index && before.index >= 0 && !m_cameraPanel.isHidden() && m_cameraCommandSent &&
        !m_cameraPanel.MakerCommandFile()) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* left = m_host.GetSplitNode(before.index);
        setNotify(left, "Command", moxial::eCmdSerialClose);
        tree.flushChanges();
    }
    // Stored before the steps below send commands: an update that came in during one of them would
    // then compare with the new facts, not the old ones.
    m_facts = now;
    m_state = now.state;
    m_mode = now.mode;
    m_opMode = now.opMode;
    m_currentIndex = now.index;
    m_audioMode = now.audioMode;
    m_camManager.SetControlState(false);
    // The same command enters and leaves camera control, as the button handlers show, so sending
    // it while the mode is on ends it.
    if (now.mode == kSplitModeLive && now.cameras == -1 && now.opMode == kModeCameraControl)
        m_host.SendFrameCommand(kCmdCameraControl);
    if (now.hiddenMark != before.hiddenMark)
        setConnectImages(now.hiddenMark);
    // Depends on the numeric order of the modes: each value from kModeBackup up to
    // kModePictureProcessing closes the recorder configuration of this split.
    if (!now.multi && now.opMode >= kModeBackup && now.opMode <= kModePictureProcessing)
        m_recConfigShown[mark] = 0;
    const bool recConfigMode =
        now.opMode == kModeNormal || now.opMode == kModeZentrix || now.opMode == kModeZentrixTrack;
    // Multi-selection hides the panel here but does not clear the mark, so the panel can return
    // when a single split is selected again.
    const bool recConfig = !now.multi && recConfigMode && m_recConfigShown[mark];
    if (recConfig) {
        m_recConfigPanel.show();
        m_recConfigPanel.SetPanelState();
    } else {
        m_recConfigPanel.hide();
    }
    // The digital camera control arrives with its own sub-panel.
    if (!now.multi && now.opMode == kModeCameraControl && !now.digitalPtz) {
        m_cameraPanel.LoadCameraCommandFile();
        m_cameraPanel.show();
    } else {
        m_cameraPanel.hide();
    }
    if (!now.multi && now.opMode == kModeCameraControl && now.digitalPtz) {
        // Read before show(), which would make it true. Only a panel that was already open and now
        // belongs to another split is told of the new dome state.
        const bool shown = !m_cameraDigitalPanel.isHidden();
        m_cameraDigitalPanel.show();
        m_cameraDigitalPanel.UpdateControls();
        if (shown && now.index != before.index)
            m_cameraDigitalPanel.Pad().OnDomeStateChanged();
    } else {
        m_cameraDigitalPanel.hide();
    }
    if (!now.multi && now.opMode == kModeBackup) {
        m_recConfigShown[mark] = 0;
        m_backupPanel.show();
        m_backupPanel.Refresh();
    } else {
        m_backupPanel.hide();
    }
    if (!now.multi && now.opMode == kModePictureProcessing) {
        m_picProcessingPanel.show();
        m_picProcessingPanel.SetPanelState(false);
    } else {
        m_picProcessingPanel.hide();
    }
    // Track playback of the sTrack and MPEG kind has 8 speed steps, the rest 500. The stop button
    // recognises the first kind by this maximum, and OnSliderChanged computes the delay from the
    // range.
    for (Popup p : {kPopReverse, kPopForward})
        PopupSlider(p).Slider().SetRange(0, now.sTrack || now.mpeg ? 8 : 500, false);
    // The relay button is itself the holder that keeps its popup open, so the popup stays until
    // the mark is cleared or relays are no longer allowed. SweepPopups leaves it alone.
    const bool relay = now.relayAllowed && m_relayShown[mark];
    if (COxPPopupManager* m = PopupManagerOf(kBtnRelay)) {
        if (relay)
            m->AddHolder(&Button(kBtnRelay));
        else
            m->RemoveHolder(&Button(kBtnRelay));
        m->UpdateVisibility();
    }
    // When search is not allowed the tab is hidden but its mark is kept, so it reappears as soon
    // as search is allowed again.
    if (now.searchAllowed && m_searchShown[mark]) {
        showSearchTab(now.searchMask);
        m_searchTab.RefreshCurrentPage(0);
    } else if (m_searchTab.isVisible()) {
        showSearchTab(0);
    }
    // Comes after the sub-panels have been shown or hidden, because their visibility decides how
    // wide the labels may be.
    keepLabelsUncovered();
    const bool recorderChanged = now.recorder != before.recorder;
    const bool trackTab = m_trackTabShown[mark] != 0;
    showTabs(m_trackTab, trackTab, trackTab ? TrackTabMask(now, m_host) : 0);
    if (trackTab)
        m_trackTab.RefreshAllPages(recorderChanged ? 1 : 0);
    const bool connectTab = m_connectTabShown[mark] != 0;
    showTabs(m_connectTab, connectTab, connectTab ? ConnectTabMask(now, m_host) : 0);
    if (connectTab)
        m_connectTab.RefreshAllPages(recorderChanged ? 1 : 0);
    if (relay)
        m_relayPanel.SetPanelState(now.index != before.index);
    // Filled in only now: picProcessingShown reads the actual visibility of a sub-panel that was
    // settled above.
    PanelMarks marks;
    marks.firstUpdate = m_firstUpdate;
    marks.recConfigShown = m_recConfigShown[mark] != 0;
    marks.picProcessingShown = !m_picProcessingPanel.isHidden();
    marks.searchTabShown = m_searchShown[mark] != 0;
    marks.relayPanelShown = relay;
    marks.trackTabShown = m_trackTabShown[mark] != 0;
    marks.connectTabShown = m_connectTabShown[mark] != 0;
    std::array<std::string, 5> labels;
    // The texts now shown are part of the input for the new view; applyView then writes only the
    // labels that differ.
    for (size_t k = 0; k < labels.size(); ++k)
        labels[k] = m_labels[k].text().toStdString();
    applyView(DerivePanelView(now, marks, m_host, labels));
    // Cleared only at the end of a full pass. A call that returned early, for want of a split or
    // of a change, leaves it set for the next one.
    m_firstUpdate = false;
}

// The mask is set before a page is selected, so the chosen page is already enabled. Unlike
// showSearchTab this always selects a page.
void COxP03MainPanel::showTabs(COxPTabCtrl& tab, bool shown, int mask)
{
    if (!shown) {
        tab.hide();
        return;
    }
    tab.SetEnabledMask(mask);
    tab.show();
    tab.raise();
    tab.SelectTab(FirstTabOfMask(mask));
}

// A mask of 0 closes the tab. No page is selected here, so the page the user is on stays current
// through an update.
void COxP03MainPanel::showSearchTab(int mask)
{
    if (mask == 0) {
        m_searchTab.hide();
    } else {
        m_searchTab.SetEnabledMask(mask);
        m_searchTab.show();
        m_searchTab.raise();
    }
    keepLabelsUncovered();
    Button(kBtnSearch).RefreshBackground();
}

// Shortens a label where a sub-panel would cover its right part. It starts from the full place in
// the table each time, so a label regains its width once the sub-panel is gone. A cover beginning
// at or left of the label's own left edge does not shorten it.
void COxP03MainPanel::keepLabelsUncovered()
{
    const QWidget* covers[] = {&m_searchTab, &m_cameraPanel, &m_cameraDigitalPanel, &m_backupPanel};
    for (size_t i = 0; i < m_labels.size(); ++i) {
        const LabelSpec& s = kLabelSpecs[i];
        QRect place(QPoint(s.left, s.top), QPoint(s.right - 1, s.bottom - 1));
        // isHidden tells whether the sub-panel itself was hidden, even while the main window is
        // not on screen yet. A cover at x 240 sets the label's last column to 238, which leaves
        // one free pixel column between them.
        for (const QWidget* cover : covers)
            if (!cover->isHidden() && cover->geometry().intersects(place) && cover->x() > place.left())
                place.setRight(std::min(place.right(), cover->x() - 2));
        if (m_labels[i].geometry() != place)
            m_labels[i].setGeometry(place);
    }
}

// Gives -1 while the search tab is hidden, whatever page it would show.
int COxP03MainPanel::CurrentSearchTab() const
{
    return m_searchTab.isHidden() ? -1 : m_searchTab.GetCurrentTab();
}

void COxP03MainPanel::SelectSearchTabPage(int tab)
{
    m_searchTab.SelectTab(tab);
}

// A null control or one that is no button gives the id 0 and layoutOn false, which is the case for
// a click on the bare panel. The other values come from the last update, not from a new look at
// the split.
PanelMenu COxP03MainPanel::BuildContextMenu(QWidget* control)
{
    PanelMenuContext c;
    auto* button = dynamic_cast<COxPButton*>(control);
    c.ctrlId = button ? button->GetDlgCtrlID() : 0;
    c.layoutOn = button && button->GetCheck();
    c.mpeg = m_facts.mpeg;
    c.mode = m_mode;
    c.state = m_state;
    return BuildPanelMenu(m_host, c);
}

// The command is an item id from this very menu, so pass the menu that BuildContextMenu returned
// and not a newly built one.
void COxP03MainPanel::ApplyContextMenu(const PanelMenu& menu, int command)
{
    ApplyPanelMenu(m_host, m_camManager, menu, command, m_renamer);
}

namespace {

// An item with children becomes a submenu, filled by recursion, and its own id is not used. A leaf
// carries its id as the action's data, from which contextMenuEvent reads it back.
void fillMenu(QMenu& menu, const std::vector<PanelMenuItem>& items)
{
    for (const PanelMenuItem& i : items) {
        if (i.separator) {
            menu.addSeparator();
        } else if (!i.items.empty()) {
            QMenu* sub = menu.addMenu(QString::fromUtf8(i.text.c_str()));
            sub->setEnabled(i.enabled);
            fillMenu(*sub, i.items);
        } else {
            QAction* a = menu.addAction(QString::fromUtf8(i.text.c_str()));
            a->setData(i.id);
            a->setEnabled(i.enabled);
            // Only ticked items are made checkable, so the others show no empty check box.
            a->setCheckable(i.checked);
            a->setChecked(i.checked);
        }
    }
}

} // namespace

// exec returns when the menu closes. The menu built beforehand is kept for ApplyContextMenu, and a
// dismissed popup gives no action and changes nothing.
void COxP03MainPanel::contextMenuEvent(QContextMenuEvent* event)
{
    const PanelMenu menu = BuildContextMenu(childAt(event->pos()));
    if (menu.kind == PanelMenu::kNone)
        return;
    QMenu popup(this);
    fillMenu(popup, menu.items);
    if (QAction* chosen = popup.exec(event->globalPos()))
        ApplyContextMenu(menu, chosen->data().toInt());
}

// Both sliders are created with no listener and get this panel as forward listener afterwards.
// They exist side by side, and UpdatePanelState picks the one to use.
bool COxP03MainPanel::createTrackSliders()
{
    const struct {
        COxP03SubPanelTrackSlider* slider;
        int skin;
        QPoint at;
        const char* name;
        int id;
    } sliders[] = {{&m_trackSlider, 574, QPoint(15, 8), "Track Slider", 3005},
                   {&m_zentrixTrackSlider, 575, QPoint(212, 8), "Track Slider Zentrix", 3014}};
    for (const auto& s : sliders) {
        if (!s.slider->Create(this, s.skin, false, 0, s.at, QString::fromLatin1(s.name), s.id, nullptr, false) ||
            !s.slider->Init())
            return false;
        s.slider->SetForwardListener(this);
    }
    return true;
}

void COxP03MainPanel::setConnectImages(bool hiddenMark)
{
    // Normal, hover and pressed from the server; disabled stays.
    static constexpr int kClear[3] = {69, 71, 72};
    static constexpr int kMarked[3] = {73, 74, 75};
    // Slots in the button's own picture list. With the mark, server images 73, 74 and 75 go to
    // slots 0, 2 and 3; slot 1, the disabled picture, is not touched.
    static constexpr int kOwn[3] = {0, 2, 3};
    for (int k = 0; k < 3; ++k)
        Button(kBtnConnect).ReplaceImage(ImageServer(), hiddenMark ? kMarked[k] : kClear[k], kOwn[k]);
    Button(kBtnConnect).Redraw();
}

// Brings a button to the wanted state and leaves it alone when nothing differs. A refresh
// therefore does not reset a button that the mouse is hovering over or pressing.
void COxP03MainPanel::setButton(COxPButton& button, bool enabled, bool on)
{
    const int wanted = enabled ? COxPButtonLogic::kNormal : COxPButtonLogic::kDisabled;
    // The button goes to normal, then takes its check, and is greyed last, so it can end up greyed
    // and still on. A single update() at the end repaints the result.
    if (button.IsToggle() && button.GetCheck() != on) {
        button.SetState(COxPButtonLogic::kNormal, false);
        button.SetCheck(on, false);
        if (!enabled)
            button.SetState(wanted, false);
        button.update();
        return;
    }
    const bool isDisabled = button.GetState() == COxPButtonLogic::kDisabled;
    if (isDisabled != !enabled) {
        // For the window trace: when a button becomes usable or greyed.
        Trace("Panel button %s enabled %d\n", button.objectName().toUtf8().constData(), enabled ? 1 : 0);
        button.SetState(wanted, true);
        // SetState has just put the button to normal, so a toggle that should be on gets its check
        // again.
        if (enabled && button.IsToggle() && on)
            button.SetCheck(true, true);
    }
}

void COxP03MainPanel::applyView(const PanelView& v)
{
    // Label texts and tooltips are compared first, so unchanged ones are not set again on each
    // update.
    for (size_t k = 0; k < m_labels.size(); ++k) {
        const QString text = QString::fromStdString(v.labels[k]);
        if (m_labels[k].text() != text)
            m_labels[k].SetText(text);
    }
    for (int b = 0; b < kMainButtonCount; ++b) {
        const size_t i = static_cast<size_t>(b);
        setButton(m_buttons[i], v.enabled[i], v.on[i]);
        // A greyed button that has a reason says it instead of what it does.
        const QString tip = translated(v.whyDisabled[i] ? v.whyDisabled[i] : MainButtonSpecs()[i].tooltip);
        if (m_buttons[i].toolTip() != tip)
            m_buttons[i].SetToolTip(tip, true);
    }
    Button(kBtnDatabase).setVisible(v.showDatabase);
    Button(kBtnCameraControl).setVisible(!v.showDatabase);
    for (int b = kBtnTrackBegin; b <= kBtnTrackEnd; ++b)
        m_buttons[static_cast<size_t>(b)].setVisible(v.showPlayback);
    for (Popup p : {kPopFastReverse, kPopFastForward})
        PopupSlider(p).Slider().setEnabled(v.fastSlidersEnabled);
    for (Popup p : {kPopReverse, kPopForward})
        PopupSlider(p).Slider().setEnabled(v.delaySlidersEnabled);
    for (int k = 0; k < kLayoutButtonCount; ++k) {
        COxPButton& b = m_layoutButtons[static_cast<size_t>(k)];
        b.setVisible(v.showLayout);
        // Hidden layout buttons keep their old state; it is put right when they are shown again.
        if (v.showLayout)
            setButton(b, v.layoutEnabled[static_cast<size_t>(k)], v.layoutOn[static_cast<size_t>(k)]);
    }
}

// Used when there is no split. Of the derived view only the enabled flags are applied, and each
// toggle is released.
void COxP03MainPanel::DisableAll()
{
    std::array<std::string, 5> labels;
    for (size_t k = 0; k < labels.size(); ++k)
        labels[k] = m_labels[k].text().toStdString();
    PanelView v = DisabledPanelView(labels);
    for (int b = 0; b < kMainButtonCount; ++b)
        setButton(m_buttons[static_cast<size_t>(b)], v.enabled[static_cast<size_t>(b)], false);
    // Leaves the phone mode, so the volume slider acts on the sound device and the net stream from
    // now on.
    m_audioMode = 0;
    Button(kBtnDatabase).hide();
}

// Answers from the operation mode and the marks, not from the widgets. With several splits
// selected the sub-panels are hidden, so the area is free.
bool COxP03MainPanel::IsCameraAreaCovered() const
{
    if (m_facts.multi)
        return false;
    if (m_opMode == kModeBackup)
        return true;
    const int i = m_currentIndex;
    return (i >= 0 && i < kSplitCount && m_recConfigShown[static_cast<size_t>(i)]) || m_opMode == kModeCameraControl;
}

// Closes the track and connect tabs of the current split, so using another button dismisses them.
// OnClicked forces the redraw here if one was open. OnSwitchedOn passes false, because it may set
// a mark again and does its own update at the end.
void COxP03MainPanel::RefreshIfPending(bool force)
{
    const int i = m_host.GetCurrentIndex();
    if (i < 0 || i >= kSplitCount)
        return;
    const bool was = m_trackTabShown[static_cast<size_t>(i)] || m_connectTabShown[static_cast<size_t>(i)];
    m_trackTabShown[static_cast<size_t>(i)] = 0;
    m_connectTabShown[static_cast<size_t>(i)] = 0;
    if (was && force)
        UpdatePanelState(true);
}

// Clears marks only; the panel follows at the next forced or changed update. The track and connect
// tabs keep their marks.
void COxP03MainPanel::ResetSplitMarks(int32_t split)
{
    // The search pages drop their marks of that split (-1: of any split).
    m_searchTab.IndexPage().ResetSplitMark(split);
    // For -1 the picture page is asked which split its results belong to and is given that one.
    m_searchTab.PicturePage().ResetSplitMark(split == -1 ? m_searchTab.PicturePage().ResultsSplit() : split);
    for (int i = 0; i < kSplitCount; ++i)
        if (split == -1 || split == i) {
            const auto k = static_cast<size_t>(i);
            m_recConfigShown[k] = m_searchShown[k] = m_relayShown[k] = 0;
        }
}

// Works on a copy of the last facts with only the operation mode and backup flag read anew.
// m_facts stays as it was, so the next UpdatePanelState still notices these changes.
void COxP03MainPanel::UpdateConnectButton()
{
    PanelFacts f = m_facts;
    f.opMode = m_host.CurrentSplitOperationMode();
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        f.splitBackupOn = intAt(m_host.GetCurrentSplitNode(), "Backup/DoBackup") > 0;
    }
    const ConnectState connect = ConnectButtonState(f, m_host);
    COxPButton& b = Button(kBtnConnect);
    // switchOff greys the button and also releases it; otherwise only its being enabled changes
    // and the check stays.
    if (connect.switchOff)
        setButton(b, false, false);
    else
        setButton(b, connect.enabled, b.GetCheck());
    setButton(Button(kBtnTrackSelect), !m_facts.backupRunning, Button(kBtnTrackSelect).GetCheck());
}

// True when the callback, if one is set, or one of the two search pages reports work on that
// split. Playback commands, the mouse wheel and the track sliders are blocked for that time.
bool COxP03MainPanel::IsSearchBusy(int split) const
{
    return (m_searchBusy && m_searchBusy(split)) || m_searchTab.IndexPage().IsBusy(split) ||
           m_searchTab.PicturePage().IsBusy(split);
}

// Write and flush happen under one tree lock. Without a current split nothing is written.
void COxP03MainPanel::writeCurrent(const char* key, int32_t value)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    setNotify(m_host.GetCurrentSplitNode(), key, value);
    tree.flushChanges();
}

void COxP03MainPanel::StopVirtualWalk()
{
    StopTourOnCurrentSplit(m_host);
}

// Handles only the buttons whose popup opens on hovering; the relay popup opens by its switch
// instead.
void COxP03MainPanel::OnMouseEnter(int ctrlId, QWidget* control, const OxPMessage&)
{
    const MainButton b = buttonOfId(ctrlId);
    if (b != kBtnQualityRelay && b != kBtnReverse && b != kBtnForward && b != kBtnFastReverse &&
        b != kBtnFastForward && b != kBtnAudioOn)
        return;
    COxPPopupManager* m = PopupManagerOf(b);
    if (!m)
        return;
    m->AddHolder(control);
    // Quality and audio popups open at once. For the playback buttons the holder is only noted,
    // and the sweep opens the popup after kSweepAfterEnterMs; if the mouse has left by then, the
    // holder is gone and nothing opens.
    if (b == kBtnQualityRelay || b == kBtnAudioOn)
        m->UpdateVisibility();
    else
        startPopupTimer(kSweepAfterEnterMs);
}

void COxP03MainPanel::OnMouseLeave(int ctrlId, QWidget* control, const OxPMessage&)
{
    const MainButton b = buttonOfId(ctrlId);
    if (b != kBtnQualityRelay && b != kBtnReverse && b != kBtnForward && b != kBtnFastReverse &&
        b != kBtnFastForward && b != kBtnAudioOn)
        return;
    // Removes the holder but does not close the popup yet. That is left to the next sweep, which
    // gives the cursor time to move from the button onto the popup, where the popup holds itself
    // open.
    if (COxPPopupManager* m = PopupManagerOf(b))
        m->RemoveHolder(control);
    startPopupTimer(kSweepMs);
}

// Handles the buttons that do not latch. Stepping commands are dropped while a search runs on the
// split, whereas stop, shoot and disconnect still work.
void COxP03MainPanel::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    const int i = m_host.GetCurrentIndex();
    const bool busy = IsSearchBusy(i);
    RefreshIfPending(true);
    switch (buttonOfId(ctrlId)) {
    case kBtnTrackBegin:
        if (!busy)
            m_host.SendCommandSelected(moxial::eCmdTrackBegin, 0);
        break;
    case kBtnPicBack:
        if (!busy)
            m_host.SendCommandSelected(moxial::eCmdPictureBack, 0);
        break;
    case kBtnPicForward:
        if (!busy)
            m_host.SendCommandSelected(moxial::eCmdPictureForward, 0);
        break;
    case kBtnTrackEnd:
        if (!busy)
            m_host.SendCommandSelected(moxial::eCmdTrackEnd, 0);
        break;
    case kBtnStop: {
        m_host.SendCommandSelected(moxial::eCmdCancel, kFlagCancel);
        m_host.SendCommandSelected(moxial::eCmdStop, 0);
        // UpdatePanelState gives this slider the range 0 to 8 only for sTrack or MPEG playback. In
        // that case stop also resets the delay and the fast play factor.
        const COxPSliderLogic& range = PopupSlider(kPopForward).Slider().Logic();
        if (range.minimum() == 0 && range.maximum() == 8) {
            m_host.SetDelaySelected(0);
            m_host.SetFastPlayFactorSelected(0.0);
        }
        writeCurrent("View/PictureMode",
                     m_state == kSplitStateZentrix ? moxial::ePictureModeSession : moxial::ePictureModeFrame);
        break;
    }
    case kBtnShootTrack:
        m_host.ShootSelected();
        break;
    case kBtnCancel:
        // The button stops holding the relay popup before the disconnect goes out, so the popup
        // can close.
        if (COxPPopupManager* m = PopupManagerOf(kBtnRelay))
            m->RemoveHolder(&Button(kBtnRelay));
        m_host.PostFrameCommand(kCmdDisconnect);
        break;
    default:
        break;
    }
}

// Each branch sends a command or sets a mark. After that the search tab is closed if the button
// displaces it, and an update is forced where a mark alone has changed.
void COxP03MainPanel::OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg)
{
    const int i = m_host.GetCurrentIndex();
    const auto mark = static_cast<size_t>(std::clamp(i, 0, kSplitCount - 1));
    const bool busy = IsSearchBusy(i);
    RefreshIfPending(false);
    const MainButton b = buttonOfId(ctrlId);
    auto playback = [&](int command, bool multiplicator) {
        // During a search the button springs back to off and no command is sent.
        if (busy) {
            static_cast<COxPButton*>(control)->SetCheck(false, true);
            return;
        }
        // The old multiplicator is cleared before fast play starts, so it does not carry over into
        // the new run.
        if (multiplicator)
            writeCurrent("FastPlayMultiplicator", 0);
        m_host.SendCommandSelected(command, 0);
    };
    switch (b) {
    case kBtnQualityRelay:
        m_host.SwitchToLiveSelected(1);
        if (m_state == kSplitStateZentrix)
            m_host.SetCurrentOperationMode(kModeZentrix);
        m_recConfigShown[mark] = 0;
        break;
    case kBtnTrackSelect:
    case kBtnConnect:
        // A running tour is ended before one of these tabs opens.
        if (m_host.CurrentSplitOperationMode() == kModeTour)
            StopVirtualWalk();
        (b == kBtnTrackSelect ? m_trackTabShown : m_connectTabShown)[mark] = 1;
        break;
    case kBtnRecConfiguration:
        m_recConfigShown[mark] = 1;
        // Sending the command while camera control is on leaves it; the operation mode is set only
        // after that.
        if (m_mode == kSplitModeLive && m_opMode == kModeCameraControl)
            m_host.SendFrameCommand(kCmdCameraControl);
        m_host.SetCurrentOperationMode(m_state == kSplitStateZentrix ? kModeZentrix : kModeNormal);
        break;
    case kBtnPicProcessing:
        m_host.SendFrameCommand(kCmdPictureProcessing);
        break;
    case kBtnBackup:
        m_host.SendFrameCommand(kCmdBackup);
        break;
    case kBtnDatabase:
        writeCurrent("useDB", 1);
        break;
    case kBtnCameraControl:
        m_host.SendFrameCommand(kCmdCameraControl);
        break;
    case kBtnFastReverse:
        playback(moxial::eCmdFastPlay, true);
        break;
    case kBtnReverse:
        playback(moxial::eCmdPlayReverse, false);
        break;
    case kBtnForward:
        playback(moxial::eCmdPlayForward, false);
        break;
    case kBtnFastForward:
        playback(moxial::eCmdFastPlayForward, true);
        break;
    case kBtnMirrorTrack:
        m_host.ToggleMirrorSelected();
        break;
    case kBtnSearch:
        m_recConfigShown[mark] = 0;
        m_searchShown[mark] = 1;
        break;
    case kBtnRelay:
        if (COxPPopupManager* m = PopupManagerOf(kBtnRelay)) {
            m->AddHolder(control);
            m->UpdateVisibility();
        }
        m_relayShown[mark] = 1;
        break;
    case kBtnAudioOn:
        // This button is pressed for silence: switching it on ends the phone call or mutes, and
        // OnSwitchedOff starts or unmutes.
        if (m_audioMode == kAudioModePhone)
            phoneOff();
        else
            soundOn(true, msg.modifiers);
        break;
    default:
        // LayoutToViewMode gives 0 for an id that is no layout button, and then nothing happens.
        if (const int view = LayoutToViewMode(ctrlId))
            m_host.SetCurrentViewMode(view, 1);
        break;
    }
    bool searchClosed = false;
    // These buttons take the place of the search tab. Its pages are reset only if it was open, and
    // searchClosed then forces the update below.
    if (b == kBtnQualityRelay || b == kBtnTrackSelect || b == kBtnConnect || b == kBtnRecConfiguration ||
        b == kBtnPicProcessing || b == kBtnBackup) {
        searchClosed = m_searchShown[mark] != 0;
        if (searchClosed)
            m_searchTab.RefreshTab(-1);
        m_searchShown[mark] = 0;
    }
    // A mark changes nothing that PanelFactsChanged could see, so without force the tab or popup
    // would not appear.
    if (m_state == kSplitStateZentrix || searchClosed || b == kBtnQualityRelay || b == kBtnTrackSelect ||
        b == kBtnConnect || b == kBtnRecConfiguration || b == kBtnSearch || b == kBtnRelay)
        UpdatePanelState(true);
}

void COxP03MainPanel::OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg)
{
    const int i = m_host.GetCurrentIndex();
    const auto mark = static_cast<size_t>(std::clamp(i, 0, kSplitCount - 1));
    const MainButton b = buttonOfId(ctrlId);
    switch (b) {
    case kBtnQualityRelay:
        if (m_state != kSplitStateZentrix)
            m_host.SwitchToLiveSelected(0);
        // A click cannot release this button: it is pressed again straight away, and its
        // switch-off only repeats the live command with 0 outside the Zentrix state.
        Button(kBtnQualityRelay).SetCheck(true, true);
        break;
    case kBtnTrackSelect:
        m_trackTabShown[mark] = 0;
        break;
    case kBtnConnect:
        m_connectTabShown[mark] = 0;
        break;
    case kBtnRecConfiguration:
        m_recConfigShown[mark] = 0;
        m_host.SetCurrentOperationMode(m_state == kSplitStateZentrix ? kModeZentrix : kModeNormal);
        break;
    case kBtnBackup:
        m_host.SendFrameCommand(kCmdBackup);
        break;
    case kBtnPicProcessing:
        m_host.SetFrameOperationMode(kModeNormal);
        break;
    case kBtnCameraControl: {
        // Closes the serial line if commands were sent and the camera panel does not work with a
        // maker's command file. The flag is reset afterwards, so a second switch-off does not send
        // the close again.
        if (m_cameraCommandSent && !m_cameraPanel.MakerCommandFile()) {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            setNotify(m_host.GetCurrentSplitNode(), "Command", moxial::eCmdSerialClose);
            tree.flushChanges();
        }
        m_cameraCommandSent = false;
        bool menuOpen = false;
        int menu = 0;
        // The menu state is read under the tree lock, but the block ends and frees the lock before
        // CloseCameraMenu is called. A menu counts as open only when IsMenueOpen is not 0,
        // DigitalPTZ is above 0 and UTCState is not -1.
        if (m_opMode == kModeCameraControl) {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* split = m_host.GetCurrentSplitNode();
            menu = intAt(split, "Velkor/IsMenueOpen");
            menuOpen = intAt(split, "Velkor/DigitalPTZ") > 0 && intAt(split, "Velkor/UTCState") != -1 && menu != 0;
        }
        // If the menu cannot be closed, the button is pressed again and camera control stays on.
        // The first argument tells menu value 2 from the others: 2 passes true, 1 passes false.
        if (menuOpen && !m_host.CloseCameraMenu(menu == 2, false)) {
            static_cast<COxPButton*>(control)->SetCheck(true, true);
            return;
        }
        if (!menuOpen)
            m_host.SendFrameCommand(kCmdCameraControl);
        break;
    }
    case kBtnDatabase:
        writeCurrent("useDB", 0);
        break;
    case kBtnMirrorTrack:
        m_host.ToggleMirrorSelected();
        break;
    case kBtnFastReverse:
    case kBtnReverse:
    case kBtnForward:
    case kBtnFastForward:
        // Releasing a playback button stops playback with the same two commands as the stop
        // button, but without resetting delay, factor or picture mode.
        m_host.SendCommandSelected(moxial::eCmdCancel, kFlagCancel);
        m_host.SendCommandSelected(moxial::eCmdStop, 0);
        break;
    case kBtnSearch:
        m_searchShown[mark] = 0;
        break;
    case kBtnRelay:
        m_relayShown[mark] = 0;
        if (COxPPopupManager* m = PopupManagerOf(kBtnRelay))
            m->RemoveHolder(control);
        // SweepPopups passes over the relay popup; that one is settled by the forced update at the
        // end of this method.
        SweepPopups();
        break;
    case kBtnAudioOn:
        if (m_audioMode == kAudioModePhone)
            m_audioPhone.Start(m_host.GetCurrentIndex());
        else
            soundOn(false, msg.modifiers);
        break;
    default:
        if (const int view = LayoutToViewMode(ctrlId))
            m_host.SetCurrentViewMode(view, 1);
        break;
    }
    if (m_state == kSplitStateZentrix || b == kBtnTrackSelect || b == kBtnConnect || b == kBtnRecConfiguration ||
        b == kBtnBackup || b == kBtnDatabase || b == kBtnSearch || b == kBtnRelay)
        UpdatePanelState(true);
}

// The call is stopped before the tree lock is taken. isAudioOn is then cleared and the resolution
// table applied again to the split's Zentrix node, both only if that value exists in the split.
void COxP03MainPanel::phoneOff()
{
    const int index = m_host.GetCurrentIndex();
    m_audioPhone.Stop(index);
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (CTreeNode* audioOn = split ? findNodeByPath(split, "Zentrix/isAudioOn") : nullptr) {
        audioOn->setInt(0);
        CTreeNode* entry = m_host.GetCurrentRecorderEntry();
        ApplyResModeTable(entry ? findNodeByPath(entry, "Zentrix") : nullptr, findNodeByPath(split, "Zentrix"), true,
                          &tree);
    }
}

// The argument is true for silence, in spite of the method's name. Both outputs are muted or
// unmuted; only in audio mode 3 is the split's own audio setting touched as well.
void COxP03MainPanel::soundOn(bool muted, Qt::KeyboardModifiers keys)
{
    if (CSoundDevice* sound = m_host.SoundDevice())
        sound->SetMute(muted);
    if (INetLiveSource* net = m_host.NetStreamBackEnd())
        net->SetMute(muted);
    if (m_audioMode != 3)
        return;
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    CTreeNode* isAudio = split ? findNodeByPath(split, "Connection/isAudio") : nullptr;
    if (!isAudio)
        return;
    // Plain muting leaves isAudio alone, so unmuting needs no change to the connection. Muting
    // with Shift sets it to 0, and the next unmuting finds that 0 and sets it back to 1. Each
    // change is announced through "Cameras", since isAudio itself is written without a mark.
    if (muted && (keys & Qt::ShiftModifier)) {
        isAudio->setInt(0);
        announce(split, "Cameras");
    } else if (!muted && intOf(isAudio) == 0) {
        isAudio->setInt(1);
        announce(split, "Cameras");
    } else {
        return;
    }
    tree.flushChanges();
}

// Sliders are told apart by address, not by id. Their values are turned into a delay, a fast play
// factor or a volume.
void COxP03MainPanel::OnSliderChanged(int, int value, COxPSlider* slider)
{
    auto is = [&](Popup p) { return slider == &PopupSlider(p).Slider(); };
    if (is(kPopReverse) || is(kPopForward)) {
        // The forward slider's range serves both directions, as UpdatePanelState sets the two
        // alike. The value is subtracted, so a higher slider position means a shorter delay.
        const COxPSliderLogic& range = PopupSlider(kPopForward).Slider().Logic();
        m_host.SetDelaySelected(DelayBase(range.minimum(), range.maximum()) - value);
    } else if (is(kPopFastReverse) || is(kPopFastForward)) {
        m_host.SetFastPlayFactorSelected(FastPlayFactorOf(value));
    } else if (is(kPopAudio) && m_audioMode == kAudioModePhone) {
        const double volume = value * 0.001;
        // The slider counts in thousandths, so 750 means 0.75. If the phone does not take the
        // volume, the value is stored in the mixer's tree node instead.
        if (!m_audioPhone.SetMasterVolume(volume)) {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            if (CTreeNode* n = tree.root() ? findNodeByPath(tree.root(), "Programm/Mixer/MasterVolume") : nullptr)
                n->setDouble(volume);
        }
    } else if (is(kPopAudio)) {
        const double volume = value * 0.001;
        if (CSoundDevice* sound = m_host.SoundDevice())
            sound->SetVolume(volume);
        if (INetLiveSource* net = m_host.NetStreamBackEnd())
            net->SetVolume(volume);
    }
}

// There is one timer for the sweeps. Starting it again replaces the running interval, and it
// repeats at the new one until the next call.
void COxP03MainPanel::startPopupTimer(int ms)
{
    m_popupTimer.start(ms, this);
    m_popupTimerMs = ms;
}

void COxP03MainPanel::OnTimer(int id)
{
    if (id == kPopupTimerId)
        SweepPopups();
}

// Makes a popup its own holder while the cursor is over it or its slider is being dragged, and
// withdraws that otherwise. The manager then opens or closes it according to the holders left, the
// button included.
void COxP03MainPanel::SweepPopups()
{
    const QPoint cursor = QCursor::pos();
    QWidget* grabber = QWidget::mouseGrabber();
    // While a slider is being dragged it has grabbed the mouse, so its popup stays open even when
    // the cursor slips off it.
    const bool captured =
        grabber && grabber->objectName() == QLatin1String(COxP03SubPanelPopupSlider::kManagedName);
    for (auto& [button, manager] : m_popupManagers) {
        if (button == &Button(kBtnRelay))
            continue;
        QWidget* popup = button == &Button(kBtnQualityRelay) ? static_cast<QWidget*>(&m_qualityPanel) : nullptr;
        for (int p = 0; !popup && p < kPopupCount; ++p)
            if (button == &Button(kPopupSpecs[p].owner))
                popup = &PopupSlider(static_cast<Popup>(p));
        if (!popup)
            continue;
        const bool hovered = QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()).contains(cursor);
        // Visibility is tested too, because a hidden popup keeps its rectangle and would otherwise
        // open when the cursor merely crosses that place.
        if (popup->isVisible() && (hovered || captured))
            manager.AddHolder(popup);
        else
            manager.RemoveHolder(popup);
        manager.UpdateVisibility();
    }
}

// Gives true when a search on the split swallowed the wheel, and false in the other cases.
bool COxP03MainPanel::OnMouseWheel(Qt::KeyboardModifiers keys, int delta, QPoint point)
{
    if (IsSearchBusy(m_currentIndex))
        return true;
    static constexpr MainButton kOrder[4] = {kBtnForward, kBtnReverse, kBtnFastForward, kBtnFastReverse};
    static constexpr Popup kPopupOf[4] = {kPopForward, kPopReverse, kPopFastForward, kPopFastReverse};
    bool allNormal = true;
    for (MainButton b : kOrder)
        allNormal = allNormal && Button(b).GetState() == COxPButtonLogic::kNormal;
    // With the four playback buttons enabled and released, the wheel steps through the pictures; a
    // delta of 0 counts as forward.
    if (allNormal) {
        m_host.SendCommandSelected(delta >= 0 ? moxial::eCmdWheelForward : moxial::eCmdWheelBack, 0);
        return false;
    }
    // Otherwise the wheel moves the slider of the first pressed button in kOrder. If none is
    // pressed, for instance because they are greyed, nothing happens.
    for (int k = 0; k < 4; ++k) {
        if (Button(kOrder[k]).GetState() != COxPButtonLogic::kPressed)
            continue;
        COxP03SubPanelPopupSlider& popup = PopupSlider(kPopupOf[k]);
        popup.show();
        COxPSlider& slider = popup.Slider();
        // With every button flag set, so the slider takes the step.
        const Qt::MouseButtons all = Qt::LeftButton | Qt::RightButton | Qt::MiddleButton;
        // The event must come from new: Qt takes ownership of a posted event and deletes it after
        // delivery.
        QCoreApplication::postEvent(&slider, new QWheelEvent(QPointF(point), QPointF(point), QPoint(), QPoint(0, delta),
                                                             all, keys, Qt::NoScrollPhase, false));
        break;
    }
    return false;
}

void COxP03MainPanel::TakeFocus()
{
    setFocus();
    m_focus = true;
}

// Window messages arrive here as Qt events on the GUI thread. A tree change forces the update only
// when wParam is 1; a change of the camera list refreshes just the camera buttons. Other window
// messages are swallowed as well.
bool COxP03MainPanel::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        const auto* m = static_cast<CWindowMessageEvent*>(event);
        if (m->message() == kMsgTreeChanged)
            UpdatePanelState(m->wParam() == 1);
        else if (m->message() == kMsgCameraButtons)
            m_camManager.SetControlState(true);
        return true;
    }
    return COxPPanel::event(event);
}

// Skin and playback bar are put together off screen and drawn in one go. The bar comes second
// because it is blended over the skin, at the origin that createButtons subtracts for the
// backdrops.
void COxP03MainPanel::paintEvent(QPaintEvent*)
{
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    Images().DrawOpaque(0, canvas, 0, 0);
    m_playbackBarImage.DrawAlpha(0, canvas, kPlaybackBarOrigin.x(), kPlaybackBarOrigin.y());
    QPainter(this).drawImage(0, 0, canvas);
}

// A left click with Shift on the bare panel refreshes the backgrounds of the camera and main
// buttons; the base class still gets the event.
void COxP03MainPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier)) {
        for (COxPButton& b : m_cameraButtons)
            b.RefreshBackground();
        for (COxPButton& b : m_buttons)
            b.RefreshBackground();
    }
    COxPPanel::mousePressEvent(event);
}

// Turns Qt's timer id, which differs from run to run, into the panel's fixed id. The base class
// sees each timer event too.
void COxP03MainPanel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_popupTimer.timerId())
        OnTimer(kPopupTimerId);
    COxPPanel::timerEvent(event);
}

// Accepted whatever OnMouseWheel returns, so the wheel does not go on to the parent widget.
void COxP03MainPanel::wheelEvent(QWheelEvent* event)
{
    OnMouseWheel(event->modifiers(), event->angleDelta().y(), event->position().toPoint());
    event->accept();
}

} // namespace ox
