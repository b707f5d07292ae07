// Camera control of a split: the camera commands in the order the recorder
// gets them, each with the value and time-out it was delivered with; camera
// presets from a command file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialogs/LeaveMenuDialog.h"
#include "app/splits/SplitWnd.h"
#include "dialogs/PrintPage.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/support/TestSupport.h"

namespace split_camera_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// The one tree of the process, which the split, the recorder of commands and the test helpers all
// work on.
CDataTree& tree()
{
    return CDataTree::instance();
}

// One delivered command with the values that stood beside it in the tree. The comparison lets
// whole sequences be checked with one EXPECT_EQ.
struct Sent {
    int code, value, timeout, flag;
    bool operator==(const Sent&) const = default;
};

// Lets a failed comparison print the commands in readable form.
std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    return out << "{" << s.code << ", " << s.value << ", " << s.timeout << ", " << s.flag << "}";
}

// Each delivery that announces split 0's Command, with the values then.
class CommandRecorder : public CTreeObserver {
public:
    // Looks for split 0's Command node among the pending nodes and reads the values at that
    // moment. Later commands overwrite the same nodes, so reading them after a sequence would show
    // only the last one.
    void valuesChanged() override
    {
        CTreeNode* split = findNodeByPath(tree().root(), "Runtime/SplitList/00000000");
        CTreeNode* command = split ? split->findChild("Command") : nullptr;
        for (CTreeNode* n : pending())
            if (n == command) {
                // A node that is not there reads as -999, which none of the expected commands
                // contains.
                auto at = [&](const char* path) {
                    CTreeNode* v = findNodeByPath(split, path);
                    return v ? v->getInt() : -999;
                };
                sent.push_back({at("Command"), at("MoxialData/UTCVal"), at("MoxialData/UTCTimeOutMS"),
                                at("CommandFlag")});
            }
    }
    // The codes alone, for tests in which the order matters and the values do not.
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const Sent& s : sent)
            out.push_back(s.code);
        return out;
    }
    // Grows until a test clears it, so each test clears it before a step whose commands it wants
    // to see on their own.
    std::vector<Sent> sent;
};

class SplitCamera : public ::testing::Test {
protected:
    // Builds a recorder "Rec" with the cameras 00 to 02 and connects split 0 to camera 02 of it.
    // The split's values are written before Create, so the window starts on a connected split. No
    // RecorderComPort is set here; a test that depends on the port sets it itself.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        {
            Lock lock(tree());
            // Watches from the root, so the observer is in place before any value of split 0 is
            // set.
            tree().attachObserver(tree().root(), &rec, true, nullptr, "camera test");
            CTreeNode* list = findNodeByPath(tree().root(), "Programm/RecorderList");
            CTreeNode* entry = tree().createChild(list, "Rec");
            entry->findChild("Name")->setText("Rec");
            CTreeNode* cameras = entry->findChild("CameraList");
            for (const char* c : {"00", "01", "02"})
                tree().createChild(cameras, c);
        }
        setI(SplitPath(0, "State"), 1);
        setI(SplitPath(0, "Mode"), 0);
        setI(SplitPath(0, "Cameras"), 2);
        setText(SplitPath(0, "Connection/Name"), "Rec");
        split.Create(&frame, 0);
        // Routes the program's questions to this fixture's host, so that a test can answer them.
        setDialogHost(&dialogs);
    }
    void TearDown() override
    {
        // The dialog host and the tree's observer are members of the fixture, while the places
        // they are registered in live on after it. Both are taken out here, before the members are
        // destroyed.
        setDialogHost(nullptr);
        Lock lock(tree());
        tree().removeInterface(&rec);
    }
    // The ASSERT leaves only this helper: when a path is missing the failure is reported, but the
    // calling test goes on.
    static void setI(const std::string& path, int64_t v)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, v)) << path;
    }
    static void setText(const std::string& path, const char* text)
    {
        ASSERT_TRUE(oxtest::SetTreeText(path, text)) << path;
    }
    // The path of a value of camera 02, the one that Cameras = 2 in SetUp selects.
    static std::string camera(const char* key) { return std::string("Programm/RecorderList/Rec/CameraList/02/") + key; }

    CommandRecorder rec;
    // Declared before the split and so destroyed after it, as a parent window should be.
    QWidget frame;
    CSplitWnd split;
    // The program's dialogs: the leave question comes through them.
    CPrintDialogHost dialogs;
};

// Port 4 gives flag 0 with version 10. On port 1 the version decides: 15 and 19 give 0, while 14
// and 20, just outside that range, give 10.
TEST_F(SplitCamera, CommandFlagByPortAndProtocol)
{
    struct Case {
        int port, version, flag;
    } cases[] = {{4, 10, 0}, {1, 15, 0}, {1, 19, 0}, {1, 14, 10}, {1, 20, 10}, {0, 0, 10}};
    for (const Case& c : cases) {
        setI(camera("RecorderComPort"), c.port);
        setI("Programm/RecorderList/Rec/ProtocolVersion", c.version);
        rec.sent.clear();
        split.SendUtcCommand74();
        ASSERT_EQ(rec.sent.size(), 1u) << c.port << " " << c.version;
        EXPECT_EQ(rec.sent[0], (Sent{74, 0, 100, c.flag})) << c.port << " " << c.version;
        // Camera and port are stored beside the command, so its receiver can tell which camera is
        // meant.
        EXPECT_EQ(TreeValue(SplitPath(0, "MoxialData/Camera")), 2);
        EXPECT_EQ(TreeValue(SplitPath(0, "MoxialData/SerialComPort")), c.port);
    }
}

TEST_F(SplitCamera, NoCommandWithoutACameraOrARecorder)
{
    setI(SplitPath(0, "Cameras"), -1);
    split.SendUtcCommand(71, 50);
    setI(SplitPath(0, "Cameras"), 7); // no such CameraList item
    split.SendUtcCommand(71, 50);
    // The valid camera is put back, so that only the unknown recorder name can stop the third
    // command.
    setI(SplitPath(0, "Cameras"), 2);
    setText(SplitPath(0, "Connection/Name"), "Other");
    split.SendUtcCommand(71, 50);
    EXPECT_TRUE(rec.sent.empty());
}

// Switching on sends 75, 76 and 72 and leaves DigitalPTZ at 2; switching off sends 75 and 72 with
// other values and leaves 1. The order is part of the check, as the whole vector is compared.
TEST_F(SplitCamera, DigitalZoomSequences)
{
    setI(camera("RecorderComPort"), 4);
    split.SetDigitalPtz(true);
    EXPECT_EQ(rec.sent, (std::vector<Sent>{{75, 1, 100, 0}, {76, 2, 100, 0}, {72, 1, 50, 0}}));
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/DigitalPTZ")), 2);
    rec.sent.clear();
    split.SetDigitalPtz(false);
    EXPECT_EQ(rec.sent, (std::vector<Sent>{{75, 2, 100, 0}, {72, 0, 50, 0}}));
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/DigitalPTZ")), 1);
}

// With digital zoom already on (2), opening sends 70, and 77 as well when the full menu is asked
// for. With it off (1), the switch-on sequence 75, 76, 72 goes first and 77 follows even without
// `full`. A Zoom of 1 then adds the switch-off pair 75, 72.
TEST_F(SplitCamera, OpenCameraMenu)
{
    setI(camera("RecorderComPort"), 4);
    struct Case {
        int ptz, zoom;
        bool full;
        std::vector<int> codes;
    } cases[] = {
        {2, 0, false, {70}},
        {2, 0, true, {70, 77}},
        {1, 0, false, {75, 76, 72, 70, 77}},
        {1, 1, false, {75, 76, 72, 70, 77, 75, 72}}, // zoom at rest: digital zoom off again
    };
    for (const Case& c : cases) {
        // Both values are set for each case, since opening the menu may itself switch digital zoom
        // and change them.
        setI(SplitPath(0, "Velkor/DigitalPTZ"), c.ptz);
        setI(SplitPath(0, "Velkor/Zoom"), c.zoom);
        rec.sent.clear();
        split.OpenCameraMenu(c.full);
        EXPECT_EQ(rec.codes(), c.codes) << c.ptz << c.zoom << c.full;
    }
    // The time-out of 70 depends on what follows: 50 when it is sent alone, 350 when 77 comes
    // after it.
    setI(SplitPath(0, "Velkor/DigitalPTZ"), 2);
    setI(SplitPath(0, "Velkor/Zoom"), 0);
    rec.sent.clear();
    split.OpenCameraMenu(false);
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0].timeout, 50);
    rec.sent.clear();
    split.OpenCameraMenu(true);
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[0].timeout, 350);
    EXPECT_EQ(rec.sent[1], (Sent{77, 120, 50, 0}));
}

TEST_F(SplitCamera, LeavingAChangedMenuAsksAndSaves)
{
    setI(camera("RecorderComPort"), 4);
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 2);
    setI(SplitPath(0, "Velkor/UTCState"), 1);
    bool asked = false;
    // Queued before the call, because StopDomeControl does not return until the modal dialog is
    // answered. The timer fires in the dialog's own event loop, picks the second choice and
    // confirms it. If no leave dialog is up then, `asked` stays false.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CLeaveMenuDialog*>(QApplication::activeModalWidget());
        asked = dialog != nullptr;
        if (dialog) {
            dialog->radio(1)->setChecked(true);
            dialog->okButton()->click();
        }
    });
    split.StopDomeControl(true);
    EXPECT_TRUE(asked);
    // The answer to save sends 73 and 80 before 71 closes the menu, and 67 comes last. Afterwards
    // IsMenueOpen is 0 and Zoom is back at its rest value of 1.
    EXPECT_EQ(rec.sent, (std::vector<Sent>{{73, 0, 100, 0}, {80, 0, 100, 0}, {71, 7, 50, 0}, {67, 7, 50, 0}}));
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/IsMenueOpen")), 0);
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/Zoom")), 1);

    // A menu opened but unchanged closes without asking.
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 1);
    setI(SplitPath(0, "Velkor/UTCState"), 0);
    rec.sent.clear();
    split.StopDomeControl(true);
    EXPECT_EQ(rec.codes(), std::vector<int>{71});
}

TEST_F(SplitCamera, CancellingTheQuestionKeepsTheMenuOpenUnlessForced)
{
    setI(camera("RecorderComPort"), 4);
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 2);
    // The unforced pass has to come first: it leaves IsMenueOpen at 2, which the forced pass needs
    // in order to be asked as well. CloseCameraMenu returns false both times, so the result tells
    // that the question was cancelled and not whether the menu is closed; for that, look at
    // IsMenueOpen.
    for (bool force : {false, true}) {
        // A single-shot timer answers one dialog, so each pass queues its own.
        QTimer::singleShot(0, [] {
            if (auto* dialog = dynamic_cast<CLeaveMenuDialog*>(QApplication::activeModalWidget()))
                dialog->cancelButton()->click();
        });
        rec.sent.clear();
        EXPECT_FALSE(split.CloseCameraMenu(true, force, nullptr));
        EXPECT_EQ(rec.codes(), force ? std::vector<int>{71} : std::vector<int>{}) << force;
        EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/IsMenueOpen")), force ? 0 : 2) << force;
    }
}

// Disconnect sends no command of its own: it sets UTCState to -1 and stops the pan, and the rest
// is left to whoever reads that state.
TEST_F(SplitCamera, DisconnectEndsDomeControlForTheExecutor)
{
    setI(camera("RecorderComPort"), 4);
    setI(SplitPath(0, "Velkor/DigitalPTZ"), 2);
    setI(SplitPath(0, "Velkor/UTCState"), 1);
    setI(SplitPath(0, "Velkor/Pan"), 3);
    split.Disconnect();
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/UTCState")), -1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/Pan")), 0);
    EXPECT_TRUE(rec.sent.empty());
}

// The values in the tree are reset on any port, but command 66 goes out only once the port is 4.
TEST_F(SplitCamera, ResetDomeState)
{
    setI(SplitPath(0, "Velkor/UTCState"), 1);
    setI(SplitPath(0, "Velkor/Zoom"), 5);
    split.ResetDomeState();
    EXPECT_TRUE(rec.sent.empty()); // not a dome port
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/UTCState")), 0);
    EXPECT_EQ(TreeValue(SplitPath(0, "Velkor/Zoom")), 1);
    setI(camera("RecorderComPort"), 4);
    split.ResetDomeState();
    EXPECT_EQ(rec.sent, (std::vector<Sent>{{66, 0, 0, 0}}));
}

// The file is found as Cameras/Dome.ini below ProgramPath, from the camera's SerialCommandFile
// "Dome". The bytes sent are CommandInit followed by the preset's own, read as hexadecimal: 8101
// and "06 03" give 81 01 06 03. Spaces are skipped and the text from the semicolon on is dropped.
TEST_F(SplitCamera, PresetFromTheCommandFile)
{
    oxtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Cameras");
    {
        // The stream closes at the end of this scope, so the file is complete on disk before the
        // split reads it.
        std::ofstream ini(dir.file("Cameras/Dome.ini"));
        ini << "[CommandInfo]\nCommandInit=8101\n[StaticCommandSet]\nChosePreset3=06 03 ; go\n";
    }
    setText("Runtime/General/ProgramPath", dir.path().string().c_str());
    setText(camera("SerialCommandFile"), "Dome");
    setI(camera("RecorderComPort"), 2);
    ASSERT_TRUE(split.GoToCameraPreset(3));
    ASSERT_EQ(rec.codes(), std::vector<int>{42});
    {
        // The bytes are copied out of the node under the lock, since value() points into the
        // tree's own data.
        Lock lock(tree());
        CTreeNode* data = findNodeByPath(tree().root(), SplitPath(0, "MoxialData/SerialData").c_str());
        ASSERT_NE(data, nullptr);
        const std::vector<uint8_t> bytes(data->value(), data->value() + data->valueLength());
        EXPECT_EQ(bytes, (std::vector<uint8_t>{0x81, 0x01, 0x06, 0x03}));
    }
    EXPECT_EQ(TreeValue(SplitPath(0, "MoxialData/SerialComPort")), 2);
    EXPECT_EQ(TreeValue(SplitPath(0, "CommandFlag")), 0);
    // Missing preset, playback, negative preset, no file name.
    rec.sent.clear();
    // The file defines ChosePreset3 alone, so 4 finds no entry. The later refusals ask for 3
    // again, which worked above, so each of them is due to the one setting changed before it.
    EXPECT_FALSE(split.GoToCameraPreset(4));
    EXPECT_FALSE(split.GoToCameraPreset(-1));
    setI(SplitPath(0, "Mode"), 1);
    EXPECT_FALSE(split.GoToCameraPreset(3));
    // Back to live mode, or the playback check would hide the missing file name.
    setI(SplitPath(0, "Mode"), 0);
    setText(camera("SerialCommandFile"), "");
    EXPECT_FALSE(split.GoToCameraPreset(3));
    EXPECT_TRUE(rec.sent.empty());
}

} // namespace

}  // namespace split_camera_test
