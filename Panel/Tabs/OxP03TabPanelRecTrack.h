// The "Rekorderspuren" page of the track tab control: the tracks of the
// recorder or Zentrix server the current split is connected to, of one kind
// (long-play, backup, saved), asked for once per track list and refilled
// when the list arrives in the settings tree.
#pragma once

#include <QMenu>

#include <array>
#include <cstdint>
#include <string>

#include "Panel/Tabs/OxP03TabPage.h"
#include "Panel/Controls/OxPButton.h"
#include "Panel/Controls/OxPStandardControls.h"
#include "Panel/Skin/OxPStatic.h"
#include "core/tree/TreeObserver.h"
#include "core/services/WindowPoster.h"

class CTreeNode;

namespace ox {

class IOxPPanelHost;

// The list text of a track of `sort` under `kind`: the whole name for kind
// 0, the name without its first two characters for kinds 1 and 2; empty
// when the track is not listed there.
std::string TrackRowText(const std::string& name, int sort, int kind);

class COxP03TabPanel_RecTrack : public COxP03TabPage, public IListBoxRightClick {
public:
    static constexpr int kListId = 4002;
    static constexpr int kOpenId = 4003;
    static constexpr int kFirstKindId = 4004;
    static constexpr int kMonitorACommand = 4001;
    static constexpr uint32_t kMsgTreeChanged = kWmUser + 5;

    explicit COxP03TabPanel_RecTrack(IOxPPanelHost& host);
    ~COxP03TabPanel_RecTrack() override;
    bool OnInit() override;
    void Refresh(int force) override;
    void RetranslateTexts() override;
    void FillList();
    void AddTrack(const std::string& name, int32_t id, int sort);
    void OpenSelected();
    void OnTreeChanged();
    // "Monitor A aufschalten": the next opening passes true.
    void ChooseMonitorA() { m_monitorA = 1; }

    void OnClicked(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage& msg) override;
    void OnListRightClick(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int screenX,
                          int screenY) override;

    COxPListBox& List() { return m_list; }
    COxPButton& OpenButton() { return m_open; }
    COxPButton& KindButton(int kind) { return m_kinds[static_cast<size_t>(kind)]; }
    int Kind() const { return m_kind; }
    int MonitorA() const { return m_monitorA; }
    bool RedirectionAllowed() const { return m_redirectionAllowed; }
    bool ObserverAttached() const { return m_observerAttached; }
    // The context menu as built by the last right click.
    QMenu* ContextMenu() { return m_menu.get(); }

protected:
    bool event(QEvent* event) override;
    QWidget* focusTarget() override { return &m_list; }

private:
    void onSelectionChanged();
    void attachObserver(CTreeNode* trackList, const char* description);
    void detachObserver();
    void addAll(CTreeNode* trackList, const char* idKey);

    IOxPPanelHost& m_host;
    COxPListBox m_list;
    COxPButton m_open;
    int m_monitorA = 0;
    // The recorder entry by name, looked up when used: the configuration
    // may delete an entry while the page shows it.
    CTreeNode* recorderEntry() const;
    std::string m_recorderName;
    // The recorder whose track list was asked for last.
    std::string m_askedRecorder;
    bool m_asked = false;
    bool m_zentrixMode = false;
    bool m_redirectionAllowed = false;
    bool m_zentrixServer = false;
    int64_t m_requestTime = 0;
    CTreeWindowObserver m_observer;
    bool m_observerAttached = false;
    WindowHandle m_handle = 0;
    std::unique_ptr<QMenu> m_menu;
    std::array<COxPStatic, 3> m_labels;
    std::array<COxPButton, 3> m_kinds;
    COxPButtonGroup m_kindGroup;
    int m_kind = 0;
};

} // namespace ox
