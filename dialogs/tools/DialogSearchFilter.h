// Dialog 367 "Filterkriterien festlegen": the cameras a search of the current
// split covers and the texts of up to four extended criteria; OK writes them
// into the split's folder and asks the selected splits to take them over.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class CDataTree;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ox {

class ISplitOperations;

// The split command that takes over a new search filter.
constexpr int32_t kSplitCommandSearchFilter = 13;

constexpr int kFilterCameraCount = 24;
constexpr int kFilterCriterionCount = 4;

// The camera mask of the boxes: bit i for a checked box i.
uint32_t CameraMaskOf(const std::array<bool, kFilterCameraCount>& checked);

class CDialogSearchFilter : public QDialog {
public:
    CDialogSearchFilter(CDataTree& tree, ISplitOperations& splits, QWidget* parent = nullptr);

    std::string caption;

    int DoModal();
    void OnInitDialog();
    void OnAllCameras();
    void OnNoCamera();
    void OnCameraClicked();
    void accept() override;

    uint32_t cameraMask() const { return m_mask; }
    int criterionCount() const { return m_criteria; }
    QCheckBox* cameraBox(int i) const { return m_cameras[static_cast<size_t>(i)]; }
    QLabel* criterionLabel(int k) const { return m_labels[static_cast<size_t>(k)]; }
    QLineEdit* criterionValue(int k) const { return m_values[static_cast<size_t>(k)]; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* allButton() const { return m_all; }
    QPushButton* noneButton() const { return m_none; }

private:
    void readMask();

    CDataTree& m_tree;
    ISplitOperations& m_splits;
    uint32_t m_mask = 0;
    int m_criteria = 0;
    bool m_localTrack = false;
    std::array<QCheckBox*, kFilterCameraCount> m_cameras{};
    std::array<QLabel*, kFilterCriterionCount> m_labels{};
    std::array<QLineEdit*, kFilterCriterionCount> m_values{};
    QLabel* m_message;
    QPushButton* m_all;
    QPushButton* m_none;
    QPushButton* m_ok;
};

} // namespace ox
