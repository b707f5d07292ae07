// The automatic backup window over the settings tree that the program's
// management-server client builds and mirrors, against the management-server
// peer on loopback: the peer announces one backup application with two jobs
// and three results; what the window writes is checked from the peer's side.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>

#include "ui/DialogHost.h"
#include "ui/RecorderTreeCtrl.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/backup/AutoBackupDlg.h"
#include "dialogs/backup/BackupJobDlg.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "peers/mgmt-server/BackupInstance.h"
#include "windowing/QtWindowPoster.h"
#include "tests/dialogs/AutoBackupFixture.h"
#include "tests/dialogs/RecordingPresenter.h"
#include "tests/support/qt/DialogClicks.h"

namespace auto_backup_peer_test {

using namespace oxpeer;
using abtest::kDay;
using abtest::kHour;
using ox::CAutoBackupDlg;

namespace {

// Runs a whole client against the loopback peer: SetUp fills the peer, connects the client, waits
// until the announced backup data is in the local tree and then opens the window on that tree.
// Tests act on the window and read the outcome from two places, the messages the peer received and
// the values the mirror holds.
class AutoBackupPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first job repeats every seven days from 20 October 06:00 UTC, and its second time is
        // two intervals later, 3 November. The second job has interval 0 and the same time twice,
        // so it marks one day. Results refer to jobs by their first number; 999 has no job here.
        instance.jobs = {{1001, "Lager", 5, oxtest::UtcMs1601(2024, 10, 20, 6), 7 * kDay, oxtest::UtcMs1601(2024, 11, 3, 6),
                          "/srv/backup/tor.trk"},
                         {1002, "Buero", 1, oxtest::UtcMs1601(2024, 11, 2, 11), 0, oxtest::UtcMs1601(2024, 11, 2, 11),
                          "/srv/backup/flur.trk"}};
        // 00:30 CET on the day after the autumn change; the last result's
        // job is gone.
        instance.results = {
            {1001, oxtest::UtcMs1601(2024, 10, 27, 23, 30), oxtest::UtcMs1601(2024, 10, 27, 23, 45), 0, dir.file("a.trk")},
            {1002, oxtest::UtcMs1601(2024, 11, 2, 11), oxtest::UtcMs1601(2024, 11, 2, 12), 2, dir.file("b.trk")},
            {999, oxtest::UtcMs1601(2024, 11, 5, 8), oxtest::UtcMs1601(2024, 11, 5, 9), 12, dir.file("c.trk")}};
        // The result files must really exist, because the deletion test checks on disk which of
        // them are gone and which are left.
        for (const BackupResultData& r : instance.results)
            std::ofstream(r.file) << "backup";
        // The contents are handed over before the peer starts, so they are in place before a
        // client can connect.
        mirror.setClassContents("OxlenAutoBackup", instance.mappings());
        // A failed ASSERT in SetUp makes gtest skip the test body, while TearDown still runs;
        // resetting the empty dlg there does nothing.
        ASSERT_TRUE(peer.start()) << peer.lastError();

        const std::string script(ox::builtInTreeScript());
        ASSERT_TRUE(net.init(script.c_str(), nullptr));
        ASSERT_TRUE(net.loadTree(dir.file("ProgramData.bin").c_str()));
        {
            // The lock ends with this block, before pump() runs the client and its conditions take
            // a lock of their own.
            oxp::ScopedLock<CDataTree> lock(tree);
            CTreeNode* recorders = abtest::at(tree.root(), "Programm/RecorderList");
            // Names and track numbers match the announced jobs: "Lager" gets track 5 "Tor" and
            // "Buero" track 1 "Flur". The window needs these nodes to turn a job's recorder and
            // track number into the texts that the tests expect.
            for (const char* name : {"Lager", "Buero"}) {
                // The current child count serves as the new number, so the recorders become 0 and
                // 1.
                CTreeNode* r = tree.createNumberedChild(recorders, recorders->childCount());
                r->child("Name")->setText(name);
                r->child("PasswordMode")->setInt(1);
                CTreeNode* track = tree.createNumberedChild(r->child("TrackList"), 0);
                track->child("Name")->setText(name[0] == 'L' ? "Tor" : "Flur");
                track->child("TrackID")->setInt(name[0] == 'L' ? 5 : 1);
            }
            // Two tests rest on this path: a new job takes it as its file name, and its folder is
            // where the file of a deleted result is looked for. It therefore has to lie in the
            // same directory as the result files.
            abtest::at(tree.root(), "Programm/Paths/AutoBackupPath")->setText(dir.file("neu.trk").c_str());
            abtest::at(tree.root(), "Local/Server/iPort")->setIntNotify(peer.port());
            abtest::at(tree.root(), "Local/Server/IP")->setTextNotify("127.0.0.1");
            // Connect is set after port and address, so both are already in the tree when the
            // connection is asked for.
            abtest::at(tree.root(), "Local/Server/Connect")->setIntNotify(1);
            tree.flushChanges();
        }
        // The announcement below has to wait for this: the peer needs a registered client to send
        // it to.
        ASSERT_TRUE(pump([&] { return value("Runtime/General/VMS/ConnectionValid") == 1; })) << "not registered";
        peer.sendFrame(23, treemsg::applications("OxlenAutoBackup", {"backup-1"}));
        ASSERT_TRUE(pump([&] {
            oxp::ScopedLock<CDataTree> lock(tree);
            // The item may not exist yet while polling, so it is tested before its lists are read.
            // The counts 2 and 3 are those of the jobs and results set above.
            const CTreeNode* item = abtest::at(tree.root(), "VOVOri/AutoBackup/00000000");
            return item && item->child("JobList")->childCount() == 2 && item->child("ResultList")->childCount() == 3;
        })) << "the instance's data did not arrive";
        // The window is created last, so that OnInitDialog already finds the complete lists.
        dlg = std::make_unique<CAutoBackupDlg>(tree);
        dlg->OnInitDialog();
    }
    // Closes the window while the tree, the client and the peer it works with still exist.
    void TearDown() override { dlg.reset(); }

    // Runs the client and the event loop until done (bounded).
    template <class Done>
    bool pump(Done done)
    {
        // The client is driven from this thread: each round lets it handle its traffic and then
        // tests the condition. Without these calls nothing would be sent or received during the
        // wait. The result is false if the condition does not come true in time.
        return oxtest::eventually([&] {
            net.process();
            return done();
        });
    }
    int value(const char* path)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return abtest::at(tree.root(), path)->getInt();
    }
    // Command 9 entries of the remote id, and commands 11/12 with this RGID.
    size_t valuesFor(uint64_t remoteId) const
    {
        // Counts over everything the peer has received so far, so a caller who wants to see a new
        // write must take the number before the action and compare afterwards.
        size_t n = 0;
        for (const Message& m : peer.received()) {
            if (m.command != 9)
                continue;
            for (const Chunk& c : m.chunks) {
                std::vector<Chunk> inner;
                // The content of a DATA chunk is itself a list of chunks and has to be parsed
                // again. Other chunks, and DATA that does not parse, are passed over.
                if (c.tag != tag("DATA") || !parseChunks(c.data, inner))
                    continue;
                // The size is checked first, so that u64() reads just those chunks that hold eight
                // bytes.
                for (const Chunk& k : inner)
                    n += k.tag == tag("RGID") && k.data.size() == 8 && k.u64() == remoteId ? 1 : 0;
            }
        }
        return n;
    }
    // Compares the content alone, whatever entry it belongs to. That suits the values of a new
    // item, whose remote ids the tests do not know.
    bool sentValue(const Bytes& bytes) const
    {
        for (const Message& m : peer.received()) {
            if (m.command != 9)
                continue;
            for (const Chunk& c : m.chunks) {
                std::vector<Chunk> inner;
                if (c.tag == tag("DATA") && parseChunks(c.data, inner))
                    for (const Chunk& k : inner)
                        if (k.tag == tag("CONT") && k.data == bytes)
                            return true;
            }
        }
        return false;
    }
    // Here RGID stands directly in the message and not inside a DATA chunk. For command 11 the
    // tests pass the id of the list that receives an item, for command 12 the id of the deleted
    // item.
    size_t listMessages(int32_t command, uint64_t remoteId) const
    {
        size_t n = 0;
        for (const Message& m : peer.received())
            n += m.command == command && m.u64(tag("RGID")) == remoteId ? 1 : 0;
        return n;
    }
    // Gives the id of the node in the client's own tree, which is what the window's selection
    // works with; the peer's ids from BackupInstance are different numbers. The index counts the
    // children present now, so it shifts after a deletion.
    int32_t localItem(bool result, int index)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return abtest::at(tree.root(), result ? "VOVOri/AutoBackup/00000000/ResultList"
                                              : "VOVOri/AutoBackup/00000000/JobList")
            ->childAt(index)
            ->id();
    }
    // Sets the selection that the next OnCommand acts on. The time passed here also becomes the
    // start of a job created from this menu, which is why the new job's values are checked against
    // now.
    void click(const std::vector<int>& jobs, const std::vector<int>& results)
    {
        dlg->OnContextClick(now, jobs, results, 0, 0);
        dlg->contextMenu()->hide();
    }

    // Day marks depend on local time: 23:30 UTC on 27 October is 00:30 on the 28th in this zone.
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    oxtest::TempDir dir;
    ox::CQtWindowPoster poster;
    dialogtest::RecordingPresenter answers;
    MgmtServerPeer peer;
    TreeMirror mirror{peer};
    BackupInstance instance;
    // The tree is declared before the client and the window that refer to it, so it is destroyed
    // after them.
    CDataTree tree;
    COxlenNetClient net{tree};
    std::unique_ptr<CAutoBackupDlg> dlg;
    const int64_t now = oxtest::UtcMs1601(2030, 1, 7, 9);
};

TEST_F(AutoBackupPeerTest, ShowsTheAnnouncedJobsAndResultsWithDayMarks)
{
    EXPECT_EQ(dlg->countsText()->text(), "2 Jobs - 3 Ergebnisse");
    const auto& r = dlg->resultRecords();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].recorder, "Lager");
    EXPECT_EQ(r[0].trackText, "Tor");
    // Result 999 finds no job, so neither recorder nor track can be resolved.
    EXPECT_EQ(r[2].recorder, "N/A");
    EXPECT_EQ(r[2].trackText, "N/A");
    // October 2024 holds the autumn change: the result of 00:30 CET marks the
    // 28th, the weekly job the 20th, 27th and 3rd, the single job and a
    // result the 2nd, the last result the 5th (the page shows up to 9 November
    // at least).
    dlg->calendar()->setCurrentPage(2024, 10);
    // How far the page reaches past 9 November is left open. The weekly job would mark the 10th
    // next, so later days are cut off before comparing.
    std::vector<QDate> marked;
    for (const QDate& d : dlg->markedDays())
        if (d <= QDate(2024, 11, 9))
            marked.push_back(d);
    EXPECT_EQ(marked, (std::vector<QDate>{QDate(2024, 10, 20), QDate(2024, 10, 27), QDate(2024, 10, 28),
                                          QDate(2024, 11, 2), QDate(2024, 11, 3), QDate(2024, 11, 5)}));
}

TEST_F(AutoBackupPeerTest, JobsMadeAndEditedReachThePeer)
{
    // Takes the place of the modal run: the function operates the editor and returns the code by
    // which the window keeps or drops the changes.
    dlg->runEditor = [](ox::CBackupJobDlg& editor) {
        editor.OnInitDialog();
        const auto found = editor.recorderTree()->findItems("Tor", Qt::MatchExactly | Qt::MatchRecursive);
        if (found.isEmpty())
            return ox::kDialogCancel;
        editor.recorderTree()->setCurrentItem(found.first());
        editor.repeatBox()->click();
        editor.OnFileEdited();
        editor.okButton()->click();
        // A click on a disabled OK button does nothing, so an incomplete job comes back as
        // cancelled and the count check below fails.
        return editor.result() == QDialog::Accepted ? ox::kDialogOk : ox::kDialogCancel;
    };
    click({}, {});
    dlg->OnCommand(CAutoBackupDlg::kNewJob);
    EXPECT_EQ(dlg->countsText()->text(), "3 Jobs - 3 Ergebnisse");
    // The new item under the peer's job list, and its keys' values.
    ASSERT_TRUE(pump([&] { return listMessages(11, BackupInstance::listId(false)) == 1; }));
    // Recorder, track number, start, interval and file of the new job. The day is the interval
    // that applies once the repeat box is ticked.
    const Bytes keys[] = {treemsg::textValue("Lager"), treemsg::int32Value(5), treemsg::int64Value(now),
                          treemsg::int64Value(kDay), treemsg::textValue(dir.file("neu.trk"))};
    // Received messages accumulate, so the order in which the values arrive does not matter.
    for (const Bytes& k : keys)
        EXPECT_TRUE(pump([&] { return sentValue(k); })) << std::string(k.begin(), k.end());

    // Editing the first job rewrites its file name and marks its JobID.
    const size_t jobIdBefore = valuesFor(instance.keyId(false, 0, "JobID"));
    dlg->runEditor = [](ox::CBackupJobDlg& editor) {
        editor.OnInitDialog();
        editor.standardPassword()->click();
        // The extension is a separate field and stays "trk" from the job's old name, hence
        // "/srv/backup/anders.trk" at the peer.
        editor.pathEdit()->setText("/srv/backup/anders");
        editor.OnFileEdited();
        editor.okButton()->click();
        return editor.result() == QDialog::Accepted ? ox::kDialogOk : ox::kDialogCancel;
    };
    click({localItem(false, 0)}, {});
    dlg->OnCommand(CAutoBackupDlg::kEditJob);
    EXPECT_TRUE(pump([&] {
        return mirror.value(instance.keyId(false, 0, "Name/BaseName")) == treemsg::textValue("/srv/backup/anders.trk");
    }));
    // JobID is sent again although its value stays 1001, so a comparison of values could not show
    // the write; the number of entries does.
    EXPECT_TRUE(pump([&] { return valuesFor(instance.keyId(false, 0, "JobID")) > jobIdBefore; }));
    EXPECT_EQ(mirror.value(instance.keyId(false, 0, "JobID")), treemsg::int64Value(1001));
    EXPECT_EQ(mirror.value(instance.keyId(false, 0, "Device/TrackID")), treemsg::int32Value(5));
}

TEST_F(AutoBackupPeerTest, DeletionsAfterTheQuestionsReachThePeer)
{
    // A job, after its question.
    click({localItem(false, 1)}, {});
    dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
    // The presenter records each question, so the size of texts tells how many were asked up to
    // this point.
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.boxes[0].title, "Loeschen");
    EXPECT_TRUE(pump([&] { return listMessages(12, BackupInstance::itemId(false, 1)) == 1; }));
    EXPECT_EQ(dlg->countsText()->text(), "1 Jobs - 3 Ergebnisse");

    // A result: its file lies in the folder of the last backup path.
    click({}, {localItem(true, 0)});
    dlg->OnCommand(CAutoBackupDlg::kDeleteResult);
    EXPECT_TRUE(pump([&] { return listMessages(12, BackupInstance::itemId(true, 0)) == 1; }));
    // "a.trk" lies beside "neu.trk", the configured backup path, so deleting the result also
    // removes the file.
    EXPECT_FALSE(std::filesystem::exists(instance.results[0].file));
    EXPECT_EQ(dlg->countsText()->text(), "1 Jobs - 2 Ergebnisse");

    // All results: the items go, the files stay.
    dlg->deleteResultsButton()->click();
    EXPECT_TRUE(pump([&] {
        // The peer's ids keep their original index: the remaining results are still 1 and 2 after
        // result 0 has gone.
        return listMessages(12, BackupInstance::itemId(true, 1)) == 1 &&
               listMessages(12, BackupInstance::itemId(true, 2)) == 1;
    }));
    EXPECT_EQ(dlg->countsText()->text(), "1 Jobs - 0 Ergebnisse");
    EXPECT_TRUE(std::filesystem::exists(instance.results[1].file));
    EXPECT_TRUE(std::filesystem::exists(instance.results[2].file));
    // One question each for the job, the single result and all results together.
    EXPECT_EQ(answers.texts.size(), 3u);
}

} // namespace

}  // namespace auto_backup_peer_test
