// The data of one automatic backup application as the management server
// mirrors it below the client's instance item: jobs and results with their
// keys, each node under a remote id the test knows. Install with
// TreeMirror::setClassContents("OxlenAutoBackup", instance.mappings()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/mgmt-server/TreeMirror.h"

namespace oxpeer {

// Turns plain job and result records into a flat list of tree mappings whose remote ids come from
// position alone. The caller fills the two vectors; mappings() then emits both list nodes and, per
// record, an item node followed by its key nodes. keyId() repeats the same arithmetic, so a test
// can find a key's id from its path. Nothing is cached: erasing a record from the middle shifts
// the names and ids of those behind it.
struct BackupJobData {
    int64_t jobId = 0;
    std::string recorder;
    int32_t trackId = 0;
    int64_t startMs = 0;
    int64_t intervalMs = 0;
    int64_t nextMs = 0;
    std::string file;
};

struct BackupResultData {
    int64_t jobId = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    int32_t code = 0;
    std::string file;
};

class BackupInstance {
public:
    static constexpr uint64_t kHigh = 0xBAC0;

    std::vector<BackupJobData> jobs;
    std::vector<BackupResultData> results;

    // Remote ids: the lists, each job or result item, and each key by its
    // path below the item ("Name/BaseName").
    static uint64_t listId(bool results) { return (kHigh << 32) | (results ? 2u : 1u); }
    // Ids step by 16: the item takes the first and its keys the next ones, so job 2 is 0x1020 in
    // the low half and its keys start at 0x1021. Job indexes must stay below 256, as 0x1000 + 256
    // * 16 is already result 0.
    static uint64_t itemId(bool result, size_t index) { return (kHigh << 32) | ((result ? 0x2000u : 0x1000u) + index * 16); }
    uint64_t keyId(bool result, size_t index, const std::string& key) const
    {
        const std::vector<std::string>& keys = result ? kResultKeys : kJobKeys;
        for (size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == key)
                return itemId(result, index) + 1 + k;
        // 0 marks an unknown key; it can't be a real id because kHigh fills the upper half.
        return 0;
    }

    std::vector<treemsg::Mapping> mappings() const
    {
        std::vector<treemsg::Mapping> m;
        m.push_back({"JobList", std::nullopt, listId(false), 0, 0});
        m.push_back({"ResultList", std::nullopt, listId(true), 0, 0});
        for (size_t i = 0; i < jobs.size(); ++i) {
            const BackupJobData& j = jobs[i];
            const std::string item = "JobList/" + name(i);
            m.push_back({item, std::nullopt, itemId(false, i), 0, 0});
            // Same order and count as kJobKeys: the loop below pairs them by position and is
            // bounded by the key list.
            const Bytes values[] = {treemsg::int64Value(j.jobId),      treemsg::textValue(j.recorder),
                                    treemsg::int32Value(j.trackId),    treemsg::int64Value(j.startMs),
                                    treemsg::int64Value(j.intervalMs), treemsg::int64Value(j.nextMs),
                                    treemsg::textValue(j.file)};
            for (size_t k = 0; k < kJobKeys.size(); ++k)
                m.push_back({item + "/" + kJobKeys[k], values[k], itemId(false, i) + 1 + k, 0, 0});
        }
        for (size_t i = 0; i < results.size(); ++i) {
            const BackupResultData& r = results[i];
            const std::string item = "ResultList/" + name(i);
            m.push_back({item, std::nullopt, itemId(true, i), 0, 0});
            // Paired by position with kResultKeys in the same way.
            const Bytes values[] = {treemsg::int64Value(r.jobId), treemsg::int64Value(r.startMs),
                                    treemsg::int64Value(r.endMs), treemsg::int32Value(r.code),
                                    treemsg::textValue(r.file)};
            for (size_t k = 0; k < kResultKeys.size(); ++k)
                m.push_back({item + "/" + kResultKeys[k], values[k], itemId(true, i) + 1 + k, 0, 0});
        }
        return m;
    }

private:
    static std::string name(size_t i)
    {
        std::string s = std::to_string(i);
        // Pads to eight digits, so 12 becomes "00000012"; a longer index would wrap the unsigned
        // subtraction.
        return std::string(8 - s.size(), '0') + s;
    }
    // A key's position fixes its id, so reordering renumbers nodes; more than 15 keys would run
    // into the next item's ids.
    inline static const std::vector<std::string> kJobKeys = {
        "JobID", "Device/Name", "Device/TrackID", "Time/StartTime", "Time/RestartAfter", "Time/NextExecution",
        "Name/BaseName"};
    inline static const std::vector<std::string> kResultKeys = {"JobID", "StartTime", "EndTime", "ResultCode",
                                                                "Filename"};
};

} // namespace oxpeer
