// The "Indexsuche" page of the search tab control: the event list of the
// current split's track, asked for with command 46 and filled when the list
// arrives in the split's folder; a double click or the previous and next
// buttons send the split to an event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

namespace ox {

class IOxPPanelHost;

// One event of a split's TrackInfo/EventList.
struct IndexEvent {
    int32_t camera = 0;
    uint32_t event = 0;
    std::string text;
    int64_t timeMs = 0; // since 1601
    int32_t type = 0;
    int32_t picture = 0;
};

// The list row of an event: local time, date, text, camera, event number and
// the event type's name.
std::string IndexEventRow(const IndexEvent& e);
// The first row whose picture is not below the track position; -1 when none.
int FirstEventAtOrAfter(const std::vector<IndexEvent>& events, int32_t trackPos);

class COxP03TabPanel_IdxSearch : public COxP03TabPage {
public:
    static constexpr int kListId = 1001;
    static constexpr int kPrevId = 2001;
    static constexpr int kListButtonId = 2002;
    static constexpr int kNextId = 2003;
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;
    static constexpr uint64_t kFromEventList = 1;
    static constexpr uint64_t kFromKeyboard = 2;
    static constexpr int kCmdEventList = 46;
    static constexpr int kCmdGoToTime = 11;

    explicit COxP03TabPanel_IdxSearch(IOxPPanelHost& host);
    ~COxP03TabPanel_IdxSearch() override;
    bool OnInit() override;
    void OnDeactivate() override { CancelRequest(); }
    void Refresh(int) override {}
    void UpdateTexts();

    void Request_GetIdxList();
    void FillEventList();
    void GotoSelectedEvent();
    void StepEvent(int direction);
    void CheckEscape();
    void CancelRequest();
    // Cancels the request when it was made for that split.
    void ResetSplitMark(int split);

    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    bool IsPending() const { return m_pending; }
    int RequestSplit() const { return m_requestSplit; }
    // Whether the split waits for its event list here.
    bool IsBusy(int split) const { return m_pending && m_requestSplit == split; }
    COxPListBox& List() { return m_list; }
    COxPButton& PrevButton() { return m_prev; }
    COxPButton& ListButton() { return m_listButton; }
    COxPButton& NextButton() { return m_next; }
    const std::vector<int64_t>& EventTimes() const { return m_times; }

protected:
    bool event(QEvent* event) override;
    QWidget* focusTarget() override { return &m_list; }

private:
    void detachObservers();
    void setPending(bool pending);
    void listButtonIdle();

    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_prev;
    COxPButton m_listButton;
    COxPButton m_next;
    CTreeWindowObserver m_listObserver;
    CTreeWindowObserver m_keyObserver;
    WindowHandle m_handle = 0;
    bool m_pending = false;
    int m_requestSplit = -1;
    std::vector<int64_t> m_times;
    QString m_cancelled;
    QString m_idleTip;
    QString m_busyTip;
};

} // namespace ox
