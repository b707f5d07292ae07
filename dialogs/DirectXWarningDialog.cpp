/*
 * Decides whether a warning about missing picture or sound output is due, builds its text and
 * remembers the wish not to see it again. The caller sets the availability flags before DoModal,
 * which lets OnInitDialog compare them with the state node in the data tree. If nothing is missing
 * or bit 0 of the state is set, the window never opens. Closing it goes through reject, which
 * stores the tick in the same node for later runs to read.
 */
#include "dialogs/DirectXWarningDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "dialogs/DialogUnits.h"
#include "ui/Translate.h"
#include "core/log/Trace.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

// The state node, or null; the caller holds the tree lock.
CTreeNode* stateNode(CDataTree& tree)
{
    CTreeNode* node = tree.root();
    for (const char* part : {"Programm", "Configuration", "Misc", "DirectXState"}) {
        // The test comes before each step, so a missing part ends the walk; if just the last part
        // is missing, the final return yields the null.
        if (!node)
            return nullptr;
        node = node->findChild(part);
    }
    return node;
}

} // namespace

QString BuildDirectXWarningText(bool directDrawAvailable, bool soundAvailable)
{
    if (directDrawAvailable && soundAvailable)
        return QString();
    const bool nothingWorks = !directDrawAvailable && !soundAvailable;
    // The first line names what is missing: the picture output, the sound
    // output (ALSA) or both.
    QString text;
    if (nothingWorks)
        text += TrText("Weder die Bildausgabe noch die Tonausgabe (ALSA) konnten initialisiert werden!");
    else if (!directDrawAvailable)
        text += TrText("Die Bildausgabe konnte nicht initialisiert werden!");
    else
        text += TrText("Die Tonausgabe (ALSA) konnte nicht initialisiert werden!");
    text += QLatin1Char('\n');
    if (!directDrawAvailable) {
        text += TrText("Die beschleunigte Bildausgabe fuer MPEG ist nicht aktiv.");
        text += QLatin1Char('\n');
    }
    if (!soundAvailable) {
        text += TrText("Es kann kein Ton wiedergegeben werden.");
        text += QLatin1Char('\n');
    }
    // Missing sound alone gives three lines: what failed, the effect and this advice. A missing
    // picture alone gets no advice, so its text has two lines and ends with a line break.
    if (nothingWorks)
        text += TrText("Bitte ueberpruefen Sie die Bildausgabe und die Tonausgabe (ALSA).");
    else if (!soundAvailable)
        text += TrText("Bitte ueberpruefen Sie Ihre Soundkarte und die ALSA-Einstellungen.");
    return text;
}

CDirectXWarningDialog::CDirectXWarningDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CDirectXWarningDialog"));
    setWindowTitle(QStringLiteral("Oxlen"));
    setFixedSize(duX(270), duY(95));
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("509"));
    m_picture->setPixmap(QPixmap(QStringLiteral(":/app/bitmap509.png")));
    m_picture->setGeometry(duX(5), duY(5), 48, 96);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("458"));
    m_icon->setPixmap(QPixmap(QStringLiteral(":/app/icon458.png")));
    // The picture is 48 pixels wide, so 56 leaves a gap of 8 pixels between it and the icon.
    m_icon->setGeometry(duX(5) + 56, duY(5), 32, 32);
    m_message = new QLabel(this);
    m_message->setObjectName(QString::number(kMessageId));
    m_message->setGeometry(duX(68), duY(5), duX(194), duY(51));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_check = new QCheckBox(QStringLiteral("Diese Warnung nicht mehr anzeigen."), this);
    m_check->setObjectName(QString::number(kCheckId));
    m_check->setGeometry(duX(68), duY(60), duX(194), duY(10));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QString::number(kIdCancel));
    m_ok->setGeometry(duX(212), duY(75), duX(50), duY(14));
    m_ok->setDefault(true);
    // The button is wired to reject, the slot Escape and the close box also reach, so the tick is
    // evaluated however the dialog is closed.
    connect(m_ok, &QPushButton::clicked, this, &CDirectXWarningDialog::reject);
}

bool CDirectXWarningDialog::OnInitDialog()
{
    TranslateWindowTexts(this);
    // A missing node leaves the state 0, which counts as "not suppressed". The inner block
    // releases the tree lock before the widgets are touched and long before the modal loop starts.
    int32_t state = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* node = stateNode(tree))
            state = intOf(node);
    }
    if ((directDrawAvailable && soundAvailable) || (state & 1))
        return false;
    // Changing a window flag hides a visible window, so this has to happen before exec shows the
    // dialog.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_messageText = BuildDirectXWarningText(directDrawAvailable, soundAvailable);
    m_message->setText(m_messageText);
    m_check->setChecked(m_doNotShowAgain != 0);
    return true;
}

int CDirectXWarningDialog::DoModal()
{
    // Reset first, so that a second run which closes unseen does not report the first one's
    // result. When the program is stopping, the short-circuit also keeps OnInitDialog from
    // touching the tree.
    m_shown = false;
    if (programStopping || !OnInitDialog())
        return kIdOk;
    m_shown = true;
    Trace("Warning shown: %s\n", m_messageText.toStdString().c_str());
    exec();
    return kIdCancel;
}

void CDirectXWarningDialog::reject()
{
    // An unticked box leaves the node alone. A missing node is not created; the tick then lives in
    // this object, where OnInitDialog uses it to preset the box.
    m_doNotShowAgain = m_check->isChecked() ? 1 : 0;
    if (m_doNotShowAgain) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* node = stateNode(tree))
            node->setInt(1);
    }
    QDialog::reject();
}

} // namespace ox
