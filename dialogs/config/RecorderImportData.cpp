/*
 * Turns import text or XML and the recorders already in the data tree into one list, reduces it to
 * additions, changes and deletions, and writes those to the tree. The readers fill the list with
 * eRI_Add records and AddTreeEntries() adds the tree's as eRI_None; DiffImportRecords() needs both
 * in place, and ApplyImportChanges() works on its result. The list is kept in descending order of
 * address and name, so that records with equal keys are neighbours. Long passes pause for a stop
 * flag or an ImportPacer. A stopped or failed write is rolled back from a record of what it did.
 */
#include "dialogs/config/RecorderImportData.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/text/Cp1252.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "core/text/Utf8.h"
#include "core/text/Xml.h"
#include "core/log/Trace.h"
#include "dialogs/config/RecorderChecks.h"
#include "platform/kernel/Mutex.h"

namespace ox {

const char* const kDefaultRecorderPassword = "0";

namespace {

bool stopAsked(const std::atomic<bool>* stop)
{
    // Without a flag the work cannot be stopped. Relaxed order is enough, as the flag tells of no
    // other data.
    return stop && stop->load(std::memory_order_relaxed);
}

// One hook for the whole process, with no lock around it: it has to be set while no pass is
// running.
std::function<void(size_t)>& passHook()
{
    static std::function<void(size_t)> hook;
    return hook;
}

// After a block of a pass over the whole text: the hook told of it, then
// the stop looked at; true when the pass is to end.
bool blockDone(size_t bytes, const std::atomic<bool>* stop)
{
    if (const std::function<void(size_t)>& hook = passHook())
        hook(bytes);
    return stopAsked(stop);
}

// f over the text's blocks of kImportPassBlockBytes in order, until f
// returns false or a stop comes.
template <class F>
void forEachBlock(std::string_view text, const std::atomic<bool>* stop, F&& f)
{
    for (size_t at = 0; at < text.size() && !stopAsked(stop); at += kImportPassBlockBytes) {
        // substr() shortens the last block to what is left.
        const std::string_view block = text.substr(at, kImportPassBlockBytes);
        const bool more = f(block);
        // The hook is told of the block even when f ended within it, so the evaluation order
        // matters here.
        if (blockDone(block.size(), stop) || !more)
            return;
    }
}

// Byte-wise comparison as unsigned characters; a proper prefix is smaller.
int compareKey(const CImportRecorder& a, const CImportRecorder& b)
{
    const int ip = a.ip.compare(b.ip);
    if (ip != 0)
        return ip;
    return a.name.compare(b.name);
}

bool flagValue(std::string text)
{
    // Blanks around the word and its case do not matter: " Yes " counts as set. Words outside the
    // list below, "TRUE" among them, count as not set.
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(static_cast<unsigned char>(text[start])))
        ++start;
    text = text.substr(start);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text == "1" || text == "ON" || text == "YES" || text == "JA";
}

// Parses the joined text with the options of info, when given; the root
// element, or null when not well-formed (info then tells why).
std::unique_ptr<CXmlNode> parseXml(const std::string& joined, CXmlParseInfo* given = nullptr)
{
    auto root = std::make_unique<CXmlNode>();
    // A caller that wants limits or the reason of a failure passes its own info; otherwise a local
    // one with the defaults serves.
    CXmlParseInfo defaults;
    CXmlParseInfo& info = given ? *given : defaults;
    const char* end = root->load(joined.c_str(), &info);
    // Either sign of failure drops the tree built so far, so callers never see half a document.
    if (!end || info.error)
        return nullptr;
    return root;
}

// The line (from 1) of the text that holds the byte at offset of the text
// with its lines joined.
int lineOfJoined(std::string_view text, size_t offset, const std::atomic<bool>* stop)
{
    int line = 1;
    size_t kept = 0;
    // Passes over the same three characters that JoinImportLines() drops; the two must stay in
    // step or the line is wrong. In "ab\ncd" the joined offset 2 is the 'c': a and b are 0 and 1,
    // the line feed raises the line to 2, and 2 is returned.
    forEachBlock(text, stop, [&](std::string_view block) {
        for (char c : block) {
            if (c == '\n')
                ++line;
            if (c == '\n' || c == '\r' || c == '\0')
                continue;
            if (kept++ == offset)
                return false;
        }
        return true;
    });
    return line;
}

std::string attributeOr(const CXmlNode& node, const char* name, const std::string& fallback)
{
    const CXmlAttribute* a = node.attribute(name);
    // The fallback is for an absent attribute; one that is present but empty stays empty.
    return a ? a->value : fallback;
}

// A leading decimal number; 0 when there is none.
int32_t decimalOf(const std::string& text)
{
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Numbers too large for 32 bits end at the nearest limit instead of wrapping, and "12abc"
    // gives 12.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

uint32_t hexOf(const std::string& text)
{
    // The callers pass eight digits at most, which fill exactly 32 bits.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

void setInt(CTreeNode* node, const char* key, int32_t value)
{
    // An absent node or child is passed over silently, so an entry without this key is simply left
    // without the value.
    if (CTreeNode* n = node ? node->child(key) : nullptr)
        n->setIntNotify(value);
}

void setInt64(CTreeNode* node, const char* key, int64_t value)
{
    if (CTreeNode* n = node ? node->child(key) : nullptr)
        n->setInt64Notify(value);
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF);
// false too when a stop came.
bool validUtf8(std::string_view bytes, const std::atomic<bool>* stop)
{
    size_t i = 0;
    size_t lastLook = 0;
    while (i < bytes.size()) {
        // Measured as a distance, because a sequence of several bytes can jump over an exact
        // multiple of the block size.
        if (i - lastLook >= kImportPassBlockBytes) {
            if (blockDone(i - lastLook, stop))
                return false;
            lastLook = i;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, cp = b & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end before its bytes are read. The subtraction cannot
        // wrap, as i is below the size here.
        if (extra > bytes.size() - i - 1)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest code point that needs that many further bytes; a lower one was written too
        // long. C0 80 decodes to 0, which is below 0x80, and is refused. ED A0 80 gives D800, a
        // surrogate, and is refused as well.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool validCameraNumber(int32_t number)
{
    // The upper limit also bounds how many filler items one camera number can call for when it is
    // written.
    return number >= 1 && number <= kMaxImportCameraNumber;
}

} // namespace

ImportPacer::ImportPacer(ImportProgress progress, ImportStop stop, ImportClock clock)
    : m_progress(std::move(progress)), m_stop(std::move(stop)), m_clock(std::move(clock))
{
    // The clock is read only when there is a progress to report to; without one step() never looks
    // at the time.
    if (m_progress)
        m_sliceStart = now();
}

std::chrono::steady_clock::time_point ImportPacer::now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

bool ImportPacer::step(size_t done, size_t total)
{
    // A stop is remembered, so later calls answer at once and do not ask the caller again.
    if (m_stopped)
        return true;
    // Without a progress the pacer does not pause, and the stop function is then not asked either.
    if (!m_progress || now() - m_sliceStart < kImportSliceTime)
        return false;
    m_progress(done, total);
    m_stopped = m_stop && m_stop();
    // The slice starts anew after the callbacks, so the time they take is not charged to the next
    // slice.
    m_sliceStart = now();
    return m_stopped;
}

void InsertImportRecord(ImportList& list, CImportRecorder record)
{
    // The list is descending, so the first record not greater than the new one marks its place.
    // Among equal keys the new record comes first, which makes the one read last the first of its
    // group.
    auto at = std::find_if(list.begin(), list.end(), [&](const CImportRecorder& r) { return compareKey(r, record) <= 0; });
    list.insert(at, std::move(record));
}

void InsertImportCamera(std::vector<CImportCamera>& cameras, CImportCamera camera)
{
    // The same rule as for records: descending numbers, the latest first among equals.
    auto at = std::find_if(cameras.begin(), cameras.end(),
                           [&](const CImportCamera& c) { return c.number <= camera.number; });
    cameras.insert(at, std::move(camera));
}

// Gives the order that InsertImportRecord() would give for the records one after the other,
// without a walk through the list for each. On false the list is untouched, since it is not
// written before the sorting is done.
bool InsertImportRecords(ImportList& list, std::vector<CImportRecorder> added, ImportPacer* pacer)
{
    // Later first among equal keys, and before the equal ones already there.
    std::reverse(added.begin(), added.end());
    const auto greater = [](const CImportRecorder& a, const CImportRecorder& b) { return compareKey(a, b) > 0; };
    // A stable merge sort of runs, the pacer's step after each run and
    // each merge.
    constexpr size_t kRun = 512;
    const size_t n = added.size();
    for (size_t at = 0; at < n; at += kRun) {
        // Runs of 512 are sorted in one go, which bounds the time between two steps of the pacer.
        std::stable_sort(added.begin() + at, added.begin() + std::min(at + kRun, n), greater);
        if (pacer && pacer->step(at, n))
            return false;
    }
    if (n > kRun) {
        // Its memory is first touched record by record, between the steps.
        std::vector<CImportRecorder> other;
        // Takes the capacity and not the size: after the swaps either buffer can become the list,
        // and it should keep the room the caller reserved.
        other.reserve(added.capacity());
        // With 1200 records the runs are 0-511, 512-1023 and 1024-1199. Width 512 merges the first
        // two and carries the third over, width 1024 merges the rest, and the loop ends at 2048.
        for (size_t width = kRun; width < n; width *= 2) {
            other.clear();
            for (size_t at = 0; at < n; at += 2 * width) {
                size_t a = at, b = std::min(at + width, n);
                const size_t aEnd = b, bEnd = std::min(at + 2 * width, n);
                for (size_t to = at; to < bEnd; ++to) {
                    // The right run wins only when strictly greater; equal records come from the
                    // left, which keeps the sort stable.
                    if (b == bEnd || (a < aEnd && !greater(added[b], added[a])))
                        other.push_back(std::move(added[a++]));
                    else
                        other.push_back(std::move(added[b++]));
                    if ((to + 1) % kRun == 0 && pacer && pacer->step(to, n))
                        return false;
                }
            }
            added.swap(other);
        }
    }
    if (list.empty()) {
        // An empty list takes the buffer over together with its spare capacity.
        list = std::move(added);
        return true;
    }
    // Merged from the back into the list's own room: only the records
    // behind an inserted one move. An equal one of the list goes behind.
    size_t fromList = list.size();
    size_t fromAdded = added.size();
    list.resize(fromList + fromAdded);
    // The write position equals fromList + fromAdded before each step, so it cannot overrun a list
    // record not yet moved. Once the added records are used up, the rest of the list already
    // stands in place.
    for (size_t to = list.size(); fromAdded > 0;) {
        --to;
        if (fromList > 0 && !greater(list[fromList - 1], added[fromAdded - 1]))
            list[to] = std::move(list[--fromList]);
        else
            list[to] = std::move(added[--fromAdded]);
    }
    return true;
}

void OrderImportCameras(std::vector<CImportCamera>& cameras)
{
    // Reversing before a stable sort puts the camera read last first among equal numbers, the
    // order InsertImportCamera() makes one by one.
    std::reverse(cameras.begin(), cameras.end());
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const CImportCamera& a, const CImportCamera& b) { return a.number > b.number; });
}

void SetImportPassHook(std::function<void(size_t bytes)> hook)
{
    passHook() = std::move(hook);
}

std::string JoinImportLines(std::string_view text, const std::atomic<bool>* stop)
{
    std::string out;
    // The result is at most as long as the text, so appending never has to move it.
    out.reserve(text.size());
    forEachBlock(text, stop, [&out](std::string_view block) {
        // Lines are joined without a blank between them. NUL bytes go too, because the XML parser
        // gets a C string and would end at the first one. After a stop the result is cut short, so
        // callers with a stop flag look at it afterwards.
        for (char c : block)
            if (c != '\n' && c != '\r' && c != '\0')
                out += c;
        return true;
    });
    return out;
}

std::string ImportFileText(std::string_view bytes, const std::atomic<bool>* stop)
{
    // A stop makes this false as well; the pass below then ends at once and an empty text comes
    // back.
    if (validUtf8(bytes, stop))
        return std::string(bytes);
    std::string out;
    forEachBlock(bytes, stop, [&out](std::string_view block) {
        // Each byte is one character here. A lone 0xFC is no start of a UTF-8 sequence, so the
        // text is read as code page 1252 and the byte becomes C3 BC.
        for (char c : block)
            appendUtf8(out, cp1252CodePoint(static_cast<unsigned char>(c)));
        return true;
    });
    return out;
}

int ReadImportSettings(const std::string* fileText, ImportSettings& settings, ImportReport& report)
{
    // The result is 1 for a configured database import, 0 for none and -1 for an error told in the
    // report. The source kind turns to the database just before 1 is returned, so it stays at the
    // file kind in the other cases.
    settings.sourceKind = eRI_FromFile;
    if (!fileText)
        return 0;
    const std::unique_ptr<CXmlNode> root = parseXml(JoinImportLines(*fileText));
    if (!root) {
        // The first member tells text that could not be parsed from a key that is absent, which is
        // named in the second.
        report = {true, {}};
        return -1;
    }
    // The section is looked for below the root element. Text with no such section gives 0, an
    // import from files.
    const CXmlNode* section = root->name() == "RECORDER_IMPORT" ? nullptr : root->findDescendant("RECORDER_IMPORT");
    if (!section)
        return 0;
    const auto missing = [&](const char* key) {
        report = {false, key};
        return -1;
    };
    const auto key = [&](const char* name) { return section->findDescendant(name); };
    // The two flags are read before USEDB, because they also count when the import comes from a
    // file.
    if (const CXmlNode* n = key("USE_USERGROUPS"); n && flagValue(n->value()))
        settings.useUserGroups = true;
    if (const CXmlNode* n = key("USE_NATNETWORK"); n && flagValue(n->value()))
        settings.useNatNetwork = true;
    const CXmlNode* useDb = key("USEDB");
    if (!useDb)
        return missing("USEDB");
    if (!flagValue(useDb->value()))
        return 0;
    struct Required {
        const char* name;
        std::string* value;
    };
    // The values go into the settings as they are found, so after an error the earlier ones are
    // already set.
    for (const Required& r : {Required{"DBCONNECTSTRING", &settings.dbConnectString}, Required{"SQL1", &settings.sql1},
                              Required{"SQL2", &settings.sql2}, Required{"SQL3", &settings.sql3}}) {
        const CXmlNode* n = key(r.name);
        if (!n)
            return missing(r.name);
        *r.value = n->value();
    }
    // A statement with the wrong placeholders is reported under its key like an absent one, since
    // FillRecorderStatement() could not place the id in it.
    if (!ValidRecorderStatement(settings.sql2))
        return missing("SQL2");
    const CXmlNode* sql4 = key("SQL4");
    // SQL4 is optional; without it SQL5 is not looked for. With it, SQL5 becomes required.
    if (!sql4) {
        settings.sql4.clear();
        settings.sourceKind = eRI_FromDatabase;
        return 1;
    }
    settings.sql4 = sql4->value();
    const CXmlNode* sql5 = key("SQL5");
    if (!sql5)
        return missing("SQL5");
    settings.sql5 = sql5->value();
    settings.sourceKind = eRI_FromDatabase;
    return 1;
}

// Accepts exactly one %d or %i, with %% standing for a percent sign. "id=%d" passes, and so does
// "a%%b=%i"; "%5d", "%s", two placeholders or none are refused.
bool ValidRecorderStatement(const std::string& sql2)
{
    int conversions = 0;
    for (size_t i = 0; i < sql2.size(); ++i) {
        if (sql2[i] != '%')
            continue;
        // A percent sign at the very end has nothing to go with and is refused.
        if (i + 1 >= sql2.size())
            return false;
        const char c = sql2[i + 1];
        if (c == '%') {
            ++i;
            continue;
        }
        if (c != 'd' && c != 'i')
            return false;
        ++conversions;
        ++i;
    }
    return conversions == 1;
}

// Expects a statement that ValidRecorderStatement() accepted, since here whatever follows a '%'
// other than '%' is replaced by the id. With id 7, "a%%b=%d" becomes "a%b=7".
std::string FillRecorderStatement(const std::string& sql2, int32_t id)
{
    std::string out;
    for (size_t i = 0; i < sql2.size(); ++i) {
        if (sql2[i] == '%' && i + 1 < sql2.size()) {
            const char c = sql2[++i];
            if (c == '%')
                out += '%';
            else
                out += std::to_string(id);
            continue;
        }
        out += sql2[i];
    }
    return out;
}

// Looks at the shape alone, three dots with digits around them; the size of the numbers is not
// looked at.
bool isDottedNumber(std::string_view text)
{
    size_t pos = 0;
    for (int dot = 0; dot < 3; ++dot) {
        const size_t next = text.find('.', pos);
        if (next == std::string_view::npos)
            return false;
        for (size_t i = pos; i < next; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        pos = next + 1;
    }
    // The last part runs to the end of the text, so a fourth dot falls to the digit test.
    for (size_t i = pos; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool CheckImportRecord(CImportRecorder& record)
{
    record.name = TrimRecorderText(record.name);
    record.ip = AcceptableRecorderAddress(record.ip);
    return AcceptableRecorderName(record.name) && !record.ip.empty();
}

namespace {

void noteRefused(std::vector<int>* lines, int line)
{
    // The list of lines is capped, while the callers' count of refused records goes on.
    if (lines && lines->size() < kImportRefusedLinesKept)
        lines->push_back(line);
}

// Returns the number of records taken, or a negative code. The records gather apart and enter the
// list at the end, so a stop or too many records leave the list as it was; *refused is raised on
// success alone.
int readTextRecords(ImportList& list, std::string_view text, int32_t action, int* refused, ImportPacer* pacer,
                    const std::atomic<bool>* stop, std::vector<int>* refusedLines)
{
    // Room for a record per line, so that no step moves all records read.
    std::vector<CImportRecorder> read;
    // One more than the line feeds, for a last line without one. The cap keeps a huge file from
    // reserving without bound; its + 1 is for the record that breaks the limit, which is stored
    // before the test.
    read.reserve(std::min<size_t>(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
                                  kMaxImportRecords + 1));
    int count = 0;
    int refusedHere = 0;
    int lineNumber = 1;
    size_t pos = 0;
    for (size_t steps = 0; pos < text.size(); ++steps) {
        if (pacer && pacer->step(pos, text.size()))
            return kImportStopped;
        // The flag is looked at on the first line and then once in 1024 lines.
        if (steps % 1024 == 0 && stopAsked(stop))
            return kImportStopped;
        size_t lineEnd = text.find('\n', pos);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        std::string_view line = text.substr(pos, lineEnd - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const int here = lineNumber;
        // Lines without a semicolon, such as blank ones, are passed over and do not count as
        // refused.
        if (line.find(';') != std::string_view::npos) {
            // Fields: name, address, dome flag, password; further ones are
            // ignored. A line the checks refuse is skipped whole.
            std::string_view fields[4];
            size_t found = 0;
            for (size_t p = 0; found < 4;) {
                const size_t e = line.find(';', p);
                fields[found++] = line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
                if (e == std::string_view::npos)
                    break;
                p = e + 1;
            }
            CImportRecorder r;
            r.name = std::string(fields[0]);
            r.ip = std::string(fields[1]);
            r.pelcoDome = fields[2] == "1" ? 1 : 0;
            r.password = std::string(fields[3]);
            r.action = action;
            // The position among the accepted records: it later tells which record was read last
            // and where the search for a free item number starts.
            r.index = count;
            if (!CheckImportRecord(r)) {
                ++refusedHere;
                noteRefused(refusedLines, here);
            } else {
                read.push_back(std::move(r));
                if (++count > kMaxImportRecords)
                    return kImportTooManyRecords;
            }
        }
        ++lineNumber;
        pos = lineEnd + 1;
    }
    // Looked at once more before the merge, as up to 1023 lines may have passed since the last
    // look.
    if (stopAsked(stop) || !InsertImportRecords(list, std::move(read), pacer))
        return kImportStopped;
    if (refused)
        *refused += refusedHere;
    return count;
}

bool beyondXmlLimits(const CXmlParseInfo& info)
{
    return info.errorCode == XmlErrorTooMany || info.errorCode == XmlErrorTooLong ||
           info.errorCode == XmlErrorTooDeep;
}

// The joined text parsed within the import's limits; null when not
// well-formed or beyond them (info tells which, errorLine the line of the
// text where it was found).
std::unique_ptr<CXmlNode> parseImportXml(std::string_view text, CXmlParseInfo& info, const std::atomic<bool>* stop,
                                         int* errorLine)
{
    // info.errorPosition points into this local string. The line is therefore worked out before
    // the return, and callers must not use the pointer afterwards.
    const std::string joined = JoinImportLines(text, stop);
    // The parser keeps to these limits and to the stop flag while it builds the tree, so an
    // oversized document ends early.
    info.maxItems = kMaxImportXmlItems;
    info.maxValueBytes = kMaxImportXmlValueBytes;
    info.maxDepth = kMaxImportXmlDepth;
    info.stop = stop;
    std::unique_ptr<CXmlNode> root = parseXml(joined, &info);
    // Only the refusals of an XML file name a line: a text file is not
    // gone through once more for it.
    const bool lineTold = info.errorCode == XmlErrorReference || beyondXmlLimits(info);
    if (!root && errorLine && info.errorPosition && lineTold && !stopAsked(stop))
        *errorLine = lineOfJoined(text, static_cast<size_t>(info.errorPosition - joined.c_str()), stop);
    return root;
}

// More RECORDER elements than an import may hold, counted in the text
// before it is parsed.
bool tooManyRecorderElements(std::string_view text)
{
    int elements = 0;
    // A plain text search: it also finds the word in comments or at the start of longer element
    // names, so the count can be higher than the real one but not lower. Closing tags start with
    // "</" and are not found.
    for (size_t at = text.find("<RECORDER"); at != std::string_view::npos; at = text.find("<RECORDER", at + 1))
        if (++elements > kMaxImportRecords)
            return true;
    return false;
}

// A RECORDER element is refused without an address of its own, or when
// the editor would refuse its name or address.
int xmlRecords(ImportList& list, const CXmlNode& root, bool useUserGroups, int* refused, ImportPacer* pacer,
               const std::atomic<bool>* stop, std::vector<int>* refusedElements)
{
    // The records gather apart and enter the list once all elements are through, so a stop leaves
    // the list alone.
    std::vector<CImportRecorder> records;
    int read = 0;
    int refusedHere = 0;
    int recorderElement = 0;
    for (int i = 0; i < root.childCount(); ++i) {
        if (pacer && pacer->step(static_cast<size_t>(i), static_cast<size_t>(root.childCount())))
            return kImportStopped;
        if (i % 1024 == 0 && stopAsked(stop))
            return kImportStopped;
        const CXmlNode* element = root.child(i);
        // RECORDER elements count as direct children of the root; deeper ones are not looked for.
        if (element->type() != CXmlNode::Element || element->name() != "RECORDER")
            continue;
        // Counts refused elements too, from 1, so the number noted for a refusal is the element's
        // place among the RECORDER elements and not a line.
        ++recorderElement;
        CImportRecorder r;
        // Without it the element names no recorder: refused, not made into
        // one at 0.0.0.0.
        if (!element->attribute("IP")) {
            ++refusedHere;
            noteRefused(refusedElements, recorderElement);
            continue;
        }
        r.name = attributeOr(*element, "NAME", "Recorder");
        r.ip = attributeOr(*element, "IP", "0.0.0.0");
        r.password = attributeOr(*element, "PASSWORD", kDefaultRecorderPassword);
        if (useUserGroups) {
            std::string mask = attributeOr(*element, "USERGROUPS", "FFFFFFFFFFFFFFFF");
            // A mask of another length than 16 digits counts as absent. The fallback has all bits
            // set, which is -1 as a signed value.
            if (mask.size() != 16)
                mask = "FFFFFFFFFFFFFFFF";
            // Read in two halves of 32 bits: "00000001FFFFFFFF" gives 1 and FFFFFFFF, together
            // 0x1FFFFFFFF.
            r.userGroups = static_cast<int64_t>((static_cast<uint64_t>(hexOf(mask.substr(0, 8))) << 32) |
                                                hexOf(mask.substr(8, 8)));
        }
        r.userName = attributeOr(*element, "UserName", "");
        for (int j = 0; j < element->childCount(); ++j) {
            const CXmlNode* cam = element->child(j);
            if (cam->type() != CXmlNode::Element || cam->name() != "CAMERA")
                continue;
            CImportCamera c;
            char fallback[32];
            // The number in the fallback name is the child's position in the element, counted from
            // 0, so children that are no cameras move it on.
            std::snprintf(fallback, sizeof fallback, "Camera%d", j);
            c.name = attributeOr(*cam, "NAME", fallback);
            c.number = decimalOf(attributeOr(*cam, "RECCAMID", "0"));
            c.domeId = decimalOf(attributeOr(*cam, "DOMEID", "0"));
            c.comPort = decimalOf(attributeOr(*cam, "COMPORT", "0"));
            c.protocol = attributeOr(*cam, "PROTOCOL", "");
            if (!validCameraNumber(c.number))
                continue; // no position for it on the recorder
            r.cameras.push_back(std::move(c));
        }
        // Brings the cameras to the same order as those of AddTreeEntries(), with the one read
        // last first among equal numbers.
        OrderImportCameras(r.cameras);
        // The position below the root grows with the file order but may have gaps; the later steps
        // need no more than the order.
        r.index = i;
        r.action = eRI_Add;
        if (!CheckImportRecord(r)) {
            ++refusedHere;
            noteRefused(refusedElements, recorderElement);
            continue;
        }
        records.push_back(std::move(r));
        ++read;
    }
    if (stopAsked(stop) || !InsertImportRecords(list, std::move(records), pacer))
        return kImportStopped;
    if (refused)
        *refused += refusedHere;
    return read;
}

} // namespace

int ReadImportTextFile(ImportList& list, std::string_view text, int32_t action, int* refused, ImportPacer* pacer)
{
    // No stop flag and no list of refused lines here: the pacer alone can end the reading.
    return readTextRecords(list, text, action, refused, pacer, nullptr, nullptr);
}

// Returns the number of records, kImportTooManyRecords, kImportXmlTooLarge, kImportStopped, or -1
// for text that is not well-formed. The line is set for a bad reference and is 0 otherwise.
int ReadImportXmlFile(ImportList& list, std::string_view text, bool useUserGroups, int* refused,
                      int* badReferenceLine, ImportPacer* pacer)
{
    if (badReferenceLine)
        *badReferenceLine = 0;
    // Counted before the text is parsed: the parsed tree is many times its size.
    if (tooManyRecorderElements(text))
        return kImportTooManyRecords;
    CXmlParseInfo info;
    int errorLine = 0;
    const std::unique_ptr<CXmlNode> root = parseImportXml(text, info, nullptr, &errorLine);
    if (!root) {
        if (beyondXmlLimits(info))
            return kImportXmlTooLarge;
        if (badReferenceLine && info.errorCode == XmlErrorReference)
            *badReferenceLine = errorLine;
        return -1;
    }
    return xmlRecords(list, *root, useUserGroups, refused, pacer, nullptr, nullptr);
}

// Finds out the kind of file by trying it as XML first. Text that parses, breaks a limit or holds
// a bad reference is treated as XML; what fails in another way is read as lines with semicolons.
ImportFileRead ReadImportFileText(ImportList& list, std::string_view text, bool useUserGroups,
                                  const std::atomic<bool>* stop)
{
    ImportFileRead result;
    CXmlParseInfo info;
    const std::unique_ptr<CXmlNode> root = parseImportXml(text, info, stop, &result.errorLine);
    // Tested before the rest: a stopped parse gives no root either and would otherwise be taken
    // for a text file.
    if (stopAsked(stop) || info.errorCode == XmlErrorStopped) {
        result.count = kImportStopped;
        result.errorLine = 0;
        return result;
    }
    if (root) {
        result.sourceKind = eRI_FromXmlFile;
        result.errorLine = 0;
        // Counted after the parse here, since the count has no meaning until the text is known to
        // be XML. The parser's own limits hold the tree's size meanwhile.
        result.count = tooManyRecorderElements(text)
                           ? kImportTooManyRecords
                           : xmlRecords(list, *root, useUserGroups, &result.refused, nullptr, stop,
                                        &result.refusedLines);
        return result;
    }
    if (beyondXmlLimits(info) || info.errorCode == XmlErrorReference) {
        result.sourceKind = eRI_FromXmlFile;
        result.count = beyondXmlLimits(info) ? kImportXmlTooLarge : -1;
        return result;
    }
    // Where the XML parser gave up says nothing about a file of plain lines.
    result.errorLine = 0;
    result.count = readTextRecords(list, text, eRI_Add, &result.refused, nullptr, stop, &result.refusedLines);
    return result;
}

// Called ahead of AddTreeEntries(), so that its merge finds the room and need not move the whole
// list in one step. On false some records have already gone into the dropped buffer, so the list
// must not be used any more.
bool MakeRoomForTreeEntries(CDataTree& tree, ImportList& list, ImportPacer* pacer)
{
    size_t entries = 0;
    {
        // The lock covers the counting alone. Should the tree gain entries afterwards, the later
        // merge makes the list grow by itself.
        oxp::ScopedLock<CDataTree> lock(tree);
        const CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
        entries = recorders ? static_cast<size_t>(recorders->childCount()) : 0;
    }
    if (list.capacity() >= list.size() + entries)
        return true;
    // Moved into the larger room in runs, a step after each.
    ImportList room;
    room.reserve(list.size() + entries);
    for (size_t at = 0; at < list.size(); ++at) {
        room.push_back(std::move(list[at]));
        if ((at + 1) % 512 == 0 && pacer && pacer->step(at, list.size()))
            return false;
    }
    list = std::move(room);
    return true;
}

// Takes no lock, so the caller has to keep the tree from changing during the call. With details
// the cameras and the user name are read for an XML or database import; without them just the dome
// flag that a text file can carry.
int AddTreeEntries(ImportList& list, CTreeNode* recorderList, bool details)
{
    const int count = recorderList ? recorderList->childCount() : 0;
    std::vector<CImportRecorder> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int e = 0; e < count; ++e) {
        CTreeNode* entry = recorderList->childAt(e);
        CImportRecorder r;
        r.name = textAt(entry, "Name");
        r.ip = textAt(entry, "IP");
        r.password = textAt(entry, "Password");
        CTreeNode* cameras = entry->child("CameraList");
        if (details) {
            r.userName = textAt(entry, "UserName");
            CTreeNode* groups = entry->child("UserGroups");
            r.userGroups = ox::int64Of(groups, -1);
            for (int k = 0; cameras && k < cameras->childCount(); ++k) {
                CTreeNode* cam = cameras->childAt(k);
                CImportCamera c;
                c.name = textAt(cam, "Name");
                // The number is the camera's position in its list, counted from 1; addCamera()
                // relies on the same rule when it writes.
                c.number = k + 1;
                c.comPort = intAt(cam, "RecorderComPort");
                c.domeId = intAt(cam, "SerialCommandID");
                c.protocol = textAt(cam, "SerialCommandFile");
                c.action = eRI_None;
                r.cameras.push_back(std::move(c));
            }
            OrderImportCameras(r.cameras);
        } else {
            CTreeNode* first = cameras && cameras->childCount() > 0 ? cameras->childAt(0) : nullptr;
            // A text file knows no cameras, so the first camera's command file stands for the flag
            // of the whole recorder.
            r.pelcoDome = first && textAt(first, "SerialCommandFile") == "Pelco" ? 1 : 0;
            r.userGroups = -1;
        }
        // eRI_None marks a record as coming from the tree; the diff tells both sides apart by it.
        r.action = eRI_None;
        r.index = e;
        entries.push_back(std::move(r));
    }
    // Inserted after the import's records, the tree's come first within a group of equal keys.
    InsertImportRecords(list, std::move(entries));
    return count;
}

// Marks the imported cameras with what is to be done and returns whether nothing is. Cameras to be
// deleted are appended to the imported ones, so the result holds the whole work for this recorder.
bool DiffImportCameras(const std::vector<CImportCamera>& tree, std::vector<CImportCamera>& imported)
{
    bool equal = true;
    int32_t max = 0;
    for (CImportCamera& b : imported) {
        // Cameras are matched by number, so a new name at the same number is a change and not a
        // deletion with an addition.
        auto a = std::find_if(tree.begin(), tree.end(), [&](const CImportCamera& c) { return c.number == b.number; });
        if (a == tree.end()) {
            b.action = eRI_Add;
            equal = false;
        } else if (a->name == b.name && a->comPort == b.comPort && a->domeId == b.domeId && a->protocol == b.protocol) {
            b.action = eRI_None;
        } else {
            b.action = eRI_Change;
            equal = false;
        }
        max = std::max(max, b.number);
    }
    for (const CImportCamera& a : tree) {
        // Deletes only above the highest imported number, since a removal further down would shift
        // the positions that follow. With 1 to 4 in the tree and 1 and 3 imported, 2 stays as it
        // is and 4 is deleted. With no camera imported the highest is 0 and all of them go.
        if (a.number <= max)
            continue;
        // Imported numbers are at most max, so a match here is one this loop appended: a number
        // found twice in the tree is deleted once.
        if (std::none_of(imported.begin(), imported.end(), [&](const CImportCamera& c) { return c.number == a.number; })) {
            CImportCamera gone = a;
            gone.action = eRI_Delete;
            imported.push_back(std::move(gone));
            equal = false;
        }
    }
    return equal;
}

namespace {

// New records whose name the list holds at another address are refused; of
// new records sharing a name, those at the address of the one read last stay.
// A name whose entries all lack a record at their address (all deleted) may
// go to a new address: its record stays, marked.
bool refuseDuplicateNames(ImportList& list, ImportCounters& counters, ImportPacer* pacer)
{
    // The pacer gets a step between the passes; nothing in the list has changed up to the last of
    // these, so a stop there loses no record.
    const auto paused = [&](size_t done) { return pacer && pacer->step(done, list.size()); };
    std::set<std::string> treeNames;
    std::set<std::pair<std::string, std::string>> treeKeys;
    for (const CImportRecorder& r : list)
        if (r.action == eRI_None) {
            treeNames.insert(r.name);
            treeKeys.emplace(r.ip, r.name);
        }
    if (paused(0))
        return false;
    // New means that the tree holds no entry with both this address and this name. An entry the
    // file merely repeats is not new.
    const auto isNew = [&](const CImportRecorder& r) {
        return r.action == eRI_Add && treeKeys.count({r.ip, r.name}) == 0;
    };
    // Names with an entry that the file keeps at its address.
    std::set<std::string> keptNames;
    for (const CImportRecorder& r : list)
        if (r.action == eRI_Add && treeKeys.count({r.ip, r.name}) != 0)
            keptNames.insert(r.name);
    if (paused(0))
        return false;
    // The pointers lead into the list, so no record may move until the marking below is done.
    std::map<std::string, const CImportRecorder*> lastRead;
    for (const CImportRecorder& r : list)
        if (isNew(r) && keptNames.count(r.name) == 0) {
            const CImportRecorder*& last = lastRead[r.name];
            if (!last || r.index > last->index)
                last = &r;
        }
    if (paused(0))
        return false;
    std::vector<bool> refuse(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        CImportRecorder& r = list[i];
        if (!isNew(r))
            continue;
        // The order of the two tests matters: names in keptNames have no entry in lastRead, and
        // looking one up would create a null pointer.
        if (keptNames.count(r.name) != 0 || lastRead[r.name]->ip != r.ip)
            refuse[i] = true;
        else
            r.replacesDeleted = treeNames.count(r.name) != 0;
    }
    // Closes the gaps in one pass, keeping the order. The test for kept != i avoids moving a
    // record onto itself.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (refuse[i]) {
            ++counters.refused;
            continue;
        }
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
    return true;
}

} // namespace

// Goes through the groups of equal address and name and leaves in the list just what has to be
// done: deletions, changes and new records. Unchanged recorders drop out. On false the list may be
// half marked, so it is of no use for writing.
bool DiffImportRecords(ImportList& list, ImportCounters& counters, bool fileMode, bool useUserGroups,
                       ImportPacer* pacer)
{
    if (!refuseDuplicateNames(list, counters, pacer))
        return false;
    // Records to leave out, dropped at the end in one pass.
    std::vector<char> drop(list.size(), 0);
    size_t start = 0;
    while (start < list.size()) {
        if (pacer && pacer->step(start, list.size()))
            return false;
        size_t end = start + 1;
        // Works because the list is sorted by both fields; equal keys further apart would be taken
        // for separate recorders.
        while (end < list.size() && list[end].ip == list[start].ip && list[end].name == list[start].name)
            ++end;
        // end stands for "none found". The first eRI_Add record of a group is the one read last,
        // because later ones are inserted first.
        size_t imp = end;
        size_t tr = end;
        for (size_t i = start; i < end; ++i) {
            if (imp == end && list[i].action == eRI_Add)
                imp = i;
            if (tr == end && list[i].action == eRI_None)
                tr = i;
        }
        // Nothing from the import at this key: the tree's entries are marked for deletion. They
        // are written as such only if applyDeletions() is asked to.
        if (imp == end) {
            for (size_t i = tr; i < end; ++i) {
                list[i].action = eRI_Delete;
                ++counters.deletions;
            }
            start = end;
            continue;
        }
        if (tr == end) {
            // Names are unique: of several new records only the one read last
            // (the first of the group) is added.
            if (list[imp].replacesDeleted) {
                // Counted twice on purpose: whether this record is written depends on a choice
                // made after the diff, and the two Shown functions move it to the right side.
                ++counters.moved;
                ++counters.refused;
            } else {
                ++counters.newRecorders;
            }
            for (size_t i = start; i < end; ++i)
                if (i != imp && list[i].action == eRI_Add)
                    drop[i] = 1;
            start = end;
            continue;
        }
        // Both: walk from tr on.
        CImportRecorder importRecord = list[imp];
        bool matched = false;
        bool impRemoved = false;
        // From tr on, records other than imp are dropped. If one of them equals the import record,
        // imp goes as well and the recorder counts as unchanged; otherwise imp stays as the
        // change.
        for (size_t r = tr; r < end; ++r) {
            if (matched) {
                drop[r] = 1;
                continue;
            }
            if (r == imp)
                continue;
            CImportRecorder& rec = list[r];
            bool camerasEqual = true;
            // A text file brings no cameras to compare, so the dome flag is compared in their
            // place below.
            if (!fileMode)
                camerasEqual = DiffImportCameras(rec.cameras, importRecord.cameras);
            // User groups count only when the import uses them; otherwise a mask kept in the tree
            // would make each recorder look changed.
            const bool same = rec.name == importRecord.name && rec.password == importRecord.password &&
                              (rec.userGroups == importRecord.userGroups || !useUserGroups) &&
                              (fileMode ? rec.pelcoDome == importRecord.pelcoDome
                                        : camerasEqual && rec.userName == importRecord.userName);
            if (same) {
                impRemoved = true;
                matched = true;
                drop[imp] = 1;
            }
            drop[r] = 1;
        }
        list[imp].cameras = importRecord.cameras; // with the camera actions
        if (!impRemoved) {
            list[imp].action = eRI_Change;
            ++counters.changes;
        }
        start = end;
    }
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (drop[i])
            continue;
        if (kept != i)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
    return true;
}

int32_t ShownNewRecorders(const ImportCounters& counters, bool onlyFromImportFile)
{
    // With 3 new and 2 moved recorders, 5 are shown when entries missing in the file are deleted
    // and 3 when they are kept. Of 4 refused, 2 and 4 are shown accordingly.
    return counters.newRecorders + (onlyFromImportFile ? counters.moved : 0);
}

int32_t ShownRefused(const ImportCounters& counters, bool onlyFromImportFile)
{
    return counters.refused - (onlyFromImportFile ? counters.moved : 0);
}

std::string ImportDumpText(const ImportList& list)
{
    // Indexed by the action's value, so the words have to stand in the order of the values 0 to 3;
    // other values give the question mark.
    static const char* const kWords[] = {"NONE:   ", "DELETE: ", "CHANGE: ", "ADD:    "};
    const auto word = [](int32_t action) { return action >= 0 && action <= 3 ? kWords[action] : "?:      "; };
    std::string out;
    for (const CImportRecorder& r : list) {
        out += word(r.action);
        out += "IP:" + r.ip + " \tPWD:" + r.password + " \tNAME:" + r.name + " \n";
        for (const CImportCamera& c : r.cameras) {
            out += std::string("\t") + word(c.action);
            out += "ID:" + std::to_string(c.number) + " \tName:" + c.name + " \tPORT:" + std::to_string(c.comPort) +
                   " \tPROT:" + c.protocol + " \n";
        }
    }
    return out;
}

namespace {

// Values that could not be stored (out of memory) in this thread's
// current import slice.
thread_local size_t t_lostValues = 0;

// An absent child is not a loss, as with setInt(). The value is read back and compared, since that
// is how a text that could not be stored shows up; applySlice() looks at the count after each
// record.
void storeText(CTreeNode* node, const char* key, const std::string& value)
{
    CTreeNode* n = node ? node->child(key) : nullptr;
    if (!n)
        return;
    n->setTextNotify(value.c_str());
    if (std::strcmp(textOf(n).c_str(), value.c_str()) != 0)
        ++t_lostValues;
}

CTreeNode* addCameraItem(CDataTree& tree, CTreeNode* cameras, int32_t from)
{
    return tree.createNumberedChild(cameras, from);
}

// A camera item after the last one, so that it stands at the end.
CTreeNode* appendCameraItem(CDataTree& tree, CTreeNode* cameras)
{
    const int count = cameras->childCount();
    int32_t from = count + 1;
    if (count > 0) {
        const char* last = cameras->childAt(count - 1)->name().c_str();
        char* end = nullptr;
        const long number = std::strtol(last, &end, 10);
        // Goes on from the last item's number: after three items ending in "00000007" the search
        // starts at 8. A name that is no number, or one below the count, leaves the start at the
        // count plus one.
        if (end && *end == '\0' && number >= count && number < INT32_MAX)
            from = static_cast<int32_t>(number + 1);
    }
    return tree.createNumberedChild(cameras, from);
}

// False when the item could not be made.
bool writeFiller(CDataTree& tree, CTreeNode* cameras)
{
    CTreeNode* item = appendCameraItem(tree, cameras);
    if (!item)
        return false;
    // An inactive, empty item that holds a position, because a camera's number is its place in the
    // list.
    setInt(item, "Active", 0);
    storeText(item, "Name", "");
    setInt(item, "RecorderComPort", 0);
    setInt(item, "SerialCommandID", 0);
    storeText(item, "SerialCommandFile", "");
    return true;
}

void writeCamera(CTreeNode* item, const CImportCamera& c)
{
    setInt(item, "RecorderComPort", c.comPort);
    setInt(item, "SerialCommandID", c.domeId);
    storeText(item, "SerialCommandFile", c.protocol);
    storeText(item, "Name", c.name);
    setInt(item, "Active", 1);
}

void writePelcoCamera(CTreeNode* item, bool pelco)
{
    storeText(item, "Name", "0");
    setInt(item, "Active", 1);
    // Without the dome the serial fields are left alone. That suits a new item; for a changed one
    // applySlice() resets them itself.
    if (pelco) {
        setInt(item, "RecorderComPort", 0);
        setInt(item, "SerialCommandID", 1);
        storeText(item, "SerialCommandFile", "Pelco");
    }
}

// The numbers of the list items ("%08d"): the first free one at or above a
// start, found without walking the list each time.
class ItemNumbers {
public:
    static std::string nameOf(int64_t number)
    {
        char name[24];
        // Eight digits at least, so 7 becomes "00000007"; larger numbers simply get longer.
        std::snprintf(name, sizeof name, "%08lld", static_cast<long long>(number));
        return name;
    }
    void use(const char* name)
    {
        char* end = nullptr;
        const long long number = std::strtoll(name, &end, 10);
        // Takes up only names written exactly as nameOf() writes them. An item called "7" does not
        // stand in the way of "00000007", so it blocks no number.
        if (end && *end == '\0' && number >= 0 && number <= INT32_MAX && nameOf(number) == name)
            m_next[number] = number + 1;
    }
    // Follows the chain of used numbers to the first free one, then points each number on the way
    // behind it, so the next search is short. With 5 and 6 used, take(5) goes 5, 6, 7, returns
    // "00000007" and lets 5, 6 and 7 all point to 8.
    std::string take(int32_t start)
    {
        int64_t n = start;
        std::vector<int64_t> path;
        for (auto it = m_next.find(n); it != m_next.end(); it = m_next.find(n)) {
            path.push_back(n);
            n = it->second;
        }
        for (int64_t p : path)
            m_next[p] = n + 1;
        m_next[n] = n + 1;
        return nameOf(n);
    }

private:
    std::unordered_map<int64_t, int64_t> m_next; // a used number -> a number above it to try
};

std::vector<CImportCamera> ascending(const std::vector<CImportCamera>& cameras)
{
    std::vector<CImportCamera> sorted;
    // Cameras without a valid number have no position and are left out here, before their number
    // is used as one.
    for (const CImportCamera& c : cameras)
        if (validCameraNumber(c.number))
            sorted.push_back(c);
    // The lists come in descending order, but addCamera() has to get low numbers first. The sort
    // is stable, so among equal numbers the one read last stays in front and takes the position.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CImportCamera& a, const CImportCamera& b) { return a.number < b.number; });
    return sorted;
}

// A camera at its own position (number - 1): fillers fill only the holes
// below it; a position already taken keeps its item. False when an item
// could not be made.
bool addCamera(CDataTree& tree, CTreeNode* cameras, const CImportCamera& c)
{
    // Needs ascending numbers: a lower camera coming later would find its place filled. With 2
    // items and number 5, items 3 and 4 become fillers and the camera is item 5.
    if (cameras->childCount() >= c.number)
        return true;
    while (cameras->childCount() < c.number - 1)
        if (!writeFiller(tree, cameras))
            return false;
    CTreeNode* item = appendCameraItem(tree, cameras);
    if (!item)
        return false;
    writeCamera(item, c);
    return true;
}

void writeCommon(CTreeNode* entry, const CImportRecorder& r, const ImportSettings& settings)
{
    storeText(entry, "Password", r.password.empty() ? kDefaultRecorderPassword : r.password);
    // -1 has all bits set; it is written whenever the import does not use user groups, whatever
    // the record holds.
    setInt64(entry, "UserGroups", settings.useUserGroups ? r.userGroups : -1);
}

// The camera items an import may make for a record: up to its highest
// camera number (fillers below it), one for the first camera of a text file.
size_t cameraItemsOf(const CImportRecorder& r, bool fileMode)
{
    // A changed recorder of a text file has its first camera overwritten and gets no new item.
    if (fileMode)
        return r.action == eRI_Add ? 1 : 0;
    int32_t highest = 0;
    // For a changed recorder only cameras to be added can make the list longer. The result is an
    // upper bound, as items already there are not taken off.
    for (const CImportCamera& c : r.cameras)
        if (validCameraNumber(c.number) && (r.action == eRI_Add || c.action == eRI_Add))
            highest = std::max(highest, c.number);
    return static_cast<size_t>(highest);
}

// Shared by the estimate and the writing, so that both count the same entries. A record that takes
// over the name of an entry to be deleted is written only when deletions are carried out;
// otherwise the name would stand twice.
bool writesEntry(const CImportRecorder& r, bool onlyFromImportFile)
{
    return r.action == eRI_Add && !(r.replacesDeleted && !onlyFromImportFile);
}

// What a stop or a failure has to undo: the entries made (item name and
// node id) and the changed entries with their image from before.
struct ImportUndo {
    struct Made {
        std::string item;
        int32_t id;
    };
    struct Changed {
        std::string item;
        int32_t id;
        std::vector<uint8_t> image;
    };
    std::vector<Made> made;
    std::vector<Changed> changed;
};

CTreeNode* itemOf(CTreeNode* recorders, const std::string& item, int32_t id)
{
    // The name alone is not enough: between slices the tree is unlocked, and another item may have
    // taken the number since. The id tells the two apart.
    CTreeNode* n = recorders->findChild(item.c_str());
    return n && n->id() == id ? n : nullptr;
}

// New entries and changes of records from begin on, under the tree lock,
// until timeUp says so after a record (or the list ends); deletions wait
// for the end. The lock is released between slices: the entries by name
// are looked up anew in each slice that changes one, and a number another
// part of the program took meanwhile is passed over. *end: the record the
// next slice begins with. False when a node or value could not be made.
bool applySlice(CDataTree& tree, const ImportList& list, size_t begin, size_t* end,
                const std::function<bool()>& timeUp, bool fileMode, const ImportSettings& settings,
                bool onlyFromImportFile, ItemNumbers& numbers, bool* numbersRead, ImportUndo& undo)
{
    *end = list.size();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
    // Without the list there is nothing to write to; *end is already at the end, so the caller's
    // loop finishes.
    if (!recorders)
        return true;
    // Compared with the count afterwards, this shows failures inside tree calls that do not report
    // them in their result.
    const uint64_t failures = tree.nodeFailures();
    t_lostValues = 0;
    const auto failed = [&] { return tree.nodeFailures() != failures || t_lostValues != 0; };
    // The names are read once for the whole import. Numbers taken by others later are caught by
    // the findChild() test where an entry is made.
    if (!*numbersRead) {
        for (int i = 0; i < recorders->childCount(); ++i)
            numbers.use(recorders->childAt(i)->name().c_str());
        *numbersRead = true;
    }
    // The list's item template read once for the slice's new entries.
    std::optional<CDataTree::TemplateCopy> entryCopy;
    std::unordered_map<std::string, std::vector<CTreeNode*>> byName;
    bool looksUp = false;
    const auto named = [&](const std::string& name) -> CTreeNode* {
        // The table of names is built at the first change of a slice, so slices that only add
        // spare the walk. It must not outlive the slice, as its pointers hold only under the lock.
        if (!looksUp) {
            for (int i = 0; i < recorders->childCount(); ++i)
                byName[textAt(recorders->childAt(i), "Name")].push_back(recorders->childAt(i));
            looksUp = true;
        }
        auto it = byName.find(name);
        return it != byName.end() && !it->second.empty() ? it->second.front() : nullptr;
    };
    for (size_t at = begin; at < list.size(); ++at) {
        // The first record is written without asking the time, so each slice gets at least one
        // done and the import cannot stand still.
        if (at > begin && timeUp()) {
            *end = at;
            break;
        }
        const CImportRecorder& r = list[at];
        switch (r.action) {
        case eRI_Add: {
            // Its name stays at the old address unless that entry is deleted.
            if (!writesEntry(r, onlyFromImportFile))
                break;
            std::string number = numbers.take(r.index);
            while (recorders->findChild(number.c_str()))
                number = numbers.take(r.index);
            // Read anew in each slice, since the tree was unlocked in between.
            if (!entryCopy)
                entryCopy.emplace(recorders->getTemplate());
            CTreeNode* entry = tree.createChild(recorders, number.c_str(), *entryCopy);
            if (!entry)
                return false;
            // Noted before the next test, so that rollBack() also finds an entry that was copied
            // incompletely.
            undo.made.push_back({entry->name().c_str(), entry->id()});
            if (failed())
                return false; // copied incompletely from the template
            // Keeps a table already built up to date. The new entry goes behind older ones of the
            // same name, which named() prefers.
            if (looksUp)
                byName[r.name].push_back(entry);
            storeText(entry, "Name", r.name);
            if (settings.useNatNetwork)
                setInt(entry, "isNATNetwork", 1);
            storeText(entry, "IP", r.ip);
            if (!r.userName.empty()) {
                storeText(entry, "UserName", r.userName);
                setInt(entry, "PasswordMode", 5);
            }
            writeCommon(entry, r, settings);
            CTreeNode* cameras = entry->child("CameraList");
            // An entry without a camera list is complete at this point.
            if (!cameras)
                break;
            if (fileMode) {
                CTreeNode* item = addCameraItem(tree, cameras, 1);
                if (!item)
                    return false;
                writePelcoCamera(item, r.pelcoDome != 0);
                break;
            }
            for (const CImportCamera& c : ascending(r.cameras))
                if (!addCamera(tree, cameras, c))
                    return false;
            break;
        }
        case eRI_Change: {
            CTreeNode* entry = named(r.name);
            if (!entry)
                break;
            // The image is taken before the first write to the entry. If it cannot be made, the
            // slice fails with this entry still unchanged.
            ImportUndo::Changed before{entry->name().c_str(), entry->id(), {}};
            if (!tree.writeImage(before.image, entry))
                return false;
            undo.changed.push_back(std::move(before));
            storeText(entry, "IP", r.ip);
            storeText(entry, "UserName", r.userName);
            // PasswordMode follows the user name in both directions here, because the entry may
            // have had one before; a new entry gets a value only when there is a name.
            setInt(entry, "PasswordMode", r.userName.empty() ? 1 : 5);
            writeCommon(entry, r, settings);
            CTreeNode* cameras = entry->child("CameraList");
            if (!cameras)
                break;
            if (fileMode) {
                if (CTreeNode* first = cameras->childCount() > 0 ? cameras->childAt(0) : nullptr) {
                    writePelcoCamera(first, r.pelcoDome != 0);
                    // The camera may have been a dome until now, so its serial fields are put
                    // back; writePelcoCamera() does not touch them in this case.
                    if (!r.pelcoDome) {
                        setInt(first, "RecorderComPort", 0);
                        setInt(first, "SerialCommandID", 1);
                        storeText(first, "SerialCommandFile", "");
                    }
                }
                break;
            }
            // Removals wait until the other cameras are done, since a removed item would shift the
            // positions by which the changes find theirs.
            std::vector<CTreeNode*> deletions;
            for (const CImportCamera& c : ascending(r.cameras)) {
                switch (c.action) {
                case eRI_Add:
                    if (!addCamera(tree, cameras, c))
                        return false;
                    break;
                case eRI_Change:
                    if (CTreeNode* item = cameras->childAt(c.number - 1))
                        writeCamera(item, c);
                    break;
                case eRI_Delete:
                    if (CTreeNode* item = cameras->childAt(c.number - 1))
                        deletions.push_back(item);
                    break;
                default: break;
                }
            }
            // From the highest number down; positions were taken before.
            for (auto it = deletions.rbegin(); it != deletions.rend(); ++it)
                cameras->removeChild(*it);
            break;
        }
        default: break;
        }
        // Looked at after each record, so a lack of memory ends the import at the record where it
        // occurred.
        if (failed())
            return false;
    }
    return true;
}

// The deletions, all under one lock (they make nothing, so they cannot
// fail): of each deleted record the entry of its address and name; others
// sharing the address stay, and entries this import made are never taken.
void applyDeletions(CDataTree& tree, const ImportList& list, bool onlyFromImportFile, const ImportUndo& undo)
{
    // Entries absent from the file are removed only on this choice. The search beforehand spares
    // the lock and the table when there is nothing to delete.
    if (!onlyFromImportFile ||
        std::none_of(list.begin(), list.end(), [](const CImportRecorder& r) { return r.action == eRI_Delete; }))
        return;
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
    if (!recorders)
        return;
    std::set<std::string> made;
    for (const ImportUndo::Made& m : undo.made)
        made.insert(m.item);
    std::map<std::pair<std::string, std::string>, std::vector<CTreeNode*>> byKey;
    for (int i = 0; i < recorders->childCount(); ++i) {
        CTreeNode* entry = recorders->childAt(i);
        // Keyed by what the tree holds now, after the additions and changes were written.
        if (!made.count(entry->name().c_str()))
            byKey[{textAt(entry, "IP"), textAt(entry, "Name")}].push_back(entry);
    }
    std::vector<CTreeNode*> victims;
    for (const CImportRecorder& r : list) {
        if (r.action != eRI_Delete)
            continue;
        auto it = byKey.find({r.ip, r.name});
        if (it == byKey.end() || it->second.empty())
            continue;
        victims.push_back(it->second.front());
        // A record takes one entry and removes it from the table, so two deleted records with the
        // same key remove two entries and not the same one twice.
        it->second.erase(it->second.begin());
    }
    recorders->removeChildren(victims);
}

// The pool memory of the nodes an import makes, made present on a thread of
// its own while the import goes on; stopped and joined when it goes.
class NodesAhead {
public:
    explicit NodesAhead(size_t nodes)
    {
        // When the pool needs no further slabs for these nodes, no thread is started.
        if (CTreeNode::slabsAheadFor(nodes) == 0)
            return;
        try {
            m_thread = std::thread([this, nodes] {
                pthread_setname_np(pthread_self(), "ImportNodes");
                CTreeNode::prepareNodes(nodes, m_quit);
            });
        } catch (const std::system_error&) {
            // No thread: the writing makes its memory present itself.
        }
    }
    ~NodesAhead()
    {
        // The flag goes up before the join, so the thread can end early instead of preparing the
        // rest. It has to be joined here because it reads this object's flag.
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The running thread holds a pointer to this object, so it must not be copied.
    NodesAhead(const NodesAhead&) = delete;
    NodesAhead& operator=(const NodesAhead&) = delete;

private:
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// Takes out the entries made and gives the changed ones their image back.
void rollBack(CDataTree& tree, const ImportUndo& undo)
{
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
    if (!recorders)
        return;
    // The new entries go first: their memory is free again for the rest.
    std::vector<CTreeNode*> made;
    made.reserve(undo.made.size());
    // Entries that someone else has removed meanwhile give null and are passed over.
    for (const ImportUndo::Made& m : undo.made)
        if (CTreeNode* entry = itemOf(recorders, m.item, m.id))
            made.push_back(entry);
    recorders->removeChildren(made);
    // Backwards, so that an entry changed twice ends with its oldest image, the state before the
    // import.
    for (auto it = undo.changed.rbegin(); it != undo.changed.rend(); ++it) {
        CTreeNode* entry = itemOf(recorders, it->item, it->id);
        if (!entry)
            continue;
        // Emptied before the image is read, so that camera items the import added are gone.
        if (CTreeNode* cameras = entry->child("CameraList"))
            cameras->removeAllChildren();
        // A failure is traced and the loop goes on, so the other entries still get their state
        // back.
        if (!tree.readImage(it->image.data(), it->image.size(), entry, true, nullptr))
            Trace("Recorder import: entry %s could not be restored\n", it->item.c_str());
    }
}

} // namespace

// Counts the nodes the writing may make and the bytes they take. If an entry has 40 nodes and a
// camera item 10, a new recorder whose highest camera is 4 costs 40 + 4 * 10 = 80 nodes, fillers
// included. Deletions cost nothing, and a change costs just its possible new camera items.
ImportCost EstimateImportCost(CDataTree& tree, const ImportList& list, bool fileMode, bool onlyFromImportFile)
{
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* recorders = findNodeByPath(tree.root(), "Programm/RecorderList");
    const CTreeNode* item = recorders ? recorders->getTemplate() : nullptr;
    const size_t entryNodes = CDataTree::itemNodeCount(recorders);
    const size_t cameraNodes = CDataTree::itemNodeCount(item ? item->child("CameraList") : nullptr);
    ImportCost cost;
    size_t valueBytes = 0;
    for (const CImportRecorder& r : list) {
        if (writesEntry(r, onlyFromImportFile)) {
            ++cost.entries;
            cost.nodes += entryNodes;
            // Texts longer than a node holds get a block of their own.
            valueBytes += r.name.size() + r.ip.size() + r.password.size() + r.userName.size() + 4;
        } else if (r.action != eRI_Change) {
            continue;
        }
        cost.nodes += cameraItemsOf(r, fileMode) * cameraNodes;
    }
    // Each node is also a pointer in its folder's child list.
    cost.bytes = cost.nodes * (tree.bytesPerNode() + sizeof(CTreeNode*)) + valueBytes;
    return cost;
}

bool ImportCostAcceptable(const ImportCost& cost)
{
    return cost.bytes <= kMaxImportTreeBytes;
}

// Runs in phases: estimate, memory, additions and changes in slices, a last look at the stop, then
// the deletions. Results other than eWritten and eTooLarge go through rollBack(). eTooLarge is
// returned before the tree is touched.
ImportResult ApplyImportChanges(CDataTree& tree, const ImportList& list, bool fileMode,
                                const ImportSettings& settings, bool onlyFromImportFile,
                                const ImportProgress& progress, const ImportStop& stop, const ImportClock& clock)
{
    // Outside the try block, so that it is still there for the roll back after an exception.
    ImportUndo undo;
    ImportResult result = ImportResult::eWritten;
    try {
        const ImportCost cost = EstimateImportCost(tree, list, fileMode, onlyFromImportFile);
        if (!ImportCostAcceptable(cost))
            return ImportResult::eTooLarge;
        // With a progress the nodes' memory is made present meanwhile on
        // another thread: first touches of fresh memory cost more than the
        // writing, and the two go on side by side.
        std::optional<NodesAhead> nodesAhead;
        // Lives until the end of the try block, so the thread has been joined before a roll back
        // begins.
        if (progress)
            nodesAhead.emplace(cost.nodes);
        // Without a progress the whole list is one slice under one lock.
        static const ImportClock steady = [] { return std::chrono::steady_clock::now(); };
        const ImportClock& now = clock ? clock : steady;
        std::chrono::steady_clock::time_point sliceStart;
        // Without a progress this is false throughout, and applySlice() runs to the end of the
        // list in one go.
        const std::function<bool()> timeUp = [&] {
            return progress && now() - sliceStart >= kImportSliceTime;
        };
        // The id tables grow once for the whole import, not per slice. With
        // a progress their new memory is first made present 2 MiB at
        // a time, in slices like the writing's, with the tree unlocked:
        // first touches of fresh memory cost more than the writing itself.
        CDataTree::IdTableRoom room;
        if (progress) {
            {
                oxp::ScopedLock<CDataTree> lock(tree);
                // The lock is held just to size the new tables; they are made present unlocked and
                // put in place by reserveNodes() under a second lock.
                room = tree.idTableRoom(cost.nodes);
            }
            sliceStart = now();
            while (result == ImportResult::eWritten && room.populate(ox::kLargePageBytes)) {
                if (!timeUp())
                    continue;
                // Reports 0 because no record has been written yet; the call keeps the caller
                // informed during the preparation.
                progress(0, list.size());
                if (stop && stop())
                    result = ImportResult::eStopped;
                sliceStart = now();
            }
        }
        if (result == ImportResult::eWritten) {
            oxp::ScopedLock<CDataTree> lock(tree);
            tree.reserveNodes(cost.nodes, room);
            Trace("Recorder import: id tables ready for %zu more nodes\n", cost.nodes);
        }
        // Room for the entries expected, so that the list of made entries is not moved while
        // slices are being timed.
        undo.made.reserve(cost.entries);
        ItemNumbers numbers;
        bool numbersRead = false;
        for (size_t begin = 0, end = 0; result == ImportResult::eWritten && begin < list.size(); begin = end) {
            // Asked between slices, where the tree is unlocked.
            if (stop && stop()) {
                result = ImportResult::eStopped;
                break;
            }
            // Taken before the slice waits for the lock, so the waiting counts towards its time.
            if (progress)
                sliceStart = now();
            if (!applySlice(tree, list, begin, &end, timeUp, fileMode, settings, onlyFromImportFile, numbers,
                            &numbersRead, undo)) {
                result = ImportResult::eNoMemory;
                break;
            }
            // Called after applySlice() has released the lock, so the callback does not hold up
            // other users of the tree.
            if (progress)
                progress(end, list.size());
        }
        // The last chance to stop. The deletions are not noted in undo and could not be taken
        // back, so they come after everything that can fail or be stopped.
        if (result == ImportResult::eWritten && stop && stop())
            result = ImportResult::eStopped;
        if (result == ImportResult::eWritten)
            applyDeletions(tree, list, onlyFromImportFile, undo);
    } catch (const std::bad_alloc&) {
        // Ends like a failed slice: what was written so far is taken back below.
        result = ImportResult::eNoMemory;
    }
    if (result == ImportResult::eWritten)
        return result;
    Trace("Recorder import %s: %zu new entries taken out, %zu changed entries restored\n",
          result == ImportResult::eStopped ? "stopped" : "out of memory", undo.made.size(), undo.changed.size());
    rollBack(tree, undo);
    return result;
}

// Stores the time as local time in text form, formatted before the lock is taken. A tree without
// the node is left as it is.
void StoreLastRecorderUpdate(CDataTree& tree, int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    oxp::ScopedLock<CDataTree> lock(tree);
    if (CTreeNode* node = findNodeByPath(tree.root(), "Programm/LastRecorderUpdate"))
        node->setTextNotify(text);
}

} // namespace ox
