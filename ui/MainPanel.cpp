/*
 * Gives the main frame a panel and sub-panels to call before skinned ones are installed.
 * createMainPanel uses the installed factory or else builds a bare window whose commands do
 * nothing; subPanels falls back in the same way to one shared object. Both choices rest on
 * file-level pointers without a lock. TracePanelControls uses none of this and only reads the
 * widget it is given.
 */
#include "ui/MainPanel.h"

#include <QLabel>
#include <QWidget>

#include "core/log/Trace.h"

namespace ox {

namespace {

constexpr int kStandInWidth = 1024;
constexpr int kStandInHeight = 200;

// Destroying this object leaves the widget alone; the widget goes when its parent does.
class StandInPanel : public IMainPanel {
public:
    explicit StandInPanel(QWidget* host) : m_widget(new QWidget(host))
    {
        m_widget->setObjectName(QStringLiteral("OxlenMainPanel"));
        m_widget->resize(kStandInWidth, kStandInHeight);
        m_widget->show();
    }
    QWidget* widget() override { return m_widget; }
    int DoButtonCommand(int32_t, bool) override { return 0; }
    void UpdatePanelState(bool) override {}
    void RefreshIfPending(bool) override {}
    void ResetSplitMarks(int32_t) override {}
    void UpdateConnectButton() override {}
    void Retranslate() override {}
    bool ZoomSwitch() const override { return false; }

private:
    QWidget* m_widget; // owned by the host window
};

class NoSubPanels : public ISubPanels {
public:
    int BackupDoButtonCommand(int32_t, bool) override { return 0; }
    int CameraDoButtonCommand(int32_t, bool) override { return 0; }
    void LoadCameraCommandFile() override {}
    void ChosePreset(int32_t) override {}
    void SetPreset(int32_t) override {}
    void SetBackupRange(int64_t, int64_t, int32_t) override {}
};

MainPanelFactory g_factory = nullptr;
NoSubPanels g_noSubPanels;
ISubPanels* g_subPanels = nullptr;

} // namespace

// A panel without buttons or search tabs answers "none".
int IMainPanel::ButtonState(const char*) const
{
    return -1;
}

bool IMainPanel::ClickButton(const char*, int)
{
    return false;
}

int IMainPanel::CurrentSearchTab() const
{
    return -1;
}

void IMainPanel::SelectSearchTabPage(int) {}

void setMainPanelFactory(MainPanelFactory factory)
{
    g_factory = factory;
}

IMainPanel* createMainPanel(QWidget* host)
{
    // The factory is looked up on each call, so a later setMainPanelFactory leaves panels already
    // made as they are.
    return g_factory ? g_factory(host) : new StandInPanel(host);
}

ISubPanels& subPanels()
{
    // Passing null to setSubPanels brings the do-nothing object back. A reference kept from an
    // earlier call does not follow the change.
    return g_subPanels ? *g_subPanels : g_noSubPanels;
}

void setSubPanels(ISubPanels* panels)
{
    g_subPanels = panels;
}

void TracePanelControls(QWidget* panel)
{
    // A child of a hidden panel does not itself report isHidden, so the panel has to be tested
    // first.
    if (!panel || panel->isHidden())
        return;
    for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        auto* label = qobject_cast<QLabel*>(control);
        if (label && !label->isHidden() && !label->text().isEmpty()) {
            const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
            Trace("Panel label \"%s\" at %d,%d %dx%d\n", label->text().toUtf8().constData(), r.x(), r.y(), r.width(),
                  r.height());
        }
        // A visible label with both text and object name gets two trace lines, because the label
        // branch falls through to here.
        if (control->objectName().isEmpty() || control->isHidden())
            continue;
        const QRect r(control->mapToGlobal(QPoint(0, 0)), control->size());
        Trace("Panel control %s at %d,%d %dx%d\n", control->objectName().toUtf8().constData(), r.x(), r.y(),
              r.width(), r.height());
    }
}

} // namespace ox
