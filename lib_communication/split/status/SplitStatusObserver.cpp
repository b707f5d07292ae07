/*
 * Builds the pages a split shows instead of its picture or over it, and publishes them in the
 * split's folder of the data tree. Message, transfer and backup pages end in showMessage() or
 * showProgress(), which fill m_page chunk by chunk, take the tree lock, let writePage() store the
 * bytes and the picture mode, and then flush. Direct disk access builds no page and only updates
 * tree nodes. m_page is started afresh for each page, so showMessage() keeps a copy for
 * showsLastMessage(). Without a bound split folder() finds nothing and the tree writes are
 * skipped.
 */
#include "lib_communication/net/TextFormat.h"
#include "lib_communication/split/status/SplitStatusObserver.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>

#include "core/services/ApplicationServices.h"
#include "core/data/ByteStream.h"
#include "core/data/ChunkMessage.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "protocol/RecorderCodes.h"
#include "lib_communication/split/element/ComElement.h"
#include "platform/kernel/Mutex.h"

namespace {
using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr uint32_t kPageTag = 0x58464745;  // "EGFX"

// Each part has to lie in 0 to 255, or it spills into its neighbour. rgb(48, 240, 48) gives
// 0x30F030.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r * 65536 + g * 256 + b;
}

uint32_t floatBits(float f)
{
    // Copies the bit pattern instead of converting the value, as the page records carry a float in
    // a 32-bit field: 0.5f becomes 0x3F000000.
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}


// now - start of a start time from outside, saturated instead of overflowing.
int64_t elapsedSince(int64_t now, int64_t start)
{
    int64_t elapsed = 0;
    if (__builtin_sub_overflow(now, start, &elapsed))
        return start > now ? INT64_MIN : INT64_MAX;
    return elapsed;
}

void addText(CChunkWriter& page, uint32_t tag, const std::string& text)
{
    page.AddChunk(tag, static_cast<uint32_t>(text.size() + 1), text.c_str());
}

void addTens(CChunkWriter& page, uint32_t tag)
{
    uint8_t tens[16];
    ox::ByteWriter w(tens, sizeof tens);
    for (int i = 0; i < 4; ++i)
        w.i32(10);
    page.AddChunk(tag, sizeof tens, tens);
}
}  // namespace

CSplitStatusObserver::CSplitStatusObserver(CDataTree& tree) : m_tree(tree)
{
    m_clock = [] { return NowMs(); };
}

CSplitStatusObserver::~CSplitStatusObserver()
{
    unbind();
}

bool CSplitStatusObserver::bind(CComElement* element, int split)
{
    // Only the pointer is kept, so the element has to stay alive until unbind(): showProgress()
    // and showBackup() call into it.
    m_element = element;
    m_split = split;
    return true;
}

// Takes the observer off the tree under the lock before it drops the page and the element. The
// destructor relies on this, since the tree must not keep a pointer to a destroyed observer.
void CSplitStatusObserver::unbind()
{
    {
        TreeLock lock(m_tree);
        m_tree.removeInterface(this);
    }
    m_page.Clear();
    m_element = nullptr;
    m_split = -1;
}

// Takes no lock itself: callers hold the tree lock while they look up a node and use it. Returns
// null when nothing is bound or when the list, the split or the path is absent, so each result
// needs a test.
CTreeNode* CSplitStatusObserver::folder(const char* path) const
{
    CTreeNode* list = findNodeByPath(m_tree.root(), "Runtime/SplitList");
    CTreeNode* split = list && m_split >= 0 ? list->item(m_split) : nullptr;
    return split ? findNodeByPath(split, path) : nullptr;
}

std::string CSplitStatusObserver::formatSpan(double ms)
{
    // Spans from a broken record: nothing below 0, nothing beyond 99999 hours.
    constexpr double kMaxSeconds = 99999.0 * 3600;
    const double s = ms * 0.001;
    // Written as !(s > 0) so that NaN also becomes 0, and capped before the cast because
    // converting a double too large for the integer is undefined. 3723999 ms gives 3723 whole
    // seconds and prints 1:02:03.
    const int64_t seconds = !(s > 0) ? 0 : s > kMaxSeconds ? static_cast<int64_t>(kMaxSeconds) : static_cast<int64_t>(s);
    return formatText("%d:%02d:%02d", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
}

void CSplitStatusObserver::placement(uint8_t a, uint8_t b, uint8_t c, uint32_t x, uint8_t d, uint32_t y)
{
    // Zeroed first because the bytes between the fields go into the chunk too. In the calls here,
    // c and d are 1 when x or y holds float bits and 0 when it holds an integer.
    uint8_t record[20] = {};
    record[0] = a;
    record[1] = b;
    record[4] = c;
    ox::ByteWriter(record + 8, 4).u32(x);
    record[12] = d;
    ox::ByteWriter(record + 16, 4).u32(y);
    m_page.AddChunk(kPlacement, sizeof record, record);
}

void CSplitStatusObserver::bar(float fill, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
    uint8_t record[36] = {};
    record[0] = 0;
    record[4] = 1;
    ox::ByteWriter(record + 8, 4).u32(floatBits(fill));
    record[12] = 0;
    ox::ByteWriter colours(record + 16, 20);
    colours.i32(16);
    colours.u32(c0);
    colours.u32(c1);
    colours.u32(c2);
    colours.u32(c3);
    m_page.AddChunk(kBar, sizeof record, record);
}

// Needs the tree lock held, and leaves flushChanges() to the caller so that further nodes can be
// set before the same flush.
void CSplitStatusObserver::writePage(int32_t pictureMode, bool excludeSelf)
{
    CByteBuffer& bytes = m_page.GetBuffer();
    if (CTreeNode* info = folder("View/ErrorInformation")) {
        info->setRaw(bytes.data(), bytes.length());
        info->notifyChanged();
    }
    if (CTreeNode* mode = folder("View/PictureMode"))
        mode->setIntNotify(pictureMode, excludeSelf ? this : nullptr);
}

void CSplitStatusObserver::showMessage(const std::string& text, int kind)
{
    Trace("Split %d shows: %s\n", m_split, text.c_str());
    m_page.Begin(kPageTag);
    if (kind == kMessagePage)
        addTens(m_page, kFrame);
    addTens(m_page, kMargins);
    // Over the picture the message goes to its middle: the picture's own
    // texts (recorder, track, camera, time) take its edges and corners.
    if (kind == kMessageNotice || kind == kMessageOverPicture || kind == kStatusPicture) {
        placement(1, 1, 1, floatBits(0.5f), 1, floatBits(0.5f));
        addText(m_page, kCentredText, text);
    } else {
        addText(m_page, kText, text);
    }
    TreeLock lock(m_tree);
    // Over the picture: the split's output draws the page over the picture
    // it showed last.
    writePage(kind == kMessagePage ? 5 : 7, false);
    // Copied because the next page reuses m_page. showsLastMessage() compares this copy and the
    // mode with what the tree holds.
    const CByteBuffer& bytes = m_page.GetBuffer();
    m_messagePage.assign(bytes.data(), bytes.data() + static_cast<size_t>(bytes.length()));
    m_messageMode = kind == kMessagePage ? 5 : 7;
    if (CTreeNode* info = folder("View/ZentrixInfo"))
        info->setText(text.c_str());
    if (CTreeNode* gfx = folder("View/ZentrixGFX"))
        gfx->setInt(kind == kStatusPicture ? 2 : 1);
    m_tree.flushChanges();
}

bool CSplitStatusObserver::showsLastMessage() const
{
    TreeLock lock(m_tree);
    const CTreeNode* info = folder("View/ErrorInformation");
    const CTreeNode* mode = folder("View/PictureMode");
    // m_messageMode is -1 until the first message. A progress page does not touch it and may even
    // share mode 5, so the bytes have to decide below.
    if (m_messageMode < 0 || !info || !mode || ox::intOf(mode) != m_messageMode)
        return false;
    const auto length = static_cast<size_t>(info->valueLength());
    return length == m_messagePage.size() && (length == 0 || std::memcmp(info->value(), m_messagePage.data(), length) == 0);
}

void CSplitStatusObserver::showTransfer(int direction, const Transfer& record)
{
    std::string text = formatText("%s\n", Translate("Datenuebertragung"));
    if (direction == 0)
        text += formatText("(%s)\n", Translate("Datei empfangen"));
    else if (direction == 1)
        text += formatText("(%s)\n", Translate("Datei senden"));
    const int64_t elapsed = elapsedSince(m_clock(), record.startMs);
    // Whole bytes per millisecond come first, then KB per second: 5000000 bytes in 2000 ms give
    // 2500, then 2500000 / 1024 = 2441. Less than one byte per millisecond shows as 0.
    const int64_t rate = elapsed == 0 ? 0 : ((int64_t{record.done} / elapsed) * 1000) / 1024;
    text += formatText("%s:\t%d KB\n", Translate("Stand"), record.done / 1024);
    text += formatText("%s:\t%d KB\n", Translate("Gesamt"), record.total / 1024);
    text += formatText("%s:\t%d KB/s\n", Translate("Rate"), static_cast<int>(rate));
    // A transfer of unknown size has done nothing of it yet.
    showProgress(text, record.total == 0 ? 0.0 : static_cast<double>(record.done) / record.total);
}

void CSplitStatusObserver::showProgress(const std::string& text, double fraction)
{
    m_page.Begin(kPageTag);
    m_page.AddChunk(kFrame, 0, nullptr);
    addTens(m_page, kMargins);
    addText(m_page, kText, text);
    placement(1, 0, 0, 0, 0, 0);
    placement(1, 0, 0, 0, 0, 0);
    bar(static_cast<float>(fraction), rgb(0, 64, 0), rgb(48, 240, 48), rgb(0, 64, 0), rgb(48, 240, 48));
    placement(0, 0, 0, 0, 0, static_cast<uint32_t>(-16));
    bar(1.0f, rgb(240, 48, 48), rgb(48, 0, 0), rgb(240, 48, 48), rgb(48, 0, 0));
    placement(1, 0, 1, floatBits(0.5f), 0, static_cast<uint32_t>(-16));
    addText(m_page, kText, formatText("%.1f %%", fraction * 100));
    TreeLock lock(m_tree);
    writePage(5, true);
    if (const int32_t kb = m_element ? m_element->maxPictureSizeKb() : 0; kb != 0)
        if (CTreeNode* size = folder("Backup/MaxPictureSize"))
            size->setIntNotify(kb, this);
    m_tree.flushChanges();
}

bool CSplitStatusObserver::readBackup(const uint8_t* data, int32_t length, Backup& out)
{
    if (!data || length < kBackupRecordSize)
        return false;
    // The order of the reads is the record's layout: six 32-bit values, two 64-bit ones and a
    // byte, 24 + 16 + 1 = 41. A longer record is accepted and its tail ignored; a short one has
    // already returned with the output untouched.
    ox::ByteReader r(data, static_cast<size_t>(length));
    out.first = r.i32();
    out.last = r.i32();
    out.current = r.i32();
    out.pictures = r.i32();
    out.unitSize = r.i32();
    out.unitCount = r.i32();
    out.startMs = r.i64();
    out.baseSize = r.i64();
    out.showPart = r.u8();
    return true;
}

void CSplitStatusObserver::showBackup(int event, int32_t length, const uint8_t* data)
{
    auto setDoBackup = [&](int32_t value) {
        TreeLock lock(m_tree);
        if (CTreeNode* node = folder("Backup/DoBackup"))
            node->setIntNotify(value);
        m_tree.flushChanges();
    };
    Backup b;
    // A short or absent record leaves b at its zero defaults, so the progress and final-record
    // cases test this flag before they use it.
    const bool whole = readBackup(data, length, b);
    const int64_t span = int64_t{b.last} - b.first;
    auto times = [&](double fraction, std::string& text) -> int64_t {
        int64_t elapsed = elapsedSince(m_clock(), b.startMs);
        // Either it is too early for an estimate or the clock is behind the start; both times then
        // print as 0:00:00.
        if (elapsed < 100)
            elapsed = 0;
        double total = 0, remaining = 0;
        if (elapsed > 0 && fraction > 0) {
            // 60000 ms at a fraction of 0.25 give a total of 240000 ms and a rest of 180000 ms,
            // printed as 0:04:00 and 0:03:00.
            total = static_cast<double>(elapsed) / fraction;
            remaining = total * (1 - fraction);
        }
        text += formatText("%s:\t%s\n", Translate("ETT"), formatSpan(total).c_str());
        text += formatText("%s:\t%s\n", Translate("ETA"), formatSpan(remaining).c_str());
        return elapsed;
    };
    switch (event) {
    case moxial::eBackupStarted:
        setDoBackup(2);
        break;
    case moxial::eBackupProgress: {
        if (!whole)
            break;
        const double part = static_cast<double>(b.unitCount) * b.unitSize;
        const double size = static_cast<double>(b.baseSize) + part;
        const double sizeMb = size / 1048576;
        std::string text = formatText("%s\n%s:\t%d\n", Translate("Backup working."), Translate("Bilder"), b.pictures);
        text += formatText("%s:\t%.1f MB", Translate("Groesse"), sizeMb);
        text += b.showPart ? formatText("\t( %.1f MB)\n", part / 1048576) : std::string("\n");
        // Equal ends: nothing to divide by, nothing done.
        double fraction = span > 0 ? static_cast<double>(std::max<int64_t>(int64_t{b.current} - b.first, b.pictures)) / span : 0.0;
        // The larger of position and picture count was taken: with first 100, last 300, current
        // 150 and 80 pictures, 80 / 200 gives 0.4. A count above the span is capped here.
        fraction = std::min(fraction, 1.0);
        const int64_t elapsed = times(fraction, text);
        // Guards both divisions below, as times() returns 0 for a run that is too short. With 100
        // MB, a fraction of 0.4 and 50000 ms, the expected size is 250 MB and the rate 2 MB/s.
        const bool known = elapsed > 0 && fraction > 0;
        text += formatText("%s:\t%.1f MB\n", Translate("Exp. Size"), known ? sizeMb / fraction : 0.0);
        const double rate = known ? sizeMb / static_cast<double>(elapsed) * 1000 : 0.0;
        if (m_element && m_element->current().state() == 1)
            text += formatText("%s:\t%.3lf MB/s\t(%.3lf MB/s)\n", Translate("Rate"), rate,
                           static_cast<double>(m_element->receivedKb()) * 1024 / 1048576);
        else
            text += formatText("%s:\t%.3lf MB/s\n", Translate("Rate"), rate);
        showProgress(text, fraction);
        break;
    }
    case moxial::eBackupFinalRecord: {
        // Unlike a progress event, a short record still produces a message here, just without bar
        // and times.
        if (!whole) {
            showMessage(Translate("Das Backup wird nachbearbeitet."), kMessageOverPicture);
            break;
        }
        std::string text = formatText("%s\n", Translate("Das Backup wird nachbearbeitet."));
        double fraction = span > 0 ? static_cast<double>(int64_t{b.current} - b.first) / span : 0.0;
        fraction = std::min(fraction, 1.0);
        times(fraction, text);
        showProgress(text, fraction);
        break;
    }
    case moxial::eBackupFinished:
        setDoBackup(0);
        showMessage(Translate("Das Backup ist beendet."), kMessageOverPicture);
        ApplicationServices().UpdateInfoBlock();
        break;
    case moxial::eBackupEnded:
        setDoBackup(0);
        // Only an eight-byte record holds the two counts, failed first; with another length no
        // page is shown. A translation has to keep both %d in that order.
        if (data && length == 8) {
            // A picture export: how many of the pictures failed.
            ox::ByteReader r(data, 8);
            const int32_t failed = r.i32();
            const int32_t asked = r.i32();
            showMessage(asked == 0 ? std::string(Translate("Es wurde kein Bild geschrieben."))
                                   : formatText(Translate("%d von %d Bildern konnten nicht geschrieben werden."),
                                                failed, asked),
                        kMessageOverPicture);
        }
        ApplicationServices().UpdateInfoBlock();
        break;
    default:
        break;
    }
}

void CSplitStatusObserver::showDirectAccess(int event, int32_t length, const uint8_t* data)
{
    TreeLock lock(m_tree);
    switch (event) {
    case moxial::eDirectAccessOpened: {
        const int64_t total = data && length == 8 ? ox::ByteReader(data, 8).i64() : 0;
        if (CTreeNode* node = folder("DirectAccess/State"))
            node->setIntNotify(1);
        if (CTreeNode* node = folder("DirectAccess/TotalSize"))
            node->setInt64Notify(total);
        break;
    }
    case moxial::eDirectAccessData: {
        const uint8_t* bytes = nullptr;
        int bytesLength = 0;
        // -1 stands for no total received, so that a total of 0 is still written below.
        int64_t totalLength = -1;
        CChunkParser parser;
        parser.addPointer(0x41544144, &bytes, &bytesLength);  // "DATA"
        parser.addFixed(0x4E4C4144, &totalLength, 8);         // "DALN"
        parser.parse(data, data ? length : 0);
        if (CTreeNode* node = folder("DirectAccess/Buffer")) {
            // When bytes is null the node is set with length 0, so the previous block does not
            // stay in the buffer.
            node->setRaw(bytes, bytes ? bytesLength : 0);
            node->notifyChanged();
        }
        if (totalLength >= 0)
            if (CTreeNode* node = folder("DirectAccess/TotalSize"))
                node->setInt64(totalLength);
        break;
    }
    case moxial::eDirectAccessEnded:
        if (CTreeNode* node = folder("DirectAccess/State"))
            node->setInt(0);
        break;
    case moxial::eDirectAccessNoData:
        if (CTreeNode* node = folder("DirectAccess/State"))
            node->setIntNotify(2);
        break;
    default:
        break;
    }
    m_tree.flushChanges();
}
