// The camera control sub-panel inside the main panel, offscreen, over a
// recording panel host, a command file written here and an echo that takes
// each split command with its serial bytes as the split communication does.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubPanelCameraControl.h"
#include "PanelTreeSupport.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_sub_panel_camera_control_test {

using namespace paneltest;
using ox::COxP03SubPanelCameraControl;
using oxtest::FakePanelHost;
using oxtest::SplitPath;
using Panel = COxP03SubPanelCameraControl;

namespace {

// Each "Command" of a split as it is delivered, with the flag, the serial
// bytes and the port that stand beside it then.
class SerialEcho : public CTreeObserver {
public:
    // One delivered command with the values that stood next to it; split is 0 or 1, and bytes is a
    // copy of its own that a later command in the same split cannot change.
    struct Sent {
        int split;
        int command;
        int flag;
        std::vector<uint8_t> bytes;
        int port;
    };
    SerialEcho()
    {
        // The observer is attached under the tree lock to the Command node of splits 0 and 1.
        // Those nodes must exist by then, so an echo is created after the fixture has loaded the
        // tree.
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        for (int i = 0; i < 2; ++i)
            tree.attachObserver(findNodeByPath(tree.root(), SplitPath(i, "Command").c_str()), this, false, nullptr,
                                "SerialEcho");
    }
    ~SerialEcho() override
    {
        // The tree was given a plain pointer to this object, so the echo has to be taken off,
        // under the lock, before its memory goes. This lets tests create an echo in an inner block
        // or in each pass of a loop.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree::instance().removeInterface(this);
    }
    void valuesChanged() override
    {
        for (CTreeNode* n : pending()) {
            // The notified node is Command itself, so its parent is the split, and the flag, the
            // data and the port are looked up from there.
            CTreeNode* split = n->parent();
            // Two splits are observed, so any name other than 00000000 can be taken as split 1.
            Sent s{split->name() == std::string("00000000") ? 0 : 1, n->getInt(), 0, {}, 0};
            s.flag = findNodeByPath(split, "CommandFlag")->getInt();
            CTreeNode* data = findNodeByPath(split, "MoxialData/SerialData");
            // Serial data is binary and may contain zero bytes, as the stop command 81 01 06 00
            // does; it is therefore copied by its length and not read as text.
            s.bytes.assign(data->value(), data->value() + data->valueLength());
            s.port = findNodeByPath(split, "MoxialData/SerialComPort")->getInt();
            sent.push_back(s);
        }
    }
    // Commands in the order of their delivery. Tests clear the list between steps, so that a size
    // of 1 means one command from the last step.
    std::vector<Sent> sent;
};

// Message boxes with their title and icon.
class Presenter : public ox::IMessagePresenter {
public:
    // The presenter is registered for the whole process and taken back in the destructor, so one
    // object at a time should exist; the fixture holds it as a member.
    Presenter() { ox::setMessagePresenter(this); }
    ~Presenter() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        std::lock_guard<std::mutex> g(mutex);
        // Text, title and icon become one string, so a test can compare the whole box, for example
        // "Kommando nicht unterstuetzt!|Fehler|error".
        shown.push_back(text + "|" + title + "|" + (icon == ox::MsgIcon::eError ? "error" : "other"));
        // The answer comes at once, so code that shows a box goes on without anybody pressing a
        // button.
        return ox::MsgAnswer::eOk;
    }
    std::mutex mutex;
    std::vector<std::string> shown;
};

// Path of camera 0 below the test recorder's entry; the slash at the end lets a test append a key
// directly.
const std::string kCam0 = kRec + "CameraList/00/";

class CameraControlTest : public ::testing::Test {
protected:
    // The order matters: the tree, the recorder and the connection come first, then the command
    // files and the keys that name them, and last the main panel, so that everything is in place
    // when the camera panel is first shown.
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 0, 0);
        std::filesystem::create_directories(program.path() / "Cameras");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the panel reads it. CommandInit is the prefix for the static commands: Up=0603 is sent
        // as 81 01 06 03. Bytes may be written with or without spaces. Function2 is left out on
        // purpose for the unsupported case, and Function3 stands in both sections with different
        // bytes.
        std::ofstream(program.path() / "Cameras" / "Dome.ini")
            << "[CommandInfo]\nCommandInit=8101\nMenuEnter=0A\nFunction3=0B\n"
               "[StaticCommandSet]\nUp=0603\nUp Stop=0600\nChosePreset0=10 00\nSetPreset4=11 04\n"
               "Function3=03\n";
        // This file has no CommandInit and no "Up Stop", so it serves for pressing the up button
        // but not for releasing it.
        std::ofstream(program.path() / "Cameras" / "Korvaneth.ini") << "[StaticCommandSet]\nUp=AA\n";
        setText("Runtime/General/ProgramPath", program.path().string().c_str());
        // The key holds the bare name; the folder Cameras and the ending .ini are added when the
        // path is built.
        setText(kCam0 + "SerialCommandFile", "Dome");
        setI(kCam0 + "RecorderComPort", 3);
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        showCameraControl();
    }
    // The panel goes first, while the tree still has its settings. The tree is one instance for
    // the process and outlives the fixture, so the path to this test's temporary directory is
    // emptied. The local node named program hides the directory member of the same name.
    void TearDown() override
    {
        main.reset();
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* program = findNodeByPath(CDataTree::instance().root(), "Runtime/General/ProgramPath");
        program->setText("");
    }
    // The camera control mode of split 0, as the main frame sets it.
    void showCameraControl()
    {
        // Mode 2 on the fake host stands for camera control; the panel follows it when its state
        // is updated.
        fake.opMode = 2;
        main->UpdatePanelState(true);
    }
    Panel& panel() { return main->CameraPanel(); }
    // The event goes straight to the button logic, so no mouse position or focus is involved, and
    // a test can check press and release apart.
    void press(Panel::Button b, bool down) { panel().PanelButton(b).OnButtonEvent(down); }
    void click(Panel::Button b)
    {
        press(b, true);
        press(b, false);
    }

    oxtest::ScopedDataHome data;
    oxtest::TempDir program;
    Presenter boxes;
    FakePanelHost fake;
    QWidget hostWindow;
    // Declared last and so destroyed first: the panel was built with a reference to fake and sits
    // on hostWindow, and both must outlive it. TearDown normally resets it earlier.
    std::unique_ptr<ox::COxP03MainPanel> main;
};

TEST_F(CameraControlTest, ShowsInCameraControlModeOfAnAnalogueCamera)
{
    EXPECT_FALSE(panel().isHidden());
    EXPECT_EQ(panel().objectName(), "CameraControl");
    // 744 pixels from 257 would reach one pixel past the 1000-pixel panel.
    EXPECT_EQ(panel().pos(), QPoint(256, 33));
    // QRect::right() is the last pixel inside, so 256 + 744 - 1 = 999 has to equal the width of
    // 1000 less one.
    EXPECT_EQ(panel().geometry().right(), main->width() - 1);
    EXPECT_EQ(panel().size(), QSize(744, 130));
    EXPECT_EQ(panel().PanelButton(Panel::kMoveUp).pos(), QPoint(15, 2));
    // The preset buttons run down the columns, four to a column, 124 pixels apart across and 20
    // down. Button 5 is column 1, row 1: 122 + 124 = 246 and 2 + 20 = 22. Button 19 is column 4,
    // row 3: 122 + 496 = 618 and 2 + 60 = 62.
    EXPECT_EQ(panel().PresetButton(0).pos(), QPoint(122, 2));
    EXPECT_EQ(panel().PresetButton(5).pos(), QPoint(246, 22));
    EXPECT_EQ(panel().PresetButton(19).pos(), QPoint(618, 62));
    // The limit of the usable presets lies between 17 and 18; the last two buttons are there but
    // disabled.
    EXPECT_EQ(panel().PresetButton(17).GetState(), ox::COxPButtonLogic::kNormal);
    for (int k : {18, 19})
        EXPECT_EQ(panel().PresetButton(k).GetState(), ox::COxPButtonLogic::kDisabled);
    EXPECT_EQ(panel().CommandFile().Path(), (program.path() / "Cameras" / "Dome.ini").string());
    // A digital camera and other modes hide it.
    setI(SplitPath(0, "Velkor/DigitalPTZ"), 2);
    main->UpdatePanelState(true);
    EXPECT_TRUE(panel().isHidden());
    // Back to 0 before the mode changes, so that the second hiding can come from the mode alone.
    setI(SplitPath(0, "Velkor/DigitalPTZ"), 0);
    fake.opMode = 0;
    main->UpdatePanelState(true);
    EXPECT_TRUE(panel().isHidden());
}

TEST_F(CameraControlTest, MotorButtonsSendTheirCommandDownAndItsStopUp)
{
    SerialEcho echo;
    press(Panel::kMoveUp, true);
    press(Panel::kMoveUp, false);
    ASSERT_EQ(echo.sent.size(), 2u);
    // Press and release both arrive as command 42 and differ in their bytes alone: Up ends in 06
    // 03, "Up Stop" in 06 00.
    EXPECT_EQ(echo.sent[0].command, 42);
    EXPECT_EQ(echo.sent[0].flag, 0);
    EXPECT_EQ(echo.sent[0].bytes, (std::vector<uint8_t>{0x81, 0x01, 0x06, 0x03}));
    // The port is the RecorderComPort that SetUp stored for the camera.
    EXPECT_EQ(echo.sent[0].port, 3);
    EXPECT_EQ(echo.sent[1].command, 42);
    EXPECT_EQ(echo.sent[1].bytes, (std::vector<uint8_t>{0x81, 0x01, 0x06, 0x00}));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(main->CameraCommandSent());
}

TEST_F(CameraControlTest, TheMakersOwnFileGetsFlag14ByExactName)
{
    const struct {
        const char* file;
        int flag;
    } cases[] = {{"Korvaneth", 14}, {"korvaneth", 0}, {"Dome", 0}};
    for (const auto& c : cases) {
        setText(kCam0 + "SerialCommandFile", c.file);
        // Changing the key does not matter to the test until the file is loaded again, so each
        // case calls this before pressing.
        panel().LoadCameraCommandFile();
        // A fresh echo in each pass starts with an empty list, so the count of 1 belongs to this
        // case.
        SerialEcho echo;
        press(Panel::kMoveUp, true);
        ASSERT_EQ(echo.sent.size(), 1u) << c.file;
        EXPECT_EQ(echo.sent[0].flag, c.flag) << c.file;
        EXPECT_EQ(panel().MakerCommandFile(), c.flag == 14);
    }
}

TEST_F(CameraControlTest, PresetsFunctionsAndAlt)
{
    SerialEcho echo;
    // Without Alt the first function button sends MenuEnter. With Alt on the same button sends
    // Function3, and after the second Alt click it sends MenuEnter again.
    click(Panel::kFunction1);
    panel().PresetButton(0).OnButtonEvent(true);
    panel().PresetButton(0).OnButtonEvent(false);
    click(Panel::kAlt);
    ASSERT_TRUE(panel().PanelButton(Panel::kAlt).GetCheck());
    EXPECT_EQ(panel().PanelButton(Panel::kFunction1).toolTip(), "Funktion 3");
    click(Panel::kFunction1);
    click(Panel::kAlt);
    EXPECT_EQ(panel().PanelButton(Panel::kFunction1).toolTip(), "Kamera Menue oeffnen");
    click(Panel::kFunction1);
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& s : echo.sent)
        bytes.push_back(s.bytes);
    // MenuEnter of the info section goes without the prefix.
    EXPECT_EQ(bytes, (std::vector<std::vector<uint8_t>>{
                         {0x0A}, {0x81, 0x01, 0x10, 0x00}, {0x81, 0x01, 0x03}, {0x0A}}));
}

TEST_F(CameraControlTest, PresetMenuRenamesAndStores)
{
    // A button that is no preset gets no menu.
    const Panel::PresetMenu none = panel().BuildPresetMenu(&panel().PanelButton(Panel::kMoveUp));
    EXPECT_FALSE(none.shown);
    Panel::PresetMenu menu = panel().BuildPresetMenu(&panel().PresetButton(4));
    ASSERT_TRUE(menu.shown);
    EXPECT_EQ(menu.preset, 4);
    EXPECT_TRUE(menu.storeEnabled);
    {
        SerialEcho echo;
        panel().ApplyPresetMenu(menu, Panel::kMenuStore);
        ASSERT_EQ(echo.sent.size(), 1u);
        // Storing takes the key SetPreset with the number of the preset: preset 4 has 11 04, sent
        // after the prefix 81 01.
        EXPECT_EQ(echo.sent[0].bytes, (std::vector<uint8_t>{0x81, 0x01, 0x11, 0x04}));
    }
    fake.deniedRights.insert("Recht - Kamerapresets speichern");
    menu = panel().BuildPresetMenu(&panel().PresetButton(4));
    EXPECT_FALSE(menu.storeEnabled);
    {
        SerialEcho echo;
        // The store choice is applied although the menu has it disabled, and still no command may
        // go out.
        panel().ApplyPresetMenu(menu, Panel::kMenuStore);
        EXPECT_TRUE(echo.sent.empty());
    }
    // Rename: the old name shown, the new one stored and shown.
    std::string asked;
    // The renamer gets the old name by reference, replaces it in place and returns true to accept.
    // It stands in for the dialog and captures locals by reference, so it must not be called after
    // this test.
    panel().SetRenamer([&](std::string& name) {
        asked = name;
        name = "Tor";
        return true;
    });
    // The menu was built before this name was set, so the dialog has to get the name from the tree
    // at the moment of renaming.
    setText(kCam0 + "CamPosNameList/00000004/Name", "Einfahrt");
    panel().ApplyPresetMenu(menu, Panel::kMenuRename);
    EXPECT_EQ(asked, "Einfahrt");
    EXPECT_EQ(panel().PresetButton(4).WindowText(), "Tor");
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    EXPECT_STREQ(findNodeByPath(CDataTree::instance().root(), (kCam0 + "CamPosNameList/00000004/Name").c_str())
                     ->getText(),
                 "Tor");
}

// While the rename dialog is open the configuration replaces the recorder
// entry: the new name goes nowhere, and the entry that took the old one's
// place keeps its preset names.
TEST_F(CameraControlTest, ARenameAfterTheEntryWasDeletedWritesNothing)
{
    const Panel::PresetMenu menu = panel().BuildPresetMenu(&panel().PresetButton(4));
    ASSERT_TRUE(menu.shown);
    setText(kCam0 + "CamPosNameList/00000004/Name", "Einfahrt");
    const std::string neu = "Programm/RecorderList/Neu/CameraList/00/CamPosNameList/00000004/Name";
    panel().SetRenamer([&](std::string& name) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The entry is removed in the middle of ApplyPresetMenu, so a node pointer kept from
        // before the dialog would now point to a deleted node.
        EXPECT_TRUE(ox::removeRecorderEntry(tree, ox::findRecorderEntry(tree, "Rec")));
        CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), "Neu");
        entry->findChild("Name")->setText("Neu");
        CTreeNode* camera = tree.createChild(entry->findChild("CameraList"), "00");
        // Five names give numbers 0 to 4, so the new entry has a preset 4 too, just where a write
        // by position in the list would land.
        for (int i = 0; i < 5; ++i)
            tree.createNumberedChild(camera->findChild("CamPosNameList"), 0)->findChild("Name")->setText("Alt");
        // The dialog is still accepted with a new name, so the missing entry is the sole reason
        // not to write.
        name = "Tor";
        return true;
    });
    panel().ApplyPresetMenu(menu, Panel::kMenuRename);
    EXPECT_NE(panel().PresetButton(4).WindowText(), "Tor");
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    const CTreeNode* kept = findNodeByPath(CDataTree::instance().root(), neu.c_str());
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->getText(), "Alt");
}

TEST_F(CameraControlTest, HotKeysPressAndReleaseTheirButton)
{
    SerialEcho echo;
    EXPECT_EQ(main->CameraDoButtonCommand(263, true), 0);
    EXPECT_EQ(main->CameraDoButtonCommand(263, false), 0);
    // One box for press and release together: the missing command is not reported a second time
    // when the key goes up.
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Kommando nicht unterstuetzt!|Fehler|error"})
        << "function 4 sends Function2, which the file lacks";
    boxes.shown.clear();
    // These codes give neither a box nor a command with this file.
    for (int code : {143, 153, 155, 140, 159, 262})
        main->CameraDoButtonCommand(code, true);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(echo.sent.empty());
    main->CameraDoButtonCommand(158, true);
    main->CameraDoButtonCommand(158, false);
    // Two commands are a press and its stop; Dome.ini has such a pair for Up alone.
    EXPECT_EQ(echo.sent.size(), 2u);
    EXPECT_EQ(main->CameraDoButtonCommand(141, true), 0);
    main->CameraDoButtonCommand(141, false);
    // Alt toggles, so one press and release by hot key leaves it checked.
    EXPECT_TRUE(panel().PanelButton(Panel::kAlt).GetCheck());
}

TEST_F(CameraControlTest, PresetNamesExtendTheListToForty)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), (kCam0 + "CamPosNameList").c_str());
        // The list is emptied first, so the count of 40 below comes from the three names added
        // here and 37 entries that the refresh appends.
        while (list->childCount() > 0)
            list->removeChildAt(0);
        for (const char* name : {"Tor", "Hof", "Dach"})
            tree.createNumberedChild(list, 0)->findChild("Name")->setText(name);
    }
    panel().RefreshPresetNames(true);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* list = findNodeByPath(CDataTree::instance().root(), (kCam0 + "CamPosNameList").c_str());
    ASSERT_EQ(list->childCount(), 40);
    EXPECT_STREQ(list->childAt(39)->name(), "00000039");
    EXPECT_EQ(panel().PresetButton(0).WindowText(), "Tor");
    EXPECT_EQ(panel().PresetButton(2).WindowText(), "Dach");
    // The appended entries have empty names, and their buttons show no text.
    EXPECT_EQ(panel().PresetButton(3).WindowText(), "");
}

TEST_F(CameraControlTest, WithoutProgramPathEveryCommandIsUnsupported)
{
    // The key is emptied after the fixture has already loaded Dome.ini; loading again must drop
    // that file's commands too, so even Up is refused.
    setText("Runtime/General/ProgramPath", "");
    panel().LoadCameraCommandFile();
    EXPECT_EQ(panel().CommandFile().Path(), "");
    SerialEcho echo;
    press(Panel::kMoveUp, true);
    EXPECT_TRUE(echo.sent.empty());
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Kommando nicht unterstuetzt!|Fehler|error"});
    // A refused command does not count as sent, so a later change of split has no reason to send
    // 83.
    EXPECT_FALSE(main->CameraCommandSent());
}

// The function buttons keep their translation through Retranslate and the
// Alt switch.
TEST_F(CameraControlTest, FunctionTooltipsAreTranslated)
{
    CTranslationTable::instance().load("English", nullptr);
    panel().Retranslate();
    EXPECT_EQ(panel().PanelButton(Panel::kFunction1).toolTip(), "Open camera menu");
    EXPECT_EQ(panel().PanelButton(Panel::kFunction2).toolTip(), "Close camera menu");
    // Alt on and off again sets the tool tips twice; the second time must give the English text
    // and not the German source.
    click(Panel::kAlt);
    click(Panel::kAlt);
    EXPECT_EQ(panel().PanelButton(Panel::kFunction2).toolTip(), "Close camera menu");
    // The table is shared by the whole process. The checks above are EXPECT, which goes on after a
    // failure, so this line is reached and later tests see German again.
    CTranslationTable::instance().load("Deutsch", nullptr);
}

// Command 83 goes to the split that is left while the panel shows after a
// serial command, on this and on later switches; not with the maker's file.
TEST_F(CameraControlTest, SwitchingSplitsAfterASerialCommandSends83ToTheSplitLeft)
{
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* from = FakePanelHost::SplitNode(0);
        CTreeNode* to = FakePanelHost::SplitNode(1);
        // Split 1 gets the same connection as split 0, so the camera panel stays shown whichever
        // of the two is current.
        for (const char* key : {"State", "Mode", "Cameras"})
            findNodeByPath(to, key)->setInt(findNodeByPath(from, key)->getInt());
        findNodeByPath(to, "Connection/Name")->setText("Rec");
    }
    SerialEcho echo;
    fake.current = 1;
    main->UpdatePanelState(false);
    EXPECT_TRUE(echo.sent.empty()) << "no command sent yet";
    fake.current = 0;
    main->UpdatePanelState(false);
    press(Panel::kMoveUp, true);
    // The Up command itself is dropped from the list; what follows is counted from zero.
    echo.sent.clear();
    for (int to : {1, 0, 1}) {
        fake.current = to;
        main->UpdatePanelState(false);
        ASSERT_EQ(echo.sent.size(), 1u) << to;
        // With two splits the one left is 1 - to: going to 1 leaves 0, going to 0 leaves 1. The
        // loop ends with split 1 current.
        EXPECT_EQ(echo.sent[0].split, 1 - to);
        EXPECT_EQ(echo.sent[0].command, 83);
        echo.sent.clear();
    }
    // Switched off: 83 once more to the current split, and the mark clears.
    main->Button(ox::kBtnCameraControl).SetState(ox::COxPButtonLogic::kNormal, false);
    // The test set the mode through the fake host and not by this button, so the button is put in
    // its checked state by hand; the click then switches camera control off.
    main->Button(ox::kBtnCameraControl).SetCheck(true, false);
    main->Button(ox::kBtnCameraControl).OnButtonEvent(true);
    main->Button(ox::kBtnCameraControl).OnButtonEvent(false);
    ASSERT_EQ(echo.sent.size(), 1u);
    EXPECT_EQ(echo.sent[0].split, 1);
    EXPECT_EQ(echo.sent[0].command, 83);
    EXPECT_FALSE(main->CameraCommandSent());

    // The maker's own file: never 83.
    setText(kCam0 + "SerialCommandFile", "Korvaneth");
    fake.current = 0;
    main->UpdatePanelState(false);
    panel().LoadCameraCommandFile();
    press(Panel::kMoveUp, true);
    // Drops whatever the return to split 0 and the press have sent, so the empty list below speaks
    // for the switch alone.
    echo.sent.clear();
    fake.current = 1;
    main->UpdatePanelState(false);
    EXPECT_TRUE(echo.sent.empty());
}

} // namespace

// Every control of the camera panel, and every control of the main panel,
// lies inside the main panel, so none is cut off at its edge.
TEST_F(CameraControlTest, AllControlsLieInsideTheMainPanel)
{
    const QRect inside(QPoint(0, 0), main->size());
    // A control is drawn inside its outline (its mask).
    auto within = [&](QWidget* w) {
        // An empty mask means the widget is not cut to a shape, so its full rectangle counts;
        // otherwise the bounds of the mask do.
        const QRect drawn = w->mask().isEmpty() ? w->rect() : w->mask().boundingRect();
        // Positions of children are relative to their parent; mapTo moves them into the
        // coordinates of the main panel, where they can be compared.
        return drawn.translated(w->mapTo(main.get(), QPoint(0, 0)));
    };
    EXPECT_TRUE(inside.contains(within(&panel()))) << "camera panel";
    for (QWidget* c : panel().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(inside.contains(within(c))) << c->objectName().toStdString();
    for (QWidget* c : main->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden children of the main panel are left out, while those of the camera panel above
        // are checked even when hidden.
        if (!c->isHidden()) {
            EXPECT_TRUE(inside.contains(within(c))) << c->objectName().toStdString();
        }
    }
}

}  // namespace ox_p03_sub_panel_camera_control_test
