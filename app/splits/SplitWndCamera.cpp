// Camera control of a split window: camera commands for the recorder's
// domes, the dome menu and digital zoom, and camera presets from the
// camera's command file.
#include "app/splits/SplitWnd.h"

#include <cstdio>

#include "core/files/CameraCommandFile.h"
#include "protocol/SplitCommands.h"
#include "ui/DialogHost.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr int32_t kDomePort = 4; // cameras on this recorder port are domes the recorder drives
// Values that ShowDomeMenu and CloseCameraMenu hand to SetUtcValue, which sends them with
// eCmdUtcValue.
constexpr int32_t kMenuOpen = 6;
constexpr int32_t kMenuClose = 7;
// Sent by OpenCameraMenu with eCmdCameraAddress, so it is stored directly and does not go through
// SetUtcValue.
constexpr int32_t kMenuEntry = 120;

CDataTree& tree()
{
    return CDataTree::instance();
}

// Does nothing when base is null or the path is not found, so callers pass splitNode() unchecked.
// With announce, notifyChanged runs even if v equals the old value, so sending the same command
// twice announces it twice. The caller holds the tree lock and flushes.
void setAt(CTreeNode* base, const char* path, int32_t v, bool announce = false)
{
    if (CTreeNode* n = base ? findNodeByPath(base, path) : nullptr) {
        n->setInt(v);
        if (announce)
            n->notifyChanged();
    }
}

// The CameraList item of the shown camera (0-23), or null.
CTreeNode* cameraItem(CTreeNode* split, CTreeNode* entry)
{
    const int32_t camera = ox::intAt(split, "Cameras");
    // The camera number is also the position in CameraList, so it must be in range before childAt
    // is asked.
    if (!entry || camera < 0 || camera > 23)
        return nullptr;
    CTreeNode* list = entry->findChild("CameraList");
    return list ? list->childAt(camera) : nullptr;
}

} // namespace

// Common path of the UTC commands. UTCVal is not written here, so a caller whose command carries a
// value stores it first. Without a camera item nothing is sent. Command is announced before its
// parameters are filled in; the group goes out with flushChanges at the end, still under the lock,
// so each parameter must be written before that call.
void CSplitWnd::SendUtcCommand(int32_t code, int32_t timeoutMs)
{
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    CTreeNode* entry = GetRecorderEntry();
    CTreeNode* camera = cameraItem(split, entry);
    if (!camera)
        return;
    const int32_t port = ox::intAt(camera, "RecorderComPort");
    const int32_t version = ox::intAt(entry, "ProtocolVersion");
    setAt(split, "Command", code, true);
    // The whole "or" is the condition: port 4 with version 12 gives 0, port 2 with version 17
    // gives 0, port 2 with version 20 gives 10.
    setAt(split, "CommandFlag", port == kDomePort || (version >= 15 && version <= 19) ? 0 : 10);
    setAt(split, "MoxialData/Camera", ox::intAt(split, "Cameras"));
    setAt(split, "MoxialData/UTCTimeOutMS", timeoutMs);
    setAt(split, "MoxialData/SerialComPort", port);
    tree().flushChanges();
}

// Differs from SendUtcValue only in command and time-out. The inner block gives up the lock before
// SendUtcCommand takes its own.
void CSplitWnd::SetUtcValue(int32_t value)
{
    {
        TreeLock lock(tree());
        setAt(splitNode(), "MoxialData/UTCVal", value);
    }
    SendUtcCommand(moxial::eCmdUtcValue, 50);
}

void CSplitWnd::SendUtcValue(int32_t value)
{
    {
        TreeLock lock(tree());
        setAt(splitNode(), "MoxialData/UTCVal", value);
    }
    SendUtcCommand(moxial::eCmdMenuValue, 100);
}

void CSplitWnd::SendUtcCommand74()
{
    SendUtcCommand(moxial::eCmdSerialDevice74, 100);
}

void CSplitWnd::SendUtcCommand80()
{
    SendUtcCommand(moxial::eCmdStoreMenu, 100);
}

// The direct form skips the camera lookup, so it sends the stop even when the split has no camera
// item.
void CSplitWnd::PostCameraControlCommand(bool direct)
{
    if (!direct) {
        SendUtcCommand(moxial::eCmdSerialDevice, 300);
        return;
    }
    TreeLock lock(tree());
    setAt(splitNode(), "Command", moxial::eCmdStreamStop, true);
    setAt(splitNode(), "CommandFlag", 0);
    tree().flushChanges();
}

void CSplitWnd::ShowDomeMenu()
{
    SetUtcValue(kMenuOpen);
    TreeLock lock(tree());
    // StopDomeControl reads this mark: 1 closes the menu without a question, 2 asks first.
    setAt(splitNode(), "Velkor/IsMenueOpen", 1);
}

// A cancelled question without force leaves the menu and its mark untouched. With force the menu
// is closed all the same, but the result is still false.
bool CSplitWnd::CloseCameraMenu(bool ask, bool force, QWidget* anchor)
{
    bool result = true;
    if (ask) {
        int choice = -1;
        if (dialogHost().leaveMenu(anchor ? anchor : this, choice) == kDialogOk) {
            // The value and the store command must go out before kMenuClose. choice starts at -1,
            // so an OK that leaves it unset stores nothing.
            if (choice == 1) {
                SendUtcValue(0);
                SendUtcCommand80();
            }
        } else {
            result = false;
            if (!force)
                return false;
        }
    }
    SetUtcValue(kMenuClose);
    TreeLock lock(tree());
    setAt(splitNode(), "Velkor/IsMenueOpen", 0);
    return result;
}

// DigitalPTZ is 2 for on and 1 for off; readers test for greater than 1, so 0 counts as off too.
// On sends step 1 with value 1, step 2 with 2, then the zoom command with 1; off sends step 1 with
// 2, then the zoom command with 0.
void CSplitWnd::SetDigitalPtz(bool on)
{
    // Every step shares the one UTCVal node, so the value is stored anew just before each command.
    auto step = [this](int32_t value, int32_t code, int32_t timeoutMs) {
        {
            TreeLock lock(tree());
            setAt(splitNode(), "MoxialData/UTCVal", value);
        }
        SendUtcCommand(code, timeoutMs);
    };
    {
        TreeLock lock(tree());
        setAt(splitNode(), "Velkor/DigitalPTZ", on ? 2 : 1);
    }
    if (on) {
        step(1, moxial::eCmdDigitalZoomStep1, 100);
        step(2, moxial::eCmdDigitalZoomStep2, 100);
    } else {
        step(2, moxial::eCmdDigitalZoomStep1, 100);
    }
    step(on ? 1 : 0, moxial::eCmdDigitalZoom, 50);
}

void CSplitWnd::OpenCameraMenu(bool full)
{
    int32_t zoom = 0;
    int32_t ptz = 0;
    {
        TreeLock lock(tree());
        zoom = ox::intAt(splitNode(), "Velkor/Zoom");
        ptz = ox::intAt(splitNode(), "Velkor/DigitalPTZ");
    }
    if (ptz < 2)
        SetDigitalPtz(true);
    // ptz is still the value read before SetDigitalPtz, so a split that was off takes the long
    // path even without full. With ptz 2 and full false, a single 50 ms command is enough.
    if (ptz < 2 || full) {
        SendUtcCommand(moxial::eCmdPanTiltZoom, 350);
        {
            TreeLock lock(tree());
            setAt(splitNode(), "MoxialData/UTCVal", kMenuEntry);
        }
        SendUtcCommand(moxial::eCmdCameraAddress, 50);
    } else {
        SendUtcCommand(moxial::eCmdPanTiltZoom, 50);
    }
    // Read again because the call above may have switched it on. From DigitalPTZ 1 and Zoom 1 it
    // goes to 2 for the commands and back to 1 here.
    bool ptzOn = false;
    {
        TreeLock lock(tree());
        ptzOn = ox::intAt(splitNode(), "Velkor/DigitalPTZ") > 1;
    }
    if (zoom == 1 && ptzOn)
        SetDigitalPtz(false);
}

void CSplitWnd::ResetDomeState()
{
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    if (!split)
        return;
    // StopDomeControl sends its final stop only while this is 1, so clearing it suppresses that
    // stop.
    setAt(split, "Velkor/UTCState", 0);
    CTreeNode* camera = cameraItem(split, GetRecorderEntry());
    if (camera && ox::intAt(camera, "RecorderComPort") == kDomePort) {
        setAt(split, "Command", moxial::eCmdStreamStopSerial, true);
        setAt(split, "CommandFlag", 0);
        tree().flushChanges();
    }
    setAt(split, "Velkor/Pan", 0);
    setAt(split, "Velkor/Tilt", 0);
    setAt(split, "Velkor/Zoom", 1);
}

// With end false this only resets values, clears the menu mark and turns a dome's UTCState from 1
// to -1. With end true it also leaves digital zoom, closes an open menu and sends the pending
// stop. The lock is dropped around the nested calls, which lock for themselves.
void CSplitWnd::StopDomeControl(bool end)
{
    int32_t ptz = 0;
    int32_t menu = 0;
    {
        TreeLock lock(tree());
        CTreeNode* split = splitNode();
        if (!split)
            return;
        setAt(split, "Velkor/Pan", 0);
        setAt(split, "Velkor/Tilt", 0);
        // OpenCameraMenu relies on this 1 to switch digital zoom off again when it finishes.
        setAt(split, "Velkor/Zoom", 1);
        ptz = ox::intAt(split, "Velkor/DigitalPTZ");
    }
    if (end && ptz > 1)
        OpenCameraMenu(true);
    {
        TreeLock lock(tree());
        menu = ox::intAt(splitNode(), "Velkor/IsMenueOpen");
    }
    if (menu > 0 && end) {
        CloseCameraMenu(menu == 2, true, nullptr);
    } else {
        TreeLock lock(tree());
        setAt(splitNode(), "Velkor/IsMenueOpen", 0);
    }
    {
        TreeLock lock(tree());
        // Read afresh so the off sequence is not sent twice: after OpenCameraMenu has gone from 2
        // to 1, the test below fails.
        ptz = ox::intAt(splitNode(), "Velkor/DigitalPTZ");
    }
    if (end && ptz > 1)
        SetDigitalPtz(false);
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    CTreeNode* camera = cameraItem(split, GetRecorderEntry());
    if (!camera || ox::intAt(camera, "RecorderComPort") != kDomePort || ox::intAt(split, "Velkor/UTCState") != 1)
        return;
    if (!end) {
        setAt(split, "Velkor/UTCState", -1);
    } else {
        setAt(split, "Command", moxial::eCmdStreamStopPending, true);
        setAt(split, "CommandFlag", 0);
        tree().flushChanges();
    }
}

// Collects the file name, command set and port under the lock, reads the command file without it,
// then locks again to send. Each failure returns before the split is written.
bool CSplitWnd::GoToCameraPreset(int32_t preset)
{
    if (preset < 0)
        return false;
    std::string file;
    std::string programPath;
    int32_t port = 0;
    int32_t commandSet = 0;
    {
        TreeLock lock(tree());
        CTreeNode* split = splitNode();
        CTreeNode* entry = GetRecorderEntry();
        if (!entry || ox::intAt(split, "State") != kSplitStateRecorder || ox::intAt(split, "Mode") != kSplitModeLive)
            return false;
        CTreeNode* camera = cameraItem(split, entry);
        if (!camera)
            return false;
        if (CTreeNode* n = camera->findChild("SerialCommandFile"))
            file = ox::textOf(n);
        port = ox::intAt(camera, "RecorderComPort");
        commandSet = ox::intAt(camera, "SerialCommandID");
        if (CTreeNode* n = findNodeByPath(tree().root(), "Runtime/General/ProgramPath"))
            programPath = ox::textOf(n);
    }
    if (file.empty() || programPath.empty())
        return false;
    CCameraCommandFile commands;
    commands.SetFile(CameraCommandFilePath(programPath, file), commandSet);
    char name[32];
    // Preset 5 looks up "ChosePreset5" in the camera's command set.
    std::snprintf(name, sizeof name, "%s%d", "ChosePreset", preset);
    const uint8_t* data = nullptr;
    const int n = commands.GetCommand(name, data);
    if (n == 0)
        return false;
    const std::vector<uint8_t> bytes(data, data + n);
    TreeLock lock(tree());
    CTreeNode* split = splitNode();
    setAt(split, "Command", moxial::eCmdSerialData, true);
    setAt(split, "CommandFlag", 0);
    // The serial bytes and port must be in place before the flush that delivers them with the
    // command.
    if (CTreeNode* data = findNodeByPath(split, "MoxialData/SerialData")) {
        data->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
        data->notifyChanged();
    }
    setAt(split, "MoxialData/SerialComPort", port, true);
    tree().flushChanges();
    return true;
}

} // namespace ox
