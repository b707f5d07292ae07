// The recorder import without a window: the import records and their order,
// the settings section of "oxlen.xml", the text and XML readers, the merge
// with Programm/RecorderList and the change dumps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CDataTree;
class CTreeNode;

namespace ox {

class ImportPacer;

enum RecorderImportAction : int32_t { eRI_None = 0, eRI_Delete = 1, eRI_Change = 2, eRI_Add = 3 };
enum RecorderImportSource : int32_t { eRI_FromFile = 0, eRI_FromXmlFile = 1, eRI_FromDatabase = 2 };

// The password a recorder gets when its record has none.
extern const char* const kDefaultRecorderPassword;
// Camera numbers a record may carry; others are skipped.
constexpr int32_t kMaxImportCameraNumber = 256;

class CImportCamera {
public:
    CImportCamera() = default;
    virtual ~CImportCamera() = default;
    // Moved, not copied, when the lists are sorted and merged.
    CImportCamera(const CImportCamera&) = default;
    CImportCamera(CImportCamera&&) noexcept = default;
    CImportCamera& operator=(const CImportCamera&) = default;
    CImportCamera& operator=(CImportCamera&&) noexcept = default;
    std::string name;
    int32_t number = 0; // from 1
    int32_t domeId = 0;
    int32_t comPort = 0;
    std::string protocol;
    int32_t action = eRI_Delete;
};

class CImportRecorder {
public:
    CImportRecorder() = default;
    virtual ~CImportRecorder() = default;
    // Moved, not copied, when the lists are sorted and merged.
    CImportRecorder(const CImportRecorder&) = default;
    CImportRecorder(CImportRecorder&&) noexcept = default;
    CImportRecorder& operator=(const CImportRecorder&) = default;
    CImportRecorder& operator=(CImportRecorder&&) noexcept = default;
    std::string name;
    std::string ip;
    std::string password;
    std::string userName;
    int64_t userGroups = -1;
    int32_t action = eRI_Delete;
    uint8_t pelcoDome = 0;
    int32_t index = 0;
    // A new record for a name whose entries are all deleted: added only
    // when the deletions are carried out.
    bool replacesDeleted = false;
    std::vector<CImportCamera> cameras;
};

// Descending by (ip, name); a new record goes before the first that is
// less than or equal to it.
using ImportList = std::vector<CImportRecorder>;
void InsertImportRecord(ImportList& list, CImportRecorder record);
// Descending by number, the most recent first among equal numbers.
void InsertImportCamera(std::vector<CImportCamera>& cameras, CImportCamera camera);
// Records in the order they were read, inserted as one by one, in
// O(n log n). The pacer, when given, has steps while they are sorted;
// false when its stop ended it (the list is as it was).
bool InsertImportRecords(ImportList& list, std::vector<CImportRecorder> added, ImportPacer* pacer = nullptr);
// Cameras in the order they were read into the order of InsertImportCamera.
void OrderImportCameras(std::vector<CImportCamera>& cameras);

struct ImportSettings {
    int32_t sourceKind = eRI_FromFile;
    bool useUserGroups = false;
    bool useNatNetwork = false;
    std::string dbConnectString, sql1, sql2, sql3, sql4, sql5;
};

// A failure of the settings: not well-formed, or a key that is missing.
struct ImportReport {
    bool syntax = false;
    std::string missingKey;
};

// Time a slice of the writing, or of the reading and merging, takes before
// the progress is told (the record begun is finished first).
constexpr std::chrono::milliseconds kImportSliceTime{50};
// Told the records written so far and their total, with the tree unlocked.
using ImportProgress = std::function<void(size_t done, size_t total)>;
// Asked between slices whether the work is to stop.
using ImportStop = std::function<bool()>;
// The clock the slices are timed by: read when a slice begins and after
// each record. Empty: std::chrono::steady_clock.
using ImportClock = std::function<std::chrono::steady_clock::time_point()>;

// Breaks in the reading and merging of an import, for the window: after a
// step, once kImportSliceTime has passed since the last break (or since it
// was made), the progress is told (the steps done, their total) and the
// stop asked. Without a progress there are no breaks. Never called with the
// tree locked.
class ImportPacer {
public:
    ImportPacer() = default;
    explicit ImportPacer(ImportProgress progress, ImportStop stop = {}, ImportClock clock = {});
    // After a step: a break when the slice's time is up. True once a stop
    // was asked, and from then on.
    bool step(size_t done, size_t total);
    bool stopped() const { return m_stopped; }

private:
    std::chrono::steady_clock::time_point now() const;

    ImportProgress m_progress;
    ImportStop m_stop;
    ImportClock m_clock;
    std::chrono::steady_clock::time_point m_sliceStart{};
    bool m_stopped = false;
};
// A reader's or the merge's result when the pacer's stop ended it.
constexpr int kImportStopped = -3;

// The passes over a file's whole text (the encoding's check and
// conversion, the joining of its lines, the search for an error's line)
// go in blocks of this many bytes and look at their stop after each: a few
// milliseconds of work.
constexpr size_t kImportPassBlockBytes = size_t{1} << 20;
// Tests: told (on the reading's thread) of each block such a pass has gone
// through, by its byte count, just before the pass looks at its stop.
// Empty: none. Set while no reading runs.
void SetImportPassHook(std::function<void(size_t bytes)> hook);

// Lines joined without separators (the readers' form). A stop, when
// given, is looked at every few milliseconds and ends the pass early (the
// result is then to be dropped).
std::string JoinImportLines(std::string_view text, const std::atomic<bool>* stop = nullptr);
// Import file bytes as UTF-8: kept when valid, else read as Windows-1252.
// A stop as above.
std::string ImportFileText(std::string_view bytes, const std::atomic<bool>* stop = nullptr);

// The section RECORDER_IMPORT of the text of "oxlen.xml" (null: no file):
// 0 a file is chosen, 1 a database import, -1 faulty (report set).
int ReadImportSettings(const std::string* fileText, ImportSettings& settings, ImportReport& report);
// Whether SQL2 holds exactly one integer conversion ("%d" or "%i"; "%%"
// stands for itself).
bool ValidRecorderStatement(const std::string& sql2);
// SQL2 with the recorder's id in place of its conversion.
std::string FillRecorderStatement(const std::string& sql2, int32_t id);
bool isDottedNumber(std::string_view text);
// The recorder editor's checks on a read record: the name trimmed, the
// address in plain form; false when the record is refused.
bool CheckImportRecord(CImportRecorder& record);
// Most records one import may hold; a reader stops at the one after them.
constexpr int kMaxImportRecords = 50000;
// Most memory the records of one import may take in the settings tree, as
// estimated from the merged list before anything is written.
constexpr size_t kMaxImportTreeBytes = size_t{2} << 30;
// A reader's result for a source of more than kMaxImportRecords records.
constexpr int kImportTooManyRecords = -2;
// Appends the records of a text file; the number read, or
// kImportTooManyRecords or kImportStopped (nothing appended). A line with
// a ';' whose name or address the recorder editor would refuse is skipped
// whole and counted in refused. The pacer, when given, has a step after
// each line.
int ReadImportTextFile(ImportList& list, std::string_view text, int32_t action, int* refused = nullptr,
                       ImportPacer* pacer = nullptr);
// Appends the records of an XML import file; -1 when not well-formed
// (badReferenceLine, when given, receives the line of a character
// reference that is not valid, else 0), kImportTooManyRecords for more
// than kMaxImportRecords RECORDER elements (the text is not parsed).
// Records that fail the checks are counted in refused. The pacer, when
// given, has a step after the parse and after each element; kImportStopped
// when its stop ended the reading (nothing appended).
int ReadImportXmlFile(ImportList& list, std::string_view text, bool useUserGroups, int* refused = nullptr,
                      int* badReferenceLine = nullptr, ImportPacer* pacer = nullptr);

// What parsing an XML import file may cost, checked while it is parsed,
// before anything is made: at most kMaxImportXmlItems elements and
// attributes (some 200 bytes each, so about 200 MB besides the file's
// text), values of at most kMaxImportXmlValueBytes, elements nested at
// most kMaxImportXmlDepth deep.
constexpr size_t kMaxImportXmlItems = 1000000;
constexpr size_t kMaxImportXmlValueBytes = 64 * 1024;
constexpr int kMaxImportXmlDepth = 32;
// A reader's result for an XML file beyond those limits.
constexpr int kImportXmlTooLarge = -4;
// A reader's result when memory ran out.
constexpr int kImportNoMemory = -5;

// A whole import file read once: the kind of file, the records and what
// was refused.
struct ImportFileRead {
    int32_t sourceKind = eRI_FromFile;
    // Records read; -1 not well-formed XML (a bad character reference);
    // kImportTooManyRecords, kImportXmlTooLarge or kImportStopped.
    int count = 0;
    int refused = 0;
    // Lines (from 1) of the refused text lines, or of the refused XML
    // RECORDER elements; at most kImportRefusedLinesKept of them.
    std::vector<int> refusedLines;
    // The line of a bad character reference or of the limit passed.
    int errorLine = 0;
};
constexpr size_t kImportRefusedLinesKept = 20;
// Parses text once: well-formed XML is an XML import file, anything else
// a text file (a file beyond the XML limits or with a bad character
// reference is refused). The records go into list in its order; stop,
// when set, ends the reading soon (kImportStopped, nothing appended).
ImportFileRead ReadImportFileText(ImportList& list, std::string_view text, bool useUserGroups,
                                  const std::atomic<bool>* stop = nullptr);

struct ImportCounters {
    int32_t unused = 0;
    int32_t deletions = 0;
    int32_t changes = 0;
    int32_t newRecorders = 0;
    // Records left out: failed checks, or a name the list already holds.
    int32_t refused = 0;
    // Of the refused, new recorders whose name the list holds only at
    // addresses that are deleted: new with "only from import file".
    int32_t moved = 0;
};

// The counts the summary shows for the state of "only from import file".
int32_t ShownNewRecorders(const ImportCounters& counters, bool onlyFromImportFile);
int32_t ShownRefused(const ImportCounters& counters, bool onlyFromImportFile);

// Room in the list for the entries of Programm/RecorderList too (the tree
// locked only to count them), the records moved there with the pacer's
// steps: AddTreeEntries then moves no record read at once. False when the
// pacer's stop came (the list is then to be dropped).
bool MakeRoomForTreeEntries(CDataTree& tree, ImportList& list, ImportPacer* pacer);
// The entries of Programm/RecorderList into the list (caller holds the tree
// lock); details: cameras and user data (XML and database sources). The
// number of entries.
int AddTreeEntries(ImportList& list, CTreeNode* recorderList, bool details);
bool DiffImportCameras(const std::vector<CImportCamera>& tree, std::vector<CImportCamera>& imported);
// Names stay unique: a new record whose name belongs to another address in
// the list is refused, and of new records sharing a name at several
// addresses only those of the one read last stay. When all entries of that
// name are to be deleted the record stays, marked replacesDeleted.
// The pacer, when given, has a step after each address and name; false
// when its stop ended the merge (the list is then to be dropped).
bool DiffImportRecords(ImportList& list, ImportCounters& counters, bool fileMode, bool useUserGroups,
                       ImportPacer* pacer = nullptr);
// The dump text of the list.
std::string ImportDumpText(const ImportList& list);
// What writing a merged list adds to the settings tree: the new entries,
// and the nodes and bytes of the entries and camera items it may make.
struct ImportCost {
    size_t entries = 0;
    size_t nodes = 0;
    size_t bytes = 0;
};
// Takes the tree lock.
ImportCost EstimateImportCost(CDataTree& tree, const ImportList& list, bool fileMode, bool onlyFromImportFile);
bool ImportCostAcceptable(const ImportCost& cost);

enum class ImportResult {
    eWritten,
    eStopped,  // a stop was asked for: the list is as it was
    eNoMemory, // a node or value could not be made: the list is as it was
    eTooLarge, // beyond kMaxImportTreeBytes: nothing was written
};
// Writes the list into Programm/RecorderList, completely or not at all.
// Without a progress the whole list is written under one tree lock; with
// one, in slices of kImportSliceTime each under its own lock, the progress
// called and the stop asked after each; before them the id tables' new
// memory is made present in slices of the same time, each told as 0 done
// (none when it takes less than one); meanwhile another thread makes the
// memory of the nodes to be made present. New entries and changes go in
// slice by slice; the deletions follow at the end under one lock. On a stop
// or a failure the new entries are taken out again and the changed entries
// get their former values and cameras back.
ImportResult ApplyImportChanges(CDataTree& tree, const ImportList& list, bool fileMode,
                                const ImportSettings& settings, bool onlyFromImportFile,
                                const ImportProgress& progress = {}, const ImportStop& stop = {},
                                const ImportClock& clock = {});
// "%Y-%m-%d %H:%M:%S" of the local time into Programm/LastRecorderUpdate.
void StoreLastRecorderUpdate(CDataTree& tree, int64_t unixSeconds);

} // namespace ox
