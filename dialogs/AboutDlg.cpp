/*
 * Shows a fixed-size information dialog with the product version and a list of the active plugins.
 * The constructor creates and places the widgets first and only then runs the initialisation,
 * which translates the window and writes into those widgets. The plugin text is built by a free
 * function that needs no dialog.
 */
#include "dialogs/AboutDlg.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "dialogs/DialogUnits.h"
#include "ui/Translate.h"
#include "core/text/FileVersion.h"

namespace ox {

namespace {

constexpr int kRuleDashes = 74;

} // namespace

QString BuildPluginSection(const std::vector<PluginDescription>& plugins)
{
    // Without plugins there is no dashed rule and no heading either, so the info box gains
    // nothing.
    if (plugins.empty())
        return QString();
    QString text = QStringLiteral("\n") + QString(kRuleDashes, QLatin1Char('-')) + QStringLiteral("\n");
    // The translation keeps the count's place holder.
    QString heading = TrText("Aktive Plugins (%d):");
    // Replaced as plain text rather than through printf, so a translation lacking the place holder
    // merely shows no count.
    heading.replace(QStringLiteral("%d"), QString::number(plugins.size()));
    text += heading + QStringLiteral("\n");
    for (const PluginDescription& p : plugins)
        text += QString::fromStdString(p.name) + QStringLiteral("  ( ") + QString::fromStdString(p.version)
                + QStringLiteral(" )\n");
    return text;
}

CAboutDlg::CAboutDlg(IPluginListing* listing, const QString& productVersion, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("Info ueber Trevalis Pro"));
    // In these units the controls span 10 to 250 of the 260 width, which leaves equal side
    // margins; a wider control needs a larger dialog.
    setFixedSize(duX(260), duY(150));
    m_version = new QLabel(this);
    m_version->setObjectName(QString::number(kVersionId));
    m_version->setGeometry(duX(10), duY(8), duX(240), duY(10));
    m_second = new QLabel(QStringLiteral("Client fuer Netzwerk-Videorekorder"), this);
    m_second->setGeometry(duX(10), duY(20), duX(240), duY(10));
    m_info = new QPlainTextEdit(this);
    m_info->setObjectName(QString::number(kInfoId));
    m_info->setReadOnly(true);
    m_info->setFrameShape(QFrame::Box);
    m_info->setGeometry(duX(10), duY(34), duX(240), duY(88));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(duX(200), duY(128), duX(50), duY(14));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CAboutDlg::accept);
    OnInitDialog(listing, productVersion);
}

void CAboutDlg::OnInitDialog(IPluginListing* listing, const QString& productVersion)
{
    TranslateWindowTexts(this);
    // Set after the translation pass, so the composed version line is not run through it. An empty
    // productVersion falls back to the built-in version text.
    m_versionText = QStringLiteral("Trevalis Pro Version ")
                    + (productVersion.isEmpty() ? QString::fromUtf8(OxlenVersionText()) : productVersion);
    setWindowTitle(TrText("Info ueber Trevalis Pro"));
    // A null listing is allowed and skips the section. The text is appended, so a second call
    // would list the plugins twice.
    if (listing)
        m_infoText += BuildPluginSection(listing->activePlugins());
    m_version->setText(m_versionText);
    m_info->setPlainText(m_infoText);
}

} // namespace ox
