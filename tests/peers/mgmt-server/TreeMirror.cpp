/*
 * Builds the chunk payloads a management server sends about its node tree, and answers a client's
 * tree messages with them while recording what the client sent. The treemsg builders return
 * payload bytes only; the caller adds the command number when it frames them. handle() writes the
 * records on the peer's thread, and other threads take copies or wait on m_changed. Remote ids
 * join the peer's configured high half to one running low counter, so registrations, mirrored
 * values and list items share one number range. State is copied under m_mutex, which is released
 * before any call into the peer or the reply.
 */
#include "peers/mgmt-server/TreeMirror.h"

#include <chrono>

#include "core/data/ByteStream.h"

namespace oxpeer {

namespace treemsg {

namespace {

// With both fields empty this gives an empty list, and the callers still write an entry around it.
ChunkWriter applicationChunk(const Application& a)
{
    ChunkWriter w;
    if (!a.className.empty())
        w.text(tag("CLAS"), a.className);
    if (!a.alias.empty())
        w.text(tag("ALIA"), a.alias);
    return w;
}

} // namespace

// Writes one REGC per mapping in the given order; an empty list leaves only the type. PATH is
// written even when empty, since an empty path stands for the node itself.
Bytes registration(uint32_t type, const std::vector<Mapping>& mappings)
{
    ChunkWriter w;
    w.u32(tag("RTYP"), type);
    for (const Mapping& m : mappings) {
        ChunkWriter regc;
        regc.text(tag("PATH"), m.path);
        // Only an unset value leaves DATA out; a set value of zero bytes still writes the chunk.
        if (m.data)
            regc.bytes(tag("DATA"), *m.data);
        regc.u32(tag("FLAG"), m.flag).u64(tag("RGID"), m.remoteId).u32(tag("CNID"), m.localId);
        w.nested(tag("REGC"), regc);
    }
    return w.data();
}

// Each id and its content share one DATA chunk, the same layout handle() takes apart for command
// 9.
Bytes values(const std::vector<std::pair<uint64_t, Bytes>>& values)
{
    ChunkWriter w;
    for (const auto& [id, value] : values) {
        ChunkWriter data;
        data.u64(tag("RGID"), id).bytes(tag("CONT"), value);
        w.nested(tag("DATA"), data);
    }
    return w.data();
}

Bytes release(uint64_t remoteId, uint32_t reason)
{
    return ChunkWriter().u64(tag("RGID"), remoteId).u32(tag("URRE"), reason).data();
}

Bytes childCreated(uint64_t parentId, uint64_t childId, const std::string& name)
{
    return ChunkWriter().u64(tag("RGID"), parentId).u64(tag("BAID"), childId).text(tag("NDNM"), name).data();
}

// RGID names the deleted node here, while childCreated() uses that tag for the parent and BAID for
// the child.
Bytes childDeleted(uint64_t remoteId)
{
    return ChunkWriter().u64(tag("RGID"), remoteId).data();
}

namespace {

// {codeTag code} and, with a service name, "DATA" {ASNM, ASRT}.
Bytes codeWithService(uint32_t codeTag, uint32_t code, const std::string& service, uint32_t serviceType)
{
    ChunkWriter w;
    w.u32(codeTag, code);
    // Without a service name the service type is dropped too, so its default of 4 is never sent
    // alone.
    if (!service.empty())
        w.nested(tag("DATA"), ChunkWriter().text(tag("ASNM"), service).u32(tag("ASRT"), serviceType));
    return w.data();
}

} // namespace

Bytes registrationAnswer(uint32_t good, const std::string& service, uint32_t serviceType)
{
    return codeWithService(tag("GOOD"), good, service, serviceType);
}

Bytes warning(uint32_t code, const std::string& service, uint32_t serviceType)
{
    return codeWithService(tag("WARN"), code, service, serviceType);
}

Bytes clientPresent(const std::string& name)
{
    return ChunkWriter().text(tag("CLPS"), name).data();
}

Bytes instanceId(const std::string& id)
{
    return ChunkWriter().text(tag("INST"), id).data();
}

Bytes renumber(uint64_t oldId, uint64_t newId)
{
    return ChunkWriter().u64(tag("OLID"), oldId).u64(tag("RGID"), newId).data();
}

Bytes classReset(const std::string& className)
{
    return ChunkWriter().text(tag("CLAS"), className).data();
}

Bytes applications(const std::string& className, const std::vector<std::string>& aliases,
                   const std::vector<Application>& online, const std::vector<Application>& offline)
{
    ChunkWriter w;
    if (!className.empty())
        w.text(tag("CLAS"), className);
    for (const std::string& alias : aliases)
        w.text(tag("ALIA"), alias);
    for (const Application& a : online)
        w.nested(tag("APOL"), applicationChunk(a));
    for (const Application& a : offline)
        w.nested(tag("APOF"), applicationChunk(a));
    return w.data();
}

Bytes applicationChanges(const std::vector<Application>& added, const std::vector<Application>& removed)
{
    ChunkWriter w;
    for (const Application& a : added)
        w.nested(tag("NWAP"), applicationChunk(a));
    for (const Application& a : removed)
        w.nested(tag("RMAP"), applicationChunk(a));
    return w.data();
}

// The ids stand beside the application's own chunks in one entry: two ids give OWON {CLAS, ALIA,
// RGID, RGID}.
Bytes ownedNodes(bool online, const Application& application, const std::vector<uint64_t>& remoteIds)
{
    ChunkWriter inner = applicationChunk(application);
    for (uint64_t id : remoteIds)
        inner.u64(tag("RGID"), id);
    return ChunkWriter().nested(tag(online ? "OWON" : "OWOF"), inner).data();
}

Bytes int32Value(int32_t value)
{
    Bytes b;
    ox::ByteWriter(b).i32(value);
    return b;
}

// Built once on the first call and then shared, so the reference stays valid until the program
// ends. When used as a mirrored list, each string is sent unchanged as an item name.
const std::vector<std::string>& allRights()
{
    static const std::vector<std::string> rights = {
        "Recht - Autobackup konfigurieren", "Recht - Backup erstellen", "Recht - Benutzerverwaltung",
        "Recht - Drucken", "Recht - Import/Export der Programm Daten", "Recht - In Datei exportieren",
        "Recht - Kamera auf FBAS Monitor", "Recht - Kamerapresets speichern", "Recht - Kamerasteuerung",
        "Recht - Konfigurieren Allgemein", "Recht - Konfigurieren der lokalen Spuren",
        "Recht - Konfigurieren des Logins", "Recht - Livebild aufschalten", "Recht - Mitschnitt ausfuehren",
        "Recht - Mitschnittspur oeffnen", "Recht - Nicht im Protokoll beruecksichtigt", "Recht - Protokoll drucken",
        "Recht - Protokoll exportieren", "Recht - Protokoll loeschen", "Recht - Protokoll oeffnen",
        "Recht - Rekorder Datei holen", "Recht - Rekorder Datei senden", "Recht - Rekorder Dateien Transfer",
        "Recht - Rekorder Konfiguration holen", "Recht - Rekorder Konfiguration senden",
        "Recht - Rekorder Protokoll holen", "Recht - Rekorder Spur loeschen",
        "Recht - Rekorder Spuraufzeichnung starten", "Recht - Rekorder Spuraufzeichnung stoppen",
        "Recht - Rekorder Zeit setzen", "Recht - Rekorder neu starten", "Recht - Rekorderspur oeffnen",
        "Recht - Relais abfragen", "Recht - SCSI-Geraet oeffnen", "Recht - Setup Kamerasteuerung",
        "Recht - Shoot ausfuehren", "Recht - Shootspur oeffnen", "Recht - Spur von Festplatte oeffnen",
        "Recht - Virtuellen Rundgang starten", "Recht - Virtueller Rundgang bearbeiten",
        "Recht - Voreinstellung laden", "Recht - Voreinstellung loeschen", "Recht - Voreinstellung speichern",
        "Recht - Zentrix Verbindung zulassen", "Recht - Zu Rekorder verbinden"};
    return rights;
}

Bytes int64Value(int64_t value)
{
    Bytes b;
    ox::ByteWriter(b).i64(value);
    return b;
}

// "desk" becomes five bytes, and an empty text becomes a single zero byte, not an empty value.
Bytes textValue(const std::string& text)
{
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

} // namespace treemsg

// The handler captures this object, and the peer is held by reference, so the peer must outlive
// the mirror. With install false, nothing reaches handle() unless the test's own handler calls it.
TreeMirror::TreeMirror(MgmtServerPeer& peer, bool install) : m_peer(peer)
{
    if (install)
        peer.setHandler([this](const Message& m, ServerReply& r) { return handle(m, r); });
}

// The body runs before the members are destroyed, so a handler call still in progress finds the
// mutex and the maps intact. The peer is stopped even when no handler was installed here.
TreeMirror::~TreeMirror()
{
    m_peer.stop();
}

// When off, registrations are still recorded, but their remote id stays 0.
void TreeMirror::setAnswerRegistrations(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerRegistrations = on;
}

// Replaces earlier contents of the class and affects only registrations that arrive afterwards.
void TreeMirror::setClassContents(const std::string& className, const std::vector<treemsg::Mapping>& contents)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_classContents[className] = contents;
}

// False hands the message to the peer's default answer. True without a frame, as for commands 9,
// 11 and 12, means the message is recorded and gets no answer.
bool TreeMirror::handle(const Message& m, ServerReply& reply)
{
    switch (m.command) {
    case 7: {
        Registration r;
        r.connection = m.connection;
        r.localId = m.u32(tag("CNID"));
        r.className = m.text(tag("CLAS"));
        // Keeps a missing alias apart from one that was sent empty.
        if (m.has(tag("ALIA")))
            r.alias = m.text(tag("ALIA"));
        r.type = m.u32(tag("RTYP"));
        r.path = m.text(tag("PATH"));
        const uint64_t high = m_peer.behaviour().remoteIdHigh;
        bool answer = false;
        std::vector<treemsg::Mapping> contents;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = m_answerRegistrations;
            // With a high half of 1 the first id is 0x100000100 and the next 0x100000101. The
            // counter moves only when an answer will be sent.
            if (answer)
                r.remoteId = (high << 32) | m_nextRemoteLow++;
            // Copied, because the local ids are overwritten below and the stored contents must
            // serve later registrations unchanged.
            if (const auto it = m_classContents.find(r.className); it != m_classContents.end())
                contents = it->second;
            // Recorded before the answer is framed, so a thread woken by waitForRegistrations()
            // may run before the client has its answer.
            m_registrations.push_back(r);
            m_changed.notify_all();
        }
        if (!answer)
            return false;
        // A node registration is answered for that node (type 4), and the
        // class's contents below it follow in the same answer.
        treemsg::Mapping mapping;
        mapping.remoteId = r.remoteId;
        mapping.localId = r.localId;
        std::vector<treemsg::Mapping> mappings{mapping};
        for (treemsg::Mapping& c : contents) {
            // Paths are relative to the registered node, so every entry carries that node's local
            // id. The remote ids stay as the test gave them.
            c.localId = r.localId;
            mappings.push_back(c);
        }
        reply.frame(8, treemsg::registration(4, mappings));
        return true;
    }
    case 9: {
        // Held for the whole message, so readers see all values of one frame together.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Chunk& c : m.chunks) {
            std::vector<Chunk> inner;
            if (c.tag != tag("DATA") || !parseChunks(c.data, inner))
                continue;
            std::optional<uint64_t> id;
            Bytes value;
            for (const Chunk& k : inner) {
                // An entry without an 8-byte id is dropped. One without CONT is kept with an empty
                // value.
                if (k.tag == tag("RGID") && k.data.size() == 8)
                    id = k.u64();
                else if (k.tag == tag("CONT"))
                    value = k.data;
            }
            if (id)
                m_values[*id] = value;
        }
        m_changed.notify_all();
        return true;
    }
    case 22: {
        std::optional<uint32_t> listNode;
        std::vector<std::string> names;
        std::vector<treemsg::Mapping> mappings;
        // Widened before the shift, because shifting a 32-bit value by 32 places is undefined.
        const uint64_t high = static_cast<uint64_t>(m_peer.behaviour().remoteIdHigh) << 32;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listNode = m_listNode;
            names = m_listNames;
            mappings = m_mirroredValues;
            // Ids go to the copy, so each command 22 gives the values new ones. Two values take
            // low parts 0x100 and 0x101, the list folder then 0x102 and its items 0x103 onwards.
            for (treemsg::Mapping& value : mappings)
                value.remoteId = high | m_nextRemoteLow++;
        }
        if ((!listNode && mappings.empty()) || m.u32(tag("FLAG")) != 1)
            return false;
        treemsg::Mapping mapping;
        if (listNode) {
            mapping.localId = *listNode;
            std::lock_guard<std::mutex> lock(m_mutex);
            mapping.remoteId = high | m_nextRemoteLow++;
            // The folder goes in front of the values although its id was drawn after theirs.
            mappings.insert(mappings.begin(), mapping);
        }
        // Must precede the list items: each names the folder's remote id as its parent, and the
        // client learns that id from this frame.
        reply.frame(8, treemsg::registration(4, mappings));
        if (!listNode)
            return true;
        for (const std::string& name : names) {
            uint64_t child = 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                child = high | m_nextRemoteLow++;
            }
            reply.frame(11, treemsg::childCreated(mapping.remoteId, child, name));
        }
        return true;
    }
    case 11:
    case 12: {
        ListChange change;
        change.created = m.command == 11;
        if (change.created) {
            change.parentId = m.u64(tag("RGID"));
            change.remoteId = m.u64(tag("BAID"));
            change.name = m.text(tag("NDNM"));
        } else {
            // For a deletion RGID is the removed node itself; parent and name keep their defaults.
            change.remoteId = m.u64(tag("RGID"));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listChanges.push_back(change);
        m_changed.notify_all();
        return true;
    }
    default:
        return false;
    }
}

std::vector<TreeMirror::Registration> TreeMirror::registrations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations;
}

std::vector<TreeMirror::ListChange> TreeMirror::listChanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listChanges;
}

// Empty until a value for the id has been stored, whether by the client's command 9 or by
// setValues().
std::optional<Bytes> TreeMirror::value(uint64_t remoteId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_values.find(remoteId);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

// Returns at once if the value is already there. Only the latest value is compared, so one that is
// overwritten before the waiter runs is missed.
bool TreeMirror::waitForValue(uint64_t remoteId, const Bytes& value, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto it = m_values.find(remoteId);
        return it != m_values.end() && it->second == value;
    });
}

// The count covers all registrations since construction, not those since the call.
bool TreeMirror::waitForRegistrations(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_registrations.size() >= count; });
}

// Read only when a command 22 arrives, so it must be set before the client gets that far. A second
// call replaces the list.
void TreeMirror::setMirroredList(uint32_t localId, const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listNode = localId;
    m_listNames = names;
}

// Values add up over calls. The remote id is left at 0 here and filled in for each registration
// result.
void TreeMirror::addMirroredValue(uint32_t localId, const std::string& path, const Bytes& data)
{
    treemsg::Mapping value;
    value.localId = localId;
    value.path = path;
    value.data = data;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mirroredValues.push_back(value);
}

void TreeMirror::setValues(const std::vector<std::pair<uint64_t, Bytes>>& values, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before sending, so a newer value that the client sends in response is not
        // overwritten by this one.
        for (const auto& [id, value] : values)
            m_values[id] = value;
    }
    m_peer.sendFrame(9, treemsg::values(values), connection);
}

} // namespace oxpeer
