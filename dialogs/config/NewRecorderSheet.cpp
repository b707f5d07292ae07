/*
 * Edits one recorder entry of the settings tree, as a wizard for a new entry or as a plain sheet
 * for an existing one. prepareRun creates or finds the entry and load copies it into the pages'
 * fields; DoDataExchange moves these to and from the controls, and finishRun tidies them and has
 * store write them back. The entry is remembered by node name and looked up again under the tree
 * lock, so no node pointer is held while the dialog runs. The tracks page and the check box of the
 * finish page bypass this path and write to the tree at once.
 */
#include "dialogs/config/NewRecorderSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;
using S = CPropertySheet;

const char* const kList = "Programm/RecorderList";
const char* const kAutoRecorderData = "Programm/Configuration/Misc/isAutoRecorderData";
const char* const kEntryGone =
    OX_TR("Der Rekorder ist nicht mehr in der Liste. Die Aenderungen wurden nicht gespeichert.");

// Guards g_request, which SetRecorderDataRequest replaces and RequestRecorderData copies.
std::mutex g_requestMutex;
RecorderDataRequest g_request;

// Cuts white space at the end, and at the start too when front is set: " Cam 1 " becomes "Cam 1"
// with front and " Cam 1" without. A text of blanks only becomes empty either way, because the end
// is cut first.
std::string trimmed(const std::string& text, bool front)
{
    size_t end = text.size();
    // isspace is undefined for negative values other than EOF, and a plain char may be negative
    // for the bytes of a UTF-8 umlaut; hence the cast.
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    size_t begin = 0;
    while (front && begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    return text.substr(begin, end - begin);
}

QCheckBox* makeCheck(const char* text, QWidget* parent)
{
    return new QCheckBox(QString::fromUtf8(text), parent);
}

void setBool(CTreeNode* parent, const char* key, bool on)
{
    // Flags are stored as the integers 1 and 0. As setIntIn does, this skips a null parent or a
    // missing key.
    config::setIntIn(parent, key, on ? 1 : 0);
}

} // namespace

void SetRecorderDataRequest(RecorderDataRequest request)
{
    std::lock_guard<std::mutex> lock(g_requestMutex);
    g_request = std::move(request);
}

int RequestRecorderData(QWidget* parent, const std::string& entryItem)
{
    // The handler is copied under the mutex and called after its release. Holding the mutex during
    // the call would block SetRecorderDataRequest for as long as a dialog stays open, and would
    // deadlock if the handler itself called it.
    RecorderDataRequest request;
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        request = g_request;
    }
    // With no handler set the answer is that of a cancelled dialog, which finishRun records as not
    // requested.
    return request ? request(parent, entryItem) : kDialogCancel;
}

// Finds a recorder's entry by the name of its node, not by the "Name" value shown to the user. The
// result is null for an empty item, a missing list or an entry that has gone. The caller holds the
// tree lock and must not use the pointer after giving it up.
CTreeNode* RecorderEntryByItem(const std::string& entryItem)
{
    CTreeNode* list = config::node(kList);
    return list != nullptr && !entryItem.empty() ? list->findChild(entryItem.c_str()) : nullptr;
}

// ---- Name

CPageRecorderName::CPageRecorderName() : CPropertyPage("Name")
{
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("Name:"), this), m_name);
    connect(m_name, &QLineEdit::textChanged, this, [this] { OnNameChanged(); });
}

void CPageRecorderName::OnNameChanged()
{
    // Only value is trimmed, not the field: cutting the blank in "Cam " as it is typed would make
    // it impossible to go on to "Cam 1".
    value = trimmed(m_name->text().toStdString(), true);
    // A field holding nothing but blanks is emptied. setText fires textChanged and so enters this
    // method a second time; that call finds the field empty and does not set it again, which ends
    // the recursion.
    if (value.empty() && !m_name->text().isEmpty())
        m_name->setText(QString());
    // Without a sheet there are no buttons to update, but value has been brought up to date by
    // now.
    if (sheet() == nullptr)
        return;
    // In the wizard this is the first page, so Back is not offered and Next needs a name. On the
    // plain sheet the same rule governs OK.
    if (sheet()->isWizard())
        sheet()->SetWizardButtons(value.empty() ? 0 : S::kNext);
    else
        sheet()->okButton()->setEnabled(!value.empty());
}

bool CPageRecorderName::OnSetActive()
{
    if (!initialised())
        return true;
    // value may be shorter than the text, as after "Cam " with its blank at the end. The
    // comparison avoids a needless setText, which would move the cursor.
    if (m_name->text() != QString::fromStdString(value))
        m_name->setText(QString::fromStdString(value));
    // Called directly because textChanged does not fire when the text was already right, and the
    // buttons must be set in either case.
    OnNameChanged();
    return true;
}

bool CPageRecorderName::OnKillActive()
{
    return nameAccepted();
}

// The check shared by leaving the page and by Next. It reads the field anew, shows the problem if
// there is one and puts the focus back into the field; false means that the page must not be left.
bool CPageRecorderName::nameAccepted()
{
    OnNameChanged();
    // An empty name keeps Next and OK greyed; nothing more to say.
    const std::string problem = value.empty() ? std::string() : RecorderNameProblem(value);
    if (problem.empty())
        return true;
    showMessage(Translate(problem.c_str()), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    m_name->setFocus();
    return false;
}

// Returns -1 to refuse the step and 0 to let the wizard go on.
int CPageRecorderName::OnWizardNext()
{
    if (!nameAccepted())
        return -1;
    // prepareRun sets this for new entries only, so on the plain sheet a name is not compared with
    // the others.
    if (duplicateCheck) {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = config::node(kList);
        const auto* editor = dynamic_cast<CNewRecorderSheet*>(sheet());
        // The wizard's own entry is already in the list, because prepareRun creates it before the
        // first page is shown. It is skipped by node name so that it cannot clash with itself. The
        // names are compared exactly: "Cam" and "cam" count as different.
        const std::string own = editor != nullptr ? editor->entryItem() : std::string();
        if (list != nullptr)
            for (CTreeNode* entry : list->children())
                if (entry->name().str() != own && textAt(entry, {"Name"}) == value) {
                    showMessage(Translate("Der Name ist bereits vorhanden."), Translate("Fehler"), MsgButtons::eOk,
                                MsgIcon::eError);
                    return -1;
                }
    }
    // Next is left out here; OnAddressChanged on the address page adds it once there is an
    // address.
    if (sheet() != nullptr)
        sheet()->SetWizardButtons(S::kBack);
    return 0;
}

// ---- Address

CPageRecorderAdress::CPageRecorderAdress() : CPropertyPage("IP-Adresse")
{
    m_ip = new QLineEdit(this);
    m_ip->setObjectName(QStringLiteral("ip"));
    m_slow = makeCheck("Langsames Netzwerk", this);
    m_nat = makeCheck("Netzwerke mit Routern (NAT)", this);
    m_hybrid = makeCheck("Hybridrekorder", this);
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("IP-Adresse:"), this), m_ip);
    form->addRow(m_slow);
    form->addRow(m_nat);
    form->addRow(m_hybrid);
    // textEdited, unlike textChanged, fires only for input by the user, so the setText calls in
    // DoDataExchange and OnAddressChanged do not call the handler again.
    connect(m_ip, &QLineEdit::textEdited, this, [this] { OnAddressChanged(); });
}

bool CPageRecorderAdress::OnInitDialog()
{
    TranslateWindowTexts(this);
    // The box is shown only with the program option. While hidden it still takes part in the
    // exchange, so an entry's "isHybrid" value passes through unchanged.
    m_hybrid->setVisible(COptionParser::instance().hasOption("Hybrid"));
    UpdateData(false);
    return true;
}

bool CPageRecorderAdress::DoDataExchange(bool save)
{
    if (!save) {
        m_ip->setText(QString::fromStdString(ip));
        m_slow->setChecked(slow);
        m_nat->setChecked(nat);
        m_hybrid->setChecked(hybrid);
        return true;
    }
    ip = m_ip->text().toStdString();
    slow = m_slow->isChecked();
    nat = m_nat->isChecked();
    hybrid = m_hybrid->isChecked();
    return true;
}

bool CPageRecorderAdress::OnKillActive()
{
    // The check below works on the field ip, so the text must be fetched from the control first.
    if (!UpdateData(true))
        return false;
    // An empty address keeps Next and OK greyed; nothing more to say.
    const std::string address = trimmed(ip, true);
    const std::string problem = address.empty() ? std::string() : RecorderAddressProblem(address);
    if (problem.empty())
        return true;
    // The text is translated before the port is put in, so the translation is looked up by the
    // fixed wording and not by one that varies with the port.
    showMessage(WithRecorderPort(Translate(problem.c_str()), RecorderPortInUse(COptionParser::instance())),
                Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    m_ip->setFocus();
    return false;
}

void CPageRecorderAdress::OnAddressChanged()
{
    // Unlike the name, the address is trimmed in the control itself at each edit, because it has
    // no use for blanks at its ends.
    const std::string t = trimmed(m_ip->text().toStdString(), true);
    if (QString::fromStdString(t) != m_ip->text())
        m_ip->setText(QString::fromStdString(t));
    ip = t;
    if (sheet() == nullptr)
        return;
    // An empty address still allows Back in the wizard, so the user can return to the name; Next,
    // or OK on the plain sheet, waits for some text. Whether the address is acceptable is decided
    // only in OnKillActive.
    if (sheet()->isWizard())
        sheet()->SetWizardButtons(t.empty() ? S::kBack : S::kBack | S::kNext);
    else
        sheet()->okButton()->setEnabled(!t.empty());
}

bool CPageRecorderAdress::OnSetActive()
{
    // Sets the buttons for the address already in the field, such as one entered before going
    // back.
    OnAddressChanged();
    return true;
}

int CPageRecorderAdress::OnWizardBack()
{
    // The name page is the first one, so there is nothing further back to offer.
    sheet()->SetWizardButtons(S::kNext);
    return 0;
}

int CPageRecorderAdress::OnWizardNext()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

// ---- Connection

CPageRecorderConnection::CPageRecorderConnection() : CPropertyPage("Verbindung")
{
    m_lan = new QRadioButton(QStringLiteral("LAN"), this);
    m_dfue = new QRadioButton(QStringLiteral("DFUE"), this);
    m_phone = new QLineEdit(this);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_devices = new QListWidget(this);
    auto* group = new QGroupBox(QStringLiteral("DFUE-Einstellungen"), this);
    auto* form = new QFormLayout(group);
    form->addRow(new QLabel(QStringLiteral("Telefonnummer:"), this), m_phone);
    form->addRow(new QLabel(QStringLiteral("Benutzer:"), this), m_user);
    form->addRow(new QLabel(QStringLiteral("Passwort:"), this), m_password);
    form->addRow(new QLabel(QStringLiteral("DFUE Geraete:"), this), m_devices);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_lan);
    layout->addWidget(m_dfue);
    layout->addWidget(group);
    // One connection serves both buttons: they are exclusive within the same parent, so choosing
    // either one toggles "LAN".
    connect(m_lan, &QRadioButton::toggled, this, [this] { OnLan(); });
}

bool CPageRecorderConnection::OnInitDialog()
{
    TranslateWindowTexts(this);
    // No dial-up link on this system: "DFUE" is not offered.
    m_dfue->setEnabled(false);
    UpdateData(false);
    // toggled fires only when the state changes, so the fields are also set once by hand to match
    // the mode just shown.
    OnLan();
    return true;
}

bool CPageRecorderConnection::DoDataExchange(bool save)
{
    // Modes other than 1 are shown as LAN and come back as 0 on saving. The program can still
    // check the disabled "DFUE" button, so a stored mode of 1 is shown and read back as 1.
    if (!save) {
        (mode == 1 ? m_dfue : m_lan)->setChecked(true);
        m_phone->setText(QString::fromStdString(phone));
        m_user->setText(QString::fromStdString(user));
        m_password->setText(QString::fromStdString(password));
        return true;
    }
    mode = m_dfue->isChecked() ? 1 : 0;
    phone = m_phone->text().toStdString();
    user = m_user->text().toStdString();
    password = m_password->text().toStdString();
    return true;
}

// Greys the dial-up fields unless "DFUE" is chosen. Their texts are kept, so DoDataExchange still
// saves them.
void CPageRecorderConnection::OnLan()
{
    const bool dialUp = m_dfue->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_phone), static_cast<QWidget*>(m_user),
                       static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_devices)})
        w->setEnabled(dialUp);
}

int CPageRecorderConnection::OnWizardBack()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

int CPageRecorderConnection::OnWizardNext()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

// ---- Password

CPageRecorderPassword::CPageRecorderPassword() : CPropertyPage("Passwort")
{
    m_automatic = makeCheck("automatische Anmeldung", this);
    m_fourEyes = makeCheck("Vier Augen Prinzip", this);
    m_extended = makeCheck("erweiterte Anmeldung", this);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_userLabel = new QLabel(QStringLiteral("Benutzer:"), this);
    m_passwordLabel = new QLabel(QStringLiteral("Passwort:"), this);
    auto* form = new QFormLayout(this);
    form->addRow(m_automatic);
    form->addRow(m_fourEyes);
    form->addRow(m_extended);
    form->addRow(m_userLabel, m_user);
    form->addRow(m_passwordLabel, m_password);
    // clicked is not emitted by setChecked, so the handlers can refresh the boxes through
    // UpdateData(false) without being called again.
    connect(m_automatic, &QCheckBox::clicked, this, [this] { OnAutomatic(); });
    connect(m_fourEyes, &QCheckBox::clicked, this, [this] { OnFourEyes(); });
    connect(m_extended, &QCheckBox::clicked, this, [this] { OnExtended(); });
}

bool CPageRecorderPassword::OnInitDialog()
{
    TranslateWindowTexts(this);
    UpdateData(false);
    return true;
}

// mode is a set of bits: 1 for automatic log-in, 2 for four eyes, 4 for extended log-in. Saving
// fetches only the texts; the bits are kept by the click handlers, which also apply the rules
// between them. A new box therefore needs a handler that changes mode.
bool CPageRecorderPassword::DoDataExchange(bool save)
{
    if (!save) {
        m_automatic->setChecked((mode & 1) != 0);
        m_fourEyes->setChecked((mode & 2) != 0);
        m_extended->setChecked((mode & 4) != 0);
        m_user->setText(QString::fromStdString(user));
        m_password->setText(QString::fromStdString(password));
        enable();
        return true;
    }
    user = m_user->text().toStdString();
    password = m_password->text().toStdString();
    return true;
}

// Derives from mode what may be edited. The password needs bit 1, the user needs bits 1 and 4, and
// the automatic box is locked while bit 2 is set. So mode 1 opens the password alone, mode 5 opens
// both fields, and mode 6 opens neither.
void CPageRecorderPassword::enable()
{
    m_automatic->setEnabled((mode & 2) == 0);
    const bool automatic = (mode & 1) != 0;
    m_password->setEnabled(automatic);
    m_passwordLabel->setEnabled(automatic);
    m_user->setEnabled(automatic && (mode & 4) != 0);
    m_userLabel->setEnabled(automatic && (mode & 4) != 0);
}

void CPageRecorderPassword::OnAutomatic()
{
    // Fetches the typed texts first; otherwise the UpdateData(false) at the end would overwrite
    // them with the older field values. The two handlers below need the same order.
    UpdateData(true);
    if (m_automatic->isChecked()) {
        mode |= 1;
    } else {
        // Without automatic log-in both fields are locked, so their contents are dropped rather
        // than stored where nobody can edit them.
        mode &= ~1;
        user.clear();
        password.clear();
    }
    UpdateData(false);
}

void CPageRecorderPassword::OnFourEyes()
{
    UpdateData(true);
    if (m_fourEyes->isChecked()) {
        // Four eyes rules out automatic log-in, so setting bit 2 clears bit 1: mode 5 becomes 7
        // and then 6. Bit 4 is left as it was. Clearing bit 2 later does not bring bit 1 back.
        mode = (mode | 2) & ~1;
        user.clear();
        password.clear();
    } else {
        mode &= ~2;
    }
    UpdateData(false);
}

void CPageRecorderPassword::OnExtended()
{
    UpdateData(true);
    if (m_extended->isChecked()) {
        mode |= 4;
    } else {
        // The user field is open only with extended log-in, so its text goes with the bit. The
        // password may still be in use and stays.
        mode &= ~4;
        user.clear();
    }
    UpdateData(false);
}

int CPageRecorderPassword::OnWizardBack()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

int CPageRecorderPassword::OnWizardNext()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

// ---- Settings

CPageRecorderSettings::CPageRecorderSettings() : CPropertyPage("Einstellungen")
{
    m_redirection = makeCheck("Monitoraufschaltung zulassen", this);
    m_systemTime = makeCheck("Systemzeit beim Verbinden aufnehmen", this);
    m_exclusive = makeCheck("Live exklusiv ohne Ruecksicht auf Aufzeichnung", this);
    m_zentrix = makeCheck("Zentrix Verbindung ermoeglichen", this);
    m_prefer = makeCheck("Bei Fremdauschaltung Zentrix bevorzugen.", this);
    m_trans = makeCheck("Transparenter Kanal", this);
    m_com = new QComboBox(this);
    m_comLabel = new QLabel(QStringLiteral("COM Port :"), this);
    m_back = makeCheck("Transparenter Rueckkanal (preemptiv)", this);
    m_closeRelay = makeCheck("Relais bei Verbindung schliessen", this);
    m_relay = new QComboBox(this);
    m_autoMirror = makeCheck("Mitschnitt bei standard Verbindung aktivieren", this);
    m_autoMirrorZentrix = makeCheck("Mitschnitt bei Zentrix Verbindung aktivieren", this);
    auto* form = new QFormLayout(this);
    for (QCheckBox* c : {m_redirection, m_systemTime, m_exclusive, m_zentrix, m_prefer, m_trans})
        form->addRow(c);
    form->addRow(m_comLabel, m_com);
    form->addRow(m_back);
    form->addRow(m_closeRelay, m_relay);
    form->addRow(m_autoMirror);
    form->addRow(m_autoMirrorZentrix);
    connect(m_zentrix, &QCheckBox::clicked, this, [this] { OnZentrix(); });
    connect(m_trans, &QCheckBox::clicked, this, [this] { OnTransChannel(); });
    connect(m_back, &QCheckBox::clicked, this, [this] { OnBackChannel(); });
    connect(m_closeRelay, &QCheckBox::clicked, this, [this] { OnCloseRelay(); });
}

bool CPageRecorderSettings::OnInitDialog()
{
    TranslateWindowTexts(this);
    // comPort holds the index in this list, so 0 stands for COM1 and 3 for COM4. The order of the
    // items is therefore part of the stored format.
    for (const char* port : {"COM1", "COM2", "COM3", "COM4"})
        m_com->addItem(QString::fromLatin1(port));
    // Here too the index is what gets stored: "Relais 1" is kept as 0 and "Relais 5" as 4.
    for (int i = 1; i <= 5; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, Translate("Relais %d"), i);
        m_relay->addItem(QString::fromUtf8(text));
    }
    m_systemTime->setVisible(COptionParser::instance().hasOption("SetSystemTime"));
    // The preference depends on the Zentrix connection, so a leftover value is dropped before it
    // is shown.
    if (!zentrix)
        preferZentrix = false;
    // The controls must be filled before the three handlers run, because each of them begins by
    // reading the controls back into the fields. The handlers go from the innermost switch to the
    // outermost, so the outer one has the last word. An entry with the channel off but the back
    // channel and relay on has both cleared by OnTransChannel.
    UpdateData(false);
    OnCloseRelay();
    OnBackChannel();
    OnTransChannel();
    return true;
}

bool CPageRecorderSettings::DoDataExchange(bool save)
{
    if (!save) {
        m_redirection->setChecked(redirection);
        m_systemTime->setChecked(systemTime);
        m_exclusive->setChecked(exclusive);
        m_zentrix->setChecked(zentrix);
        m_prefer->setChecked(preferZentrix);
        m_prefer->setEnabled(zentrix);
        m_trans->setChecked(transChannel);
        m_com->setCurrentIndex(comPort);
        m_back->setChecked(backChannel);
        m_closeRelay->setChecked(closeRelay);
        m_relay->setCurrentIndex(relay);
        m_autoMirror->setChecked(autoMirror);
        m_autoMirrorZentrix->setChecked(autoMirrorZentrix);
        // zentrixRecordingEnabled comes from the entry and only controls this box; neither this
        // method nor store writes it back.
        m_autoMirrorZentrix->setEnabled(zentrixRecordingEnabled);
        return true;
    }
    redirection = m_redirection->isChecked();
    systemTime = m_systemTime->isChecked();
    exclusive = m_exclusive->isChecked();
    zentrix = m_zentrix->isChecked();
    preferZentrix = m_prefer->isChecked();
    transChannel = m_trans->isChecked();
    comPort = m_com->currentIndex();
    backChannel = m_back->isChecked();
    closeRelay = m_closeRelay->isChecked();
    relay = m_relay->currentIndex();
    autoMirror = m_autoMirror->isChecked();
    autoMirrorZentrix = m_autoMirrorZentrix->isChecked();
    return true;
}

// A click in either direction clears the preference, so after switching Zentrix on it has to be
// chosen anew. The UpdateData(false) also enables or greys the preference box to match.
void CPageRecorderSettings::OnZentrix()
{
    UpdateData(true);
    preferZentrix = false;
    UpdateData(false);
}

// The options form a chain: the relay needs the back channel, and the back channel needs the
// transparent channel. Switching the channel off clears and greys everything after it, but leaves
// the COM port chosen. Switching it on again opens only the port and the back channel box; the
// relay box waits for a click on the back channel.
void CPageRecorderSettings::OnTransChannel()
{
    UpdateData(true);
    m_com->setEnabled(transChannel);
    m_comLabel->setEnabled(transChannel);
    m_back->setEnabled(transChannel);
    if (!transChannel) {
        m_closeRelay->setEnabled(false);
        m_relay->setEnabled(false);
        backChannel = false;
        closeRelay = false;
        UpdateData(false);
    }
}

void CPageRecorderSettings::OnBackChannel()
{
    UpdateData(true);
    m_closeRelay->setEnabled(backChannel);
    // Only switching off has to clear something. When switched on, closeRelay is still false, and
    // the relay list opens through OnCloseRelay.
    if (!backChannel) {
        m_relay->setEnabled(false);
        closeRelay = false;
        UpdateData(false);
    }
}

void CPageRecorderSettings::OnCloseRelay()
{
    UpdateData(true);
    // The chosen relay is kept when the box is cleared; only the list is greyed.
    m_relay->setEnabled(closeRelay);
}

int CPageRecorderSettings::OnWizardBack()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

int CPageRecorderSettings::OnWizardNext()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

// ---- Relays

CPageRecorderRelais::CPageRecorderRelais() : CPropertyPage("Relais")
{
    m_relais = makeCheck("Relais abfragen", this);
    auto* form = new QFormLayout(this);
    form->addRow(m_relais);
    // The five rows match the five entries of names. DoDataExchange, load and store count to the
    // same number, so a change has to be made in all of them.
    for (int i = 0; i < 5; ++i) {
        m_names[static_cast<size_t>(i)] = new QLineEdit(this);
        form->addRow(new QLabel(TrText("Relais %1:").arg(i + 1), this), m_names[static_cast<size_t>(i)]);
    }
    connect(m_relais, &QCheckBox::clicked, this, [this] { OnRelais(); });
}

bool CPageRecorderRelais::OnInitDialog()
{
    TranslateWindowTexts(this);
    UpdateData(false);
    OnRelais();
    return true;
}

bool CPageRecorderRelais::DoDataExchange(bool save)
{
    // Each field and its control share an index, so names[0] belongs to the row of relay 1.
    for (size_t i = 0; i < 5; ++i) {
        if (save)
            names[i] = m_names[i]->text().toStdString();
        else
            m_names[i]->setText(QString::fromStdString(names[i]));
    }
    if (save)
        relais = m_relais->isChecked();
    else
        m_relais->setChecked(relais);
    return true;
}

void CPageRecorderRelais::OnRelais()
{
    // The names can be edited only while the relays are queried. Greyed names keep their text and
    // are still stored.
    for (QLineEdit* e : m_names)
        e->setEnabled(m_relais->isChecked());
}

int CPageRecorderRelais::OnWizardBack()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

int CPageRecorderRelais::OnWizardNext()
{
    // This is the last page before the finish page, so Finish takes the place of Next.
    sheet()->SetWizardButtons(S::kBack | S::kFinish);
    return 0;
}

// ---- Finish

CPageRecorderFinish::CPageRecorderFinish() : CPropertyPage("Ende")
{
    m_check = makeCheck("Verfuegbarkeit des Rekorders pruefen", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_check);
    layout->addStretch(1);
    // The tick is a setting of the program and not of the recorder. It is written at the click, so
    // cancelling the wizard does not take it back. finishRun reads the field checkRecorder, not
    // the tree.
    connect(m_check, &QCheckBox::clicked, this, [this] {
        checkRecorder = m_check->isChecked();
        TreeLock lock(CDataTree::instance());
        config::setIntAt(kAutoRecorderData, checkRecorder ? 1 : 0);
    });
}

bool CPageRecorderFinish::OnInitDialog()
{
    TranslateWindowTexts(this);
    {
        TreeLock lock(CDataTree::instance());
        // A missing setting counts as 1, so the box starts ticked.
        checkRecorder = intAt(config::root(), kAutoRecorderData, 1) != 0;
    }
    m_check->setChecked(checkRecorder);
    return true;
}

bool CPageRecorderFinish::OnSetActive()
{
    sheet()->SetWizardButtons(S::kBack | S::kFinish);
    return true;
}

int CPageRecorderFinish::OnWizardBack()
{
    sheet()->SetWizardButtons(S::kBack | S::kNext);
    return 0;
}

// ---- Tracks

CPageRecorderTracks::CPageRecorderTracks(std::string entry) : CPropertyPage("Rekorderspuren"), entryItem(std::move(entry))
{
    m_list = new QTableWidget(this);
    m_list->setColumnCount(2);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Alle Spuren"), QStringLiteral("Zugeordnete Spur mit niedriger Qualitaet")});
    m_list->setColumnWidth(0, 180);
    m_list->setColumnWidth(1, 180);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->verticalHeader()->hide();
    m_combo = new QComboBox(this);
    m_delete = new QPushButton(QStringLiteral("Loeschen"), this);
    auto* row = new QHBoxLayout;
    row->addWidget(m_combo, 1);
    row->addWidget(m_delete);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(row);
    connect(m_list, &QTableWidget::cellClicked, this, [this](int r, int) { OnRowClicked(r); });
    // activated fires only for a choice made by the user, so filling the list and setting its
    // index in refill does not create links.
    connect(m_combo, &QComboBox::activated, this, [this](int i) { OnTrackChosen(i); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteLink(); });
}

bool CPageRecorderTracks::OnInitDialog()
{
    TranslateWindowTexts(this);
    m_list->setHorizontalHeaderLabels({TrText("Alle Spuren"), TrText("Zugeordnete Spur mit niedriger Qualitaet")});
    refill();
    return true;
}

// Rebuilds the table, the list of candidates and the state of the buttons from the tree. It takes
// the tree lock itself, so callers release theirs first. The tracks and links are copied under the
// lock and the widgets are filled after it is released.
void CPageRecorderTracks::refill()
{
    struct Track {
        std::string name;
        int32_t id;
    };
    std::vector<Track> tracks;
    std::vector<std::pair<int32_t, int32_t>> links;
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* entry = RecorderEntryByItem(entryItem);
        CTreeNode* list = entry != nullptr ? entry->findChild("TrackList") : nullptr;
        CTreeNode* linkList = entry != nullptr ? entry->findChild("TrackLinkList") : nullptr;
        if (list != nullptr)
            for (CTreeNode* t : list->children())
                tracks.push_back({textAt(t, {"Name"}), intAt(t, {"TrackID"})});
        if (linkList != nullptr)
            for (CTreeNode* l : linkList->children())
                links.emplace_back(intAt(l, {"TrackIDHigh"}), intAt(l, {"TrackIDLow"}));
    }
    // Finds the low quality track linked to id. The first matching link wins; without one, low is
    // left untouched and the result is false.
    auto lowOf = [&](int32_t id, int32_t& low) {
        for (const auto& [h, l] : links)
            if (h == id) {
                low = l;
                return true;
            }
        return false;
    };
    m_list->setRowCount(static_cast<int>(tracks.size()));
    for (size_t r = 0; r < tracks.size(); ++r) {
        std::string second;
        int32_t low = 0;
        // A link to a track that is no longer in the list leaves the second column empty, yet it
        // still counts as a link, so it can be deleted below.
        if (lowOf(tracks[r].id, low))
            for (const Track& t : tracks)
                if (t.id == low) {
                    second = t.name;
                    break;
                }
        // The table owns its items and deletes the ones replaced here, so repeated refills do not
        // pile them up.
        m_list->setItem(static_cast<int>(r), 0, new QTableWidgetItem(QString::fromStdString(tracks[r].name)));
        m_list->setItem(static_cast<int>(r), 1, new QTableWidgetItem(QString::fromStdString(second)));
    }
    m_combo->clear();
    for (size_t i = 0; i < tracks.size(); ++i) {
        bool isLow = false;
        // A track that already serves as the low side of any link is not offered again. With
        // tracks 1, 2 and 3 and a link from 1 to 2, the list holds tracks 1 and 3. Their item data
        // are 0 and 2, the positions in "TrackList", which differ from the positions in the list
        // box.
        for (const auto& link : links)
            isLow = isLow || link.second == tracks[i].id;
        if (!isLow)
            m_combo->addItem(QString::fromStdString(tracks[i].name), static_cast<int>(i));
    }
    m_combo->setCurrentIndex(m_combo->count() > 0 ? 0 : -1);
    // m_row outlives a refill, so it is checked against the present number of tracks.
    const bool selected = m_row >= 0 && m_row < static_cast<int>(tracks.size());
    m_combo->setEnabled(selected);
    int32_t low = 0;
    // lowOf is reached only for a valid row, because && stops before it otherwise. Deleting is
    // offered only when the row has a link.
    m_delete->setEnabled(selected && lowOf(tracks[static_cast<size_t>(selected ? m_row : 0)].id, low));
}

void CPageRecorderTracks::OnRowClicked(int row)
{
    m_row = row;
    refill();
}

// Links the chosen track, as the low quality one, to the track of the selected row. The change
// goes straight to the tree and does not wait for OK.
void CPageRecorderTracks::OnTrackChosen(int index)
{
    if (index < 0 || index >= m_combo->count() || m_row < 0)
        return;
    // The position in "TrackList" that refill stored; the index itself would be wrong as soon as a
    // track has been left out.
    const int track = m_combo->itemData(index).toInt();
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* entry = RecorderEntryByItem(entryItem);
        CTreeNode* list = entry != nullptr ? entry->findChild("TrackList") : nullptr;
        CTreeNode* links = entry != nullptr ? entry->findChild("TrackLinkList") : nullptr;
        // The row and the position date from the last refill and the tree may have changed since,
        // so both are checked again under the lock.
        if (list == nullptr || links == nullptr || m_row >= list->childCount() || track >= list->childCount())
            return;
        const int32_t high = intAt(list->childAt(m_row), {"TrackID"});
        const int32_t low = intAt(list->childAt(track), {"TrackID"});
        // An existing link of the high track is reused, so a second choice replaces the first
        // instead of adding another link for the same track.
        CTreeNode* link = links->FindNodeByChildInt("TrackIDHigh", high);
        if (link == nullptr)
            link = tree.createNumberedChild(links, 0);
        if (link != nullptr) {
            config::setIntIn(link, "TrackIDHigh", high, true);
            config::setIntIn(link, "TrackIDLow", low, true);
        }
        tree.flushChanges();
    }
    // The inner scope has ended and released the lock that refill is about to take.
    refill();
}

void CPageRecorderTracks::OnDeleteLink()
{
    if (m_row < 0)
        return;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* entry = RecorderEntryByItem(entryItem);
        CTreeNode* list = entry != nullptr ? entry->findChild("TrackList") : nullptr;
        CTreeNode* links = entry != nullptr ? entry->findChild("TrackLinkList") : nullptr;
        if (list == nullptr || links == nullptr || m_row >= list->childCount())
            return;
        // The link is found by the track's id, since links and table rows need not be in the same
        // order. If there is no link for this track, nothing is removed.
        if (CTreeNode* link = links->FindNodeByChildInt("TrackIDHigh", intAt(list->childAt(m_row), {"TrackID"})))
            links->removeChild(link);
    }
    refill();
}

// ---- Sheet

CNewRecorderSheet::CNewRecorderSheet(const std::string& caption, QWidget* parent) : CPropertySheet(caption, parent)
{
    setObjectName(QStringLiteral("NewRecorderSheet"));
    m_name = new CPageRecorderName;
    m_address = new CPageRecorderAdress;
    m_connection = new CPageRecorderConnection;
    m_password = new CPageRecorderPassword;
    m_settings = new CPageRecorderSettings;
    m_relais = new CPageRecorderRelais;
    // The order here is the order of the wizard, and the Back and Next buttons set by the pages
    // rely on it: the name comes first and the relays last. prepareRun then adds the finish page
    // or the tracks page.
    for (CPropertyPage* p : std::initializer_list<CPropertyPage*>{m_name, m_address, m_connection, m_password,
                                                                  m_settings, m_relais})
        AddPage(p);
}

// Copies the entry into the fields of the pages; apart from the name, the controls follow through
// each page's own exchange. The caller holds the tree lock.
void CNewRecorderSheet::load(CTreeNode* e)
{
    m_name->value = textAt(e, {"Name"});
    // The name page has no DoDataExchange here, so its control is filled directly. A changed text
    // also runs OnNameChanged, which sets the buttons.
    m_name->name()->setText(QString::fromStdString(m_name->value));
    m_address->ip = textAt(e, {"IP"});
    m_address->slow = boolAt(e, "isSlowNetwork");
    m_address->nat = boolAt(e, "isNATNetwork");
    m_address->hybrid = boolAt(e, "isHybrid");
    CTreeNode* remote = e->findChild("RemoteConnection");
    m_connection->mode = intAt(remote, {"isActive"});
    m_connection->phone = textAt(remote, {"TelephonNumber"});
    m_connection->user = textAt(remote, {"UserName"});
    m_connection->password = textAt(remote, {"UserPassword"});
    m_password->mode = intAt(e, {"PasswordMode"});
    m_password->user = textAt(e, {"UserName"});
    m_password->password = textAt(e, {"Password"});
    CPageRecorderSettings& s = *m_settings;
    s.redirection = boolAt(e, "AllowRedirection");
    s.systemTime = boolAt(e, "isSystemTime");
    s.exclusive = boolAt(e, "isExclusiveMode");
    s.zentrix = boolAt(e, "isZentrix");
    s.preferZentrix = boolAt(e->findChild("Zentrix"), "PreferZentrix");
    s.transChannel = boolAt(e, "isTransChannel");
    s.comPort = intAt(e, {"TransChanComPort"});
    s.backChannel = boolAt(e, "isTransChanBack");
    s.closeRelay = boolAt(e, "isCloseRelayOnConnect");
    s.relay = intAt(e, {"RelayOnConnect"});
    s.autoMirror = boolAt(e, "isAutoMirror");
    s.autoMirrorZentrix = boolAt(e, "isAutoMirrorZentrix");
    s.zentrixRecordingEnabled = boolAt(e, "isZentrixRecordingEnabled");
    m_relais->relais = boolAt(e, "isRelais");
    CTreeNode* relays = e->findChild("RelaisList");
    if (relays != nullptr) {
        // Fills the list up to five nodes, because store writes only to nodes that exist and a
        // sixth name or a missing node would have no place. A list with 2 nodes gets three more,
        // made with the numbers 2, 3 and 4. The break ends the loop when no node can be made, as
        // the count would then never reach 5.
        while (relays->childCount() < 5)
            if (CDataTree::instance().createNumberedChild(relays, relays->childCount()) == nullptr)
                break;
        for (int i = 0; i < 5 && i < relays->childCount(); ++i)
            m_relais->names[static_cast<size_t>(i)] = textAt(relays->childAt(i), {"Name"});
    }
}

// Writes the fields of the pages back to the entry. The helpers skip a missing node without a word
// and do not create it, so a new setting needs its node in the tree first. The caller holds the
// tree lock and flushes the changes.
void CNewRecorderSheet::store(CTreeNode* e)
{
    config::setTextIn(e, "Name", m_name->value);
    config::setTextIn(e, "IP", m_address->ip);
    setBool(e, "isSlowNetwork", m_address->slow);
    setBool(e, "isNATNetwork", m_address->nat);
    setBool(e, "isHybrid", m_address->hybrid);
    CTreeNode* remote = e->findChild("RemoteConnection");
    CTreeNode* devices = remote != nullptr ? remote->findChild("DeviceList") : nullptr;
    // Dial-up without a device falls back to LAN.
    const bool dialUp = m_connection->mode == 1 && devices != nullptr && devices->childCount() > 0;
    config::setIntIn(remote, "isActive", dialUp ? 1 : 0);
    // The dial-up texts are stored even when the connection falls back to LAN, so they are there
    // when the entry is opened again.
    config::setTextIn(remote, "TelephonNumber", m_connection->phone);
    config::setTextIn(remote, "UserName", m_connection->user);
    config::setTextIn(remote, "UserPassword", m_connection->password);
    // Automatic log-in alone is of no use without a password and is stored as 0. Only the exact
    // value 1 is treated so: mode 5 with an empty password stays 5.
    const int32_t mode = m_password->mode == 1 && m_password->password.empty() ? 0 : m_password->mode;
    config::setIntIn(e, "PasswordMode", mode);
    config::setTextIn(e, "UserName", m_password->user);
    config::setTextIn(e, "Password", m_password->password);
    const CPageRecorderSettings& s = *m_settings;
    setBool(e, "AllowRedirection", s.redirection);
    setBool(e, "isSystemTime", s.systemTime);
    setBool(e, "isExclusiveMode", s.exclusive);
    setBool(e, "isZentrix", s.zentrix);
    setBool(e->findChild("Zentrix"), "PreferZentrix", s.preferZentrix);
    setBool(e, "isTransChannel", s.transChannel);
    config::setIntIn(e, "TransChanComPort", s.comPort);
    setBool(e, "isTransChanBack", s.backChannel);
    setBool(e, "isCloseRelayOnConnect", s.closeRelay);
    config::setIntIn(e, "RelayOnConnect", s.relay);
    setBool(e, "isAutoMirror", s.autoMirror);
    setBool(e, "isAutoMirrorZentrix", s.autoMirrorZentrix);
    setBool(e, "isRelais", m_relais->relais);
    if (CTreeNode* relays = e->findChild("RelaisList"))
        for (int i = 0; i < 5 && i < relays->childCount(); ++i)
            config::setTextIn(relays->childAt(i), "Name", m_relais->names[static_cast<size_t>(i)]);
}

// Does everything that has to happen before the sheet is shown. An empty entryItem asks for the
// wizard and a new entry. False means that there is no entry to edit, and the sheet must not run.
bool CNewRecorderSheet::prepareRun(const std::string& entryItem, int startPage)
{
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    m_new = entryItem.empty();
    if (m_new) {
        // Must come before load, whose setText runs OnNameChanged, which asks isWizard to choose
        // between the wizard buttons and OK.
        SetWizardMode();
        m_name->duplicateCheck = true;
        m_finish = new CPageRecorderFinish;
        AddPage(m_finish);
        // The new entry is made now and not at Finish, so that load and store work on a real node
        // in both modes. finishRun removes it again on cancel.
        CTreeNode* list = config::node(kList);
        CTreeNode* entry = list != nullptr ? tree.createNumberedChild(list, list->childCount()) : nullptr;
        if (entry == nullptr)
            return false;
        // The node name is kept instead of the pointer, since the entry may be removed while the
        // dialog is open and the lock is free.
        m_entryItem = entry->name().str();
        tree.flushChanges();
    } else {
        m_entryItem = entryItem;
        m_name->duplicateCheck = false;
        // Only an existing entry gets the tracks page, which edits the tree directly under the
        // entry's name.
        m_tracks = new CPageRecorderTracks(entryItem);
        AddPage(m_tracks);
        SetActivePage(startPage);
    }
    CTreeNode* entry = RecorderEntryByItem(m_entryItem);
    if (entry == nullptr)
        return false;
    load(entry);
    return true;
}

// Ends both kinds of run. True means that the entry was stored; cancelling and an entry that has
// vanished give false.
bool CNewRecorderSheet::finishRun(int result)
{
    CDataTree& tree = CDataTree::instance();
    // The plain sheet ends with OK and the wizard with Finish; any other result is a cancel. A new
    // entry is then removed again. For an existing one the edited fields were never written, so
    // there is nothing to take back here, while links set on the tracks page stay.
    if (result != kDialogOk && result != kWizardFinish) {
        if (m_new) {
            TreeLock lock(tree);
            if (CTreeNode* list = config::node(kList))
                if (CTreeNode* entry = list->findChild(m_entryItem.c_str()))
                    list->removeChild(entry);
        }
        return false;
    }
    // These corrections are made on the fields before store, so the tree only receives the tidied
    // texts.
    m_name->value = trimmed(m_name->value, false);
    for (std::string& n : m_relais->names)
        n = trimmed(n, true);
    m_address->ip = NormalizeIpAddress(m_address->ip);
    bool gone = false;
    {
        // The dialog ran without the lock, so the entry is looked up again. Its absence is only
        // noted here and reported further down, after the lock is released, because the message
        // waits for the user and would otherwise hold up the whole tree.
        TreeLock lock(tree);
        CTreeNode* entry = RecorderEntryByItem(m_entryItem);
        gone = entry == nullptr;
        if (!gone) {
            store(entry);
            tree.flushChanges();
        }
    }
    if (gone) {
        showMessage(Translate(kEntryGone), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        return false;
    }
    // m_finish exists only in the wizard, so m_new has to be tested first. The request comes after
    // the entry has been stored and the lock released: the handler is given only the entry's name
    // and may need both the stored values and the lock.
    if (m_new && m_finish->checkRecorder) {
        const int answer = RequestRecorderData(this, m_entryItem);
        // The lock is taken again and the entry looked up once more, as it may have gone during
        // the request; the answer is then dropped. Any answer but OK is recorded as 0. The result
        // of the run stays true, because the entry itself is already stored.
        TreeLock lock(tree);
        if (CTreeNode* entry = RecorderEntryByItem(m_entryItem))
            config::setIntIn(entry, "isRequested", answer == kDialogOk ? 1 : 0, true);
        tree.flushChanges();
    }
    return true;
}

bool CNewRecorderSheet::Run(const std::string& entryItem, int startPage)
{
    // A failed preparation also passes through finishRun, so a new entry that was already created
    // is removed and does not stay behind in the list.
    if (!prepareRun(entryItem, startPage)) {
        finishRun(kDialogCancel);
        return false;
    }
    return finishRun(DoModal());
}

} // namespace ox
