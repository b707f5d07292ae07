// CPageConfigCamera: the configuration page "Kamerasteuerung": the camera
// script, the recorder's COM port, the camera ID and the alarm position of
// each camera, written at once. The camera is kept by its recorder's list
// item name and its own item name and looked up again before each write.
#pragma once

#include <string>
#include <vector>

#include "dialogs/config/PropertySheet.h"

class CRecorderTreeCtrl;
class QComboBox;
class QLineEdit;
class CTreeNode;

namespace ox {

// The script names of a "Cameras" folder: every file whose extension begins
// with exactly "ini", without that extension, each once, sorted.
std::vector<std::string> CameraScriptNames(const std::string& folder);

class CPageConfigCamera : public CPropertyPage {
public:
    explicit CPageConfigCamera(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool DoDataExchange(bool save) override;
    bool OnQueryCancel() override;

    void OnTreeSelection();
    void OnScriptChanged();
    void OnComChanged();
    void OnIdChanged();
    void OnPresetChanged();

    CRecorderTreeCtrl* tree() const { return m_tree; }
    QComboBox* scripts() const { return m_scripts; }
    QComboBox* com() const { return m_com; }
    QLineEdit* cameraId() const { return m_id; }
    QLineEdit* preset() const { return m_preset; }
    bool hasCamera() const { return !m_cameraItem.empty(); }

private:
    void enable();
    void noCamera();
    CTreeNode* camera() const;

    CRecorderTreeCtrl* m_tree;
    QComboBox* m_scripts;
    QComboBox* m_com;
    QLineEdit* m_id;
    QLineEdit* m_preset;
    std::string m_entryItem;
    std::string m_cameraItem;
    int m_idValue = 0;
    int m_presetValue = 0;
    bool m_ready = false;
    bool m_showing = false;
};

} // namespace ox
