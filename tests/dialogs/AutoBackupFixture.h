// A settings tree for the automatic backup window and job editor: recorder
// "Lager" (tracks "Halle" 3 and "Tor" 5, standard password "std", 30
// cameras), recorder "Buero" (track "Flur" 1, no standard password) and
// backup instance "backup-1" with two jobs and three results, the last of
// them of a job that is gone. Times in the Berlin zone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "tests/support/TestSupport.h"

namespace abtest {

// Milliseconds, the unit of the job times and intervals in the tree: a day is 24 * 3600000 =
// 86400000.
constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 86400000;

// The path is relative to start, with slashes between names. The callers here use the result
// unchecked, so the path has to exist.
inline CTreeNode* at(CTreeNode* start, const char* path)
{
    return findNodeByPath(start, path);
}

// The pointers refer to nodes owned by tree and are null until build() has run. The add helpers
// hang their items below them, so build() comes first.
struct BackupTree {
    CDataTree tree;
    CTreeNode* recorders = nullptr;
    CTreeNode* lager = nullptr;
    CTreeNode* buero = nullptr;
    CTreeNode* instance = nullptr;
    CTreeNode* jobs = nullptr;
    CTreeNode* results = nullptr;

    // Builds the recorders and an empty instance; `withItems` adds the jobs
    // and results.
    void build(bool withItems = true)
    {
        // A failed ASSERT leaves only build(), not the calling test, and the node pointers then
        // stay null.
        ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0);
        // Held to the end of build(), which covers the helpers called from here; they take no lock
        // themselves.
        oxp::ScopedLock<CDataTree> lock(tree);
        recorders = at(tree.root(), "Programm/RecorderList");
        lager = recorder("Lager", "std", 1);
        addTrack(lager, "Halle", 3);
        addTrack(lager, "Tor", 5);
        CTreeNode* cameras = lager->child("CameraList");
        // Items count from 0 but names from 1, so item 0 is "Kamera 1" and item 29 is "Kamera 30".
        for (int i = 0; i < 30; ++i)
            tree.createNumberedChild(cameras, i)->child("Name")->setText(("Kamera " + std::to_string(i + 1)).c_str());
        buero = recorder("Buero", "", 0);
        addTrack(buero, "Flur", 1);
        instance = tree.createChild(at(tree.root(), "VOVOri/AutoBackup"), "00000000");
        instance->child("Instance")->setText("backup-1");
        jobs = instance->child("JobList");
        results = instance->child("ResultList");
        if (withItems) {
            // The first job repeats daily, the second has interval 0. Their track numbers match
            // "Tor" of Lager and "Flur" of Buero.
            addJob(1001, "Lager", 5, oxtest::UtcMs1601(2024, 10, 20, 6), kDay, "/srv/backup/tor.trk");
            addJob(1002, "Buero", 1, oxtest::UtcMs1601(2024, 10, 22, 20), 0, "/srv/backup/flur.trk");
            addResult(1001, oxtest::UtcMs1601(2024, 10, 20, 6), oxtest::UtcMs1601(2024, 10, 20, 7), 0, "/srv/a.trk");
            addResult(1002, oxtest::UtcMs1601(2024, 10, 22, 20), oxtest::UtcMs1601(2024, 10, 22, 21), 2,
                      "/srv/b.trk");
            // No job has the id 999, which makes this the result without a job.
            addResult(999, oxtest::UtcMs1601(2024, 10, 23, 8), oxtest::UtcMs1601(2024, 10, 23, 9), 12, "/srv/c.trk");
        }
        // Flushed under the lock, so the changes made while building are not still pending when
        // the test starts.
        tree.flushChanges();
    }

    // Numbers the new item by the present child count, which appends it. The caller holds the
    // lock.
    CTreeNode* recorder(const char* name, const char* password, int mode)
    {
        CTreeNode* r = tree.createNumberedChild(recorders, recorders->childCount());
        r->child("Name")->setText(name);
        r->child("Password")->setText(password);
        r->child("PasswordMode")->setInt(mode);
        return r;
    }
    void addTrack(CTreeNode* rec, const char* name, int32_t id)
    {
        CTreeNode* list = rec->child("TrackList");
        CTreeNode* track = tree.createNumberedChild(list, list->childCount());
        track->child("Name")->setText(name);
        track->child("TrackID")->setInt(id);
    }
    // Caller holds the lock.
    CTreeNode* addJob(int64_t jobId, const char* recorderName, int32_t track, int64_t start, int64_t interval,
                      const char* file, int64_t next = 0)
    {
        CTreeNode* job = tree.createNumberedChild(jobs, jobs->childCount());
        job->child("JobID")->setInt64(jobId);
        at(job, "Device/Name")->setText(recorderName);
        at(job, "Device/TrackID")->setInt(track);
        at(job, "Time/StartTime")->setInt64(start);
        at(job, "Time/RestartAfter")->setInt64(interval);
        // Without an explicit next time the job is due at its start; 0 therefore cannot be given
        // as a real time.
        at(job, "Time/NextExecution")->setInt64(next != 0 ? next : start);
        at(job, "Name/BaseName")->setText(file);
        return job;
    }
    // The job id is stored without a look at the job list. The caller holds the lock, as with
    // addJob.
    CTreeNode* addResult(int64_t jobId, int64_t start, int64_t end, int32_t code, const std::string& file)
    {
        CTreeNode* r = tree.createNumberedChild(results, results->childCount());
        r->child("JobID")->setInt64(jobId);
        r->child("StartTime")->setInt64(start);
        r->child("EndTime")->setInt64(end);
        r->child("ResultCode")->setInt(code);
        r->child("Filename")->setText(file.c_str());
        return r;
    }
    // Takes the lock itself, unlike the add helpers, so a test can call it without holding one.
    int count(CTreeNode* list)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return list->childCount();
    }
};

} // namespace abtest
