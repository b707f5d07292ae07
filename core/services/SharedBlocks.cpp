/*
 * Exchanges data with other local processes through named shared mappings, touching their bytes
 * under a named mutex. CSharedMemory opens a block and does bounded copies; the mailbox and the
 * information block build on it, while COxlenNotification has its own mapping and one mutex for
 * the whole process. Its records are serialized into a queue behind a small header, and the
 * program is woken once the mutex is free. List blocks are built as plain bytes and published by
 * replacing the old block. Lengths and counts found in a block are checked before they steer a
 * copy.
 */
#include "core/services/SharedBlocks.h"

#include <algorithm>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "platform/kernel/SharedMapping.h"

namespace ox {

namespace {

// Takes a named mutex, logging a recovery from a dead owner.
bool LockNamed(oxp::NamedMutex& mutex, const std::string& name)
{
    bool ownerDied = false;
    const bool ok = mutex.lock(&ownerDied);
    // A dead owner is only logged; the result is whatever lock() returned. Callers unlock only
    // after true.
    if (ownerDied) Trace("shared block %s: the owner of its mutex died; made consistent\n", name.c_str());
    if (!ok && mutex.firstShrinkNotice())
        Trace("shared block %s: its mutex object was made smaller; the block is no longer locked or used\n",
              name.c_str());
    return ok;
}

} // namespace

// ---------------------------------------------------------------- CSharedMemory

CSharedMemory::CSharedMemory(const std::string& name, int size)
{
    // No failure is reported from here: on each early return the size stays 0 and there is no
    // mapping, so IsMapped() is what tells a caller whether the block can be used.
    if (size <= 0) return;
    m_mutex = std::make_unique<oxp::NamedMutex>(name + "Mutex");
    if (!m_mutex->valid()) return;
    // Held while the block is opened, so that processes which start together and use this mutex
    // open it one after the other.
    if (!LockNamed(*m_mutex, name)) return;
    auto mapping = std::make_unique<oxp::NamedMapping>();
    if (mapping->openOrCreate(name, static_cast<size_t>(size))) {
        m_created = mapping->created();
        // An existing block smaller than asked is used at its own size.
        m_size = static_cast<int>(std::min(mapping->size(), static_cast<size_t>(size)));
        m_mapping = std::move(mapping);
    }
    m_mutex->unlock();
}

// Defined here because the header only forward-declares the mutex and mapping types, which
// unique_ptr needs complete to delete them.
CSharedMemory::~CSharedMemory() = default;

bool CSharedMemory::IsMapped() const { return m_mapping && m_mapping->mapped(); }

uint8_t* CSharedMemory::View() const { return IsMapped() ? m_mapping->data() : nullptr; }

bool CSharedMemory::Lock()
{
    // True means the mutex is held and needs an Unlock(); false means it is not held. A missing
    // mapping still gives true, so callers check View() or IsMapped() first.
    if (!m_mutex || !LockNamed(*m_mutex, "shared memory")) return false;
    if (m_mapping && !m_mapping->intact()) {
        // Another process shrank the block: its lost part is never touched.
        if (!m_shrunkLogged) Trace("shared block of %d bytes: it was made smaller; it is corrupt and skipped\n", m_size);
        m_shrunkLogged = true;
        m_mutex->unlock();
        return false;
    }
    return true;
}

void CSharedMemory::Unlock()
{
    if (m_mutex) m_mutex->unlock();
}

void CSharedMemory::Write(const void* source, int offset, int length)
{
    if (!IsMapped() || !source || offset < 0 || length <= 0 || offset > m_size) return;
    // Subtracting from m_size avoids the overflow that offset + length could have. In a block of
    // 100 bytes, offset 90 and length 20 copy 10 bytes.
    length = std::min(length, m_size - offset);
    if (!Lock()) return;
    std::memcpy(View() + offset, source, static_cast<size_t>(length));
    Unlock();
}

void CSharedMemory::Read(void* destination, int offset, int length)
{
    if (!destination || length <= 0) return;
    // Zeroed before any check, so the caller gets zeros instead of stale bytes when the block is
    // missing, locked out or shorter than the request.
    std::memset(destination, 0, static_cast<size_t>(length));
    if (!IsMapped() || offset < 0 || offset >= m_size) return;
    length = std::min(length, m_size - offset);
    if (!Lock()) return;
    std::memcpy(destination, View() + offset, static_cast<size_t>(length));
    Unlock();
}

// ---------------------------------------------------------------- CSharedMailbox

namespace {
// Words go through the byte reader and writer rather than a pointer cast: the byte order stays
// fixed, and records of 325 bytes put many words at unaligned addresses.
int32_t WordAt(const uint8_t* p) { return ByteReader(p, 4).i32(); }
void PutWord(uint8_t* p, int32_t v) { ByteWriter(p, 4).i32(v); }
} // namespace

int CSharedMailbox::GetLength()
{
    uint8_t w[4];
    // Read() takes the lock itself and leaves zeros on failure, so an unusable block reports
    // length 0.
    Read(w, 0, 4);
    return WordAt(w);
}

int CSharedMailbox::GetFlag()
{
    uint8_t* v = View();
    // The block must hold the 16 bytes before the payload, or the flag words could lie outside it.
    // A result of 0 can therefore also mean that the block is unusable.
    if (!v || GetSize() < kPayloadOffset || !Lock()) return 0;
    const int flag = WordAt(v + kFlagOffset);
    Unlock();
    return flag;
}

void CSharedMailbox::SetFlag(int value)
{
    uint8_t* v = View();
    if (!v || GetSize() < kPayloadOffset || !Lock()) return;
    PutWord(v + kFlagOffset, value);
    Unlock();
}

int CSharedMailbox::GetPeerFlag()
{
    uint8_t* v = View();
    if (!v || GetSize() < kPayloadOffset || !Lock()) return 0;
    const int flag = WordAt(v + 8);
    Unlock();
    return flag;
}

bool CSharedMailbox::Send(const void* source, int length)
{
    uint8_t* v = View();
    // An unmapped block has size 0, which makes the limit -16 and refuses even an empty message. A
    // source is needed as soon as length is above 0.
    if (!v || length < 0 || length > GetSize() - kPayloadOffset || !Lock()) return false;
    if (length) std::memcpy(v + kPayloadOffset, source, static_cast<size_t>(length));
    // The length goes in after the payload, within the same lock. A message that was not yet
    // received is overwritten.
    PutWord(v, length);
    Unlock();
    return true;
}

bool CSharedMailbox::Receive(void* destination, int capacity, int& length)
{
    length = 0;
    uint8_t* v = View();
    // The result is true on this path too, so only length tells the caller whether anything
    // arrived.
    if (!v || GetSize() < kPayloadOffset || !Lock()) return true;
    const int pending = WordAt(v);
    // The length word comes from another process and may be negative or too large. With a 116-byte
    // block, a pending 500 and capacity 200, min gives 200 and the clamp 100.
    const int take = std::clamp(std::min(pending, capacity), 0, GetSize() - kPayloadOffset);
    if (take > 0 && destination) std::memcpy(destination, v + kPayloadOffset, static_cast<size_t>(take));
    length = destination ? take : 0;
    // Cleared even if the message was cut to capacity or destination was null, so the remainder
    // cannot be fetched by a second call.
    PutWord(v, 0);
    Unlock();
    return true;
}

// ---------------------------------------------------------------- records

std::string CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes) return text;
    // text[n] is the first byte left out, so a continuation byte there means the cut splits a
    // character. For the bytes 61 C3 A9 and a limit of 2, n steps from 2 to 1 and only 61 is kept.
    size_t n = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

int CNotificationRecord::SplitIndex() const
{
    return hasSplit && split >= 0 && split <= 31 ? split : -1;
}

std::string CNotificationRecord::ArgText() const
{
    return ByteReader(arg, kArgSize).fixedString(kArgSize);
}

int32_t CNotificationRecord::ArgInt(int offset) const
{
    // Offsets count from the start of the record, not of arg: the area covers 212 to 311, so the
    // last valid offset is 308, which maps to arg + 96.
    if (offset < 212 || offset + 4 > 312) return 0;
    return WordAt(arg + (offset - 212));
}

void CNotificationRecord::SetArgText(const std::string& text)
{
    // Cut to 99 bytes to leave room for the NUL. Text and integers share the same area, so a later
    // SetArgText overwrites what SetArgInt stored there.
    ByteWriter(arg, kArgSize).fixedString(CutUtf8(text, kArgSize - 1), kArgSize);
}

void CNotificationRecord::SetArgInt(int offset, int32_t value)
{
    if (offset >= 212 && offset + 4 <= 312) PutWord(arg + (offset - 212), value);
}

CNotificationRecord CNotificationRecord::Parse(const uint8_t* bytes, size_t size)
{
    CNotificationRecord r;
    uint8_t buffer[kSize] = {};
    // Short input is padded with zeros and longer input is cut, so the reads below always have 325
    // bytes. A missing track id thus becomes 0, not the default -1.
    std::memcpy(buffer, bytes, std::min(size, kSize));
    ByteReader in(buffer, kSize);
    r.kind = in.i32();
    r.code = in.i32();
    r.number = in.i32();
    r.recorderName = in.fixedString(100);
    r.trackName = in.fixedString(10);
    r.hasSplit = in.u8();
    r.split = in.i8();
    // Bytes 124 to 211 are not kept in the record. The skip puts arg at 212, where ArgInt and
    // SetArgInt expect it.
    in.skip(88);
    in.bytes(r.arg, kArgSize);
    r.trackId = in.i32();
    r.time = in.i64();
    r.flag = in.u8();
    return r;
}

void CNotificationRecord::Serialize(uint8_t* out) const
{
    // The order and widths must match Parse() exactly, and out must have room for 325 bytes. The
    // last fields land at 312, 316 and 324.
    ByteWriter w(out, kSize);
    w.i32(kind);
    w.i32(code);
    w.i32(number);
    w.fixedString(CutUtf8(recorderName, 99), 100);
    w.fixedString(CutUtf8(trackName, 9), 10);
    w.u8(hasSplit);
    w.u8(static_cast<uint8_t>(split));
    // The gap is written rather than skipped, so bytes of an earlier record in the same queue slot
    // do not remain.
    w.zeros(88);
    w.bytes(arg, kArgSize);
    w.i32(trackId);
    w.i64(time);
    w.u8(flag);
}

// ---------------------------------------------------------------- COxlenNotification

namespace {

// One per process, shared by all notification objects.
oxp::NamedMutex& NotificationMutex()
{
    static oxp::NamedMutex mutex("OxPGMutex");
    return mutex;
}

int SlotOffset(int kind)
{
    // The slots do not follow the order of the kinds: kind 1 is at 12 and kind 2 at 8. Offsets 0
    // and 16 hold the version word and the queue count.
    switch (kind) {
    case COxlenNotification::kParticipantProgram: return 4;
    case COxlenNotification::kParticipantOther: return 12;
    case COxlenNotification::kParticipantSharer: return 8;
    default: return -1;
    }
}

} // namespace

// Creating the static mutex here makes it older than this object, so it is destroyed later and a
// static object's destructor can still lock it in Detach().
COxlenNotification::COxlenNotification() { NotificationMutex(); }

COxlenNotification::~COxlenNotification() { Detach(); }

bool COxlenNotification::IsAttached() const { return m_mapping && m_mapping->mapped(); }

bool COxlenNotification::Lock()
{
    if (!LockNamed(NotificationMutex(), "OxPG")) return false;
    if (m_mapping && !m_mapping->intact()) {
        // Another process shrank the queue: its lost part is never touched.
        if (!m_shrunkLogged) Trace("notification block: it was made smaller; it is corrupt and skipped\n");
        m_shrunkLogged = true;
        Unlock();
        return false;
    }
    return true;
}

void COxlenNotification::Unlock() { NotificationMutex().unlock(); }

bool COxlenNotification::Attach(int kind, int32_t value)
{
    if (IsAttached()) return true;
    m_kind = kind;
    m_value = value;
    if (!Lock()) return false;
    auto mapping = std::make_unique<oxp::NamedMapping>();
    if (!mapping->openOrCreate("OxPG", kBlockSize) || mapping->size() < static_cast<size_t>(kBlockSize)) {
        Unlock();
        return false;
    }
    m_created = mapping->created();
    // Set before AppendLocked() runs, which reaches the queue through m_mapping.
    m_mapping = std::move(mapping);
    uint8_t* v = m_mapping->data();
    // A block whose program slot names a dead process is stale.
    const int32_t owner = WordAt(v + 4);
    if (!m_created && owner > 0 && !oxp::processAlive(owner)) {
        Trace("notification block: its program %d is gone; the block is cleared\n", owner);
        // The whole block is cleared, queued records and other participants' slots included. This
        // must come before our own slot is written below.
        std::memset(v, 0, kBlockSize);
    }
    const int slot = SlotOffset(kind);
    if (slot >= 0) PutWord(v + slot, value);
    int32_t window = 0;
    // Only the two other participants announce themselves. A full queue loses the notice but does
    // not make the attach fail; window then stays 0 and nobody is woken.
    if (kind == 1 || kind == 2) {
        CNotificationRecord r;
        r.kind = kind;
        r.code = eOxCE_ForeignNotify;
        AppendLocked(r, window);
    }
    Unlock();
    Wake(window);
    return true;
}

void COxlenNotification::Detach()
{
    if (!IsAttached()) {
        m_mapping.reset();
        return;
    }
    if (Lock()) {
        const int slot = SlotOffset(m_kind);
        // Cleared before the append: when the program itself detaches, AppendLocked() then reads 0
        // as the target and no wake-up is sent to it.
        if (slot >= 0) PutWord(m_mapping->data() + slot, 0);
        CNotificationRecord r;
        r.kind = m_kind;
        r.code = eOxCE_ForeignNotify;
        int32_t window = 0;
        AppendLocked(r, window);
        Unlock();
        Wake(window);
    }
    // The mapping is dropped even if the lock failed; in that case the slot keeps its old value.
    m_mapping.reset();
}

void COxlenNotification::SetVersionWord(uint32_t word)
{
    // Only the program, kind 0, may set this word; for other kinds the call does nothing.
    if (m_kind != 0 || !IsAttached() || !Lock()) return;
    ByteWriter(m_mapping->data(), 4).u32(word);
    Unlock();
}

uint32_t COxlenNotification::GetVersionWord()
{
    if (!IsAttached() || !Lock()) return 0;
    const uint32_t w = ByteReader(m_mapping->data(), 4).u32();
    Unlock();
    return w;
}

int COxlenNotification::CountLocked()
{
    // Needs the mutex held. A count outside 0 to 50 gives -1, which stops appends, peeks and
    // removals before they compute an address from it.
    const int32_t n = WordAt(m_mapping->data() + 16);
    if (n < 0 || n > kCapacity) {
        Trace("notification block: queue count %d is corrupt\n", n);
        return -1;
    }
    return n;
}

bool COxlenNotification::AppendLocked(const CNotificationRecord& record, int32_t& wakeWindow)
{
    wakeWindow = 0;
    const int n = CountLocked();
    if (n < 0 || n >= kCapacity) return false;
    uint8_t* v = m_mapping->data();
    // Record n starts at 20 + 325 * n. The last one, n = 49, starts at 15945 and ends at 16270,
    // exactly the block size.
    record.Serialize(v + kHeaderSize + CNotificationRecord::kSize * static_cast<size_t>(n));
    PutWord(v + 16, n + 1);
    wakeWindow = WordAt(v + 4);
    return true;
}

void COxlenNotification::Wake(int32_t window)
{
    // Never under the block's mutex, and never waiting: a full socket
    // already holds a wake-up, and the program takes every queued record
    // on each one.
    if (window != 0) oxp::postProcessMessage(window, kMessageCode, 0, 0);
}

bool COxlenNotification::Append(const CNotificationRecord& record)
{
    if (!IsAttached() || !Lock()) return false;
    int32_t window = 0;
    const bool ok = AppendLocked(record, window);
    Unlock();
    Wake(window);
    return ok;
}

int COxlenNotification::GetCount()
{
    if (!IsAttached() || !Lock()) return 0;
    const int n = CountLocked();
    Unlock();
    return std::max(n, 0);
}

int COxlenNotification::PeekEventCode(int index)
{
    if (!IsAttached() || !Lock()) return 0;
    const int n = CountLocked();
    int code = 0;
    // A corrupt count of -1 fails this test for each index. The result 0 is free to mean "no
    // record", as the control codes start at 1.
    if (index >= 0 && index < n)
        code = WordAt(m_mapping->data() + kHeaderSize + CNotificationRecord::kSize * static_cast<size_t>(index) + 4);
    Unlock();
    return code;
}

bool COxlenNotification::TakeFirst(CNotificationRecord& record)
{
    if (!IsAttached() || !Lock()) return false;
    const int n = CountLocked();
    bool taken = false;
    if (n > 0) {
        record = CNotificationRecord::Parse(m_mapping->data() + kHeaderSize, CNotificationRecord::kSize);
        // RemoveFirst() locks again while this method holds the mutex, so the mutex must allow
        // nested locking by one thread. The outer lock keeps another process from taking the same
        // record between the copy and the removal.
        RemoveFirst();
        taken = true;
    }
    Unlock();
    return taken;
}

void COxlenNotification::RemoveFirst()
{
    if (!IsAttached() || !Lock()) return;
    const int n = CountLocked();
    if (n > 0) {
        uint8_t* records = m_mapping->data() + kHeaderSize;
        // Source and target can overlap, hence memmove. With 3 records, 650 bytes move down by
        // 325, and the old third copy stays behind the new count.
        std::memmove(records, records + CNotificationRecord::kSize, CNotificationRecord::kSize * static_cast<size_t>(n - 1));
        PutWord(m_mapping->data() + 16, n - 1);
    }
    Unlock();
}

int32_t COxlenNotification::GetParticipant(int kind)
{
    const int slot = SlotOffset(kind);
    // Here -1 means an unknown kind or an unusable block, while 0 is the value Detach() leaves in
    // a slot.
    if (slot < 0 || !IsAttached() || !Lock()) return -1;
    const int32_t v = WordAt(m_mapping->data() + slot);
    Unlock();
    return v;
}

// ---------------------------------------------------------------- COxlenInfoBlock

int COxlenInfoBlock::HeaderSizeOf(const uint8_t* header)
{
    if (ByteReader(header + 108, 4).u32() != kMagic) return kOldHeaderSize;
    const int32_t n = WordAt(header + 96);
    return n >= kOldHeaderSize && n <= kHeaderSize ? n : kOldHeaderSize;
}

int COxlenInfoBlock::HeaderBytes(const uint8_t* header, int headerSize)
{
    if (ByteReader(header + 108, 4).u32() != kMagic) return kOldHeaderSize;
    const int32_t n = WordAt(header + 96);
    // The size word is the caller's own claim and may only shrink the copy. With headerSize 132, a
    // value of 120 moves 120 bytes, while 0 or 500 moves 132.
    return n > 0 && n < headerSize ? n : headerSize;
}

COxlenInfoBlock::COxlenInfoBlock() : CSharedMemory("OxlenInfo", kBlockSize)
{
    if (Created()) {
        // A new block describes itself: header size at 96, magic at 108, and the body size in the
        // body's first word. Later openers find the body through these.
        uint8_t header[kHeaderSize] = {};
        PutWord(header + 96, kHeaderSize);
        ByteWriter(header + 108, 4).u32(kMagic);
        std::vector<uint8_t> body(kBodySize, 0);
        PutWord(body.data(), kBodySize);
        Write(header, 0, kHeaderSize);
        Write(body.data(), kHeaderSize, kBodySize);
        return;
    }
    uint8_t header[kHeaderSize];
    Read(header, 0, kHeaderSize);
    // A block that could not be mapped reads as zeros, so it takes the branch without the magic
    // and ReadBody() and WriteBody() do nothing.
    if (ByteReader(header + 108, 4).u32() == kMagic) {
        m_headerSize = HeaderSizeOf(header);
        m_bodyOffset = m_headerSize;
        uint8_t word[4];
        Read(word, m_bodyOffset, 4);
        // The body follows the header directly, so a header of 120 puts it at 120. A size that
        // does not fit turns the body off instead of being cut.
        const int32_t size = WordAt(word);
        // A body is used only where it fits the block and the callers' buffers.
        m_bodySize = size > 0 && size <= kBodySize && size <= GetSize() - m_bodyOffset ? size : 0;
    } else {
        m_headerSize = kOldHeaderSize;
        m_bodySize = 0;
        m_bodyOffset = 0;
    }
}

void COxlenInfoBlock::ReadHeader(uint8_t* destination)
{
    if (!destination) {
        if (!m_pending) m_pending = std::make_unique<std::vector<uint8_t>>(kHeaderSize, 0);
        std::fill(m_pending->begin(), m_pending->end(), 0);
        // The pending copy is 132 bytes long; with a shorter header its tail stays zero.
        Read(m_pending->data(), 0, m_headerSize);
        return;
    }
    // The destination is also input: its magic and size word decide how much is read, so the
    // caller fills them in first. Without the magic only 108 bytes are copied.
    Read(destination, 0, HeaderBytes(destination, m_headerSize));
}

void COxlenInfoBlock::WriteHeader(const uint8_t* source)
{
    if (!source) {
        if (m_pending) {
            Write(m_pending->data(), 0, kHeaderSize);
            m_pending.reset();
        } else {
            const uint8_t zeros[kHeaderSize] = {};
            Write(zeros, 0, kHeaderSize);
        }
        return;
    }
    Write(source, 0, HeaderBytes(source, m_headerSize));
}

void COxlenInfoBlock::SetPendingHeaderWord(uint32_t word)
{
    // Has no effect unless ReadHeader(nullptr) made a pending copy; WriteHeader(nullptr) then
    // stores the changed word and drops the copy.
    if (m_pending) ByteWriter(m_pending->data(), 4).u32(word);
}

void COxlenInfoBlock::ReadBody(uint8_t* destination)
{
    if (m_bodySize > 0) Read(destination, m_bodyOffset, m_bodySize);
}

void COxlenInfoBlock::WriteBody(const uint8_t* source)
{
    if (m_bodySize > 0) Write(source, m_bodyOffset, m_bodySize);
}

// ---------------------------------------------------------------- lists

std::vector<uint8_t> BuildRecorderList(const std::vector<CRecorderListEntry>& recorders)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u32(1);
    w.u32(static_cast<uint32_t>(recorders.size()));
    auto text = [&](const std::string& s) {
        // The length is taken up to the first NUL, so a NUL inside a string cannot add an extra
        // entry to the list.
        w.bytes(s.c_str(), std::strlen(s.c_str()) + 1);
    };
    for (const CRecorderListEntry& r : recorders) {
        text(r.hybrid ? r.name + "$$" : r.name);
        text(r.ip);
        for (const std::string& t : r.tracks) text(t);
        // The top byte holds the camera count and the low bits mark active ones. Three cameras
        // with the first and third active give 0x03000005, written as "##50331653".
        uint32_t word = static_cast<uint32_t>(r.camerasActive.size()) << 24;
        for (size_t j = 0; j < r.camerasActive.size(); ++j)
            if (r.camerasActive[j]) word |= 1u << (j % 32);
        text("##" + std::to_string(static_cast<int32_t>(word)));
        // An empty string, a single NUL byte, closes each recorder, because the number of tracks
        // is not stored.
        text("");
    }
    return out;
}

std::vector<uint8_t> BuildPresetList(const std::vector<std::string>& names)
{
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.u32(1);
    w.u32(static_cast<uint32_t>(names.size()));
    for (const std::string& n : names) w.bytes(n.c_str(), std::strlen(n.c_str()) + 1);
    return out;
}

CListBlockPublisher::CListBlockPublisher(std::string name, std::string mutexName)
    : m_name(std::move(name)), m_mutex(std::make_unique<oxp::NamedMutex>(mutexName))
{
}

CListBlockPublisher::~CListBlockPublisher() = default;

bool CListBlockPublisher::PublishBytes(const std::vector<uint8_t>& bytes)
{
    if (!LockNamed(*m_mutex, m_name)) return false;
    // Our own mapping goes before the name is unlinked. If creating the new block fails, the old
    // one is already gone and nothing is published until a later call succeeds.
    m_mapping.reset();
    // The block is made anew at the new size; readers that hold the old one
    // keep their view of it.
    oxp::NamedMapping::unlink(m_name);
    auto mapping = std::make_unique<oxp::NamedMapping>();
    bool ok = mapping->openOrCreate(m_name, bytes.size()) && mapping->size() >= bytes.size();
    if (ok) {
        std::memcpy(mapping->data(), bytes.data(), bytes.size());
        // Kept as a member so the published block stays mapped in this process until the next
        // publish or the destructor.
        m_mapping = std::move(mapping);
    }
    m_mutex->unlock();
    return ok;
}

} // namespace ox
