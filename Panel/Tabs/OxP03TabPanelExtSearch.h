// The extended search page of the search tab control: a time range from
// two date and two time pickers and up to four criteria of the recorder's
// search item list with their texts; start the search or step to the
// previous or next matching picture in the selected splits.
#pragma once

#include <array>
#include <vector>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Skin/OxPStatic.h"

class CTimeStamp;
class CTreeNode;

namespace ox {

class IOxPPanelHost;

// Fills and checks the criterion boxes with the search filter's shared
// rules: the rows "<Keines>", a hyphen line and the criteria (item data
// the criterion's index, -1 for the first two), and no criterion twice.
class IOxPCriterionBoxes {
public:
    virtual ~IOxPCriterionBoxes() = default;
    // Box k and its text from the current split's search item list and
    // SearchFilter.
    virtual void Fill(COxPComboBox& combo, COxPEdit& text, int k) = 0;
    // A new choice in `changed`; `others` are the other three boxes.
    virtual void Changed(COxPComboBox& changed, const std::vector<COxPComboBox*>& others, COxPEdit& text) = 0;
};

class COxP03TabPanel_ExtSearch : public COxP03TabPage {
public:
    static constexpr int kFirstComboId = 1001;
    static constexpr int kFirstTextId = 2001;
    static constexpr int kFirstPickerId = 3001;
    enum Button { kSetStart, kSetStop, kResetStart, kResetStop, kStart, kPrevious, kNext, kButtonCount };
    static constexpr int kFirstButtonId = 4001;
    static constexpr int kFlagSearch = 5;

    explicit COxP03TabPanel_ExtSearch(IOxPPanelHost& host);
    bool OnInit() override;
    void OnDeactivate() override;
    void OnActivate() override;
    void Refresh(int force) override;
    void UpdateTexts();
    void SetCriterionBoxes(IOxPCriterionBoxes* boxes) { m_boxes = boxes; }

    CTimeStamp GetStartTime() const;
    // One second after the picked stop.
    CTimeStamp GetStopTime() const;
    void SetStartFromPosition();
    void SetStopFromPosition();
    void WriteSearchFilter();
    void StartSearch();
    void FindPrevious();
    void FindNext();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPComboBox& Combo(int k) { return m_combos[static_cast<size_t>(k)]; }
    COxPEdit& Text(int k) { return m_texts[static_cast<size_t>(k)]; }
    COxPDateTimeCtrl& StartDate() { return m_startDate; }
    COxPDateTimeCtrl& StopDate() { return m_stopDate; }
    COxPDateTimeCtrl& StartTime() { return m_startTime; }
    COxPDateTimeCtrl& StopTime() { return m_stopTime; }
    COxPButton& PageButton(Button b) { return m_buttons[static_cast<size_t>(b)]; }

private:
    void send(int command);
    void onComboChanged(int k);

    IOxPPanelHost& m_host;
    std::array<COxPComboBox, 4> m_combos;
    std::array<COxPEdit, 4> m_texts;
    std::array<COxPStatic, 6> m_labels;
    COxPDateTimeCtrl m_startDate{COxPDateTimeCtrl::Kind::kDate};
    COxPDateTimeCtrl m_stopDate{COxPDateTimeCtrl::Kind::kDate};
    COxPDateTimeCtrl m_startTime{COxPDateTimeCtrl::Kind::kTime};
    COxPDateTimeCtrl m_stopTime{COxPDateTimeCtrl::Kind::kTime};
    BackBufferedPNGImage m_images;
    std::array<COxPButton, kButtonCount> m_buttons;
    const CTreeNode* m_source = nullptr;
    bool m_filled = false;
    IOxPCriterionBoxes* m_boxes = nullptr;
};

} // namespace ox
