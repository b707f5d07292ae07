// Dialog 399 "Rekorderdaten abfragen": connects split 0 to a recorder, asks
// for its device data (command 53) and waits about 30 s in 300 ms ticks;
// and the edit rules of the recorder password dialog 413. GUI thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "core/tree/TreeObserver.h"

class CDataTree;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;

namespace ox {

class ISplitOperations;

class CDialogRequestRecorderData : public QDialog {
public:
    // End codes.
    static constexpr int kAnswered = 1;
    static constexpr int kCancelled = 2;
    static constexpr int kNotInitialized = 8;
    static constexpr int kConnectFailed = 9;
    static constexpr int kNoAnswer = 10;
    static constexpr int kTickMs = 300;
    static constexpr int kTicks = 100;

    CDialogRequestRecorderData(CDataTree& tree, ISplitOperations& splits, std::string recorder,
                               QWidget* parent = nullptr);
    ~CDialogRequestRecorderData() override;

    void OnInitDialog();
    void OnTimer();
    void OnAnswer();
    void reject() override;
    void done(int code) override;
    int DoModal();

    int state() const { return m_state; }
    int endCode() const { return m_endCode; }
    QProgressBar* progress() const { return m_progress; }
    QTimer* tickTimer() const { return m_timer; }

protected:
    bool event(QEvent* event) override;

private:
    void end(int code);
    // Resets the split's request, drops the observer, disconnects split 0.
    void closeDown();

    CDataTree& m_tree;
    ISplitOperations& m_splits;
    std::string m_recorder;
    int m_state = 2;
    int m_counter = 0;
    int m_endCode = 0;
    bool m_closed = false;
    CTreeWindowObserver m_observer;
    WindowHandle m_handle = 0;
    QProgressBar* m_progress;
    QTimer* m_timer;
};

// Dialog 413 "Rekorderpasswort".
class CDialogRecorderPassword : public QDialog {
public:
    explicit CDialogRecorderPassword(QWidget* parent = nullptr);

    int32_t group = 0;
    std::string password;
    std::string confirmation;

    void OnGroupChange();
    void OnPasswordChange();
    void OnConfirmationChange();

    QSpinBox* groupBox() const { return m_group; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmationEdit() const { return m_confirmation; }
    QPushButton* okButton() const { return m_ok; }

private:
    QSpinBox* m_group;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    QPushButton* m_ok;
};

} // namespace ox
