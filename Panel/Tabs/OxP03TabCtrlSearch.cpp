/*
 * Builds the search tab control's two time pages and switches between its five pages. Both time
 * pages end in SeekSelected on the panel host: one passes the picked date and time, the other the
 * current position plus or minus unit times count. That position is read from the data tree for
 * each refresh or step, so it follows playback. The tab control owns the pages and gives them the
 * main panel before it creates the tabs. A mouse press that changes the tab makes the page being
 * left drop its split mark or cancels the selected splits' search.
 */
#include "Panel/Tabs/OxP03TabCtrlSearch.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

constexpr int kOpenImages = 0;
constexpr int kToggleImages = 4;
constexpr int kBackImages = 8;
constexpr int kForwardImages = 12;
constexpr int kFlagCancel = 11;
// The order is that of the Tab enum. Create and UpdateTexts pair names with pages by position, so
// a reordering has to be made in all three places.
constexpr const char* kTabNames[COxP03TabCtrlSearch::kTabCount] = {"Einfache Suche", "Schnellsuche", "Indexsuche",
                                                                   "Erweiterte Suche", "Findora"};

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// Stops before setting the alignment when the label can't be created. Callers chain the result
// with "ok &&", so the first failure also skips the labels after it.
bool makeLabel(COxPStatic& label, const char* text, QRect rect, QWidget* parent, bool right)
{
    if (!CreateStaticLabel(label, tr8(text), rect, parent))
        return false;
    if (right)
        label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return true;
}

} // namespace

// The lock is held until the value has been read out, since the node belongs to the shared tree
// and must not change in between.
int64_t CurrentPositionMs(IOxPPanelHost& host)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = nodeAt(host.GetCurrentSplitNode(), "TrackInfo/PosTime");
    return ox::int64Of(n, 0);
}

void PlacePicker(COxPDateTimeCtrl& picker, QWidget* parent, QRect rect, const char* tip)
{
    picker.setParent(parent);
    picker.setGeometry(rect);
    picker.SetDefaultFont();
    picker.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    picker.setToolTip(tr8(tip));
    picker.show();
}

void SetPickers(COxPDateTimeCtrl& date, COxPDateTimeCtrl& time, const CTimeStamp& stamp)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(stamp.toCTime()));
    date.setDate(t.date());
    time.setTime(t.time());
}

// Reverse of SetPickers, except that fractions of a second are lost on the way, so a stamp read
// back from the pickers can differ from the one put in. setDate takes the day first, then month
// and year.
CTimeStamp PickedStamp(const COxPDateTimeCtrl& date, const COxPDateTimeCtrl& time)
{
    const QDate d = date.date();
    const QTime t = time.time();
    CTimeStamp stamp;
    stamp.setDate(d.day(), d.month(), d.year(), t.hour(), t.minute(), t.second(), 0, false);
    return stamp;
}

// ---- Date and time

COxP03TabPanel_SimpleSearch::COxP03TabPanel_SimpleSearch(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_SimpleSearch::OnInit()
{
    bool ok = makeLabel(m_dateLabel, "Datum:", QRect(150, 15, 80, 16), this, true);
    m_date.setParent(this);
    m_date.setGeometry(237, 11, 80, 20);
    m_date.SetDefaultFont();
    // Has to follow SetDefaultFont, because the needed width depends on the font. The 80 pixels
    // set above are the minimum; the picker only ever grows.
    m_date.resize(std::max(m_date.width(), m_date.NeededWidth()), m_date.height());
    m_date.setToolTip(tr8("Auswahl des Spurdatums"));
    m_date.show();
    ok = ok && makeLabel(m_timeLabel, "Zeit:", QRect(150, 55, 80, 16), this, true);
    m_time.setParent(this);
    m_time.setGeometry(235, 51, 80, 20);
    m_time.SetDefaultFont();
    m_time.resize(std::max(m_time.width(), m_time.NeededWidth()), m_time.height());
    m_time.setToolTip(tr8("Auswahl der Spurzeit"));
    m_time.show();
    ok = ok && CreateServerButton(m_ok, this, QPoint(568, 65), kOkId, this, kOpenImages, false, "Datum/Zeit setzen");
    m_ok.setObjectName(QStringLiteral("ID_BTN_OK"));
    return ok;
}

void COxP03TabPanel_SimpleSearch::Refresh(int)
{
    int64_t start = 0, end = 0;
    // The range serves only as a test here. Without one the pickers keep what the user last
    // entered; with one they show the current split's position, not the range's start or end.
    if (!m_host.GetSelectedTimeRange(start, end))
        return;
    SetPickers(m_date, m_time, CTimeStamp(CurrentPositionMs(m_host)));
}

void COxP03TabPanel_SimpleSearch::UpdateTexts()
{
    m_dateLabel.SetText(tr8("Datum:"));
    m_timeLabel.SetText(tr8("Zeit:"));
    m_ok.SetToolTip(tr8("Datum/Zeit setzen"), true);
    m_date.setToolTip(tr8("Auswahl des Spurdatums"));
    m_time.setToolTip(tr8("Auswahl der Spurzeit"));
}

void COxP03TabPanel_SimpleSearch::JumpToDateTime()
{
    // Mode 0 marks a plain jump, while Step passes 8 or 9 for its direction.
    m_host.SeekSelected(PickedStamp(m_date, m_time), 0);
}

void COxP03TabPanel_SimpleSearch::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kOkId)
        JumpToDateTime();
}

// ---- Step width

namespace {

// Seconds per unit. The index is shared by all the unit tables and the buttons: index 1 is 3600,
// labelled "Stunden", on UnitButton(1). The count tables work the same way.
constexpr int kUnits[4] = {86400, 3600, 60, 1};
constexpr int kCounts[4] = {1, 5, 10, 30};
constexpr const char* kUnitNames[4] = {"Day", "Hour", "Minute", "Sekunde"};
constexpr const char* kUnitLabels[4] = {"Tage", "Stunden", "Minuten", "Sekunden"};
constexpr const char* kUnitTips[4] = {"Zeiteinheit: Tag", "Zeiteinheit: Stunde", "Zeiteinheit: Minute",
                                      "Zeiteinheit: Sekunde"};
constexpr const char* kCountNames[4] = {"1", "5", "10", "30"};
constexpr const char* kCountTips[4] = {"Schrittweite: 1", "Schrittweite: 5", "Schrittweite: 10",
                                       "Schrittweite: 30"};

} // namespace

COxP03TabPanel_StepWidth::COxP03TabPanel_StepWidth(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_StepWidth::OnInit()
{
    // Layout of m_labels: 0 is the unit heading, 1 to 4 the units, 5 the step heading, 6 to 9 the
    // counts. UpdateTexts relies on these positions.
    bool ok = makeLabel(m_labels[0], "Zeiteinheit", QRect(10, 4, 80, 19), this, true);
    for (int i = 0; ok && i < 4; ++i)
        ok = makeLabel(m_labels[static_cast<size_t>(1 + i)], kUnitLabels[i], QRect(125, 10 + 18 * i, 60, 19), this,
                       false);
    ok = ok && makeLabel(m_labels[5], "Schrittweite", QRect(240, 4, 100, 19), this, true);
    // The counts are bare digits, so they bypass translation here and UpdateTexts leaves them out.
    for (int i = 0; ok && i < 4; ++i)
        ok = CreateStaticLabel(m_labels[static_cast<size_t>(6 + i)], QString::fromLatin1(kCountNames[i]),
                               QRect(375, 10 + 18 * i, 60, 19), this);
    for (int i = 0; ok && i < 4; ++i) {
        COxPButton& u = UnitButton(i);
        ok = CreateServerButton(u, this, QPoint(105, 10 + 18 * i), kFirstUnitId + i, this, kToggleImages, true,
                                kUnitTips[i]);
        u.setObjectName(QString::fromLatin1(kUnitNames[i]));
        // Buttons join their group in index order, because UpdateData uses IndexOfChecked directly
        // as an index into kUnits and kCounts.
        m_unitGroup.Add(&u);
        COxPButton& c = CountButton(i);
        ok = ok && CreateServerButton(c, this, QPoint(355, 10 + 18 * i), kFirstCountId + i, this, kToggleImages,
                                      true, kCountTips[i]);
        c.setObjectName(QString::fromLatin1(kCountNames[i]));
        m_countGroup.Add(&c);
    }
    ok = ok && CreateServerButton(m_back, this, QPoint(550, 64), kBackId, this, kBackImages, false,
                                  "Einen Schritt zurueck");
    ok = ok && CreateServerButton(m_forward, this, QPoint(589, 64), kForwardId, this, kForwardImages, false,
                                  "Einen Schritt vorwaerts");
    // The literal is split since a hex escape takes every hex digit that follows: the "c" of "ck"
    // would otherwise become part of \xBC. The "r" in the next name is no hex digit, so that one
    // needs no split.
    m_back.setObjectName(QString::fromUtf8("Zur\xC3\xBC" "ck"));
    m_forward.setObjectName(QString::fromUtf8("Vorw\xC3\xA4rts"));
    if (!ok)
        return false;
    m_unitGroup.SelectOnly(&UnitButton(3));
    m_countGroup.SelectOnly(&CountButton(0));
    // UpdateData(false) below sets the buttons from these two values, so the page starts on
    // "Minuten" and 1, a step of 60 seconds.
    m_unit = 60;
    m_count = 1;
    UpdateData(false);
    return true;
}

bool COxP03TabPanel_StepWidth::UpdateData(bool save)
{
    if (save) {
        const int unit = m_unitGroup.IndexOfChecked();
        if (unit < 0 || unit > 3)
            return false;
        m_unit = kUnits[unit];
        const int count = m_countGroup.IndexOfChecked();
        if (count < 0 || count > 3)
            return false;
        m_count = kCounts[count];
        return true;
    }
    // Looks the stored values up in the tables: 3600 and 10 switch on UnitButton(1) and
    // CountButton(2). A value that isn't in its table leaves that group as it was.
    for (int i = 0; i < 4; ++i) {
        if (kUnits[i] == m_unit)
            m_unitGroup.SelectOnly(&UnitButton(i));
        if (kCounts[i] == m_count)
            m_countGroup.SelectOnly(&CountButton(i));
    }
    return true;
}

void COxP03TabPanel_StepWidth::UpdateTexts()
{
    m_labels[0].SetText(tr8("Zeiteinheit"));
    m_labels[5].SetText(tr8("Schrittweite"));
    for (int i = 0; i < 4; ++i) {
        m_labels[static_cast<size_t>(1 + i)].SetText(tr8(kUnitLabels[i]));
        UnitButton(i).SetToolTip(tr8(kUnitTips[i]), true);
        CountButton(i).SetToolTip(tr8(kCountTips[i]), true);
    }
    m_back.SetToolTip(tr8("Einen Schritt zurueck"), true);
    m_forward.SetToolTip(tr8("Einen Schritt vorwaerts"), true);
}

void COxP03TabPanel_StepWidth::Step(bool forward)
{
    const int64_t position = CurrentPositionMs(m_host);
    // Milliseconds, computed in 64 bits from the first factor on: 30 days give 30 * 86400 * 1000 =
    // 2,592,000,000, more than a 32-bit int can hold. A step of 10 hours is 36,000,000.
    const int64_t step = int64_t{m_count} * m_unit * 1000;
    m_host.SeekSelected(CTimeStamp(forward ? position + step : position - step),
                        forward ? kModeForward : kModeBackward);
}

void COxP03TabPanel_StepWidth::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    if (ctrlId == kBackId)
        Step(false);
    else if (ctrlId == kForwardId)
        Step(true);
}

// Ids 1001 to 1004 are units and 1005 to 1008 counts; any other id returns without a change.
// SelectOnly has to run before UpdateData, which reads unit and count back from the button left on
// in each group.
void COxP03TabPanel_StepWidth::OnSwitchedOn(int ctrlId, QWidget* control, const OxPMessage&)
{
    auto* button = static_cast<COxPButton*>(control);
    if (ctrlId >= kFirstUnitId && ctrlId < kFirstUnitId + 4)
        m_unitGroup.SelectOnly(button);
    else if (ctrlId >= kFirstCountId && ctrlId < kFirstCountId + 4)
        m_countGroup.SelectOnly(button);
    else
        return;
    UpdateData(true);
}

void COxP03TabPanel_StepWidth::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so the two boxes lie on top of the page background. The buttons
    // and labels are child widgets and appear above the boxes.
    COxP03TabPage::paintEvent(event);
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(QColor(223, 216, 236));
    p.drawRect(100, 4, 99, 79);
    p.drawRect(350, 4, 99, 79);
}

// ---- The tab control

COxP03TabCtrlSearch::COxP03TabCtrlSearch(IOxPPanelHost& host)
    : m_host(host), m_simple(host), m_stepWidth(host), m_index(host), m_extended(host), m_picture(host)
{
}

bool COxP03TabCtrlSearch::Create(QWidget* parent, COxPButton* owner, IMainPanel* mainPanel)
{
    for (COxP03TabPage* p :
         std::initializer_list<COxP03TabPage*>{&m_simple, &m_stepWidth, &m_index, &m_extended, &m_picture})
        p->SetMainPanel(mainPanel);
    // The entries stand in Tab enum order, so that GetCurrentTab yields values of that enum.
    return CreatePageTabs(*this, m_pageSet, parent, owner, kCtrlId, QPoint(202, 0),
                          QStringLiteral("COxP03TabCtrlSearch"),
                          {{&m_simple, kTabNames[0], "Panel for simple search"},
                           {&m_stepWidth, kTabNames[1], "Panel for quick search"},
                           {&m_index, kTabNames[2], "Panel for index search"},
                           {&m_extended, kTabNames[3], "Panel for extended search"},
                           {&m_picture, kTabNames[4], "Panel for pic search"}},
                          580, 585);
}

bool COxP03TabCtrlSearch::OnInit()
{
    if (COxPTabCtrl::OnInit())
        return true;
    ReportTabInitFailure("COxP03TabCtrlSearch::OnInit", "Panel\\Entities\\OxP03TabCtrlSearch", 263);
    return false;
}

void COxP03TabCtrlSearch::RefreshCurrentPage(int)
{
    const int current = GetCurrentTab();
    // Covers the case of no current tab as well as an index past the entries.
    if (current < 0 || current >= static_cast<int>(Entries().size()))
        return;
    if (COxPTabPage* page = Entries()[static_cast<size_t>(current)].page)
        page->Refresh(0);
}

void COxP03TabCtrlSearch::RefreshTab(int tab)
{
    if (tab < 0)
        tab = GetCurrentTab();
    if (tab < 0 || tab >= static_cast<int>(Entries().size()))
        return;
    // Pages are told apart by their window, not by tab number, so this choice doesn't depend on
    // the tab order. The marks are dropped for the host's current split only, whereas the cancel
    // command goes to all selected splits.
    QWidget* window = Entries()[static_cast<size_t>(tab)].page->GetWindow();
    if (window == &m_picture)
        m_picture.ResetSplitMark(m_host.GetCurrentIndex());
    else if (window == &m_index)
        m_index.ResetSplitMark(m_host.GetCurrentIndex());
    else
        m_host.SendCommandSelected(moxial::eCmdCancel, kFlagCancel);
}

void COxP03TabCtrlSearch::UpdateTexts()
{
    m_simple.UpdateTexts();
    m_stepWidth.UpdateTexts();
    m_index.UpdateTexts();
    m_extended.UpdateTexts();
    m_picture.UpdateTexts();
    RetranslateTabNames(*this, {std::begin(kTabNames), std::end(kTabNames)});
}

void COxP03TabCtrlSearch::mousePressEvent(QMouseEvent* event)
{
    // The old tab must be read before the base class handles the press and switches. Going from
    // "Findora" to "Indexsuche" calls RefreshTab(4), which resets the picture page's mark; leaving
    // "Schnellsuche" sends the cancel command. A press on the tab already open does nothing more.
    // If there was no tab before, -1 makes RefreshTab take the new one.
    const int old = GetCurrentTab();
    COxPTabCtrl::mousePressEvent(event);
    if (GetCurrentTab() != old)
        RefreshTab(old);
}

} // namespace ox
