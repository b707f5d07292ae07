// The tree image: a binary copy of a subtree, names and value bytes nested by
// length, without kinds. Every record is
//     u32 record length (these 4 bytes included), name, NUL, body
// where the body of a value node is its value bytes and that of a folder its
// child records, the last child first. The start node is written as a folder
// whatever its kind. Reading merges by name into an existing tree, which
// tells folders from values.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/files/AtomicFile.h"
#include "core/data/ByteStream.h"
#include "core/tree/DataTree.h"

namespace {

constexpr size_t kRecordHead = 4;

// The bytes of a record before its body: a node named "Name" takes 4 + 4 + 1 = 9.
size_t headBytes(const CTreeNode* node)
{
    return kRecordHead + static_cast<size_t>(node->name().length()) + 1;
}

} // namespace

// Adds up what ImageWriter would write, without writing. The two must agree byte for byte, because
// the vector form of writeImage() sizes its buffer from this sum. Gives 0 without a tree and -1
// when the image would be too deep or larger than an int32_t can count.
int32_t CDataTree::imageSize(const CTreeNode* start) const
{
    const CTreeNode* s = start ? start : m_root;
    if (!s)
        return 0;
    uint64_t total = headBytes(s);
    std::vector<std::pair<const CTreeNode*, int>> stack;
    // The start node is level 1, so its children are level 2.
    for (const CTreeNode* c : s->m_children)
        stack.emplace_back(c, 2);
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        total += headBytes(n);
        if (!n->isFolder()) {
            total += static_cast<uint64_t>(n->m_valueLength);
            continue;
        }
        // Only a folder with children needs a further level, so an empty folder may still stand at
        // level kImageWriteDepth.
        if (!n->m_children.empty() && level + 1 > kImageWriteDepth)
            return -1;
        for (const CTreeNode* c : n->m_children)
            stack.emplace_back(c, level + 1);
    }
    if (total > INT32_MAX)
        return -1;
    return static_cast<int32_t>(total);
}

// A null buffer counts as capacity 0, so nothing is copied and the writer merely measures.
CDataTree::ImageWriter::ImageWriter(const CTreeNode* start, uint8_t* buffer, size_t capacity)
    : m_buffer(buffer), m_capacity(buffer ? capacity : 0)
{
    if (!start) {
        m_failed = true;
        return;
    }
    head(start);
    // Children are taken from the last down to index 0. A start node without children gets next =
    // -1, and step() closes its record at once.
    m_stack.push_back({start, start->childCount() - 1, 0});
}

void CDataTree::ImageWriter::put(const void* data, size_t n)
{
    if (n != 0 && m_at + n <= m_capacity)
        std::memcpy(m_buffer + m_at, data, n);
    // The position moves on even when the bytes did not fit, so the final size is the full size
    // needed.
    m_at += n;
}

void CDataTree::ImageWriter::head(const CTreeNode* node)
{
    // Zeros hold the place of the length, which is known only after the body; patch() fills it in.
    const uint8_t length[kRecordHead] = {};
    put(length, sizeof length);
    put(node->name().c_str(), static_cast<size_t>(node->name().length()) + 1);
}

void CDataTree::ImageWriter::patch(size_t at)
{
    const size_t length = m_at - at;
    if (length > UINT32_MAX)
        m_failed = true;
    // The length goes out with its lowest byte first: 291 (0x123) becomes 23 01 00 00 in hex.
    if (at + kRecordHead <= m_capacity)
        for (size_t i = 0; i < kRecordHead; ++i)
            m_buffer[at + i] = static_cast<uint8_t>(length >> (8 * i));
}

// Writes up to budget child records and returns false if more are left; closing a folder costs
// nothing. True means the walk has ended, by success or by failure, so the caller must also ask
// failed(). The stack keeps the place between calls as node pointers and child indexes, so
// resuming relies on those child lists being unchanged.
bool CDataTree::ImageWriter::step(size_t& budget)
{
    while (!m_stack.empty() && !m_failed) {
        Frame& f = m_stack.back();
        if (f.next < 0) {
            patch(f.recordStart);
            m_stack.pop_back();
            continue;
        }
        if (budget == 0)
            return false;
        --budget;
        // All that is needed from f is read here, since the push_back below may move the frames.
        const CTreeNode* c = f.node->childAt(f.next--);
        const size_t at = m_at;
        head(c);
        if (c->isFolder()) {
            // c stands at level m_stack.size() + 1, its children one below.
            if (c->childCount() > 0 && static_cast<int>(m_stack.size()) + 2 > kImageWriteDepth) {
                m_failed = true;
                break;
            }
            m_stack.push_back({c, c->childCount() - 1, at});
        } else {
            put(c->value(), static_cast<size_t>(c->valueLength()));
            patch(at);
        }
    }
    if (m_at > static_cast<size_t>(INT32_MAX))
        m_failed = true;
    return true;
}

int32_t CDataTree::writeImage(uint8_t* buffer, int32_t capacity, const CTreeNode* start) const
{
    const CTreeNode* s = start ? start : m_root;
    if (!s || !buffer || capacity < 0)
        return -1;
    ImageWriter w(s, buffer, static_cast<size_t>(capacity));
    // With an unlimited budget one step() runs to the end.
    size_t budget = SIZE_MAX;
    w.step(budget);
    if (w.failed() || !w.fits())
        return -1;
    return static_cast<int32_t>(w.size());
}

bool CDataTree::writeImage(std::vector<uint8_t>& out, const CTreeNode* start) const
{
    const CTreeNode* s = start ? start : m_root;
    const int32_t size = s ? imageSize(s) : -1;
    if (size < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(size));
    // The second pass must give exactly the measured size; otherwise the output is cleared, so a
    // caller never gets a partial image.
    if (writeImage(out.data(), size, s) != size) {
        out.clear();
        return false;
    }
    return true;
}

// Walks the records with a stack of open folders and applies each one as it is read. A record
// found bad later therefore returns false with the earlier ones already merged into the tree.
bool CDataTree::readImage(const uint8_t* image, size_t size, CTreeNode* target, bool top,
                          const std::vector<CTreeNode*>* candidates)
{
    if (!image)
        size = 0;
    ox::ByteReader r(image, size);
    struct Level {
        CTreeNode* node;
        size_t end; // offset just past this folder's record
    };
    std::vector<Level> levels;
    for (;;) {
        // Each record must fit inside its enclosing record (the top record
        // inside the data).
        const size_t end = levels.empty() ? size : levels.back().end;
        const size_t pos = r.position();
        // The smallest record is 5 bytes: the length and the NUL of an empty name. The subtraction
        // cannot wrap, because a record never passes the end of its enclosing one.
        if (end - pos < kRecordHead + 1) {
            trace("Tree image: record at %zu cut short\n", pos);
            return false;
        }
        const uint32_t length = r.u32();
        if (length < kRecordHead + 1 || length > end - pos) {
            trace("Tree image: record at %zu has bad length %u\n", pos, length);
            return false;
        }
        const uint8_t* record = image + pos;
        // The search stays inside the record, so the name can be used as a C string from here on.
        const void* nul = std::memchr(record + kRecordHead, 0, length - kRecordHead);
        if (!nul) {
            trace("Tree image: name of record at %zu not ended\n", pos);
            return false;
        }
        const char* name = reinterpret_cast<const char*>(record + kRecordHead);
        const size_t head = static_cast<size_t>(static_cast<const uint8_t*>(nul) - record) + 1;

        CTreeNode* node = nullptr;
        // The top record picks where the merge starts. With top set it is target itself, whatever
        // the record's name; otherwise it is the child of that name below target or the root.
        // Failing that, the candidates are tried in order, and last the root itself is taken.
        if (levels.empty()) {
            if (top) {
                node = target;
            } else {
                const CTreeNode* base = target ? target : m_root;
                node = base ? base->findChild(name) : nullptr;
            }
            if (!node && candidates) {
                for (CTreeNode* c : *candidates) {
                    if (!c)
                        continue;
                    CTreeNode* hit = top ? (std::strcmp(c->name().c_str(), name) == 0 ? c : nullptr)
                                         : c->findChild(name);
                    if (hit) {
                        node = hit;
                        break;
                    }
                }
            }
            if (!node)
                node = m_root;
        } else {
            CTreeNode* parent = levels.back().node;
            node = parent->findChild(name);
            if (!node)
                node = createChild(parent, name, nullptr);
        }

        if (node && node->isFolder()) {
            if (levels.size() >= static_cast<size_t>(kImageReadDepth)) {
                trace("Tree image: nesting deeper than %d levels at %zu\n", kImageReadDepth, pos);
                return false;
            }
            levels.push_back({node, pos + length});
            r.seek(pos + head);
        } else {
            // A value takes the body; a record without a node is skipped whole.
            if (node) {
                if (length - head > static_cast<size_t>(INT32_MAX)) {
                    trace("Tree image: value at %zu too large\n", pos);
                    return false;
                }
                node->setRaw(record + head, static_cast<int32_t>(length - head));
            }
            r.seek(pos + length);
        }
        // One record can end several folders at the same offset, so all of them are closed here.
        // Once none is open the top record is done, and bytes after it are not read.
        while (!levels.empty() && r.position() == levels.back().end)
            levels.pop_back();
        if (levels.empty())
            return true;
    }
}

int CDataTree::saveFile(const char* path, const CTreeNode* node)
{
    if (!path || !*path)
        return -1;
    std::vector<uint8_t> image;
    if (!writeImage(image, node))
        return -1;
    // Written beside the target and renamed into place, so a failed write
    // never destroys the previous file. Settings may hold passwords: 0600.
    std::string error;
    if (!ox::writeFileAtomically(path, image.data(), image.size(), ox::BackupMode::None, &error)) {
        trace("Tree image: writing %s failed: %s\n", path, error.c_str());
        return -1;
    }
    return 0;
}

void CDataTree::snapshot(const CTreeNode* node)
{
    if (!node)
        return;
    // A failed write leaves m_snapshot empty, so a later restore() clears the lists and reads
    // nothing back.
    if (!writeImage(m_snapshot, node))
        trace("Tree image: no snapshot of \"%s\"\n", node->name().c_str());
}

void CDataTree::restore(CTreeNode* node)
{
    std::vector<uint8_t> image;
    // The swap uses up the snapshot, even when node is null, so a second restore() has nothing to
    // read.
    image.swap(m_snapshot);
    if (!node)
        return;
    // Reading only merges by name, so list items added since the snapshot would survive without
    // this.
    node->clearLists(nullptr);
    if (!image.empty())
        readImage(image.data(), image.size(), node, true, nullptr);
}
