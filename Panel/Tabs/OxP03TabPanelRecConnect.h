// The "Rekorder" page of the connect tab control: the recorders the user's
// group may see, as a list or, when a name holds a backslash, as a tree of
// folders; the Zentrix toggle, "Oeffnen" and the disconnection of splits
// the layout does not show.
#pragma once

#include <cstdint>
#include <string>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Skin/OxPStatic.h"
#include "ui/RecorderTreeCtrl.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

// What choosing a recorder does to the Zentrix toggle, its label and
// "Oeffnen"; `change` false leaves all of them as they are.
struct ZentrixChoice {
    bool change = false;
    bool toggleShown = true;
    bool toggleEnabled = false;
    bool toggleOn = false;
    bool labelShown = true;
    bool connectAsZentrix = false;
    bool openEnabled = false;
};
ZentrixChoice ChooseZentrixToggle(bool isZentrix, bool isHybrid, bool mayConnectZentrix, bool mayConnectRecorder);

class COxP03TabPanel_RecConnect : public COxP03TabPage {
public:
    static constexpr int kZentrixId = 4006;
    static constexpr int kListId = 4007;
    static constexpr int kOpenId = 4008;
    static constexpr int kTreeId = 4009;
    static constexpr int kDisconnectId = 4010;

    explicit COxP03TabPanel_RecConnect(IOxPPanelHost& host);
    bool OnInit() override;
    void Refresh(int) override { FillRecorders(); }
    void RetranslateTexts() override;
    void FillRecorders();
    void OnRecorderChosen();
    void Connect();
    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOff(int ctrlId, QWidget* control, const OxPMessage& msg) override;

    COxPListBox& List() { return m_list; }
    CRecorderTreeCtrl& Tree() { return m_tree; }
    COxPButton& OpenButton() { return m_open; }
    COxPButton& ZentrixToggle() { return m_zentrix; }
    COxPButton& DisconnectButton() { return m_disconnect; }
    COxPStatic& ZentrixLabel() { return m_zentrixLabel; }
    bool UsesTree() const { return m_useTree; }
    bool ConnectsAsZentrix() const { return m_connectAsZentrix; }
    const std::string& ChosenName() const { return m_chosenName; }

protected:
    QWidget* focusTarget() override;

private:
    void onTreeSelection();
    void onTreeDoubleClick();
    bool treeHasRecorder();

    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_open;
    COxPButton m_zentrix;
    COxPButton m_disconnect;
    bool m_connectAsZentrix = false;
    COxPStatic m_zentrixLabel;
    std::string m_chosenName;
    bool m_mayConnectZentrix = false;
    bool m_mayConnectRecorder = false;
    bool m_useTree = false;
    bool m_connectFlag = true;
    CRecorderTreeCtrl m_tree;
    CTreeNode* m_recorderListNode = nullptr;
    // The tree shows the recorders of the user's group only.
    class GroupFilter : public IRecorderTreeFilter {
    public:
        bool ShowRecorder(const CTreeNode* entry) override;
        int group = -1;
    };
    GroupFilter m_groupFilter;
};

} // namespace ox
