// What the pages of the main panel's connect and track tab controls share:
// the page slots of a skinned tab control, a listener that acts on clicks
// and switches, the keyboard focus for the page's list under the mouse, and
// the creation of a three-page tab control with its pages.
#pragma once

#include <QPoint>
#include <QString>

#include <array>
#include <vector>

#include "Panel/Controls/OxPListeners.h"
#include "Panel/Controls/OxPPanel.h"
#include "Panel/Controls/OxPTabCtrl.h"

namespace ox {

class COxPButton;
class IMainPanel;
class IOxPPanelHost;
struct PanelFacts;

// The tabs of the track tab control the current split allows: recorder
// tracks (bit 0), local tracks (bit 1), backup media (bit 2).
int TrackTabMask(const PanelFacts& facts, IOxPPanelHost& host);
// The tabs of the connect tab control: recorders (bit 0), presets (bit 1),
// tours (bit 2).
int ConnectTabMask(const PanelFacts& facts, IOxPPanelHost& host);
// The tab chosen for a mask: the first allowed, 0 when none is.
int FirstTabOfMask(int mask);

class COxP03TabPage : public COxPPanel, public COxPTabPage, public COxPSwitchListener {
public:
    // The page's own window size below the headers.
    static constexpr int kOpenButtonX = 355;
    static constexpr int kButtonY = 70;
    static constexpr int kStopButtonX = 315;

    QWidget* GetWindow() override { return this; }
    void OnDeactivate() override {}
    void OnActivate() override {}
    bool CanDeactivate() override { return true; }
    void SetPageParam(COxPTabCtrl* tabCtrl) override { m_tabCtrl = tabCtrl; }
    // The panel whose state is refreshed after an opening.
    void SetMainPanel(IMainPanel* panel) { m_mainPanel = panel; }
    // Sets the tool tips again in the current language.
    virtual void RetranslateTexts() {}

    void OnClicked(int, QWidget*, const OxPMessage&) override {}
    void OnSwitchedOn(int, QWidget*, const OxPMessage&) override {}
    void OnSwitchedOff(int, QWidget*, const OxPMessage&) override {}

protected:
    // The main panel refreshes its state when a tab was open.
    void refreshMainPanel();
    // Whether the page's tab is enabled (a page outside a tab control is).
    bool ownTabEnabled() const;
    // The control that takes the keyboard focus when the mouse moves over
    // the page.
    virtual QWidget* focusTarget() { return nullptr; }
    void mouseMoveEvent(QMouseEvent* event) override;

    COxPTabCtrl* m_tabCtrl = nullptr;
    IMainPanel* m_mainPanel = nullptr;
};

// A page of a tab control and the texts of its tab.
struct TabPageSpec {
    COxP03TabPage* page;
    const char* name;       // translated for the caption
    const char* windowName; // the page window's
};

// The track and connect tab controls stand right of the main panel's status
// labels (which end at x 250), so that the labels stay readable while a tab
// control shows.
constexpr int kTabControlX = 256;

// Creates the tab control on `parent` with its page background (SKINS
// `backgroundSkin`) in `pageSet`, one header picture per page from
// `firstHeaderSkin` on and W / pages wide hit rectangles, its pages below
// the header strip, tab 0 selected; then places it behind `owner`,
// initialises the pages and hides it. False when anything failed.
bool CreatePageTabs(COxPTabCtrl& tab, BackBufferedPNGImage& pageSet, QWidget* parent, COxPButton* owner,
                    int ctrlId, QPoint at, const QString& windowName, const std::vector<TabPageSpec>& pages,
                    int firstHeaderSkin = 590, int backgroundSkin = 593);
// Reports the failed initialisation of a page.
void ReportTabInitFailure(const char* place, const char* file, int line);
// The tab names of the pages again in the current language.
void RetranslateTabNames(COxPTabCtrl& tab, const std::vector<const char*>& names);

// Enables or disables a button (a disabled toggle keeps its switch).
void EnableButton(COxPButton& button, bool enabled);
// Whether the button is not disabled.
bool IsButtonEnabled(const COxPButton& button);

// A page button from four pictures of the image server starting at
// `firstImage`, with a translated tool tip.
bool CreateServerButton(COxPButton& button, QWidget* parent, QPoint at, int ctrlId, COxPControlListener* owner,
                        int firstImage, bool toggle, const char* tooltip);
// The same from the pictures of `set`.
bool CreateImageButton(COxPButton& button, QWidget* parent, QPoint at, int ctrlId, COxPControlListener* owner,
                       BackBufferedPNGImage& set, int firstImage, bool toggle, const char* tooltip);
// The twelve pictures of the search pages' set and reset buttons.
bool LoadSearchPageImages(BackBufferedPNGImage& images);

} // namespace ox
