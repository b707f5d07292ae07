// The main panel's track tab control: tracks of the connected recorder
// (page "Rekorderspuren"), tracks on local disks ("Lokale Spuren") and
// tracks on backup media read as raw drives ("SCSI-Geraete").
#pragma once

#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <atomic>
#include <thread>
#include <vector>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Tabs/OxP03TabPanelRecTrack.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "tracks/drives/BackupMedium.h"

namespace ox {

class IOxPPanelHost;

// A fixed row of the local track page.
struct LocalTrackRow {
    const char* text;
    const char* right;
    int command;
};
const std::array<LocalTrackRow, 4>& LocalTrackRows();

class COxP03TabPanel_LocalTrack : public COxP03TabPage {
public:
    static constexpr int kListId = 4004;
    static constexpr int kOpenId = 4005;
    static constexpr uint32_t kGreyRef = 0x969696; // RGB(150, 150, 150)

    explicit COxP03TabPanel_LocalTrack(IOxPPanelHost& host);
    bool OnInit() override;
    void Refresh(int) override { FillList(); }
    void RetranslateTexts() override;
    void FillList();
    void OpenSelected();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPListBox& List() { return m_list; }
    COxPButton& OpenButton() { return m_open; }

protected:
    QWidget* focusTarget() override { return &m_list; }

private:
    bool selectedUsable(int& row);

    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_open;
};

// The texts of a backup track's row: device, "time date", pictures, name.
std::array<QString, 4> ScsiRowTexts(const BackupTrackEntry& track);

class COxP03TabPanel_Scsi : public COxP03TabPage {
public:
    static constexpr int kOpenId = 4001;
    static constexpr int kListId = 4002;

    explicit COxP03TabPanel_Scsi(IOxPPanelHost& host);
    ~COxP03TabPanel_Scsi() override;
    bool OnInit() override;
    void Refresh(int) override { ScanMedia(); }
    void RetranslateTexts() override;
    // Forgets the rows and scans the drives on a worker thread; the list
    // fills when the scan ends.
    void ScanMedia();
    // Opens the clicked row in the selected splits.
    void OpenSelected();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    QTreeWidget& List() { return m_list; }
    COxPButton& OpenButton() { return m_open; }
    int RowCount() const { return m_rowCount; }
    int ClickedRow() const { return m_clickedRow; }
    int OpenedRow() const { return m_openedRow; }
    // Scans whose result reached the list.
    int ScansShown() const { return m_scansShown; }
    bool Scanning() const { return m_scanning; }

protected:
    QWidget* focusTarget() override { return &m_list; }

private:
    void startScan();
    void showScan(std::vector<BackupTrackEntry> tracks);
    void onRowClicked(QTreeWidgetItem* item);

    IOxPPanelHost& m_host;
    QTreeWidget m_list;
    COxPButton m_open;
    int m_rowCount = 0;
    int m_clickedRow = -1;
    int m_openedRow = -1;
    int m_scansShown = 0;
    bool m_scanning = false;
    bool m_scanAgain = false;
    std::thread m_worker;
    // Set when the page goes: the scan stops before its next drive.
    std::atomic<bool> m_stopScan{false};
};

class COxP03TabCtrlTrack : public COxPTabCtrl {
public:
    static constexpr int kCtrlId = 4002;

    explicit COxP03TabCtrlTrack(IOxPPanelHost& host);
    bool Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel);
    bool OnInit() override;
    void RefreshAllPages(int force);
    void RetranslateTexts();

    COxP03TabPanel_RecTrack& RecTrackPage() { return m_recTrack; }
    COxP03TabPanel_LocalTrack& LocalPage() { return m_local; }
    COxP03TabPanel_Scsi& ScsiPage() { return m_scsi; }

private:
    BackBufferedPNGImage m_pageSet;
    COxP03TabPanel_RecTrack m_recTrack;
    COxP03TabPanel_LocalTrack m_local;
    COxP03TabPanel_Scsi m_scsi;
};

} // namespace ox
