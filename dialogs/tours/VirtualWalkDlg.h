// The virtual-tour dialogs: choosing a tour to start (394), the tour list
// (386) and the tour sheet with its settings and step-list pages. Modal,
// main thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDataTree;
class CTreeNode;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

// Pages of the step editor.
enum class StepEditorPage { eCamera = 0, eSettings = 1 };

// Runs the step editor for a tour's step (-1: a new one) with a title;
// true when it stored the step. Without one, steps can only be deleted.
using StepEditor = std::function<bool(QWidget* parent, CTreeNode* tour, int step, StepEditorPage page,
                                      const std::string& title)>;

class CDialogChooseVirtualWalk : public QDialog {
public:
    explicit CDialogChooseVirtualWalk(CDataTree& tree, QWidget* parent = nullptr);

    const std::string& ChosenName() const { return m_name; }
    int ChosenIndex() const { return m_index; }

    QListWidget* list() const { return m_list; }
    QPushButton* okButton() const { return m_ok; }

private:
    void OnOK();

    QListWidget* m_list;
    QPushButton* m_ok;
    std::string m_name;
    int m_index = -1;
};

class CVirtualWalkSheet : public QDialog {
public:
    CVirtualWalkSheet(CDataTree& tree, const std::string& title, StepEditor stepEditor, QWidget* parent = nullptr);

    // Runs the sheet for the tour, or for a new one when null; Cancel undoes
    // every change to the tour (a new one is removed).
    void Run(CTreeNode* tour);

    // Widgets, for tests and for the modal loop's callers.
    QTabWidget* tabs() const { return m_tabs; }
    QLineEdit* nameEdit() const { return m_name; }
    QCheckBox* mirrorCheck() const { return m_mirror; }
    QSpinBox* intervalBox() const { return m_interval; }
    QTreeWidget* stepList() const { return m_steps; }
    QPushButton* newStepButton() const { return m_newStep; }
    QPushButton* editStepButton() const { return m_editStep; }
    QPushButton* deleteStepButton() const { return m_deleteStep; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Called with the sheet shown, before the modal loop runs (tests).
    std::function<void(CVirtualWalkSheet&)> onShown;

private:
    void LoadSettings();
    bool StoreSettings();
    void OnOK();
    void SetupList();
    void OnClickList(int row, int column);
    void EditStep(StepEditorPage page);
    void OnNewStep();
    void OnDeleteStep();
    void UpdateStepButtons();

    CDataTree& m_tree;
    StepEditor m_stepEditor;
    CTreeNode* m_tour = nullptr;
    int32_t m_storedWaitTime = 0;
    int m_lastRow = -1;
    QTabWidget* m_tabs;
    QLineEdit* m_name;
    QCheckBox* m_mirror;
    QSpinBox* m_interval;
    QTreeWidget* m_steps;
    QPushButton* m_newStep;
    QPushButton* m_editStep;
    QPushButton* m_deleteStep;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

class CDialogVirtualWalkList : public QDialog {
public:
    CDialogVirtualWalkList(CDataTree& tree, StepEditor stepEditor, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* closeButton() const { return m_close; }

    // Called with each tour sheet shown, before its modal loop runs (tests).
    std::function<void(CVirtualWalkSheet&)> onSheetShown;

private:
    void FillList();
    void OnNew();
    void OnEdit();
    void OnDelete();
    void RunSheet(CTreeNode* tour, const char* title);

    CDataTree& m_tree;
    StepEditor m_stepEditor;
    QListWidget* m_list;
    QPushButton* m_new;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_close;
};
