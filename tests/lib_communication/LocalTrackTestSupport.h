// Shared by the local track player and split backup tests: tracks written by
// the local track writer from picture records and GOP messages, the program's
// settings tree with its split folders, and a split element in state 2.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tracks/PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/ChunkBlock.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "protocol/ValueList.h"
#include "platform/kernel/Mutex.h"
#include "tracks/formats/LocalTrackWriter.h"
#include "tracks/records/PictureInfo.h"

namespace localtest {

using Bytes = std::vector<uint8_t>;

// ffmpeg options of the MPEG-2 test streams: closed GOPs of six pictures
// with two B pictures between the references.
inline constexpr const char* kClosedGopMpeg2 = "-c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000";

// Picture i of a test track: camera 1 (or `camera`), 40 ms apart, info and
// search item text "Item <i>", data of 600 + 37 i bytes.
struct PictureSpec {
    int index = 0;
    uint8_t camera = 1;
    uint16_t pictureType = 0;  // 1 first field, 2 second field
    int timeStepMs = 40;
    int timeOffsetMs = 0;      // added to the picture's time
    std::vector<uint32_t> values;
};

inline Bytes pictureRecord(const PictureSpec& shape)
{
    recwrite::FixedHeader h;
    const int ms = 250 + shape.index * shape.timeStepMs + shape.timeOffsetMs;
    h.hour = 10;
    h.minute = static_cast<uint8_t>(ms / 60000);
    h.second = static_cast<uint8_t>((ms / 1000) % 60);
    h.millisecond = static_cast<uint16_t>(ms % 1000);
    h.pictureNumber = static_cast<uint32_t>(100 + shape.index);
    h.camera = shape.camera;
    h.pictureType = shape.pictureType;
    h.infoText = "Item " + std::to_string(shape.index);
    h.freeText = h.infoText;  // the search item text
    h.values = shape.values;
    Bytes data(600 + 37 * static_cast<size_t>(shape.index));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(shape.index));
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

inline Bytes pictureRecord(int index)
{
    PictureSpec shape;
    shape.index = index;
    return pictureRecord(shape);
}

inline int64_t recordTime(const Bytes& record)
{
    CPictureInfo info;
    return info.parse(record.data(), record.size()) > 0 ? info.timeMs : 0;
}

// Runs the writer until it is idle or fails.
inline bool drain(CLocalTrackWriter& writer)
{
    for (int pass = 0; pass < 100000 && writer.HasWork(); ++pass) {
        if (!writer.Process())
            return false;
        if (writer.GetState() == CLocalTrackWriter::eOpen && !writer.HasQueuedData())
            return true;
    }
    return true;
}

// A search item of a created track: identifier, offset, width, kind, name
// (CP850).
struct SearchItemSpec {
    int32_t identifier = 0, offset = 0, width = 0, kind = 0;
    std::string name;
};

// Writes a track of the given type ("WLET", "MPEG", "H264") holding the
// items (picture records or GOP messages), finished.
inline bool writeTrack(const std::string& path, const char (&type)[5], const std::vector<Bytes>& items,
                       const std::vector<SearchItemSpec>& searchItems = {})
{
    CLocalTrackWriter writer;
    const uint32_t one = 1;
    const uint8_t ring = 0;
    const uint32_t format = ox::fourCC(type);
    CChunkWriter create;
    create.Begin(CLocalTrackWriter::kCreate);
    create.AddChunk(ox::fourCC("NAME"), static_cast<uint32_t>(path.size() + 1), path.c_str());
    create.AddChunk(ox::fourCC("PICS"), 4, &one);
    create.AddChunk(ox::fourCC("PSIZ"), 4, &one);
    create.AddChunk(ox::fourCC("RING"), 1, &ring);
    create.AddChunk(ox::fourCC("TYPE"), 4, &format);
    for (const SearchItemSpec& item : searchItems) {
        Bytes chunk;
        ox::ByteWriter w(chunk);
        w.i32(item.identifier);
        w.i32(item.offset);
        w.i32(item.width);
        w.i32(item.kind);
        w.bytes(item.name.data(), item.name.size());
        w.u8(0);
        create.AddChunk(ox::fourCC("SITM"), static_cast<uint32_t>(chunk.size()), chunk.data());
    }
    CChunkWriter open;
    open.Begin(CLocalTrackWriter::kOpen);
    open.AddChunk(ox::fourCC("NAME"), static_cast<uint32_t>(path.size() + 1), path.c_str());
    if (!writer.PushCommands(create.GetBuffer().data(), create.GetBuffer().length()) ||
        !writer.PushCommands(open.GetBuffer().data(), open.GetBuffer().length()) || !drain(writer))
        return false;
    for (const Bytes& item : items) {
        CChunkWriter append;
        append.Begin(CLocalTrackWriter::kAppendGrow);
        append.AddChunk(ox::fourCC("APPN"), static_cast<uint32_t>(item.size()), item.data());
        if (!writer.PushCommands(append.GetBuffer().data(), append.GetBuffer().length()) || !drain(writer))
            return false;
    }
    CChunkWriter finish;
    finish.Begin(CLocalTrackWriter::kFinish);
    if (!writer.PushCommands(finish.GetBuffer().data(), finish.GetBuffer().length()))
        return false;
    for (int pass = 0; pass < 100000 && writer.HasWork(); ++pass)
        if (!writer.Process())
            return false;
    return writer.GetLastError() == eWriterOk;
}

// The program's settings tree in the process-wide tree (the player resets
// the split's display settings there).
inline void loadProgramTree()
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    if (!tree.root() || !findNodeByPath(tree.root(), "Runtime/SplitList")) {
        ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0);
    }
    // The split folders, as the communication thread makes them.
    CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
    ASSERT_NE(list, nullptr);
    while (list->childCount() < 8)
        ASSERT_NE(tree.createNumberedChild(list, list->childCount()), nullptr);
}

inline CTreeNode* displaySetting(int split, const char* key)
{
    char path[96];
    std::snprintf(path, sizeof path, "Runtime/SplitList/%08d/View/DisplaySettings/%s", split, key);
    return findNodeByPath(CDataTree::instance().root(), path);
}

// Values of the answer list.
struct Answer {
    int32_t type = 0;
    int32_t id = 0;
    Bytes data;
};

inline std::vector<Answer> takeAnswers(CValueList& answers)
{
    std::vector<Answer> out;
    for (int i = 0; i < answers.count(); ++i) {
        const CValue* v = answers.valueAt(i);
        Answer a;
        a.type = v->type;
        a.id = v->id;
        if (v->length > 0 && answers.dataAt(i))
            a.data.assign(answers.dataAt(i), answers.dataAt(i) + v->length);
        out.push_back(std::move(a));
    }
    answers.removeAll();
    return out;
}

inline std::vector<int32_t> statuses(const std::vector<Answer>& answers)
{
    std::vector<int32_t> out;
    for (const Answer& a : answers)
        if (a.type == 0)
            out.push_back(a.id);
    return out;
}

// The position record of the last (5, 0) answer.
struct PositionRecord {
    bool found = false;
    int32_t index = 0, last = 0, flag = 0;
    int64_t time = 0;
    int32_t flags = 0;
};

inline PositionRecord lastPosition(const std::vector<Answer>& answers)
{
    PositionRecord p;
    for (const Answer& a : answers) {
        if (a.type != 5 || a.id != 0 || a.data.size() != 32)
            continue;
        ox::ByteReader r(a.data);
        p.found = true;
        p.index = r.i32();
        p.last = r.i32();
        p.flag = r.i32();
        r.i32();
        p.time = r.i64();
        p.flags = r.i32();
    }
    return p;
}

// Picture answers (type 1 with data) in order.
inline std::vector<Bytes> pictures(const std::vector<Answer>& answers)
{
    std::vector<Bytes> out;
    for (const Answer& a : answers)
        if (a.type == 1 && !a.data.empty())
            out.push_back(a.data);
    return out;
}

}  // namespace localtest
