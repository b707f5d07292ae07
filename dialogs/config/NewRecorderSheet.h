// CNewRecorderSheet: the recorder editor. As a wizard ("Neuer Rekorder") it
// creates a recorder list entry; as a sheet ("Rekorder bearbeiten") it edits
// one, opened at a chosen page. Values pass through the pages and are
// written back when the operator finishes. The entry is kept by its list
// item name and looked up again before anything is written: an entry removed
// meanwhile is not written, and a message says so.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dialogs/config/PropertySheet.h"
#include "dialogs/config/RecorderChecks.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class CTreeNode;

namespace ox {

// The recorder data request for the list entry of that item name: kDialogOk
// when the recorder answered and its data were stored. The program installs
// the data request dialog; without one the request is cancelled.
using RecorderDataRequest = std::function<int(QWidget* parent, const std::string& entryItem)>;
void SetRecorderDataRequest(RecorderDataRequest request);
int RequestRecorderData(QWidget* parent, const std::string& entryItem);

class CPageRecorderName : public CPropertyPage {
public:
    CPageRecorderName();
    bool OnSetActive() override;
    // Keeps the page, with a message, while RecorderNameProblem refuses the
    // name; Next also while another entry has it.
    bool OnKillActive() override;
    int OnWizardNext() override;
    void OnNameChanged();
    QLineEdit* name() const { return m_name; }
    bool duplicateCheck = false;
    std::string value;

private:
    // False after the message of a name RecorderNameProblem refuses.
    bool nameAccepted();

    QLineEdit* m_name;
};

class CPageRecorderAdress : public CPropertyPage {
public:
    CPageRecorderAdress();
    bool OnInitDialog() override;
    bool OnSetActive() override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    bool DoDataExchange(bool save) override;
    // Refuses to leave the page with an address that cannot work, and says why.
    bool OnKillActive() override;
    void OnAddressChanged();
    QLineEdit* address() const { return m_ip; }
    std::string ip;
    bool slow = true;
    bool nat = false;
    bool hybrid = false;

private:
    QLineEdit* m_ip;
    QCheckBox* m_slow;
    QCheckBox* m_nat;
    QCheckBox* m_hybrid;
};

class CPageRecorderConnection : public CPropertyPage {
public:
    CPageRecorderConnection();
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    void OnLan();
    QRadioButton* lan() const { return m_lan; }
    QRadioButton* dialUp() const { return m_dfue; }
    QListWidget* devices() const { return m_devices; }
    int mode = 0; // 0 LAN, 1 dial-up
    std::string phone;
    std::string user;
    std::string password;

private:
    QRadioButton* m_lan;
    QRadioButton* m_dfue;
    QLineEdit* m_phone;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QListWidget* m_devices;
};

class CPageRecorderPassword : public CPropertyPage {
public:
    CPageRecorderPassword();
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    void OnAutomatic();
    void OnFourEyes();
    void OnExtended();
    QCheckBox* automatic() const { return m_automatic; }
    QCheckBox* fourEyes() const { return m_fourEyes; }
    QCheckBox* extended() const { return m_extended; }
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }
    int32_t mode = 1;
    std::string user;
    std::string password;

private:
    void enable();
    QCheckBox* m_automatic;
    QCheckBox* m_fourEyes;
    QCheckBox* m_extended;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLabel* m_userLabel;
    QLabel* m_passwordLabel;
};

class CPageRecorderSettings : public CPropertyPage {
public:
    CPageRecorderSettings();
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    void OnZentrix();
    void OnTransChannel();
    void OnBackChannel();
    void OnCloseRelay();
    bool redirection = false;
    bool systemTime = false;
    bool exclusive = false;
    bool zentrix = false;
    bool preferZentrix = false;
    bool transChannel = false;
    int32_t comPort = 0;
    bool backChannel = false;
    bool closeRelay = false;
    int32_t relay = 0;
    bool autoMirror = false;
    bool autoMirrorZentrix = false;
    bool zentrixRecordingEnabled = false;

private:
    QCheckBox* m_redirection;
    QCheckBox* m_systemTime;
    QCheckBox* m_exclusive;
    QCheckBox* m_zentrix;
    QCheckBox* m_prefer;
    QCheckBox* m_trans;
    QComboBox* m_com;
    QLabel* m_comLabel;
    QCheckBox* m_back;
    QCheckBox* m_closeRelay;
    QComboBox* m_relay;
    QCheckBox* m_autoMirror;
    QCheckBox* m_autoMirrorZentrix;
};

class CPageRecorderRelais : public CPropertyPage {
public:
    CPageRecorderRelais();
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    int OnWizardBack() override;
    int OnWizardNext() override;
    void OnRelais();
    QLineEdit* nameEdit(int i) const { return m_names[static_cast<size_t>(i)]; }
    bool relais = false;
    std::array<std::string, 5> names;

private:
    QCheckBox* m_relais;
    std::array<QLineEdit*, 5> m_names{};
};

class CPageRecorderFinish : public CPropertyPage {
public:
    CPageRecorderFinish();
    bool OnInitDialog() override;
    bool OnSetActive() override;
    int OnWizardBack() override;
    QCheckBox* check() const { return m_check; }
    bool checkRecorder = true;

private:
    QCheckBox* m_check;
};

class CPageRecorderTracks : public CPropertyPage {
public:
    // The entry's item name in "Programm/RecorderList".
    explicit CPageRecorderTracks(std::string entryItem = {});
    bool OnInitDialog() override;
    void OnRowClicked(int row);
    void OnTrackChosen(int index);
    void OnDeleteLink();
    QTableWidget* list() const { return m_list; }
    QComboBox* combo() const { return m_combo; }
    QPushButton* deleteButton() const { return m_delete; }
    std::string entryItem;

private:
    void refill();
    QTableWidget* m_list;
    QComboBox* m_combo;
    QPushButton* m_delete;
    int m_row = -1;
};

// The pages of the recorder sheet, in order; the last one is the track page
// of an edited entry, or the finish page of the wizard.
enum RecorderSheetPage : int {
    kRecorderPageName = 0,
    kRecorderPageAddress = 1,
    kRecorderPageConnection = 2,
    kRecorderPagePassword = 3,
    kRecorderPageSettings = 4,
    kRecorderPageRelays = 5,
    kRecorderPageTracks = 6,
};

class CNewRecorderSheet : public CPropertySheet {
public:
    explicit CNewRecorderSheet(const std::string& caption, QWidget* parent = nullptr);
    // Null entry item: the wizard for a new entry; else that entry edited,
    // opened at page startPage (0..6). True when the values were written.
    bool Run(const std::string& entryItem, int startPage = 0);
    // The item name of the entry the sheet edits or made.
    const std::string& entryItem() const { return m_entryItem; }
    bool isNew() const { return m_new; }

    // Run in parts, for tests that drive the sheet.
    bool prepareRun(const std::string& entryItem, int startPage);
    bool finishRun(int result);

    CPageRecorderName* namePage() const { return m_name; }
    CPageRecorderAdress* addressPage() const { return m_address; }
    CPageRecorderConnection* connectionPage() const { return m_connection; }
    CPageRecorderPassword* passwordPage() const { return m_password; }
    CPageRecorderSettings* settingsPage() const { return m_settings; }
    CPageRecorderRelais* relaisPage() const { return m_relais; }
    CPageRecorderFinish* finishPage() const { return m_finish; }
    CPageRecorderTracks* tracksPage() const { return m_tracks; }

private:
    void load(CTreeNode* entry);
    void store(CTreeNode* entry);

    std::string m_entryItem;
    bool m_new = false;
    CPageRecorderName* m_name;
    CPageRecorderAdress* m_address;
    CPageRecorderConnection* m_connection;
    CPageRecorderPassword* m_password;
    CPageRecorderSettings* m_settings;
    CPageRecorderRelais* m_relais;
    CPageRecorderFinish* m_finish = nullptr;
    CPageRecorderTracks* m_tracks = nullptr;
};

// The entry of that item name in "Programm/RecorderList", or null. The
// caller holds the tree lock.
CTreeNode* RecorderEntryByItem(const std::string& entryItem);

} // namespace ox
