// The "Findora" page of the search tab control: searches the recorded
// pictures of one camera of the current split for changes inside the search
// rectangles drawn in the split picture. The page puts the split into search
// mode, takes a time range, turns the rectangles into the recorder's grid
// filter, asks for the result list with command 63 and lists the results as
// they arrive; a chosen result sends the split there with command 20.
#pragma once

#include <cstdint>

#include "Panel/Tabs/OxP03PicSearchResults.h"
#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Skin/OxPStatic.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

class CTimeStamp;
class CTreeNode;

namespace ox {

class IOxPPanelHost;

class COxP03TabPanel_PicSearch : public COxP03TabPage {
public:
    static constexpr int kListId = 1001;
    static constexpr int kPrevId = 2001;
    // The list and the next button share the id: buttons are told apart
    // by identity.
    static constexpr int kListButtonId = 2002;
    static constexpr int kNextId = 2002;
    static constexpr int kSetStartId = 4001;
    static constexpr int kSetStopId = 4002;
    static constexpr int kResetStartId = 4003;
    static constexpr int kResetStopId = 4004;
    static constexpr uint32_t kMsgResultPart = kWmUser + 5;
    static constexpr uint64_t kFromResultList = 1;
    // lParam of the page's own notice for a part already stored.
    static constexpr int64_t kFollowUp = 1;
    static constexpr int kFlagResultList = 5;
    // A full list: the recorder may hold more results.
    static constexpr int kFullList = 500;

    explicit COxP03TabPanel_PicSearch(IOxPPanelHost& host);
    ~COxP03TabPanel_PicSearch() override;
    bool OnInit() override;
    void OnDeactivate() override { SetSearchMode(false); }
    void OnActivate() override;
    // Binds the current split, puts it into search mode, empties the list
    // when the split's recorder or track changed, and proposes the range
    // once.
    void Refresh(int force) override;
    void UpdateTexts();

    CTimeStamp GetStartTime() const;
    // One second after the picked stop.
    CTimeStamp GetStopTime() const;
    void SetSearchMode(bool on);
    void StartPictureSearch();
    void WriteSearchFilter();
    void RequestResultList();
    void CancelResultList();
    // Reads the next part of the result list (one per call). A follow-up
    // (the page's own notice) that finds no part yet leaves the search running.
    void ProcessResultPart(bool followUp = false);
    void GotoResult();
    void StepResult(int direction);
    // Cancels the search when it was made for that split; the current
    // split's picture hides its search rectangles.
    void ResetSplitMark(int split);

    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    bool IsPending() const { return m_pending; }
    int ResultsSplit() const { return m_resultsSplit; }
    int BoundSplit() const { return m_boundSplit; }
    // Whether the split waits for its result list here.
    bool IsBusy(int split) const { return m_pending && m_resultsSplit == split; }
    int PartsRead() const { return m_parts; }
    const CPicSearchResults& Results() const { return m_results; }
    // The shown picture's time in the results' scale, taken at the request.
    int64_t ReferenceMs() const { return m_referenceMs; }
    COxPListBox& List() { return m_list; }
    COxPStatic& Information() { return m_info; }
    COxPButton& PrevButton() { return m_prev; }
    COxPButton& ListButton() { return m_listButton; }
    COxPButton& NextButton() { return m_next; }
    COxPButton& SetStartButton() { return m_setStart; }
    COxPButton& SetStopButton() { return m_setStop; }
    COxPButton& ResetStartButton() { return m_resetStart; }
    COxPButton& ResetStopButton() { return m_resetStop; }
    COxPDateTimeCtrl& StartDate() { return m_startDate; }
    COxPDateTimeCtrl& StopDate() { return m_stopDate; }
    COxPDateTimeCtrl& StartTime() { return m_startTime; }
    COxPDateTimeCtrl& StopTime() { return m_stopTime; }

protected:
    bool event(QEvent* event) override;
    QWidget* focusTarget() override { return &m_list; }

private:
    void bindCurrentSplit();
    void setPending(bool pending);
    void listButtonIdle();
    void enableResults(bool enabled);
    // Ends the search: observer off, parts removed (caller holds the tree lock).
    void releaseParts();
    void restoreCameras();
    void showResultInfo(int row, int rows);

    IOxPPanelHost& m_host;
    COxPStatic m_startLabel;
    COxPStatic m_stopLabel;
    COxPStatic m_info;
    COxPDateTimeCtrl m_startDate{COxPDateTimeCtrl::Kind::kDate};
    COxPDateTimeCtrl m_stopDate{COxPDateTimeCtrl::Kind::kDate};
    COxPDateTimeCtrl m_startTime{COxPDateTimeCtrl::Kind::kTime};
    COxPDateTimeCtrl m_stopTime{COxPDateTimeCtrl::Kind::kTime};
    BackBufferedPNGImage m_images;
    COxPButton m_setStart;
    COxPButton m_setStop;
    COxPButton m_resetStart;
    COxPButton m_resetStop;
    COxPListBox m_list;
    COxPButton m_prev;
    COxPButton m_listButton;
    COxPButton m_next;
    CTreeWindowObserver m_observer;
    WindowHandle m_handle = 0;
    bool m_pending = false;
    int m_parts = 0;
    CPicSearchResults m_results;
    int32_t m_toCome = 0;
    int32_t m_savedCameras = 0;
    int m_resultsSplit = -1;
    const CTreeNode* m_resultsSource = nullptr;
    int32_t m_resultsTrack = 0;
    const CTreeNode* m_source = nullptr;
    int32_t m_track = 0;
    int64_t m_referenceMs = 0;
    int m_boundSplit = -1;
    CTreeNode* m_boundFolder = nullptr;
    // The folder of the split the result list was asked of: its parts, the
    // camera restore and the cancel go there, whichever split is bound now.
    CTreeNode* m_resultsFolder = nullptr;
    bool m_defaultRange = true;
};

} // namespace ox
