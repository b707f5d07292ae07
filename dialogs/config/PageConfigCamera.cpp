/*
 * Lets the operator pick a camera in a recorder tree and edit its control script, recorder COM
 * port, ID and alarm position. A selection copies the camera's values from the configuration tree
 * into the controls, and each change of a control is written back to the tree at once. Between
 * events the page keeps only the item names of the recorder entry and the camera, never a node
 * pointer. Each handler that writes therefore takes the tree lock and looks the camera up again,
 * and writes nothing if it has gone.
 */
#include "dialogs/config/PageConfigCamera.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "ui/Translate.h"
#include "ui/RecorderTreeCtrl.h"
#include "core/files/ResourceNameList.h"
#include "core/text/TranslationTable.h"
#include "dialogs/config/ConfigTree.h"
#include "dialogs/config/ConfigurationSheet.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// This entry is added first, so combo index 0 means that no script is assigned; the handlers rely
// on that position.
const char* const kNoScript = "<Kein Kamera Script>";
constexpr int kPositions = 24;

QLineEdit* numberEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The pattern also matches empty text, so a cleared field reaches textChanged and has to be
    // handled in DoDataExchange.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaximumWidth(90);
    return edit;
}

} // namespace

std::vector<std::string> CameraScriptNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (folder.empty())
        return names;
    // With the error code overload, a folder that is missing or can't be opened gives an end
    // iterator, so the result is an empty list instead of an exception.
    for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
        if (!file.is_regular_file(ec))
            continue;
        const std::string name = file.path().filename().string();
        // The last dot separates the extension: "dome.v2.ini" is listed as "dome.v2".
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.compare(dot + 1, 3, "ini") != 0)
            continue;
        const std::string base = name.substr(0, dot);
        if (std::find(names.begin(), names.end(), base) == names.end())
            names.push_back(base);
    }
    std::sort(names.begin(), names.end());
    return names;
}

CPageConfigCamera::CPageConfigCamera(QWidget* parent) : CPropertyPage("Kamerasteuerung", parent)
{
    setObjectName(QStringLiteral("CPageConfigCamera"));
    m_tree = new CRecorderTreeCtrl(this);
    m_tree->setObjectName(QStringLiteral("cameraTree"));
    m_scripts = new QComboBox(this);
    m_com = new QComboBox(this);
    m_id = numberEdit(this);
    m_preset = numberEdit(this);
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Zugeordnetes Kameraskript:"), this), m_scripts);
    form->addRow(new QLabel(QStringLiteral("COM Port am Rekorder:"), this), m_com);
    form->addRow(new QLabel(QStringLiteral("Kamera ID:"), this), m_id);
    form->addRow(new QLabel(QStringLiteral("Alarmposition:"), this), m_preset);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Auszuwaehlende Kamera:"), this));
    left->addWidget(m_tree, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(form, 1);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnTreeSelection(); });
    // activated fires only for a choice by the user, so setCurrentIndex in this code writes
    // nothing to the tree. textChanged below also fires on setText, which is why the edit handlers
    // need m_showing.
    connect(m_scripts, &QComboBox::activated, this, [this] { OnScriptChanged(); });
    connect(m_com, &QComboBox::activated, this, [this] { OnComChanged(); });
    connect(m_id, &QLineEdit::textChanged, this, [this] { OnIdChanged(); });
    connect(m_preset, &QLineEdit::textChanged, this, [this] { OnPresetChanged(); });
}

bool CPageConfigCamera::OnInitDialog()
{
    TranslateWindowTexts(this);
    m_scripts->clear();
    m_scripts->addItem(TrText(kNoScript));
    // The data folder's command files and those beside the program, each name once.
    std::vector<std::string> names = CameraScriptNames(oxp::dataFolder() + "/Cameras");
    for (std::string& name : CameraScriptNames(oxp::programFolder() + "/Cameras"))
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    // The second folder's names were appended behind the first's, so the merged list is sorted
    // again. The entry for no script is already in the combo and stays on top.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        m_scripts->addItem(QString::fromStdString(name));
    m_com->clear();
    // The position in this list is what gets stored as RecorderComPort: COM1 is 0, FG11 is 4.
    // Reordering the list would change the meaning of saved values.
    for (const char* port : {"COM1", "COM2", "COM3", "COM4", "FG11"})
        m_com->addItem(QString::fromLatin1(port));
    m_scripts->setEnabled(false);
    enable();
    // Set last, so that text changes during the setup above are not taken for input.
    m_ready = true;
    return true;
}

bool CPageConfigCamera::OnSetActive()
{
    m_scripts->setCurrentIndex(0);
    m_com->setCurrentIndex(0);
    m_scripts->setEnabled(false);
    m_tree->Setup(RecorderTreeKind::eCameras, false, nullptr);
    // Runs after the tree is filled, so the page opens with no camera chosen whatever the filling
    // selected.
    noCamera();
    return true;
}

void CPageConfigCamera::enable()
{
    const bool on = hasCamera();
    m_com->setEnabled(on);
    m_id->setEnabled(on);
    m_preset->setEnabled(on);
}

// Saving stops at the first empty field, puts "0" in it, sets its value to 0 and returns false.
// m_showing keeps the setText calls here from re-entering the change handlers.
bool CPageConfigCamera::DoDataExchange(bool save)
{
    if (!save) {
        m_showing = true;
        m_id->setText(QString::number(m_idValue));
        m_preset->setText(QString::number(m_presetValue));
        m_showing = false;
        return true;
    }
    for (QLineEdit* edit : {m_id, m_preset})
        if (edit->text().isEmpty()) {
            m_showing = true;
            CheckIntegerInput("");
            edit->setText(QStringLiteral("0"));
            edit->selectAll();
            edit->setFocus();
            m_showing = false;
            (edit == m_id ? m_idValue : m_presetValue) = 0;
            return false;
        }
    // toInt gives 0 for a number too large for an int.
    m_idValue = m_id->text().toInt();
    m_presetValue = m_preset->text().toInt();
    return true;
}

// Walks down by the remembered item names and returns null as soon as one step is missing. The
// caller holds the tree lock for as long as it uses the node.
CTreeNode* CPageConfigCamera::camera() const
{
    CTreeNode* list = config::node("Programm/RecorderList");
    CTreeNode* entry = list != nullptr ? list->findChild(m_entryItem.c_str()) : nullptr;
    CTreeNode* cameras = entry != nullptr ? entry->findChild("CameraList") : nullptr;
    return cameras != nullptr ? cameras->findChild(m_cameraItem.c_str()) : nullptr;
}

void CPageConfigCamera::noCamera()
{
    m_entryItem.clear();
    m_cameraItem.clear();
    m_scripts->setCurrentIndex(0);
    m_com->setCurrentIndex(0);
    m_scripts->setEnabled(false);
    m_idValue = 0;
    m_presetValue = 0;
    // The zeros are shown under m_showing, so clearing the page does not write them to a camera.
    UpdateData(false);
    enable();
}

void CPageConfigCamera::OnTreeSelection()
{
    m_entryItem.clear();
    m_cameraItem.clear();
    if (!m_tree->GetSelectedCamera()) {
        noCamera();
        return;
    }
    int script = 0;
    int com = 0;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* list = config::node("Programm/RecorderList");
        // The tree control supplies displayed names, so this search goes by the "Name" text; the
        // item names found are kept for later lookups by camera().
        CTreeNode* entry = tree.findItemByText(list, "Name", m_tree->SelectedRecorder().c_str());
        CTreeNode* cameras = entry != nullptr ? entry->findChild("CameraList") : nullptr;
        CTreeNode* cam = tree.findItemByText(cameras, "Name", m_tree->SelectedCamera().c_str());
        if (cam != nullptr) {
            m_entryItem = entry->name().str();
            m_cameraItem = cam->name().str();
            const QString file = QString::fromStdString(textAt(cam, {"SerialCommandFile"}));
            // A stored script that is not in the combo gives -1 from findText and is shown as
            // index 0. The stored name stays until the operator chooses an entry.
            script = file.isEmpty() ? 0 : std::max(0, m_scripts->findText(file));
            m_idValue = intAt(cam, {"SerialCommandID"});
            m_presetValue = intAt(cam, {"Preset"});
            com = intAt(cam, {"RecorderComPort"});
        }
    }
    if (!hasCamera()) {
        noCamera();
        return;
    }
    m_scripts->setEnabled(true);
    m_scripts->setCurrentIndex(script);
    m_com->setCurrentIndex(com);
    UpdateData(false);
    enable();
}

void CPageConfigCamera::OnScriptChanged()
{
    // Fetches the alarm position from its field, because choosing a script also writes Preset.
    UpdateData(true);
    if (!hasCamera()) {
        noCamera();
        return;
    }
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        CTreeNode* cam = camera();
        if (cam == nullptr) {
            m_entryItem.clear();
            m_cameraItem.clear();
        } else if (m_scripts->currentIndex() <= 0) {
            // Choosing no script stores an empty name, which OnTreeSelection reads back as index
            // 0; the position list and Preset stay as they are.
            config::setTextIn(cam, "SerialCommandFile", "");
        } else {
            CTreeNode* positions = cam->findChild("CamPosNameList");
            // The 24 position entries are created only while the list is empty, so existing ones
            // survive a change of script.
            if (positions != nullptr && positions->childCount() == 0)
                for (int i = 0; i < kPositions; ++i)
                    tree.createNumberedChild(positions, 0);
            config::setTextIn(cam, "SerialCommandFile", m_scripts->currentText().toStdString());
            config::setIntIn(cam, "Preset", m_presetValue);
        }
    }
    enable();
    UpdateData(false);
}

void CPageConfigCamera::OnComChanged()
{
    if (!hasCamera()) {
        m_com->setCurrentIndex(0);
        return;
    }
    TreeLock lock(CDataTree::instance());
    if (CTreeNode* cam = camera())
        config::setIntIn(cam, "RecorderComPort", m_com->currentIndex());
}

void CPageConfigCamera::OnIdChanged()
{
    if (!m_ready || m_showing)
        return;
    // The result is not checked: if the operator clears the field, the exchange sets the value to
    // 0, and that 0 is stored below.
    UpdateData(true);
    if (!hasCamera()) {
        m_idValue = 0;
        UpdateData(false);
        return;
    }
    TreeLock lock(CDataTree::instance());
    // Runs on each keystroke, so typing 12 stores 1 and then 12. The cap applies to the stored
    // number only: 1500 is stored as 1000 while the field keeps showing 1500.
    if (CTreeNode* cam = camera())
        config::setIntIn(cam, "SerialCommandID", std::min(m_idValue, 1000));
}

void CPageConfigCamera::OnPresetChanged()
{
    if (!m_ready || m_showing)
        return;
    UpdateData(true);
    if (!hasCamera()) {
        m_presetValue = 0;
        UpdateData(false);
        return;
    }
    TreeLock lock(CDataTree::instance());
    // As with the ID, only the stored number is limited here: typing 40 stores 36.
    if (CTreeNode* cam = camera())
        config::setIntIn(cam, "Preset", std::min(m_presetValue, 36));
}

bool CPageConfigCamera::OnQueryCancel()
{
    // The edits are already in the tree at this point; whether cancelling may go on is decided by
    // ConfirmDiscardOf alone.
    return ConfirmDiscardOf(this);
}

} // namespace ox
