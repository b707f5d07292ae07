/*
 * Property pages that move settings between their widgets and the configuration tree or, for the
 * hot keys, a CHotKeyTable. OnInitDialog translates the texts and loads the values, and OnOK
 * writes them back; a TreeLock is held wherever the tree is read or written. The foreign-program
 * page goes through member copies, which DoDataExchange exchanges with the widgets, while the
 * others work on the widgets directly. Its m_showing flag keeps the change handlers quiet while
 * the page itself alters a number. The hot key page changes its table as soon as a key is
 * accepted, and OnOK then has the table stored.
 */
#include "dialogs/config/PageConfigFurther.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "ui/HotKeyTable.h"
#include "ui/Translate.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceNameList.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/config/NewRecorderSheet.h"
#include "platform/kernel/Mutex.h"
#include "windowing/VirtualKeys.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

const std::string kForeign = "Programm/Configuration/ForeignProgramms/";
const std::string kLogin = "Programm/Configuration/AutoLogin/";
const std::string kMisc = "Programm/Configuration/Misc/";
const std::string kServer = "Local/Server/";

// Takes digits only, so no sign can be typed. The pattern also accepts an empty text, which is why
// the pages test for that before they read a number. There is no range here; a page that needs one
// clamps in its change handler.
QLineEdit* numberEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(90);
    return edit;
}

// An empty number field: the integer message, the field reset and focused.
bool refuseEmpty(QLineEdit* edit, const char* reset)
{
    if (!edit->text().isEmpty())
        return true;
    CheckIntegerInput("");
    edit->setText(QString::fromLatin1(reset));
    edit->selectAll();
    edit->setFocus();
    return false;
}

} // namespace

// ---- Foreign programs

CPageConfigForeignProgramms::CPageConfigForeignProgramms(QWidget* parent) : CPropertyPage("Fremdprogramme", parent)
{
    setObjectName(QStringLiteral("CPageConfigForeignProgramms"));
    // The order of these texts fixes the meaning of the stored Mode: text i belongs to m_modes[i],
    // and i is what OnOK writes. A text inserted in the middle would give saved numbers another
    // meaning.
    const char* modes[] = {"Immer diesen Split verwenden:", "freien Split verwenden sonst diesen Split",
                           "Nur Freien Split verwenden.", "Immer aktiven Split benutzen"};
    const char* records[] = {"Keine lokale Aufzeichnung", "Erstes Bild in Shootspur sichern", "Mitschnitt aktivieren"};
    auto* split = new QGroupBox(QStringLiteral("Splitwahl"), this);
    auto* splitLayout = new QVBoxLayout(split);
    auto* modeGroup = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        m_modes[static_cast<size_t>(i)] = new QRadioButton(QString::fromUtf8(modes[i]), this);
        modeGroup->addButton(m_modes[static_cast<size_t>(i)], i);
        splitLayout->addWidget(m_modes[static_cast<size_t>(i)]);
        // clicked comes from the user, not from setChecked(), so OnInitDialog has to call
        // OnModeClicked itself.
        connect(m_modes[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this] { OnModeClicked(); });
    }
    m_split = numberEdit(this);
    auto* splitRow = new QHBoxLayout;
    splitRow->addWidget(new QLabel(QStringLiteral("Split Nr.:"), this));
    splitRow->addWidget(m_split);
    splitRow->addStretch(1);
    splitLayout->addLayout(splitRow);
    m_quality = numberEdit(this);
    auto* quality = new QHBoxLayout;
    quality->addWidget(new QLabel(QStringLiteral("Kompressionsstufe bei Verbindungsaufbau durch Fremdprogramme:"), this));
    quality->addWidget(m_quality);
    auto* record = new QGroupBox(QStringLiteral("Lokale Aufzeichnung bei Live Aufschaltung"), this);
    auto* recordLayout = new QVBoxLayout(record);
    auto* recordGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_records[static_cast<size_t>(i)] = new QRadioButton(QString::fromUtf8(records[i]), this);
        recordGroup->addButton(m_records[static_cast<size_t>(i)], i);
        recordLayout->addWidget(m_records[static_cast<size_t>(i)]);
    }
    auto* activation = new QGroupBox(QStringLiteral("Oxlen Aktivierung"), this);
    m_activate = new QCheckBox(QStringLiteral("Oxlen bei Fremdkommando in den Vordergrund stellen."), this);
    (new QVBoxLayout(activation))->addWidget(m_activate);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addLayout(quality);
    layout->addWidget(record);
    layout->addWidget(activation);
    layout->addStretch(1);
    connect(m_split, &QLineEdit::textChanged, this, [this] { OnSplitNumberChanged(); });
    connect(m_quality, &QLineEdit::textChanged, this, [this] { OnQualityChanged(); });
}

// Copies the settings under the lock, releases it, then shows them. The mode button must be ticked
// before OnModeClicked, which derives the state of the split field from it.
bool CPageConfigForeignProgramms::OnInitDialog()
{
    TranslateWindowTexts(this);
    {
        TreeLock lock(CDataTree::instance());
        m_mode = intAt(config::root(), kForeign + "Mode");
        // The tree counts splits from 0, the page from 1: a stored 0 is shown as 1, a stored 31 as
        // 32. OnOK takes the 1 off again.
        m_splitShown = intAt(config::root(), kForeign + "SplitNumber") + 1;
        m_qualityValue = intAt(config::root(), kForeign + "Quality");
        m_recordMode = intAt(config::root(), kForeign + "RecordMode");
        m_activateValue = intAt(config::root(), kForeign + "ActivateOxlen", 1) != 0;
    }
    UpdateData(false);
    OnModeClicked();
    return true;
}

// With save false the members go to the widgets, otherwise the widgets go to the members. Saving
// refuses empty numbers first and then returns false with no member changed.
bool CPageConfigForeignProgramms::DoDataExchange(bool save)
{
    if (!save) {
        m_showing = true;
        // A stored number outside 0 to 3 ticks no button. Unless the user picks one, the loop on
        // saving finds none checked, and m_mode keeps the stored number.
        if (m_mode >= 0 && m_mode < 4)
            m_modes[static_cast<size_t>(m_mode)]->setChecked(true);
        m_split->setText(QString::number(m_splitShown));
        m_quality->setText(QString::number(m_qualityValue));
        if (m_recordMode >= 0 && m_recordMode < 3)
            m_records[static_cast<size_t>(m_recordMode)]->setChecked(true);
        m_activate->setChecked(m_activateValue);
        m_showing = false;
        return true;
    }
    m_showing = true;
    // The && stops at the first empty field, so one message appears even when both are empty.
    // m_showing is set because refuseEmpty writes a reset value, which would otherwise run the
    // change handler.
    const bool ok = refuseEmpty(m_split, "1") && refuseEmpty(m_quality, "0");
    m_showing = false;
    if (!ok)
        return false;
    for (int i = 0; i < 4; ++i)
        if (m_modes[static_cast<size_t>(i)]->isChecked())
            m_mode = i;
    for (int i = 0; i < 3; ++i)
        if (m_records[static_cast<size_t>(i)]->isChecked())
            m_recordMode = i;
    m_splitShown = m_split->text().toInt();
    m_qualityValue = m_quality->text().toInt();
    m_activateValue = m_activate->isChecked();
    return true;
}

// Only the first two modes use a split number, as the fixed choice or as the fallback; for the
// other two the field is greyed out.
void CPageConfigForeignProgramms::OnModeClicked()
{
    m_split->setEnabled(m_modes[0]->isChecked() || m_modes[1]->isChecked());
}

// Forces the number into 1 to 32 during typing: 40 becomes 32, and 0 becomes 1. An empty field is
// let through, since it is a normal step in retyping a number; the check on saving deals with it.
void CPageConfigForeignProgramms::OnSplitNumberChanged()
{
    if (m_showing || !initialised() || m_split->text().isEmpty())
        return;
    const int value = m_split->text().toInt();
    const int clamped = std::clamp(value, 1, 32);
    if (clamped != value) {
        m_showing = true;
        m_split->setText(QString::number(clamped));
        m_showing = false;
    }
}

// Works like the split handler with the range 0 to 4, so 7 becomes 4. The corrected text is also
// selected, so the next digit replaces it; otherwise a 2 typed after the 4 would make 42 and be
// clamped to 4 again.
void CPageConfigForeignProgramms::OnQualityChanged()
{
    if (m_showing || !initialised() || m_quality->text().isEmpty())
        return;
    const int value = m_quality->text().toInt();
    const int clamped = std::clamp(value, 0, 4);
    if (clamped != value) {
        m_showing = true;
        m_quality->setText(QString::number(clamped));
        m_quality->selectAll();
        m_showing = false;
    }
}

// Reads the fields before taking the lock, so the message about an empty number does not come up
// while the tree is held. One lock then covers all five values, which keeps the set consistent for
// others using that lock.
void CPageConfigForeignProgramms::OnOK()
{
    UpdateData(true);
    TreeLock lock(CDataTree::instance());
    config::setIntAt(kForeign + "SplitNumber", m_splitShown - 1);
    config::setIntAt(kForeign + "Mode", m_mode);
    config::setIntAt(kForeign + "Quality", m_qualityValue);
    config::setIntAt(kForeign + "RecordMode", m_recordMode);
    config::setIntAt(kForeign + "ActivateOxlen", m_activateValue ? 1 : 0);
}

bool CPageConfigForeignProgramms::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// ---- Hot keys

CPageConfigHotKey::CPageConfigHotKey(CHotKeyTable* table, QWidget* parent)
    : CPropertyPage("HotKeys", parent), m_table(table != nullptr ? table : &CHotKeyTable::instance())
{
    setObjectName(QStringLiteral("CPageConfigHotKey"));
    m_categories = new QComboBox(this);
    m_commands = new QListWidget(this);
    m_current = new QLineEdit(this);
    m_current->setReadOnly(true);
    m_key = new QKeySequenceEdit(this);
    m_apply = new QPushButton(QStringLiteral("Uebernehmen"), this);
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("Kategorie:"), this), m_categories);
    form->addRow(new QLabel(QStringLiteral("Befehle:"), this), m_commands);
    form->addRow(new QLabel(QStringLiteral("Aktuelle Tastenkombination:"), this), m_current);
    form->addRow(new QLabel(QStringLiteral("Neue Tastenkombination:"), this), m_key);
    form->addRow(m_apply);
    connect(m_categories, &QComboBox::currentIndexChanged, this, [this] { OnCategoryChanged(); });
    connect(m_commands, &QListWidget::currentRowChanged, this, [this] { OnCommandSelected(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
}

// Fills the categories with signals blocked, then calls OnCategoryChanged once by hand. The first
// entry added to an empty box is selected at once, so without the block the commands would be
// listed in the middle of the filling.
bool CPageConfigHotKey::OnInitDialog()
{
    TranslateWindowTexts(this);
    m_key->setEnabled(false);
    m_current->setEnabled(false);
    m_categories->blockSignals(true);
    m_categories->clear();
    for (int g = 0; g < m_table->GetGroupCount(); ++g)
        m_categories->addItem(TrText(m_table->GetGroupName(g).c_str()), g);
    m_categories->setCurrentIndex(0);
    m_categories->blockSignals(false);
    OnCategoryChanged();
    return true;
}

void CPageConfigHotKey::OnCategoryChanged()
{
    // Clearing the list can report a change of the current row, which would start
    // OnCommandSelected for a selection that is just going away.
    m_commands->blockSignals(true);
    m_commands->clear();
    m_commands->blockSignals(false);
    m_key->setEnabled(false);
    const int group = m_categories->currentData().toInt();
    for (int n = 0; n < m_table->CountInGroup(group); ++n) {
        auto* item = new QListWidgetItem(TrText(m_table->GetNameInGroup(n, group).c_str()));
        item->setData(Qt::UserRole, m_table->GetCommandInGroup(n, group));
        m_commands->blockSignals(true);
        m_commands->addItem(item);
        m_commands->blockSignals(false);
    }
}

// Shows the combination the table holds for the selected command and prepares the key edit for a
// new one. The edit is emptied first, so a key typed for the previous command cannot be applied to
// this one.
void CPageConfigHotKey::OnCommandSelected()
{
    m_key->clear();
    QListWidgetItem* item = m_commands->currentItem();
    if (item == nullptr)
        return;
    const int command = item->data(Qt::UserRole).toInt();
    if (command != -1)
        m_key->setEnabled(true);
    m_current->setText(QString::fromStdString(m_table->GetCombinationText(m_categories->currentData().toInt(), command)));
    m_key->setFocus();
}

// For the selected command, 0 and 0 clear the combination, one that is already used is refused
// with a message, and a free one is entered. The table changes here, not at OK. Whatever the
// result, the key edit is emptied and focused for the next try.
void CPageConfigHotKey::Apply(uint16_t key, uint16_t modifiers)
{
    QListWidgetItem* item = m_commands->currentItem();
    if (item != nullptr) {
        const int group = m_categories->currentData().toInt();
        const int command = item->data(Qt::UserRole).toInt();
        bool changed = false;
        if (key == 0 && modifiers == 0) {
            m_table->SetCombination(group, command, 0, 0);
            changed = true;
        } else if (m_table->IsCombinationUsed(modifiers, key)) {
            showMessage(Translate("HotKey-Kombination ist schon vorhanden"), Translate("Fehler"), MsgButtons::eOk,
                        MsgIcon::eError);
        } else {
            // Mind the argument order: SetCombination gets the key first, IsCombinationUsed the
            // modifiers. Both values are uint16_t, so the compiler would not notice a swap.
            m_table->SetCombination(group, command, key, modifiers);
            changed = true;
        }
        if (changed)
            m_current->setText(QString::fromStdString(m_table->GetCombinationText(group, command)));
    }
    m_key->clear();
    m_key->setFocus();
}

// Turns the typed sequence into a virtual key and modifier bits; Ctrl and Alt together give 2 | 4
// = 6. An empty edit leaves both at 0, so pressing the button with nothing typed removes the hot
// key.
void CPageConfigHotKey::OnApply()
{
    uint16_t key = 0;
    uint16_t modifiers = 0;
    const QKeySequence sequence = m_key->keySequence();
    if (!sequence.isEmpty()) {
        // A sequence can hold several key presses in a row; only the first counts.
        const QKeyCombination combination = sequence[0];
        // Qt uses one key code for a digit in the main row and on the keypad, so the keypad flag
        // has to be passed along to tell them apart.
        key = VirtualKeyOfQtKey(combination.key(), (combination.keyboardModifiers() & Qt::KeypadModifier) != 0);
        const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
        if (mods & Qt::ShiftModifier)
            modifiers |= CHotKeyTable::kShift;
        if (mods & Qt::ControlModifier)
            modifiers |= CHotKeyTable::kCtrl;
        if (mods & Qt::AltModifier)
            modifiers |= CHotKeyTable::kAlt;
    }
    Apply(key, modifiers);
}

void CPageConfigHotKey::OnOK()
{
    m_table->Store();
}

bool CPageConfigHotKey::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// ---- Log-in

CPageConfigLogin::CPageConfigLogin(QWidget* parent) : CPropertyPage("Login", parent)
{
    setObjectName(QStringLiteral("CPageConfigLogin"));
    m_auto = new QCheckBox(QStringLiteral("Autologin"), this);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_usePreset = new QCheckBox(QStringLiteral("Voreinstellung:"), this);
    m_presets = new QComboBox(this);
    m_maximize = new QCheckBox(QStringLiteral("Oxlen automatisch maximieren"), this);
    auto* form = new QFormLayout(this);
    form->addRow(m_auto);
    form->addRow(new QLabel(QStringLiteral("Defaultbenutzer:"), this), m_user);
    form->addRow(new QLabel(QStringLiteral("Defaultpasswort:"), this), m_password);
    form->addRow(m_usePreset, m_presets);
    form->addRow(m_maximize);
    connect(m_usePreset, &QCheckBox::clicked, this, [this] { m_presets->setEnabled(m_usePreset->isChecked()); });
}

// The preset names are copied out under the lock; sorting them and filling the list need only the
// copies and follow after its release.
bool CPageConfigLogin::OnInitDialog()
{
    TranslateWindowTexts(this);
    std::string preset;
    QStringList names;
    {
        TreeLock lock(CDataTree::instance());
        m_auto->setChecked(intAt(config::root(), kLogin + "IsActive", 1) != 0);
        m_user->setText(QString::fromStdString(textAt(config::root(), kLogin + "Name")));
        m_password->setText(QString::fromStdString(textAt(config::root(), kLogin + "Password")));
        preset = textAt(config::root(), kMisc + "AutoPreset");
        m_maximize->setChecked(intAt(config::root(), kMisc + "DoMaximizeOnStartup") != 0);
        if (CTreeNode* list = config::node("Programm/PreSetsList"))
            for (CTreeNode* item : list->children())
                names << QString::fromUtf8(item->name().c_str());
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    m_presets->clear();
    m_presets->addItems(names);
    m_usePreset->setChecked(!preset.empty());
    // findText gives -1 when the stored preset is no longer in the list. The box is then ticked
    // with nothing selected, and OnOK takes no name from the list.
    m_presets->setCurrentIndex(preset.empty() ? -1 : m_presets->findText(QString::fromStdString(preset)));
    m_presets->setEnabled(!preset.empty());
    return true;
}

void CPageConfigLogin::OnOK()
{
    TreeLock lock(CDataTree::instance());
    config::setIntAt(kLogin + "IsActive", m_auto->isChecked() ? 1 : 0);
    if (CTreeNode* n = config::node(kLogin + "Name"))
        n->setText(m_user->text().toUtf8().constData());
    if (CTreeNode* n = config::node(kLogin + "Password"))
        n->setText(m_password->text().toUtf8().constData());
    config::setIntAt(kMisc + "DoMaximizeOnStartup", m_maximize->isChecked() ? 1 : 0);
    // A name counts only with the box ticked and an entry selected, so unticking the box drops the
    // preset although the list still shows it.
    const std::string preset =
        m_usePreset->isChecked() && m_presets->currentIndex() >= 0 ? m_presets->currentText().toStdString() : "";
    if (CTreeNode* n = config::node(kMisc + "AutoPreset"))
        n->setText(preset.c_str());
}

bool CPageConfigLogin::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// ---- Single recorder

CPageConfigurateRecorderLight::CPageConfigurateRecorderLight(QWidget* parent)
    : CPropertyPage("Rekorder konfigurieren", parent)
{
    setObjectName(QStringLiteral("CPageConfigurateRecorderLight"));
    auto* group = new QGroupBox(QStringLiteral("Rekorderdaten"), this);
    m_text = new QLabel(group);
    m_edit = new QPushButton(QStringLiteral("Bearbeiten"), group);
    auto* row = new QHBoxLayout(group);
    row->addWidget(m_text, 1);
    row->addWidget(m_edit);
    m_reconnect = new QCheckBox(QStringLiteral("Bei Verbindungsverlust erneut verbinden"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_reconnect);
    layout->addStretch(1);
    // The sheet is a local object with the page as parent, so it is destroyed before the call
    // returns.
    runEditor = [this](const std::string& item) {
        CNewRecorderSheet sheet(Translate("Rekorder bearbeiten"), this);
        return sheet.Run(item, 0);
    };
    connect(m_edit, &QPushButton::clicked, this, [this] { OnEdit(); });
}

bool CPageConfigurateRecorderLight::OnInitDialog()
{
    TranslateWindowTexts(this);
    {
        TreeLock lock(CDataTree::instance());
        m_reconnect->setChecked(intAt(config::root(), kMisc + "ReconnectOnDrop") != 0);
    }
    Refresh();
    return true;
}

// Shows the first entry of the recorder list, or a notice when the list is missing or has no
// entry. The text is put together under the lock because it reads tree nodes; the label is set
// afterwards.
void CPageConfigurateRecorderLight::Refresh()
{
    std::string text;
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = config::node("Programm/RecorderList");
        CTreeNode* first = list != nullptr ? list->childAt(0) : nullptr;
        if (first == nullptr) {
            text = Translate("Kein Rekorder eingetragen.");
        } else {
            const std::string name = textAt(first, {"Name"});
            const std::string ip = textAt(first, {"IP"});
            const char* format = Translate("Name:\"%s\"  IP: %s");
            // The first call only measures. For 30 characters the string is sized to 31, as
            // snprintf also writes a closing zero, and is then cut back to 30 so that the zero is
            // not part of the text. A negative result, which means an error, counts as 0.
            const int size = std::snprintf(nullptr, 0, format, name.c_str(), ip.c_str());
            text.resize(static_cast<size_t>(std::max(size, 0)) + 1);
            std::snprintf(text.data(), text.size(), format, name.c_str(), ip.c_str());
            text.resize(static_cast<size_t>(std::max(size, 0)));
        }
    }
    m_text->setText(QString::fromStdString(text));
}

// Copies the entry's name under the lock and releases it before the editor runs, so the tree is
// not blocked while the sheet is open. With no entry, item stays empty. The editor's result is not
// used: Refresh reads the tree again in either case.
void CPageConfigurateRecorderLight::OnEdit()
{
    std::string item;
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* list = config::node("Programm/RecorderList");
        if (CTreeNode* first = list != nullptr ? list->childAt(0) : nullptr)
            item = first->name().str();
    }
    runEditor(item);
    Refresh();
}

void CPageConfigurateRecorderLight::OnOK()
{
    TreeLock lock(CDataTree::instance());
    config::setIntAt(kMisc + "ReconnectOnDrop", m_reconnect->isChecked() ? 1 : 0);
}

bool CPageConfigurateRecorderLight::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// ---- Management server

CPageConfigVMSServer::CPageConfigVMSServer(QWidget* parent) : CPropertyPage("VMS-Server", parent)
{
    setObjectName(QStringLiteral("CPageConfigVMSServer"));
    m_ip = new QLineEdit(this);
    m_port = numberEdit(this);
    m_connect = new QCheckBox(QStringLiteral("Verbinden"), this);
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(QStringLiteral("Geben Sie eine IP-Addresse ein:"), this), m_ip);
    form->addRow(new QLabel(QStringLiteral("Geben Sie den Port an:"), this), m_port);
    form->addRow(m_connect);
}

bool CPageConfigVMSServer::OnInitDialog()
{
    TranslateWindowTexts(this);
    TreeLock lock(CDataTree::instance());
    m_ip->setText(QString::fromStdString(textAt(config::root(), kServer + "IP")));
    m_port->setText(QString::number(intAt(config::root(), kServer + "iPort")));
    m_connect->setChecked(intAt(config::root(), kServer + "Connect") != 0);
    return true;
}

// Saving only checks the port and copies nothing, because OnOK reads the widgets itself. Showing
// needs no work either, as OnInitDialog has already filled them.
bool CPageConfigVMSServer::DoDataExchange(bool save)
{
    if (!save)
        return true;
    if (m_port->text().isEmpty()) {
        CheckIntegerInput("");
        m_port->setFocus();
        return false;
    }
    return true;
}

// Writes all three values before the first notification, so no one is told of a new address while
// the port is still the old one. A node that was not found is skipped in both rounds. The flush
// happens with the lock still held.
void CPageConfigVMSServer::OnOK()
{
    CDataTree& tree = CDataTree::instance();
    TreeLock lock(tree);
    CTreeNode* ip = config::node(kServer + "IP");
    CTreeNode* port = config::node(kServer + "iPort");
    CTreeNode* connectNode = config::node(kServer + "Connect");
    if (ip != nullptr)
        ip->setText(m_ip->text().toUtf8().constData());
    if (port != nullptr)
        port->setInt(m_port->text().toInt());
    if (connectNode != nullptr)
        connectNode->setInt(m_connect->isChecked() ? 1 : 0);
    // The management-server client learns of the address even unchanged.
    for (CTreeNode* n : {ip, port, connectNode})
        if (n != nullptr)
            n->notifyChanged();
    tree.flushChanges();
}

bool CPageConfigVMSServer::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

} // namespace ox
