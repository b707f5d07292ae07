// Fuzzes the turning of a split element's events into tree values: random
// events (kind, code, value, data) of one split, dispatched by the
// communication thread into the settings tree built from the program's
// script. Nothing may read outside an event's data.
// Input: events {u8 kind, u8 code, u16 length, data}; the input's size
// modulo 4 picks the event handler. Every event is taken off the element's
// list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/QuietLogs.h"

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/split/CommunicationThread.h"
#include "lib_communication/mgmt/OxlenNetClient.h"
#include "protocol/RecorderDeviceInfo.h"

namespace {
struct World {
    CDataTree tree;
    COxlenNetClient net{tree};
    CCommunicationThread thread{tree, net};
    bool ready = false;
    World()
    {
        QuietLogs({"Quillo", "kestcommunicator", "basesocket", "comelement"});
        const std::string script(ox::builtInTreeScript());
        ready = parseTreeScript(tree, script.c_str(), script.size()) && thread.init(4);
        if (ready) {
            thread.startUp();  // the split folders
            ready = addRecorder();
        }
    }
    // A recorder entry for split 2 (a recorder split) and a description with tracks and relays,
    // so the list events have something to write.
    bool addRecorder()
    {
        CTreeNode* list = findNodeByPath(tree.root(), "Programm/RecorderList");
        CTreeNode* entry = list ? tree.createNumberedChild(list, 0) : nullptr;
        CTreeNode* splits = findNodeByPath(tree.root(), "Runtime/SplitList");
        CTreeNode* split = splits ? splits->item(2) : nullptr;
        if (!entry || !split)
            return false;
        entry->findChild("Name")->setText("Halle");
        findNodeByPath(split, "Connection/Name")->setText("Halle");
        findNodeByPath(split, "State")->setInt(1);
        CRecorderDeviceInfo* info = thread.elements().at(2)->communicator().stateRecord();
        return info->AddTrack(1, "Tag", 1, 4, 0) && info->AddTrack(7, "Alarm", 3, 12, 1) &&
               info->AddRelay(1, 2, 1, 0, 0) && info->AddRelay(6, 3, 0, 1, 0);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (!world.ready || size > 1 << 16)
        return 0;
    CComElement* element = world.thread.elements().at(2);
    size_t at = 0;
    while (size - at >= 4) {
        const int32_t kind = data[at] % 24;
        const int32_t code = data[at + 1];
        size_t length = static_cast<size_t>(data[at + 2] | data[at + 3] << 8);
        at += 4;
        if (length > size - at)
            length = size - at;
        // The value's own copy, so reads past it are seen.
        std::vector<uint8_t> copy(data + at, data + at + length);
        element->answers().add(kind, code, static_cast<int32_t>(copy.size()), copy.empty() ? nullptr : copy.data());
        at += length;
    }
    // The input's size picks the handler: the recorder's, the recorder's on
    // a Zentrix server of version 6 or more in a woken pass, or the one of
    // older Zentrix servers.
    switch (size % 4) {
    case 2:
        world.thread.dispatchEvents(2, true, true);
        break;
    case 3:
        world.thread.dispatchRemoteEvents(2);
        break;
    default:
        world.thread.dispatchEvents(2);
        break;
    }
    // All events are taken; a stop leaves only its own report (status 67)
    // for the next pass.
    const CValueList& left = element->answers();
    for (int i = 0; i < left.count(); ++i)
        if (left.valueAt(i)->type != 0 || left.valueAt(i)->id != 67)
            __builtin_trap();
    element->answers().removeAll();
    // The thread's next pass takes the changes and hands on the commands the
    // events wrote (a finished search resets the navigation).
    world.thread.drain(false);
    world.thread.dispatchCommands();
    // Serial answers pile up until the serial thread takes them, result
    // list parts until the search page reads them.
    if (CTreeNode* list = findNodeByPath(world.tree.root(), "Runtime/SplitList"))
        if (CTreeNode* split = list->item(2))
            for (const char* taken : {"MoxialData/SerialAnswer", "TrackInfo/ResultListArray"})
                if (CTreeNode* parts = findNodeByPath(split, taken))
                    parts->removeAllChildren();
    return 0;
}
