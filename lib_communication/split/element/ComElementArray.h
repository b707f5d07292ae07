// CComElementArray: the communication thread's split elements, with what
// they share: the dial-up link, the listener list and the two local track
// writers ("Shoot", single pictures, and "Mitschnitt", the recording of
// several splits into one track). Each pass it marks the furthest-behind and
// furthest-ahead split of every sync group, runs every element, feeds the
// "Mitschnitt" writer with the pictures of the recorded splits and lets both
// writers work. It also runs the process-wide worker "CommandQueue".
//
// Thread rule: create, step and stop run on the communication thread (create
// may run before it starts); tree writes take the tree lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/services/CommandQueue.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/RasLink.h"
#include "tracks/formats/LocalTrackWriter.h"
#include "tracks/formats/TrackListenerList.h"

class CDataTree;
class CSocketContainer;

class CComElementArray {
public:
    enum Writer : int { kShootWriter = 0, kRecordWriter = 1, kWriterCount = 2 };
    static constexpr unsigned kCommandQueueStopMs = 5000;
    static constexpr const char* kCommandQueueName = "CommandQueue";
    static constexpr const char* kErrorPath = "Runtime/General/Error";

    explicit CComElementArray(CDataTree& tree);
    ~CComElementArray();
    CComElementArray(const CComElementArray&) = delete;
    CComElementArray& operator=(const CComElementArray&) = delete;

    // Makes n elements whose recorder sockets are registered with
    // `sockets` (may be null); false when they cannot be made. Elements come
    // from the factory when one is set (tests), else plain CComElement.
    using ElementFactory = std::unique_ptr<CComElement> (*)();
    bool create(int n, CSocketContainer* sockets, ElementFactory factory = nullptr);
    void stop();

    CComElement* at(int index) const;
    // At exit, before the threads stop: every stream channel of the split
    // elements (0 to 31) that a decoder consumes is marked unattached, so
    // the receive steps discard what still arrives. The channels changed.
    int stopPartnerProcessing();
    int count() const { return static_cast<int>(m_elements.size()); }

    bool pushWriterCommands(int writer, const void* block, int32_t length);
    void setWriterTrackName(int writer, const std::string& name);
    const std::string& writerTrackName(int writer) const;
    // Runs the writer's work until nothing is pending or it fails; false on
    // failure (reported like a failure in step).
    bool drainWriter(int writer);
    bool writerHasWork(int writer) const;
    CLocalTrackWriter& writer(int index) { return m_writers[static_cast<size_t>(index)]; }

    uint32_t recordMask() const { return m_recordMask; }
    // The thread sets the mask from Runtime/General/Tracks/Mirror; only the
    // array's own changes are reported back.
    void setRecordMask(uint32_t mask) { m_recordMask = m_reportedMirrorMask = mask; }
    bool recordingAborted() const { return m_recordingAborted; }
    // The mirror mask mirrors Runtime/General/Tracks/Mirror; changed() tells
    // the thread once that it must write it back.
    uint32_t mirrorMask() const { return m_recordMask; }
    bool takeMirrorMaskChanged();

    CRasLink& rasLink() { return m_rasLink; }
    CTrackListenerList& listeners() { return m_listeners; }

    // "<name> (<track>): <text of code>", translated; "Unbekannte
    // Fehlermeldung!" for a code without a text.
    static std::string trackErrorText(const std::string& name, const std::string& track, int32_t code);

    // The per-pass work; always true.
    bool step();
    // Step 1 of step(): the sync marks.
    void markSyncGroups();

private:
    bool feedRecordWriter();
    void reportWriterError(int writer);
    void writeError(const std::string& text);
    bool pushBlock(int writer, uint32_t kind, uint32_t chunkTag, const void* data, uint32_t length);

    CDataTree& m_tree;
    std::vector<std::unique_ptr<CComElement>> m_elements;
    std::array<CLocalTrackWriter, kWriterCount> m_writers;
    std::array<std::string, kWriterCount> m_writerTrackNames;
    uint32_t m_recordMask = 0;
    uint32_t m_reportedMirrorMask = 0;
    bool m_recordingAborted = false;
    // The record writer holds an open command for the recording that has
    // not run yet (it waits behind the making of the track).
    bool m_recordOpenQueued = false;
    CTrackListenerList m_listeners;
    CRasLink m_rasLink;
    bool m_rasAvailable = false;
    CSocketContainer* m_sockets = nullptr;
    bool m_commandQueueStarted = false;
};
