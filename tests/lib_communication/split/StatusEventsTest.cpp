// Status codes of a split: the table of texts and actions, the message on
// the status page with its prefix, the stop and the fall-back, and the
// reconnect after a dropped connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "core/services/ApplicationServices.h"
#include "core/text/TranslationTable.h"
#include "protocol/RecorderCodes.h"

namespace status_events_test {

namespace {

using namespace splittest;

// Runs status codes through a split thread on split 2. Tests compare three places: the thread's
// last text, the element's next and current values, and the split's folder in the tree.
class StatusEvents : public ThreadTest {
protected:
    void SetUp() override
    {
        startThread(makeQuiet);
        // State 1 is the starting point for the stop checks: a code that stops the split turns it
        // into 0.
        element().next().setState(1, false);
        // This name appears in the "System:\tHalle\n" prefix that the tests expect.
        element().next().setConnectionName("Halle");
        // Comes after both setters, so that it covers the changes they made.
        element().next().clearDirty();
    }
    // at() throws if the thread has no element 2, instead of giving a bad reference.
    CComElement& element() { return *thread.elements().at(2); }
    // Fixes the index at 2, the same as in element(), so that both look at one split. The caller
    // holds the lock.
    CTreeNode* split(const char* path) { return ThreadTest::split(2, path); }
    // Locks for itself, so tests use it for single values and split() when they already hold a
    // lock.
    int32_t intAt(const char* path)
    {
        TreeLock lock(tree);
        return split(path)->getInt();
    }
    // Hands over the bytes as the event's data. Without data the pointer is null and the length 0,
    // because data() of an empty vector need not be null.
    void status(int32_t code, std::vector<uint8_t> data = {})
    {
        thread.onStatusEvent(2, code, static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data(), false);
    }
};

TEST_F(StatusEvents, TheTableHolds78CodesInItsOrderWithTheirActions)
{
    ASSERT_TRUE(thread.statusText());
    const auto& table = thread.statusTable();
    // An ASSERT, because the loop indexes order by the table's size and table[56] is read below.
    ASSERT_EQ(table.size(), 78u);
    // Not in numeric order: 31 and 32 stand between 23 and 24, 82 follows 37, and 30 follows 53. A
    // new code therefore needs its place here, not just a higher count.
    const std::vector<int32_t> order = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                        20, 21, 22, 23, 31, 32, 24, 25, 26, 27, 28, 29, 33, 36, 37, 82, 34, 35, 38, 39,
                                        40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 67, 50, 51, 52, 53, 30, 54, 58, 59, 60,
                                        61, 62, 64, 65, 66, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 81};
    const std::set<int32_t> stops = {0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 75, 76};
    const std::set<int32_t> fallBacks = {4, 26, 27, 58, 66, 77};
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code, order[i]) << i;
        // 1 stops the split, 2 falls back and 0 does neither. The two sets share no code, so the
        // order of the two tests does not matter.
        const int32_t action = stops.count(order[i]) ? 1 : fallBacks.count(order[i]) ? 2 : 0;
        EXPECT_EQ(table[i].action, action) << "code " << order[i];
    }
    EXPECT_EQ(table[0].text, "Kein Speicher mehr verfuegbar!");
    // Index 56 is code 54 in the order above, an entry whose text is empty.
    EXPECT_EQ(table[56].text, "");
}

// Codes whose message is the table text with the split's prefix, and
// their page: notices are centred (PictureMode 7), others PictureMode 5.
struct ShownCase {
    int32_t code;
    const char* message;
    bool notice;
    bool stops;
};

TEST_F(StatusEvents, MessagesAndPages)
{
    // Code 99 is not in the table and gets the general text. Code 14 is the one case here that
    // stops the split.
    for (const ShownCase& c : {ShownCase{19, "Das erste Bild der Spur wurde erreicht.", true, false},
                               ShownCase{81, "Inkonsistente Bilddaten!", true, false},
                               ShownCase{38, "Bereit", false, false},
                               ShownCase{99, "Nicht abgefangene Fehlermeldung!", false, false},
                               ShownCase{41, "Systemneustart ist fehlgeschlagen!", false, false},
                               ShownCase{14, "Zugriff auf das System nicht erlaubt.", false, true}}) {
        // Sets the state again for each case, so that the state check below depends on this code
        // alone.
        element().next().setState(1, false);
        status(c.code);
        // Notices stand without the "System:" line; the other messages carry it in front.
        const std::string expected = c.notice ? std::string(c.message) : std::string("System:\tHalle\n") + c.message;
        EXPECT_EQ(thread.lastStatusText(), expected) << c.code;
        EXPECT_EQ(intAt("View/PictureMode"), c.notice ? 7 : 5) << c.code;
        EXPECT_EQ(element().next().state(), c.stops ? 0 : 1) << c.code;
    }
}

TEST_F(StatusEvents, ComposedMessages)
{
    // The four bytes are a little-endian number: 5, 0, 0, 0 is socket error 5.
    status(9, {5, 0, 0, 0});
    EXPECT_EQ(thread.lastStatusText(), "System:\tHalle\nUnbekannter Fehler bei der Socket-Verbindung.\nSocket Error Code: 5");
    // Code 9 is one of the codes that stop the split, so the state is set back before the next
    // message.
    element().next().setState(1, false);
    // The first four bytes are the camera as a signed number. FF FF FF FF is -1, which has no
    // number to show and becomes "Unbekannt (-)".
    status(26, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(thread.lastStatusText(), "System:\tHalle\nLivebild-Zugriff schlug fehl!\nKamera:\tUnbekannt (-)");
    // Cameras count from 0 and are shown from 1. 0x7FFFFFFF is 2147483647, so adding 1 has to
    // happen in more than 32 signed bits to give 2147483648.
    status(26, {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(thread.lastStatusText(), "System:\tHalle\nLivebild-Zugriff schlug fehl!\nKamera:\t2147483648");
    status(52, {1});
    EXPECT_EQ(thread.lastStatusText(), "") << "a monitor switch shows nothing";
    // Leaves a text behind, so that the first code of the loop below has something to clear.
    status(69, {7, 0, 0, 0});
    EXPECT_EQ(thread.lastStatusText(), "Interner DB-Fehler. (7)");
    // Codes that compose nothing show nothing, not the previous message.
    for (int32_t code : {40, 59, 60}) {
        status(code);
        EXPECT_EQ(thread.lastStatusText(), "") << code;
    }
    // The port also counts from 0 in the data: 0 is shown as COM 1.
    status(50, {0, 0, 0, 0});
    EXPECT_EQ(thread.lastStatusText(), "System:\tHalle\nDie serielle Uebertragung ist fehlgeschlagen!\nCom-Port:\tCOM 1\n");
}

// A failed result list request ends the list with an empty item after the
// parts already stored; an empty folder gets it as item 0.
// A change of language shows the page of the last message again in the new
// language, both ways; a page that gave way to a picture stays away, and
// nothing else of the code happens again.
struct LanguageCase {
    // One code with its data and the text expected in each language; the test runs it in both
    // directions.
    int32_t code;
    std::vector<uint8_t> data;
    const char* german;
    const char* english;
};

class StatusLanguage : public StatusEvents {
protected:
    void TearDown() override
    {
        // The translation table is one instance for the whole process, so German is loaded again
        // for the tests that follow.
        CTranslationTable::instance().load("German", nullptr);
        StatusEvents::TearDown();
    }
    // Returns the raw page with its headers and zero bytes. The length is passed explicitly, since
    // a string built from the pointer alone would end at the first zero.
    std::string page()
    {
        TreeLock lock(tree);
        const CTreeNode* info = split("View/ErrorInformation");
        return std::string(reinterpret_cast<const char*>(info->value()), static_cast<size_t>(info->valueLength()));
    }
    // Loading the table does not change the page by itself: the Retranslate key is notified and
    // the thread's pass then acts on it.
    void changeLanguage(const char* language)
    {
        // A failed ASSERT leaves this helper only; the calling test goes on with its own checks.
        ASSERT_TRUE(CTranslationTable::instance().load(language, nullptr));
        write([&] { findNodeByPath(tree.root(), "Runtime/General/Retranslate")->notifyChanged(); });
        thread.pass();
    }
};

TEST_F(StatusLanguage, TheShownMessageFollowsAChangeOfLanguage)
{
    // With the German table loaded, code 9 reads "Socket-Fehlercode", while ComposedMessages,
    // which loads no table itself, expects "Socket Error Code".
    const LanguageCase cases[] = {
        {38, {}, "System:\tHalle\nBereit", "System:\tHalle\nReady"},
        {27, {}, "System:\tHalle\nDie angeforderte Spur ist leer.", "System:\tHalle\nThe requested track is empty."},
        {19, {}, "Das erste Bild der Spur wurde erreicht.", "The first picture of the track was reached."},
        {9, {5, 0, 0, 0}, "System:\tHalle\nUnbekannter Fehler bei der Socket-Verbindung.\nSocket-Fehlercode: 5",
         "System:\tHalle\nUnknown error on the socket connection.\nSocket Error Code: 5"},
    };
    for (const char* first : {"German", "English"}) {
        const bool germanFirst = std::string(first) == "German";
        for (const LanguageCase& c : cases) {
            SCOPED_TRACE(std::string(first) + " first, code " + std::to_string(c.code));
            changeLanguage(first);
            // The code 9 case stops the split, so the state is set again before every case.
            element().next().setState(1, false);
            status(c.code, c.data);
            // Taken after the code has acted, so the comparison at the end finds a second stop or
            // fall-back caused by the new language.
            const int32_t stateAfter = element().next().state();
            const int32_t mode = intAt("View/PictureMode");
            const std::string before = germanFirst ? c.german : c.english;
            const std::string after = germanFirst ? c.english : c.german;
            ASSERT_NE(page().find(before), std::string::npos) << page();
            changeLanguage(germanFirst ? "English" : "German");
            EXPECT_NE(page().find(after), std::string::npos) << page();
            // Checks that the old text is gone too; a page with the new text merely added would
            // pass the line above.
            EXPECT_EQ(page().find(before), std::string::npos) << page();
            EXPECT_EQ(intAt("View/PictureMode"), mode);
            EXPECT_EQ(element().next().state(), stateAfter) << "the code acts once";
        }
    }
}

TEST_F(StatusLanguage, APageThatGaveWayStaysAway)
{
    changeLanguage("German");
    status(38);
    // Pictures came: the split's output shows them instead of the page.
    write([&] { split("View/PictureMode")->setIntNotify(0); });
    changeLanguage("English");
    EXPECT_EQ(intAt("View/PictureMode"), 0);
    // The mode alone is not enough: the stored page must not be rewritten in English behind the
    // picture either.
    EXPECT_EQ(page().find("Ready"), std::string::npos) << page();
}

TEST_F(StatusEvents, AFailedResultListEndsAfterTheStoredParts)
{
    // Gives the length of each stored part in order, so an empty end item shows as 0 and a missing
    // one as a shorter list.
    auto lengths = [&] {
        TreeLock lock(tree);
        std::vector<int32_t> out;
        CTreeNode* results = split("TrackInfo/ResultListArray");
        for (int i = 0; i < results->childCount(); ++i)
            out.push_back(findNodeByPath(results->item(i), "ResultListPart")->valueLength());
        return out;
    };
    // With no parts stored, the closing item becomes the first and only one.
    status(60);
    EXPECT_EQ(lengths(), (std::vector<int32_t>{0}));
    {
        TreeLock lock(tree);
        // Removes the end item of the first half, so that the next part starts an empty list
        // again.
        split("TrackInfo/ResultListArray")->removeAllChildren();
    }
    const uint8_t part[3] = {1, 2, 3};
    thread.writeListEvent(2, 12, 3, part);
    status(60);
    // The end item is appended: the 3 stored bytes stay at item 0 and the empty one follows at
    // item 1.
    EXPECT_EQ(lengths(), (std::vector<int32_t>{3, 0}));
}

TEST_F(StatusEvents, AStopEndsTheSplitAndItsCommands)
{
    // A command is waiting when the stop arrives, so the check on pending commands below has
    // something to lose. Its word 5 has nothing to do with status code 5.
    CCommandSnapshot c;
    c.words[0] = 5;
    element().queueCommand(c, 1, true);
    status(5);
    EXPECT_EQ(element().next().state(), 0);
    EXPECT_FALSE(element().next().stopReport());
    EXPECT_TRUE(element().stopAcknowledged());
    EXPECT_FALSE(element().hasPendingCommands());
    // The stop must reach the tree as well as the element, since a State of 1 left there could be
    // applied again.
    EXPECT_EQ(intAt("State"), 0);
}

TEST_F(StatusEvents, AFailedTrackFallsBackToLive)
{
    // Starts from a played track with camera 2, values that differ from the 0 and -1 expected
    // afterwards.
    element().next().setMode(1);
    element().next().setCamera(2, 0);
    status(4);
    // A fall-back keeps the split running, unlike a stop, which would set this to 0.
    EXPECT_EQ(element().next().state(), 1);
    EXPECT_EQ(element().next().mode(), 0);
    EXPECT_EQ(element().next().camera(), -1);
    // The camera is reset in the current values as well as in the next ones, not left for a later
    // update.
    EXPECT_EQ(element().current().camera(), -1);
    EXPECT_TRUE(element().cameraWasReset());
    EXPECT_EQ(intAt("Mode"), 0);
    EXPECT_EQ(intAt("Cameras"), -1);
}

TEST_F(StatusEvents, ADroppedLinkReconnectsWithReconnectOnDrop)
{
    {
        TreeLock lock(tree);
        findNodeByPath(tree.root(), "Programm/Configuration/Misc/ReconnectOnDrop")->setInt(1);
        // The tree asks for state 1 while the element is put at 0 below. The reconnect takes the
        // wanted state from the tree.
        split("State")->setInt(1);
        split("Mode")->setInt(0);
    }
    element().next().setState(0, false);
    thread.pass();
    // Code 8 has the stop action in the table; with ReconnectOnDrop set, the State in the tree
    // stays 1 for the next pass to apply.
    status(8);
    EXPECT_EQ(element().next().state(), 0) << "no stop, the keys are applied again";
    EXPECT_TRUE(element().stopAcknowledged());
    // Every watched key was notified: the next pass applies the State again,
    // but not within 500 ms.
    thread.pass();
    EXPECT_EQ(element().next().state(), 1);
    EXPECT_EQ(element().current().state(), 0);
    // The next state is already 1, but updateStates() must not take it over yet, so current stays
    // at 0.
    element().updateStates();
    EXPECT_EQ(element().current().state(), 0) << "waits";
    // Code 15 without a data byte does not reconnect: the split stops.
    element().next().setState(1, false);
    status(15, {0});
    EXPECT_EQ(intAt("State"), 0);
    // One more pass shows that no reconnect was left pending that would turn the state back to 1.
    thread.pass();
    EXPECT_EQ(element().next().state(), 0);
}

}  // namespace

namespace {

class ListEvents : public StatusEvents {
protected:
    std::string page()
    {
        TreeLock lock(tree);
        CTreeNode* info = split("View/ErrorInformation");
        const std::string bytes(reinterpret_cast<const char*>(info->value()), static_cast<size_t>(info->valueLength()));
        return bytes;
    }
    // Calls writeListEvent directly for split 2, without queueing an answer first. For code 3 the
    // data begins with a little-endian result number.
    void list(int32_t code, std::vector<uint8_t> data)
    {
        thread.writeListEvent(2, code, static_cast<int32_t>(data.size()), data.empty() ? nullptr : data.data());
    }
};

TEST_F(ListEvents, ResultsOfRecorderCommands)
{
    list(3, {0, 0, 0, 0});
    EXPECT_NE(page().find("Die Spur wurde geloescht."), std::string::npos);
    EXPECT_EQ(intAt("MoxialData/TrackDeleteResult"), 1);
    // Result 17 raises Waiting and 19 lowers it again; a missing 19 would leave the split waiting.
    list(3, {17, 0, 0, 0});
    EXPECT_NE(page().find("Bitte warten ..."), std::string::npos);
    EXPECT_EQ(intAt("Waiting"), 1);
    list(3, {19, 0, 0, 0});
    EXPECT_EQ(intAt("Waiting"), 0);
}

// The recorder's status pictures (waiting, cancelled, searching up to a
// time) go over the split's last picture as a centred message, told to a
// Zentrix session as status pictures; the results of other commands are pages
// of their own.
TEST_F(ListEvents, StatusPicturesGoOverThePicture)
{
    // Result 20 carries a time: 4 bytes of result and 8 of little-endian milliseconds, 12 in all.
    std::vector<uint8_t> searching = {20, 0, 0, 0};
    const int64_t t = 13000000000000LL;
    for (int i = 0; i < 8; ++i)
        searching.push_back(static_cast<uint8_t>(t >> (8 * i)));
    // The last case is the counterpart: a deleted track is a page of its own, with ZentrixGFX 1
    // instead of 2.
    const struct {
        std::vector<uint8_t> data;
        const char* text;
        int32_t mode;
        int32_t gfx;
    } cases[] = {{{17, 0, 0, 0}, "Bitte warten ...", moxial::ePictureModeGraphicsAnnounce, 2},
                 {{18, 0, 0, 0}, "Abgebrochen ...", moxial::ePictureModeGraphicsAnnounce, 2},
                 {searching, "Suche bis ", moxial::ePictureModeGraphicsAnnounce, 2},
                 {{0, 0, 0, 0}, "Die Spur wurde geloescht.", moxial::ePictureModeErrorInformation, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        list(3, c.data);
        EXPECT_NE(page().find(c.text), std::string::npos);
        EXPECT_EQ(intAt("View/PictureMode"), c.mode);
        EXPECT_EQ(intAt("View/ZentrixGFX"), c.gfx);
    }
}

// The split's picture output as far as the tree tells it: on every change
// of the picture mode it draws the picture or the page the mode names.
class DrawnOutput : public CTreeObserver {
public:
    // Registers for the picture mode alone, so a new picture or page is recorded only once the
    // mode is notified.
    DrawnOutput(CDataTree& tree, CTreeNode* split) : m_tree(tree), m_split(split)
    {
        TreeLock lock(m_tree);
        m_tree.attachObserver(findNodeByPath(split, "View/PictureMode"), this, false, nullptr, "drawn output");
    }
    ~DrawnOutput() override
    {
        // Removed under the lock, before the object ends; otherwise the tree would keep a pointer
        // to a destroyed observer.
        TreeLock lock(m_tree);
        m_tree.removeInterface(this);
    }
    void valuesChanged() override
    {
        const int32_t mode = findNodeByPath(m_split, "View/PictureMode")->getInt();
        const CTreeNode* page = findNodeByPath(m_split, "View/ErrorInformation");
        const bool waitPage = std::string(reinterpret_cast<const char*>(page->value()),
                                          static_cast<size_t>(page->valueLength()))
                                  .find("Bitte warten ...") != std::string::npos;
        // Modes that are neither a picture nor an error page add nothing to drawn.
        if (moxial::pictureFrameMode(mode)) {
            const CTreeNode* picture = findNodeByPath(m_split, "View/Picture");
            std::string what = "picture " + std::string(reinterpret_cast<const char*>(picture->value()),
                                                        static_cast<size_t>(picture->valueLength()));
            // This mode draws the page over the picture once it is decoded.
            if (mode == moxial::ePictureModeGraphicsAnnounce && waitPage)
                what += " under the wait page";
            drawn.push_back(what);
        } else if (moxial::errorFrameMode(mode)) {
            drawn.push_back(waitPage ? "wait page" : "page");
        }
    }
    std::vector<std::string> drawn;

private:
    CDataTree& m_tree;
    CTreeNode* m_split;
};

// The wait page over the picture of a split whose answer is late: the
// picture reaches the split's output before the page (a slow decoder) or
// after it (a slow recorder). Either way, once the wait ends the split
// shows the picture and no wait page.
TEST_F(ListEvents, TheWaitPageGivesWayToThePictureWhenTheWaitEnds)
{
    struct Case {
        const char* name;
        bool pictureFirst;
        std::vector<std::string> drawn;
    };
    // The two blanks in "picture  under the wait page" come from the still empty picture. In the
    // second case the picture itself replaces the wait page, so the end of the wait must not add a
    // third entry.
    for (const Case& c : {Case{"slow decoder", true, {"picture GOP", "picture GOP under the wait page", "picture GOP"}},
                          Case{"slow recorder", false, {"picture  under the wait page", "picture GOP"}}}) {
        {
            TreeLock lock(tree);
            // Resets what the previous case left behind. This happens before the output is
            // attached, so none of it is recorded.
            split("View/Picture")->setRaw(nullptr, 0);
            split("View/PictureMode")->setInt(0);
            split("Waiting")->setInt(0);
        }
        CTreeNode* folder = nullptr;
        {
            TreeLock lock(tree);
            folder = findNodeByPath(tree.root(), "Runtime/SplitList")->item(2);
        }
        // Created outside the locked blocks because its constructor locks the tree itself. It ends
        // with each case, so drawn starts empty for the next.
        DrawnOutput output(tree, folder);
        auto picture = [&] {
            TreeLock lock(tree);
            const uint8_t gop[] = {'G', 'O', 'P'};
            split("View/Picture")->setRaw(gop, sizeof gop);
            // The picture is stored before the mode is notified, so the output finds the new bytes
            // when it draws. The flush then delivers the change before the lambda returns.
            split("View/PictureMode")->setIntNotify(moxial::ePictureModeFrame);
            tree.flushChanges();
        };
        if (c.pictureFirst)
            picture();
        list(3, {17, 0, 0, 0});
        if (!c.pictureFirst)
            picture();
        list(3, {19, 0, 0, 0});
        EXPECT_EQ(output.drawn, c.drawn) << c.name;
        EXPECT_EQ(intAt("Waiting"), 0) << c.name;
    }
}

// Keeps the commands in order, so the test can compare the whole list and notice an extra one.
struct RecordingServices : IApplicationServices {
    std::vector<int32_t> commands;
    void PostMainFrameCommand(int32_t command) override { commands.push_back(command); }
};

TEST_F(ListEvents, AStreamTrackResultRefreshesTheTrackLists)
{
    RecordingServices services;
    SetApplicationServices(&services);
    list(3, {21, 0, 0, 0});
    // Taken out right after the event, before services ends and before the second result, whose
    // commands are not part of this check.
    SetApplicationServices(nullptr);
    EXPECT_EQ(services.commands, std::vector<int32_t>{265});
    EXPECT_EQ(intAt("Connection/isMPEG"), 1);
    EXPECT_EQ(intAt("LocalTrackFlags"), 1);
    EXPECT_EQ(intAt("Command"), 1);
    // Result 16 takes back both flags that result 21 set.
    list(3, {16, 0, 0, 0});
    EXPECT_EQ(intAt("Connection/isMPEG"), 0);
    EXPECT_EQ(intAt("LocalTrackFlags"), 0);
}

TEST_F(ListEvents, ASearchEndNeedsAWholeTime)
{
    // Puts another page up first, so that an unchanged page can be told from a newly written one.
    list(3, {2, 0, 0, 0});
    const std::string before = page();
    // A result 20 without the 8 bytes of its time shows nothing.
    list(3, {20, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(page(), before);
    std::vector<uint8_t> whole = {20, 0, 0, 0};
    const int64_t t = 13000000000000LL;
    for (int i = 0; i < 8; ++i)
        whole.push_back(static_cast<uint8_t>(t >> (8 * i)));
    list(3, whole);
    EXPECT_NE(page().find("Suche bis "), std::string::npos);
}

// A search end's time as the recorder sends it: shown only inside the calendar.
TEST_F(ListEvents, ASearchEndShowsOnlyATimeInsideTheCalendar)
{
    struct Case {
        const char* name;
        int64_t ms;
        bool shown;
    };
    // INT64_MAX / 10000 is 922337203685477, the largest number of milliseconds that still fits
    // into 64 bits when multiplied by 10000. One more would overflow, so it marks the edge between
    // shown and not shown.
    const Case cases[] = {
        {"first", 0, true},
        {"latestShown", INT64_MAX / 10000, true},
        {"pastTheLatest", INT64_MAX / 10000 + 1, false},
        {"farPast", 5712339252839710977LL, false},
        {"largest", INT64_MAX, false},
        {"beforeTheCalendar", -1, false},
        {"smallest", INT64_MIN, false},
    };
    for (const Case& c : cases) {
        // Replaces the page of the previous case; otherwise its "Suche bis " would still be found
        // when this time is rejected.
        list(3, {2, 0, 0, 0});
        std::vector<uint8_t> whole = {20, 0, 0, 0};
        // Shifted as unsigned, so the negative times are written as their plain two's complement
        // bytes.
        for (int i = 0; i < 8; ++i)
            whole.push_back(static_cast<uint8_t>(static_cast<uint64_t>(c.ms) >> (8 * i)));
        list(3, whole);
        EXPECT_EQ(page().find("Suche bis ") != std::string::npos, c.shown) << c.name;
    }
}

TEST_F(ListEvents, AFinishedBackupDisconnectsWhenAsked)
{
    {
        TreeLock lock(tree);
        split("Backup/bDisconnect")->setInt(1);
        split("State")->setInt(1);
    }
    // Queued as an answer and delivered by dispatchEvents(), so this covers the whole way from the
    // element to the folder, unlike list().
    element().answers().add(6, 3, 0, nullptr);
    thread.dispatchEvents(2);
    EXPECT_EQ(element().next().state(), 0);
    EXPECT_EQ(intAt("State"), 0);
    // The request is used up by the disconnect, so a later backup does not disconnect unless asked
    // again.
    EXPECT_EQ(intAt("Backup/bDisconnect"), 0);
    EXPECT_EQ(intAt("Backup/DoBackup"), 0);
}

TEST_F(ListEvents, ReceivedTimeAndRefusedCommandsReachTheFolder)
{
    list(0, {1, 2, 3, 4, 5, 6, 7, 8});
    {
        TreeLock lock(tree);
        EXPECT_EQ(split("MoxialData/KestTime")->valueLength(), 8);
    }
    // Both answers are queued before one dispatch, so the checks below see their combined result.
    element().answers().add(13, 0, 0, nullptr);
    element().answers().add(4, 18, 0, nullptr);
    thread.dispatchEvents(2);
    EXPECT_EQ(intAt("Command"), 62);
    EXPECT_EQ(intAt("Connection/isH264"), 1);
    EXPECT_EQ(intAt("Connection/isMPEG"), 0);
}

}  // namespace

}  // namespace status_events_test
