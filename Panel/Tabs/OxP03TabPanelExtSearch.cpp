/*
 * Builds the extended search page and turns its pickers, criterion boxes and texts into a search
 * filter in the data tree. Refresh fills the controls from the current recorder entry or track and
 * from the selected time range. The search buttons go through send, which first writes the filter
 * to the current split's node and then sends the command to the selected splits. Access to tree
 * nodes happens under the CDataTree lock. The rules for filling the boxes lie behind
 * IOxPCriterionBoxes, which may be unset; the boxes are then left alone.
 */
#include "Panel/Tabs/OxP03TabPanelExtSearch.h"

#include <QComboBox>

#include "Panel/Host/OxP03PanelHost.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "protocol/SplitCommands.h"

namespace ox {

namespace {

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

struct Place {
    int x, y;
};

constexpr Place kComboPlaces[4] = {{108, 47}, {108, 67}, {432, 47}, {432, 67}};
constexpr Place kTextPlaces[4] = {{220, 48}, {220, 68}, {543, 48}, {543, 67}};
constexpr const char* kComboTips[4] = {"Auswahl Erweitertes Kriterium 1", "Auswahl Erweitertes Kriterium 2",
                                       "Auswahl Erweitertes Kriterium 3", "Auswahl Erweitertes Kriterium 4"};
// Ordered start date, stop date, start time, stop time. OnInit and the picker array in UpdateTexts
// both rely on this order.
constexpr const char* kPickerTips[4] = {"Auswahl Startdatum", "Auswahl Endedatum", "Auswahl Startzeit",
                                        "Auswahl Endezeit"};
constexpr const char* kTextTips[4] = {"Eingabe Erweitertes Kriterium 1", "Eingabe Erweitertes Kriterium 2",
                                      "Eingabe Erweitertes Kriterium 3", "Eingabe Erweitertes Kriterium 4"};
struct LabelSpec {
    const char* text;
    int x, y, w, h;
};
constexpr LabelSpec kLabels[6] = {{"Erw. Kriterium 1", 10, 49, 90, 19}, {"Erw. Kriterium 2", 10, 71, 90, 19},
                                  {"Erw. Kriterium 3", 338, 49, 90, 19}, {"Erw. Kriterium 4", 338, 71, 90, 19},
                                  {"Start", 10, 4, 90, 15},             {"Stop", 10, 24, 90, 15}};
struct ButtonSpec {
    const char* name;
    int x, y;
    bool server;    // pictures of the image server, else of the page's set
    int firstImage; // of four
    const char* tip;
};
// The rows must stay in the order of the Button enum: the row number is used as the index into
// m_buttons, as the offset of the control id and as the index for new tool tips. With server
// false, firstImage counts within the twelve pictures loaded by LoadSearchPageImages, so 4 means
// its fifth to eighth picture.
constexpr ButtonSpec kButtons[COxP03TabPanel_ExtSearch::kButtonCount] = {
    {"IDC_BTN_SET_DATETIME_START", 271, 2, false, 0, "Startzeit setzen"},
    {"IDC_BTN_SET_DATETIME_STOP", 271, 23, false, 0, "Endezeit setzen"},
    {"IDC_BTN_RESET_DATETIME_START", 304, 2, false, 4, "Startzeit zurueck setzen"},
    {"IDC_BTN_RESET_DATETIME_STOP", 304, 23, false, 8, "Endezeit zurueck setzen"},
    {"IDC_BTN_DOITNOW", 614, 2, true, 0, "Suche starten"},
    // The creation keys, which the translation table holds.
    {"IDC_BTN_FINDPREVIOUS", 575, 25, true, 8, "vorangegangenes Bild"},
    {"IDC_BTN_FINDNEXT", 614, 25, true, 12, "Naechstes Bild"},
};

} // namespace

COxP03TabPanel_ExtSearch::COxP03TabPanel_ExtSearch(IOxPPanelHost& host) : m_host(host) {}

bool COxP03TabPanel_ExtSearch::OnInit()
{
    const bool showTop = COptionParser::instance().hasOption("showTop");
    for (int k = 0; k < 4; ++k) {
        COxPComboBox& c = Combo(k);
        c.setParent(this);
        c.setGeometry(kComboPlaces[k].x, kComboPlaces[k].y, 110, 20);
        c.SetDefaultFont();
        c.setMaxVisibleItems(8);
        c.setToolTip(tr8(kComboTips[k]));
        c.setObjectName(QStringLiteral("criterion %1").arg(k + 1));
        c.show();
        // Qt emits activated for a choice made by the user, not for a change made by code, so
        // filling a box does not come back through onComboChanged.
        QObject::connect(&c, QOverload<int>::of(&QComboBox::activated), this, [this, k] { onComboChanged(k); });
        if (showTop) {
            c.showPopup();
            c.hidePopup();
        }
        COxPEdit& t = Text(k);
        t.setParent(this);
        t.setGeometry(kTextPlaces[k].x, kTextPlaces[k].y, 110, 18);
        t.SetDefaultFont();
        t.setToolTip(tr8(kTextTips[k]));
        t.show();
    }
    bool ok = true;
    for (size_t i = 0; ok && i < m_labels.size(); ++i)
        ok = CreateStaticLabel(m_labels[i], tr8(kLabels[i].text),
                               QRect(kLabels[i].x, kLabels[i].y, kLabels[i].w, kLabels[i].h), this);
    PlacePicker(m_startDate, this, QRect(108, 2, 80, 20), kPickerTips[0]);
    PlacePicker(m_stopDate, this, QRect(108, 23, 80, 20), kPickerTips[1]);
    PlacePicker(m_startTime, this, QRect(189, 2, 80, 20), kPickerTips[2]);
    PlacePicker(m_stopTime, this, QRect(189, 23, 80, 20), kPickerTips[3]);
    FitPickerPair(m_startDate, m_startTime);
    FitPickerPair(m_stopDate, m_stopTime);
    // Must precede the button loop, because the buttons with server false take their pictures from
    // m_images. Once ok is false, no further labels or buttons are created.
    ok = ok && LoadSearchPageImages(m_images);
    for (int b = 0; ok && b < kButtonCount; ++b) {
        const ButtonSpec& s = kButtons[b];
        COxPButton& button = m_buttons[static_cast<size_t>(b)];
        // The control id is kFirstButtonId + b, and OnClicked subtracts the same base to get the
        // Button value back: id 4005 is 4001 + 4, which is kStart.
        if (s.server)
            ok = CreateServerButton(button, this, QPoint(s.x, s.y), kFirstButtonId + b, this, s.firstImage, false,
                                    s.tip);
        else
            ok = CreateImageButton(button, this, QPoint(s.x, s.y), kFirstButtonId + b, this, m_images, s.firstImage,
                                   false, s.tip);
        button.setObjectName(QString::fromLatin1(s.name));
    }
    return ok;
}

// The typed texts are dropped first, then the forced refresh fills boxes and texts again even
// though the source has not changed.
void COxP03TabPanel_ExtSearch::OnDeactivate()
{
    for (COxPEdit& t : m_texts)
        t.clear();
    Refresh(1);
}

void COxP03TabPanel_ExtSearch::OnActivate()
{
    Refresh(0);
}

// Fills the boxes only if the source changed, on the first call or when forced. The source is the
// current recorder entry or, without one, the split's TrackInfo node. Its pointer serves only as
// an identity to compare with the last one and is not followed after the lock is released.
void COxP03TabPanel_ExtSearch::Refresh(int force)
{
    const CTreeNode* source;
    bool haveTrack;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        source = m_host.GetCurrentRecorderEntry();
        if (!source)
            source = nodeAt(m_host.GetCurrentSplitNode(), "TrackInfo");
        haveTrack = m_host.GetCurrentTrackEntry() != nullptr;
    }
    // m_filled is needed because the first source may be null, just like the initial m_source;
    // without it the boxes would not be filled in that case.
    if (m_filled && source == m_source && force == 0)
        return;
    m_source = source;
    m_filled = true;
    if (m_boxes)
        for (int k = 0; k < 4; ++k)
            m_boxes->Fill(Combo(k), Text(k), k);
    int64_t start = 0, end = 0;
    // Without a time range or a track, the pickers keep what they show.
    if (m_host.GetSelectedTimeRange(start, end) && haveTrack) {
        SetPickers(m_startDate, m_startTime, CTimeStamp(start));
        SetPickers(m_stopDate, m_stopTime, CTimeStamp(end));
    }
}

// The other three boxes are passed along so that a criterion chosen twice can be detected.
void COxP03TabPanel_ExtSearch::onComboChanged(int k)
{
    if (!m_boxes)
        return;
    std::vector<COxPComboBox*> others;
    for (int i = 0; i < 4; ++i)
        if (i != k)
            others.push_back(&Combo(i));
    m_boxes->Changed(Combo(k), others, Text(k));
}

void COxP03TabPanel_ExtSearch::UpdateTexts()
{
    for (int k = 0; k < 4; ++k) {
        Combo(k).setToolTip(tr8(kComboTips[k]));
        Text(k).setToolTip(tr8(kTextTips[k]));
    }
    COxPDateTimeCtrl* pickers[4] = {&m_startDate, &m_stopDate, &m_startTime, &m_stopTime};
    for (int i = 0; i < 4; ++i)
        pickers[i]->setToolTip(tr8(kPickerTips[i]));
    for (size_t i = 0; i < m_labels.size(); ++i)
        m_labels[i].SetText(tr8(kLabels[i].text));
    for (int b = 0; b < kButtonCount; ++b)
        m_buttons[static_cast<size_t>(b)].SetToolTip(tr8(kButtons[b].tip), true);
}

CTimeStamp COxP03TabPanel_ExtSearch::GetStartTime() const
{
    return PickedStamp(m_startDate, m_startTime);
}

CTimeStamp COxP03TabPanel_ExtSearch::GetStopTime() const
{
    const CTimeStamp stop = PickedStamp(m_stopDate, m_stopTime);
    // Working in milliseconds, a picked stop of 10000 gives 11000, so the whole picked second
    // belongs to the range.
    return CTimeStamp(stop.toMs() + 1000);
}

// The position is checked against GetStopTime, which already includes the extra second. With a
// picked stop of 10000 ms the limit is 11000: a position of 10500 is taken, 11000 is refused and
// the pickers stay as they were.
void COxP03TabPanel_ExtSearch::SetStartFromPosition()
{
    const CTimeStamp position(CurrentPositionMs(m_host));
    if (position.toMs() >= GetStopTime().toMs()) {
        showMessage(Translate("Die Startzeit kann nicht groesser/gleich der Stopzeit sein! Aktion abgebrochen."),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    SetPickers(m_startDate, m_startTime, position);
}

void COxP03TabPanel_ExtSearch::SetStopFromPosition()
{
    const CTimeStamp position(CurrentPositionMs(m_host));
    // A position equal to the start is refused too, so the stop taken over here lies after the
    // picked start.
    if (position.toMs() <= GetStartTime().toMs()) {
        showMessage(Translate("Die Stopzeit kann nicht kleiner/gleich der Startzeit sein! Aktion abgebrochen."),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        return;
    }
    SetPickers(m_stopDate, m_stopTime, position);
}

// Writes the range and the criteria to the current split's node in one locked pass and flushes
// once at the end. Nodes that do not exist are skipped without a message, so a split without a
// SearchFilter still gets its times.
void COxP03TabPanel_ExtSearch::WriteSearchFilter()
{
    const int64_t start = GetStartTime().toMs();
    const int64_t stop = GetStopTime().toMs();
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (CTreeNode* n = nodeAt(split, "TrackMinTime"))
        n->setInt64Notify(start);
    if (CTreeNode* n = nodeAt(split, "TrackMaxTime"))
        n->setInt64Notify(stop);
    CTreeNode* filter = nodeAt(split, "SearchFilter");
    for (int k = 0; k < 4; ++k) {
        const QVariant data = Combo(k).currentData();
        // The item data is the criterion's index in the filter, not the row in the box. The
        // "<Keines>" and hyphen rows carry -1, and a box without a selection is treated the same
        // way; neither writes anything.
        const int index = data.isValid() ? data.toInt() : -1;
        const std::string text = Text(k).text().toStdString();
        if (index < 0 || text.empty())
            continue;
        // The box may have been filled before the recorder's list changed.
        CTreeNode* entry = filter && index < filter->childCount() ? filter->childAt(index) : nullptr;
        if (CTreeNode* item = entry ? entry->findChild("Item") : nullptr)
            item->setTextNotify(text.c_str());
    }
    tree.flushChanges();
}

// The filter has to be in the tree before the command goes out, since the command carries only its
// number and the search flag. The lock taken in WriteSearchFilter is released again before the
// command is sent.
void COxP03TabPanel_ExtSearch::send(int command)
{
    WriteSearchFilter();
    m_host.SendCommandSelected(command, kFlagSearch);
}

void COxP03TabPanel_ExtSearch::StartSearch()
{
    send(moxial::eCmdTrackBegin);
}

void COxP03TabPanel_ExtSearch::FindPrevious()
{
    send(moxial::eCmdPictureBack);
}

void COxP03TabPanel_ExtSearch::FindNext()
{
    send(moxial::eCmdPictureForward);
}

void COxP03TabPanel_ExtSearch::OnClicked(int ctrlId, QWidget*, const OxPMessage&)
{
    int64_t start = 0, end = 0;
    switch (ctrlId - kFirstButtonId) {
    case kSetStart:
        SetStartFromPosition();
        break;
    case kSetStop:
        SetStopFromPosition();
        break;
    // A reset takes only its own end of the selected range and leaves the other pair of pickers
    // alone. If there is no range, nothing changes.
    case kResetStart:
        if (m_host.GetSelectedTimeRange(start, end))
            SetPickers(m_startDate, m_startTime, CTimeStamp(start));
        break;
    case kResetStop:
        if (m_host.GetSelectedTimeRange(start, end))
            SetPickers(m_stopDate, m_stopTime, CTimeStamp(end));
        break;
    case kStart:
        StartSearch();
        break;
    case kPrevious:
        FindPrevious();
        break;
    case kNext:
        FindNext();
        break;
    default:
        break;
    }
}

} // namespace ox
