// The main panel offscreen over a recording panel host and the built-in
// settings tree: its controls and places, its actions, popup sliders, wheel
// and popup timer, and the popup slider sub-panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntitiesSupport.h"
#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubPanelPopupSlider.h"
#include "Panel/Skin/ImageServer.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/text/TranslationTable.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"
#include "support/SplitEcho.h"

namespace ox_p03_main_panel_test {

using namespace entitiestest;
using ox::COxP03MainPanel;
using ox::COxP03SubPanelPopupSlider;
using ox::MainButton;
using oxtest::FakePanelHost;
using oxtest::SplitPath;

namespace {

using Calls = std::vector<std::string>;

// Gives each test a freshly loaded tree, with split 0 as a playing recorder track, and a panel
// built on hostWindow over the recording host. Its helpers drive the buttons directly, so no real
// mouse is needed, and what the panel asks of the host is read back as strings from fake.calls.
class MainPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        // Split 0 plays a track of a recorder, so the playback buttons work.
        for (auto [key, value] : {std::pair<const char*, int>{"State", 1}, {"Mode", 1}, {"Cameras", 0},
                                  {"CommandEcho", 0}})
            ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, key), value));
        // Set before the panel is created, because the audio slider takes its start position from
        // the device volume: 0.37 on a slider from 0 to 1000 is 370.
        fake.sound.volume = 0.37;
        hostWindow.resize(1100, 200);
        hostWindow.show();
        panel = std::make_unique<COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&hostWindow, nullptr));
        // Creating the panel may already talk to the host. Those calls are dropped, so a test can
        // compare the whole list with what it caused itself.
        fake.calls.clear();
    }
    // The panel is a child widget of hostWindow but belongs to the unique_ptr. Deleted first, it
    // takes itself off its parent's child list; a parent that went first would delete it and leave
    // the pointer dangling.
    void TearDown() override { panel.reset(); }

    ox::COxPButton& button(MainButton b) { return panel->Button(b); }
    // For actions whose button the split's state would disable.
    void enable(MainButton b) { button(b).SetState(ox::COxPButtonLogic::kNormal, false); }
    // Switches a toggle on or clicks a push button, as the mouse would.
    void click(MainButton b)
    {
        // A click has two halves, true for down and false for up. Some buttons act on one half
        // only, so both are sent, in this order.
        button(b).OnButtonEvent(true);
        button(b).OnButtonEvent(false);
    }

    // Collects the texts of message boxes, so a test can read them.
    oxtest::Boxes boxes;
    // Declared before the panel, which is constructed over it, so it outlives the panel.
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<COxP03MainPanel> panel;
};

// Loads a single picture by its resource id and returns it by value, because the set it came from
// dies with this function. A failed load gives a null QImage, which makes a comparison with a real
// picture fail instead of crashing.
QImage skinPicture(int id)
{
    ox::BackBufferedPNGImage set;
    return set.LoadResources({id}, true) ? *set.GetBitmap(0) : QImage();
}

TEST_F(MainPanelTest, HostHoldsThePanelAndItsButtonsAnswerByName)
{
    EXPECT_EQ(panel->parentWidget(), &hostWindow);
    EXPECT_EQ(panel->objectName(), "OxlenMainPanel");
    EXPECT_EQ(panel->GetDlgCtrlID(), 12345);
    // The panel is as large as its skin picture, not as the host window, which is 1100 by 200
    // here.
    EXPECT_EQ(panel->size(), skinPicture(576).size());
    EXPECT_EQ(panel->ButtonState("ID_BUTTON_SEARCH"), 0);
    EXPECT_TRUE(panel->ClickButton("ID_BUTTON_SEARCH", 0));
    EXPECT_EQ(panel->ButtonState("ID_BUTTON_SEARCH"), ox::IMainPanel::kButtonPressed);
    EXPECT_EQ(panel->SearchShown(0), 1);
    // An unknown name answers -1, which keeps it apart from 0, the state of an existing button
    // that is not pressed.
    EXPECT_EQ(panel->ButtonState("ID_BUTTON_NONE"), -1);
    EXPECT_FALSE(panel->ClickButton("ID_BUTTON_NONE", 0));
}

// On an MPEG stream shoot and mirror are greyed and their tooltips say why;
// on pictures they say what they do again.
TEST_F(MainPanelTest, GreyedShootAndMirrorSayWhyOnMpegStreams)
{
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "State"), 1));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Connection/isMPEG"), 1));
    // The panel takes changed tree values over when it is updated, so each change here is followed
    // by an update before the buttons are looked at.
    panel->UpdatePanelState(true);
    EXPECT_EQ(button(ox::kBtnShootTrack).GetState(), ox::COxPButtonLogic::kDisabled);
    EXPECT_EQ(button(ox::kBtnShootTrack).toolTip(), QString::fromUtf8(ox::kNoShootOnStreamsTip));
    EXPECT_EQ(button(ox::kBtnMirrorTrack).toolTip(), QString::fromUtf8(ox::kNoShootOnStreamsTip));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Connection/isMPEG"), 0));
    panel->UpdatePanelState(true);
    EXPECT_EQ(button(ox::kBtnShootTrack).toolTip(), "Aktuelles Bild in Shootspur sichern");
}

// In every language the program ships, greyed shoot and mirror say why in
// that language.
TEST_F(MainPanelTest, TheGreyedShootAndMirrorTooltipIsInEveryLanguage)
{
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "State"), 1));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Connection/isMPEG"), 1));
    // The constant holds the German wording. A tooltip that still equals it after the switch means
    // that language has no text of its own for it.
    const QString german = QString::fromUtf8(ox::kNoShootOnStreamsTip);
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(CTranslationTable::instance().load(language.c_str(), nullptr));
        panel->Retranslate();
        panel->UpdatePanelState(true);
        EXPECT_NE(button(ox::kBtnShootTrack).toolTip(), german);
        EXPECT_NE(button(ox::kBtnMirrorTrack).toolTip(), german);
    }
    // The translation table is one instance shared by the whole process, and other tests expect
    // German tooltips such as \"Suche\", so German is loaded again at the end.
    CTranslationTable::instance().load("Deutsch", nullptr);
    panel->Retranslate();
}

TEST_F(MainPanelTest, RetranslateSetsTheTooltipsInTheNewLanguage)
{
    EXPECT_EQ(button(ox::kBtnStop).toolTip(), "Stop");
    EXPECT_EQ(button(ox::kBtnSearch).toolTip(), "Suche");
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    panel->Retranslate();
    EXPECT_EQ(button(ox::kBtnSearch).toolTip(), "Search");
    EXPECT_EQ(button(ox::kBtnTrackBegin).toolTip(), QString::fromUtf8(Translate("Spuranfang")));
    // The line before takes its expected text from the same table, so it would also pass with
    // nothing translated. This one makes sure that the text really changed.
    EXPECT_NE(button(ox::kBtnTrackBegin).toolTip(), "Spuranfang");
    EXPECT_EQ(panel->PopupSlider(COxP03MainPanel::kPopForward).Slider().ToolTip().text(), "Playback speed");
    CTranslationTable::instance().load("Deutsch", nullptr);
    panel->Retranslate();
    EXPECT_EQ(button(ox::kBtnSearch).toolTip(), "Suche");
}

TEST_F(MainPanelTest, FunctionButtonsSitAtTheirPlacesWithTheirPictures)
{
    for (int b = 0; b < ox::kMainButtonCount; ++b) {
        // The button enum is the index into the spec table, so the order of the two must stay the
        // same.
        const ox::MainButtonSpec& s = ox::MainButtonSpecs()[static_cast<size_t>(b)];
        SCOPED_TRACE(s.name);
        ox::COxPButton& w = button(static_cast<MainButton>(b));
        EXPECT_EQ(w.pos(), QPoint(s.x, 120));
        EXPECT_EQ(w.GetDlgCtrlID(), s.id);
        EXPECT_EQ(w.objectName(), s.name);
        EXPECT_EQ(w.IsToggle(), s.toggle);
        ASSERT_EQ(w.Images().GetCount(), 4);
        for (int k = 0; k < 4; ++k) {
            // The connect button takes its pictures from the shared image server, the others load
            // theirs by resource id, so the expected picture has to come from the matching source.
            const QImage expected = b == ox::kBtnConnect ? ox::ImageServer().GetImage(s.images[k])->picture()
                                                         : skinPicture(s.images[k]);
            EXPECT_EQ(*w.Images().GetBitmap(k), expected) << "picture " << k;
        }
        // These two share one place and one of them is hidden, so they are left out here and
        // compared with each other after the loop.
        if (b != ox::kBtnDatabase && b != ox::kBtnCameraControl) {
            EXPECT_FALSE(w.isHidden());
        }
    }
    // DATABASE and CAMERACONTROL share one place, one at a time.
    EXPECT_NE(button(ox::kBtnDatabase).isHidden(), button(ox::kBtnCameraControl).isHidden());
    EXPECT_EQ(button(ox::kBtnDatabase).geometry(), button(ox::kBtnCameraControl).geometry());
}

TEST_F(MainPanelTest, LayoutCameraButtonsLabelsAndPopupsSitAtTheirPlaces)
{
    // x runs along the row: the first button starts at 12 and each next one 2 pixels after the end
    // of the one before, so the places depend on the picture widths.
    int x = 12;
    for (int i = 0; i < ox::kLayoutButtonCount; ++i) {
        ox::COxPButton& b = panel->LayoutButton(i);
        EXPECT_EQ(b.pos(), QPoint(x, 6));
        EXPECT_EQ(b.GetDlgCtrlID(), 2201 + i);
        EXPECT_EQ(b.objectName(), ox::LayoutButtonSpecs()[static_cast<size_t>(i)].name);
        EXPECT_TRUE(b.isHidden());
        x += b.width() + 2;
    }
    // The camera buttons fill a grid column by column, four to a column with 1 pixel between them.
    // Button i sits in column i / 4 and row i % 4: button 3 ends the first column, 4 starts the
    // second, and 23 lies in column 5, row 3.
    const QSize cam = panel->CameraButton(0).size();
    EXPECT_EQ(panel->CameraButton(0).pos(), QPoint(256, 35));
    EXPECT_EQ(panel->CameraButton(3).pos(), QPoint(256, 35 + 3 * (cam.height() + 1)));
    EXPECT_EQ(panel->CameraButton(4).pos(), QPoint(256 + cam.width() + 1, 35));
    EXPECT_EQ(panel->CameraButton(23).pos(), QPoint(256 + 5 * (cam.width() + 1), 35 + 3 * (cam.height() + 1)));
    for (int i = 0; i < COxP03MainPanel::kCameraButtonCount; ++i) {
        EXPECT_EQ(panel->CameraButton(i).GetDlgCtrlID(), 2001 + i);
        EXPECT_TRUE(panel->CameraButton(i).IsToggle());
    }
    // A QRect made of two points includes both corners, so this label is 249 - 12 + 1 = 238 pixels
    // wide and 54 - 40 + 1 = 15 high.
    EXPECT_EQ(panel->Label(0).geometry(), QRect(QPoint(12, 40), QPoint(249, 54)));
    EXPECT_EQ(panel->Label(4).geometry(), QRect(QPoint(12, 98), QPoint(245, 112)));
    EXPECT_TRUE(panel->Label(3).alignment() & Qt::AlignHCenter);

    // What is expected of one popup. The maximum goes with what the slider sets: 500 for the play
    // delays, 100 for the fast-play factor, where 50 means factor 1, and 1000 for the volume in
    // thousandths.
    struct PopupPlace {
        COxP03MainPanel::Popup popup;
        const char* name;
        int id, kind, x, maximum;
    };
    const PopupPlace places[] = {
        {COxP03MainPanel::kPopReverse, "ID_POPUPSLIDER_REVERSE", 3002, 2, 416, 500},
        {COxP03MainPanel::kPopForward, "ID_POPUPSLIDER_FORWARD", 3003, 1, 580, 500},
        {COxP03MainPanel::kPopAudio, "ID_POPUPSLIDER_AUDIO", 3004, 5, 914, 1000},
        {COxP03MainPanel::kPopFastReverse, "ID_POPUPSLIDER_FASTREVERSE", 3012, 4, 375, 100},
        {COxP03MainPanel::kPopFastForward, "ID_POPUPSLIDER_FASTFORWARD", 3013, 3, 621, 100},
    };
    for (const PopupPlace& p : places) {
        SCOPED_TRACE(p.name);
        COxP03SubPanelPopupSlider& popup = panel->PopupSlider(p.popup);
        EXPECT_EQ(popup.pos(), QPoint(p.x, 0));
        EXPECT_EQ(popup.objectName(), p.name);
        EXPECT_EQ(popup.GetDlgCtrlID(), p.id);
        EXPECT_EQ(popup.Kind(), p.kind);
        EXPECT_TRUE(popup.isHidden());
        EXPECT_EQ(popup.Slider().Logic().maximum(), p.maximum);
        EXPECT_EQ(popup.Slider().GetDlgCtrlID(), COxP03SubPanelPopupSlider::kSliderId);
    }
    EXPECT_EQ(panel->RelayPanel().pos(), QPoint(873, 0));
    EXPECT_EQ(panel->RelayPanel().GetDlgCtrlID(), 3011);
    EXPECT_TRUE(panel->RelayPanel().isHidden());
    EXPECT_EQ(panel->QualityPanel().pos(), QPoint(8, 0));
    EXPECT_TRUE(panel->QualityPanel().isHidden());
}

// The columns in which `label` drew dark text: first and last, -1 if none.
std::pair<int, int> inkColumns(ox::COxPStatic& label)
{
    // Renders the label into a picture, which works without it being on a screen. The columns are
    // then walked from left to right: the first dark one sets first, and each further one moves
    // last along. One dark pixel is enough for a column, hence the break.
    const QImage shot = label.grab().toImage();
    int first = -1, last = -1;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (qGray(shot.pixel(x, y)) < 100) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Labels 4 and 5 draw their text in the middle, label 1 at its left edge.
TEST_F(MainPanelTest, ModeAndInfoLabelsDrawTheirTextCentred)
{
    // Indices count from 0, so these are labels 1, 4 and 5 in the count of the comment above.
    for (int i : {0, 3, 4}) {
        SCOPED_TRACE(i);
        ox::COxPStatic& label = panel->Label(i);
        label.SetText(QStringLiteral("Mitte"));
        const auto [first, last] = inkColumns(label);
        // Without dark pixels both columns are -1 and the margins below would mean nothing, so the
        // test stops here.
        ASSERT_GE(first, 0) << "no text drawn";
        // last is a column index, so the empty columns to its right are width - 1 - last: with a
        // width of 238 and last at 140 that is 97. The centred labels may be off by 3 pixels,
        // since glyphs do not fill their cells evenly.
        const int leftMargin = first, rightMargin = label.width() - 1 - last;
        if (i == 0)
            EXPECT_LT(leftMargin, 6);
        else
            EXPECT_LE(std::abs(leftMargin - rightMargin), 3) << leftMargin << " / " << rightMargin;
    }
}

// An open popup leaves its owner button free: the pointer over the button's
// middle, where the popup overlaps it, finds the button, not the popup.
TEST_F(MainPanelTest, OpenPopupsLeaveTheirOwnerButtonsClickable)
{
    for (MainButton b : {ox::kBtnQualityRelay, ox::kBtnRelay, ox::kBtnReverse, ox::kBtnForward, ox::kBtnFastReverse,
                         ox::kBtnFastForward, ox::kBtnAudioOn}) {
        SCOPED_TRACE(button(b).objectName().toStdString());
        // A popup is open while its manager has a holder. Adding the button as one opens the popup
        // at once, without a pointer or the popup timer.
        ox::COxPPopupManager* m = panel->PopupManagerOf(b);
        ASSERT_NE(m, nullptr);
        m->AddHolder(&button(b));
        m->UpdateVisibility();
        const QRect owner = button(b).geometry();
        // Nine points on the button, three across and three down from near its top edge to its
        // middle. childAt returns the topmost visible child there, so a popup covering the button
        // would be found instead of it.
        for (int x : {owner.left() + 4, owner.center().x(), owner.right() - 4})
            for (int y : {owner.top() + 2, owner.top() + 10, owner.center().y()})
                EXPECT_EQ(panel->childAt(x, y), &button(b)) << x << "," << y;
        // The popup is closed again before the next button's turn, or it could still lie over that
        // one.
        m->RemoveHolder(&button(b));
        m->UpdateVisibility();
    }
}

TEST_F(MainPanelTest, AudioSliderStartsAtTheDeviceVolume)
{
    // 370 as near as the slider's pixels can show it.
    const ox::COxPSlider& audio = panel->PopupSlider(COxP03MainPanel::kPopAudio).Slider();
    // Not every value falls on a pixel, so the expected position is taken through the slider's own
    // mapping, from value to pixel and back.
    EXPECT_EQ(audio.GetPos(), audio.Logic().valueAt(audio.Logic().positionOf(370)));
    // The check above uses the slider's own mapping and would agree even with a wrong one. This
    // bound does not depend on it.
    EXPECT_NEAR(audio.GetPos(), 370, 15);
    // SetUp gives 0.37 to fake.sound alone, so here the panel has passed the device volume on to
    // the network output.
    EXPECT_DOUBLE_EQ(fake.net.volume, 0.37);
}

TEST_F(MainPanelTest, AFailingPopupShowsItsErrorText)
{
    ox::COxPPanel popup;
    EXPECT_FALSE(ox::CreatePopupPanel(popup, panel.get(), nullptr, QPoint(873, 0), "subpanel relais", 3011));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], popup.GetErrorText());
    // Two empty texts would also have matched in the line before.
    EXPECT_FALSE(boxes.texts[0].empty());
}

// One action on the panel and what reaches the host and the tree.
struct ActionCase {
    const char* name;
    int state;        // the current split's State
    bool busy;        // a search request is pending
    bool forwardMax8; // the play-delay sliders span 0 to 8
    std::function<void(COxP03MainPanel&)> act;
    // Compared as a whole and in order, so an additional, missing or swapped call fails. An empty
    // list means that nothing may reach the host.
    Calls calls;
    const char* key = nullptr; // a value of split 0 afterwards
    int value = 0;
    // kMainButtonCount is no button's index and stands for no button, here and in enable. A null
    // key leaves out the tree check in the same way.
    MainButton button = ox::kMainButtonCount; // and this button's state
    int buttonState = 0;
    MainButton enable = ox::kMainButtonCount; // enabled before the action
};

// Does the same as the fixture's click, but as a free function, because the actions in the table
// are handed a panel and no fixture.
void pressButton(COxP03MainPanel& p, MainButton b)
{
    p.Button(b).OnButtonEvent(true);
    p.Button(b).OnButtonEvent(false);
}

// The returned action holds b by value, since it is kept in the table and runs long after this
// call has returned.
std::function<void(COxP03MainPanel&)> pressing(MainButton b)
{
    return [b](COxP03MainPanel& p) { pressButton(p, b); };
}

// Stop is a pair, the cancel 61 with 11 and then command 0, and leaves PictureMode 1 with State 1
// but 11 with State 3. While a search is pending the playback buttons send nothing, so
// TrackBeginBusy still finds the 77 planted in Command. Hot keys 143 and 180 both work the camera
// control button and act on the true half; with false alone the button is pressed but nothing is
// sent.
const ActionCase kActions[] = {
    {"StopLive", 1, false, false, pressing(ox::kBtnStop), {"send(61,11)", "send(0,0)"}, "View/PictureMode", 1},
    {"StopZentrix", 3, false, false, pressing(ox::kBtnStop), {"send(61,11)", "send(0,0)"}, "View/PictureMode", 11},
    {"StopResetsDelayAndFactorOnASmallRange", 1, false, true, pressing(ox::kBtnStop),
     {"send(61,11)", "send(0,0)", "delay(0)", "factor"}, "Delay", 0},
    {"TrackBegin", 1, false, false, pressing(ox::kBtnTrackBegin), {"send(1,0)"}, "Command", 1},
    {"TrackBeginBusy", 1, true, false, pressing(ox::kBtnTrackBegin), {}, "Command", 77},
    {"PicBack", 1, false, false, pressing(ox::kBtnPicBack), {"send(4,0)"}},
    {"PicBackBusy", 1, true, false, pressing(ox::kBtnPicBack), {}},
    {"PicForward", 1, false, false, pressing(ox::kBtnPicForward), {"send(5,0)"}},
    {"PicForwardBusy", 1, true, false, pressing(ox::kBtnPicForward), {}},
    {"TrackEnd", 1, false, false, pressing(ox::kBtnTrackEnd), {"send(8,0)"}},
    {"TrackEndBusy", 1, true, false, pressing(ox::kBtnTrackEnd), {}},
    {"ForwardBusyStaysOff", 1, true, false, pressing(ox::kBtnForward), {}, nullptr, 0, ox::kBtnForward, 0},
    {"Forward", 1, false, false, pressing(ox::kBtnForward), {"send(6,0)"}, nullptr, 0, ox::kBtnForward, 3},
    {"ForwardOffStops", 1, false, false,
     [](COxP03MainPanel& p) {
         // The first press switches the toggle on and sends the play command, the second switches
         // it off, which sends the same pair as the stop button.
         pressButton(p, ox::kBtnForward);
         pressButton(p, ox::kBtnForward);
     },
     {"send(6,0)", "send(61,11)", "send(0,0)"}},
    {"FastForwardClearsTheMultiplicator", 1, false, false, pressing(ox::kBtnFastForward), {"send(7,0)"},
     "FastPlayMultiplicator", 0},
    {"FastReverse", 1, false, false, pressing(ox::kBtnFastReverse), {"send(2,0)"}, "FastPlayMultiplicator", 0},
    {"QualityRelayStaysOn", 1, false, false,
     [](COxP03MainPanel& p) {
         // The second press switches the live quality back with live(0), yet the button is
         // expected to stay in state 3.
         pressButton(p, ox::kBtnQualityRelay);
         pressButton(p, ox::kBtnQualityRelay);
     },
     {"live(1)", "live(0)"}, nullptr, 0, ox::kBtnQualityRelay, 3},
    {"QualityRelayZentrix", 3, false, false, pressing(ox::kBtnQualityRelay), {"live(1)", "opMode(5)"}},
    {"Cancel", 1, false, false, pressing(ox::kBtnCancel), {"postFrame(32714)"}},
    {"Shoot", 1, false, false, pressing(ox::kBtnShootTrack), {"shoot"}},
    {"Mirror", 1, false, false, pressing(ox::kBtnMirrorTrack), {"mirror"}},
    {"Backup", 1, false, false, pressing(ox::kBtnBackup), {"frame(167)"}},
    {"PicProcessingOnAndOff", 1, false, false,
     [](COxP03MainPanel& p) {
         // Switching on sends the command 259, but switching off asks the frame for operation mode
         // 0 and does not send 259 again.
         pressButton(p, ox::kBtnPicProcessing);
         pressButton(p, ox::kBtnPicProcessing);
     },
     {"frame(259)", "frameOpMode(0)"}},
    {"Database", 1, false, false, pressing(ox::kBtnDatabase), {}, "useDB", 1},
    {"RecConfigurationLive", 1, false, false, pressing(ox::kBtnRecConfiguration), {"opMode(0)"}},
    {"RecConfigurationZentrix", 3, false, false, pressing(ox::kBtnRecConfiguration), {"opMode(5)"}},
    {"HotKey143ActsInverted", 1, false, false, [](COxP03MainPanel& p) { p.DoButtonCommand(143, true); },
     {"frame(180)"}, nullptr, 0, ox::kBtnCameraControl, 3, ox::kBtnCameraControl},
    {"HotKey180ActsInverted", 1, false, false, [](COxP03MainPanel& p) { p.DoButtonCommand(180, true); },
     {"frame(180)"}, nullptr, 0, ox::kBtnCameraControl, 3, ox::kBtnCameraControl},
    {"HotKey180UpOnlyPresses", 1, false, false, [](COxP03MainPanel& p) { p.DoButtonCommand(180, false); }, {},
     nullptr, 0, ox::kBtnCameraControl, 3, ox::kBtnCameraControl},
    {"HotKey118Stops", 1, false, false,
     [](COxP03MainPanel& p) {
         // Down and up together make one key press, so the stop pair is expected once and not
         // twice.
         p.DoButtonCommand(118, true);
         p.DoButtonCommand(118, false);
     },
     {"send(61,11)", "send(0,0)"}},
    {"LayoutButtonOnAndOff", 1, false, false,
     [](COxP03MainPanel& p) {
         // Switching the layout button on and switching it off request the same view mode, so two
         // clicks give two equal calls.
         p.LayoutButton(1).OnButtonEvent(true);
         p.LayoutButton(1).OnButtonEvent(false);
         p.LayoutButton(1).OnButtonEvent(true);
         p.LayoutButton(1).OnButtonEvent(false);
     },
     {"viewMode(6,1)", "viewMode(6,1)"}},
};

// Each row of the table runs as a test of its own with a new tree and panel, so no action meets
// the state another one left behind.
class MainPanelActionTest : public MainPanelTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(MainPanelActionTest, ReachesHostAndTree)
{
    const ActionCase& c = GetParam();
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "State"), c.state));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Mode"), 1));
    // 77, 5, 0 and 9 differ from what the rows expect after a write, for instance a Delay of 0
    // after 9. An action that writes nothing can therefore not pass by chance.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Command"), 77));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "FastPlayMultiplicator"), 5));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "useDB"), 0));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Delay"), 9));
    // Only split 0, the one under test, can be reported as busy. The reference to c stays valid
    // because the parameter lives as long as the test.
    panel->SetSearchBusyCheck([&c](int split) { return c.busy && split == 0; });
    panel->UpdatePanelState(true);
    if (c.forwardMax8)
        panel->PopupSlider(COxP03MainPanel::kPopForward).Slider().SetRange(0, 8, false);
    // Comes after the update, which sets the button states from the tree and could disable the
    // button again.
    if (c.enable != ox::kMainButtonCount)
        enable(c.enable);
    // Drops what the update itself may have reported, so that only the action's calls are
    // compared.
    fake.calls.clear();
    c.act(*panel);
    EXPECT_EQ(fake.calls, c.calls);
    if (c.key) {
        EXPECT_EQ(oxtest::TreeValue(SplitPath(0, c.key)), c.value) << c.key;
    }
    if (c.button != ox::kMainButtonCount) {
        EXPECT_EQ(button(c.button).GetState(), c.buttonState);
    }
}

// The row's name becomes part of the test's name. GoogleTest demands that these names are unique
// and made of letters and digits alone.
INSTANTIATE_TEST_SUITE_P(Actions, MainPanelActionTest, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<ActionCase>& info) { return info.param.name; });

// A toggle that opens a part of the panel: clicked, the frame switches the
// split's operation mode as it does on the panel's command, the panel
// updates, and the button shows whether that part is open; a second click
// closes it again.
struct ToggleCase {
    const char* name;
    MainButton button;
};

class MainPanelToggleTest : public MainPanelTest, public ::testing::WithParamInterface<ToggleCase> {
protected:
    // The frame's side of the panel's commands 259, 180 and 167 and of its
    // operation-mode switch.
    void frameActs()
    {
        // Replays the recorded calls in order on fake.opMode. In \"frameOpMode(0)\" the text
        // before the digit is 12 characters long, so substr(12) starts at the number and stoi
        // stops at the bracket.
        for (const std::string& call : fake.calls) {
            // A command for the mode that is already set goes back to 0, so 259 sent twice takes
            // the mode from 0 to 3 and back to 0.
            auto flip = [this](int mode) { fake.opMode = fake.opMode == mode ? 0 : mode; };
            if (call == "frame(259)")
                flip(3);
            else if (call == "frame(180)")
                flip(2);
            else if (call == "frame(167)")
                flip(1);
            else if (call.rfind("frameOpMode(", 0) == 0)
                fake.opMode = std::stoi(call.substr(12));
        }
        // Calls left in the list would be replayed after the next click and flip the mode a second
        // time.
        fake.calls.clear();
    }
};

TEST_P(MainPanelToggleTest, ClickFrameModeUpdateAndButtonStateAgree)
{
    const MainButton b = GetParam().button;
    panel->UpdatePanelState(true);
    ASSERT_NE(button(b).GetState(), ox::COxPButtonLogic::kDisabled);
    ASSERT_FALSE(button(b).GetCheck());
    fake.calls.clear();
    // Three steps, as in the program: the click asks, frameActs answers by changing the mode, and
    // the update brings the button in line with it. Without the middle step the button would be
    // tested against a mode that never changed.
    click(b);
    frameActs();
    panel->UpdatePanelState(true);
    EXPECT_TRUE(button(b).GetCheck()) << "opened";
    // Another update without a click must change nothing. An update that toggled the button, or
    // lost its state, would show here.
    panel->UpdatePanelState(true);
    EXPECT_TRUE(button(b).GetCheck()) << "still open after the next update";
    click(b);
    frameActs();
    panel->UpdatePanelState(true);
    EXPECT_FALSE(button(b).GetCheck()) << "closed";
    // The third click shows that closing leaves nothing behind that would stop the part from
    // opening again.
    click(b);
    frameActs();
    panel->UpdatePanelState(true);
    EXPECT_TRUE(button(b).GetCheck()) << "opened again";
}

const ToggleCase kToggles[] = {
    {"PicProcessing", ox::kBtnPicProcessing},
    {"TrackSelect", ox::kBtnTrackSelect},
    {"Connect", ox::kBtnConnect},
    {"RecConfiguration", ox::kBtnRecConfiguration},
};

INSTANTIATE_TEST_SUITE_P(Toggles, MainPanelToggleTest, ::testing::ValuesIn(kToggles),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) { return info.param.name; });

// A widget's place among its siblings, bottom first.
int stackPlace(QWidget* w)
{
    // Qt keeps child widgets in stacking order, and raise() moves a widget to the end of the list,
    // so a higher index lies further up. The numbers can be compared only between children of the
    // same parent.
    return static_cast<int>(w->parentWidget()->children().indexOf(w));
}

// A playing split's track slider is raised on every update; an open track or
// connect tab stays above it, its headers uncovered.
TEST_F(MainPanelTest, OpenTabsStayAboveTheTrackSliderOfAPlayingSplit)
{
    for (MainButton b : {ox::kBtnTrackSelect, ox::kBtnConnect}) {
        enable(b);
        click(b);
        // The two tabs have different types, and the conditional needs one common type, hence the
        // casts to QWidget.
        QWidget& tab = b == ox::kBtnTrackSelect ? static_cast<QWidget&>(panel->TrackTab())
                                                 : static_cast<QWidget&>(panel->ConnectTab());
        ASSERT_TRUE(tab.isVisible()) << b;
        ox::COxP03SubPanelTrackSlider& slider = panel->TrackSlider(0);
        for (int update = 0; update < 2; ++update) {
            // Updates once with true and once with false, because the slider must stay below the
            // tab after either kind.
            panel->UpdatePanelState(update == 0);
            ASSERT_TRUE(slider.isVisible()) << b;
            EXPECT_GT(stackPlace(&tab), stackPlace(&slider)) << b << " after update " << update;
        }
        // Closes the tab, so the next one is tested without it.
        click(b);
    }
}

TEST_F(MainPanelTest, StopWritesTheCancelBeforeTheStopIntoTheTree)
{
    std::vector<int> seen;
    fake.selected = {0, 2};
    click(ox::kBtnStop);
    // Split 2 is selected but is not the current split, so this shows that stop is written to the
    // whole selection.
    EXPECT_EQ(oxtest::TreeValue(SplitPath(2, "Command")), 0);
    EXPECT_EQ(oxtest::TreeValue(SplitPath(2, "CommandFlag")), 0);
    // The host hears of each command once, not once for each selected split.
    EXPECT_EQ(fake.calls, (Calls{"send(61,11)", "send(0,0)"}));
}

TEST_F(MainPanelTest, TheSplitTakesTheCancelBeforeTheStop)
{
    oxtest::SplitEcho echo;
    fake.selected = {0, 3};
    click(ox::kBtnStop);
    using S = oxtest::SplitEcho::Snapshot;
    // Each snapshot holds the split, the command and its second number. Both splits get the cancel
    // before either gets the stop; finishing split 0 first would put {0, 0, 0} in second place.
    EXPECT_EQ(echo.Commands(), (std::vector<S>{{0, 61, 11}, {3, 61, 11}, {0, 0, 0}, {3, 0, 0}}));
    EXPECT_EQ(oxtest::TreeValue(SplitPath(3, "CommandFlag")), 0);
}

TEST_F(MainPanelTest, TheEchoOfAPlayCommandSwitchesItsButtonOn)
{
    oxtest::SplitEcho echo;
    // The echo stands in for the split: when command 6 arrives, it writes 6 into CommandEcho.
    echo.Answer(6, "CommandEcho", 6);
    click(ox::kBtnForward);
    EXPECT_EQ(oxtest::TreeValue(SplitPath(0, "CommandEcho")), 6);
    // No answer is set up for the stop, so CommandEcho keeps its 6. The update then switches the
    // forward button on again, which shows that it goes by the split's echo and not by the last
    // click.
    click(ox::kBtnStop);
    panel->UpdatePanelState(false);
    EXPECT_TRUE(button(ox::kBtnForward).GetCheck());
    EXPECT_EQ(button(ox::kBtnSearch).GetState(), ox::COxPButtonLogic::kDisabled);
}

TEST_F(MainPanelTest, UnknownHotKeyReturnsCodeLess99)
{
    // A code without a button comes back less 99, here 200 - 99 = 101, while a known code gives 0.
    EXPECT_EQ(panel->DoButtonCommand(200, true), 101);
    // Sends the true half of the key press alone, which for this button gives no command, so the
    // call list stays empty.
    EXPECT_EQ(panel->DoButtonCommand(99 + 5, true), 0); // FORWARD
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MainPanelTest, AudioToggleMutesBothOutputs)
{
    // The button is on while the sound is muted: the first click mutes both outputs, the second
    // gives them their sound back.
    enable(ox::kBtnAudioOn);
    click(ox::kBtnAudioOn);
    EXPECT_TRUE(fake.sound.muted);
    EXPECT_TRUE(fake.net.muted);
    click(ox::kBtnAudioOn);
    EXPECT_FALSE(fake.sound.muted);
    EXPECT_FALSE(fake.net.muted);
}

TEST_F(MainPanelTest, AudioOffSwitchesALiveCamerasSoundBackOn)
{
    panel->SetAudioMode(3);
    enable(ox::kBtnAudioOn);
    click(ox::kBtnAudioOn);
    // Set to 0 between the two clicks, so the 1 found afterwards must come from the second one.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Connection/isAudio"), 0));
    click(ox::kBtnAudioOn);
    EXPECT_EQ(oxtest::TreeValue(SplitPath(0, "Connection/isAudio")), 1);
}

TEST_F(MainPanelTest, CameraControlOffClosesAnOpenCameraMenuFirst)
{
    fake.opMode = 2;
    panel->UpdatePanelState(true);
    enable(ox::kBtnCameraControl);
    click(ox::kBtnCameraControl);
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Velkor/DigitalPTZ"), 2));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Velkor/UTCState"), 0));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Velkor/IsMenueOpen"), 2));
    // While the host refuses to close the menu, the click must not switch the button off. The host
    // is asked, and the button keeps state 3.
    fake.closeMenuAnswer = false;
    fake.calls.clear();
    click(ox::kBtnCameraControl);
    EXPECT_EQ(fake.calls, Calls{"closeMenu(1,0)"});
    EXPECT_EQ(button(ox::kBtnCameraControl).GetState(), 3); // stays in the menu
    fake.closeMenuAnswer = true;
    fake.calls.clear();
    click(ox::kBtnCameraControl);
    // Once the host agrees, the button goes off. The call list shows that this click sends just
    // the request to close the menu and no frame(180) after it.
    EXPECT_EQ(fake.calls, Calls{"closeMenu(1,0)"});
    EXPECT_EQ(button(ox::kBtnCameraControl).GetState(), 0);
}

TEST_F(MainPanelTest, SlidersSetFactorDelayAndVolume)
{
    COxP03SubPanelPopupSlider& fast = panel->PopupSlider(COxP03MainPanel::kPopFastForward);
    // The factor is exp((position - 50) / 25), so the end of the slider at 100 gives exp(2), about
    // 7.39, and the middle at 50 gives 1.
    fast.OnSliderMoved(COxP03SubPanelPopupSlider::kSliderId, 100, &fast.Slider());
    ASSERT_EQ(fake.factors.size(), 1u);
    EXPECT_NEAR(fake.factors[0], std::exp(2.0), 1e-12);
    fast.OnSliderReleased(COxP03SubPanelPopupSlider::kSliderId, 50, &fast.Slider());
    EXPECT_EQ(fake.factors[1], 1.0);
    COxP03SubPanelPopupSlider& reverse = panel->PopupSlider(COxP03MainPanel::kPopReverse);
    reverse.OnSliderPressed(COxP03SubPanelPopupSlider::kSliderId, 100, &reverse.Slider());
    // The slider runs against the delay: position 100 of 500 means a delay of 500 - 100 = 400. It
    // goes to the host and into the tree.
    EXPECT_EQ(fake.calls.back(), "delay(400)");
    EXPECT_EQ(oxtest::TreeValue(SplitPath(0, "Delay")), 400);
    COxP03SubPanelPopupSlider& audio = panel->PopupSlider(COxP03MainPanel::kPopAudio);
    // The volume is the position divided by 1000, and both outputs get the same value.
    audio.OnSliderMoved(COxP03SubPanelPopupSlider::kSliderId, 1000, &audio.Slider());
    EXPECT_EQ(fake.sound.volume, 1.0);
    EXPECT_EQ(fake.net.volume, 1.0);
}

TEST(MainPanelMappings, FactorAndDelay)
{
    EXPECT_NEAR(ox::FastPlayFactorOf(100), 7.38905609893065, 1e-12);
    EXPECT_EQ(ox::FastPlayFactorOf(50), 1.0);
    EXPECT_NEAR(ox::FastPlayFactorOf(0), 0.1353352832366127, 1e-12);
    // The way back is 50 + 25 * ln(factor), so e gives 75. Zero and negative factors have no
    // logarithm and give the lower end, 0.
    EXPECT_EQ(ox::SliderValueOfFactor(1.0), 50);
    EXPECT_EQ(ox::SliderValueOfFactor(std::exp(1.0)), 75);
    EXPECT_EQ(ox::SliderValueOfFactor(0.0), 0);
    EXPECT_EQ(ox::SliderValueOfFactor(-1.0), 0);
    // The base is the position that stands for no delay. A range of 500 has it at the top end, a
    // small range of 8 in the middle at 4, and the negative delay -3 moves it to 5 there.
    EXPECT_EQ(ox::DelayBase(0, 500), 500);
    EXPECT_EQ(ox::DelayBase(0, 8), 4);
    EXPECT_EQ(ox::DelayBase(-3, 8), 5);
    EXPECT_EQ(ox::LayoutToViewMode(2201), 1);
    EXPECT_EQ(ox::LayoutToViewMode(2205), 9);
    // An id without a view mode gives 0.
    EXPECT_EQ(ox::LayoutToViewMode(2206), 0);
}

// Sends one turn of the wheel to the widget. Qt counts in eighths of a degree, so 120 is one usual
// notch of 15 degrees. sendEvent delivers at once, and the effect is there when this returns.
void wheel(QWidget* w, int delta)
{
    QWheelEvent e(QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

TEST_F(MainPanelTest, WheelStepsPicturesWhileNoPlaybackToggleIsOn)
{
    wheel(panel.get(), 120);
    wheel(panel.get(), -120);
    // One notch up sends 65 and one notch down sends 64.
    EXPECT_EQ(fake.calls, (Calls{"send(65,0)", "send(64,0)"}));
    fake.calls.clear();
    panel->SetSearchBusyCheck([](int) { return true; });
    panel->UpdatePanelState(true);
    wheel(panel.get(), 120);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MainPanelTest, WheelDoesNothingWhileAPlaybackToggleIsHoveredOrDisabled)
{
    // One disabled playback toggle is enough to stop the wheel from stepping pictures, though none
    // of them is on.
    button(ox::kBtnReverse).SetState(ox::COxPButtonLogic::kDisabled, false);
    wheel(panel.get(), 120);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MainPanelTest, WheelMovesTheSliderOfThePlaybackToggleThatIsOn)
{
    button(ox::kBtnForward).SetCheck(true, false);
    COxP03SubPanelPopupSlider& popup = panel->PopupSlider(COxP03MainPanel::kPopForward);
    // Shown, it takes the split's delay.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Delay"), 250));
    popup.Slider().SetPos(0, false);
    // Opening the popup puts the slider at 500 - 250 = 250, as near as its pixels allow. This is
    // the position from which the wheel then moves it.
    const int before = popup.Slider().Logic().valueAt(popup.Slider().Logic().positionOf(250));
    wheel(panel.get(), 120);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(fake.calls.empty());
    // The wheel event reaches the slider through the event queue, which is why no call has arrived
    // yet. It takes effect when the queue is delivered here.
    QCoreApplication::sendPostedEvents(&popup.Slider());
    EXPECT_GT(popup.Slider().GetPos(), before);
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.back(), "delay(" + std::to_string(500 - popup.Slider().GetPos()) + ")");
}

TEST_F(MainPanelTest, PopupOpensOnTheNextTickAfterEnteringAndClosesLater)
{
    COxP03SubPanelPopupSlider& popup = panel->PopupSlider(COxP03MainPanel::kPopForward);
    ox::COxPButton& forward = button(ox::kBtnForward);
    const QPoint away = hostWindow.mapToGlobal(QPoint(1000, 190));
    // The real pointer is moved as well, because the enter and leave reports are called by hand
    // and the later ticks depend on whether the pointer is over the popup.
    QCursor::setPos(forward.mapToGlobal(QPoint(5, 5)));
    panel->OnMouseEnter(forward.GetDlgCtrlID(), &forward, ox::OxPMessage{});
    EXPECT_EQ(panel->PopupTimerMs(), 600);
    EXPECT_FALSE(popup.isVisible());
    // Calls the tick directly instead of waiting the 600 ms, so the test does not depend on time.
    panel->OnTimer(1);
    EXPECT_TRUE(popup.isVisible());

    // Leaving: the popup closes at a later tick unless it is hovered ...
    QCursor::setPos(popup.mapToGlobal(QPoint(15, 50)));
    panel->OnMouseLeave(forward.GetDlgCtrlID(), &forward, ox::OxPMessage{});
    EXPECT_EQ(panel->PopupTimerMs(), 800);
    panel->OnTimer(1);
    EXPECT_TRUE(popup.isVisible());
    // ... or its slider holds the grab.
    QCursor::setPos(away);
    // Stands for dragging the slider: the pointer is far away, but the popup must stay open until
    // the grab ends.
    popup.Slider().grabMouse();
    panel->OnTimer(1);
    EXPECT_TRUE(popup.isVisible());
    popup.Slider().releaseMouse();
    panel->OnTimer(1);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(MainPanelTest, TreeMessagesArriveThroughThePoster)
{
    // Declared before the second panel, so it exists when that panel is created and is destroyed
    // after it. The fixture's panel was created earlier, without it.
    ox::CQtWindowPoster poster;
    QWidget host2;
    COxP03MainPanel second(fake);
    ASSERT_TRUE(second.CreateOnHost(&host2, nullptr));
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "State"), 3));
    fake.calls.clear();
    // Mirror is watched: a change posts the update message.
    {
        // The lock ends with this block, before the posted message is delivered and the panel
        // reads the tree.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Runtime/General/Tracks/Mirror")->setIntNotify(1);
        CDataTree::instance().flushChanges();
    }
    // Delivers the update message, with which the second panel takes over State 3.
    QCoreApplication::sendPostedEvents();
    click(ox::kBtnStop); // the first panel has not seen State 3
    // The same click gives different picture modes: 1 from the first panel, which still works with
    // State 1, and 11 from the second, which has taken over State 3.
    EXPECT_EQ(oxtest::TreeValue(SplitPath(0, "View/PictureMode")), 1);
    second.Button(ox::kBtnStop).OnButtonEvent(true);
    second.Button(ox::kBtnStop).OnButtonEvent(false);
    EXPECT_EQ(oxtest::TreeValue(SplitPath(0, "View/PictureMode")), 11);
}

// The popup slider sub-panel on its own.
class PopupSliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        // The image server is shared by the process and may have been filled by an earlier test,
        // so it is filled only if its pictures are not there yet.
        ASSERT_TRUE(ox::ImageServer().GetCount() == ox::kImageServerCount || ox::InitImgSrvCommon());
        ASSERT_TRUE(background.LoadResources({589}, true));
        parent.resize(300, 200);
        parent.show();
    }
    // Builds a popup of the given kind on the parent window. It uses EXPECT because GoogleTest's
    // ASSERT macros return without a value and do not compile in a function that returns one.
    std::unique_ptr<COxP03SubPanelPopupSlider> make(int kind, int maximum)
    {
        auto p = std::make_unique<COxP03SubPanelPopupSlider>(fake);
        EXPECT_TRUE(p->Create(&parent, background.GetImage(0), QPoint(10, 0), "ID_POPUPSLIDER_X", 3003, kind, false));
        EXPECT_TRUE(p->Init());
        p->Slider().SetRange(0, maximum, false);
        return p;
    }
    FakePanelHost fake;
    ox::BackBufferedPNGImage background;
    QWidget parent;
};

TEST_F(PopupSliderTest, ShowingMovesTheSliderToTheSplitsValue)
{
    struct Case {
        const char* name;
        int kind, maximum;
        double factor;
        int delay;
        // The slider's position after showing, or -1 if showing must leave it where it was.
        int shows;
    };
    // Worked values: factor e gives 50 + 25 = 75, a delay of 100 on a range of 500 gives 500 - 100
    // = 400, and a delay of 1 on a range of 8 gives 4 - 1 = 3.
    const Case cases[] = {
        {"FastForwardAtOne", ox::kPopupFastForward, 100, 1.0, 0, 50},
        {"FastReverseAtE", ox::kPopupFastReverse, 100, std::exp(1.0), 0, 75},
        {"FastForwardAtZero", ox::kPopupFastForward, 100, 0.0, 0, 0},
        {"ReverseDelay100", ox::kPopupReverse, 500, 1.0, 100, 400},
        {"ForwardDelayOnSmallRange", ox::kPopupForward, 8, 1.0, 1, 3},
        {"VolumeNeverMoves", ox::kPopupAudio, 1000, 1.0, 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Held just while the values are written and released before the popup is shown, since
            // showing reads them.
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            FakePanelHost::SplitNode(0)->findChild("FastPlayFact")->setDouble(c.factor);
            FakePanelHost::SplitNode(0)->findChild("Delay")->setInt(c.delay);
        }
        auto popup = make(c.kind, c.maximum);
        popup->Slider().SetPos(123, false);
        // Read back and not taken as 123, because the ranges differ and a small one such as 0 to 8
        // has no such position.
        const int before = popup->Slider().GetPos();
        popup->show();
        EXPECT_EQ(popup->Slider().GetPos(), c.shows < 0 ? before : c.shows);
    }
}

TEST_F(PopupSliderTest, SliderReportsReachTheForwardListenerWithTheSlidersId)
{
    RecordingListener listener;
    // Makes the listener add the sender's id to its reports, which is what the check below looks
    // for.
    listener.withIds = true;
    auto popup = make(ox::kPopupForward, 500);
    popup->SetForwardListener(&listener);
    popup->show();
    press(&popup->Slider(), QPoint(10, 60));
    release(&popup->Slider(), QPoint(10, 60));
    ASSERT_FALSE(listener.reports.empty());
    for (const std::string& r : listener.reports)
        EXPECT_NE(r.find(":1001"), std::string::npos) << r;
    // With a listener set, the popup hands its slider's reports on and does not act on the host
    // itself.
    EXPECT_TRUE(fake.calls.empty());
}

} // namespace

}  // namespace ox_p03_main_panel_test
