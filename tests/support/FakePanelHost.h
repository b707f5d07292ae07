// A panel host for the panel tests: records every call in order and writes
// the settings tree as the split container would (commands, delay and
// fast-play factor of the selected splits); fake sound outputs that keep
// their volume and mute.
#pragma once

#include <QWidget>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "codecs/SoundDevice.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/stream/INetLiveSource.h"

namespace oxtest {

// Stands in for a panel's host in tests: calls that change something are appended as text to one
// ordered list, and some of them also write into the process-wide settings tree. Writes to the
// selected splits run through one helper that locks the tree, changes the nodes and flushes once.
// Questions are answered from public fields, which a test sets beforehand, or from nodes in that
// tree. The sound output and the network source are members handed out by address, so what the
// panel sets on them can be read back from the host.
class FakeSoundDevice : public CSoundDevice {
public:
    bool SetVolume(double v) override
    {
        volume = v;
        return true;
    }
    double GetVolume() override { return volume; }
    void SetMute(bool m) override { muted = m; }
    bool IsMuted() override { return muted; }
    // Differs from 0 and 1, so a test can tell an untouched volume from silence or full volume.
    double volume = 0.5;
    bool muted = false;
};

class FakeNetSource : public ox::INetLiveSource {
public:
    bool start(const std::vector<ox::SplitFont>&, const std::vector<ox::SplitBitmap>&) override { return true; }
    void openSession(ox::CSplitPicture&) override {}
    ox::INetLiveSession* sessionAt(int) override { return nullptr; }
    void applyDisplaySettings(int, int, int, int, uint32_t, double) override {}
    ox::CCodec* codecPart() override { return nullptr; }
    void release() override {}
    void SetVolume(double v) override { volume = v; }
    void SetMute(bool m) override { muted = m; }
    // Stays at -1 until SetVolume runs, which keeps "not set yet" apart from a volume of 0.
    double volume = -1.0;
    bool muted = false;
};

// Holds no copy of the split values: these live in CDataTree::instance(), so the tree must be
// filled before calls that are to change a split. Without a tree or a split node the selection
// calls still record themselves but write nothing.
class FakePanelHost : public ox::IOxPPanelHost {
public:
    // "Runtime/SplitList/<i>", null when missing.
    static CTreeNode* SplitNode(int i)
    {
        char path[40];
        // The number is padded to eight digits, so split 3 is "Runtime/SplitList/00000003". With
        // the 18 characters in front, any int fits into the buffer.
        std::snprintf(path, sizeof path, "Runtime/SplitList/%08d", i);
        CDataTree& tree = CDataTree::instance();
        return tree.root() ? findNodeByPath(tree.root(), path) : nullptr;
    }

    int GetCurrentIndex() override { return current; }
    // A negative `current` means that no split is current and yields null without a lookup.
    CTreeNode* GetCurrentSplitNode() override { return current < 0 ? nullptr : SplitNode(current); }
    // The call is recorded before the tree is written, so its entry stands ahead of calls made in
    // answer to the flush. Command and flag are both set before that flush; an observer that reads
    // the flag when the command arrives, as SplitEcho does, depends on this.
    void SendCommandSelected(int32_t command, int32_t flag) override
    {
        record("send(" + std::to_string(command) + "," + std::to_string(flag) + ")");
        forSelected([&](CTreeNode* split) {
            setInt(split, "Command", command);
            setInt(split, "CommandFlag", flag);
        });
    }
    void SetDelaySelected(int32_t delay) override
    {
        record("delay(" + std::to_string(delay) + ")");
        forSelected([&](CTreeNode* split) { setInt(split, "Delay", delay); });
    }
    void SetLiveQualitySelected(int32_t quality) override
    {
        record("liveQuality(" + std::to_string(quality) + ")");
        forSelected([&](CTreeNode* split) { setInt(split, "Live/Quality", quality); });
    }
    // The text entry carries no number; the exact value goes into `factors`, where it can be
    // compared without the rounding of a printed double.
    void SetFastPlayFactorSelected(double factor) override
    {
        factors.push_back(factor);
        record("factor");
        forSelected([&](CTreeNode* split) {
            if (CTreeNode* n = findNodeByPath(split, "FastPlayFact")) {
                // setDouble is followed by an explicit notification here, while the integer values
                // get theirs through setIntNotify.
                n->setDouble(factor);
                n->notifyChanged();
            }
        });
    }
    // Live view of the selected splits: Mode 0.
    void SwitchToLiveSelected(int32_t flag) override
    {
        record("live(" + std::to_string(flag) + ")");
        forSelected([](CTreeNode* split) { setInt(split, "Mode", 0); });
    }
    // Shares `opMode` with SetCurrentSplitOperationMode, so CurrentSplitOperationMode returns
    // whichever was set last. The two differ in their entry: "opMode(2)" here, "splitOpMode(2)"
    // there.
    void SetCurrentOperationMode(int32_t mode) override
    {
        opMode = mode;
        record("opMode(" + std::to_string(mode) + ")");
    }
    void SetCurrentViewMode(int32_t v, int32_t f) override
    {
        record("viewMode(" + std::to_string(v) + "," + std::to_string(f) + ")");
    }
    void ShootSelected() override { record("shoot"); }
    // Leaves `mirror` as it is; a test that needs IsMirrorOnSelected to change sets the field
    // itself.
    void ToggleMirrorSelected() override { record("mirror"); }
    void DisconnectSelected() override { record("disconnect"); }
    CTreeNode* GetSplitNode(int i) override { return SplitNode(i); }
    bool IsMirrorOnSelected() override { return mirror; }
    // Derived from the list, whereas IsMultiSelection answers from a field of its own. With two
    // splits in `selected` this is true while the other stays false until the test sets it.
    bool HasMultipleSelected() override { return selected.size() > 1; }
    bool IsMultiSelection() override { return multiSelection; }
    bool HasHiddenConnections() override { return hiddenConnections; }
    // The entry named by Connection/Name while State is 1 or 3.
    CTreeNode* GetCurrentRecorderEntry() override
    {
        CTreeNode* split = GetCurrentSplitNode();
        CTreeNode* state = split ? findNodeByPath(split, "State") : nullptr;
        // A missing split or State node counts like a state other than 1 and 3: there is no
        // current recorder.
        if (!state || (state->getInt() != 1 && state->getInt() != 3))
            return nullptr;
        // The root needs no check of its own here, because a split was found beneath it above.
        CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
        CTreeNode* name = findNodeByPath(split, "Connection/Name");
        return list && name ? list->findChild(name->getText()) : nullptr;
    }
    CTreeNode* GetCurrentTrackEntry() override
    {
        CTreeNode* entry = GetCurrentRecorderEntry();
        CTreeNode* tracks = entry ? entry->findChild("TrackList") : nullptr;
        CTreeNode* id = findNodeByPath(GetCurrentSplitNode(), "Connection/TrackID");
        // The first track with the split's id wins, and items without a TrackID are passed over. A
        // missing track list or id ends the loop before its first round, which leads to null.
        for (int i = 0; tracks && id && i < tracks->childCount(); ++i) {
            CTreeNode* t = tracks->childAt(i)->findChild("TrackID");
            if (t && t->getInt() == id->getInt())
                return tracks->childAt(i);
        }
        return nullptr;
    }
    int32_t ShownCamera() override { return shownCamera; }
    int UpdateSelectionCount() override { return 0; }
    // Windows named "split <n>" are splits that take playback control.
    bool AcceptsPlaybackControl(QWidget* window) override { return splitOf(window) >= 0; }
    void ApplyDragDropSplitInfo(QWidget* window, int32_t camera) override
    {
        record("dragDrop(" + std::to_string(splitOf(window)) + "," + std::to_string(camera) + ")");
    }
    bool CurrentSurfaceConvertsOrOverlays() override { return surfaceConvertsOrOverlays; }
    int32_t CurrentPictureCount() override { return pictureCount; }
    void PrintOrExportPicture(int32_t kind, int32_t index) override
    {
        record("printOrExport(" + std::to_string(kind) + "," + std::to_string(index) + ")");
    }
    void ResetZentrixViewMarker() override { record("resetViewMarker"); }
    void ToggleRelay(int32_t relay) override { record("toggleRelay(" + std::to_string(relay) + ")"); }
    void SwitchCameraToMonitor(int32_t monitor, int32_t camera) override
    {
        record("monitor(" + std::to_string(monitor) + "," + std::to_string(camera) + ")");
    }
    void UpdateInfoBlock() override { ++infoBlockUpdates; }
    // Rights are granted unless listed, so an empty set grants all of them. The lookup builds a
    // std::string from `right`, which therefore must not be null.
    bool HasRight(const char* right) override { return deniedRights.count(right) == 0; }
    int32_t CurrentSplitOperationMode() override { return opMode; }
    void SetCurrentSplitOperationMode(int32_t mode) override
    {
        opMode = mode;
        record("splitOpMode(" + std::to_string(mode) + ")");
    }
    // The answer comes from `closeMenuAnswer`, so a test can play a refused close; the entry shows
    // both flags, as in "closeMenu(1,0)".
    bool CloseCameraMenu(bool saveAsked, bool force) override
    {
        record(std::string("closeMenu(") + (saveAsked ? "1" : "0") + "," + (force ? "1" : "0") + ")");
        return closeMenuAnswer;
    }
    void SetUtcValue(int32_t v) override { record("setUtcValue(" + std::to_string(v) + ")"); }
    void SendUtcValue(int32_t v) override { record("sendUtcValue(" + std::to_string(v) + ")"); }
    void SendUtcCommand74() override { record("utc74"); }
    void SendUtcCommand80() override { record("utc80"); }
    void SetDigitalPtz(bool on) override { record(std::string("setDigitalPtz(") + (on ? "1" : "0") + ")"); }
    void PostCameraControlCommand(bool direct) override
    {
        record(std::string("postCameraControl(") + (direct ? "1" : "0") + ")");
    }
    void ShowDomeMenu() override { record("showDomeMenu"); }
    void OpenCameraMenu(bool full) override { record(std::string("openCameraMenu(") + (full ? "1" : "0") + ")"); }
    // Just the current split has an output, and even that is null until a test sets
    // `pictureOutput`.
    ox::CPictureOutput* SplitPictureOutput(int index) override { return index == current ? pictureOutput : nullptr; }
    QWidget* CurrentSplitWindow() override { return nullptr; }
    // The header is left as the caller prepared it.
    bool ReadInfoHeader(uint8_t*) override { return true; }
    void PublishInfoHeader(uint32_t wParam, const uint8_t* header) override
    {
        // Copies 132 bytes, so `header` must point to at least that many; the caller may reuse its
        // buffer afterwards.
        publishedInfo.emplace_back(wParam, std::vector<uint8_t>(header, header + 132));
        record("publishInfo(" + std::to_string(wParam) + ")");
    }
    void SendFrameCommand(int32_t id) override { record("frame(" + std::to_string(id) + ")"); }
    void PostFrameCommand(int32_t id) override { record("postFrame(" + std::to_string(id) + ")"); }
    void SetFrameOperationMode(int32_t mode) override { record("frameOpMode(" + std::to_string(mode) + ")"); }
    bool ApplyPreset(const std::string& name) override
    {
        record("preset(" + name + ")");
        return true;
    }
    bool ConnectRecorder(const std::string& name, bool flag) override
    {
        record("connect(" + name + "," + (flag ? "1" : "0") + ")");
        return true;
    }
    bool ConnectZentrix(const std::string& name, bool flag) override
    {
        record("connectZentrix(" + name + "," + (flag ? "1" : "0") + ")");
        return true;
    }
    void DisconnectInvisible() override { record("disconnectInvisible"); }
    bool OpenLocalDeviceSelected(int32_t device) override
    {
        record("openDevice(" + std::to_string(device) + ")");
        return true;
    }
    void RunTourStep(int split, int32_t tick) override
    {
        record("tourStep(" + std::to_string(split) + "," + std::to_string(tick) + ")");
    }
    // Both ends are written even when the result is false, so callers have to go by the result and
    // not by the values.
    bool GetSelectedTimeRange(int64_t& start, int64_t& end) override
    {
        start = rangeStart;
        end = rangeEnd;
        return haveRange;
    }
    void SeekSelected(const CTimeStamp& time, int32_t mode) override
    {
        // The time is kept here in milliseconds, as the text entry names the mode alone. Both
        // lists grow together, so the n-th "seek" entry belongs to the n-th pair.
        seeks.push_back({time.toMs(), mode});
        record("seek(" + std::to_string(mode) + ")");
    }
    // Addresses one split whether it is selected or not, so it cannot use forSelected and does the
    // locking and the flush itself. Command and flag again go out in one flush.
    void SendCommandToSplit(int split, int32_t command, int32_t flag) override
    {
        record("sendTo(" + std::to_string(split) + "," + std::to_string(command) + "," + std::to_string(flag) + ")");
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = SplitNode(split);
        setInt(node, "Command", command);
        setInt(node, "CommandFlag", flag);
        tree.flushChanges();
    }
    bool OpenTrackById(int32_t trackId, bool flag) override
    {
        record("openTrack(" + std::to_string(trackId) + "," + (flag ? "1" : "0") + ")");
        return true;
    }
    // Looks up with find, so asking about a split does not add it to the map. These modes are
    // separate from `opMode`: SetSplitOperationMode(0, 2) does not change
    // CurrentSplitOperationMode, even when split 0 is current.
    int32_t SplitOperationMode(int split) override
    {
        auto it = splitModes.find(split);
        return it == splitModes.end() ? 0 : it->second;
    }
    void SetSplitOperationMode(int split, int32_t mode) override
    {
        splitModes[split] = mode;
        record("splitMode(" + std::to_string(split) + "," + std::to_string(mode) + ")");
    }
    void SelectSearchRect(bool keep) override { record(std::string("selectSearchRect(") + (keep ? "1" : "0") + ")"); }
    int32_t SearchCamera() override { return searchCamera; }
    // The pointer leads to a member of this host and is valid as long as the host lives; the
    // caller must not delete it. The same holds for the network source below.
    CSoundDevice* SoundDevice() override { return &sound; }
    ox::INetLiveSource* NetStreamBackEnd() override { return &net; }

    // Entries in the order of the calls, name first and arguments in parentheses, flags as 1 or 0.
    // Questions leave no entry.
    std::vector<std::string> calls;
    // SeekSelected: the stamp (ms) and the mode.
    std::vector<std::pair<int64_t, int32_t>> seeks;
    bool haveRange = false;
    int64_t rangeStart = 0, rangeEnd = 0;
    std::vector<double> factors;
    // Split numbers that the "Selected" calls write to, split 0 at first. It is independent of
    // `current`, so a test that moves the current split may have to change both.
    std::vector<int> selected{0};
    bool surfaceConvertsOrOverlays = false;
    int32_t pictureCount = 0;
    int current = 0;
    int32_t opMode = 0;
    bool closeMenuAnswer = true;
    // Not owned: the test keeps the object alive while the panel may use it.
    ox::CPictureOutput* pictureOutput = nullptr;
    // Each published information header with its notification value.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> publishedInfo;
    bool mirror = false;
    bool multiSelection = false;
    bool hiddenConnections = false;
    int32_t shownCamera = -1;
    int32_t searchCamera = -1;
    std::map<int, int32_t> splitModes; // operation modes by split, 0 when unset
    // Counted apart from `calls`, so refreshing the info block does not change the expected call
    // list.
    int infoBlockUpdates = 0;
    std::set<std::string> deniedRights;
    FakeSoundDevice sound;
    FakeNetSource net;

private:
    // Gives 3 for a window named "split 3": the prefix is six characters long and the rest must be
    // a number. A null window or another name gives -1, which AcceptsPlaybackControl reads as a
    // refusal.
    static int splitOf(QWidget* window)
    {
        const QString name = window ? window->objectName() : QString();
        return name.startsWith(QLatin1String("split ")) ? name.mid(6).toInt() : -1;
    }
    void record(std::string call) { calls.push_back(std::move(call)); }
    // Numbers without a node are skipped, and a number listed twice has `f` applied twice.
    template <class F>
    void forSelected(F f)
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        for (int i : selected)
            if (CTreeNode* split = SplitNode(i))
                f(split);
        // One flush for all splits, after the last write and with the lock still held. Without it
        // the changes would stay pending.
        tree.flushChanges();
    }
    // Writes nothing when the split lacks the key, so a test should check the node as well as the
    // recorded call. The caller holds the tree lock.
    static void setInt(CTreeNode* split, const char* key, int32_t value)
    {
        if (CTreeNode* n = findNodeByPath(split, key))
            n->setIntNotify(value);
    }
};

} // namespace oxtest
