// The main panel's search tab control: jump to a date and time ("Einfache
// Suche"), step by a chosen width ("Schnellsuche"), the index search
// ("Indexsuche"), the extended search with range and criteria ("Erweiterte
// Suche") and the picture search ("Findora").
#pragma once

#include <array>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Tabs/OxP03TabPanelExtSearch.h"
#include "Panel/Tabs/OxP03TabPanelIdxSearch.h"
#include "Panel/Tabs/OxP03TabPanelPicSearch.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Skin/OxPStatic.h"

class CTimeStamp;

namespace ox {

class IOxPPanelHost;

// The current split's TrackInfo/PosTime (ms since 1601), 0 when none.
int64_t CurrentPositionMs(IOxPPanelHost& host);
// Places a right-aligned picker with its translated tool tip.
void PlacePicker(COxPDateTimeCtrl& picker, QWidget* parent, QRect rect, const char* tip);
// The picker pair shows the stamp, rounded to the second, in local time.
void SetPickers(COxPDateTimeCtrl& date, COxPDateTimeCtrl& time, const CTimeStamp& stamp);
// The picked local date and time, milliseconds 0.
CTimeStamp PickedStamp(const COxPDateTimeCtrl& date, const COxPDateTimeCtrl& time);

class COxP03TabPanel_SimpleSearch : public COxP03TabPage {
public:
    static constexpr int kDateId = 3001;
    static constexpr int kTimeId = 3002;
    static constexpr int kOkId = 4001;

    explicit COxP03TabPanel_SimpleSearch(IOxPPanelHost& host);
    bool OnInit() override;
    // The pickers take the current split's position while the selected
    // splits play a track.
    void Refresh(int force) override;
    void UpdateTexts();
    void JumpToDateTime();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPDateTimeCtrl& DatePicker() { return m_date; }
    COxPDateTimeCtrl& TimePicker() { return m_time; }
    COxPButton& OkButton() { return m_ok; }

private:
    IOxPPanelHost& m_host;
    COxPStatic m_dateLabel;
    COxPDateTimeCtrl m_date{COxPDateTimeCtrl::Kind::kDate};
    COxPStatic m_timeLabel;
    COxPDateTimeCtrl m_time{COxPDateTimeCtrl::Kind::kTime};
    COxPButton m_ok;
};

class COxP03TabPanel_StepWidth : public COxP03TabPage {
public:
    static constexpr int kFirstUnitId = 1001;
    static constexpr int kFirstCountId = 1005;
    static constexpr int kBackId = 1009;
    static constexpr int kForwardId = 1010;
    static constexpr int kModeForward = 8;
    static constexpr int kModeBackward = 9;

    explicit COxP03TabPanel_StepWidth(IOxPPanelHost& host);
    bool OnInit() override;
    void Refresh(int) override {}
    // save: unit and count from the buttons that are on (false when a group
    // has none); else the buttons from unit and count.
    bool UpdateData(bool save) override;
    void UpdateTexts();
    void Step(bool forward);
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    int Unit() const { return m_unit; }
    int Count() const { return m_count; }
    COxPButton& UnitButton(int i) { return m_units[static_cast<size_t>(i)]; }
    COxPButton& CountButton(int i) { return m_counts[static_cast<size_t>(i)]; }
    COxPButton& BackButton() { return m_back; }
    COxPButton& ForwardButton() { return m_forward; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IOxPPanelHost& m_host;
    int m_unit = 60;
    int m_count = 1;
    std::array<COxPStatic, 10> m_labels;
    std::array<COxPButton, 4> m_units;
    std::array<COxPButton, 4> m_counts;
    COxPButton m_back;
    COxPButton m_forward;
    COxPButtonGroup m_unitGroup;
    COxPButtonGroup m_countGroup;
};

class COxP03TabCtrlSearch : public COxPTabCtrl {
public:
    static constexpr int kCtrlId = 4001;
    enum Tab { kTabSimple, kTabStepWidth, kTabIndex, kTabExtended, kTabPicture, kTabCount };

    explicit COxP03TabCtrlSearch(IOxPPanelHost& host);
    bool Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel);
    bool OnInit() override;
    // Refreshes the current page (always with 0).
    void RefreshCurrentPage(int flag);
    // The search context changed for the page of `tab` (-1: the current):
    // the index and picture pages drop their mark for the current split,
    // any other page cancels the selected splits' search (61, 11).
    void RefreshTab(int tab);
    void UpdateTexts();

    COxP03TabPanel_SimpleSearch& SimplePage() { return m_simple; }
    COxP03TabPanel_StepWidth& StepWidthPage() { return m_stepWidth; }
    COxP03TabPanel_IdxSearch& IndexPage() { return m_index; }
    const COxP03TabPanel_IdxSearch& IndexPage() const { return m_index; }
    COxP03TabPanel_ExtSearch& ExtendedPage() { return m_extended; }
    COxP03TabPanel_PicSearch& PicturePage() { return m_picture; }
    const COxP03TabPanel_PicSearch& PicturePage() const { return m_picture; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    IOxPPanelHost& m_host;
    BackBufferedPNGImage m_pageSet;
    COxP03TabPanel_SimpleSearch m_simple;
    COxP03TabPanel_StepWidth m_stepWidth;
    COxP03TabPanel_IdxSearch m_index;
    COxP03TabPanel_ExtSearch m_extended;
    COxP03TabPanel_PicSearch m_picture;
};

} // namespace ox
