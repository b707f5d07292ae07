/*
 * Edits the search filter of the current split: reads cameras and criteria from the tree into
 * widgets, keeps m_mask in step with the boxes, and writes both back on OK. DoModal runs
 * OnInitDialog before the dialog opens, and accept relies on the m_localTrack, m_criteria and
 * hidden rows set there. Node pointers are not kept between the two: each takes the tree lock and
 * looks the nodes up anew.
 */
#include "dialogs/tools/DialogSearchFilter.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "ui/DialogHost.h"
#include "ui/Translate.h"
#include "ui/CriterionCombo.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "ui/SplitOperations.h"
#include "platform/kernel/Mutex.h"
#include "core/tree/TreeValues.h"

namespace ox {

namespace {

} // namespace

// With boxes 0, 2 and 23 checked the result is 1 + 4 + 0x800000 = 0x800005. The highest bit is 23,
// so the value also fits the non-negative int32_t that accept stores.
uint32_t CameraMaskOf(const std::array<bool, kFilterCameraCount>& checked)
{
    uint32_t mask = 0;
    for (int i = 0; i < kFilterCameraCount; ++i)
        if (checked[static_cast<size_t>(i)])
            mask |= 1u << i;
    return mask;
}

CDialogSearchFilter::CDialogSearchFilter(CDataTree& tree, ISplitOperations& splits, QWidget* parent)
    : QDialog(parent), m_tree(tree), m_splits(splits), m_message(new QLabel(this)),
      m_all(new QPushButton(QStringLiteral("Alle"), this)), m_none(new QPushButton(QStringLiteral("Keinen"), this)),
      m_ok(nullptr)
{
    setWindowTitle(QStringLiteral("Filterkriterien festlegen"));
    auto* layout = new QVBoxLayout(this);
    auto* cameras = new QGroupBox(QStringLiteral("Kameras"), this);
    auto* cameraGrid = new QGridLayout(cameras);
    for (int i = 0; i < kFilterCameraCount; ++i) {
        m_cameras[static_cast<size_t>(i)] = new QCheckBox(cameras);
        // The grid fills column by column, eight rows each: box 10 lands in row 2, column 1. That
        // leaves row 8 free for the two buttons below.
        cameraGrid->addWidget(m_cameras[static_cast<size_t>(i)], i % 8, i / 8);
        // clicked is emitted for the user's clicks but not for setChecked, so filling the boxes in
        // OnInitDialog does not run this handler.
        connect(m_cameras[static_cast<size_t>(i)], &QCheckBox::clicked, this, [this] { OnCameraClicked(); });
    }
    auto* cameraButtons = new QHBoxLayout;
    cameraButtons->addWidget(m_all);
    cameraButtons->addWidget(m_none);
    cameraGrid->addLayout(cameraButtons, 8, 0, 1, 3);
    layout->addWidget(cameras);
    auto* criteria = new QGroupBox(QStringLiteral("Erweiterte Filterkriterien"), this);
    auto* criterionGrid = new QGridLayout(criteria);
    for (int k = 0; k < kFilterCriterionCount; ++k) {
        m_labels[static_cast<size_t>(k)] = new QLabel(criteria);
        m_values[static_cast<size_t>(k)] = new QLineEdit(criteria);
        criterionGrid->addWidget(m_labels[static_cast<size_t>(k)], k, 0);
        criterionGrid->addWidget(m_values[static_cast<size_t>(k)], k, 1);
    }
    m_message->setAlignment(Qt::AlignCenter);
    m_message->hide();
    criterionGrid->addWidget(m_message, kFilterCriterionCount, 0, 1, 2);
    layout->addWidget(criteria);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    // accept is virtual, so this connection reaches CDialogSearchFilter::accept, which writes the
    // filter before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_all, &QPushButton::clicked, this, [this] { OnAllCameras(); });
    connect(m_none, &QPushButton::clicked, this, [this] { OnNoCamera(); });
}

int CDialogSearchFilter::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

// Shows one of two layouts: with a recorder entry, cameras and criterion names come from the
// recorder's lists; without one, the boxes are numbered <1> to <24> and the names come from the
// split's own TrackInfo.
void CDialogSearchFilter::OnInitDialog()
{
    TranslateWindowTexts(this);
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    m_criteria = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        ISplitFolders& folders = m_splits.folders();
        const int index = folders.GetCurrentIndex();
        CTreeNode* split = folders.GetSplitNode(index);
        CTreeNode* mask = split ? split->child("Cameras") : nullptr;
        m_mask = uintOf(mask);
        CTreeNode* recorder = folders.GetRecorderEntry(index, false);
        m_localTrack = recorder == nullptr;
        // Rows start hidden and those with a criterion are shown again, so a second call leaves no
        // old row behind; accept also tests this state.
        for (int k = 0; k < kFilterCriterionCount; ++k) {
            m_labels[static_cast<size_t>(k)]->hide();
            m_values[static_cast<size_t>(k)]->hide();
        }
        if (recorder) {
            CTreeNode* cameraList = recorder->child("CameraList");
            const int cameraCount = cameraList ? cameraList->childCount() : 0;
            for (int i = 0; i < kFilterCameraCount; ++i) {
                QCheckBox* box = m_cameras[static_cast<size_t>(i)];
                // A camera the recorder does not list gets an empty, disabled and unchecked box,
                // so its bit drops out when the mask is read again: with 5 cameras and mask 0x23,
                // boxes 0 and 1 are checked, and readMask yields 0x03.
                const bool present = i < cameraCount;
                box->setText(present ? QString::fromUtf8(ox::textAt(cameraList->childAt(i), "Name").c_str())
                                     : QString());
                box->setEnabled(present);
                box->setChecked(present && (m_mask & (1u << i)) != 0);
            }
            CTreeNode* items = recorder->child("SearchItemList");
            // Not capped here, unlike the local case: a recorder with six criteria gives 6, while
            // four rows are filled. The loop bound keeps k inside the arrays.
            m_criteria = items ? items->childCount() : 0;
            for (int k = 0; k < std::min(m_criteria, kFilterCriterionCount); ++k) {
                m_labels[static_cast<size_t>(k)]->setText(
                    QString::fromUtf8(ox::textAt(items->childAt(k), "Name").c_str()));
                m_values[static_cast<size_t>(k)]->setText(
                    QString::fromUtf8(ox::textAt(SplitSearchFilterEntry(folders, index, k), "Item").c_str()));
                m_labels[static_cast<size_t>(k)]->show();
                m_values[static_cast<size_t>(k)]->show();
            }
        } else {
            for (int i = 0; i < kFilterCameraCount; ++i) {
                QCheckBox* box = m_cameras[static_cast<size_t>(i)];
                box->setText(QStringLiteral("<%1>").arg(i + 1));
                box->setEnabled(true);
                box->setChecked((m_mask & (1u << i)) != 0);
            }
            CTreeNode* items = findNodeByPath(split, "TrackInfo/SearchItemList");
            m_criteria = std::min(items ? items->childCount() : 0, kFilterCriterionCount);
            for (int k = 0; k < m_criteria; ++k) {
                char name[16];
                // Entries are found by name, not position: k = 2 looks for "00000002". A gap in
                // the numbering leaves that row hidden and the loop goes on.
                std::snprintf(name, sizeof name, "%08d", k);
                CTreeNode* item = items->child(name);
                if (!item)
                    continue;
                m_labels[static_cast<size_t>(k)]->setText(QString::fromUtf8(ox::textAt(item, "Name").c_str()));
                CTreeNode* filter = findNodeByPath(split, "SearchFilter");
                m_values[static_cast<size_t>(k)]->setText(
                    QString::fromUtf8(ox::textAt(filter ? filter->child(name) : nullptr, "Item").c_str()));
                m_labels[static_cast<size_t>(k)]->show();
                m_values[static_cast<size_t>(k)]->show();
            }
        }
    }
    m_message->setText(TrText("Es existieren keine erweiterten Suchkriterien!"));
    m_message->setVisible(m_criteria == 0);
    m_ok->setEnabled(m_mask != 0);
    CentreOver(*this, m_splits.currentSplitRect());
}

void CDialogSearchFilter::readMask()
{
    std::array<bool, kFilterCameraCount> checked{};
    for (int i = 0; i < kFilterCameraCount; ++i)
        checked[static_cast<size_t>(i)] = m_cameras[static_cast<size_t>(i)]->isChecked();
    m_mask = CameraMaskOf(checked);
}

void CDialogSearchFilter::OnCameraClicked()
{
    readMask();
    m_ok->setEnabled(m_mask != 0);
}

// setChecked does not emit clicked, so the mask has to be read explicitly. Disabled boxes are
// skipped, which keeps cameras the recorder lacks out of the mask.
void CDialogSearchFilter::OnAllCameras()
{
    for (QCheckBox* box : m_cameras)
        if (box->isEnabled())
            box->setChecked(true);
    readMask();
    m_ok->setEnabled(true);
}

void CDialogSearchFilter::OnNoCamera()
{
    for (QCheckBox* box : m_cameras)
        if (box->isEnabled())
            box->setChecked(false);
    readMask();
    m_ok->setEnabled(false);
}

void CDialogSearchFilter::accept()
{
    readMask();
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        ISplitFolders& folders = m_splits.folders();
        const int index = folders.GetCurrentIndex();
        CTreeNode* split = folders.GetSplitNode(index);
        if (CTreeNode* mask = split ? split->child("Cameras") : nullptr)
            mask->setIntNotify(static_cast<int32_t>(m_mask));
        CTreeNode* filter = split ? split->child("SearchFilter") : nullptr;
        // In the recorder case the count comes from the filter's own children, at most four. A
        // null filter gives 0, so childAt below is not reached with a null pointer.
        const int count = m_localTrack ? m_criteria : std::min(filter ? filter->childCount() : 0, kFilterCriterionCount);
        for (int k = 0; k < count; ++k) {
            // A local track's texts go back to the entries they came from.
            CTreeNode* entry = nullptr;
            if (!m_localTrack) {
                entry = filter->childAt(k);
            } else if (filter && !m_values[static_cast<size_t>(k)]->isHidden()) {
                // Rows with a criterion are written; for a hidden one entry stays null and the
                // stored text is left as it is.
                char name[16];
                std::snprintf(name, sizeof name, "%08d", k);
                entry = filter->child(name);
            }
            if (CTreeNode* item = entry ? entry->child("Item") : nullptr)
                item->setTextNotify(m_values[static_cast<size_t>(k)]->text().toUtf8().constData());
        }
        m_tree.flushChanges();
    }
    // Sent once the changes are flushed and the lock's scope has ended, so the new values are in
    // the tree before the selected splits are asked to take them over.
    m_splits.SendCommandSelected(kSplitCommandSearchFilter, 0);
    QDialog::accept();
}

} // namespace ox
