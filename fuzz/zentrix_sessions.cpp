// The Zentrix split walk with what a server may report and what a split
// folder may hold: the bytes script the sessions (states, versions, camera,
// track and relay lists, split layouts, pictures of any size) and the keys
// of split 1 and its recorder entry, then three passes of the walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/tree/DataTree.h"
#include "core/services/SplitPictureService.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "platform/kernel/Mutex.h"
#include "tests/lib_communication/ZentrixTestSupport.h"

namespace {

// Reads the input front to back through one cursor, so the order of the calls decides which byte
// drives which value. Past the end each read gives 0, so a short input still finishes: later
// counts tend to 0 and texts come out empty.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // The first byte becomes the highest: 00 00 01 02 gives 258. With a single byte 01 left, the
    // missing ones read as 0 and the result is 0x01000000. The shifts run on an unsigned value
    // because a signed one could overflow.
    int32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return static_cast<int32_t>(v);
    }
    // The length byte is taken modulo 12, so 14 asks for 2 characters and 11 is the longest. Zero
    // bytes may be among them.
    std::string text()
    {
        std::string s;
        for (size_t n = byte() % 12; n > 0; --n)
            s.push_back(static_cast<char>(byte()));
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Answers for splits below 2 and no others. The pointer it returns serves as a non-null mark, and
// resize is the one method that looks at its data.
class Pictures : public ISplitPictureService {
public:
    void* picture(int split) override { return split < 2 ? this : nullptr; }
    bool preparedForMpeg4(int) override { return false; }
    void prepareForMpeg4(int) override {}
    void reset(int) override {}
    bool drawing(int) override { return true; }
    void copySettings(int, int) override {}
    bool resize(int, int32_t w, int32_t h, const uint8_t* pixels) override
    {
        // Reads every byte the walk promises.
        volatile uint8_t sum = 0;
        // The volatile sum keeps the compiler from dropping the reads, so a buffer shorter than w
        // * h * 4 is really overrun and a memory checker can see it. A negative width with a
        // positive height turns into a huge count.
        for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h) * 4; ++i)
            sum = static_cast<uint8_t>(sum + pixels[i]);
        return true;
    }
    void signal(int) override {}
    int64_t pictureTime(int) override { return 1; }
    int32_t pictureId(int) override { return 1; }
    void takePicture(int, const uint8_t*, size_t) override {}
};

// Overwrites a whole fake session from the input. It runs again on sessions already in use, so
// each list is cleared before it is filled.
void script(zentrixtest::FakeSession& s, Bytes& in)
{
    s.state = in.byte() % 21;
    // Gives -1 to 7: byte 0 becomes -1, byte 8 becomes 7 and byte 9 is -1 again.
    s.version = in.byte() % 9 - 1;
    const uint8_t flags = in.byte();
    s.loggedIn = flags & 1;
    s.slave = flags & 2;
    s.mpeg4 = flags & 4;
    s.tracksKnown = flags & 8;
    s.hasPicture = flags & 16;
    s.upper = in.word();
    s.splitConfig = in.text();
    s.splitCams = in.word();
    s.cameras.clear();
    for (int n = in.byte() % 30; n > 0; --n)
        s.cameras.push_back(in.text());
    s.tracks.clear();
    // Braces evaluate their items from left to right, so text, word and word always take the same
    // input bytes. Arguments in plain parentheses would have no such fixed order.
    for (int n = in.byte() % 5; n > 0; --n)
        s.tracks.push_back({in.text(), in.word(), static_cast<uint32_t>(in.word())});
    s.relays.clear();
    for (int n = in.byte() % 8; n > 0; --n)
        s.relays.push_back({in.word(), (in.byte() & 1) != 0, in.word(), in.word()});
    // The signed cast makes sides from -128 to 127 possible: byte 200 becomes -56.
    s.width = static_cast<int8_t>(in.byte());
    s.height = static_cast<int8_t>(in.byte());
    // Chosen apart from width and height, so the three may disagree: 10 by 10 needs 400 bytes,
    // while a byte of 50 gives 200.
    s.pixels.assign(static_cast<size_t>(in.byte()) * 4, 1);
}

// A path that is not in the tree is skipped silently. Callers hold the tree lock.
void setInt(CTreeNode* base, const char* path, int32_t v)
{
    if (CTreeNode* k = findNodeByPath(base, path))
        k->setInt(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static Pictures pictures;
    SetSplitPictureService(&pictures);
    // One tree; each input gets a fresh split folder and recorder entry.
    static CDataTree tree;
    // The tree outlives the call, so the script is parsed for the first input only; later inputs
    // find the list as the one before left it.
    static bool parsed = false;
    if (!parsed) {
        const std::string treeScript(ox::builtInTreeScript());
        if (!parseTreeScript(tree, treeScript.c_str(), treeScript.size()))
            __builtin_trap();
        parsed = true;
    }
    Bytes in(data, size);
    zentrixtest::FakeClient client;
    CZentrixSessions sessions(tree, client, nullptr, 2);
    int64_t now = 1000000;
    CZentrixSessions::Hooks hooks;
    // The walk's clock is the local variable, so time moves only where a pass adds to it and a
    // given input repeats exactly.
    hooks.nowMs = [&now] { return now; };
    sessions.setHooks(hooks);
    CTreeNode* split = nullptr;
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* list = findNodeByPath(tree.root(), "Runtime/SplitList");
        if (!list)
            __builtin_trap();
        // Entry 0 is kept and everything behind it goes, so the split 1 created next carries no
        // keys from the previous input.
        while (list->childCount() > 1)
            list->removeChildAt(list->childCount() - 1);
        while (list->childCount() < 2)
            tree.createNumberedChild(list, list->childCount());
        split = list->item(1);
        CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
        recorders->removeAllChildren();
        CTreeNode* entry = tree.createNumberedChild(recorders, 0);
        if (!split || !entry)
            __builtin_trap();
        // The same text goes into Connection/Name of the split below, so the two agree by name.
        entry->findChild("Name")->setText("z");
        setInt(entry, "isRelais", in.byte() & 1);
        setInt(entry, "Zentrix/Bps", in.word());
        setInt(entry, "Zentrix/Fps", in.word());
        setInt(entry, "Zentrix/ConnectionMode", in.byte() % 6 - 1);
        setInt(tree.root(), "Runtime/General/isTransChan", in.byte() % 3 - 1);
        findNodeByPath(split, "Connection/Name")->setText("z");
        findNodeByPath(split, "Connection/IP")->setText("a");
    }
    // Sessions, client and tree live through all three passes, so a later pass starts from what
    // the earlier walks left behind.
    for (int pass = 0; pass < 3; ++pass) {
        script(client.script, in);
        // Bound by reference, so sessions the client already holds change in place between two
        // walks.
        for (auto& [h, s] : client.sessions)
            script(s, in);
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            setInt(split, "State", in.byte() & 1 ? 3 : 0);
            setInt(split, "Mode", in.byte() % 3);
            // Gives -5 to 44, so negative codes occur too.
            setInt(split, "Command", in.byte() % 50 - 5);
            setInt(split, "Cameras", in.word());
            setInt(split, "SplitCams", in.word());
            setInt(split, "Zentrix/SplitViewMode", in.byte() % 12 - 1);
            setInt(split, "Zentrix/SetCameras", in.byte() % 3 - 1);
            setInt(split, "Zentrix/SetTrackPicPos", in.word());
            setInt(split, "Zentrix/TransChanRate", in.word());
            setInt(split, "Zentrix/DelayFlag", in.byte() & 1);
            setInt(split, "Zentrix/ForceConnect", in.byte() & 1);
            setInt(split, "View/PictureMode", in.byte() % 13);
            setInt(split, "View/DecoderCommand", in.byte() % 7);
            setInt(split, "View/DecoderComValue", in.word());
            // Passed as a C string, so a zero byte inside the text ends it early.
            findNodeByPath(split, "Zentrix/TrackToOpen")->setText(in.text().c_str());
            findNodeByPath(split, "Zentrix/SetSplitConfig")->setText(in.text().c_str());
        }
        // The mask keeps the step between 0 and 65535 ms, so the clock never runs backwards; a
        // word of -1 adds 65535.
        now += in.word() & 0xFFFF;
        sessions.drive();
    }
    return 0;
}
