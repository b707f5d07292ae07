// The tour step editor: a two-page wizard for a new step (camera, then its
// settings), a tabbed sheet for an existing one. Modal, main thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "dialogs/tours/VirtualWalkDlg.h"

class CDataTree;
class CRecorderTreeCtrl;
class CTreeNode;
class QPushButton;
class QSpinBox;
class QTabWidget;

class CVirtualWizardSheet : public QDialog {
public:
    CVirtualWizardSheet(CDataTree& tree, const std::string& title, QWidget* parent = nullptr);

    // Edits step `step` of the tour (-1: a new one) starting on `page`; true
    // when the step was stored. False without showing anything when the
    // step's recorder is gone.
    bool Run(CTreeNode* tour, int step, StepEditorPage page);

    QTabWidget* pages() const { return m_pages; }
    CRecorderTreeCtrl* cameraTree() const { return m_cameras; }
    QSpinBox* durationBox() const { return m_duration; }
    QSpinBox* qualityBox() const { return m_quality; }
    QSpinBox* positionBox() const { return m_position; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* finishButton() const { return m_finish; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool isWizard() const { return m_newStep; }

    // Called with the sheet shown, before the modal loop runs (tests).
    std::function<void(CVirtualWizardSheet&)> onShown;

private:
    void OnSelChanged();
    void OnWizardNext();
    void OnWizardBack();
    void OnSettingsActive();
    void TakeChosenNames();
    bool StoreStep();
    void SetWizardButtons(bool back, bool next, bool finish);

    CDataTree& m_tree;
    CTreeNode* m_step = nullptr;
    bool m_newStep = false;
    bool m_positions = false;     // the chosen or stored camera has positions
    bool m_stepPositions = false; // the existing step's camera has positions
    bool m_haveChoice = false;
    std::string m_chosenRecorder, m_chosenCamera;
    std::string m_recorderName, m_cameraName;
    QTabWidget* m_pages;
    CRecorderTreeCtrl* m_cameras;
    QSpinBox* m_duration;
    QSpinBox* m_quality;
    QSpinBox* m_position;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// A step editor for the tour sheet that runs CVirtualWizardSheet.
StepEditor virtualStepEditor(CDataTree& tree);
