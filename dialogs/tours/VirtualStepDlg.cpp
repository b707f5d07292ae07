/*
 * Edits one step of a tour, either as a wizard that creates it or as a tabbed sheet over an
 * existing one. Run appends or finds the step node, fills the fields and runs the modal loop; a
 * cancelled new step is removed from the list again. Selecting a camera just records the choice,
 * TakeChosenNames turns it into the names to store, and StoreStep checks the fields and writes
 * them to the step. m_newStep tells the two forms apart, and m_positions says whether the position
 * field applies to the camera.
 */
#include "dialogs/tours/VirtualStepDlg.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <strings.h>

#include "ui/RecorderTreeCtrl.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/files/ResourceNameList.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// The duration limit is the range of its box; the two limits below are enforced by valueChanged
// handlers instead.
constexpr int kMaxDurationSeconds = 1000;
constexpr int kMaxQuality = 4;
constexpr int kMaxPosition = 36;
// Wide enough that a typed number too large is taken and then clamped.
constexpr int kTypedMaximum = 99999;

QString trText(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// A spin box whose text field the page watches.
class NumberBox : public QSpinBox {
public:
    NumberBox(int maximum)
    {
        setRange(0, maximum);
        setAlignment(Qt::AlignRight);
        setGroupSeparatorShown(false);
    }
    using QSpinBox::lineEdit;
};

// The form layout makes the group the parent of the box, so Qt deletes the box with the group.
QGroupBox* group(const char* title, const char* label, QSpinBox* box)
{
    auto* g = new QGroupBox(trText(title));
    auto* form = new QFormLayout(g);
    form->addRow(trText(label), box);
    return g;
}

CTreeNode* cameraAt(CTreeNode* recorder, int index)
{
    CTreeNode* cameras = recorder ? recorder->child("CameraList") : nullptr;
    return cameras ? cameras->childAt(index) : nullptr;
}

// A camera counts as having positions when its SerialCommandFile is not empty; a null camera has
// none.
bool hasPositions(const CTreeNode* camera)
{
    return camera && !ox::textAt(camera, {"SerialCommandFile"}).empty();
}

// The recorder's camera named `name` ignoring case, or null.
CTreeNode* cameraNamed(CTreeNode* recorder, const std::string& name)
{
    CTreeNode* cameras = recorder ? recorder->child("CameraList") : nullptr;
    for (int i = 0; cameras && i < cameras->childCount(); ++i)
        if (strcasecmp(ox::textAt(cameras->childAt(i), {"Name"}).c_str(), name.c_str()) == 0)
            return cameras->childAt(i);
    return nullptr;
}

// Checks the text as typed, not the value. On failure the box is reset to 0, selected and focused,
// so the operator can retype at once.
bool checkBox(QSpinBox* box)
{
    if (ox::CheckIntegerInput(box->cleanText().toStdString()))
        return true;
    box->setValue(0);
    box->selectAll();
    box->setFocus();
    return false;
}

} // namespace

CVirtualWizardSheet::CVirtualWizardSheet(CDataTree& tree, const std::string& title, QWidget* parent)
    : QDialog(parent)
    , m_tree(tree)
    , m_pages(new QTabWidget(this))
    , m_cameras(new CRecorderTreeCtrl)
    , m_duration(new NumberBox(kMaxDurationSeconds))
    , m_quality(new NumberBox(kTypedMaximum))
    , m_position(new NumberBox(kTypedMaximum))
    , m_back(new QPushButton(trText("< Zurueck"), this))
    , m_next(new QPushButton(trText("Weiter >"), this))
    , m_finish(new QPushButton(trText("Fertig stellen"), this))
    , m_ok(new QPushButton(trText("OK"), this))
    , m_cancel(new QPushButton(trText("Abbrechen"), this))
{
    setWindowTitle(QString::fromStdString(title));
    m_cameras->SetTree(tree);
    // addTab gives the camera tree its parent. The tab order has to match StepEditorPage, whose
    // values are used as tab indexes.
    m_pages->addTab(m_cameras, trText("Auszuwaehlende Kamera"));
    auto* settings = new QWidget;
    auto* column = new QVBoxLayout(settings);
    column->addWidget(group("Zeitdauer", "Sekundeneingabe:", m_duration));
    column->addWidget(group("Qualitaet", "Kompressionsstufe:", m_quality));
    column->addWidget(group("Kamerastellung", "Anzufahrende Kameraposition:", m_position));
    column->addStretch(1);
    m_pages->addTab(settings, trText("Kameraeinstellungen"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* b : {m_back, m_next, m_finish, m_ok, m_cancel})
        row->addWidget(b);
    layout->addLayout(row);

    connect(m_cameras, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelChanged(); });
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == static_cast<int>(StepEditorPage::eSettings))
            OnSettingsActive();
        else
            m_cameras->setFocus();
    });
    // Clearing the duration puts 0 back at once.
    connect(static_cast<NumberBox*>(m_duration)->lineEdit(), &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty())
            m_duration->setValue(0);
    });
    // The inner setValue emits valueChanged again, but 4 passes the test and ends it. Typing 7
    // gives 4, selected so that the next digit replaces it.
    connect(m_quality, &QSpinBox::valueChanged, this, [this](int v) {
        if (v > kMaxQuality) {
            m_quality->setValue(kMaxQuality);
            m_quality->selectAll();
        }
    });
    connect(m_position, &QSpinBox::valueChanged, this, [this](int v) {
        if (v > kMaxPosition)
            m_position->setValue(kMaxPosition);
    });
    connect(m_next, &QPushButton::clicked, this, [this] { OnWizardNext(); });
    connect(m_back, &QPushButton::clicked, this, [this] { OnWizardBack(); });
    // OnWizardNext has already taken the chosen names, so Finish just stores them.
    connect(m_finish, &QPushButton::clicked, this, [this] {
        if (StoreStep())
            accept();
    });
    // With tabs the camera can be changed without passing through Next, so the names are taken
    // here.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        TakeChosenNames();
        if (StoreStep())
            accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CVirtualWizardSheet::Run(CTreeNode* tour, int step, StepEditorPage page)
{
    CTreeNode* steps = tour ? tour->child("CommandList") : nullptr;
    if (!steps)
        return false;
    std::string preselect;
    {
        TreeLock lock(m_tree);
        m_newStep = step < 0;
        if (m_newStep) {
            m_step = m_tree.createNumberedChild(steps, steps->childCount());
        } else {
            m_step = steps->childAt(step);
            CTreeNode* recorder = m_step ? ox::findRecorderEntry(m_tree, ox::textAt(m_step, {"RecorderName"}).c_str()) : nullptr;
            // Also covers a step index without a node, because recorder is null then too.
            if (!recorder)
                return false;
            m_duration->setValue(ox::intAt(m_step, "Time"));
            m_quality->setValue(ox::intAt(m_step, "Quality"));
            m_position->setValue(ox::intAt(m_step, "CameraPresets"));
            // StoreStep writes m_recorderName even when no camera is picked, so it has to start
            // out as the stored name.
            m_recorderName = ox::textAt(m_step, {"RecorderName"});
            const CTreeNode* camera = cameraAt(recorder, ox::intAt(m_step, "CamID"));
            // m_positions follows later selections, while m_stepPositions keeps describing the
            // stored camera for OnSettingsActive.
            m_stepPositions = m_positions = hasPositions(camera);
            // Recorder and camera name joined by a backslash: camera Gate of recorder Rec1 gives
            // Rec1\Gate.
            preselect = m_recorderName + "\\" + ox::textAt(camera, {"Name"});
        }
    }
    if (!m_step)
        return false;
    if (!m_newStep)
        m_cameras->SetPreselectedPath(preselect);
    m_cameras->Setup(ox::RecorderTreeKind::eCameras, false, nullptr);

    // Hiding the tab bar leads the wizard through Next, which insists on a chosen camera.
    m_pages->tabBar()->setVisible(!m_newStep);
    for (QPushButton* b : {m_back, m_next, m_finish})
        b->setVisible(m_newStep);
    m_ok->setVisible(!m_newStep);
    if (m_newStep)
        SetWizardButtons(false, false, false);
    m_pages->setCurrentIndex(m_newStep ? 0 : static_cast<int>(page));
    // setCurrentIndex signals just a change of page, so a sheet already standing on the settings
    // page is prepared here.
    if (m_pages->currentIndex() == static_cast<int>(StepEditorPage::eSettings))
        OnSettingsActive();
    // The zero timer fires from the event loop that exec() starts, so the callback finds the sheet
    // shown. onShown must be set before Run.
    if (onShown)
        QTimer::singleShot(0, this, [this] { onShown(*this); });
    if (exec() == QDialog::Accepted)
        return true;
    // A new step is in the tree from the start and has to be taken out. An existing one is written
    // by StoreStep alone, so cancelling needs no undo.
    if (m_newStep) {
        TreeLock lock(m_tree);
        steps->removeChild(m_step);
    }
    return false;
}

void CVirtualWizardSheet::SetWizardButtons(bool back, bool next, bool finish)
{
    m_back->setEnabled(back);
    m_next->setEnabled(next);
    m_finish->setEnabled(finish);
}

void CVirtualWizardSheet::OnSelChanged()
{
    m_haveChoice = m_cameras->GetSelectedCamera();
    if (m_haveChoice) {
        m_chosenRecorder = m_cameras->SelectedRecorder();
        m_chosenCamera = m_cameras->SelectedCamera();
        TreeLock lock(m_tree);
        CTreeNode* camera = cameraNamed(ox::findRecorderEntry(m_tree, m_chosenRecorder.c_str()), m_chosenCamera);
        // Updated at once, because the settings tab can be opened before OK takes the names.
        if (camera)
            m_positions = hasPositions(camera);
    }
    if (m_newStep)
        SetWizardButtons(false, m_haveChoice, false);
    // An existing step can be stored without a new choice, as its recorder name and CamID are
    // kept.
    m_ok->setEnabled(m_haveChoice || !m_newStep);
}

void CVirtualWizardSheet::TakeChosenNames()
{
    if (!m_haveChoice)
        return;
    TreeLock lock(m_tree);
    CTreeNode* recorder = ox::findRecorderEntry(m_tree, m_chosenRecorder.c_str());
    CTreeNode* camera = cameraNamed(recorder, m_chosenCamera);
    // When the camera has gone since it was selected, the names held so far stay in force.
    if (!camera)
        return;
    m_positions = hasPositions(camera);
    // The spelling comes from the tree node, because cameraNamed ignores case but StoreStep
    // compares exactly.
    m_cameraName = ox::textAt(camera, {"Name"});
    m_recorderName = ox::textAt(recorder, {"Name"});
}

void CVirtualWizardSheet::OnWizardNext()
{
    if (!m_haveChoice)
        return;
    TakeChosenNames();
    SetWizardButtons(true, false, true);
    m_pages->setCurrentIndex(static_cast<int>(StepEditorPage::eSettings));
}

void CVirtualWizardSheet::OnWizardBack()
{
    SetWizardButtons(false, m_haveChoice, false);
    m_pages->setCurrentIndex(static_cast<int>(StepEditorPage::eCamera));
}

void CVirtualWizardSheet::OnSettingsActive()
{
    m_position->setEnabled(m_positions);
    // The wizard leaves the number alone, so a position typed before Back is still there after
    // Next.
    if (m_newStep)
        return;
    if (m_positions) {
        TreeLock lock(m_tree);
        // Shows 0 when the stored camera had no positions, whatever number the step holds.
        m_position->setValue(m_stepPositions ? ox::intAt(m_step, "CameraPresets") : 0);
    } else {
        m_position->setValue(0);
    }
}

bool CVirtualWizardSheet::StoreStep()
{
    for (QSpinBox* box : {m_duration, m_quality, m_position}) {
        if (!checkBox(box)) {
            // checkBox has already marked the box; its page must be in front for the operator to
            // see it.
            m_pages->setCurrentIndex(static_cast<int>(StepEditorPage::eSettings));
            return false;
        }
    }
    // Writing starts after all three boxes have passed, so a rejected input leaves the step
    // unchanged.
    TreeLock lock(m_tree);
    m_step->child("RecorderName")->setText(m_recorderName.c_str());
    m_step->child("Time")->setInt(m_duration->value());
    m_step->child("Quality")->setInt(m_quality->value());
    m_step->child("CameraPresets")->setInt(m_position->value());
    // Empty when no camera was taken; CamID then stays as it is. Otherwise CamID becomes the
    // position in CameraList: with Gate and Yard listed, choosing Yard stores 1.
    if (!m_cameraName.empty()) {
        CTreeNode* recorder = ox::findRecorderEntry(m_tree, m_recorderName.c_str());
        CTreeNode* cameras = recorder ? recorder->child("CameraList") : nullptr;
        for (int i = 0; cameras && i < cameras->childCount(); ++i)
            if (m_cameraName == ox::textAt(cameras->childAt(i), {"Name"}))
                m_step->child("CamID")->setInt(i);
    }
    return true;
}

// Each call builds a new sheet, so no earlier choice carries over. The tree is captured by
// reference and must outlive the returned editor.
StepEditor virtualStepEditor(CDataTree& tree)
{
    return [&tree](QWidget* parent, CTreeNode* tour, int step, StepEditorPage page, const std::string& title) {
        CVirtualWizardSheet sheet(tree, title, parent);
        return sheet.Run(tour, step, page);
    };
}
