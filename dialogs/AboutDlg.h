// The about box: the product version and the list of active plug-ins.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "ui/PluginListing.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ox {

// The plug-in section appended to the information text; empty without
// plug-ins.
QString BuildPluginSection(const std::vector<PluginDescription>& plugins);

class CAboutDlg : public QDialog {
public:
    static constexpr int kDialogId = 511;
    static constexpr int kVersionId = 1137;
    static constexpr int kInfoId = 1139;

    // listing may be null (no plug-ins); productVersion empty: the program's.
    explicit CAboutDlg(IPluginListing* listing = pluginListing(), const QString& productVersion = QString(),
                       QWidget* parent = nullptr);

    const QString& versionText() const { return m_versionText; }
    const QString& infoText() const { return m_infoText; }
    QLabel* versionLabel() const { return m_version; }
    QPlainTextEdit* infoField() const { return m_info; }
    QPushButton* okButton() const { return m_ok; }

private:
    void OnInitDialog(IPluginListing* listing, const QString& productVersion);

    QString m_versionText;
    QString m_infoText;
    QLabel* m_version;
    QPlainTextEdit* m_info;
    QLabel* m_second;
    QPushButton* m_ok;
};

} // namespace ox
