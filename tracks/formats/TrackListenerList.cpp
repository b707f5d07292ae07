/*
 * Keeps a two-level registry in linked lists: a chain of entries keyed by name, each owning a
 * chain of nodes that point at tracks it does not own. Register finds or makes the entry and puts
 * a node in front; the entry it returns is what a writer uses to call NotifyReaders. ReleaseTrack
 * undoes registrations in all entries and deletes an entry with its last node, so a handle must
 * not be used after that.
 */
#include "tracks/formats/TrackListenerList.h"

#include <cstring>
#include <new>

#include "tracks/formats/TrackAccess.h"

CTrackListenerEntry::~CTrackListenerEntry()
{
    while (m_nodes) {
        Node* next = m_nodes->next;
        delete m_nodes;
        m_nodes = next;
    }
}

void CTrackListenerEntry::NotifyReaders(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer) const
{
    // The loop reads node->next after AddProgress returns, so that call must not release the track
    // being visited.
    for (const Node* node = m_nodes; node; node = node->next) {
        if (!node->writer && node->track)
            node->track->AddProgress(firstDelta, lastDelta, writer);
    }
}

bool CTrackListenerEntry::HasWriter() const
{
    for (const Node* node = m_nodes; node; node = node->next) {
        if (node->writer)
            return true;
    }
    return false;
}

int CTrackListenerEntry::NodeCount() const
{
    int count = 0;
    for (const Node* node = m_nodes; node; node = node->next)
        ++count;
    return count;
}

CTrackListenerList::~CTrackListenerList()
{
    DestroyAll();
}

void CTrackListenerList::DestroyAll()
{
    while (m_entries) {
        CTrackListenerEntry* next = m_entries->m_next;
        delete m_entries;
        m_entries = next;
    }
}

CTrackListenerEntry* CTrackListenerList::FindEntry(const char* name) const
{
    if (!name)
        return nullptr;
    for (CTrackListenerEntry* entry = m_entries; entry; entry = entry->m_next) {
        if (std::strcmp(entry->m_name.c_str(), name) == 0)
            return entry;
    }
    return nullptr;
}

CTrackListenerEntry* CTrackListenerList::Register(const char* name, uint8_t writer, CTrackAccess* track)
{
    if (!name)
        return nullptr;
    CTrackListenerEntry* entry = FindEntry(name);
    if (!entry) {
        entry = new (std::nothrow) CTrackListenerEntry(name);
        if (!entry)
            return nullptr;
        entry->m_next = m_entries;
        m_entries = entry;
    }
    // A refusal here leaves no empty entry behind: an entry made just above has no nodes, so only
    // one that already existed can have a writer.
    if (writer && entry->HasWriter())
        return nullptr;
    auto* node = new (std::nothrow) CTrackListenerEntry::Node;
    if (!node)
        return nullptr;
    node->track = track;
    node->writer = writer;
    node->next = entry->m_nodes;
    entry->m_nodes = node;
    return entry;
}

bool CTrackListenerList::ReleaseTrack(const CTrackAccess* track)
{
    bool removed = false;
    // link addresses the pointer that leads to the current entry, so removing the head needs no
    // special case. After a removal it stays put, since it already leads to the next one.
    CTrackListenerEntry** link = &m_entries;
    while (*link) {
        CTrackListenerEntry* entry = *link;
        CTrackListenerEntry::Node** nodeLink = &entry->m_nodes;
        while (*nodeLink) {
            CTrackListenerEntry::Node* node = *nodeLink;
            if (node->track == track) {
                *nodeLink = node->next;
                delete node;
                removed = true;
            } else {
                nodeLink = &node->next;
            }
        }
        if (!entry->m_nodes) {
            *link = entry->m_next;
            delete entry;
        } else {
            link = &entry->m_next;
        }
    }
    return removed;
}
