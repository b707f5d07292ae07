// The backup sub-panel of the main panel: the range of the current split's
// track to copy (times or picture numbers), the target file and its
// splitting into parts, and the start and stop of the copy, which the split
// communication performs when "Backup/DoBackup" is set. An automatic
// sequence positions the track on a given start and end and then starts the
// backup unattended. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Skin/OxPStatic.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

class COxP03SubPanelBackup : public COxPPanel, public COxPControlListener {
public:
    static constexpr int kBackgroundSkin = 594;
    static constexpr int kThreshold = 224;
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;
    enum Button { kStartTime, kStopTime, kTargetFolder, kSplitBackup, kStartBackup, kFilter, kButtonCount };
    enum Label { kTrackBegin, kTrackEnd, kFreeSpace, kStart, kStop, kSpaceNeeded, kBackupFile, kSplitting, kLabelCount };
    // Values of the instance information header this panel writes.
    static constexpr int kInfoSizeOffset = 96;
    static constexpr int kInfoMarkerOffset = 108;
    static constexpr int kInfoBackupOffset = 88;
    static constexpr uint32_t kInfoMarker = 0xBADCBADCu;
    static constexpr uint32_t kInfoBackupValue = 4;

    explicit COxP03SubPanelBackup(IOxPPanelHost& host, QWidget* parent = nullptr);
    ~COxP03SubPanelBackup() override;

    // SKINS 594, named "RecConfig".
    bool Create(QWidget* parent, QPoint origin, int ctrlId, bool visible);
    bool OnInit() override;

    // Texts and buttons from the current split's folder.
    void Refresh();
    void SetStartTime() { askTime(true); }
    void SetStopTime() { askTime(false); }
    void ChooseTarget();
    // Positions on the start (or end) of the range, then one picture back
    // (or forward); the position reported becomes the new start (or end).
    void SeekToRangeEnd(bool end, bool forward);
    int DoButtonCommand(int32_t code, bool down);
    void Retranslate();

    void StartBackup();
    void StopBackup();
    // Positions on start, then end (ms since 1601), then starts the backup
    // in parts of `partSize` bytes; ignored while a sequence runs.
    void StartAutoBackup(int64_t startMs, int64_t endMs, int64_t partSize);
    // The steps of an automatic backup.
    enum AutoBackupStep : int {
        kAutoIdle = 0,
        kAutoGoToStart = 1,  // goes to the start time
        kAutoGoToEnd = 2,    // the start was reported: goes to the end time
        kAutoStart = 3,      // the end was reported: starts the backup
        kAutoRunning = 4,
    };
    void GotoTime(int step);
    int AutoStep() const { return m_autoStep; }

    // The clock of the refresh limit and the automatic names (ms since
    // 1601-01-01 UTC); the system clock by default.
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // The free bytes of a target's filesystem (-1: unknown) that the start
    // compares with the space the backup needs; BackupFreeBytes by default.
    void SetFreeSpaceProbe(std::function<int64_t(const std::string&)> probe) { m_freeBytes = std::move(probe); }

    COxPButton& ButtonAt(Button b) { return m_buttons[static_cast<size_t>(b)]; }
    COxPStatic& LabelAt(Label l) { return m_labels[static_cast<size_t>(l)]; }
    // The tree observer is attached.
    bool Observing() const { return m_observing; }
    // How many refreshes wrote the texts.
    int TextRefreshes() const { return m_textRefreshes; }

    void OnMouseEnter(int, QWidget*, const OxPMessage&) override {}
    void OnMouseLeave(int, QWidget*, const OxPMessage&) override {}
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnPressed(int, QWidget*, const OxPMessage&) override {}
    void OnReleased(int, QWidget*, const OxPMessage&) override {}

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void askTime(bool start);
    void publishBackup(uint32_t running);
    void setLabel(Label l, const QString& text, bool always);
    void setButtonState(Button b, bool enabled);
    // Under the tree lock.
    void detach();

    IOxPPanelHost& m_host;
    std::vector<int64_t> m_refreshTimes;
    std::array<COxPButton, kButtonCount> m_buttons;
    std::array<COxPStatic, kLabelCount> m_labels;
    CTreeWindowObserver m_observer;
    bool m_observing = false;
    WindowHandle m_handle = 0;
    int64_t m_autoEnd = 0;
    int m_autoStep = kAutoIdle;
    int m_textRefreshes = 0;
    std::function<int64_t()> m_clock;
    std::function<int64_t(const std::string&)> m_freeBytes;
};

// What the panel shows of a target path: "-" when empty, the whole path
// when it has no '/' or only a leading one, else "../" and the file name.
std::string BackupFileText(const std::string& path);
// The free space of the target's folder as "%0.1lf MB", "-" without a
// folder or when it cannot be asked.
std::string BackupFreeSpaceText(const std::string& path);

} // namespace ox
