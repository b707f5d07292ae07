// Fuzzes the management-server client's handling of server commands: each
// input is a sequence of records {u8 command, u16 length, payload} handed to
// the command handlers of a client over a small settings tree, as the poll
// step would after a frame arrived. Replies are queued on the unconnected
// channel and go nowhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"
#include "lib_communication/mgmt/VMSClientCommunication.h"

namespace {

const char* const kScript = R"(
<FOLDER><NAME>"Global"</NAME>
  <FOLDER><NAME>"Persistent"</NAME><INTEGER><NAME>"Level"</NAME><CONTENT>1</CONTENT></INTEGER></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME></FOLDER>
</FOLDER>
<FOLDER><NAME>"Instance"</NAME>
  <FOLDER><NAME>"Persistent"</NAME></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME>
    <FOLDER><NAME>"Cameras"</NAME>
      <TEMPLATE><NAME>"TEMPLATE"</NAME>
        <STRING><NAME>"Title"</NAME><CONTENT>""</CONTENT></STRING>
        <FOLDER><NAME>"Presets"</NAME><TEMPLATE><NAME>"TEMPLATE"</NAME>
          <DOUBLE><NAME>"Zoom"</NAME><CONTENT>1</CONTENT></DOUBLE></TEMPLATE></FOLDER>
      </TEMPLATE>
    </FOLDER>
  </FOLDER>
</FOLDER>
<FOLDER><NAME>"Local"</NAME>
  <FOLDER><NAME>"ClientInternal"</NAME><STRING><NAME>"InstanceID"</NAME><CONTENT>""</CONTENT></STRING></FOLDER>
  <STRING><NAME>"Text"</NAME><CONTENT>"x"</CONTENT></STRING>
  <INT64><NAME>"Big"</NAME><CONTENT>7</CONTENT></INT64>
  <RAW><NAME>"Blob"</NAME></RAW>
</FOLDER>
<FOLDER><NAME>"Programm"</NAME></FOLDER>
)";

class Listener : public CNetClientListener {
public:
    void onStatus(int) override {}
    bool isOwnClass(const char* className) override { return std::string(className) == "Oxlen"; }
    void getAlias(std::string& out) override { out = "fuzz"; }
    void onRegistered(int, const std::vector<int32_t>&) override {}
    void onApplication(bool, const char*, const char*) override {}
    void onOwnedNodes(bool, const char*, const char*, const std::vector<int64_t>&) override {}
    void onMessage(int, const char*, int) override {}
};

class Client : public CVMSClientCommunication {
public:
    using CVMSClientCommunication::CVMSClientCommunication;
    using CNetClientBase::callHandler;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    CDataTree tree;
    Listener listener;
    Client client(tree);
    uint8_t record[CVMSClientCommunication::kRecordBytes] = {};
    ox::ByteWriter(record + CVMSClientCommunication::kRecordClassOffset, 32).fixedString("Oxlen", 32);
    if (!client.init(kScript, nullptr, 6, &listener, record, 15, true, 0))
        return 0;
    client.services().push_back({"Archive", "script", 1, 4});

    ox::ByteReader r(data, size);
    while (r.remaining() >= 3) {
        const int command = r.u8() % 28; // 0 and 27 are outside the handlers
        const uint16_t length = r.u16();
        if (length > r.remaining())
            break;
        const std::vector<uint8_t> payload(r.current(), r.current() + length);
        r.skip(length);
        client.callHandler(command, static_cast<int>(payload.size()), payload.data());
    }
    // The tree must still image whole.
    std::vector<uint8_t> image;
    tree.lock();
    tree.writeImage(image, nullptr);
    tree.unlock();
    return 0;
}
