/*
 * Edits the program-wide settings by moving them between three places: the shared CDataTree, the
 * value struct m_v and the widgets. OnInitDialog reads the tree into m_v and fills the lists,
 * DoDataExchange copies between m_v and the widgets in either direction, and OnOK writes m_v back
 * to the tree. The panel's switch, port and rate also reach the tree as soon as the user changes
 * them. Tree access here happens under a TreeLock, and the text handlers stay idle until
 * OnInitDialog has begun. Two free functions write the settings image to a file and copy a checked
 * file to a target path.
 */
#include "dialogs/config/PageConfigCommon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <cstdio>
#include <vector>

#include "ui/Translate.h"
#include "core/files/AtomicFile.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceNameList.h"
#include "core/security/Security.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "dialogs/tools/FileChoice.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Ends in a slash so that a key can be appended directly. kPanel has none, because OnOK looks up
// the folder itself by that path; its other users add "/isActive" and the like.
const std::string kMisc = "Programm/Configuration/Misc/";
const std::string kPanel = "Programm/Configuration/ExternControlPanel";
// FillBaudRates runs over exactly nine entries, so its loop bound must change together with this
// table. The settings hold the rate itself, not its position here.
const char* const kRates[] = {"2400", "4800", "7200", "9600", "14400", "19200", "38400", "57600", "115200"};
// The position in this table is the value stored as PictureInfoDisplay, so reordering it changes
// the meaning of settings already saved; 2 stands for "Ecken".
const char* const kPictureInfo[] = {"Keine", "Ecken & Box", "Ecken", "Oben & Block", "Oben & Box", "Oben"};
const char* const kImportExportRight = "Recht - Import/Export der Programm Daten";
const char* const kFileFilter = "Programmdatei(.bin)|*.bin|*.*|*.*||";

QLineEdit* numberEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The pattern also matches an empty text, which is why DoDataExchange has to deal with an
    // empty field. A minus sign cannot be typed.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(90);
    return edit;
}

QCheckBox* check(const char* text, QWidget* parent)
{
    return new QCheckBox(QString::fromUtf8(text), parent);
}

// Keeps the caret when a field is written back with its own text.
void setTextKeepCaret(QLineEdit* edit, const QString& text)
{
    // The number handlers write the field back after each edit. Leaving an equal text alone keeps
    // the caret and selection, since setText would move the caret to the end.
    if (edit->text() == text)
        return;
    const int caret = edit->cursorPosition();
    edit->setText(text);
    // The new text can be shorter than the old one: "0012" with the caret at 4 comes back as "12",
    // and the caret is limited to 2.
    edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
}

// Flags are stored as the integers 1 and 0; OnInitDialog reads them back as "not 0".
void setBool(CTreeNode* folder, const char* key, bool on)
{
    config::setIntIn(folder, key, on ? 1 : 0);
}

} // namespace

// Creates the widgets, lays them out and connects them, but reads no settings. The lists stay
// empty until OnInitDialog fills them.
CPageConfigCommon::CPageConfigCommon(QWidget* parent) : CPropertyPage("Allgemein", parent)
{
    setObjectName(QStringLiteral("CPageConfigCommon"));
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("language"));
    m_fastPlay = numberEdit(this);
    m_frameStep = numberEdit(this);
    m_lowDelay = check("Low Delay", this);
    m_rightMouse = check("Maustasten ueber Zentrix weiterleiten", this);
    m_mixer = check("Mixersteuerung aktivieren", this);
    m_audioOn = check("Audio standardmaessig aktiv", this);
    m_sizeSplits = check("Videobilder in Ansichten vergroessern", this);
    m_pictureInfo = new QComboBox(this);
    m_sliderDrag = check("Bilder bei Finderbewegung anzeigen", this);
    m_directDraw = check("DirectX verwenden", this);
    m_font = new QComboBox(this);
    m_dualHead = check("Doppelte Splitdarstellung", this);
    m_splitTyp = new QComboBox(this);
    m_stdGateway = check("Als Standardgateway benutzen", this);
    m_exactTimePos = check("Exakte Zeitpositionierung", this);
    m_panelActive = check("Aktiv", this);
    m_comPort = new QComboBox(this);
    m_baudRate = new QComboBox(this);
    m_export = new QPushButton(QStringLiteral("Exportieren"), this);
    m_import = new QPushButton(QStringLiteral("Importieren"), this);

    auto group = [this](const char* title) { return new QGroupBox(QString::fromUtf8(title), this); };
    QGroupBox* language = group("Sprache");
    (new QVBoxLayout(language))->addWidget(m_language);
    QGroupBox* fast = group("Anzahl der Bilder bei Schnellvorlauf");
    (new QVBoxLayout(fast))->addWidget(m_fastPlay);
    QGroupBox* rate = group("Beschraenkung maximaler Bildrate (Wavelet Live - kein Live exklusiv)");
    auto* rateRow = new QHBoxLayout(rate);
    rateRow->addWidget(new QLabel(QStringLiteral("Nur jedes"), this));
    rateRow->addWidget(m_frameStep);
    rateRow->addWidget(new QLabel(QStringLiteral("Bild anzeigen"), this));
    rateRow->addStretch(1);
    // Has no parent yet; left->addLayout takes ownership of it further down, as right->addLayout
    // does for the button row.
    auto* zentrix = new QVBoxLayout;
    for (QCheckBox* c : {m_lowDelay, m_rightMouse, m_mixer, m_audioOn})
        zentrix->addWidget(c);
    QGroupBox* view = group("Ansicht");
    auto* viewForm = new QFormLayout(view);
    viewForm->addRow(m_sizeSplits);
    viewForm->addRow(new QLabel(QStringLiteral("Bilddaten Anzeige"), this), m_pictureInfo);
    viewForm->addRow(m_sliderDrag);
    viewForm->addRow(m_directDraw);
    viewForm->addRow(m_font);
    viewForm->addRow(m_dualHead);
    viewForm->addRow(new QLabel(QStringLiteral("Splitaufteilung rechts :"), this), m_splitTyp);
    QGroupBox* dialup = group("DFUE-Verbindung");
    (new QVBoxLayout(dialup))->addWidget(m_stdGateway);
    QGroupBox* tovar = group("Tovar-Rekorder");
    (new QVBoxLayout(tovar))->addWidget(m_exactTimePos);
    QGroupBox* panel = group("Transparenter Kanal");
    auto* panelForm = new QFormLayout(panel);
    panelForm->addRow(m_panelActive);
    panelForm->addRow(new QLabel(QStringLiteral("COM Port am PC:"), this), m_comPort);
    panelForm->addRow(new QLabel(QStringLiteral("Baudrate:"), this), m_baudRate);
    auto* files = new QHBoxLayout;
    files->addWidget(m_export);
    files->addWidget(m_import);

    auto* left = new QVBoxLayout;
    left->addWidget(language);
    left->addWidget(fast);
    left->addWidget(rate);
    left->addLayout(zentrix);
    left->addWidget(dialup);
    left->addWidget(tovar);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(view);
    right->addWidget(panel);
    right->addLayout(files);
    right->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right);

    // textChanged also fires when the program sets the text, so these two handlers need the
    // m_showing guard. clicked and activated come from user action, so filling the widgets does
    // not run the handlers that write to the tree.
    connect(m_fastPlay, &QLineEdit::textChanged, this, [this] { OnFastPlayChanged(); });
    connect(m_frameStep, &QLineEdit::textChanged, this, [this] { OnFrameStepChanged(); });
    connect(m_dualHead, &QCheckBox::clicked, this, [this] { OnDualHead(); });
    connect(m_panelActive, &QCheckBox::clicked, this, [this] { OnPanelActive(); });
    connect(m_comPort, &QComboBox::activated, this, [this] { OnComPortChanged(); });
    connect(m_baudRate, &QComboBox::activated, this, [this] { OnBaudRateChanged(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
}

void CPageConfigCommon::FillBaudRates()
{
    // Emptying the list first lets the method run again without doubling the entries.
    m_baudRate->clear();
    for (int i = 0; i < 9; ++i)
        m_baudRate->addItem(QString::fromLatin1(kRates[i]), i);
    m_baudRate->setCurrentIndex(0);
}

// Picks the first entry that begins with the text, ignoring case; an empty text takes the first
// entry, and no match clears the selection. The font list is sorted, so a full match comes before
// longer names with the same beginning: "Text1" is met before "Text10".
void CPageConfigCommon::selectStartingWith(QComboBox* box, const std::string& text)
{
    const QString prefix = QString::fromStdString(text);
    for (int i = 0; i < box->count(); ++i)
        if (prefix.isEmpty() || box->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    box->setCurrentIndex(-1);
}

void CPageConfigCommon::selectLanguage(const std::string& language)
{
    const QString name = QString::fromStdString(language);
    // Compares the item data, not the shown name, so a stored "French" finds the entry shown in
    // its own language. The empty name needs its own test because every string starts with an
    // empty one; without it the entry chosen would depend on the sort order.
    for (int i = 0; i < m_language->count(); ++i)
        if (name.isEmpty() ? m_language->itemData(i).toString().isEmpty()
                           : m_language->itemData(i).toString().startsWith(name, Qt::CaseInsensitive)) {
            m_language->setCurrentIndex(i);
            return;
        }
    m_language->setCurrentIndex(-1);
}

QString CPageConfigCommon::selectedText(QComboBox* box) const
{
    return box->currentIndex() >= 0 ? box->currentText() : QString();
}

// The order matters: read the tree, fill the lists, turn stored values into list positions, and
// show m_v last. Selecting before a list is filled would leave nothing selected.
bool CPageConfigCommon::OnInitDialog()
{
    TranslateWindowTexts(this);
    m_initialised = true;
    int32_t baud = 0;
    {
        // One lock covers the whole read, so the values belong to the same state of the tree. The
        // slower widget work follows after it is released.
        TreeLock lock(CDataTree::instance());
        m_v.language = textAt(config::root(), kMisc + "Language");
        m_v.fastPlay = intAt(config::root(), kMisc + "CountFastPlay", 5);
        m_v.frameStep = intAt(config::root(), kMisc + "WaveletLiveFramerate", 3);
        m_v.lowDelay = intAt(config::root(), kMisc + "Zentrix/LowDelay") != 0;
        m_v.rightMouse = intAt(config::root(), kMisc + "Zentrix/RightMouseButton") != 0;
        m_v.mixer = intAt(config::root(), kMisc + "Zentrix/MixerControl") != 0;
        m_v.audioOn = intAt(config::root(), kMisc + "Zentrix/AudioOn") != 0;
        m_v.sizeSplits = intAt(config::root(), kMisc + "SizeSplits") != 0;
        m_v.pictureInfo = intAt(config::root(), kMisc + "PictureInfoDisplay");
        m_v.sliderDrag = intAt(config::root(), kMisc + "SliderDragShow") != 0;
        m_v.directDraw = intAt(config::root(), kMisc + "UseDirectDraw") != 0;
        CTreeNode* definitions = config::node(kMisc + "DataView/Definitions");
        // The first definition stands for the whole list here, while OnOK writes the chosen font
        // to each definition.
        if (definitions != nullptr && definitions->childCount() > 0)
            m_v.font = textAt(definitions->childAt(0), {"FontRessource"});
        m_v.dualHead = intAt(config::root(), kMisc + "DualHead/Activ") != 0;
        m_v.splitTyp = intAt(config::root(), kMisc + "DualHead/SplitTyp");
        m_v.stdGateway = intAt(config::root(), kMisc + "StdGateway") != 0;
        m_v.exactTimePos = intAt(config::root(), kMisc + "PymRecorder/ExactTimePos") != 0;
        m_v.panelActive = intAt(config::root(), kPanel + "/isActive") != 0;
        m_v.comPort = intAt(config::root(), kPanel + "/ComPort");
        // Kept as a rate for now; it becomes a list position once FillBaudRates has run.
        baud = intAt(config::root(), kPanel + "/Baudrate");
    }
    FillBaudRates();
    m_comPort->clear();
    for (const char* port : {"COM1", "COM2", "COM3", "COM4"})
        m_comPort->addItem(QString::fromLatin1(port));
    if (m_v.panelActive) {
        // The whole text must match: 9600 is found at position 3, while a rate missing from the
        // table gives -1 and leaves the list without a selection.
        m_baudRate->setCurrentIndex(m_baudRate->findText(QString::number(baud), Qt::MatchFixedString));
        // The stored port is a position counted from 0, so 1 shows COM2. Values outside 0 to 3
        // select nothing.
        m_comPort->setCurrentIndex(m_v.comPort >= 0 && m_v.comPort < 4 ? m_v.comPort : -1);
    } else {
        // With the panel off, the lists show their first entries, COM1 and 2400, whatever is
        // stored.
        m_baudRate->setCurrentIndex(0);
        m_comPort->setCurrentIndex(0);
    }
    // Reads the positions back so that m_v matches the lists, including -1; DoDataExchange selects
    // by these two values at the end of this method.
    m_v.baudIndex = m_baudRate->currentIndex();
    m_v.comPort = m_comPort->currentIndex();
    m_comPort->setEnabled(m_v.panelActive);
    m_baudRate->setEnabled(m_v.panelActive);

    // Sorted by the shown text, each with its value.
    struct Layout {
        const char* text;
        int value;
    };
    // The sort order depends on the translated texts, so the position says nothing about the split
    // type; the value travels as item data.
    std::vector<std::pair<QString, int>> layouts;
    for (Layout l : {Layout{"Einfach Split", 0}, Layout{"Vierfach Split", 1}, Layout{"Neunfach Split", 2}})
        layouts.emplace_back(TrText(l.text), l.value);
    std::sort(layouts.begin(), layouts.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    m_splitTyp->clear();
    for (const auto& [text, value] : layouts)
        m_splitTyp->addItem(text, value);
    // Looks up by value: with the German texts, type 1 ("Vierfach Split") sorts to position 2. An
    // unknown value selects nothing, and OnOK then leaves the stored one alone.
    m_splitTyp->setCurrentIndex(m_splitTyp->findData(m_v.splitTyp));

    // The languages: an empty entry (the system's language at the next
    // start), the program's own German and the compiled-in tables, each
    // under its own name (so a reader finds their language in any), the
    // stored name kept as the item's data, sorted by what is shown.
    static const std::map<std::string, QString> kOwnNames = {
        {"Dutch", QStringLiteral("Nederlands")}, {"English", QStringLiteral("English")},
        {"French", QStringLiteral("Fran\u00e7ais")}, {"German", QStringLiteral("Deutsch")},
        {"Italian", QStringLiteral("Italiano")},  {"Polish", QStringLiteral("Polski")},
        {"Spanish", QStringLiteral("Espa\u00f1ol")},
    };
    // The empty pair stands for the system's language and sorts to the front, as an empty string
    // compares less than any other.
    std::vector<std::pair<QString, QString>> languages{{QString(), QString()}};
    for (const std::string& name : CTranslationTable::languages()) {
        // A table whose name is not in the map is still offered, under its stored name.
        const auto own = kOwnNames.find(name);
        languages.emplace_back(own != kOwnNames.end() ? own->second : QString::fromStdString(name),
                               QString::fromStdString(name));
    }
    std::sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    m_language->clear();
    for (const auto& [shown, name] : languages)
        m_language->addItem(shown, name);
    QStringList fonts;
    CResourceNameList names;
    // Resources known by number are listed by that number as text, and this text is also what gets
    // stored as the font. If the enumeration fails the list stays empty, and DoDataExchange then
    // keeps the font it had.
    if (names.enumerate("BINDATA"))
        for (size_t i = 0; i < names.count(); ++i)
            fonts << QString::fromStdString(names.name(i).isId() ? std::to_string(names.name(i).id)
                                                                 : names.name(i).text);
    std::sort(fonts.begin(), fonts.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    m_font->clear();
    m_font->addItems(fonts);
    m_pictureInfo->clear();
    for (const char* text : kPictureInfo)
        m_pictureInfo->addItem(TrText(text));

    // Each list is at least as wide as its longest entry; the page gives the
    // room. The width is read with the contents policy, which is then left:
    // kept, it resizes the list to its own width 20 ms later, outside the
    // page's layout, so a click meanwhile lands beside it.
    for (QComboBox* box : {m_language, m_pictureInfo, m_font, m_splitTyp, m_comPort, m_baudRate}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumWidth(box->sizeHint().width());
        box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    }

    // The split layout can be chosen only while dual head is on; OnDualHead keeps this in step
    // later.
    m_splitTyp->setEnabled(m_v.dualHead);
    m_export->setEnabled(false);
    m_import->setEnabled(false);
    // Both buttons start disabled and are enabled only for a user who holds the import/export
    // right.
    if (CSecurity::instance().hasRight(kImportExportRight)) {
        m_export->setEnabled(true);
        m_import->setEnabled(true);
    }
    // Though hidden, this box still carries its value through DoDataExchange and OnOK, so saving
    // the page keeps the stored setting.
    m_rightMouse->hide();
    m_export->hide();
    m_import->hide();
    // Has to come after the lists are filled, because showing m_v selects entries by position or
    // text.
    UpdateData(false);
    return true;
}

// With save false, m_v is shown in the widgets; with save true, the widgets are read into m_v. A
// save returns false when the fast-play field is empty, before any other control is read.
bool CPageConfigCommon::DoDataExchange(bool save)
{
    if (!save) {
        // The fields' change handlers do not read the controls meanwhile.
        m_showing = true;
        selectLanguage(m_v.language);
        setTextKeepCaret(m_fastPlay, QString::number(m_v.fastPlay));
        setTextKeepCaret(m_frameStep, QString::number(m_v.frameStep));
        m_lowDelay->setChecked(m_v.lowDelay);
        m_rightMouse->setChecked(m_v.rightMouse);
        m_mixer->setChecked(m_v.mixer);
        m_audioOn->setChecked(m_v.audioOn);
        m_sizeSplits->setChecked(m_v.sizeSplits);
        // A stored value beyond the list shows nothing: with six entries, 6 gives -1. Saving then
        // reads -1 back, which OnOK stores as 0.
        m_pictureInfo->setCurrentIndex(m_v.pictureInfo >= 0 && m_v.pictureInfo < m_pictureInfo->count() ? m_v.pictureInfo
                                                                                                        : -1);
        m_sliderDrag->setChecked(m_v.sliderDrag);
        m_directDraw->setChecked(m_v.directDraw);
        selectStartingWith(m_font, m_v.font);
        // The split type beside this box takes no part in the exchange: OnInitDialog selects it,
        // and OnOK reads it straight from the list.
        m_dualHead->setChecked(m_v.dualHead);
        m_stdGateway->setChecked(m_v.stdGateway);
        m_exactTimePos->setChecked(m_v.exactTimePos);
        m_panelActive->setChecked(m_v.panelActive);
        m_comPort->setCurrentIndex(m_v.comPort);
        m_baudRate->setCurrentIndex(m_v.baudIndex);
        m_showing = false;
        return true;
    }
    // An empty field would convert to 0, below the allowed minimum, so it is refused and refilled
    // with 2, the value of kFastPlayMin. The new text is selected so that the next key replaces
    // it.
    if (m_fastPlay->text().isEmpty()) {
        CheckIntegerInput("");
        // m_showing is false here, so this setText fires OnFastPlayChanged from within the running
        // save.
        m_fastPlay->setText(QStringLiteral("2"));
        m_fastPlay->selectAll();
        m_fastPlay->setFocus();
        return false;
    }
    // Without a selection, for instance when the stored language has no entry, the previous name
    // is kept instead of being overwritten with an empty one. The font below is treated the same
    // way.
    if (m_language->currentIndex() >= 0)
        m_v.language = m_language->currentData().toString().toStdString();
    m_v.fastPlay = m_fastPlay->text().toInt();
    // An empty frame step is accepted, unlike fast play: it converts to 0, the lower end of its
    // range.
    m_v.frameStep = m_frameStep->text().toInt();
    m_v.lowDelay = m_lowDelay->isChecked();
    m_v.rightMouse = m_rightMouse->isChecked();
    m_v.mixer = m_mixer->isChecked();
    m_v.audioOn = m_audioOn->isChecked();
    m_v.sizeSplits = m_sizeSplits->isChecked();
    m_v.pictureInfo = m_pictureInfo->currentIndex();
    m_v.sliderDrag = m_sliderDrag->isChecked();
    m_v.directDraw = m_directDraw->isChecked();
    if (m_font->currentIndex() >= 0)
        m_v.font = m_font->currentText().toStdString();
    m_v.dualHead = m_dualHead->isChecked();
    m_v.stdGateway = m_stdGateway->isChecked();
    m_v.exactTimePos = m_exactTimePos->isChecked();
    m_v.panelActive = m_panelActive->isChecked();
    m_v.comPort = m_comPort->currentIndex();
    m_v.baudIndex = m_baudRate->currentIndex();
    return true;
}

// Runs on each edit of the field: reads the page, limits the value to kFastPlayMin to kFastPlayMax
// and shows it again, so 2000000 turns into 1000000 and 1 into 2. The whole page is read first
// because UpdateData(false) rewrites the other widgets from m_v too and would undo their unsaved
// edits.
void CPageConfigCommon::OnFastPlayChanged()
{
    if (!m_initialised || m_showing || !UpdateData(true))
        return;
    if (m_v.fastPlay > kFastPlayMax)
        m_v.fastPlay = kFastPlayMax;
    if (m_v.fastPlay < kFastPlayMin)
        m_v.fastPlay = kFastPlayMin;
    UpdateData(false);
}

// Works like OnFastPlayChanged with the range 0 to kFrameStepMax, so 300 becomes 255.
void CPageConfigCommon::OnFrameStepChanged()
{
    if (!m_initialised || m_showing || !UpdateData(true))
        return;
    if (m_v.frameStep > kFrameStepMax)
        m_v.frameStep = kFrameStepMax;
    if (m_v.frameStep < 0)
        m_v.frameStep = 0;
    UpdateData(false);
}

// Only switches the split list on or off; the setting itself waits for OnOK.
void CPageConfigCommon::OnDualHead()
{
    UpdateData(true);
    m_splitTyp->setEnabled(m_dualHead->isChecked());
}

// Writes the switch to the tree at once, without waiting for OnOK. The lock ends before the page
// is shown again, so it covers just the write.
void CPageConfigCommon::OnPanelActive()
{
    UpdateData(true);
    const bool on = m_panelActive->isChecked();
    m_comPort->setEnabled(on);
    m_baudRate->setEnabled(on);
    {
        TreeLock lock(CDataTree::instance());
        config::setIntAt(kPanel + "/isActive", on ? 1 : 0);
    }
    UpdateData(false);
}

void CPageConfigCommon::OnComPortChanged()
{
    // Taken before the exchange, so the user's choice is at hand whatever UpdateData does.
    const int selected = m_comPort->currentIndex();
    UpdateData(true);
    {
        TreeLock lock(CDataTree::instance());
        config::setIntAt(kPanel + "/ComPort", selected);
    }
    // Set explicitly because the save stops early when the fast-play field is empty and then does
    // not read the port. Without this line, UpdateData(false) could put the old port back in the
    // list.
    m_v.comPort = selected;
    UpdateData(false);
}

void CPageConfigCommon::OnBaudRateChanged()
{
    const int selected = m_baudRate->currentIndex();
    UpdateData(true);
    if (selected >= 0) {
        TreeLock lock(CDataTree::instance());
        // Stores the number shown, not the position: entry 3 is written as 9600.
        config::setIntAt(kPanel + "/Baudrate", m_baudRate->itemText(selected).toInt());
    }
    // Needed for the same reason as the port in OnComPortChanged: an early stop of the save must
    // not bring the old rate back.
    m_v.baudIndex = selected;
    UpdateData(false);
}

bool CPageConfigCommon::OnQueryCancel()
{
    return ConfirmDiscardOf(this);
}

// Saves in three steps, each under its own lock: fast play, panel and fonts, then the language,
// then the remaining options. The lock is released in between so that the language callback runs
// without it, and SetUseDirectDraw is likewise called after the last release.
void CPageConfigCommon::OnOK()
{
    CDataTree& tree = CDataTree::instance();
    std::string oldLanguage;
    {
        TreeLock lock(tree);
        // Read before anything is written, so that the comparison below can tell whether the
        // language really changed.
        oldLanguage = textAt(config::root(), kMisc + "Language");
        CTreeNode* fast = config::node(kMisc + "CountFastPlay");
        UpdateData(true);
        // An unchanged number is not written, which avoids a needless setIntNotify.
        if (fast != nullptr && intOf(fast) != m_v.fastPlay)
            fast->setIntNotify(m_v.fastPlay);
        CTreeNode* panel = config::node(kPanel);
        if (panel != nullptr) {
            panel->notifyChanged();
            setBool(panel, "isActive", m_v.panelActive);
            config::setIntIn(panel, "ComPort", m_v.comPort);
            // Without a chosen rate the stored one stays.
            if (m_v.baudIndex >= 0)
                config::setIntIn(panel, "Baudrate", m_baudRate->itemText(m_v.baudIndex).toInt());
        }
        if (CTreeNode* definitions = config::node(kMisc + "DataView/Definitions")) {
            // One font choice applies to the whole page, so it goes to each definition, although
            // OnInitDialog took it from the first.
            for (CTreeNode* item : definitions->children())
                config::setTextIn(item, "FontRessource", m_v.font);
            definitions->notifyChanged();
        }
        tree.flushChanges();
    }
    // The new name is stored before the callback runs, so code called from there finds it in the
    // tree.
    if (m_v.language != oldLanguage) {
        {
            TreeLock lock(tree);
            if (CTreeNode* language = config::node(kMisc + "Language"))
                language->setText(m_v.language.c_str());
        }
        CConfigurationSheet* sheet = configurationSheetOf(this);
        // The page may have no sheet, or the sheet no callback; the language is then stored
        // without being applied.
        if (sheet != nullptr && sheet->services().applyLanguage)
            sheet->services().applyLanguage();
    }
    bool directDraw = true;
    {
        TreeLock lock(tree);
        CTreeNode* misc = config::node("Programm/Configuration/Misc");
        CTreeNode* zentrix = config::node(kMisc + "Zentrix");
        setBool(zentrix, "RightMouseButton", m_v.rightMouse);
        setBool(zentrix, "LowDelay", m_v.lowDelay);
        setBool(zentrix, "MixerControl", m_v.mixer);
        setBool(zentrix, "AudioOn", m_v.audioOn);
        setBool(misc, "SizeSplits", m_v.sizeSplits);
        setBool(misc, "SliderDragShow", m_v.sliderDrag);
        setBool(misc, "StdGateway", m_v.stdGateway);
        setBool(config::node(kMisc + "DualHead"), "Activ", m_v.dualHead);
        setBool(misc, "UseDirectDraw", m_v.directDraw);
        setBool(config::node(kMisc + "PymRecorder"), "ExactTimePos", m_v.exactTimePos);
        config::setIntIn(misc, "WaveletLiveFramerate", m_v.frameStep);
        // The item data holds the split type; with nothing selected the stored type stays.
        if (m_splitTyp->currentIndex() >= 0)
            config::setIntAt(kMisc + "DualHead/SplitTyp", m_splitTyp->currentData().toInt());
        // Turns "nothing selected" (-1) into 0, the entry "Keine".
        config::setIntAt(kMisc + "PictureInfoDisplay", std::max(m_v.pictureInfo, 0), true);
        // Takes the value back from the tree while the lock is held, so that it can be applied
        // after the release.
        directDraw = intAt(config::root(), kMisc + "UseDirectDraw") != 0;
    }
    SetUseDirectDraw(directDraw);
}

void CPageConfigCommon::OnExport()
{
    FileRequest request;
    request.save = true;
    request.title = "Zielverzeichniss der zu exportierenden Datei angeben";
    request.filter = kFileFilter;
    request.defaultExtension = "bin";
    // Goes in as the suggested path and holds the chosen one once ChooseFile returns true.
    request.path = settingsFilePath();
    if (!ChooseFile(this, request))
        return;
    CConfigurationSheet* sheet = configurationSheetOf(this);
    // Without a sheet the null pointer makes ExportSettingsImage return false, so the user gets
    // the same error message as for a failed write.
    if (!ExportSettingsImage(sheet != nullptr ? sheet->services().treeSpace : nullptr, request.path))
        showMessage(Translate("Die Datenbasis konnte nicht korrekt exportiert werden!"), Translate("Fehler"),
                    MsgButtons::eOk, MsgIcon::eError);
}

void CPageConfigCommon::OnImport()
{
    FileRequest request;
    request.title = "Zu importierende Datei angeben";
    request.filter = kFileFilter;
    request.defaultExtension = "bin";
    request.mustExist = true;
    if (!ChooseFile(this, request))
        return;
    CConfigurationSheet* sheet = configurationSheetOf(this);
    // The file goes to the pending path, not over the settings in use, which is why success asks
    // the user to end the program.
    if (ImportSettingsImage(sheet != nullptr ? sheet->services().treeSpace : nullptr, request.path,
                            pendingSettingsFilePath()))
        showMessage(Translate("Um den Vorgang auszufuehren,\nmuessen Sie den Oxlen jetzt beenden"),
                    Translate("Information"), MsgButtons::eOk, MsgIcon::eWarning);
    else
        showMessage(Translate("Die Datenbasis konnte nicht korrekt importiert werden!"), Translate("Fehler"),
                    MsgButtons::eOk, MsgIcon::eError);
}

// Builds the image in memory under the tree lock and writes it after the release, so slow disk
// work does not hold up other users of the tree.
bool ExportSettingsImage(const CTreeSpace* space, const std::string& path)
{
    if (space == nullptr)
        return false;
    std::vector<uint8_t> image;
    {
        TreeLock lock(CDataTree::instance());
        if (!space->buildImage(image))
            return false;
    }
    return writeFileAtomically(path, image.data(), image.size(), BackupMode::None);
}

// Checks the source first and then copies it byte for byte, so an encrypted file stays encrypted.
// The target is not touched unless the whole source was read.
bool ImportSettingsImage(const CTreeSpace* space, const std::string& source, const std::string& target)
{
    if (space == nullptr)
        return false;
    CTreeSpace::FileReason why;
    if (!space->isSoundFile(source, why))
        return false;
    FILE* in = std::fopen(source.c_str(), "rb");
    if (in == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t got = 0;
    // Reads blocks of 64 KiB and stops once the size limit is passed, so a huge file costs at most
    // one block of memory beyond kMaxFileBytes.
    while ((got = std::fread(block, 1, sizeof block, in)) > 0 && bytes.size() <= CTreeSpace::kMaxFileBytes)
        bytes.insert(bytes.end(), block, block + got);
    // fread returns 0 both at the end of the file and on an error, so ferror decides, and it must
    // be asked before fclose.
    const bool failed = std::ferror(in) != 0 || bytes.size() > CTreeSpace::kMaxFileBytes;
    std::fclose(in);
    if (failed)
        return false;
    return writeFileAtomically(target, bytes.data(), bytes.size(), BackupMode::None);
}

} // namespace ox
