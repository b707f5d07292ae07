/*
 * Runs a picture search over a time range and one camera for the current split, and lists the
 * hits. Switching the list button on checks the range, writes the filter, narrows the split's
 * camera mask and puts the command into the data tree. The observer on the result array then posts
 * a message to the page, which reads the parts one at a time until the search ends, restores the
 * mask and goes to a hit. The bound members follow the current split, while the results members
 * stay with the split that was searched, so cancelling and going to a result still reach its
 * folder.
 */
#include "Panel/Tabs/OxP03TabPanelPicSearch.h"

#include <QListWidget>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "ui/SplitOperationMode.h"
#include "Panel/Tabs/OxP03PicSearchGrid.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "protocol/SplitCommands.h"
#include "core/tree/SplitState.h"
#include "core/tree/TreeValues.h"
#include "Panel/Skin/ImageServer.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

constexpr int kPrevImages = 8;
constexpr int kListImages = 24;
constexpr int kNextImages = 12;
constexpr int kFlagStop = 5;
constexpr int kFlagCancel = 11;
// Rectangles after the fourth are left out of the filter data and keep their coordinates in the
// tree.
constexpr int kMaxRectangles = 4;
// The tool tips of the step buttons: their meaning on this page.
constexpr const char* kPrevTip = "vorangegangenes Ergebnis";
constexpr const char* kNextTip = "naechstes Ergebnis";
constexpr const char* kListTip = "Suche starten";
// The tool tips of the time buttons and the date and time pickers.
constexpr const char* kSetStartTip = "Startzeit setzen";
constexpr const char* kSetStopTip = "Endezeit setzen";
constexpr const char* kResetStartTip = "Startzeit zurueck setzen";
constexpr const char* kResetStopTip = "Endezeit zurueck setzen";
constexpr const char* kPickerTips[4] = {"Auswahl Startdatum", "Auswahl Endedatum", "Auswahl Startzeit",
                                        "Auswahl Endezeit"};

QString tr8(const char* german)
{
    return QString::fromUtf8(Translate(german));
}

// Texts translated once, at the first page's construction, and shared.
struct SharedTexts {
    QString cancelled, idle, busy, none;
};

// GotoResult recognises the cancelled and none rows by comparing their text with these strings, so
// such rows must be filled from here. The static keeps the first translation for the life of the
// program.
const SharedTexts& sharedTexts()
{
    static const SharedTexts texts{tr8("Abgebrochen ..."), tr8("Liste anfordern"),
                                   tr8("Liste anfordern abbrechen (Esc)!"), tr8("Keine")};
    return texts;
}

// A missing path is skipped silently. The callers hold the tree lock and flush the changes
// themselves.
void setIntMarked(CTreeNode* folder, const char* path, int32_t value)
{
    if (CTreeNode* n = nodeAt(folder, path))
        n->setIntNotify(value);
}

// Announces a node whose value stays as it is, so that its observers react to something written
// elsewhere. The caller holds the tree lock.
void markChanged(CTreeNode* folder, const char* path)
{
    if (CTreeNode* n = nodeAt(folder, path))
        n->notifyChanged();
}

// What the split's picture output says of the shown picture.
struct ShownPicture {
    bool present = false;
    int64_t timeMs = 0; // since 1601
    int32_t camera = -1;
    bool headerFlag = false;
};

// Copies the facts out under the output's lock, so callers work on a snapshot. Without an output
// the defaults stand: time 0, camera -1, header flag false.
ShownPicture shownPicture(CPictureOutput* output)
{
    ShownPicture p;
    if (!output)
        return p;
    output->lock(false);
    p.present = true;
    p.timeMs = output->pictureTimeMs;
    p.camera = output->pictureInfo.cameraNumber;
    p.headerFlag = output->pictureInfo.flagBit0;
    output->unlock(false);
    return p;
}

} // namespace

COxP03TabPanel_PicSearch::COxP03TabPanel_PicSearch(IOxPPanelHost& host) : m_host(host)
{
    sharedTexts();
}

COxP03TabPanel_PicSearch::~COxP03TabPanel_PicSearch()
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The observer is taken out before the window handle is given up below, so the tree has no
        // target left that names a dead window.
        tree.removeInterface(&m_observer);
        tree.flushChanges();
    }
    if (m_handle)
        if (CQtWindowPoster* poster = CQtWindowPoster::instance())
            poster->unregisterWindow(m_handle);
}

bool COxP03TabPanel_PicSearch::OnInit()
{
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    bool ok = CreateStaticLabel(m_startLabel, tr8("Start"), QRect(336, 48, 90, 15), this);
    ok = ok && CreateStaticLabel(m_stopLabel, tr8("Stop"), QRect(336, 68, 90, 15), this);
    ok = ok && CreateStaticLabel(m_info, QString(), QRect(10, 5, 140, 45), this);
    m_info.setObjectName(QStringLiteral("result information"));
    PlacePicker(m_startDate, this, QRect(434, 47, 80, 20), kPickerTips[0]);
    PlacePicker(m_stopDate, this, QRect(434, 67, 80, 20), kPickerTips[1]);
    PlacePicker(m_startTime, this, QRect(515, 47, 80, 20), kPickerTips[2]);
    PlacePicker(m_stopTime, this, QRect(515, 67, 80, 20), kPickerTips[3]);
    FitPickerPair(m_startDate, m_startTime);
    FitPickerPair(m_stopDate, m_stopTime);
    ok = ok && LoadSearchPageImages(m_images);
    struct PageButton {
        COxPButton& button;
        const char* name;
        int x, y, id, firstImage;
        const char* tip;
    };
    // The two set buttons share the images starting at 0; the reset buttons start at 4 and 8 in
    // the same loaded set, which is why the images are loaded first.
    const PageButton pageButtons[] = {
        {m_setStart, "IDC_BTN_SET_DATETIME_START", 597, 47, kSetStartId, 0, kSetStartTip},
        {m_setStop, "IDC_BTN_SET_DATETIME_STOP", 597, 67, kSetStopId, 0, kSetStopTip},
        {m_resetStart, "IDC_BTN_RESET_DATETIME_START", 630, 47, kResetStartId, 4, kResetStartTip},
        {m_resetStop, "IDC_BTN_RESET_DATETIME_STOP", 630, 67, kResetStopId, 8, kResetStopTip},
    };
    for (const PageButton& b : pageButtons) {
        ok = ok && CreateImageButton(b.button, this, QPoint(b.x, b.y), b.id, this, m_images, b.firstImage, false,
                                     b.tip);
        b.button.setObjectName(QString::fromLatin1(b.name));
    }
    m_list.setParent(this);
    m_list.setGeometry(170, 5, 150, 85);
    m_list.SetDefaultFont();
    m_list.setFrameShape(QFrame::Box);
    m_list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list.setObjectName(QStringLiteral("result list"));
    // Stays disabled until bindCurrentSplit finds the searched split shown or a search delivers
    // its end.
    m_list.setEnabled(false);
    m_list.show();
    QObject::connect(&m_list, &QListWidget::itemDoubleClicked, this, [this] { GotoResult(); });
    ok = ok && CreateServerButton(m_prev, this, QPoint(575, 25), kPrevId, this, kPrevImages, false, kPrevTip);
    m_prev.setObjectName(QStringLiteral("Goto Previous Index"));
    ok = ok && CreateServerButton(m_listButton, this, QPoint(575, 2), kListButtonId, this, kListImages, true,
                                  kListTip);
    m_listButton.setObjectName(QStringLiteral("Goto List Index"));
    ok = ok && CreateServerButton(m_next, this, QPoint(614, 25), kNextId, this, kNextImages, false, kNextTip);
    m_next.setObjectName(QStringLiteral("Goto Next Index"));
    EnableButton(m_prev, false);
    EnableButton(m_next, false);
    // The message and the source value must match what event() filters on. The handle comes from
    // the registration at the top of this method, so this cannot move ahead of it.
    m_observer.setTarget(m_handle, kMsgResultPart, kFromResultList, 0);
    return ok;
}

void COxP03TabPanel_PicSearch::UpdateTexts()
{
    m_startLabel.SetText(tr8("Start"));
    m_stopLabel.SetText(tr8("Stop"));
    m_prev.SetToolTip(tr8(kPrevTip), true);
    m_listButton.SetToolTip(tr8(kListTip), true);
    m_next.SetToolTip(tr8(kNextTip), true);
    m_setStart.SetToolTip(tr8(kSetStartTip), true);
    m_setStop.SetToolTip(tr8(kSetStopTip), true);
    m_resetStart.SetToolTip(tr8(kResetStartTip), true);
    m_resetStop.SetToolTip(tr8(kResetStopTip), true);
    COxPDateTimeCtrl* pickers[4] = {&m_startDate, &m_stopDate, &m_startTime, &m_stopTime};
    for (int i = 0; i < 4; ++i)
        pickers[i]->setToolTip(tr8(kPickerTips[i]));
}

CTimeStamp COxP03TabPanel_PicSearch::GetStartTime() const
{
    return PickedStamp(m_startDate, m_startTime);
}

CTimeStamp COxP03TabPanel_PicSearch::GetStopTime() const
{
    // The added second makes the picked stop second part of the range. With 10:15:30 picked for
    // both start and stop, the range is 1000 ms long and still passes the test that start lies
    // before stop.
    return CTimeStamp(PickedStamp(m_stopDate, m_stopTime).toMs() + 1000);
}

void COxP03TabPanel_PicSearch::OnActivate()
{
    // Comes before Refresh, because bindCurrentSplit may switch the rectangle selection on again
    // when the searched split has an empty list.
    m_host.SelectSearchRect(false);
    Refresh(0);
}

// Keeps the wait cursor in step with m_pending, which blocks GotoResult and StepResult while a
// list is on its way.
void COxP03TabPanel_PicSearch::setPending(bool pending)
{
    m_pending = pending;
    if (pending)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void COxP03TabPanel_PicSearch::listButtonIdle()
{
    m_listButton.SetCheck(false, true);
    m_listButton.SetToolTip(sharedTexts().idle, true);
}

void COxP03TabPanel_PicSearch::enableResults(bool enabled)
{
    m_list.setEnabled(enabled);
    EnableButton(m_prev, enabled);
    EnableButton(m_next, enabled);
}

// Results belong to the split they were searched in: on another split the list stays visible but
// disabled, and it is enabled again when that split returns.
void COxP03TabPanel_PicSearch::bindCurrentSplit()
{
    const int current = m_host.GetCurrentIndex();
    if (current == m_resultsSplit) {
        enableResults(true);
        if (m_list.count() == 0)
            m_host.SelectSearchRect(true);
    } else {
        enableResults(false);
    }
    CTreeNode* folder = m_host.GetCurrentSplitNode();
    if (folder != m_boundFolder) {
        // The old split has to leave search mode while m_boundFolder and m_boundSplit still name
        // it; after the assignments below it could no longer be reached. Refresh then switches the
        // new split on.
        SetSearchMode(false);
        m_boundFolder = folder;
        m_boundSplit = current;
    }
}

// Does nothing when the bound split is already in the wanted state, so repeated Refresh calls
// write no commands. Switching off touches a split in search mode alone and leaves other modes as
// they are.
void COxP03TabPanel_PicSearch::SetSearchMode(bool on)
{
    if (!m_boundFolder)
        return;
    const int32_t mode = m_host.SplitOperationMode(m_boundSplit);
    int32_t next = kModeSearch;
    if (on) {
        if (mode == kModeSearch)
            return;
    } else {
        if (mode != kModeSearch)
            return;
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The mode to return to is not remembered but derived from the split's state: the Zentrix
        // state gives the Zentrix mode, anything else the normal one. The lock covers just this
        // read and is released before the host is called.
        next = intAt(m_boundFolder, "State") == kSplitStateZentrix ? kModeZentrix : kModeNormal;
    }
    m_host.SetSplitOperationMode(m_boundSplit, next);
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // Written without a notice; the two announced nodes below follow in the same flush, so
        // their observers find this value already set.
        if (CTreeNode* n = nodeAt(m_boundFolder, "View/TrackingCoord"))
            n->setInt(on ? 1 : 0);
        if (CTreeNode* n = nodeAt(m_boundFolder, "View/DecoderCommand"))
            n->setIntNotify(on ? 8 : 9);
        markChanged(m_boundFolder, "View/PictureMode");
        tree.flushChanges();
    }
    if (CPictureOutput* output = m_host.SplitPictureOutput(m_boundSplit))
        output->setSearchRectangles(on);
}

void COxP03TabPanel_PicSearch::Refresh(int)
{
    bindCurrentSplit();
    SetSearchMode(true);
    const CTreeNode* source = nullptr;
    int32_t track = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // The source serves as an identity to compare, not to read from: the recorder entry if
        // there is one, otherwise the split's own TrackInfo folder.
        source = m_host.GetCurrentRecorderEntry();
        if (!source)
            source = nodeAt(m_boundFolder, "TrackInfo");
        track = intAt(m_host.GetCurrentSplitNode(), "Connection/TrackID");
    }
    if (source != m_source || track != m_track) {
        m_source = source;
        m_track = track;
        // Old results are dropped just when the searched split is shown and its source or track
        // differs from the one searched. A look at another split and back therefore keeps the
        // list.
        if (m_host.GetCurrentIndex() == m_resultsSplit && (source != m_resultsSource || track != m_resultsTrack)) {
            m_list.clear();
            m_info.SetText(QString());
        }
    }
    // The range is proposed once. The flag stays set while no time range can be had, so a later
    // Refresh tries again, and after that the user's picks are left alone.
    if (!m_defaultRange)
        return;
    int64_t position = 0;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // Without the node the position stays 0.
        if (CTreeNode* n = nodeAt(m_boundFolder, "TrackInfo/PosTime"))
            position = int64Of(n);
    }
    int64_t start = 0, end = 0;
    // Without a split in playback the proposal waits for one; while the
    // tracks' time range is not known (empty) it is the day around the
    // position.
    if (!m_host.GetSelectedTimeRange(start, end))
        return;
    if (end <= start) {
        start = INT64_MIN;
        end = INT64_MAX;
    }
    const SearchRange range = DefaultSearchRange(position, start, end);
    SetPickers(m_startDate, m_startTime, CTimeStamp(range.start));
    SetPickers(m_stopDate, m_stopTime, CTimeStamp(range.stop));
    m_defaultRange = false;
}

// Reached when the list button has been switched on. A range that fails the check sends no
// command, and the button is set back.
void COxP03TabPanel_PicSearch::StartPictureSearch()
{
    int64_t rangeStart = 0, rangeEnd = 0;
    // An empty range is one not known yet: no track limits to check.
    const bool haveRange = m_host.GetSelectedTimeRange(rangeStart, rangeEnd) && rangeEnd > rangeStart;
    // Both times are read through the getters, so the stop checked here is the same one, with its
    // extra second, that WriteSearchFilter later puts into the tree.
    const int64_t start = GetStartTime().toMs();
    const int64_t stop = GetStopTime().toMs();
    const SearchRangeCheck check = haveRange ? CheckSearchRange(start, stop, rangeStart, rangeEnd)
                                   : start >= stop ? SearchRangeCheck::kStartNotBeforeStop
                                                   : SearchRangeCheck::kOk;
    if (check != SearchRangeCheck::kOk) {
        showMessage(Translate(check == SearchRangeCheck::kStartNotBeforeStop
                                  ? "Die Startzeit kann nicht groesser/gleich der Stopzeit sein! Aktion abgebrochen."
                                  : "Suchzeitraum liegt ausserhalb der Spurgrenzen. Aktion abgebrochen."),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        // The click has already checked the button, so a refused search must uncheck it or it
        // would look as if a request were running.
        listButtonIdle();
        return;
    }
    m_host.SendCommandSelected(moxial::eCmdStop, kFlagStop);
    RequestResultList();
}

// Writes the time limits, fits the search rectangles to the grid and builds the filter data from
// them. It has to run before the search command is written, since the command is carried out with
// what the folder holds.
void COxP03TabPanel_PicSearch::WriteSearchFilter()
{
    const int64_t start = GetStartTime().toMs();
    const int64_t stop = GetStopTime().toMs();
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* n = nodeAt(m_boundFolder, "TrackMinTime"))
            n->setInt64Notify(start);
        if (CTreeNode* n = nodeAt(m_boundFolder, "TrackMaxTime"))
            n->setInt64Notify(stop);
        tree.flushChanges();
    }
    // Read between the two tree locks, so that the output's lock is not taken while the tree's is
    // held. The header flag decides how many rows the grid has.
    const int32_t rows = SearchGridRows(shownPicture(m_host.SplitPictureOutput(m_host.GetCurrentIndex())).headerFlag);
    oxp::ScopedLock<CDataTree> lock(tree);
    std::vector<GridCells> cells;
    CTreeNode* list = nodeAt(m_boundFolder, "SearchFilterRect");
    for (int i = 0; list && i < list->childCount() && i < kMaxRectangles; ++i) {
        CTreeNode* item = list->childAt(i);
        auto coordinate = [item](const char* name) { return doubleAt(item, {name}); };
        const GridCells c =
            SearchRectCells({coordinate("ltx"), coordinate("lty"), coordinate("rbx"), coordinate("rby")}, rows);
        // The cells are turned back into coordinates and stored, so the rectangle in the tree
        // covers just the cells that the filter names, even if it was drawn between grid lines.
        const SearchRect back = CellsToRect(c, rows);
        for (const auto& [name, value] :
             {std::pair<const char*, double>{"ltx", back.ltx}, {"lty", back.lty}, {"rbx", back.rbx}, {"rby", back.rby}})
            if (CTreeNode* n = item->findChild(name))
                n->setDouble(value);
        markChanged(m_boundFolder, "View/PictureMode");
        cells.push_back(c);
    }
    // With no rectangles the cell list is empty and the data is still written, which replaces the
    // filter of an earlier search.
    const std::vector<uint8_t> data = SearchFilterData(cells, intAt(m_boundFolder, "useCOG"), rows);
    if (CTreeNode* n = nodeAt(m_boundFolder, "MoxialData/FilterData")) {
        n->setRaw(data.data(), static_cast<int32_t>(data.size()));
        n->notifyChanged();
    }
    tree.flushChanges();
}

// Asks for a new list on the bound split: confirms the camera, resets the search state, writes
// mask and filter, and sends the command last. Until the question is answered nothing in the tree
// has been changed.
void COxP03TabPanel_PicSearch::RequestResultList()
{
    m_host.SelectSearchRect(false);
    const int current = m_host.GetCurrentIndex();
    const ShownPicture shown = shownPicture(m_host.SplitPictureOutput(current));
    // A negative search camera means none was chosen, and the camera of the shown picture is taken
    // instead.
    int32_t camera = m_host.SearchCamera();
    if (camera < 0)
        camera = m_host.ShownCamera();
    // Camera 3 gives the mask 8. The shift is unsigned so that camera 31 is well defined, and a
    // camera outside 0 to 31 gives 0, which matches no mask and so leads to the question below.
    const int32_t bit = camera >= 0 && camera < 32 ? static_cast<int32_t>(1u << camera) : 0;
    CDataTree& tree = CDataTree::instance();
    int32_t cameras = 0;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        cameras = intAt(m_boundFolder, "Cameras");
    }
    // With mask 5, cameras 0 and 2, and camera 3 wanted, 5 & 8 is 0 and the user is asked. After a
    // yes the mask becomes 8 for the search, so the camera is searched although the filter left it
    // out.
    if ((cameras & bit) == 0 &&
        showMessage(Translate("Die Kamera liegt nicht im angegebenen Kamerafilter.\nWollen Sie trotzdem nach Bildern "
                              "dieser Kamera suchen?"),
                    Translate("Information"), MsgButtons::eYesNo, MsgIcon::eQuestion) != MsgAnswer::eYes)
        return;
    m_list.clear();
    m_list.addItem(tr8("Bitte warten ..."));
    setPending(true);
    m_results.Start();
    // Zero parts together with m_pending means that the first part is awaited; ProcessResultPart
    // relies on this pair to tell a live search from a cancelled one.
    m_parts = 0;
    m_toCome = 0;
    // The picture time counts from 1601 and is moved to the epoch of the results, so that
    // SelectForReference can compare the two when the search ends.
    m_referenceMs = shown.timeMs - CPicSearchResults::kEpochOffsetMs;
    // The mask as it was before the next block narrows it to one camera. Both ways out, finishing
    // and cancelling, write it back from here.
    m_savedCameras = cameras;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        setIntMarked(m_boundFolder, "Cameras", bit);
        tree.flushChanges();
    }
    WriteSearchFilter();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        if (CTreeNode* results = nodeAt(m_boundFolder, "TrackInfo/ResultListArray")) {
            // The array is emptied first, since m_parts is used as the child index and counts from
            // 0: a leftover part would be read as the first part of this search.
            results->removeAllChildren();
            // Parts created later inherit the observer.
            tree.attachObserver(results, &m_observer, true, nullptr,
                                "COxP03TabPanel_IdxSearch::Request_GetIdxList/Eventlist");
        }
        // Written after mask, filter and observer are in place, because parts may arrive as soon
        // as this is flushed.
        setIntMarked(m_boundFolder, "Command", moxial::eCmdResultListNavigation);
        setIntMarked(m_boundFolder, "CommandFlag", kFlagResultList);
        tree.flushChanges();
    }
    m_listButton.SetToolTip(sharedTexts().busy, true);
    // From here the results belong to this split, folder, source and track. The bound members move
    // on when another split is selected, so later steps of this search use these copies.
    m_resultsSplit = current;
    m_resultsFolder = m_boundFolder;
    m_resultsSource = m_source;
    m_resultsTrack = m_track;
}

// The caller holds the tree lock and flushes. It also works on the searched split's folder, not on
// the bound one.
void COxP03TabPanel_PicSearch::releaseParts()
{
    CDataTree& tree = CDataTree::instance();
    m_parts = 0;
    // Taken off before the children are removed, so that emptying the array does not come back as
    // a notice of a new part.
    tree.removeInterface(&m_observer);
    if (CTreeNode* results = nodeAt(m_resultsFolder, "TrackInfo/ResultListArray"))
        results->removeAllChildren();
}

// Takes the tree lock and flushes itself, unlike releaseParts, and is therefore called after the
// locked part of ProcessResultPart.
void COxP03TabPanel_PicSearch::restoreCameras()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    setIntMarked(m_resultsFolder, "Cameras", m_savedCameras);
    tree.flushChanges();
}

void COxP03TabPanel_PicSearch::CancelResultList()
{
    if (!m_pending)
        return;
    // Cleared first, so that a second call, such as one raised by unchecking the list button at
    // the end, returns at the test above.
    setPending(false);
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        tree.removeInterface(&m_observer);
        // The flag is set silently ahead of the command, so whoever reacts to the command's notice
        // finds the right flag.
        if (CTreeNode* n = nodeAt(m_resultsFolder, "CommandFlag"))
            n->setInt(kFlagCancel);
        setIntMarked(m_resultsFolder, "Command", moxial::eCmdCancel);
        tree.flushChanges();
    }
    {
        // A second flush of its own: the cancel command has gone out before the mask is restored
        // and the parts are removed.
        oxp::ScopedLock<CDataTree> lock(tree);
        setIntMarked(m_resultsFolder, "Cameras", m_savedCameras);
        if (CTreeNode* results = nodeAt(m_resultsFolder, "TrackInfo/ResultListArray"))
            results->removeAllChildren();
        tree.flushChanges();
    }
    // With m_pending false and no parts, ProcessResultPart ignores changes that were posted before
    // the cancel.
    m_parts = 0;
    m_list.clear();
    m_list.addItem(sharedTexts().cancelled);
    listButtonIdle();
}

// The row counts from 1. Row 5 of 20 on split 2 reads "Ergebnis 005 / 020" and "Split 2"; a list
// at its full length gets a third line saying that there are more results.
void COxP03TabPanel_PicSearch::showResultInfo(int row, int rows)
{
    char line[160];
    const std::string result = Translate("Ergebnis");
    const std::string split = Translate("Split");
    if (rows == kFullList)
        std::snprintf(line, sizeof line, "%s %03d / %03d\n%s %d\n%s", result.c_str(), row, rows, split.c_str(),
                      m_resultsSplit, Translate("weitere Ergebnisse"));
    else
        std::snprintf(line, sizeof line, "%s %03d / %03d\n%s %d", result.c_str(), row, rows, split.c_str(),
                      m_resultsSplit);
    m_info.SetText(QString::fromUtf8(line));
}

// Reads one part, the child at index m_parts, and moves on. Under the tree lock it only reads and
// decides; posting, restoring the mask, going to a result and the message box wait until the lock
// is released. A follow-up is the page's own message for a part that had already arrived, as
// opposed to a notice from the observer.
void COxP03TabPanel_PicSearch::ProcessResultPart(bool followUp)
{
    // A change posted before a cancel belongs to no search, nor does a
    // follow-up before the first part.
    if ((!m_pending || followUp) && m_parts == 0)
        return;
    // The first part replaces the waiting row; later parts add to the list.
    if (m_parts == 0) {
        m_list.clear();
        m_info.SetText(QString());
        m_results.Start();
    }
    bool finished = false;
    bool moreBox = false;
    bool another = false;
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* results = nodeAt(m_resultsFolder, "TrackInfo/ResultListArray");
        CTreeNode* child = results && m_parts < results->childCount() ? results->childAt(m_parts) : nullptr;
        CTreeNode* part = child ? child->findChild("ResultListPart") : nullptr;
        if (!child && followUp) {
            // Its part was read on the communication's own notice.
            return;
        }
        // A part without data, or an observer notice with no child at this index, ends the search.
        // Rows listed so far are kept.
        if (!part || part->valueLength() <= 0) {
            releaseParts();
            finished = true;
        } else {
            ++m_parts;
            // Marks where this part's results begin, so only they are appended. The list has one
            // row per result in the same order, and GotoResult depends on that when it uses the
            // row as an index.
            const size_t before = m_results.Count();
            const PicSearchPartFacts facts =
                m_results.ProcessResultPart(part->value(), static_cast<size_t>(part->valueLength()));
            for (size_t i = before; i < m_results.Count(); ++i)
                m_list.addItem(QString::fromStdString(CPicSearchResults::RowText(m_results.At(i))));
            // Kept from the last part that states it, because the part that ends the search may
            // not and the count is needed for the box.
            if (facts.toComeKnown)
                m_toCome = facts.toCome;
            if (facts.ended) {
                // Results can be used from here on, but with an end value of 0 the search is not
                // finished: m_parts stays above 0, so further parts still pass the test at the
                // top, and the camera mask stays narrowed until the finish.
                m_pending = false;
                unsetCursor();
                enableResults(true);
            }
            if (m_results.Total() > 0) {
                char line[200];
                std::snprintf(line, sizeof line, "%s %03d / %03d\n%s %d\n%s", Translate("Ergebnis"),
                              m_results.Progress(), m_results.Total(), Translate("Split"), m_resultsSplit,
                              Translate("weitere Ergebnisse"));
                m_info.SetText(QString::fromUtf8(line));
            }
            if ((facts.ended && facts.endValue != 0) || !facts.readable) {
                // A part without a readable item ends the search as well.
                finished = true;
                releaseParts();
                if (m_results.Count() == 0)
                    m_info.SetText(QString());
                // The box needs both a regular end with a value other than 0 and results still to
                // come; an unreadable part ends the search without it.
                moreBox = facts.ended && facts.endValue != 0 && m_toCome > 0;
            } else {
                // Parts announced together: the next one gets its own call.
                CTreeNode* next = m_parts < results->childCount() ? results->childAt(m_parts) : nullptr;
                CTreeNode* nextPart = next ? next->findChild("ResultListPart") : nullptr;
                another = nextPart && nextPart->valueLength() > 0;
            }
        }
        tree.flushChanges();
    }
    // If three parts are there at one notice, the first call reads child 0 and posts for child 1,
    // whose call posts for child 2.
    if (another)
        postToWindow(m_handle, kMsgResultPart, kFromResultList, kFollowUp);
    if (!finished)
        return;
    restoreCameras();
    // Must come before GotoResult below, which returns at once while a search is pending.
    setPending(false);
    listButtonIdle();
    if (m_results.Count() == 0) {
        m_list.clear();
        m_list.addItem(sharedTexts().none);
        m_list.clearSelection();
        // Leaves the none row unselected, so the step buttons and GotoResult have nothing to act
        // on.
        m_list.setCurrentRow(-1);
        oxp::ScopedLock<CDataTree> lock(tree);
        setIntMarked(m_resultsFolder, "View/PictureMode", moxial::ePictureModeFrame);
        tree.flushChanges();
    } else if (m_list.selectedItems().isEmpty()) {
        // Runs only when nothing is selected: the list may have been enabled by an earlier part,
        // and a row the user has picked since is not replaced.
        m_list.setCurrentRow(m_results.SelectForReference(m_referenceMs));
        GotoResult();
    }
    enableResults(true);
    // Comes last, when the list, the buttons and the mask are settled, because the box waits for
    // the user.
    if (moreBox)
        showMessage(Translate("Im gewaehlten Zeitintervall liegen mehr Ergebnisse vor\nals in der Ergebnisliste "
                              "angezeigt werden koennen.\nBitte schraenken Sie das Zeitintervall ein."),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
}

void COxP03TabPanel_PicSearch::GotoResult()
{
    if (m_pending)
        return;
    const QList<QListWidgetItem*> chosen = m_list.selectedItems();
    // The index test below is not enough: cancelling clears the list but not m_results, so the
    // cancelled row at 0 could otherwise open the first result of the cancelled search.
    if (chosen.isEmpty() || chosen.front()->text() == sharedTexts().cancelled ||
        chosen.front()->text() == sharedTexts().none)
        return;
    const int row = m_list.row(chosen.front());
    if (row < 0 || static_cast<size_t>(row) >= m_results.Count())
        return;
    showResultInfo(row + 1, m_list.count());
    const PicSearchResult r = m_results.At(static_cast<size_t>(row));
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    // Time, physical position and frame offset are written before the command that uses them, all
    // under one lock and one flush, so the split is not sent to a mixture of two results.
    if (CTreeNode* n = nodeAt(m_resultsFolder, "TrackInfo/TimePosition"))
        n->setInt64Notify(r.timeMs);
    if (CTreeNode* n = nodeAt(m_resultsFolder, "TrackInfo/TrackPosPhys"))
        n->setInt64Notify(r.physical);
    setIntMarked(m_resultsFolder, "TrackInfo/FrameOffset", r.frameOffset);
    setIntMarked(m_resultsFolder, "CommandFlag", 0);
    setIntMarked(m_resultsFolder, "Command", moxial::eCmdShowPicture);
    tree.flushChanges();
}

void COxP03TabPanel_PicSearch::StepResult(int direction)
{
    if (m_pending || m_list.selectedItems().isEmpty())
        return;
    const int row = m_list.currentRow() + direction;
    // Steps do not wrap: in a list of 24 rows, a step forward from row 23 gives 24 and is ignored.
    if (row < 0 || row >= m_list.count())
        return;
    // Relies on the new current row also becoming the selected one, since GotoResult goes by the
    // selection.
    m_list.setCurrentRow(row);
    m_host.SendCommandSelected(moxial::eCmdStop, kFlagStop);
    GotoResult();
}

// Cancels when the split is the one searched. The rectangles are switched off on the current
// split's output, whichever split was passed.
void COxP03TabPanel_PicSearch::ResetSplitMark(int split)
{
    if (split == m_resultsSplit)
        CancelResultList();
    if (CPictureOutput* output = m_host.SplitPictureOutput(m_host.GetCurrentIndex()))
        output->setSearchRectangles(false);
}

void COxP03TabPanel_PicSearch::OnClicked(int, QWidget* control, const OxPMessage&)
{
    int64_t start = 0, end = 0;
    if (control == &m_prev) {
        StepResult(-1);
    } else if (control == &m_next) {
        StepResult(1);
    } else if (control == &m_setStart) {
        SetPickers(m_startDate, m_startTime, CTimeStamp(CurrentPositionMs(m_host)));
    } else if (control == &m_setStop) {
        const CTimeStamp position(CurrentPositionMs(m_host));
        // The stop has to lie after the start, so a position equal to the start is refused and the
        // pickers keep their values. The start button has no such check; StartPictureSearch
        // catches a wrong order.
        if (position.toMs() <= GetStartTime().toMs()) {
            showMessage(Translate("Die Stopzeit kann nicht kleiner/gleich der Startzeit sein! Aktion abgebrochen."),
                        Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
            return;
        }
        SetPickers(m_stopDate, m_stopTime, position);
    } else if (control == &m_resetStart) {
        // When the host has no range to give, the pickers stay as they are.
        if (m_host.GetSelectedTimeRange(start, end))
            SetPickers(m_startDate, m_startTime, CTimeStamp(start));
    } else if (control == &m_resetStop) {
        if (m_host.GetSelectedTimeRange(start, end))
            SetPickers(m_stopDate, m_stopTime, CTimeStamp(end));
    }
}

void COxP03TabPanel_PicSearch::OnSwitchedOn(int, QWidget* control, const OxPMessage&)
{
    if (control == &m_listButton)
        StartPictureSearch();
}

void COxP03TabPanel_PicSearch::OnSwitchedOff(int, QWidget* control, const OxPMessage&)
{
    // Unchecking with no request pending is harmless, as CancelResultList then returns at once.
    if (control == &m_listButton)
        CancelResultList();
}

bool COxP03TabPanel_PicSearch::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        auto* msg = static_cast<CWindowMessageEvent*>(event);
        if (msg->message() == kMsgResultPart && msg->wParam() == kFromResultList)
            ProcessResultPart(msg->lParam() == kFollowUp);
        // Other window messages end here too and are not passed on to the base class.
        return true;
    }
    return COxP03TabPage::event(event);
}

} // namespace ox
