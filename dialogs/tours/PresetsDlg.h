// The presets dialog: picks a preset of Programm/PreSetsList to load, names
// one to save, or deletes presets one after the other. The caller applies or
// stores the preset. Modal, main thread only.
#pragma once

#include <QDialog>

#include <string>

class CDataTree;
class QLineEdit;
class QListWidget;
class QPushButton;

enum class PresetsMode { eLoad = 0, eSave = 1, eDelete = 2 };

// Window title and OK text of a mode (German, untranslated); null for a mode
// outside the three.
struct PresetsModeTexts {
    const char* title;
    const char* okText;
    bool nameShown;
};
const PresetsModeTexts* presetsModeTexts(int mode);

class CDialogPresets : public QDialog {
public:
    CDialogPresets(CDataTree& tree, int mode, QWidget* parent = nullptr);

    // After OK: the preset picked (load) or named (save).
    const std::string& ResultName() const { return m_result; }

    QListWidget* list() const { return m_list; }
    QLineEdit* nameEdit() const { return m_nameEdit; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* closeButton() const { return m_close; }

private:
    void FillList();
    void OnSelChange();
    void OnNameChange();
    void OnOK();
    void DeletePreset();

    CDataTree& m_tree;
    int m_mode;
    QListWidget* m_list;
    QLineEdit* m_nameEdit;
    QPushButton* m_ok;
    QPushButton* m_close;
    std::string m_result;
};
