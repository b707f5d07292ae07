/*
 * Shows the start-up picture, version line and progress bar, and decides when they disappear. The
 * constructor lays out the widgets; Create then styles them, starts the timer and shows the
 * window. Step and Refresh drive the bar, while timer ticks and clicks go through
 * CStartupCloseRule. Once the rule says so, the window hides for good and withdraws itself from
 * the global progress pointer.
 */
#include "dialogs/StartupProgressDialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "dialogs/DialogUnits.h"
#include "core/text/FileVersion.h"

namespace ox {

namespace {

// Not owned. The window resets it when it closes or is destroyed, but only if the pointer still
// refers to that window.
IStartupProgress* g_progress = nullptr;

// The window shrinks by this much after it is laid out.
constexpr int kShrinkPx = 5;

} // namespace

IStartupProgress* startupProgress()
{
    return g_progress;
}

void setStartupProgress(IStartupProgress* progress)
{
    g_progress = progress;
}

// Ignores a negative n, which leaves an earlier countdown running. With n = 1000 after four ticks
// (2000 ms) the countdown is -1000, still armed, and the next tick closes the window.
void CStartupCloseRule::setPosition(int32_t n)
{
    if (n < 0)
        return;
    m_countdown = n - m_elapsedMs;
    m_armed = true;
}

bool CStartupCloseRule::tick()
{
    bool close = false;
    if (m_armed) {
        --m_countdown;
        close = m_countdown <= 0;
    }
    // Time is counted before arming too, since setPosition subtracts it from n.
    m_elapsedMs += kTickMs;
    return close;
}

CStartupProgressDialog::CStartupProgressDialog(const QString& versionText)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      m_versionText(versionText.isEmpty() ? QString::fromUtf8(OxlenVersionText()) : versionText)
{
    setObjectName(QStringLiteral("CStartupProgressDialog"));
    setFixedSize(duX(294), duY(215));
    setStyleSheet(QStringLiteral("CStartupProgressDialog { border: 1px solid black; }"));
    m_picture = new QLabel(this);
    m_picture->setObjectName(QString::number(kPictureId));
    m_picture->setGeometry(0, 0, duX(291), duY(213));
    m_picture->setScaledContents(true);
    m_picture->setPixmap(QPixmap(QStringLiteral(":/app/bitmap130.png")));
    // A plain QLabel has no click signal, so presses on the picture are caught in eventFilter.
    m_picture->installEventFilter(this);
    m_label = new COxPStatic(this);
    m_label->Create(QString(), kSsCenter | kSsCenterImage, QRect(duX(1), duY(197), duX(291), duY(9)), this, kLabelId);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QString::number(kProgressId));
    m_progress->setGeometry(0, duY(206), duX(291), duY(6));
    m_progress->setTextVisible(false);
    m_timer = new QTimer(this);
    m_timer->setInterval(CStartupCloseRule::kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(kTimerId); });
}

CStartupProgressDialog::~CStartupProgressDialog()
{
    if (startupProgress() == this)
        setStartupProgress(nullptr);
}

bool CStartupProgressDialog::Create()
{
    OnInitDialog();
    return true;
}

void CStartupProgressDialog::OnInitDialog()
{
    // The start-up picture replaces the template's when it loads.
    const QPixmap picture(QStringLiteral(":/app/bitmap1029.png"));
    if (!picture.isNull())
        m_picture->setPixmap(picture);
    // Bar in dark blue on grey.
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background-color: #969696; border: none; }"
                                             "QProgressBar::chunk { background-color: #000046; }"));
    m_progress->setRange(0, kRangeMax);
    m_progress->setValue(0);
    m_progress->show();
    // Takes 5 pixels off the current size, so a second run would shrink the window again.
    setFixedSize(width() - kShrinkPx, height() - kShrinkPx);
    // Changing a window flag hides a widget in Qt, so this has to come before show().
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_label->SetFontSize(10).SetFontBold(true).SetTextColor(Qt::black).SetBkColor(Qt::white).SetText(m_versionText);
    m_label->raise();
    m_progress->raise();
    m_timer->start();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // Paints at once, without waiting for the event loop, which may not run during start-up.
    repaint();
}

void CStartupProgressDialog::SetPosition(int n)
{
    m_rule.setPosition(n);
}

void CStartupProgressDialog::Step()
{
    ++m_steps;
    // QProgressBar ignores values above its maximum, so after step 1080 the bar stays put while
    // the counter goes on.
    m_progress->setValue(m_steps);
    if (isVisible())
        repaint();
}

void CStartupProgressDialog::Refresh()
{
    m_progress->setValue(m_steps);
    if (isVisible())
        repaint();
}

void CStartupProgressDialog::OnTimer(int timerId)
{
    if (timerId != kTimerId || m_closed)
        return;
    if (m_rule.tick())
        destroyWindow();
}

// Hides the window but does not delete it, so its owner can still call Step or Refresh; with the
// window invisible these no longer repaint.
void CStartupProgressDialog::destroyWindow()
{
    m_timer->stop();
    m_closed = true;
    if (startupProgress() == this)
        setStartupProgress(nullptr);
    hide();
}

bool CStartupProgressDialog::eventFilter(QObject* watched, QEvent* event)
{
    // A press before the countdown is armed is not consumed and takes the normal path.
    if (watched == m_picture && event->type() == QEvent::MouseButtonPress && !m_closed && m_rule.click()) {
        destroyWindow();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace ox
