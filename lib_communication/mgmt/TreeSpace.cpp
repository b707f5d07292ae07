#include "lib_communication/mgmt/TreeSpace.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/AtomicFile.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/tree/DataTree.h"
#include "core/security/Rijndael.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeScriptReader.h"
#include "core/tree/TreeScriptWriter.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr size_t kMarkBytes = 12;
// Mark, a zero byte and the CRC-32.
constexpr size_t kEncryptedHeadBytes = 17;
// Files shorter than this merge nothing.
constexpr size_t kMinFileBytes = 13;
constexpr size_t kRecordHead = 4;

// Root folder and space folder of each space type.
constexpr const char* kSpaceRoots[CTreeSpace::kSpaceCount] = {"Global", "Global", "Instance", "Instance"};
constexpr const char* kSpaceFolders[CTreeSpace::kSpaceCount] = {"Persistent", "Runtime", "Persistent", "Runtime"};

enum class FileRead { Done, Missing, Unreadable, Folder };

// Reads a whole file of at most maxBytes. The type is checked before the
// open, and the open never waits (a FIFO or device in the file's place
// must not block the start).
FileRead readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, CTreeSpace::FileReason& why)
{
    out.clear();
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return FileRead::Missing;
        why = {"kann nicht geprueft werden: %1", std::strerror(errno)};
        return FileRead::Unreadable;
    }
    if (S_ISDIR(info.st_mode)) {
        why = {"ein Ordner", {}};
        return FileRead::Folder;
    }
    if (!S_ISREG(info.st_mode)) {
        why = {"keine gewoehnliche Datei", {}};
        return FileRead::Unreadable;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        why = {"zu gross (%1 Bytes)", std::to_string(info.st_size)};
        return FileRead::Unreadable;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = {"kann nicht geoeffnet werden: %1", std::strerror(errno)};
        return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    }
    // The file may have been replaced between the two looks.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = {"keine gewoehnliche Datei", {}};
        ::close(fd);
        return FileRead::Unreadable;
    }
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        why = {"zu gross (%1 Bytes)", std::to_string(info.st_size)};
        ::close(fd);
        return FileRead::Unreadable;
    }
    out.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = {"kann nicht gelesen werden: %1", std::strerror(errno)};
            ::close(fd);
            return FileRead::Unreadable;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return FileRead::Done;
}

// "<path>.<kind>-YYYYMMDD-HHMMSS", with a counter when that name is taken.
std::string asideName(const std::string& path, const char* kind)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + "." + kind + "-" + stamp;
    std::string name = base;
    struct stat info{};
    for (int n = 2; ::lstat(name.c_str(), &info) == 0 && n < 1000; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// The head of one image record at `at`, which must end by `end`: its length
// and its name. False when the record does not fit.
bool recordAt(const std::vector<uint8_t>& image, size_t at, size_t end, uint32_t& length, std::string& name)
{
    if (at > end || end - at < kRecordHead + 1)
        return false;
    ox::ByteReader r(image.data() + at, end - at);
    length = r.u32();
    if (length < kRecordHead + 1 || length > end - at)
        return false;
    const uint8_t* text = image.data() + at + kRecordHead;
    const void* nul = std::memchr(text, 0, length - kRecordHead);
    if (nul == nullptr)
        return false;
    name.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(static_cast<const uint8_t*>(nul) - text));
    return true;
}

} // namespace

namespace ox {

std::string settingsFilePath()
{
    return oxp::dataFile(kSettingsFileName);
}

std::string pendingSettingsFilePath()
{
    return oxp::dataFile(kPendingSettingsFileName);
}

} // namespace ox

CTreeSpace::CTreeSpace(CDataTree& tree) : m_tree(tree) {}

void CTreeSpace::addRootFolder(const char* name, bool merge)
{
    if (name == nullptr)
        return;
    TreeLock lock(m_tree);
    std::lock_guard<std::mutex> saveLock(m_saveMutex);
    m_rootFolders.push_back({name, merge});
    m_written = false;
}

void CTreeSpace::setFileKey(const uint8_t* key)
{
    if (key != nullptr)
        std::memcpy(m_fileKey, key, sizeof m_fileKey);
}

CTreeNode* CTreeSpace::spaceFolder(int type) const
{
    if (type < 0 || type >= kSpaceCount || m_tree.root() == nullptr)
        return nullptr;
    CTreeNode* base = m_tree.root()->findChild(kSpaceRoots[type]);
    return base != nullptr ? base->findChild(kSpaceFolders[type]) : nullptr;
}

const char* CTreeSpace::spaceScript(int type) const
{
    if (type < 0 || type >= kSpaceCount)
        return nullptr;
    return m_spaceScripts[type].c_str();
}

bool CTreeSpace::init(bool scriptIsText, const char* script, const char* fileName)
{
    TreeLock lock(m_tree);
    m_tree.setRemoteIdMode(true, -1);
    if (fileName != nullptr)
        m_fileName = fileName;
    if (script != nullptr) {
        const bool built = scriptIsText ? parseTreeScript(m_tree, script, std::strlen(script))
                                        : loadTreeScriptFile(m_tree, script);
        if (!built)
            return false;
    }
    for (int type = 0; type < kSpaceCount; ++type) {
        const CTreeNode* folder = spaceFolder(type);
        CTreeScriptWriter writer;
        if (folder == nullptr || !writer.writeNode(folder)) {
            Trace("Tree space %d (%s/%s) cannot be written\n", type, kSpaceRoots[type], kSpaceFolders[type]);
            return false;
        }
        m_spaceScripts[type].assign(writer.text(), static_cast<size_t>(writer.length()));
    }
    if (!m_fileName.empty()) {
        std::lock_guard<std::mutex> saveLock(m_saveMutex);
        m_written = false;
        load();
    }
    return true;
}

bool CTreeSpace::loadFile(const char* fileName)
{
    TreeLock lock(m_tree);
    std::lock_guard<std::mutex> saveLock(m_saveMutex);
    m_written = false;
    if (fileName != nullptr)
        m_fileName = fileName;
    load();
    return true;
}

CTreeNode* CTreeSpace::instanceIdNode() const
{
    return findNodeByPath(m_tree.root(), "Local/ClientInternal/InstanceID");
}

std::string CTreeSpace::FileReason::traced() const
{
    std::string out = text;
    if (const size_t at = out.find("%1"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

std::string CTreeSpace::FileReason::shown() const
{
    return FileReason{Translate(text), value}.traced();
}

bool CTreeSpace::checkImage(const std::vector<uint8_t>& image, FileReason& why) const
{
    uint32_t length = 0;
    std::string name;
    if (!recordAt(image, 0, image.size(), length, name)) {
        why = {"kein vollstaendiges Baumabbild (%1 Bytes)", std::to_string(image.size())};
        return false;
    }
    // The root form: each saved folder's record must fit as well.
    if (m_tree.root() != nullptr && name == m_tree.root()->name().c_str()) {
        for (size_t at = kRecordHead + name.size() + 1; at < length;) {
            uint32_t childLength = 0;
            std::string childName;
            if (!recordAt(image, at, length, childLength, childName)) {
                why = {"Ordnereintrag bei %1 abgeschnitten", std::to_string(at)};
                return false;
            }
            at += childLength;
        }
    }
    return true;
}

CTreeSpace::ReadResult CTreeSpace::readSound(const std::string& path, std::vector<uint8_t>& image,
                                             FileReason& why) const
{
    std::vector<uint8_t> file;
    switch (readWholeFile(path, kMaxFileBytes, file, why)) {
    case FileRead::Done: break;
    case FileRead::Missing: why = {"fehlt", {}}; return ReadResult::Missing;
    case FileRead::Unreadable: return ReadResult::Unreadable;
    case FileRead::Folder: return ReadResult::Folder;
    }
    // An empty file is what a full disk or a cut copy leaves: nothing to keep.
    if (file.empty()) {
        why = {"leer", {}};
        return ReadResult::Missing;
    }
    if (file.size() < kMinFileBytes) {
        why = {"zu kurz (%1 Bytes)", std::to_string(file.size())};
        return ReadResult::Damaged;
    }
    if (std::memcmp(file.data(), ox::kEncryptedSettingsMark, kMarkBytes) != 0) {
        image = std::move(file);
        return checkImage(image, why) ? ReadResult::Sound : ReadResult::Damaged;
    }

    // Encrypted form.
    ox::ByteReader r(file.data(), file.size());
    r.skip(kMarkBytes + 1);
    const uint32_t crc = r.u32();
    const size_t cipherBytes = r.remaining();
    if (r.failed() || cipherBytes == 0 || cipherBytes % CRijndael::kBlockBytes != 0 || cipherBytes > INT32_MAX) {
        why = {"verschluesselter Teil abgeschnitten (%1 Bytes)", std::to_string(file.size())};
        return ReadResult::Damaged;
    }
    CRijndael aes;
    if (aes.init(CRijndael::Cbc, CRijndael::Decrypt, m_fileKey, CRijndael::Key32Bytes) != 0) {
        why = {"keine Verschluesselung verfuegbar", {}};
        return ReadResult::Unreadable;
    }
    image.resize(cipherBytes);
    const int plain = aes.padDecrypt(r.current(), static_cast<int>(cipherBytes), image.data());
    if (plain <= 0) {
        why = {"nicht entschluesselbar (falscher Schluessel oder beschaedigt)", {}};
        return ReadResult::Damaged;
    }
    image.resize(static_cast<size_t>(plain));
    if (CCrc32().compute(image.data(), image.size()) != crc) {
        why = {"CRC-32 stimmt nicht (falscher Schluessel oder beschaedigt)", {}};
        return ReadResult::Damaged;
    }
    return checkImage(image, why) ? ReadResult::Sound : ReadResult::Damaged;
}

bool CTreeSpace::merge(const std::vector<uint8_t>& image)
{
    CTreeNode* root = m_tree.root();
    if (root == nullptr)
        return false;
    std::vector<CTreeNode*> candidates;
    for (const RootFolder& f : m_rootFolders) {
        if (!f.merge)
            continue;
        if (CTreeNode* node = root->findChild(f.name.c_str()))
            candidates.push_back(node);
    }
    uint32_t length = 0;
    std::string name;
    if (!recordAt(image, 0, image.size(), length, name))
        return false;
    const bool candidateNamed = std::any_of(candidates.begin(), candidates.end(), [&](const CTreeNode* c) {
        return name == c->name().c_str();
    });
    if (candidateNamed || name != root->name().c_str())
        return m_tree.readImage(image.data(), image.size(), nullptr, true, &candidates);

    // An image of the root: each saved folder goes to its folder, by name;
    // folders that are not merged are left alone.
    bool ok = true;
    for (size_t at = kRecordHead + name.size() + 1; at < length;) {
        uint32_t childLength = 0;
        std::string childName;
        if (!recordAt(image, at, length, childLength, childName))
            return false;
        CTreeNode* target = nullptr;
        for (CTreeNode* c : candidates)
            if (childName == c->name().c_str())
                target = c;
        if (target == nullptr)
            Trace("Settings file: folder \"%s\" not merged\n", childName.c_str());
        else if (!m_tree.readImage(image.data() + at, childLength, target, true, nullptr))
            ok = false;
        at += childLength;
    }
    return ok;
}

void CTreeSpace::noteProblem(ReadResult result, const std::string& path, const FileReason& why)
{
    FileProblem problem;
    problem.path = path;
    problem.why = why;
    switch (result) {
    case ReadResult::Unreadable: problem.kind = FileProblem::Kind::Unreadable; break;
    case ReadResult::Damaged: problem.kind = FileProblem::Kind::Damaged; break;
    case ReadResult::Folder: problem.kind = FileProblem::Kind::Folder; break;
    default: return;
    }
    if (problem.kind != FileProblem::Kind::Folder)
        problem.keptAs = asideName(path, problem.kind == FileProblem::Kind::Damaged ? "damaged" : "unreadable");
    Trace("Settings file %s not used: %s\n", path.c_str(), why.traced().c_str());
    m_problems.push_back(std::move(problem));
}

void CTreeSpace::load()
{
    m_loadSource = LoadSource::None;
    m_mainSound = false;
    m_problems.clear();
    if (m_fileName.empty())
        return;
    // A temporary file left behind means a save was cut short: the settings
    // file itself is still the previous whole one.
    if (ox::removeLeftovers(m_fileName))
        Trace("Settings file: %s left by an interrupted save, removed\n", ox::atomicTempName(m_fileName).c_str());

    std::vector<uint8_t> image;
    FileReason why;
    const ReadResult main = readSound(m_fileName, image, why);
    if (main == ReadResult::Sound) {
        m_loadSource = LoadSource::Main;
        m_mainSound = true;
    } else {
        noteProblem(main, m_fileName, why);
    }
    // The backup is looked at also beside a sound main file: the next save
    // replaces it, so an unusable one must be known.
    const std::string backup = ox::backupName(m_fileName);
    std::vector<uint8_t> backupImage;
    const ReadResult second = readSound(backup, m_loadSource == LoadSource::None ? image : backupImage, why);
    if (second == ReadResult::Sound) {
        if (m_loadSource == LoadSource::None) {
            m_loadSource = LoadSource::Backup;
            Trace("Settings read from the backup %s\n", backup.c_str());
        }
    } else {
        noteProblem(second, backup, why);
    }
    if (m_loadSource != LoadSource::None && !merge(image))
        Trace("Settings file: image merged only in part\n");

    const CTreeNode* id = instanceIdNode();
    m_instanceId = ox::textOf(id);
}

bool CTreeSpace::keepProblemsAside()
{
    for (FileProblem& problem : m_problems) {
        if (problem.keptAside || problem.keptAs.empty())
            continue;
        struct stat info{};
        if (::lstat(problem.path.c_str(), &info) != 0 && errno == ENOENT) {
            problem.keptAside = true;  // gone meanwhile: nothing to keep
            continue;
        }
        if (::rename(problem.path.c_str(), problem.keptAs.c_str()) != 0) {
            m_lastSaveError = problem.path + " cannot be kept aside as " + problem.keptAs + ": " + std::strerror(errno);
            return false;
        }
        problem.keptAside = true;
        Trace("Settings file %s kept as %s\n", problem.path.c_str(), problem.keptAs.c_str());
    }
    return true;
}

bool CTreeSpace::isSoundFile(const std::string& path, FileReason& why) const
{
    std::vector<uint8_t> image;
    const ReadResult result = readSound(path, image, why);
    if (result == ReadResult::Missing && why.empty())
        why = {"fehlt", {}};
    return result == ReadResult::Sound;
}

CTreeSpace::ImageMade CTreeSpace::makeImage(std::vector<uint8_t>& image, size_t& needed,
                                            const std::function<bool()>& pause) const
{
    const CTreeNode* root = m_tree.root();
    if (root == nullptr)
        return ImageMade::eFailed;
    std::vector<const CTreeNode*> parts;
    for (const RootFolder& f : m_rootFolders)
        if (const CTreeNode* folder = root->findChild(f.name.c_str()))
            parts.push_back(folder);
    // Written straight into the buffer's capacity (bytes beyond it are
    // counted only); its pages stay in place from one save to the next.
    image.resize(image.capacity());
    const size_t capacity = image.size();
    const auto room = [&image, capacity](size_t at) { return at < capacity ? image.data() + at : nullptr; };
    const size_t head = kRecordHead + static_cast<size_t>(root->name().length()) + 1;
    if (head <= capacity) {
        ox::ByteWriter w(image.data(), head);
        w.u32(0);
        w.bytes(root->name().c_str(), head - kRecordHead);
    }
    size_t at = head;
    size_t budget = kImageSliceNodes;
    // Children are imaged last first, as the tree writes folders.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        CDataTree::ImageWriter w(*it, room(at), at < capacity ? capacity - at : 0);
        while (!w.step(budget)) {
            budget = kImageSliceNodes;
            if (pause && !pause())
                return ImageMade::eChanged;
        }
        if (w.failed())
            return ImageMade::eFailed;
        at += w.size();
    }
    if (at > UINT32_MAX)
        return ImageMade::eFailed;
    if (at > capacity) {
        needed = at;
        return ImageMade::eTooSmall;
    }
    ox::ByteWriter(image.data(), kRecordHead).u32(static_cast<uint32_t>(at));
    image.resize(at);
    return ImageMade::eMade;
}

bool CTreeSpace::buildImage(std::vector<uint8_t>& image, size_t* needed) const
{
    size_t size = 0;
    ImageMade made = makeImage(image, size, {});
    if (made == ImageMade::eTooSmall && needed != nullptr) {
        *needed = size;
        return false;
    }
    if (made == ImageMade::eTooSmall) {
        image.reserve(size);
        made = makeImage(image, size, {});
    }
    return made == ImageMade::eMade;
}

namespace {

// What identifies a settings file as written: its bytes' hash and size and
// the file's change time.
uint64_t imageHash(const std::vector<uint8_t>& image)
{
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
}

bool sameFileStamp(const std::string& path, const struct timespec& changed, size_t size)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) == size &&
           info.st_ctim.tv_sec == changed.tv_sec && info.st_ctim.tv_nsec == changed.tv_nsec;
}

} // namespace

CTreeSpace::SavedFolders CTreeSpace::savedFolders() const
{
    SavedFolders state;
    CTreeNode* root = m_tree.root();
    if (root == nullptr)
        return state;
    state.root = root;
    state.rootName = root->name().c_str();
    for (const RootFolder& f : m_rootFolders) {
        CTreeNode* folder = root->findChild(f.name.c_str());
        if (folder != nullptr)
            m_tree.watchChangesBelow(folder);
        state.folders.emplace_back(folder, folder != nullptr ? m_tree.lastChangeBelow(folder) : 0);
    }
    return state;
}

bool CTreeSpace::save()
{
    // The image is made under the tree lock; the file is written after it
    // is released (unless the caller holds it), so that the windows do not
    // wait for the disk. The save lock keeps one save at a time, in the
    // order of their images.
    std::vector<uint8_t> released; // a smaller buffer, freed after the locks
    const bool callerHolds = m_tree.heldByCurrentThread();
    std::optional<TreeLock> treeLock(std::in_place, m_tree);
    std::unique_lock<std::mutex> saveLock(m_saveMutex);
    // Another save between the slices of its image is waited for: its file
    // is the one this save would write. A caller holding the tree lock
    // cannot wait (that save needs the lock to go on): it makes its own.
    while (m_imaging && !callerHolds) {
        treeLock.reset();
        ++m_savesWaiting;
        m_imageDone.wait(saveLock, [this] { return !m_imaging; });
        --m_savesWaiting;
        saveLock.unlock();
        treeLock.emplace(m_tree);
        saveLock.lock();
    }
    m_lastSaveError.clear();
    m_lastSaveFailed = false;
    const std::string fileName = m_fileName;
    if (fileName.empty())
        return true;
    // The buffer of the last save is used again: its pages are in place,
    // where a fresh one of some megabytes is zeroed page by page by the
    // kernel first (the program's end saves three times).
    // A tree unchanged since the file this space last wrote, which nobody
    // changed since either: nothing to make or write (the program's end
    // saves more than once).
    SavedFolders changes = savedFolders();
    if (m_written && m_writtenFolders == changes && sameFileStamp(fileName, m_writtenChange, m_writtenSize))
        return true;
    std::vector<uint8_t>& image = m_image;
    // The image is made in slices of kImageSliceNodes nodes with the tree
    // lock released between them (unless the caller holds it), so that the
    // windows wait for one slice at most. A change of the saved folders, or
    // another save, between two slices starts the image again; after
    // kImageRestarts of them it is made in one go.
    // A buffer too small for the image grows with no lock held (unless the
    // caller holds the tree's): the kernel fills its new pages, some ten
    // megabytes after a large import, while the windows go on.
    bool built = false;
    bool unchanged = false;
    const bool sliceable = !callerHolds;
    if (sliceable)
        m_imaging = true;
    for (int grown = 0, restarts = 0;;) {
        if (m_fileName != fileName)
            break; // the file was let go meanwhile (forgetFile)
        changes = savedFolders();
        // Another save wrote the tree as it is now meanwhile.
        if (restarts > 0 && m_written && m_writtenFolders == changes &&
            sameFileStamp(fileName, m_writtenChange, m_writtenSize)) {
            unchanged = true;
            break;
        }
        const uint64_t run = ++m_imageRuns;
        const auto pause = [&] {
            saveLock.unlock();
            treeLock.reset();
            if (m_betweenSlices)
                m_betweenSlices();
            // A thread waiting for the tree takes it now.
            for (int i = 0; i < 100 && m_tree.lockWaiters() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            treeLock.emplace(m_tree);
            saveLock.lock();
            return m_imageRuns == run && savedFolders() == changes;
        };
        const bool sliced = sliceable && restarts < kImageRestarts;
        size_t needed = 0;
        const ImageMade made =
            callerHolds || grown == 2 ? (buildImage(image) ? ImageMade::eMade : ImageMade::eFailed)
                                      : makeImage(image, needed, sliced ? std::function<bool()>(pause) : nullptr);
        if (made == ImageMade::eChanged) {
            ++restarts;
            continue;
        }
        built = made == ImageMade::eMade;
        if (made != ImageMade::eTooSmall)
            break;
        ++grown;
        saveLock.unlock();
        treeLock.reset();
        std::vector<uint8_t> bigger(needed + needed / 16);
        treeLock.emplace(m_tree);
        saveLock.lock();
        if (bigger.size() > image.capacity()) {
            image.swap(bigger);
            released.swap(bigger);
        }
    }
    if (sliceable) {
        m_imaging = false;
        m_imageDone.notify_all();
    }
    if (unchanged || m_fileName != fileName)
        return true;
    treeLock.reset();
    if (built)
        ++m_imagesMade;
    if (!built)
        m_lastSaveError = "no image of the settings";
    else if (keepProblemsAside()) {
        // The same bytes as the file this space last wrote, which nobody
        // changed since: nothing to write (the program's end saves more
        // than once).
        const uint64_t hash = imageHash(image);
        if (m_written && m_writtenHash == hash && sameFileStamp(fileName, m_writtenChange, image.size())) {
            m_writtenFolders = changes;
            return true;
        }
        const ox::BackupMode backup = m_mainSound ? ox::BackupMode::KeepPrevious : ox::BackupMode::None;
        if (ox::writeFileAtomically(fileName, image.data(), image.size(), backup, &m_lastSaveError)) {
            m_mainSound = true;
            struct stat info{};
            m_written = ::stat(fileName.c_str(), &info) == 0;
            m_writtenHash = hash;
            m_writtenChange = info.st_ctim;
            m_writtenSize = image.size();
            m_writtenFolders = changes;
            return true;
        }
        m_written = false;
        if (m_lastSaveError.empty())
            m_lastSaveError = "cannot be written";
    }
    Trace("Settings file %s not written: %s\n", fileName.c_str(), m_lastSaveError.c_str());
    m_lastSaveFailed = true;
    return false;
}

std::string CTreeSpace::lastSaveError() const
{
    std::lock_guard<std::mutex> saveLock(m_saveMutex);
    return m_lastSaveError;
}

void CTreeSpace::setInstanceId(const char* text)
{
    TreeLock lock(m_tree);
    m_instanceId = text != nullptr ? text : "";
    if (CTreeNode* node = instanceIdNode())
        node->setText(m_instanceId.c_str());
    if (!m_fileName.empty())
        save();
}

void CTreeSpace::forgetFile()
{
    TreeLock lock(m_tree);
    std::lock_guard<std::mutex> saveLock(m_saveMutex);
    m_fileName.clear();
    m_written = false;
}

void CTreeSpace::clear()
{
    TreeLock lock(m_tree);
    if (m_tree.root() != nullptr) {
        bool lastFailed = false;
        {
            std::lock_guard<std::mutex> saveLock(m_saveMutex);
            lastFailed = m_lastSaveFailed;
        }
        if (!lastFailed)
            save();
        m_tree.deleteRoot();
    }
    m_instanceId = "";
}

bool CTreeSpace::adoptPendingFile(const std::string& fileName, const std::string& pendingName, std::string* error)
{
    struct stat info{};
    if (::stat(pendingName.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        if (error != nullptr)
            *error = pendingName + ": " + std::strerror(errno);
        return false;
    }
    // Taking it flushes it first: a FIFO in its place would block the start.
    if (!S_ISREG(info.st_mode)) {
        if (error != nullptr)
            *error = pendingName + ": not a regular file";
        return false;
    }
    std::string why;
    if (!ox::replaceFileWith(fileName, pendingName, ox::BackupMode::KeepPrevious, &why)) {
        Trace("Pending settings %s not taken: %s\n", pendingName.c_str(), why.c_str());
        if (error != nullptr)
            *error = why;
        return false;
    }
    Trace("Pending settings %s replaced %s\n", pendingName.c_str(), fileName.c_str());
    return true;
}
