// The base of the skinned tab controls: a strip of header pictures (one per
// selected tab) over a page area covered by the pages. Selecting a tab hides
// the other pages, shows the chosen one and swaps the header picture; a page
// can refuse to be left, and a mask of enabled tabs locks tabs out.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

#include "Panel/Controls/OxPListeners.h"
#include "Panel/Skin/OxPLastError.h"
#include "Panel/Skin/PNGImage.h"

namespace ox {

class COxPButton;
class COxPStatic;

struct OxPTabEntry {
    QString name;
    int headerId = 0;
    QRect header; // the caption's place and the tab's hit rectangle
    COxPTabPage* page = nullptr;
    bool owned = false; // the control deletes the page's window
    COxPStatic* caption = nullptr;
};

class COxPTabCtrl : public QWidget, public COxPLastError {
public:
    static constexpr int kInitialMask = 255;
    static constexpr uint32_t kCaptionRef = 2105376;
    static constexpr uint32_t kDisabledCaptionRef = 0x969696;

    explicit COxPTabCtrl(QWidget* parent = nullptr);
    ~COxPTabCtrl() override;

    bool Create(QWidget* parent, COxPButton* refreshButton, int ctrlId, int x, int y, BackBufferedPNGImage* pageSet,
                const QString& name, int threshold, const std::vector<OxPTabEntry>& entries, int initialTab,
                bool visible);
    // Initialises the panel of every page in tab order; false at the first
    // that fails.
    virtual bool OnInit();
    bool SelectTab(int index);
    int GetCurrentTab() const { return m_current; }
    // Greys the tabs outside the mask; the current page moves to the first
    // enabled tab, and is hidden when no tab is enabled.
    void SetEnabledMask(int mask);
    bool IsTabEnabled(int index) const;
    int EnabledMask() const { return m_mask; }
    void SetTabNames(const std::vector<OxPTabEntry>& names);

    const std::vector<OxPTabEntry>& Entries() const { return m_entries; }
    BackBufferedPNGImage& Headers() { return m_headers; }
    int GetDlgCtrlID() const { return m_ctrlId; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildCaptions();
    void deleteCaptions();
    void setCaptionBold(int index, bool bold);

    BackBufferedPNGImage m_headers;
    BackBufferedPNGImage* m_pageSet = nullptr; // the page background, for the area without a page
    std::vector<OxPTabEntry> m_entries;
    int m_current = -1;
    int m_mask = kInitialMask;
    uint32_t m_captionRef = kCaptionRef;
    COxPButton* m_refreshButton = nullptr;
    int m_ctrlId = 0;
};

} // namespace ox
