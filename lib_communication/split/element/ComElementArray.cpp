/*
 * Keeps a row of split elements running together with a few local track writers, and records the
 * pictures the elements receive. create() builds and attaches the elements, step() is then called
 * repeatedly, and stop() takes everything down again. In a step the elements run first, then
 * pictures from the splits in the record mask are queued as command blocks, and finally each
 * writer processes its queue. The record mask ties this together: a non-zero mask leads to an open
 * and appended pictures, zero to a close, and a failing record writer clears it. Errors go as
 * translated text into a node of the data tree.
 */
#include "lib_communication/split/element/ComElementArray.h"

#include <algorithm>
#include <cstring>

#include "core/data/ChunkBlock.h"
#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "lib_communication/net/SocketContainer.h"
#include "platform/kernel/Mutex.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/records/PictureInfo.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Indexed by writer number. The entries stay untranslated here and go through Translate() only
// when an error text is built.
constexpr const char* kWriterNames[CComElementArray::kWriterCount] = {OX_TR("Shoot"), OX_TR("Mitschnitt")};

// Texts of the local track writer's error codes, by code.
constexpr const char* kTrackErrorTexts[] = {
    OX_TR("Alles OK."),
    OX_TR("Die Spur ist in Bearbeitung!"),
    OX_TR("Die Spur ist nicht geoeffnet."),
    OX_TR("Ein notwendiger interner Befehlsparameter fehlt."),
    OX_TR("Die Spur kann nicht geoeffnet werden."),
    OX_TR("Schreibfehler in der Spur!"),
    OX_TR("Die Daten sind zu gross und koennen nicht gespeichert werden!"),
    OX_TR("Der Zielpuffer existiert nicht."),
    OX_TR("Fehler beim Loeschen der Spur."),
    OX_TR("Die Spur ist voll und wurde geschlossen."),
    OX_TR("Schreib-Positionierungsfehler."),
    OX_TR("Die Spur ist bereits voll."),
    OX_TR("Die Spur wird bereits geschrieben!"),
    OX_TR("Die Maxmimalgroesse des Spurpuffers wurde ueberschritten!"),
};

// The array parameter of five admits exactly four characters plus the terminator, so a tag of
// another length does not compile. The first character lands in the lowest byte: "NAME" gives
// 0x454D414E.
constexpr uint32_t tag(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// Picture answers (type 1) that are recorded: kinds other than 0, with data.
constexpr int32_t kPictureAnswer = 1;
// Modes in which a split's pictures come from a Zentrix server.
bool isServerMode(int32_t mode)
{
    return mode == 3 || mode == 4;
}

// A "SNAKE" frame or an "INFO" block stands in for a picture header: it
// carries information, no picture.
bool isInformationFrame(const CPictureInfo& info, const uint8_t* data, size_t length)
{
    // The length test comes before memcmp, so a block shorter than four bytes is never read past
    // its end.
    return info.isSnake || (length >= 4 && std::memcmp(data, "INFO", 4) == 0);
}

} // namespace

CComElementArray::CComElementArray(CDataTree& tree) : m_tree(tree)
{
    for (int i = 0; i < kWriterCount; ++i)
        m_writers[static_cast<size_t>(i)].SetListener(&m_listeners);
}

CComElementArray::~CComElementArray()
{
    stop();
}

bool CComElementArray::create(int n, CSocketContainer* sockets, ElementFactory factory)
{
    // Takes down an earlier set first. stop() also clears m_sockets, so the new container may only
    // be stored after it.
    stop();
    m_sockets = sockets;
    // Stopped again only by the array that started it.
    if (!CCommandQueue::instance().IsRunning())
        m_commandQueueStarted = CCommandQueue::instance().StartQueue();
    // Must precede the reserve: a negative count cast to size_t would become a huge request.
    if (n < 0)
        return false;
    m_elements.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<CComElement> element = factory ? factory() : std::make_unique<CComElement>();
        if (!element) {
            m_elements.clear();
            return false;
        }
        m_elements.push_back(std::move(element));
    }
    // A missing RAS interface does not fail the creation; the elements are then attached with a
    // null link.
    m_rasAvailable = m_rasLink.isAvailable() || m_rasLink.loadRasApi();
    for (int i = 0; i < n; ++i)
    {
        if (!m_elements[static_cast<size_t>(i)]->attach(&m_listeners, m_rasAvailable ? &m_rasLink : nullptr, i))
            return false;
        m_elements[static_cast<size_t>(i)]->setTree(&m_tree);
    }
    for (CLocalTrackWriter& writer : m_writers)
        writer.SetListener(&m_listeners);
    // Sockets are registered only once every element is attached. A create() that failed earlier
    // therefore leaves elements without registered sockets, which is why stop() asks
    // isRegistered() before removing one.
    if (m_sockets)
        for (auto& element : m_elements)
            m_sockets->AddSocket(element->communicator().mainSocket());
    return true;
}

// Can be called repeatedly and on an array that was never created: the loops then find no elements
// and the queue flag is already false. The writer track names survive, all other recording state
// is reset.
void CComElementArray::stop()
{
    if (m_commandQueueStarted) {
        CCommandQueue::instance().StopQueue();
        m_commandQueueStarted = false;
    }
    for (auto& element : m_elements) {
        // The socket belongs to the element's communicator, so it leaves the container before the
        // element is reset and destroyed.
        if (m_sockets && m_sockets->isRegistered(element->communicator().mainSocket()))
            m_sockets->RemoveSocket(element->communicator().mainSocket());
        element->reset();
    }
    m_elements.clear();
    for (CLocalTrackWriter& writer : m_writers)
        writer.CloseWriter();
    m_recordMask = 0;
    m_reportedMirrorMask = 0;
    m_recordingAborted = false;
    m_recordOpenQueued = false;
    m_sockets = nullptr;
}

CComElement* CComElementArray::at(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_elements[static_cast<size_t>(index)].get();
}

// Returns the number of channels switched off, not of splits. An element whose two channels were
// both enabled counts twice; channels already off are not counted, so a second call directly
// afterwards normally yields 0.
int CComElementArray::stopPartnerProcessing()
{
    int stopped = 0;
    const int splits = std::min(count(), 32);
    for (int i = 0; i < splits; ++i) {
        CComElement* element = at(i);
        if (element == nullptr)
            continue;
        // Local media play through the local player, recorder tracks and
        // live streams through the processor; only the channel in use has a
        // consumer.
        for (CComElementBase* handler : {static_cast<CComElementBase*>(&element->localPlayer()),
                                         static_cast<CComElementBase*>(&element->processor())}) {
            handler->channel().updateReport([&stopped](CDecoderCommandQueue::Report& r) {
                if (r.enabled != 0) {
                    r.enabled = 0;
                    ++stopped;
                }
            });
        }
    }
    return stopped;
}

// Only queues the block. The work is done later by Process(), called from step() or drainWriter().
bool CComElementArray::pushWriterCommands(int writer, const void* block, int32_t length)
{
    if (writer < 0 || writer >= kWriterCount)
        return false;
    return m_writers[static_cast<size_t>(writer)].PushCommands(block, length);
}

void CComElementArray::setWriterTrackName(int writer, const std::string& name)
{
    if (writer >= 0 && writer < kWriterCount)
        m_writerTrackNames[static_cast<size_t>(writer)] = name;
}

const std::string& CComElementArray::writerTrackName(int writer) const
{
    // Gives an invalid index something to refer to after the return. For a valid index the
    // reference points at the stored name and follows later changes by setWriterTrackName().
    static const std::string kNone;
    return writer >= 0 && writer < kWriterCount ? m_writerTrackNames[static_cast<size_t>(writer)] : kNone;
}

bool CComElementArray::writerHasWork(int writer) const
{
    return writer >= 0 && writer < kWriterCount && m_writers[static_cast<size_t>(writer)].HasWork() &&
           m_writers[static_cast<size_t>(writer)].HasQueuedData();
}

// Processes in a loop until the queue is empty, whereas step() calls Process() once per writer.
// The first error is reported, which closes the writer, and ends the loop with false.
bool CComElementArray::drainWriter(int writer)
{
    if (writer < 0 || writer >= kWriterCount)
        return false;
    CLocalTrackWriter& w = m_writers[static_cast<size_t>(writer)];
    while (w.HasQueuedData()) {
        if (!w.Process()) {
            reportWriterError(writer);
            return false;
        }
    }
    return true;
}

// Reports a change once: if the mask goes from 0 to 5, the first call returns true and the next
// false. A mask that changes and returns to its old value between two calls goes unnoticed.
bool CComElementArray::takeMirrorMaskChanged()
{
    if (m_reportedMirrorMask == m_recordMask)
        return false;
    m_reportedMirrorMask = m_recordMask;
    return true;
}

std::string CComElementArray::trackErrorText(const std::string& name, const std::string& track, int32_t code)
{
    // Stays in use for codes outside the table, which covers 0 to 13. With name "Mitschnitt",
    // track "A" and code 5 the result is "Mitschnitt (A): " followed by the translated write
    // error; without a name or track that part of the prefix is dropped.
    const char* text = OX_TR("Unbekannte Fehlermeldung!");
    if (code >= 0 && code < static_cast<int32_t>(std::size(kTrackErrorTexts)))
        text = kTrackErrorTexts[code];
    std::string prefix;
    if (!name.empty() && !track.empty())
        prefix = name + " (" + track + "): ";
    else if (!name.empty())
        prefix = name + ": ";
    else if (!track.empty())
        prefix = track + ": ";
    return prefix + Translate(text);
}

// Marks, within each group of open elements sharing a sync id, the one furthest behind and the one
// furthest ahead. Id 0 means no group. Elements that are not open are skipped and keep their
// previous marks.
void CComElementArray::markSyncGroups()
{
    for (auto& element : m_elements) {
        if (!element->isHandlerOpen())
            continue;
        if (element->syncId() == 0) {
            element->setSyncMarks(false, false);
            continue;
        }
        CComElement* first = nullptr;
        CComElement* last = nullptr;
        for (auto& other : m_elements) {
            if (!other->isHandlerOpen() || other->syncId() != element->syncId())
                continue;
            // Strict comparisons let the lower index win a tie: at positions 100, 250 and 250 the
            // first element is marked first and the second last. An element alone in its group
            // gets both marks.
            if (!first || other->playPositionMs() < first->playPositionMs())
                first = other.get();
            if (!last || other->playPositionMs() > last->playPositionMs())
                last = other.get();
        }
        element->setSyncMarks(element.get() == first, element.get() == last);
    }
}

void CComElementArray::writeError(const std::string& text)
{
    // Held until the function returns, so finding the node, setting its text and flushing happen
    // under one lock.
    TreeLock lock(m_tree);
    if (CTreeNode* node = findNodeByPath(m_tree.root(), kErrorPath))
        node->setTextNotify(text.c_str());
    m_tree.flushChanges();
}

void CComElementArray::reportWriterError(int writer)
{
    CLocalTrackWriter& w = m_writers[static_cast<size_t>(writer)];
    std::string track = w.GetTrackName();
    if (track.empty())
        track = m_writerTrackNames[static_cast<size_t>(writer)];
    const std::string text = trackErrorText(Translate(kWriterNames[writer]), track, w.GetLastError());
    writeError(text);
    Trace("Track Error: %s\n", text.c_str());
    w.CloseWriter();
    // Clearing the mask keeps feedRecordWriter() from queueing a new open for the closed writer in
    // the next step. The flag is set only if a recording was actually requested.
    if (writer == kRecordWriter && m_recordMask != 0) {
        m_recordingAborted = true;
        m_recordMask = 0;
    }
}

bool CComElementArray::pushBlock(int writer, uint32_t kind, uint32_t chunkTag, const void* data, uint32_t length)
{
    CChunkWriter block;
    if (!block.Begin(kind))
        return false;
    // A chunk tag of 0 makes a block that consists of its kind alone, as the close command does.
    if (chunkTag != 0 && !block.AddChunk(chunkTag, length, data))
        return false;
    return pushWriterCommands(writer, block.GetBuffer().data(), block.GetBuffer().length());
}

bool CComElementArray::feedRecordWriter()
{
    CLocalTrackWriter& w = m_writers[kRecordWriter];
    if (m_recordMask == 0) {
        if (w.IsOpen())
            return pushBlock(kRecordWriter, CLocalTrackWriter::kCloseTrack, 0, nullptr, 0);
        return true;
    }
    // The open goes behind whatever the writer still has to do (a track
    // being made), so the pictures queued after it land in the track.
    if (w.IsOpen() || !w.HasWork())
        m_recordOpenQueued = false;
    // Opening takes effect only when the writer processes the block, so IsOpen() can stay false
    // over several steps. The flag prevents a second open from being queued meanwhile.
    if (!w.IsOpen() && !m_recordOpenQueued) {
        const std::string& name = m_writerTrackNames[kRecordWriter];
        // The length includes the terminating zero of the name.
        if (!pushBlock(kRecordWriter, CLocalTrackWriter::kOpen, tag("NAME"), name.c_str(),
                       static_cast<uint32_t>(name.size() + 1)))
            return false;
        m_recordOpenQueued = true;
    }
    CPictureInfo info;
    // The mask has 32 bits, one per element index, and shifting further would be undefined. A mask
    // of 5 records splits 0 and 2.
    for (int i = 0; i < count() && i < 32; ++i) {
        if ((m_recordMask & (1u << i)) == 0)
            continue;
        CComElement& element = *m_elements[static_cast<size_t>(i)];
        if (element.runsBackup() || isServerMode(element.current().mode()))
            continue;
        CValueList& answers = element.answers();
        for (int k = 0; k < answers.count(); ++k) {
            const CValue* value = answers.valueAt(k);
            const uint8_t* data = answers.dataAt(k);
            // The cheap checks come first, so parse() sees only picture answers with a non-zero id
            // and a positive length, which also makes the cast to size_t harmless.
            if (!value || value->type != kPictureAnswer || value->id == 0 || !data || value->length <= 0)
                continue;
            if (info.parse(data, static_cast<size_t>(value->length)) != kPictureParsed ||
                isInformationFrame(info, data, static_cast<size_t>(value->length)))
                continue;
            if (!pushBlock(kRecordWriter, CLocalTrackWriter::kAppendFixed, tag("APPN"), data,
                           static_cast<uint32_t>(value->length)))
                return false;
        }
    }
    return true;
}

bool CComElementArray::step()
{
    markSyncGroups();
    // A failing element is reset but keeps its place, so the indices and the bits of the record
    // mask still match.
    for (auto& element : m_elements)
        if (!element->run())
            element->reset();
    // Cleared before the writers work, so after step() the flag tells whether this very step
    // aborted the recording.
    m_recordingAborted = false;
    // Runs before the writers' Process() calls, so blocks queued here can be handled in the same
    // step. On failure the writer is closed, but the record mask remains set.
    if (!feedRecordWriter()) {
        writeError(Translate("Mitschnitt: Kein Speicher mehr verfuegbar!"));
        m_writers[kRecordWriter].CloseWriter();
    }
    for (int writer = 0; writer < kWriterCount; ++writer)
        if (!m_writers[static_cast<size_t>(writer)].Process())
            reportWriterError(writer);
    return true;
}
