// CTreeSpace: builds the settings tree at start-up and keeps it on disk. It
// parses the tree script, keeps the script texts of the four mirrored spaces,
// merges the settings file into the tree and writes it back.
//
// The settings file holds one tree image, plain or in the encrypted form
//     "CryptBin0000", 0, u32 CRC-32 of the plain image,
//     the image in AES-256-CBC (zero vector, PKCS#7 padding).
// It is written plain, as an image of the root folder that holds only the
// saved folders ("Local", "Programm"), through a temporary file with the
// previous file kept as "<file>~". At load the main file is used when it is
// sound (a whole image; for the encrypted form also the right key and CRC),
// else the backup; a file that is not sound merges nothing and the trace log
// says why. A file that exists but cannot be read or is not sound is never
// overwritten: the first save renames it to "<file>.unreadable-<time>" or
// "<file>.damaged-<time>" (fileProblems() names it for the user). The type
// is checked before a file is opened, and opens never wait, so a FIFO in a
// file's place cannot block the start.
//
// Locking: every operation takes the tree lock (the callers normally hold
// it already). A save makes its image in slices with both locks released
// between them (unless the caller holds the tree lock) and writes the file
// after it has released the tree lock, under its own save lock, which
// comes after the tree lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/RefString.h"

class CDataTree;
class CTreeNode;

namespace ox {
inline constexpr const char* kSettingsFileName = "ProgramData.bin";
// A settings file put in place of the current one at the next start.
inline constexpr const char* kPendingSettingsFileName = "ProgramData.new";
inline constexpr const char kEncryptedSettingsMark[] = "CryptBin0000";
// Both files live in the data folder.
std::string settingsFilePath();
std::string pendingSettingsFilePath();
} // namespace ox

class CTreeSpace {
public:
    static constexpr int kSpaceCount = 4;
    static constexpr int kKeyBytes = 32;
    // Larger settings files are refused unread.
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;

    // Which file the last load merged.
    enum class LoadSource { None, Main, Backup };

    // A settings file (the main one or its backup) that exists but could not
    // be used at load. Unless it is a folder, the first save keeps it aside
    // under `keptAs` before anything is written, so nothing of the user's is
    // overwritten.
    // Why a settings file cannot be used: a German text with at most one
    // field %1 and its value. The trace names it as it stands; the user
    // reads it in the language loaded when it is shown.
    struct FileReason {
        const char* text = "";
        std::string value;
        bool empty() const { return *text == 0; }
        // Filled in, untranslated.
        std::string traced() const;
        // Translated, then filled in.
        std::string shown() const;
    };
    struct FileProblem {
        enum class Kind { Unreadable, Damaged, Folder };
        Kind kind = Kind::Damaged;
        std::string path;
        FileReason why;
        std::string keptAs;  // empty for a folder
        bool keptAside = false;
    };

    explicit CTreeSpace(CDataTree& tree);
    CTreeSpace(const CTreeSpace&) = delete;
    CTreeSpace& operator=(const CTreeSpace&) = delete;

    // Turns remote-id mode on, builds the tree from the script (text, or the
    // name of a script file; null keeps the tree as it is), keeps the four
    // space scripts and, with a file name, loads the settings file. False
    // when the script fails or a space folder cannot be written.
    bool init(bool scriptIsText, const char* script, const char* fileName);
    // A top-level folder the file may hold; merged at load when `merge`.
    void addRootFolder(const char* name, bool merge);
    // The 32-byte key of the encrypted form; null changes nothing.
    void setFileKey(const uint8_t* key);
    // Sets the file name (when given) and loads the file. Always true.
    bool loadFile(const char* fileName);
    // Keeps the id, stores it in Local/ClientInternal/InstanceID and, with a
    // file name, saves the settings file.
    void setInstanceId(const char* text);
    // Writes the settings file; true also when there is no file name. False
    // (with a trace line and the reason in lastSaveError()) when it could not
    // be written: the previous file is then untouched. Files that could not
    // be used at load are first kept aside; when that fails nothing is
    // written.
    bool save();
    std::string lastSaveError() const;
    // The files the last load found unusable.
    const std::vector<FileProblem>& fileProblems() const { return m_problems; }
    // The script text of space 0..3, null for another type.
    const char* spaceScript(int type) const;
    // Saves (unless the last save failed: its caller reported that), then
    // deletes the whole tree; the instance id becomes "".
    void clear();
    // Later saves write nothing: the settings file keeps its bytes (a start
    // that failed half way).
    void forgetFile();

    const CRefString& instanceId() const { return m_instanceId; }
    // How many saves made an image of the tree (a save of an unchanged tree
    // makes none).
    uint64_t imagesMade() const { return m_imagesMade.load(); }
    const std::string& fileName() const { return m_fileName; }
    LoadSource lastLoadSource() const { return m_loadSource; }
    // The space folder of a type (0..3), or null.
    CTreeNode* spaceFolder(int type) const;

    // Start-up: when `pendingName` exists it replaces `fileName` by a rename
    // (the previous file is kept as the backup). True when nothing is
    // pending or the replacement is done; false with a reason otherwise.
    static bool adoptPendingFile(const std::string& fileName, const std::string& pendingName,
                                 std::string* error = nullptr);

    // Nodes imaged in one slice of a save's image; between slices the tree
    // lock is free.
    static constexpr size_t kImageSliceNodes = 16384;
    // Restarts of a sliced image (the tree changed between slices) before
    // the image is made in one go.
    static constexpr int kImageRestarts = 3;
    // Saves waiting for the image of another save (diagnostic).
    int savesWaiting() const { return m_savesWaiting.load(); }
    // Tests: runs between two slices of a save's image, no lock held.
    void setBetweenSlices(std::function<void()> hook) { m_betweenSlices = std::move(hook); }

    // The image the settings file holds: the root record with the saved
    // folders. False without a root or when an image cannot be made.
    // With `needed`: false and the image's size there when it does not fit
    // the buffer's capacity (nothing written).
    bool buildImage(std::vector<uint8_t>& image, size_t* needed = nullptr) const;
    // Whether a plain image is whole (for the root form: every folder
    // record fits); else false with the reason.
    bool checkImage(const std::vector<uint8_t>& image, FileReason& why) const;
    // Whether a file would be loaded: whole, plain or encrypted with the
    // file key and a good CRC. Else false with the reason.
    bool isSoundFile(const std::string& path, FileReason& why) const;

private:
    struct RootFolder {
        std::string name;
        bool merge;
    };
    // What an image of the saved folders is made from: the root, its name,
    // each saved folder found (null when missing) and the tree's change
    // count at the last change in it. Changes elsewhere (the runtime
    // folders) leave it.
    struct SavedFolders {
        const CTreeNode* root = nullptr;
        std::string rootName;
        std::vector<std::pair<const CTreeNode*, uint64_t>> folders;
        bool operator==(const SavedFolders&) const = default;
    };
    // The caller holds the tree lock; the folders are watched from here on.
    SavedFolders savedFolders() const;

    // How a making of the image ended.
    enum class ImageMade { eMade, eFailed, eTooSmall, eChanged };
    // Makes the image in the buffer's capacity; eTooSmall with the image's
    // size in `needed` when it does not fit. `pause`, when given, runs
    // after each slice of kImageSliceNodes nodes; false from it stops the
    // image (eChanged).
    ImageMade makeImage(std::vector<uint8_t>& image, size_t& needed, const std::function<bool()>& pause) const;

    void load();
    // Reads path and, when it is sound, returns its plain image. Otherwise
    // `kind` says why: Missing, or a FileProblem kind.
    enum class ReadResult { Sound, Missing, Unreadable, Damaged, Folder };
    ReadResult readSound(const std::string& path, std::vector<uint8_t>& image, FileReason& why) const;
    void noteProblem(ReadResult result, const std::string& path, const FileReason& why);
    bool keepProblemsAside();
    bool merge(const std::vector<uint8_t>& image);
    CTreeNode* instanceIdNode() const;

    CDataTree& m_tree;
    CRefString m_instanceId;
    std::string m_spaceScripts[kSpaceCount];
    std::string m_fileName;
    std::vector<RootFolder> m_rootFolders;
    uint8_t m_fileKey[kKeyBytes] = {};
    LoadSource m_loadSource = LoadSource::None;
    // The main file on disk was sound at load or written by us since: only
    // then does a save keep it as the backup (a damaged one would push a
    // good backup out).
    bool m_mainSound = false;
    std::vector<FileProblem> m_problems;
    // The save lock: guards the members from here to the image, which a
    // save uses after it has released the tree lock.
    mutable std::mutex m_saveMutex;
    std::string m_lastSaveError;
    bool m_lastSaveFailed = false;
    // The file as this space last wrote it: the image's hash and size, the
    // file's change time and the saved folders' state of the image;
    // m_written false when there is none.
    bool m_written = false;
    uint64_t m_writtenHash = 0;
    struct timespec m_writtenChange{};
    size_t m_writtenSize = 0;
    SavedFolders m_writtenFolders;
    // The image of the last save, kept for the next one.
    std::vector<uint8_t> m_image;
    // Counts the images begun: a save that finds it changed after a pause
    // (another save used the buffer) starts again.
    uint64_t m_imageRuns = 0;
    // A save makes its image in slices (other saves wait for it).
    bool m_imaging = false;
    std::condition_variable m_imageDone;
    std::atomic<int> m_savesWaiting{0};
    std::function<void()> m_betweenSlices;
    std::atomic<uint64_t> m_imagesMade{0};
};
