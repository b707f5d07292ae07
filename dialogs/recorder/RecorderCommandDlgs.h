// The recorder command dialogs: the recorder's clock, its restart and the
// transfer of files to and from it. They write their values into the
// current split's MoxialData and send the command to that split only; the
// split's communication thread answers into the same folder. GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "core/tree/TreeObserver.h"

class CDataTree;
class CTreeNode;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTimeEdit;
class QTimer;

namespace ox {

class ISplitOperations;

// The message a tree observer of these dialogs posts.
constexpr uint32_t kRecorderAnswerMessage = kWmUser + 5;

// A dialog that follows one value of the current split's folder.
class CRecorderAnswerDialog : public QDialog {
public:
    CRecorderAnswerDialog(CDataTree& tree, ISplitOperations& splits, QWidget* parent);
    ~CRecorderAnswerDialog() override;

protected:
    bool event(QEvent* event) override;
    // The answer of observer `which` (0 or 1) arrived.
    virtual void OnAnswer(uint64_t which) = 0;
    // Attaches observer `which` to the node with its subtree (tree locked).
    void watch(CTreeNode* node, const char* tag, int which = 0);
    void stopWatching();
    CTreeNode* moxial(const char* key) const; // tree locked
    std::string connectionName() const;       // tree locked

    CDataTree& m_tree;
    ISplitOperations& m_splits;

private:
    CTreeWindowObserver m_observers[2];
    WindowHandle m_handle = 0;
};

// Dialog 411 "Rekorderzeit".
class CDialogSetRecorderTime : public CRecorderAnswerDialog {
public:
    static constexpr int kPollMs = 500;
    static constexpr int kSetWaitMs = 500;

    CDialogSetRecorderTime(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnTimer();
    void OnSetTime();
    void OnSetSystemTime();
    int DoModal();

    QDateEdit* datePicker() const { return m_date; }
    QTimeEdit* timePicker() const { return m_time; }
    QLabel* recorderTimeText() const { return m_recorderText; }
    QLabel* systemTimeText() const { return m_systemText; }
    QTimer* pollTimer() const { return m_timer; }
    QPushButton* systemButton() const { return m_system; }

protected:
    void OnAnswer(uint64_t which) override;

private:
    // After the first wait: store the time, send 29; after the second: log.
    void setClock(int64_t kestTimeMs);

    QDateEdit* m_date;
    QTimeEdit* m_time;
    QLabel* m_recorderText;
    QLabel* m_systemText;
    QPushButton* m_system;
    QTimer* m_timer;
    bool m_firstAnswer = true;
};

// Dialog 412 "Rekorder neu starten".
class CDialogRecorderRestart : public QDialog {
public:
    CDialogRecorderRestart(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);

    void OnInitDialog();
    void accept() override;
    int DoModal();

    QRadioButton* kindButton(int kind) const { return m_kinds[kind]; }

    // The rights check (the logged-in user's by default).
    std::function<bool(const char* right)> hasRight;

private:
    CDataTree& m_tree;
    ISplitOperations& m_splits;
    QRadioButton* m_kinds[3];
};

// Dialog 414 "Rekorder Datei senden/empfangen".
class CDialogRecorderFiles : public CRecorderAnswerDialog {
public:
    CDialogRecorderFiles(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);
    ~CDialogRecorderFiles() override;

    // mode 0 send file, 1 fetch file, 2 send configuration, 3 fetch
    // configuration, 4 fetch log.
    int DoModalFor(int mode);
    // False when the current split has no recorder (the dialog ends with
    // Cancel).
    bool OnInitDialog(int mode);
    void accept() override;
    // The name of the file on the recorder in modes 2 to 4.
    static std::string FixedRecorderFile(int mode, int32_t protocolVersion);

    QLineEdit* recorderPath() const { return m_recorderPath; }
    QLineEdit* localPath() const { return m_localPath; }
    QLabel* statusText() const { return m_status; }
    QPushButton* okButton() const { return m_ok; }
    bool waiting() const { return m_waiting; }

protected:
    void OnAnswer(uint64_t which) override;

private:
    void OnBrowse();

    int m_mode = 0;
    bool m_waiting = false;
    QLineEdit* m_recorderPath;
    QLineEdit* m_localPath;
    QLabel* m_status;
    QPushButton* m_browse;
    QPushButton* m_ok;
    QGroupBox* m_recorderGroup;
    QGroupBox* m_localGroup;
};

// Dialog 422 "Spur zum Loeschen auswaehlen": deletes the chosen tracks of
// the current split's recorder one after the other.
class CDialogRecorderDeleteTrack : public CRecorderAnswerDialog {
public:
    CDialogRecorderDeleteTrack(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);

    void OnInitDialog();
    void OnDelete();
    // "Beenden": closes when idle; while deleting, the queue is emptied and
    // the deletion in flight reports when it answers.
    void OnEnd();
    int DoModal();

    QListWidget* list() const { return m_list; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* endButton() const { return m_end; }
    bool busy() const { return m_busy; }

protected:
    void OnAnswer(uint64_t which) override;

private:
    void RequestTrackList();
    void DeleteNext();
    void fillList();

    QListWidget* m_list;
    QPushButton* m_delete;
    QPushButton* m_end;
    std::deque<int32_t> m_queue;
    bool m_busy = false;
    bool m_allDeleted = true;
    int32_t m_deleting = -1;
};

// Dialog 448: one track whose recording is switched on or off for a while.
class CEnableTempTrackRecordingDlg : public CRecorderAnswerDialog {
public:
    CEnableTempTrackRecordingDlg(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);

    bool switchOn = true;
    // The chosen track after OK, -1 for none.
    int32_t chosenTrack = -1;

    void OnInitDialog();
    void accept() override;
    int DoModal();

    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void OnAnswer(uint64_t which) override;

private:
    QListWidget* m_list;
    QPushButton* m_ok;
};

} // namespace ox
