// The further configuration pages: foreign programs, hot keys, log-in, the
// single recorder and the management server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dialogs/config/PropertySheet.h"

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace ox {

class CHotKeyTable;

// Widgets, members and tree hold three separate copies of these settings: DoDataExchange moves
// between the first two, OnInitDialog and OnOK between the last two.
class CPageConfigForeignProgramms : public CPropertyPage {
public:
    explicit CPageConfigForeignProgramms(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void OnOK() override;
    bool OnQueryCancel() override;
    void OnModeClicked();
    void OnSplitNumberChanged();
    void OnQualityChanged();
    // i must be 0 to 3; the array access is not checked.
    QRadioButton* mode(int i) const { return m_modes[static_cast<size_t>(i)]; }
    QLineEdit* splitNumber() const { return m_split; }
    QLineEdit* quality() const { return m_quality; }

private:
    // The index of a button is the number stored in the tree, so the order must not change.
    std::array<QRadioButton*, 4> m_modes{};
    std::array<QRadioButton*, 3> m_records{};
    QLineEdit* m_split;
    QLineEdit* m_quality;
    QCheckBox* m_activate;
    int32_t m_mode = 0;
    // Counted from 1, as the user sees it; the tree holds one less.
    int32_t m_splitShown = 1;
    int32_t m_qualityValue = 0;
    int32_t m_recordMode = 0;
    bool m_activateValue = true;
    // True while the page itself writes the number fields, so that the change handlers do nothing.
    bool m_showing = false;
};

// Assigns key combinations to commands, group by group. Apply enters a combination in the table at
// once; OnOK has the table stored.
class CPageConfigHotKey : public CPropertyPage {
public:
    // The table is the program's unless another is given.
    explicit CPageConfigHotKey(CHotKeyTable* table = nullptr, QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnQueryCancel() override;
    void OnCategoryChanged();
    void OnCommandSelected();
    // Takes the combination of the key edit: key (virtual key) and
    // modifiers (1 shift, 2 control, 4 alt); 0 and 0 clear.
    void Apply(uint16_t key, uint16_t modifiers);
    void OnApply();
    QComboBox* categories() const { return m_categories; }
    QListWidget* commands() const { return m_commands; }
    QLineEdit* current() const { return m_current; }
    QKeySequenceEdit* keyEdit() const { return m_key; }

private:
    // Not owned; a table passed in must outlive the page.
    CHotKeyTable* m_table;
    QComboBox* m_categories;
    QListWidget* m_commands;
    QLineEdit* m_current;
    QKeySequenceEdit* m_key;
    QPushButton* m_apply;
};

// Keeps no copies of the settings: OnInitDialog fills the widgets from the tree, and OnOK reads
// them again.
class CPageConfigLogin : public CPropertyPage {
public:
    explicit CPageConfigLogin(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnQueryCancel() override;
    QCheckBox* autoLogin() const { return m_auto; }
    QLineEdit* user() const { return m_user; }
    QLineEdit* password() const { return m_password; }
    QCheckBox* usePreset() const { return m_usePreset; }
    QComboBox* presets() const { return m_presets; }
    QCheckBox* maximize() const { return m_maximize; }

private:
    QCheckBox* m_auto;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_usePreset;
    QComboBox* m_presets;
    QCheckBox* m_maximize;
};

// Deals only with the first entry of the recorder list. OnEdit hands that entry to runEditor with
// the tree unlocked; OnOK saves just the reconnect option.
class CPageConfigurateRecorderLight : public CPropertyPage {
public:
    explicit CPageConfigurateRecorderLight(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnQueryCancel() override;
    void OnEdit();
    void Refresh();
    QLabel* text() const { return m_text; }
    QPushButton* editButton() const { return m_edit; }
    QCheckBox* reconnect() const { return m_reconnect; }
    // Runs the recorder editor (empty item: a new entry). Tests replace it.
    std::function<bool(const std::string& entryItem)> runEditor;

private:
    QLabel* m_text;
    QPushButton* m_edit;
    QCheckBox* m_reconnect;
};

// DoDataExchange copies nothing here: it only refuses an empty port on saving, and OnOK takes the
// values from the widgets.
class CPageConfigVMSServer : public CPropertyPage {
public:
    explicit CPageConfigVMSServer(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void OnOK() override;
    bool OnQueryCancel() override;
    QLineEdit* address() const { return m_ip; }
    QLineEdit* port() const { return m_port; }
    QCheckBox* connectBox() const { return m_connect; }

private:
    QLineEdit* m_ip;
    QLineEdit* m_port;
    QCheckBox* m_connect;
};

} // namespace ox
