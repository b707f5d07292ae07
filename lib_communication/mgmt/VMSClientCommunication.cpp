/*
 * Keeps part of a local data tree in step with a management server by exchanging numbered commands
 * whose payloads are tagged chunks. pollStep() drives the connection: it sends queued records,
 * polls the socket and passes complete frames through callHandler() to the handleCommand methods,
 * which parse with ChunkFields, change the tree under its lock, inform the listener and answer
 * through sendNow(). In the other direction, tree callbacks turn local changes into messages for
 * post(). Both sides name a node by its 64-bit remote id. init() has to come before connect(),
 * because it drops any connection and hands the channel to the container.
 */
#include "lib_communication/mgmt/VMSClientCommunication.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>
#include <sys/random.h>

#include "core/data/ByteStream.h"
#include "core/data/ChunkMessage.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;
using Bytes = std::vector<uint8_t>;
using ox::fourCC;

// Marks a missing remote id. findRemote() refuses it and handleCommand11() starts from it, so an
// absent chunk and an explicit -1 are treated alike.
constexpr int64_t kNoRemoteId = -1;
// Type of a service whose message has no usable ASRT chunk; ServiceRef starts with it and a failed
// u32() leaves it in place.
constexpr uint32_t kDefaultServiceType = 4;
constexpr int kSpaceCount = CTreeSpace::kSpaceCount;
// handleCommand1() refuses a hello whose CLAS text differs from this, case included.
constexpr const char* kServerClass = "server";

// ---- Chunk messages

// The chunks of one message whose tags were asked for, in message order,
// pointing into the message.
class ChunkFields : public CChunkCallback {
public:
    // A view, not a copy: data points into the buffer given to parse(), which has to outlive each
    // use of the chunk.
    struct Chunk {
        uint32_t tag;
        const uint8_t* data;
        int length;
    };

    // The parser keeps the address of this object for its callbacks, so an instance has to stay
    // where it was built; a copy's parser would still call the original.
    explicit ChunkFields(std::initializer_list<uint32_t> tags)
    {
        for (uint32_t tag : tags)
            m_parser.addCallback(tag, this, 0);
    }
    // False when a chunk's length does not fit the message.
    bool parse(const void* data, int length)
    {
        // Drops the chunks of an earlier parse, so that two messages do not mix when the object is
        // used again.
        m_chunks.clear();
        return m_parser.parse(data, length);
    }
    void onChunk(uint32_t tag, int, int length, const uint8_t* data) override
    {
        // Repeated tags are all kept: callers walk lists such as REGC or DATA through chunks(),
        // while find() serves single fields.
        m_chunks.push_back({tag, data, length});
    }
    const std::vector<Chunk>& chunks() const { return m_chunks; }
    // The first match wins when a tag is repeated. The pointer goes into m_chunks and is invalid
    // after the next parse().
    const Chunk* find(uint32_t tag) const
    {
        for (const Chunk& c : m_chunks)
            if (c.tag == tag)
                return &c;
        return nullptr;
    }
    // Present with exactly the value's size.
    bool u32(uint32_t tag, uint32_t& out) const
    {
        // out is written only on success, so a caller can preset a default and ignore the result,
        // as readServiceRef() does with the type.
        const Chunk* c = find(tag);
        if (c == nullptr || c->length != 4)
            return false;
        out = ox::ByteReader(c->data, 4).u32();
        return true;
    }
    // Same contract as u32() for eight bytes; a four-byte chunk is refused, not widened.
    bool u64(uint32_t tag, uint64_t& out) const
    {
        const Chunk* c = find(tag);
        if (c == nullptr || c->length != 8)
            return false;
        out = ox::ByteReader(c->data, 8).u64();
        return true;
    }
    // An empty chunk counts as present and gives an empty string. Only a missing tag returns
    // false, and out then stays as it was.
    bool text(uint32_t tag, std::string& out) const
    {
        const Chunk* c = find(tag);
        if (c == nullptr)
            return false;
        out = chunkText(*c);
        return true;
    }
    // The text up to its NUL, or up to the chunk's end without one.
    static std::string chunkText(const Chunk& c)
    {
        // A zero length skips memchr(), so the data pointer of an empty chunk is not read. For the
        // bytes 'a', 'b', 0, 'c' the NUL is at offset 2 and the text is "ab".
        const void* nul = c.length > 0 ? std::memchr(c.data, 0, static_cast<size_t>(c.length)) : nullptr;
        const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - c.data)
                                        : static_cast<size_t>(c.length);
        return std::string(reinterpret_cast<const char*>(c.data), n);
    }

private:
    CChunkParser m_parser;
    std::vector<Chunk> m_chunks;
};

// Builds one message of chunks.
class ChunkBuilder {
public:
    // Goes through a stack buffer so that bytes() writes the header. The chunk takes 12 bytes:
    // tag, a length of 4, and the value. Each method returns the builder, so calls can be chained
    // in message order.
    ChunkBuilder& u32(uint32_t tag, uint32_t value)
    {
        uint8_t b[4];
        ox::ByteWriter(b, sizeof b).u32(value);
        return bytes(tag, b, sizeof b);
    }
    ChunkBuilder& u64(uint32_t tag, uint64_t value)
    {
        uint8_t b[8];
        ox::ByteWriter(b, sizeof b).u64(value);
        return bytes(tag, b, sizeof b);
    }
    // The text and its NUL.
    ChunkBuilder& text(uint32_t tag, std::string_view value)
    {
        // The length counts the NUL: "abc" is written with length 4 and takes 12 bytes with its
        // header. An empty text still makes a chunk, of length 1.
        ox::ByteWriter w(m_data);
        w.u32(tag);
        w.i32(static_cast<int32_t>(value.size() + 1));
        w.bytes(value.data(), value.size());
        w.u8(0);
        return *this;
    }
    ChunkBuilder& bytes(uint32_t tag, const void* data, size_t length)
    {
        ox::ByteWriter w(m_data);
        w.u32(tag);
        w.i32(static_cast<int32_t>(length));
        // An empty chunk is its header alone, so data may be null when length is 0.
        if (length > 0)
            w.bytes(data, length);
        return *this;
    }
    // Copies the finished chunks of inner into the body of one chunk; inner can be changed or
    // dropped afterwards.
    ChunkBuilder& nested(uint32_t tag, const ChunkBuilder& inner)
    {
        return bytes(tag, inner.m_data.data(), inner.m_data.size());
    }
    const Bytes& data() const { return m_data; }
    bool empty() const { return m_data.empty(); }

private:
    Bytes m_data;
};

// The tree takes a remote id as two 32-bit halves. 0x0000000500000002 gives 2 here and 5 from
// highPart().
int32_t lowPart(int64_t remoteId)
{
    return static_cast<int32_t>(static_cast<uint64_t>(remoteId) & 0xFFFFFFFFu);
}

// Shifting the unsigned value brings in zeros from the top instead of copies of the sign. For
// kNoRemoteId both halves come out as -1.
int32_t highPart(int64_t remoteId)
{
    return static_cast<int32_t>(static_cast<uint64_t>(remoteId) >> 32);
}

// The {ASNM, ASRT} pair a registration answer or a warning carries in "DATA".
struct ServiceRef {
    std::string name;
    uint32_t type = kDefaultServiceType;
};

// A missing DATA chunk, or one without the inner chunks, is accepted and leaves out at its
// defaults. False means that the content of DATA does not parse.
bool readServiceRef(const ChunkFields& outer, ServiceRef& out)
{
    const ChunkFields::Chunk* data = outer.find(fourCC("DATA"));
    if (data == nullptr)
        return true;
    ChunkFields inner({fourCC("ASNM"), fourCC("ASRT")});
    if (!inner.parse(data->data, data->length))
        return false;
    inner.text(fourCC("ASNM"), out.name);
    inner.u32(fourCC("ASRT"), out.type);
    return true;
}

// 32 bytes from the system's cryptographic source.
bool randomKey(uint8_t (&key)[ox::kFrameKeyBytes])
{
    // getrandom() may deliver fewer bytes than asked, so the loop continues from done until the
    // key is full. An interrupted call is repeated; any other error or a zero return gives up, and
    // the key may then be partly filled and must not be used.
    size_t done = 0;
    while (done < sizeof key) {
        const ssize_t n = ::getrandom(key + done, sizeof key - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later; the final return covers values the cases do not name.
const char* kindName(TreeKind kind)
{
    switch (kind) {
    case TreeKind::eFolder:
        return "folder";
    case TreeKind::eString:
        return "string";
    case TreeKind::eInteger:
        return "integer";
    case TreeKind::eInt64:
        return "int64";
    case TreeKind::eDouble:
        return "double";
    case TreeKind::eRaw:
        return "raw";
    }
    return "unknown";
}

} // namespace

// ---- CNetClientBase

CNetClientBase::~CNetClientBase() = default;

// Closes the channel and nothing more. CVMSClientCommunication::reset() calls this before it
// clears its own state.
void CNetClientBase::reset()
{
    m_channel.disconnect();
}

// Makes a handler that refuses its command. The table in callHandler() needs an entry for each
// number, while a derived class overrides just the commands it serves; the others return false,
// which ends the poll step with false.
#define OX_DEFAULT_HANDLER(n)                                                                                   \
    bool CNetClientBase::handleCommand##n(int, const void*)                                                     \
    {                                                                                                           \
        return false;                                                                                           \
    }
OX_DEFAULT_HANDLER(1)
OX_DEFAULT_HANDLER(2)
OX_DEFAULT_HANDLER(3)
OX_DEFAULT_HANDLER(4)
OX_DEFAULT_HANDLER(5)
OX_DEFAULT_HANDLER(6)
OX_DEFAULT_HANDLER(7)
OX_DEFAULT_HANDLER(8)
OX_DEFAULT_HANDLER(9)
OX_DEFAULT_HANDLER(10)
OX_DEFAULT_HANDLER(11)
OX_DEFAULT_HANDLER(12)
OX_DEFAULT_HANDLER(13)
OX_DEFAULT_HANDLER(14)
OX_DEFAULT_HANDLER(15)
OX_DEFAULT_HANDLER(16)
OX_DEFAULT_HANDLER(17)
OX_DEFAULT_HANDLER(18)
OX_DEFAULT_HANDLER(19)
OX_DEFAULT_HANDLER(20)
OX_DEFAULT_HANDLER(21)
OX_DEFAULT_HANDLER(22)
OX_DEFAULT_HANDLER(23)
OX_DEFAULT_HANDLER(24)
OX_DEFAULT_HANDLER(25)
OX_DEFAULT_HANDLER(26)
#undef OX_DEFAULT_HANDLER

bool CNetClientBase::callHandler(int command, int length, const void* payload)
{
    using Handler = bool (CNetClientBase::*)(int, const void*);
    // Indexed by command minus one, so the order must follow the command numbers: command 8 uses
    // entry 7. A call through a member pointer still dispatches virtually and so reaches a derived
    // override.
    static constexpr Handler kHandlers[kCommandCount] = {
        &CNetClientBase::handleCommand1,  &CNetClientBase::handleCommand2,  &CNetClientBase::handleCommand3,
        &CNetClientBase::handleCommand4,  &CNetClientBase::handleCommand5,  &CNetClientBase::handleCommand6,
        &CNetClientBase::handleCommand7,  &CNetClientBase::handleCommand8,  &CNetClientBase::handleCommand9,
        &CNetClientBase::handleCommand10, &CNetClientBase::handleCommand11, &CNetClientBase::handleCommand12,
        &CNetClientBase::handleCommand13, &CNetClientBase::handleCommand14, &CNetClientBase::handleCommand15,
        &CNetClientBase::handleCommand16, &CNetClientBase::handleCommand17, &CNetClientBase::handleCommand18,
        &CNetClientBase::handleCommand19, &CNetClientBase::handleCommand20, &CNetClientBase::handleCommand21,
        &CNetClientBase::handleCommand22, &CNetClientBase::handleCommand23, &CNetClientBase::handleCommand24,
        &CNetClientBase::handleCommand25, &CNetClientBase::handleCommand26,
    };
    // Guards the table: 0, negative numbers and numbers above kCommandCount would index outside
    // it.
    if (command < 1 || command > kCommandCount)
        return false;
    return (this->*kHandlers[command - 1])(length, payload);
}

// ---- CVMSClientCommunication: set-up and connection

CVMSClientCommunication::CVMSClientCommunication(CDataTree& tree) : m_tree(tree), m_treeSpace(tree)
{
    m_treeSpace.addRootFolder("Local", true);
}

// The container was given a pointer to the channel, so the channel is closed and taken out before
// the members are destroyed. The tree is held by reference and may live on, so it has to forget
// this observer, or a later change would be reported to a dead object.
CVMSClientCommunication::~CVMSClientCommunication()
{
    m_channel.disconnect();
    m_container.RemoveSocket(&m_channel);
    TreeLock lock(m_tree);
    m_tree.removeInterface(this);
}

// The name is a fixed-width text inside the record given to init(). strnlen() bounds the read,
// because a name that fills all kRecordTextBytes has no NUL.
std::string CVMSClientCommunication::className() const
{
    const char* text = reinterpret_cast<const char*>(m_record + kRecordClassOffset);
    return std::string(text, strnlen(text, kRecordTextBytes));
}

// Can be called again on a used object, which closes an open connection. useSendMutex settles for
// the whole session whether post() queues messages or sends them at once. The result is that of
// the tree space.
bool CVMSClientCommunication::init(const char* script, const char* fileName, uint32_t clientVersion,
                                   CNetClientListener* listener, const uint8_t (&record)[kRecordBytes],
                                   uint32_t optionFlags, bool useSendMutex, int pollTimeoutMs)
{
    // Has to come first: it also clears the listener, record, version and options that the lines
    // below set, and drops the old mutex.
    reset();
    if (useSendMutex)
        m_sendMutex = std::make_unique<std::mutex>();
    m_listener = listener;
    // The whole record is copied, so the caller's array need not stay. className() reads its text
    // from here and handleCommand16() sends all of it as AINF.
    std::memcpy(m_record, record, sizeof m_record);
    m_clientVersion = clientVersion;
    m_optionFlags = optionFlags;
    m_container.setPollTimeout(pollTimeoutMs);
    // reset() does not take the channel out of the container, so a repeated init() checks before
    // adding it.
    if (!m_container.isRegistered(&m_channel))
        m_container.AddSocket(&m_channel);
    m_channel.clearKey();
    TreeLock lock(m_tree);
    return m_treeSpace.init(true, script, fileName);
}

void CVMSClientCommunication::reset()
{
    // The connection and the observer entries go before the queue is cleared. With an entry still
    // in place, valuesChanged() could post into the queue just emptied, or use the mutex while it
    // is destroyed.
    CNetClientBase::reset();
    {
        TreeLock lock(m_tree);
        m_tree.removeInterface(this);
    }
    if (m_sendMutex) {
        std::lock_guard<std::mutex> lock(*m_sendMutex);
        m_crossThreadQueue.clear();
    }
    m_helloKey.clear();
    m_services.clear();
    m_serverTime = 0;
    m_encryptRequested = false;
    m_treeSpace.clear();
    // The lock on this mutex ended with the block above; destroying a held mutex is undefined
    // behaviour. Until init() makes a new one, post() sends directly.
    m_sendMutex.reset();
    std::memset(m_record, 0, sizeof m_record);
    m_listener = nullptr;
    m_optionFlags = 0;
    m_clientVersion = 0;
    m_clientId = 0;
    m_connectionState = StateIdle;
}

bool CVMSClientCommunication::connect(const char* host, int port, bool encrypt)
{
    // Kept for handleCommand1(), which acts on it when the server's hello arrives.
    m_encryptRequested = encrypt;
    // Also when the socket is already closed: frames queued since must not
    // open the new connection.
    m_channel.disconnect();
    // Evaluated left to right: a null host creates no socket, and connect() is tried only on a
    // socket that was made.
    if (host == nullptr || !m_channel.createTcp() || !m_channel.connect(host, port)) {
        Trace("Management server %s:%d: connect not started (error %d)\n", host != nullptr ? host : "(none)", port,
              m_channel.getLastError());
        return false;
    }
    // The attempt has only begun here. pollStep() sets StateConnected when the channel reports it.
    m_connectionState = StateConnecting;
    return true;
}

// Unlike reset(), this keeps the listener, record, options, services and mutex, so connect() can
// follow without a new init().
void CVMSClientCommunication::disconnect()
{
    m_channel.disconnect();
    m_connectionState = StateIdle;
    {
        TreeLock lock(m_tree);
        m_tree.removeInterface(this);
    }
    // Messages of the old connection name nodes it registered; they must
    // not open the next one.
    if (m_sendMutex) {
        std::lock_guard<std::mutex> lock(*m_sendMutex);
        m_crossThreadQueue.clear();
    }
}

bool CVMSClientCommunication::saveTree(bool)
{
    // The space takes the tree lock only while it makes the image.
    return m_treeSpace.save();
}

bool CVMSClientCommunication::loadTreeFile(const char* fileName)
{
    TreeLock lock(m_tree);
    m_treeSpace.loadFile(fileName);
    return true;
}

// ---- Sending

bool CVMSClientCommunication::sendNow(int32_t command, const Bytes& payload)
{
    // Checked before the size is narrowed to int32_t below. sendNow() writes straight to the
    // channel, so a handler's answer leaves ahead of messages still waiting in the queue.
    if (payload.size() > static_cast<size_t>(ox::kMaxFramePayloadBytes))
        return false;
    return m_channel.sendMessage(command, payload.data(), static_cast<int32_t>(payload.size()));
}

bool CVMSClientCommunication::post(int32_t command, const Bytes& payload)
{
    // Without a mutex the message goes out in the calling thread. With one, the caller does not
    // touch the channel, and sendQueued() writes the message in the next poll step.
    if (!m_sendMutex)
        return sendNow(command, payload);
    // Checked at this point because sendQueued() has no size check and the caller can still learn
    // of the refusal. When a mutex is in use, true means queued, not sent.
    if (payload.size() > static_cast<size_t>(ox::kMaxFramePayloadBytes))
        return false;
    std::lock_guard<std::mutex> lock(*m_sendMutex);
    // A record is command, length and payload: 10 payload bytes add 18 bytes to the queue.
    // queuedRecords() and sendQueued() read this same layout.
    ox::ByteWriter w(m_crossThreadQueue);
    w.u32(static_cast<uint32_t>(command));
    w.u32(static_cast<uint32_t>(payload.size()));
    w.bytes(payload.data(), payload.size());
    return true;
}

size_t CVMSClientCommunication::queuedRecords()
{
    if (!m_sendMutex)
        return 0;
    std::lock_guard<std::mutex> lock(*m_sendMutex);
    size_t count = 0;
    ox::ByteReader r(m_crossThreadQueue);
    // Eight bytes are the two header words, which is also the whole record of a message without
    // payload.
    while (r.remaining() >= 8) {
        r.u32();
        // The inner read takes the length and skip() jumps over the payload. A length that reaches
        // past the end stops the count.
        if (!r.skip(r.u32()))
            break;
        ++count;
    }
    return count;
}

void CVMSClientCommunication::sendQueued()
{
    if (!m_sendMutex)
        return;
    Bytes records;
    {
        std::lock_guard<std::mutex> lock(*m_sendMutex);
        if (m_crossThreadQueue.empty())
            return;
        // Takes the whole queue at once, so the mutex is not held during socket writes and other
        // threads can go on posting. What they add now waits for the next step.
        records.swap(m_crossThreadQueue);
    }
    ox::ByteReader r(records);
    while (r.remaining() >= 8) {
        const int32_t command = r.i32();
        const uint32_t length = r.u32();
        // span() points into records, which lives until the method ends, so the payload needs no
        // copy. The failed() test below covers the header reads as well.
        const uint8_t* payload = r.span(length);
        if (r.failed())
            break;
        m_channel.sendMessage(command, payload, static_cast<int32_t>(length));
    }
}

// Introduces this client to the server. It is sent once handleCommand3() accepts the handshake,
// and again after a new instance id or the release of the client's own class.
bool CVMSClientCommunication::sendClientInfo()
{
    ChunkBuilder m;
    m.text(fourCC("CLAS"), className());
    // INST is left out until an id is known. handleCommand18() stores the one the server assigns
    // and then sends this message again.
    if (!m_treeSpace.instanceId().isEmpty())
        m.text(fourCC("INST"), m_treeSpace.instanceId().c_str());
    // The listener is asked each time, so a changed alias is picked up. Without a listener ALIA
    // still goes out, with empty text.
    std::string alias;
    if (m_listener != nullptr)
        m_listener->getAlias(alias);
    m.text(fourCC("ALIA"), alias);
    m.u32(fourCC("SVER"), m_clientVersion);
    return sendNow(CommandClientInfo, m.data());
}

bool CVMSClientCommunication::sendAlias()
{
    std::string alias;
    if (m_listener != nullptr)
        m_listener->getAlias(alias);
    // The builder is a temporary, but it lives until the full expression ends, so the reference
    // from data() holds during the send.
    return sendNow(CommandAlias, ChunkBuilder().text(fourCC("ALIA"), alias).data());
}

// Adds to what payload already holds: handleCommand16() puts CLAS and AINF in front for one answer
// and starts from an empty vector for the other.
void CVMSClientCommunication::appendScripts(Bytes& payload) const
{
    ChunkBuilder m;
    for (int type = 0; type < kSpaceCount; ++type) {
        const char* script = m_treeSpace.spaceScript(type);
        // TRID and the TREE after it belong together by position alone, so their order must stay.
        // A space without a script sends empty text, which keeps each type in the list.
        m.u32(fourCC("TRID"), static_cast<uint32_t>(type));
        m.text(fourCC("TREE"), script != nullptr ? script : "");
    }
    m.u32(fourCC("SVER"), m_clientVersion);
    payload.insert(payload.end(), m.data().begin(), m.data().end());
}

// The script text is added only for CommandServiceScript, the answer to a service warning; the
// announcement after registration carries name, version and type.
bool CVMSClientCommunication::sendService(int32_t command, const Service& service)
{
    ChunkBuilder m;
    m.text(fourCC("ASNM"), service.name);
    if (command == CommandServiceScript)
        m.text(fourCC("ASSC"), service.script);
    m.u32(fourCC("ASVS"), service.version);
    m.u32(fourCC("ASRT"), service.type);
    return sendNow(command, m.data());
}

// A null className leaves CLAS out, while an empty one sends the chunk with empty text.
bool CVMSClientCommunication::sendFlag(bool flag, const char* className)
{
    ChunkBuilder m;
    m.u32(fourCC("FLAG"), flag ? 1 : 0);
    if (className != nullptr)
        m.text(fourCC("CLAS"), className);
    return sendNow(CommandFlag, m.data());
}

// Starts observing a local node and asks the server to register it, sending the local id as CNID.
// The answer arrives as command 8, where mapRegistration() uses CNID to find the node again for
// types above 3.
bool CVMSClientCommunication::netRegister(CTreeNode* node, const char* className, const char* alias, int type,
                                          const char* path, const char* observerName)
{
    // Declared outside the block because the message is built and sent after the tree lock is
    // released, when the node itself should no longer be touched.
    int32_t nodeId = 0;
    {
        TreeLock lock(m_tree);
        if (node == nullptr)
            return false;
        CTreeObserverEntry entry;
        entry.observer = this;
        entry.mode = 2;
        entry.rootId = node->id();
        // Entries made here have depth 0; mapRegistration() gives its own a depth of 1 or more.
        entry.depth = 0;
        entry.inherit = true;
        m_tree.addInterfaceRecursive(node, entry, nullptr, observerName);
        nodeId = node->id();
    }
    ChunkBuilder m;
    m.u32(fourCC("CNID"), static_cast<uint32_t>(nodeId));
    m.text(fourCC("CLAS"), className != nullptr ? className : "");
    if (alias != nullptr)
        m.text(fourCC("ALIA"), alias);
    m.u32(fourCC("RTYP"), static_cast<uint32_t>(type));
    m.text(fourCC("PATH"), path != nullptr ? path : "");
    return sendNow(CommandRegister, m.data());
}

bool CVMSClientCommunication::netRegisterGlobal(CTreeNode* node, const char* className, int type, const char* path)
{
    // The null alias leaves ALIA out of the message, which sets it apart from an instance
    // registration.
    return netRegister(node, className, nullptr, type, path, "CVMSClientCommunication::netRegisterGlobal");
}

bool CVMSClientCommunication::netRegisterInstance(CTreeNode* node, const char* className, const char* alias,
                                                  int type, const char* path)
{
    // Null becomes "" because netRegister() takes null to mean no ALIA chunk; an instance
    // registration carries one in any case.
    return netRegister(node, className, alias != nullptr ? alias : "", type, path,
                       "CVMSClientCommunication::netRegisterInstance");
}

// ---- Poll step and dispatch

void CVMSClientCommunication::report(int code)
{
    if (m_listener != nullptr)
        m_listener->onStatus(code);
}

// One turn of the connection, to be called repeatedly. True means carry on; false means a command
// was refused, the connection was lost or a frame was faulty.
bool CVMSClientCommunication::pollStep(bool wait)
{
    sendQueued();
    // Does not wait when a complete frame is already buffered, as can happen with
    // OptionOneFramePerStep; that frame would otherwise lie there until new data or the timeout.
    m_container.poll(false, wait && !m_channel.isFrameComplete());
    for (;;) {
        // Read again after each dispatched frame, because a send inside the handler may have
        // changed the status.
        int32_t status = m_channel.getStatus();
        if (status == CFrameChannel::StatusNone) {
            if (!m_channel.isFrameComplete())
                return true;
            if (!dispatchCommand())
                return false;
            // Without this option the loop goes on until the buffer holds no complete frame, a
            // command is refused or a status appears.
            if ((m_optionFlags & OptionOneFramePerStep) != 0)
                return true;
            continue;
        }
        // An unknown error on a socket that has not got past creation is treated as a lost
        // connection. It then ends the step with false instead of being reported and cleared as a
        // passing socket problem.
        if (status == CFrameChannel::StatusUnknownError && m_channel.getState() <= CBaseSocket::StateCreated)
            status = CFrameChannel::StatusBroken;
        int code = 0;
        bool drop = false;
        // Translates channel statuses into listener codes. drop marks those that end the
        // connection; an unknown error or a finished connect lets the caller go on.
        switch (status) {
        case CFrameChannel::StatusUnknownError:
            code = StatusSocketProblem;
            break;
        case CFrameChannel::StatusHostUnreachable:
            code = StatusNoNetwork;
            drop = true;
            break;
        case CFrameChannel::StatusRefused:
            code = StatusRefused;
            drop = true;
            break;
        case CFrameChannel::StatusTimedOut:
            code = StatusTimedOut;
            drop = true;
            break;
        case CFrameChannel::StatusBroken:
            code = StatusBroken;
            drop = true;
            break;
        case CFrameChannel::StatusNoMemory:
            code = StatusNoMemory;
            drop = true;
            break;
        case CFrameChannel::StatusConnected:
            code = StatusConnected;
            // Replaces StateConnecting. handleCommand15() later adds StateRegistered to it.
            m_connectionState = StateConnected;
            break;
        default:
            // A frame error: the buffered bytes are gone, so is the
            // conversation.
            return false;
        }
        report(code);
        if (drop)
            return false;
        // Reached only by statuses that keep the connection. Without clearing, the next step would
        // report the same status again and not get to the frames.
        m_channel.setStatus(CFrameChannel::StatusNone);
        return true;
    }
}

bool CVMSClientCommunication::dispatchCommand()
{
    // Taken by value, like the payload below, so that command and length hold while the handler
    // runs.
    const CFrameChannel::FrameInfo frame = m_channel.currentFrame();
    // A handler may send, and a failed send closes the channel and empties
    // its receive buffer: the handler works on its own copy.
    const uint8_t* payload = m_channel.payload();
    // A null payload makes an empty range from null to null, and so an empty vector.
    const Bytes copy(payload, payload + (payload != nullptr ? frame.payloadLength : 0));
    bool ok = false;
    // callHandler() tests the range too; testing it here lets the log tell an invalid number from
    // a refused command.
    if (frame.command >= 1 && frame.command <= kCommandCount) {
        ok = callHandler(frame.command, static_cast<int>(copy.size()), copy.data());
        if (!ok)
            Trace("Management server: command %d refused\n", frame.command);
    } else {
        Trace("### invalid command received: %d\n", frame.command);
    }
    // Done after a refusal as well, so that the same frame does not come up again in the next
    // step.
    m_channel.nextFrame();
    return ok;
}

// ---- Server commands

bool CVMSClientCommunication::handleCommand1(int length, const void* payload)
{
    // The server's hello. CLAS is required, while PKEY and TIME may be missing. The reply settles
    // encryption for this connection: CommandHelloAnswer for plain frames, or CommandKey with a
    // fresh key.
    ChunkFields f({fourCC("PKEY"), fourCC("CLAS"), fourCC("TIME")});
    std::string serverClass;
    if (!f.parse(payload, length) || !f.text(fourCC("CLAS"), serverClass) || serverClass != kServerClass)
        return false;
    if (const ChunkFields::Chunk* key = f.find(fourCC("PKEY")))
        m_helloKey.assign(key->data, key->data + key->length);
    // Without a TIME chunk of eight bytes, the local clock supplies the value.
    if (!f.u64(fourCC("TIME"), m_serverTime))
        m_serverTime = static_cast<uint64_t>(NowMs());
    if (!m_encryptRequested) {
        // A key from an earlier encrypted connection must not be applied to this plain one.
        m_channel.clearKey();
        return sendNow(CommandHelloAnswer, ChunkBuilder().u32(fourCC("VERS"), 0).data());
    }
    // The server takes the key from the message; it goes out in the clear,
    // and every frame after it is encrypted.
    uint8_t key[ox::kFrameKeyBytes];
    if (!randomKey(key)) {
        Trace("Management server: no random source for the frame key\n");
        return false;
    }
    // The send has to come before setKey(): with the key already set, the frame that carries it
    // would itself be encrypted, and the server could not read it.
    const bool sent = sendNow(CommandKey, ChunkBuilder().bytes(fourCC("RKEY"), key, sizeof key).data());
    if (sent)
        m_channel.setKey(key);
    // Runs whether or not the send worked. Unlike memset() on a local about to go out of scope,
    // explicit_bzero() is not optimised away.
    explicit_bzero(key, sizeof key);
    return sent && m_channel.isEncrypted();
}

bool CVMSClientCommunication::handleCommand3(int length, const void* payload)
{
    // The server's verdict on the handshake. VERS and CLID are both required, and the client id is
    // stored before the client introduces itself.
    ChunkFields f({fourCC("VERS"), fourCC("CTIM"), fourCC("CLID")});
    uint32_t version = 0;
    uint32_t clientId = 0;
    if (!f.parse(payload, length) || !f.u32(fourCC("VERS"), version) || !f.u32(fourCC("CLID"), clientId))
        return false;
    // Version 0 is the only one accepted, the same number handleCommand1() sends in its plain
    // answer.
    if (version > 0)
        return false;
    m_clientId = clientId;
    {
        // Nodes made from now on carry remote ids unique to this client.
        TreeLock lock(m_tree);
        m_tree.setRemoteIdMode(true, static_cast<int32_t>(clientId));
    }
    // The block above has given up the tree lock, so other users of the tree do not wait for the
    // network.
    return sendClientInfo();
}

// Stores bytes from the server if they suit the node's kind. True means a value was stored, which
// handleCommand9() needs to decide on a notification. Call it with the tree lock held; bytes may
// be null when length is 0.
bool CVMSClientCommunication::storeValue(CTreeNode* node, const uint8_t* bytes, int length)
{
    bool fits = false;
    switch (node->kind()) {
    case TreeKind::eFolder:
        if (length > 0)
            Trace("Management server: %d value bytes for folder \"%s\" ignored\n", length, node->name().c_str());
        return false;
    case TreeKind::eString:
        // The length is tested first because bytes may be null. The closing NUL is required: "ab"
        // has to arrive as three bytes.
        fits = length >= 1 && bytes[length - 1] == 0;
        break;
    case TreeKind::eInteger:
        fits = length == 4;
        break;
    case TreeKind::eInt64:
    case TreeKind::eDouble:
        fits = length == 8;
        break;
    case TreeKind::eRaw:
        fits = true;
        break;
    }
    // A misfit leaves the node as it was, and the caller goes on with the next item.
    if (!fits) {
        Trace("Management server: %d bytes do not fit %s \"%s\", value kept\n", length, kindName(node->kind()),
              node->name().c_str());
        return false;
    }
    node->setRaw(bytes, length);
    return true;
}

// Call with the tree lock held, and do not keep the pointer after releasing it, since another
// thread may then remove the node.
CTreeNode* CVMSClientCommunication::findRemote(int64_t remoteId) const
{
    if (remoteId == kNoRemoteId)
        return nullptr;
    return m_tree.findRange(lowPart(remoteId), highPart(remoteId));
}

// Ties one REGC item to a local node: it picks a start node, follows PATH below it, gives the node
// reached its remote id, takes over the value and observes it. Null means this item alone is
// skipped. Call with the tree lock held.
CTreeNode* CVMSClientCommunication::mapRegistration(uint32_t type, const uint8_t* data, int length)
{
    ChunkFields f({fourCC("PATH"), fourCC("DATA"), fourCC("FLAG"), fourCC("RGID"), fourCC("CNID")});
    if (!f.parse(data, length))
        return nullptr;
    std::string path;
    // PATH may be missing; the path then stays empty and the start node itself is registered.
    f.text(fourCC("PATH"), path);
    uint32_t localId = 0;
    const bool haveLocalId = f.u32(fourCC("CNID"), localId);
    uint64_t remoteId = 0;
    if (!f.u64(fourCC("RGID"), remoteId)) {
        Trace("Management server: registration of \"%s\" without a remote id\n", path.c_str());
        return nullptr;
    }

    CTreeNode* node = nullptr;
    // Types above 3 name a local node by CNID, the id netRegister() sent. Lower types select a
    // folder of the tree space.
    if (type > 3) {
        node = haveLocalId ? m_tree.findById(static_cast<int32_t>(localId)) : nullptr;
        if (node == nullptr) {
            Trace("Management server: registration for unknown node %u skipped\n", localId);
            return nullptr;
        }
    } else {
        node = m_treeSpace.spaceFolder(static_cast<int>(type));
        if (node == nullptr)
            return nullptr;
    }

    // The path below the registered node; missing list items are made.
    int32_t depth = 1;
    if (!path.empty()) {
        size_t start = 0;
        for (;;) {
            // For "a/b" the first turn takes "a" up to the slash at 1 and raises depth to 2; the
            // second takes "b", finds no further slash and leaves the loop.
            const size_t slash = path.find('/', start);
            const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                                      : slash - start);
            // An empty segment, from a leading, trailing or double slash, finds no child and fails
            // the item. A named but missing child is created only below a node with a template;
            // elsewhere the path must already exist.
            CTreeNode* child = segment.empty() ? nullptr : node->findChild(segment.c_str());
            if (child == nullptr && !segment.empty() && node->getTemplate() != nullptr)
                child = m_tree.createChild(node, segment.c_str(), this);
            if (child == nullptr) {
                Trace("Management server: registration path \"%s\" not found at \"%s\"\n", path.c_str(),
                      segment.c_str());
                return nullptr;
            }
            node = child;
            if (slash == std::string::npos)
                break;
            ++depth;
            start = slash + 1;
        }
    }

    // From here on findRemote() can reach the node by the server's id, which later commands for
    // values, removal and renumbering depend on.
    m_tree.changeRemoteId(node, lowPart(static_cast<int64_t>(remoteId)), highPart(static_cast<int64_t>(remoteId)));
    node->setTemplateFlag(true);
    if (node->getTemplate() != nullptr)
        node->clearLists(this);
    const ChunkFields::Chunk* value = f.find(fourCC("DATA"));
    // A value that does not fit is logged and the node is registered all the same. Without DATA
    // the length is 0, which only a raw node accepts as a value.
    storeValue(node, value != nullptr ? value->data : nullptr, value != nullptr ? value->length : 0);

    CTreeObserverEntry entry;
    entry.observer = this;
    // Above 3 the entry has mode 2 like the one from netRegister(), with the registered node's id
    // as root. Otherwise it has mode 1 and the type number as root.
    entry.mode = type > 3 ? 2 : 1;
    entry.rootId = type > 3 ? static_cast<int32_t>(localId) : static_cast<int32_t>(type);
    entry.depth = depth;
    entry.inherit = true;
    m_tree.addInterface(node, entry, nullptr, "NetClient/netRegister");
    Trace("Management server: node %d registered as %016" PRIx64 "\n", node->id(), remoteId);
    return node;
}

bool CVMSClientCommunication::handleCommand8(int length, const void* payload)
{
    // Registration answer: one RTYP applies to all REGC items. An item that cannot be mapped is
    // missing from the list given to the listener, but the command still succeeds.
    ChunkFields f({fourCC("RTYP"), fourCC("REGC")});
    uint32_t type = 0;
    if (!f.parse(payload, length) || !f.u32(fourCC("RTYP"), type))
        return false;
    // Holds ids instead of pointers, because the listener is called after the tree lock is
    // released and a node could be gone by then.
    std::vector<int32_t> mapped;
    {
        TreeLock lock(m_tree);
        for (const ChunkFields::Chunk& c : f.chunks()) {
            // chunks() also holds RTYP, as the parser collects each tag asked for.
            if (c.tag != fourCC("REGC"))
                continue;
            if (CTreeNode* node = mapRegistration(type, c.data, c.length))
                mapped.push_back(node->id());
        }
        m_tree.flushChanges();
    }
    if (m_listener != nullptr)
        m_listener->onRegistered(static_cast<int>(type), mapped);
    return true;
}

bool CVMSClientCommunication::handleCommand9(int length, const void* payload)
{
    // New values from the server, one DATA chunk for each node with RGID and CONT inside. An item
    // that does not parse refuses the command; one without an id, or for a node not known here, is
    // skipped.
    ChunkFields f({fourCC("DATA")});
    if (!f.parse(payload, length))
        return false;
    TreeLock lock(m_tree);
    for (const ChunkFields::Chunk& c : f.chunks()) {
        ChunkFields item({fourCC("RGID"), fourCC("CONT")});
        uint64_t remoteId = 0;
        if (!item.parse(c.data, c.length))
            return false;
        if (!item.u64(fourCC("RGID"), remoteId))
            continue;
        CTreeNode* node = findRemote(static_cast<int64_t>(remoteId));
        if (node == nullptr)
            continue;
        const ChunkFields::Chunk* value = item.find(fourCC("CONT"));
        // A value that was not stored is not announced to observers.
        if (storeValue(node, value != nullptr ? value->data : nullptr, value != nullptr ? value->length : 0))
            node->notifyChanged(this);
    }
    m_tree.flushChanges();
    return true;
}

bool CVMSClientCommunication::handleCommand10(int length, const void* payload)
{
    // The server ends a node's registration. The node stays in the tree, but this object stops
    // observing it and the template flag is taken off.
    ChunkFields f({fourCC("RGID"), fourCC("URRE")});
    if (!f.parse(payload, length))
        return false;
    uint32_t reason = 0;
    // The reason is optional, and only 1 is reported. This happens before the lock is taken, and
    // even if no RGID follows.
    if (f.u32(fourCC("URRE"), reason) && reason == 1)
        report(StatusNodeRemoved);
    uint64_t remoteId = 0;
    if (!f.u64(fourCC("RGID"), remoteId))
        return true;
    TreeLock lock(m_tree);
    if (CTreeNode* node = findRemote(static_cast<int64_t>(remoteId))) {
        node->removeObserver(this);
        node->setTemplateFlag(false);
    }
    return true;
}

bool CVMSClientCommunication::handleCommand11(int length, const void* payload)
{
    // The server added a child node. A missing id or an unknown parent is accepted without effect,
    // while a missing or empty name refuses the command.
    ChunkFields f({fourCC("RGID"), fourCC("BAID"), fourCC("NDNM")});
    if (!f.parse(payload, length))
        return false;
    // Preset because u64() leaves its output alone when the chunk is missing, so the one test
    // below covers an absent id and an explicit -1.
    uint64_t parentId = static_cast<uint64_t>(kNoRemoteId);
    uint64_t childId = static_cast<uint64_t>(kNoRemoteId);
    f.u64(fourCC("RGID"), parentId);
    f.u64(fourCC("BAID"), childId);
    if (static_cast<int64_t>(parentId) == kNoRemoteId || static_cast<int64_t>(childId) == kNoRemoteId)
        return true;
    std::string name;
    if (!f.text(fourCC("NDNM"), name) || name.empty())
        return false;
    TreeLock lock(m_tree);
    CTreeNode* parent = findRemote(static_cast<int64_t>(parentId));
    if (parent == nullptr)
        return true;
    // The child gets the server's id as it is made, so the next command can already address it.
    CTreeNode* child = m_tree.createChildWithRemoteId(parent, name.c_str(), lowPart(static_cast<int64_t>(childId)),
                                                      highPart(static_cast<int64_t>(childId)), this);
    if (child == nullptr) {
        Trace("Management server: item \"%s\" cannot be made\n", name.c_str());
        return false;
    }
    // The child's observer entries come from inheritance; unlike mapRegistration(), this handler
    // adds none of its own.
    m_tree.inheritObserverEntriesRecursive(child, true, true);
    m_tree.walkWith(child, true, [](CTreeNode* n) {
        n->setTemplateFlag(true);
        return true;
    });
    m_tree.flushChanges();
    return true;
}

bool CVMSClientCommunication::handleCommand12(int length, const void* payload)
{
    // The server removed a list item. Only the child of a node with a template is removed; for an
    // unknown id, a node without a parent or another kind of parent the command succeeds without
    // effect.
    ChunkFields f({fourCC("RGID")});
    if (!f.parse(payload, length))
        return false;
    uint64_t remoteId = 0;
    if (!f.u64(fourCC("RGID"), remoteId))
        return true;
    TreeLock lock(m_tree);
    CTreeNode* node = findRemote(static_cast<int64_t>(remoteId));
    if (node == nullptr || node->parent() == nullptr || node->parent()->getTemplate() == nullptr)
        return true;
    if (!node->parent()->removeChild(node, this))
        return false;
    m_tree.flushChanges();
    return true;
}

bool CVMSClientCommunication::handleCommand15(int length, const void* payload)
{
    // Registration result. GOOD 0 means registered, 1 goes to the listener as message 15 with the
    // service from DATA, and other values are accepted without action.
    ChunkFields f({fourCC("GOOD"), fourCC("DATA")});
    uint32_t good = 0;
    ServiceRef service;
    if (!f.parse(payload, length) || !f.u32(fourCC("GOOD"), good) || !readServiceRef(f, service))
        return false;
    if (good == 0) {
        // Combined with or, so the connected state is kept.
        m_connectionState |= StateRegistered;
        report(StatusRegistered);
        // Announces the known services one by one; the first failed send refuses the command and
        // leaves the rest unsent.
        if ((m_optionFlags & OptionScripts) != 0)
            for (const Service& s : m_services)
                if (!sendService(CommandService, s))
                    return false;
    } else if (good == 1 && m_listener != nullptr) {
        m_listener->onMessage(15, service.name.c_str(), static_cast<int>(service.type));
    }
    return true;
}

bool CVMSClientCommunication::handleCommand16(int length, const void* payload)
{
    // A warning asks the client for something. The listener is told first, then the option flags
    // decide whether an answer is sent; with the option off the command still succeeds.
    ChunkFields f({fourCC("WARN"), fourCC("DATA")});
    uint32_t warning = 0;
    ServiceRef service;
    if (!f.parse(payload, length) || !f.u32(fourCC("WARN"), warning) || !readServiceRef(f, service))
        return false;
    switch (warning) {
    case WarningClassInfo: {
        report(StatusWarning0);
        if ((m_optionFlags & OptionFullRegistration) == 0)
            return true;
        ChunkBuilder m;
        m.text(fourCC("CLAS"), className());
        m.bytes(fourCC("AINF"), m_record, sizeof m_record);
        // Copied out of the builder because appendScripts() extends a byte vector. The result is a
        // single message: CLAS, AINF, the TRID and TREE pairs, then SVER.
        Bytes message = m.data();
        appendScripts(message);
        return sendNow(CommandClassInfo, message);
    }
    case WarningAlias:
        report(StatusAliasWanted);
        return (m_optionFlags & OptionAlias) == 0 || sendAlias();
    case WarningScripts: {
        report(StatusWarning2);
        if ((m_optionFlags & OptionScripts) == 0)
            return true;
        Bytes message;
        appendScripts(message);
        return sendNow(CommandScripts, message);
    }
    case Warning3:
        report(StatusWarning3);
        return true;
    case Warning4:
        report(StatusWarning4);
        return true;
    case WarningService5:
    case WarningService6: {
        // The codes 16 and 17 let the listener tell the two warnings apart.
        if (m_listener != nullptr)
            m_listener->onMessage(warning == WarningService5 ? 16 : 17, service.name.c_str(), static_cast<int>(service.type));
        if ((m_optionFlags & OptionScripts) == 0)
            return true;
        // Name and type must both match. If the warning had no ASRT, the type compared is
        // kDefaultServiceType.
        for (const Service& s : m_services)
            if (s.name == service.name && s.type == service.type)
                return sendService(CommandServiceScript, s);
        Trace("Management server: warning %u names the unknown service \"%s\"\n", warning, service.name.c_str());
        return false;
    }
    default:
        return false;
    }
}

bool CVMSClientCommunication::handleCommand17(int length, const void* payload)
{
    // The arrival itself is the request for the alias, handled like WarningAlias; the payload just
    // has to parse.
    ChunkFields f({fourCC("CLPS")});
    if (!f.parse(payload, length))
        return false;
    report(StatusAliasWanted);
    return (m_optionFlags & OptionAlias) == 0 || sendAlias();
}

bool CVMSClientCommunication::handleCommand18(int length, const void* payload)
{
    // The server assigns the instance id. An empty one is refused, since sendClientInfo() would
    // leave INST out and the answer would not show the new id.
    ChunkFields f({fourCC("INST")});
    std::string id;
    if (!f.parse(payload, length) || !f.text(fourCC("INST"), id) || id.empty())
        return false;
    report(StatusInstanceId);
    {
        TreeLock lock(m_tree);
        m_treeSpace.setInstanceId(id.c_str());
    }
    return sendClientInfo();
}

bool CVMSClientCommunication::handleCommand20(int length, const void* payload)
{
    // The server gives a node a new remote id, from OLID to RGID. If either chunk is missing or no
    // node has the old id, nothing changes and the command succeeds.
    ChunkFields f({fourCC("OLID"), fourCC("RGID")});
    if (!f.parse(payload, length))
        return false;
    uint64_t oldId = 0;
    uint64_t newId = 0;
    if (!f.u64(fourCC("OLID"), oldId) || !f.u64(fourCC("RGID"), newId))
        return true;
    TreeLock lock(m_tree);
    CTreeNode* node = m_tree.renumberRemoteId(lowPart(static_cast<int64_t>(oldId)), highPart(static_cast<int64_t>(oldId)),
                                              lowPart(static_cast<int64_t>(newId)), highPart(static_cast<int64_t>(newId)));
    if (node != nullptr)
        node->setTemplateFlag(true);
    return true;
}

bool CVMSClientCommunication::handleCommand21(int length, const void* payload)
{
    // The server releases a class. If the listener claims it as its own, this object leaves the
    // tree, confirms each released node and introduces itself again; any other class is ignored.
    ChunkFields f({fourCC("CLAS")});
    std::string name;
    if (!f.parse(payload, length) || !f.text(fourCC("CLAS"), name))
        return false;
    if (m_listener == nullptr || !m_listener->isOwnClass(name.c_str()))
        return true;
    // Filled under the tree lock and sent after it is released. The ids also serve to find the
    // nodes whose template flag is taken off.
    std::vector<int64_t> released;
    {
        TreeLock lock(m_tree);
        m_tree.removeInterface(this, &released);
        for (int64_t id : released)
            if (CTreeNode* node = findRemote(id))
                node->setTemplateFlag(false);
    }
    // A failed send ends the command at once, without the client info that would follow.
    for (int64_t id : released)
        if (!sendNow(CommandNodeReleased, ChunkBuilder().u64(fourCC("RGID"), static_cast<uint64_t>(id)).data()))
            return false;
    return sendClientInfo();
}

namespace {

// One application as the listener will hear of it, shared by commands 23 and 24. remoteIds is
// filled only for owned-node reports.
struct ApplicationReport {
    bool online;
    std::string className;
    std::string alias;
    std::vector<int64_t> remoteIds;
};

// {CLAS, ALIA} and, for owned-node reports, any number of RGID. False when
// the chunk cannot be parsed; `complete` tells whether both texts are there.
bool readApplication(const ChunkFields::Chunk& c, bool withIds, ApplicationReport& out, bool& complete)
{
    ChunkFields f({fourCC("CLAS"), fourCC("ALIA"), fourCC("RGID")});
    if (!f.parse(c.data, c.length))
        return false;
    // Without CLAS the alias is not read, so out may be half filled; callers use it only when
    // complete is true.
    complete = f.text(fourCC("CLAS"), out.className) && f.text(fourCC("ALIA"), out.alias);
    // find() would give just the first RGID, so the chunks are walked. Those that are not eight
    // bytes long are skipped.
    if (withIds)
        for (const ChunkFields::Chunk& id : f.chunks())
            if (id.tag == fourCC("RGID") && id.length == 8)
                out.remoteIds.push_back(ox::ByteReader(id.data, 8).i64());
    return true;
}

} // namespace

bool CVMSClientCommunication::handleCommand23(int length, const void* payload)
{
    // Applications coming and going, in two forms. A top-level CLAS applies to each ALIA beside
    // it, so CLAS "x" with ALIA "a" and "b" gives two online reports. APOL (online) and APOF
    // (offline) each carry a class and alias of their own.
    ChunkFields f({fourCC("CLAS"), fourCC("ALIA"), fourCC("APOL"), fourCC("APOF")});
    if (!f.parse(payload, length))
        return false;
    // Read before the loop, so an ALIA that stands ahead of CLAS in the message still gets its
    // class.
    std::string messageClass;
    const bool haveClass = f.text(fourCC("CLAS"), messageClass);
    // Reports are collected first, so a malformed item refuses the command before the listener has
    // heard of any.
    std::vector<ApplicationReport> reports;
    for (const ChunkFields::Chunk& c : f.chunks()) {
        if (c.tag == fourCC("ALIA")) {
            if (haveClass)
                reports.push_back({true, messageClass, ChunkFields::chunkText(c), {}});
        } else if (c.tag == fourCC("APOL") || c.tag == fourCC("APOF")) {
            ApplicationReport r{c.tag == fourCC("APOL"), {}, {}, {}};
            bool complete = false;
            if (!readApplication(c, false, r, complete))
                return false;
            if (complete)
                reports.push_back(std::move(r));
        }
    }
    if (m_listener != nullptr)
        for (const ApplicationReport& r : reports)
            m_listener->onApplication(r.online, r.className.c_str(), r.alias.c_str());
    return true;
}

bool CVMSClientCommunication::handleCommand24(int length, const void* payload)
{
    // Like command 23 with nested items only: NWAP and OWON mean online, RMAP and OWOF offline.
    // The two OW tags also list remote ids and go to onOwnedNodes().
    ChunkFields f({fourCC("NWAP"), fourCC("RMAP"), fourCC("OWON"), fourCC("OWOF")});
    if (!f.parse(payload, length))
        return false;
    // Keeps the choice of callback beside the report, since the tag is no longer at hand in the
    // delivery loop.
    struct Entry {
        bool owned;
        ApplicationReport report;
    };
    std::vector<Entry> entries;
    for (const ChunkFields::Chunk& c : f.chunks()) {
        const bool owned = c.tag == fourCC("OWON") || c.tag == fourCC("OWOF");
        Entry e{owned, {c.tag == fourCC("NWAP") || c.tag == fourCC("OWON"), {}, {}, {}}};
        bool complete = false;
        if (!readApplication(c, owned, e.report, complete))
            return false;
        if (complete)
            entries.push_back(std::move(e));
    }
    // Tested after parsing, so a malformed message is refused with or without a listener.
    if (m_listener == nullptr)
        return true;
    for (const Entry& e : entries) {
        const ApplicationReport& r = e.report;
        if (e.owned)
            m_listener->onOwnedNodes(r.online, r.className.c_str(), r.alias.c_str(), r.remoteIds);
        else
            m_listener->onApplication(r.online, r.className.c_str(), r.alias.c_str());
    }
    return true;
}

// ---- Local changes to the server

void CVMSClientCommunication::valuesChanged()
{
    // Packs the pending nodes into one message in the layout handleCommand9() reads: a DATA chunk
    // for each, holding RGID and CONT.
    ChunkBuilder m;
    for (const CTreeNode* node : pending()) {
        ChunkBuilder data;
        data.u64(fourCC("RGID"), static_cast<uint64_t>(node->remoteId()));
        data.bytes(fourCC("CONT"), node->value(), static_cast<size_t>(node->valueLength()));
        m.nested(fourCC("DATA"), data);
    }
    if (!m.empty())
        post(9, m.data());
}

void CVMSClientCommunication::childAdded(int32_t parentId, int32_t childId, const char* name)
{
    // The callback gets local ids but the message needs remote ones, so both nodes are looked up;
    // if either is gone, nothing is sent. The layout is the one handleCommand11() reads.
    const CTreeNode* parent = m_tree.findById(parentId);
    const CTreeNode* child = m_tree.findById(childId);
    if (parent == nullptr || child == nullptr)
        return;
    ChunkBuilder m;
    m.u64(fourCC("RGID"), static_cast<uint64_t>(parent->remoteId()));
    m.u64(fourCC("BAID"), static_cast<uint64_t>(child->remoteId()));
    m.text(fourCC("NDNM"), name != nullptr ? name : "");
    post(11, m.data());
}

bool CVMSClientCommunication::nodeRemoved(int32_t nodeId)
{
    // The node must still be in the tree at this point, because its remote id is read from it.
    // False means it was not found and no message was made.
    const CTreeNode* node = m_tree.findById(nodeId);
    if (node == nullptr)
        return false;
    post(12, ChunkBuilder().u64(fourCC("RGID"), static_cast<uint64_t>(node->remoteId())).data());
    return true;
}
