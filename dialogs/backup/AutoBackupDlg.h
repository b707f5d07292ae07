// Dialog 429 "Auto Backup": one automatic backup instance's jobs and results
// on a timeline, with a calendar that marks the days that carry a job
// execution or a result. The timeline's context menu creates, edits and
// deletes jobs and deletes results. GUI thread; every tree access takes the
// tree lock, the editor and the questions run without it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/backup/TimelineChartLogic.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"
#include "dialogs/backup/BackupResultDlg.h"

class CDataTree;
class CTimelineChart;
class QCalendarWidget;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace ox {

class CBackupJobDlg;
class CChooseEventDlg;

class CAutoBackupDlg : public QDialog, public ITimelineListener, public IBackupResultSource {
public:
    enum Command : int { kNewJob = 33000, kEditJob = 33001, kDeleteJob = 33002, kDeleteResult = 33003 };
    static constexpr uint32_t kMsgInstanceChanged = kWmUser + 0x141;
    static constexpr int kRefreshDelayMs = 100;

    explicit CAutoBackupDlg(CDataTree& tree, QWidget* parent = nullptr);
    ~CAutoBackupDlg() override;

    void OnInitDialog();
    int DoModal();

    void Refresh();
    void UpdateDayMarks();
    // The commands of the timeline menu.
    void OnCommand(int command);
    void OnDeleteAllResults();
    void OnSetNow();
    void OnCalendarSelect();
    void OnDocumentation();
    void OnProtocol();

    // ITimelineListener.
    void OnCursorTime(int64_t timeMs) override;
    void OnContextClick(int64_t timeMs, const std::vector<int>& jobHits, const std::vector<int>& resultHits,
                        int32_t x, int32_t y) override;
    void OnHover(int32_t resultItemId, int32_t jobItemId, int64_t occurrenceMs, const std::string& label) override;

    // IBackupResultSource.
    const std::vector<BackupResultRecord>& resultRecords() const override { return m_records; }

    // The modal runs of the job editor and of the choice among several hits;
    // tests replace them. The defaults run the dialogs.
    std::function<int(CBackupJobDlg&)> runEditor;
    std::function<int(CChooseEventDlg&)> runChooser;
    // The present (ms since 1601); NowMs by default.
    std::function<int64_t()> now;

    int32_t instanceId() const { return m_instanceId; }
    int64_t referenceTime() const { return m_referenceMs; }
    // The commands the last context click offered.
    const std::vector<int>& offeredCommands() const { return m_offered; }
    // Days of the calendar page that carry a mark.
    std::vector<QDate> markedDays() const;
    // Completed refreshes, for tests that wait for one.
    int refreshCount() const { return m_refreshCount; }

    QComboBox* instanceBox() const { return m_instances; }
    QLabel* countsText() const { return m_counts; }
    QLabel* cursorText() const { return m_cursor; }
    CTimelineChart* chart() const { return m_chart; }
    QCalendarWidget* calendar() const { return m_calendar; }
    QPushButton* deleteResultsButton() const { return m_deleteResults; }
    QPushButton* setNowButton() const { return m_setNow; }
    QPushButton* zoomInButton() const { return m_zoomIn; }
    QPushButton* zoomOutButton() const { return m_zoomOut; }
    QPushButton* protocolButton() const { return m_protocol; }
    QMenu* contextMenu() const { return m_menu; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    // Posts the window message on values, added and removed items.
    class InstanceObserver : public CTreeWindowObserver {
    public:
        void childAdded(int32_t, int32_t, const char*) override { valuesChanged(); }
        bool nodeRemoved(int32_t) override
        {
            valuesChanged();
            return true;
        }
    };

    void onInstanceChanged();
    void watchInstance();
    void unwatch();
    // The item id of the job (jobs) or result of the last context click; -1
    // for none.
    int32_t chooseHit(bool jobs);
    void newJob();
    void editJob();
    void deleteJob();
    void deleteResult();
    // Whether the result file may be removed: a regular file inside the
    // folder of the last backup path. why: the reason when not.
    bool mayDeleteResultFile(const std::string& file, std::string& why);
    int runEditorDialog(CBackupJobDlg& dialog);
    int64_t nowMs() const;

    CDataTree& m_tree;
    InstanceObserver m_observer;
    CTimelineChart* m_chart;
    int32_t m_instanceId = -1;
    int32_t m_watchedId = -1;
    int64_t m_referenceMs = 0;
    std::vector<int> m_resultHits;
    std::vector<int> m_jobHits;
    bool m_refreshPending = false;
    QTimer* m_refreshTimer;
    std::vector<BackupResultRecord> m_records;
    std::vector<int> m_offered;
    int m_refreshCount = 0;
    WindowHandle m_handle = 0;

    QComboBox* m_instances;
    QLabel* m_counts;
    QPushButton* m_deleteResults;
    QLabel* m_cursor;
    QPushButton* m_setNow;
    QPushButton* m_zoomIn;
    QPushButton* m_zoomOut;
    QCalendarWidget* m_calendar;
    QPushButton* m_protocol;
    QPushButton* m_ok;
    QMenu* m_menu;
};

} // namespace ox
