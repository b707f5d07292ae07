// The start-up window: a picture, the version line and a progress bar while
// the program starts. It closes on the first timer tick after SetPosition has
// armed its countdown, or at a click on the picture after that.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "ui/StartupProgress.h"
#include "Panel/Skin/OxPStatic.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace ox {

// When the start-up window closes (toolkit-free): ticks every 500 ms add to
// the elapsed time; SetPosition(n) arms a countdown of n minus the elapsed
// milliseconds, decremented by one per tick; the tick that leaves it at 0 or
// below closes the window. A click closes it once the countdown is armed.
class CStartupCloseRule {
public:
    static constexpr int32_t kTickMs = 500;
    void setPosition(int32_t n);
    // One timer tick; true when the window closes now.
    bool tick();
    // A click on the picture; true when the window closes now.
    bool click() const { return m_armed; }
    bool armed() const { return m_armed; }
    int32_t countdown() const { return m_armed ? m_countdown : -1; }
    int32_t elapsedMs() const { return m_elapsedMs; }

private:
    int32_t m_elapsedMs = 0;
    int32_t m_countdown = 0;
    // Kept apart from the countdown: a countdown that works out at -1 is
    // armed too.
    bool m_armed = false;
};

class CStartupProgressDialog : public QDialog, public IStartupWindow {
public:
    static constexpr int kDialogId = 542;
    static constexpr int kProgressId = 1767;
    static constexpr int kLabelId = 1137;
    static constexpr int kPictureId = 1765;
    static constexpr int kRangeMax = 1080;
    static constexpr int kTimerId = 1;

    explicit CStartupProgressDialog(const QString& versionText = QString());
    ~CStartupProgressDialog() override;

    // Creates the window (modeless, no parent) and shows it.
    bool Create() override;
    void SetPosition(int n) override;

    void Step() override;
    void Refresh() override;

    // Timer 1 (every 500 ms).
    void OnTimer(int timerId);
    bool isClosedForGood() const { return m_closed; }
    QProgressBar* progressBar() const { return m_progress; }
    COxPStatic* versionLabel() const { return m_label; }
    QLabel* picture() const { return m_picture; }
    int stepCount() const { return m_steps; }
    const CStartupCloseRule& closeRule() const { return m_rule; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void destroyWindow();

    QString m_versionText;
    QProgressBar* m_progress;
    COxPStatic* m_label;
    QLabel* m_picture;
    QTimer* m_timer;
    CStartupCloseRule m_rule;
    int m_steps = 0;
    bool m_closed = false;
};

} // namespace ox
