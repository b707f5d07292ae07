// CTrackListenerList: per track file name, the track objects that have the
// file open. The local track writer registers as the one writer of a file
// and tells the readers of the same file when it added pictures.
//
// No lock: every user runs on the thread of the splits' communication.
// Names are compared byte for byte. New entries and nodes go to the head of
// their chains. An entry is the caller's handle; it lives until the last of
// its tracks is released.
#pragma once

#include <cstdint>

#include "core/text/RefString.h"

class CTrackAccess;

class CTrackListenerEntry {
public:
    struct Node {
        CTrackAccess* track = nullptr; // not owned
        uint8_t writer = 0;
        Node* next = nullptr;
    };

    explicit CTrackListenerEntry(const char* name) : m_name(name) {}
    ~CTrackListenerEntry();
    CTrackListenerEntry(const CTrackListenerEntry&) = delete;
    CTrackListenerEntry& operator=(const CTrackListenerEntry&) = delete;

    // Every reader's view advances (CTrackAccess::AddProgress); writer nodes
    // are skipped.
    void NotifyReaders(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer) const;

    const CRefString& GetName() const { return m_name; }
    const Node* FirstNode() const { return m_nodes; }
    bool HasWriter() const;
    int NodeCount() const;

private:
    friend class CTrackListenerList;

    Node* m_nodes = nullptr;
    CRefString m_name;
    CTrackListenerEntry* m_next = nullptr;
};

class CTrackListenerList {
public:
    CTrackListenerList() = default;
    ~CTrackListenerList();
    CTrackListenerList(const CTrackListenerList&) = delete;
    CTrackListenerList& operator=(const CTrackListenerList&) = delete;

    void DestroyAll();
    // The entry of that name, or null.
    CTrackListenerEntry* FindEntry(const char* name) const;
    // Adds the track to the entry of the name (made when missing). Null when
    // `writer` is set and the file already has a writer, or memory runs out.
    CTrackListenerEntry* Register(const char* name, uint8_t writer, CTrackAccess* track);
    // Removes every node of the track; entries left empty go. True when a
    // node was removed.
    bool ReleaseTrack(const CTrackAccess* track);

    const CTrackListenerEntry* FirstEntry() const { return m_entries; }

private:
    CTrackListenerEntry* m_entries = nullptr;
};
