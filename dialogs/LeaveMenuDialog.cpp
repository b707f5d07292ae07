/*
 * Asks whether to leave a menu with or without saving and keeps the answer for choice(). DoModal
 * prepares the dialog anew on each run, and accept takes the answer over from the radio buttons
 * before the dialog closes.
 */
#include "dialogs/LeaveMenuDialog.h"

#include <QButtonGroup>
#include <QPushButton>
#include <QRadioButton>

#include "dialogs/DialogUnits.h"
#include "ui/Translate.h"

namespace ox {

CLeaveMenuDialog::CLeaveMenuDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CLeaveMenuDialog"));
    setWindowTitle(QStringLiteral("Menue verlassen"));
    setFixedSize(duX(160), duY(70));
    auto* group = new QButtonGroup(this);
    m_radio[0] = new QRadioButton(QStringLiteral("Menue ohne Speichern verlassen"), this);
    m_radio[1] = new QRadioButton(QStringLiteral("Einstellungen speichern"), this);
    for (int i = 0; i < 2; ++i) {
        m_radio[i]->setObjectName(QString::number(kFirstRadioId + i));
        // The rows are 14 units apart: units 8 and 22 become pixels 13 and 35.
        m_radio[i]->setGeometry(duX(10), duY(8 + 14 * i), duX(140), duY(10));
        group->addButton(m_radio[i], i);
    }
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(duX(24), duY(48), duX(50), duY(14));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setGeometry(duX(86), duY(48), duX(50), duY(14));
    connect(m_ok, &QPushButton::clicked, this, &CLeaveMenuDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CLeaveMenuDialog::reject);
}

void CLeaveMenuDialog::OnInitDialog()
{
    if (QWidget* owner = parentWidget())
        move(owner->mapToGlobal(owner->rect().center()) - rect().center());
    TranslateWindowTexts(this);
    // Each run starts at "leave without saving". Cancel keeps this 0 too, so a caller must look at
    // DoModal's result before using choice().
    m_choice = 0;
    m_radio[0]->setChecked(true);
}

int CLeaveMenuDialog::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CLeaveMenuDialog::accept()
{
    // Read before the base class ends the modal loop, so that choice() is valid once DoModal
    // returns.
    m_choice = m_radio[1]->isChecked() ? 1 : 0;
    QDialog::accept();
}

} // namespace ox
