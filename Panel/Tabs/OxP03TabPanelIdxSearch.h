// The "Indexsuche" page of the search tab control: the event list of the
// current split's track, asked for with command 46 and filled when the list
// arrives in the split's folder; a double click or the previous and next
// buttons send the split to an event. Each split keeps its own request and
// list: a list that arrives while another split is shown waits for its split.
#pragma once

#include <array>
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

    static constexpr int kSplitCount = 32;

    explicit COxP03TabPanel_IdxSearch(IOxPPanelHost& host);
    ~COxP03TabPanel_IdxSearch() override;
    bool OnInit() override;
    // Leaving the page on the split it shows cancels that split's request; a
    // switch to another split keeps it.
    void OnDeactivate() override;
    void OnActivate() override;
    // Shows the current split's list.
    void Refresh(int) override;
    void UpdateTexts();

    void Request_GetIdxList();
    void FillEventList(int split);
    void GotoSelectedEvent();
    void StepEvent(int direction);
    // Escape cancels every pending request.
    void CheckEscape();
    // Cancels the shown split's request.
    void CancelRequest();
    // Cancels the request of that split (-1: of every split).
    void ResetSplitMark(int split);

    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    // Whether any split waits for its list.
    bool IsPending() const;
    // Whether the split waits for its event list here.
    bool IsBusy(int split) const;
    // The split whose list the page shows, -1 before any.
    int ShownSplit() const { return m_shown; }
    COxPListBox& List() { return m_list; }
    COxPButton& PrevButton() { return m_prev; }
    COxPButton& ListButton() { return m_listButton; }
    COxPButton& NextButton() { return m_next; }
    // The event times of the shown list's rows.
    const std::vector<int64_t>& EventTimes() const;

protected:
    bool event(QEvent* event) override;
    QWidget* focusTarget() override { return &m_list; }

private:
    enum class Shown { kNothing, kWaiting, kCancelled, kEvents };
    // One split's request and the list it brought.
    struct SplitList {
        CTreeWindowObserver observer;
        bool pending = false;
        Shown shown = Shown::kNothing;
        std::vector<IndexEvent> events;
        std::vector<int64_t> times;
        int row = -1;
    };

    int currentSplit() const;
    SplitList* listOf(int split);
    const SplitList* listOf(int split) const;
    void detachObservers();
    void detach(CTreeObserver* observer);
    void cancel(int split);
    void showSplit(int split);
    void drawShown();
    void listButtonIdle();

    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_prev;
    COxPButton m_listButton;
    COxPButton m_next;
    CTreeWindowObserver m_keyObserver;
    WindowHandle m_handle = 0;
    std::array<SplitList, kSplitCount> m_splits;
    int m_shown = -1;
    QString m_cancelled;
    QString m_idleTip;
    QString m_busyTip;
};

} // namespace ox
