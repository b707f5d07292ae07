// The main panel's connect tab control: what the current split shows, a
// recorder (page "Rekorder"), a stored preset of the split layout
// ("Voreinstellung") or a virtual tour ("Virtueller Rundgang").
#pragma once

#include <QTimer>

#include <string>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Tabs/OxP03TabPanelRecConnect.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"

namespace ox {

class IOxPPanelHost;

// Stops the tour of the current split: on a recorder (State 1) command 53
// with InvalidateMode 4 and operation mode 0, else the selected splits are
// disconnected.
void StopTourOnCurrentSplit(IOxPPanelHost& host);

class COxP03TabPanel_Presets : public COxP03TabPage {
public:
    static constexpr int kListId = 4014;
    static constexpr int kOpenId = 4015;

    explicit COxP03TabPanel_Presets(IOxPPanelHost& host);
    bool OnInit() override;
    void Refresh(int) override { FillList(); }
    void RetranslateTexts() override;
    void FillList();
    void ApplySelected();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPListBox& List() { return m_list; }
    COxPButton& OpenButton() { return m_open; }

protected:
    QWidget* focusTarget() override { return &m_list; }

private:
    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_open;
    std::string m_chosen;
};

class COxP03TabPanel_VirtualWalk : public COxP03TabPage {
public:
    static constexpr int kListId = 4012;
    static constexpr int kOpenId = 4013;
    static constexpr int kStopId = 4014;
    static constexpr int kDisconnectWaitMs = 200;

    explicit COxP03TabPanel_VirtualWalk(IOxPPanelHost& host);
    bool OnInit() override;
    void Refresh(int) override { FillList(); }
    void RetranslateTexts() override;
    void FillList();
    // Disconnects the selected splits and starts the chosen tour when the
    // wait timer fires.
    void StartTour();
    // The steps after the wait: the tour into the split, operation mode 4,
    // its first step.
    void FinishTourStart();
    void StopTour();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPListBox& List() { return m_list; }
    COxPButton& OpenButton() { return m_open; }
    COxPButton& StopButton() { return m_stop; }
    QTimer& WaitTimer() { return m_wait; }

protected:
    QWidget* focusTarget() override { return &m_list; }

private:
    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_open;
    COxPButton m_stop;
    std::string m_tourName;
    int m_tourIndex = -1;
    QTimer m_wait;
};

class COxP03TabCtrlConnect : public COxPTabCtrl {
public:
    static constexpr int kCtrlId = 4003;

    explicit COxP03TabCtrlConnect(IOxPPanelHost& host);
    // On the main panel, behind the button that opens it; hidden.
    bool Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel);
    bool OnInit() override;
    void RefreshAllPages(int force);
    void RetranslateTexts();

    COxP03TabPanel_RecConnect& RecConnectPage() { return m_recConnect; }
    COxP03TabPanel_Presets& PresetsPage() { return m_presets; }
    COxP03TabPanel_VirtualWalk& TourPage() { return m_tours; }

private:
    BackBufferedPNGImage m_pageSet;
    COxP03TabPanel_RecConnect m_recConnect;
    COxP03TabPanel_Presets m_presets;
    COxP03TabPanel_VirtualWalk m_tours;
};

} // namespace ox
