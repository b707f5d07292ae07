// The decode thread of a port: the group parser over the working window, the
// decode of one group and the hand-over of pictures and sound.
#include <algorithm>
#include <cstring>

#include "morvik/port/support/Digest.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/devices/PictureRoutines.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/support/Trace.h"
#include "morvik/port/devices/WaveOut.h"
#include "platform/kernel/Thread.h"

namespace morvik {
namespace {

// The smallest amount of unread data with which getNextGroup accepts a group. It covers the group
// header and the first frame header, because sizeChange looks at that frame header in the window
// before decodeGroup has read it.
constexpr int32_t kTopUpBytes = kGroupHeaderBytes + kFrameHeaderBytes; // 68
// Audio payloads of this many bytes or more are refused, so 1023 is the longest accepted.
// decodeGroup tests it before reading a payload into the audio or user data buffer.
constexpr int32_t kAudioFrameLimit = 1024;
constexpr int32_t kUserDataBlockBytes = 64;
constexpr int32_t kSignedUserDataBytes = 128;
constexpr int32_t kPictureTypeYv12 = 3;
constexpr int32_t kAudioType640 = 100;
constexpr int32_t kAudioType1280 = 101;
constexpr uint32_t kInterlacedFrameFlag = 0x20;

// eFail gives up the current group and lets the thread go on with the next one, while eStop makes
// decodeGroup return -1 and ends the thread. The seek code treats both as the end of the seek.
enum class Read { eOk, eFail, eStop };

// Stamps count 1/64 second, so the shift by 6 divides by 64: 96 becomes 1500 ms and 12 becomes 187
// ms. The product is formed in 64 bits because a stamp above 2147483 would overflow 32 bits.
int32_t stampToMs(int32_t stamp)
{
    return int32_t((int64_t(stamp) * 1000) >> 6);
}

// A YV12 picture is a full luma plane and two quarter-size chroma planes, hence 3 / 2. A padded
// size of 704 x 576 gives 608256 bytes.
int32_t pictureBytesOf(const StreamState& s)
{
    return s.paddedWidth.load() * s.paddedHeight.load() * 3 / 2;
}

// The decoded pictures of a group lie back to back in the decoder output. The offset is computed
// in size_t so that it does not overflow int32_t.
uint8_t* pictureOf(const StreamState& s, int32_t index)
{
    return s.decoderOutput.data() + size_t(index) * size_t(pictureBytesOf(s));
}

// Copies decoded picture `index` of the current group into a node (the
// second field in field play), with its number, stamp and interval.
void fillFrameNode(CPlayPort& port, StreamState& s, FrameNode* node, int32_t index, int32_t decoded, int32_t expected,
                   bool secondField)
{
    const GroupHeader& g = s.group;
    const int32_t r = g.frameRate;
    node->frameNumber = wrapAdd(g.frameNumber, index);
    // A rate of 0 would divide by zero below. The pictures are then spaced one second (64 units)
    // apart with no interval, and the stream keeps the last rate that was not 0.
    if (r == 0) {
        node->interval = 0;
        node->stamp = wrapAdd(g.stamp, 64 * index);
    } else {
        // Integer division rounds down: at 25 pictures a second, picture 2 lies 128 / 25 = 5 units
        // after the group's stamp.
        node->stamp = wrapAdd(g.stamp, 64 * index / r);
        // When the decoder returned fewer pictures than the group holds, the ones it did return
        // are shown longer to fill the same time. At 25 a second with 3 expected, one picture gets
        // 120 ms and two get 60 ms, against the usual 40 ms.
        node->interval = decoded < expected && decoded > 0 ? 1000 / r * expected / decoded : 1000 / r;
        const int32_t ph = s.paddedHeight.load();
        // In field play the two fields are separate nodes that share one picture's time, so each
        // gets half: 20 ms at 25 a second, 16 ms at 30. This replaces the stretched interval
        // computed above.
        if (port.playMode.load() && s.fieldMode && ((r == 25 && ph == 576) || (r == 30 && ph == 480)))
            node->interval = 1000 / r / 2;
        s.frameRate.store(r);
    }
    // The copy is limited to the smaller of the node and the picture, so a node allocated for a
    // smaller size is not written past its end by the copies below.
    const int32_t bytes = std::min(node->size, pictureBytesOf(s));
    const int32_t pw = s.paddedWidth.load();
    const int32_t ph = s.paddedHeight.load();
    PictureRoutines& routines = pictureRoutines();
    if (s.fieldMode) {
        const bool fieldPlay = port.playMode.load() != 0;
        if (secondField) {
            // The second field comes from the copy kept when the first was shown.
            node->stamp = wrapAdd(node->stamp, 1);
            // This relies on an earlier call for the same picture with secondField false, made in
            // field play, which filled the kept copy. The stamp is moved on by one unit so that
            // the second field sorts after the first.
            std::memcpy(node->picture, s.secondField.data(), size_t(bytes));
            routines.separateFields(node->picture, pw, ph, s.fieldLine.data(), true);
        } else {
            if (fieldPlay)
                std::memcpy(s.secondField.data(), pictureOf(s, index), size_t(bytes));
            std::memcpy(node->picture, pictureOf(s, index), size_t(bytes));
            routines.separateFields(node->picture, pw, ph, s.fieldLine.data(), false);
        }
    } else {
        std::memcpy(node->picture, pictureOf(s, index), size_t(bytes));
    }
    // Filtering comes after the field separation and works on the node's own copy. The decoder
    // output stays unfiltered, and deliverPicture later hands that untouched picture to the
    // buffered callback.
    routines.filter(node->picture, pw, ph, port.postLevel.load());
    node->width = pw;
    node->height = ph;
    // The padded size can be larger than the real picture. The visible part is capped at the
    // padded size so that it cannot reach outside the copied data.
    node->visibleWidth = std::min(s.width.load(), pw);
    node->visibleHeight = std::min(s.height.load(), ph);
}


// One play's run of the decode thread.
class DecodeRun {
public:
    // A run keeps references only, so port, stream and token must outlive it. The window and the
    // queues live in StreamState, which lets a seek build a short-lived run on the caller's thread
    // and work on the same data as the decode thread, provided it holds readMutex.
    DecodeRun(CPlayPort& port, StreamState& s, PlayToken& token) : m_port(port), m_s(s), m_token(token) {}

    void run();
    // Seeks (caller's thread, readMutex held): the working window refilled
    // at the file's position, and the forward decode to a target picture.
    bool refillAtFilePosition();
    FrameNode* decodeForSeek(int32_t target, CPlayPort::SeekKind kind);
    void emptyDisplayQueue() { clearDisplayQueue(); }

private:
    // Tested right before host callbacks. Once the token is suppressed the host hears nothing more
    // from this run, although reading and decoding may still go on until the stop event is seen.
    bool live() const { return !m_token.suppressed.load(); }
    void applyWindowReset();
    bool refill();
    uint32_t readSource(uint8_t* destination, uint32_t count);
    void endOfData();
    Read readBytes(uint8_t* destination, int32_t length);
    Read skipBytes(uint32_t length);
    void topUp();
    int getNextGroup();
    bool sizeChange(GroupHeader& g);
    int decodeGroup();
    bool decodeAudio(const FrameHeader& fh, int32_t blockIndex, int32_t& blocks);
    void deliverAudio(int32_t bytes, int32_t blockIndex);
    void deliverAudioBlock(int32_t bytes, int32_t blockIndex);
    void fillNode(FrameNode* node, int32_t index, int32_t decoded, int32_t expected, bool secondField);
    void deliverPicture(int32_t index, bool toDecodeCallback);
    void clearDisplayQueue();
    // Starts held sound once blocks are queued, unblocks pictures waiting
    // for sound that does not come, and empties a queue nobody plays.
    void soundStep(uint32_t soundLimit);
    void postEncChange();
    uint8_t* pictureAt(int32_t index) const;
    int32_t pictureBytes() const { return m_s.paddedWidth.load() * m_s.paddedHeight.load() * 3 / 2; }
    bool appendOriginal(const uint8_t* data, int32_t length);

    CPlayPort& m_port;
    StreamState& m_s;
    PlayToken& m_token;
    // Staging buffer for source reads. Data is kept flush with the end of the window, and where it
    // must start is known only after the read has told how many bytes came.
    uint8_t m_temp[StreamState::kWindowBytes];
    int32_t m_originalLength = 0;
    // Once set it stays set until the next group begins, so one piece that does not fit spoils the
    // whole record.
    bool m_originalOverflow = false;
};

// A request is consumed once through the exchange. Unread data runs from workPos to the end of the
// window, so moving workPos to kWindowBytes throws the buffered bytes away without touching them.
void DecodeRun::applyWindowReset()
{
    if (m_s.windowResetRequested.exchange(false))
        m_s.workPos = StreamState::kWindowBytes;
}

// In stream mode the stop event is passed along to the source and its count is returned as it is.
// In file mode a failed read and a read of zero bytes both count as the end of the file.
uint32_t DecodeRun::readSource(uint8_t* destination, uint32_t count)
{
    if (!m_s.fileMode)
        return m_port.source().get(destination, count, &m_s.stopEvent);
    uint32_t got = 0;
    if (!m_port.file().read(destination, count, got) || got == 0) {
        endOfData();
        return 0;
    }
    m_s.sourceFlowing.store(true);
    // Only a full read arms the end message again. The short last read of a file leaves the flag
    // alone, so reading the tail repeatedly does not post the message twice.
    if (got == count)
        m_s.endPosted.store(false);
    return got;
}

// The decode loop keeps coming back here while it stands at the end of the file. The exchange on
// endPosted lets the host message out once, and the sleep keeps those repeated attempts from
// spinning.
void DecodeRun::endOfData()
{
    if (!m_port.isPlaying())
        return;
    if (!m_s.endPosted.exchange(true)) {
        if (const uint32_t message = m_port.fileEndMessage.load())
            postHostMessage(m_port.fileEndWindow.load(), message, uintptr_t(m_port.port()), 0);
    }
    m_s.sourceFlowing.store(false);
    m_s.expectedFrameNumber = 0;
    oxp::sleepMs(1);
}

// Puts the new bytes flush with the window's end: 100 bytes read give a workPos of kWindowBytes -
// 100. Unread data still in the window is lost, so callers use this when the window is empty or to
// be discarded.
bool DecodeRun::refill()
{
    const uint32_t n = readSource(m_temp, StreamState::kWindowBytes);
    if (n == 0) {
        m_s.workPos = StreamState::kWindowBytes;
        // At the end of a file the read fails. An empty stream source still returns true, so
        // readBytes goes round again and checks for stop and reset before it asks for more.
        if (m_s.fileMode)
            return false;
    } else {
        std::memcpy(m_s.window + StreamState::kWindowBytes - n, m_temp, n);
        m_s.workPos = StreamState::kWindowBytes - int32_t(n);
    }
    return true;
}

// Takes bytes across window refills: with 30 bytes left and 100 wanted it copies 30, refills and
// copies 70. A null destination steps over the bytes. On eFail part of the destination may already
// have been written.
Read DecodeRun::readBytes(uint8_t* destination, int32_t length)
{
    int32_t done = 0;
    while (done < length) {
        if (m_s.stopEvent.isSet())
            return Read::eStop;
        // A reset of the source drops the group being read: its rest must
        // not be taken from the data that follows the reset.
        if (m_s.resetEvent.isSet() || m_s.windowResetRequested.load()) {
            applyWindowReset();
            return Read::eFail;
        }
        const int32_t available = StreamState::kWindowBytes - m_s.workPos;
        if (available > 0) {
            const int32_t n = std::min(available, length - done);
            if (destination)
                std::memcpy(destination + done, m_s.window + m_s.workPos, size_t(n));
            m_s.workPos += n;
            done += n;
            continue;
        }
        if (!refill())
            return Read::eFail;
    }
    return Read::eOk;
}

// The length is a 32-bit unsigned value from the stream, while readBytes takes a signed one.
// Cutting it into pieces of at most one window keeps each piece positive.
Read DecodeRun::skipBytes(uint32_t length)
{
    while (length > 0) {
        const int32_t n = int32_t(std::min<uint32_t>(length, StreamState::kWindowBytes));
        const Read r = readBytes(nullptr, n);
        if (r != Read::eOk)
            return r;
        length -= uint32_t(n);
    }
    return Read::eOk;
}

// Unlike refill, this keeps the unread bytes. With 20 left and 1000 read, 1020 bytes end up flush
// with the window's end. They pass through m_temp because the old and the new place can overlap;
// when nothing is read, workPos does not move.
void DecodeRun::topUp()
{
    const int32_t remaining = StreamState::kWindowBytes - m_s.workPos;
    std::memcpy(m_temp, m_s.window + m_s.workPos, size_t(remaining));
    const uint32_t n = readSource(m_temp + remaining, uint32_t(StreamState::kWindowBytes - remaining));
    const int32_t total = remaining + int32_t(n);
    std::memcpy(m_s.window + StreamState::kWindowBytes - total, m_temp, size_t(total));
    m_s.workPos = StreamState::kWindowBytes - total;
}

// At most one message is outstanding: the pending flag is taken before posting and blocks further
// posts until it is cleared. The message and playing tests come first, so the flag is not taken
// when there is nothing to post.
void DecodeRun::postEncChange()
{
    const uint32_t message = m_port.encChangeMessage.load();
    if (message && m_port.isPlaying() && !m_port.encChangePending.exchange(true)) {
        if (!postHostMessage(m_port.encChangeWindow.load(), message, uintptr_t(m_port.port()), 0))
            m_port.encChangePending.store(false); // nothing waits at the host
    }
    oxp::sleepMs(1);
}

// Waiting pictures go back to the free list and are counted as shown although they were not.
// displayMutex has to be recursive, since sizeChange calls this while holding it.
void DecodeRun::clearDisplayQueue()
{
    std::lock_guard lock(m_s.displayMutex);
    int32_t count = 0;
    while (FrameNode* n = m_s.displayQueue.removeHead()) {
        m_s.freeNodes.addTail(n);
        ++m_s.picturesShown;
        ++count;
    }
    trace("PORT:%02d,Clear COUNT :%d\r\n", m_port.port(), count);
}

// Compares the group's size word with the stored header and rebuilds decoders and nodes when it
// changed. False means the rebuild failed, and getNextGroup then gives up the group. It must run
// with workPos just behind the group header.
bool DecodeRun::sizeChange(GroupHeader& g)
{
    StreamHeader& h = m_s.header;
    const uint32_t version = h.version;
    // Under displayMutex, so the render tick never holds a node of the new
    // set with the old size or the other way round.
    auto recreate = [&]() {
        std::lock_guard lock(m_s.displayMutex);
        clearDisplayQueue();
        // Order matters here: waiting nodes return to the free list and the old decoders are
        // destroyed before new ones are created, and the nodes are allocated last, for the new
        // picture size.
        m_port.sound().Reset();
        CPlayPort::destroyDecoders(m_s);
        int32_t error = 0;
        if (!m_port.createDecoders(m_s, error)) {
            if (error)
                m_port.fail(error);
            return false;
        }
        m_port.allocFrameNodes(m_s);
        return true;
    };
    // The version decides how a change is recognised. These versions react to a different format
    // word in any ordinary group, the next case compares width and height and acts on key groups
    // only, and older versions keep their size.
    if (isVersionWithFormatWord(version)) {
        if (g.sizeWord == h.pictureFormat)
            return true;
        h.pictureFormat = g.sizeWord;
        // The raw header bytes are kept in step with the parsed header, and both are updated
        // before the decoders are created again.
        putLe32(m_s.headerBytes + 28, g.sizeWord);
        if (!recreate())
            return false;
    } else if (version >= kVersionSizeInHeader) {
        if ((g.width() == h.width() && g.height() == h.height()) || !isKeyGroup(g.type))
            return true;
        std::lock_guard lock(m_s.displayMutex);
        // The window holds at least one frame header behind the group header.
        const FrameHeader first = FrameHeader::parse(m_s.window + m_s.workPos);
        // Only a key video frame tells whether the new pictures are interlaced. If the group
        // starts with another kind of frame, the flag stays as it was.
        if (first.type == kFrameVideoKey) {
            if (first.flags & kInterlacedFrameFlag)
                h.flags |= kFlagInterlaced;
            else
                h.flags &= ~kFlagInterlaced;
            putLe32(m_s.headerBytes + 36, h.flags);
        }
        h.pictureFormat = g.sizeWord;
        putLe32(m_s.headerBytes + 28, g.sizeWord);
        if (!recreate())
            return false;
    } else {
        return true;
    }
    // Groups that depend on earlier pictures are of no use to the new decoder. The group that
    // brought the change still passes decodeGroup's test if it is a key group.
    m_s.waitForKey.store(true);
    postEncChange();
    return true;
}

// Finds the next plausible group header and leaves workPos right behind it, with the parsed header
// in m_s.group. Returns 1 when the group can be decoded, 0 when there is nothing to decode, for
// instance at the end of a file or without decoders, and -1 on stop.
int DecodeRun::getNextGroup()
{
    int32_t skipped = 0;
    for (;;) {
        applyWindowReset();
        if (StreamState::kWindowBytes - m_s.workPos < kTopUpBytes) {
            if (m_s.stopEvent.isSet())
                return -1;
            topUp();
            if (StreamState::kWindowBytes - m_s.workPos < kTopUpBytes) {
                if (m_s.fileMode)
                    return 0; // end of the file: the group's lock is given back
                // A stream may still deliver more, so the search waits a moment and tries again.
                // Waiting on the stop event rather than sleeping lets a stop end the wait early.
                m_s.stopEvent.wait(1);
                continue;
            }
        }
        if (GroupHeader::looksValid(m_s.window + m_s.workPos))
            break;
        // Resynchronisation moves on byte by byte. This is also how groups that decodeGroup left
        // half read are stepped over, so their remaining bytes enter the loss counters below.
        ++m_s.workPos;
        ++skipped;
        // Over long stretches of bad data the stop event is looked at once per 4096 skipped bytes,
        // which keeps the scan cheap.
        if ((skipped & 0xFFF) == 0 && m_s.stopEvent.isSet())
            return -1;
    }
    GroupHeader g = GroupHeader::parse(m_s.window + m_s.workPos);
    if (skipped) {
        ++m_s.lostBlocks;
        m_s.lostBytes += skipped;
        trace("PORT:%02d,next group is lost %d bytes,total lost block is:%d;total lost data size is:%d\r\n",
              m_port.port(), skipped, m_s.lostBlocks.load(), m_s.lostBytes.load());
    }
    m_s.workPos += kGroupHeaderBytes;
    g.removeBiases();
    m_s.groupRate = g.frameRate;
    // In stream mode the first ordinary key group becomes the zero point. If it carries frame
    // number 5000, a later group with 5003 gets number 3. The raw values must be stored before the
    // subtraction below.
    if (!m_s.fileMode && m_s.needTimeBase && isKeyGroup(g.type) && g.subNumber == kSubOrdinary) {
        m_s.firstStamp.store(g.stamp);
        m_s.firstFrameNumber.store(g.frameNumber);
        m_s.needTimeBase = false;
    }
    g.frameNumber = wrapSub(g.frameNumber, m_s.firstFrameNumber.load());
    g.stamp = wrapSub(g.stamp, m_s.firstStamp.load());
    m_s.group = g;
    // This comes after workPos has moved past the group header, because sizeChange reads the first
    // frame header at workPos.
    if (g.subNumber == kSubOrdinary && m_s.decodersReady.load() && !sizeChange(m_s.group))
        return 0;
    return m_s.decodersReady.load() ? 1 : 0;
}

uint8_t* DecodeRun::pictureAt(int32_t index) const
{
    return m_s.decoderOutput.data() + size_t(index) * size_t(pictureBytes());
}

// After one piece did not fit, later pieces are refused even if they are small enough, so the
// record cannot have a gap in its middle. Comparing with the space left avoids adding up lengths
// that might overflow.
bool DecodeRun::appendOriginal(const uint8_t* data, int32_t length)
{
    if (m_originalOverflow || length > int32_t(m_s.original.size()) - m_originalLength) {
        m_originalOverflow = true;
        return false;
    }
    std::memcpy(m_s.original.data() + m_originalLength, data, size_t(length));
    m_originalLength += length;
    return true;
}

void DecodeRun::deliverAudio(int32_t bytes, int32_t blockIndex)
{
    // The exchange takes the whole request at once and its size does not matter: -3 drops one
    // block and +3 plays one block twice, after which the counter is 0 again.
    const int32_t skip = m_port.audioSkipCount.exchange(0);
    if (skip < 0)
        return; // one audio block dropped
    deliverAudioBlock(bytes, blockIndex);
    if (skip > 0)
        deliverAudioBlock(bytes, blockIndex); // played twice
}

void DecodeRun::deliverAudioBlock(int32_t bytes, int32_t blockIndex)
{
    const GroupHeader& g = m_s.group;
    // A block of another size gets type 0. The audio callback is then skipped, but the block is
    // still queued as sound.
    const int32_t type = bytes == 640 ? kAudioType640 : bytes == 1280 ? kAudioType1280 : 0;
    if (m_port.deliverWithOriginal.load()) {
        // A decode callback takes the block for itself: the return below means no audio callback
        // and no sound output. The buffered callback further down gets a copy, and the block
        // continues on its way.
        if (MorvikDecodeCallback cb = m_port.decodeCallback.load()) {
            // Here the time within the group assumes 25 blocks a second, whatever the picture
            // rate: block 5 adds 320 / 25 = 12 units. The stamp for the audio callback and the
            // sound queue uses the group's rate instead.
            MorvikFrameInfo info{0, 0, stampToMs(wrapAdd(g.stamp, 64 * blockIndex / 25)), type, 0};
            if (live())
                cb(m_port.port(), m_s.pcm.data(), bytes, &info, m_port.decodeUser.load(), 0);
            return;
        }
        if (MorvikDecodeCallback ex = m_port.decodeExCallback.load()) {
            uint8_t* buffer = m_port.decodeExBuffer.load();
            if (buffer && m_port.decodeExSize.load() >= bytes && live()) {
                std::memcpy(buffer, m_s.pcm.data(), size_t(bytes));
                MorvikFrameInfo info{0, 0, stampToMs(wrapAdd(g.stamp, 64 * blockIndex / 25)), type, 0};
                ex(m_port.port(), buffer, bytes, &info, m_port.decodeExUser.load(), 0);
            }
        }
        // The audio callback sees each 40 ms block as decoded, then it is
        // queued at the sound output.
        const int32_t stamp = wrapAdd(g.stamp, g.frameRate ? 64 * blockIndex / g.frameRate : 64 * blockIndex);
        MorvikAudioCallback acb = m_port.audioCallback.load();
        if (acb && type && live())
            acb(m_port.port(), m_s.pcm.data(), bytes, stampToMs(stamp), type, m_port.audioUser.load());
        m_port.queueSound(m_s.pcm.data(), stamp);
    }
}

// The counters move only after a successful decode. The group's block count becomes decodeGroup's
// result, so sound takes precedence over pictures there.
bool DecodeRun::decodeAudio(const FrameHeader& fh, int32_t blockIndex, int32_t& blocks)
{
    int32_t outBytes = 0;
    if (!CPlayPort::decodePcm(m_s, m_s.audioFrame.data(), int32_t(fh.payloadLength), fh.type, outBytes))
        return false;
    ++m_s.audioBlocks;
    ++blocks;
    deliverAudio(outBytes, blockIndex);
    return true;
}

void DecodeRun::fillNode(FrameNode* node, int32_t index, int32_t decoded, int32_t expected, bool secondField)
{
    fillFrameNode(m_port, m_s, node, index, decoded, expected, secondField);
}

void DecodeRun::deliverPicture(int32_t index, bool toDecodeCallback)
{
    const GroupHeader& g = m_s.group;
    const int32_t r = g.frameRate;
    const int32_t stamp = wrapAdd(g.stamp, r ? 64 * index / r : 64 * index);
    const int32_t bytes = pictureBytes();
    MorvikFrameInfo info{m_s.paddedWidth.load(), m_s.paddedHeight.load(), stampToMs(stamp), kPictureTypeYv12,
                         g.frameRate};
    // The number stored is that of the group, the same for each of its pictures, converted back to
    // the stream's own numbering. It is set even when no callback is installed.
    m_s.currentFrameNumber.store(absoluteFrameNumber(m_s, g.frameNumber));
    if (toDecodeCallback) {
        // The decode callback gets the picture with its fields separated and filtered in place.
        PictureRoutines& routines = pictureRoutines();
        if (m_s.fieldMode)
            routines.separateFields(pictureAt(index), info.width, info.height, m_s.fieldLine.data(), false);
        routines.filter(pictureAt(index), info.width, info.height, m_port.postLevel.load());
        MorvikDecodeCallback cb = m_port.decodeCallback.load();
        if (cb && live())
            cb(m_port.port(), pictureAt(index), bytes, &info, m_port.decodeUser.load(), 0);
        return;
    }
    // The buffered callback gets an unfiltered copy, and only if the host's buffer can take the
    // whole picture. Otherwise the picture is passed over without an error.
    MorvikDecodeCallback ex = m_port.decodeExCallback.load();
    uint8_t* buffer = m_port.decodeExBuffer.load();
    if (ex && buffer && m_port.decodeExSize.load() >= bytes && live()) {
        std::memcpy(buffer, pictureAt(index), size_t(bytes));
        ex(m_port.port(), buffer, bytes, &info, m_port.decodeExUser.load(), 0);
    }
}

// Result: audio blocks produced, else pictures decoded; -1 when the port stops.
int DecodeRun::decodeGroup()
{
    const int found = getNextGroup();
    if (found <= 0)
        return found;
    const GroupHeader g = m_s.group;
    const int32_t port = m_port.port();
    // The group's frames are left unread. The next getNextGroup scans over them until it meets a
    // valid header.
    if (!isGroupType(g.type)) {
        trace("PORT:%02d,The unKnown group,startcode=%d!\r\n", port, g.type);
        return 0;
    }
    const bool hasVideo =
        m_s.header.systemFormat == kSystemVideo || m_s.header.systemFormat == kSystemVideoAudio;
    const int32_t expected = picturesOfGroup(g.type);
    if (g.type == kGroupKey) {
        if (m_port.decoderPaused.load()) {
            if (MorvikIFrameCallback cb = m_port.iFrameCallback.load(); cb && live())
                cb(port, m_port.iFrameUser.load());
        }
        // The argument is the distance from the start of this key group to the end of the data
        // already taken from the source: with 500 unread bytes in the window it is the group
        // header plus 500.
        m_port.source().trimLastKey(
            uint32_t(kGroupHeaderBytes + std::max(0, StreamState::kWindowBytes - m_s.workPos)));
    }
    // While waiting for a key group, dependent groups are left before capture and before their
    // sound is decoded. A stream without video goes on, since its sound does not depend on key
    // groups.
    if (isDecoderGroupType(g.type) && !isKeyGroup(g.type) && m_s.waitForKey.load() && hasVideo)
        return 0;
    if (isDecoderGroupType(g.type)) {
        // The first value is updated for each decoder group. The other two are unmasked with
        // special3 and keep their earlier values when the marker is absent.
        m_port.specialData[0].store(g.special3);
        if (g.specialMarker == kSpecialMarker) {
            m_port.specialData[1].store(g.special1 ^ g.special3);
            m_port.specialData[2].store(g.special2 ^ g.special3);
        }
    }
    // The group header is captured before its frames, and captureBytes below adds the pieces in
    // reading order.
    m_port.captureGroup(g);
    const MorvikOriginalFrameCallback originalCb = m_port.originalCallback.load();
    m_originalLength = 0;
    m_originalOverflow = false;
    if (originalCb) {
        GroupHeader raw = g;
        const bool override = m_port.overrideBase.load() != 0;
        // getNextGroup made number and stamp relative, so the base is added back before the header
        // is stored: number 3 with a first number of 5000 becomes 5003. The override base, when
        // switched on, takes the place of the stream's first values.
        raw.frameNumber =
            wrapAdd(raw.frameNumber, override ? m_port.overrideFrameNumber.load() : m_s.firstFrameNumber.load());
        raw.stamp = wrapAdd(raw.stamp, override ? m_port.overrideStamp.load() : m_s.firstStamp.load());
        raw.restoreBiases();
        uint8_t bytes[kGroupHeaderBytes];
        raw.store(bytes);
        appendOriginal(bytes, kGroupHeaderBytes);
    }
    const bool userDataGroup = g.special3 == kUserDataGroup;
    int32_t assemblyLength = 0;
    int32_t videoFrames = 0;
    int32_t blocks = 0;
    int32_t audioIndex = 0;
    uint8_t fhBytes[kFrameHeaderBytes];
    // The early returns inside this loop give back the sound blocks produced so far, so sound that
    // was already decoded still counts when the rest of the group is dropped.
    for (int32_t i = 0; i < g.frameCount; ++i) {
        const Read rh = readBytes(fhBytes, kFrameHeaderBytes);
        if (rh == Read::eStop)
            return -1;
        if (rh != Read::eOk)
            return blocks;
        const FrameHeader fh = FrameHeader::parse(fhBytes);
        // For this type the bytes just read are really the beginning of the next group, so they
        // must not be captured as part of this one.
        if (fh.type != kFrameNextGroup)
            m_port.captureBytes(fhBytes, kFrameHeaderBytes);
        if (isAudioFrame(fh.type)) {
            if (originalCb)
                appendOriginal(fhBytes, kFrameHeaderBytes);
            MorvikUserDataCallback udc = m_port.userDataCallback.load();
            // With a callback installed, the first audio frame of a user data group goes to the
            // host instead of the sound decoder, and the group ends there. Any further frames are
            // passed over when the next group is searched.
            if (userDataGroup && udc && fh.payloadLength < uint32_t(kAudioFrameLimit)) {
                const Read r = readBytes(m_s.userDataBuffer.data(), int32_t(fh.payloadLength));
                if (r == Read::eStop)
                    return -1;
                if (r == Read::eOk)
                    m_port.captureBytes(m_s.userDataBuffer.data(), fh.payloadLength);
                if (r == Read::eOk && live())
                    udc(port, m_s.userDataBuffer.data(), int32_t(fh.payloadLength), m_port.userDataUser.load());
                return blocks;
            }
            // Checked before the payload is read, so that an overlong frame cannot run past the
            // audio buffer.
            if (fh.payloadLength >= uint32_t(kAudioFrameLimit))
                return blocks;
            const Read r = readBytes(m_s.audioFrame.data(), int32_t(fh.payloadLength));
            if (r == Read::eStop)
                return -1;
            if (r != Read::eOk)
                return blocks;
            m_port.captureBytes(m_s.audioFrame.data(), fh.payloadLength);
            if (originalCb)
                appendOriginal(m_s.audioFrame.data(), int32_t(fh.payloadLength));
            if (m_s.hasSound && !m_port.decoderPaused.load() && !m_port.separateInput.load()) {
                std::lock_guard lock(m_s.avMutex);
                // Bit value 2 of the stream selection asks for sound at the decode callback. Sound
                // is then decoded even while no sound is playing, unless an original frame
                // callback is installed.
                const bool toCallback = m_port.decodeCallback.load() && (m_port.decodeStream.load() & 2);
                if ((m_port.soundPlaying.load() || toCallback) && !originalCb) {
                    if (!decodeAudio(fh, audioIndex, blocks)) {
                        m_port.fail(MORVIK_ERR_AUDIO_DECODE);
                        return blocks;
                    }
                }
            }
            // Counts blocks that were not decoded too, so the stamp of a later block keeps its
            // place within the group.
            ++audioIndex;
        } else if (isVideoFrame(fh.type)) {
            if (originalCb)
                appendOriginal(fhBytes, kFrameHeaderBytes);
            if (!hasVideo) {
                const Read r = skipBytes(fh.payloadLength);
                if (r == Read::eStop)
                    return -1;
                if (r != Read::eOk)
                    return blocks;
                continue;
            }
            // Two tests are needed: if less than a frame header is left, the subtraction goes
            // negative and turns into a huge unsigned number, which the first test would let pass.
            // The second test catches that case.
            if (fh.payloadLength > uint32_t(m_s.assemblySize - assemblyLength - kFrameHeaderBytes) ||
                m_s.assemblySize - assemblyLength < kFrameHeaderBytes) {
                ++m_s.groupsDropped;
                trace("PORT:%02d,Video frame of %u bytes does not fit the assembly buffer, group dropped\r\n", port,
                      fh.payloadLength);
                return blocks;
            }
            // Frame headers and payloads are laid down one after another, since the decoder gets
            // the whole group as one buffer.
            uint8_t* at = m_s.assembly.data() + assemblyLength;
            std::memcpy(at, fhBytes, kFrameHeaderBytes);
            const Read r = readBytes(at + kFrameHeaderBytes, int32_t(fh.payloadLength));
            if (r == Read::eStop)
                return -1;
            if (r != Read::eOk)
                return blocks;
            assemblyLength += kFrameHeaderBytes + int32_t(fh.payloadLength);
            m_port.captureBytes(at + kFrameHeaderBytes, fh.payloadLength);
            if (originalCb)
                appendOriginal(at + kFrameHeaderBytes, int32_t(fh.payloadLength));
            // A gap in the numbers means the reference pictures are missing: with 9 expected and
            // 12 found, 3 is logged and the decoder waits for a key group. Key groups are exempt
            // because they start afresh, and so are the other frame type settings, where groups
            // are skipped on purpose and the expected number is not kept up.
            if (m_port.checkFrameNumbers.load() && m_s.header.version > kVersionFormatWord1 &&
                m_s.expectedFrameNumber != g.frameNumber && !isKeyGroup(g.type) &&
                m_port.decodeFrameType.load() == 0) {
                m_s.waitForKey.store(true);
                trace("Lost frame num:%d\r\n", wrapSub(g.frameNumber, m_s.expectedFrameNumber));
                return blocks;
            }
            ++videoFrames;
        } else if (fh.type == kFrameNextGroup) {
            trace("PORT:%02d,Group logo number is:%d,real number is:%d\n", port, g.frameCount, i);
            // Step back over the next group's first bytes; the headroom before
            // the window takes them when the header crossed a refill.
            m_s.workPos -= kFrameHeaderBytes;
            std::memcpy(m_s.window + m_s.workPos, fhBytes, kFrameHeaderBytes);
            break;
        } else {
            // The length behind an unknown frame type cannot be relied on, so the group is left
            // here and the search for the next header does the rest.
            if (m_port.skipErrorData.load())
                m_s.waitForKey.store(true);
            trace("PORT:%02d,CHECK bad block!\r\n", port);
            return blocks;
        }
    }
    if (originalCb && m_originalOverflow) {
        ++m_s.groupsDropped;
        trace("PORT:%02d,Original frame buffer over, group not delivered\r\n", port);
    }
    // The record goes out before the checks on pictures below, so the host also gets groups that
    // are not decoded. Its data lies in a buffer that the next group overwrites, so it is valid
    // only during the callback.
    if (originalCb && !m_originalOverflow && live()) {
        MorvikOriginalFrame record{m_s.original.data(), m_originalLength, g.frameCount, g.subNumber};
        originalCb(port, &record, m_port.originalUser.load());
    }
    // Nothing is decoded while paused, but a key group still clears waitForKey. Otherwise the
    // dependent groups after it would return early and not reach capture or the original callback.
    if (m_port.decoderPaused.load()) {
        if (isKeyGroup(g.type))
            m_s.waitForKey.store(false);
        return blocks;
    }
    // After a complete group the next byte must begin another group; anything else means the
    // lengths did not add up, and the pictures are dropped. An empty window gives nothing to
    // compare and passes.
    if (m_s.workPos < StreamState::kWindowBytes && m_s.window[m_s.workPos] != kGroupMarker) {
        trace("PORT:%02d;Lost data!\r\n", port);
        if (m_port.skipErrorData.load())
            m_s.waitForKey.store(true);
        return blocks;
    }
    const MorvikDecodeCallback decodeCb = m_port.decodeCallback.load();
    // The decoder is given complete groups only. Bit value 1 of the stream selection asks for
    // pictures at the decode callback; without it, an installed callback gets sound alone.
    if (videoFrames != expected || !m_s.videoActive.load() || (decodeCb && !(m_port.decodeStream.load() & 1)))
        return blocks;
    int32_t decoded = 0;
    if (!originalCb) {
        if (m_s.video.special)
            m_s.video.special(m_s.videoDecoder, g.specialMarker, g.special1, g.special2);
        const int32_t frameType = m_port.decodeFrameType.load();
        // Setting 1 decodes key groups alone and setting 2 decodes no pictures. The return skips
        // the update of the expected number further down.
        if ((frameType == 1 && g.type != kGroupKey) || frameType == 2)
            return blocks;
        // Settings are applied between groups on the decoding side and only when they changed. The
        // applied value is remembered, and decodeForSeek updates it as well when it changes the
        // level.
        if (const int32_t level = m_port.throwLevel.load(); level != m_s.appliedThrowLevel && m_s.video.throwLevel) {
            m_s.appliedThrowLevel = level;
            m_s.video.throwLevel(m_s.videoDecoder, level);
        }
        if (const int32_t value = m_port.deflash.load(); value != m_s.appliedDeflash && m_s.video.option2) {
            m_s.appliedDeflash = value;
            m_s.video.option2(m_s.videoDecoder, value);
        }
        decoded = m_s.video.decode(m_s.videoDecoder, m_s.assembly.data(), assemblyLength, g.type,
                                   m_s.decoderOutput.data());
        // A negative result becomes 0 and is handled as a decode error below, and the delivery
        // loop cannot go beyond picture index 2.
        decoded = std::clamp(decoded, 0, 3);
        if (g.type == kGroupKey && m_s.userDataEnabled && m_port.watermarkCallback.load() && m_s.video.userDataOn &&
            m_s.video.userDataGet) {
            m_s.video.userDataOn(m_s.videoDecoder, 1);
            const uint8_t* block = nullptr;
            const int32_t length = m_s.video.userDataGet(m_s.videoDecoder, &block);
            if (block && (length == kSignedUserDataBytes || length == kUserDataBlockBytes)) {
                std::memcpy(m_s.userDataBlock.data(), block, kUserDataBlockBytes);
                // A block of 64 bytes carries no signature: it fails a check.
                int32_t verified = 1;
                // Without checking, the block is reported as verified. With checking, the second
                // 64 bytes must be a valid signature over the first 64; a shorter block is
                // rejected before its signature is read.
                if (m_s.verifyUserData)
                    verified = length >= kSignedUserDataBytes &&
                                       VerifyWatermark(watermarkPublicKey(), block, kUserDataBlockBytes,
                                                       block + kUserDataBlockBytes, kUserDataBlockBytes)
                                   ? 1
                                   : 0;
                if (decoded > 0 && live()) {
                    MorvikWatermark record{m_s.userDataBlock.data(), kUserDataBlockBytes, g.frameNumber, verified, 0};
                    if (MorvikWatermarkCallback wcb = m_port.watermarkCallback.load())
                        wcb(port, &record, m_port.watermarkUser.load());
                }
            }
        }
        // The host learns how many pictures the decoder left out: 2 when one of three was decoded.
        if (decoded > 0 && decoded < expected) {
            if (MorvikThrowCallback tcb = m_port.throwCallback.load(); tcb && live())
                tcb(port, expected - decoded, m_port.throwUser.load());
        }
    } else if (m_port.deliverWithOriginal.load()) {
        m_s.expectedFrameNumber = wrapAdd(g.frameNumber, expected);
        m_s.picturesDecoded += uint32_t(expected);
        if (isKeyGroup(g.type))
            m_s.waitForKey.store(false);
        return blocks ? blocks : expected;
    }
    // Set even when decoding failed, so that the following group is not also reported as a gap in
    // the numbers.
    m_s.expectedFrameNumber = wrapAdd(g.frameNumber, expected);
    if (decoded == 0) {
        // With an original callback but no further delivery nothing was decoded, so 0 pictures is
        // no error in that case.
        if (!originalCb && m_s.videoActive.load()) {
            trace("PORT:%02d,Expend Video error!\r\n", port);
            m_port.fail(MORVIK_ERR_VIDEO_DECODE);
        }
        return blocks;
    }
    m_s.picturesDecoded += uint32_t(decoded);
    if (isKeyGroup(g.type))
        m_s.waitForKey.store(false);
    const bool fieldPlay = m_port.playMode.load() && m_s.fieldMode;
    for (int32_t i = 0; i < decoded; ++i) {
        if (decodeCb) {
            deliverPicture(i, true);
            continue;
        }
        {
            std::lock_guard lock(m_s.displayMutex);
            // A free node is preferred. If there is none, the oldest waiting picture gives up its
            // node, so in real-time play the newest pictures win and the delay does not grow.
            FrameNode* node = m_s.freeNodes.removeHead();
            if (!node) {
                node = m_s.displayQueue.removeHead();
                if (node)
                    trace("PORT:%02d,throw video frame for new data!!!\r\n", port);
            }
            if (!node)
                node = m_s.freeNodes.removeHead();
            if (!node) {
                trace("PORT:%02d,!!!All list count is 0.\r\n", port);
                break;
            }
            // As with sound, the exchange takes the whole request, and its size beyond the sign is
            // ignored. A negative request also skips deliverPicture for this picture.
            const int32_t repeat = m_port.repeatRequest.exchange(0);
            if (repeat < 0) {
                m_s.freeNodes.addTail(node); // dropped: presentation gains one frame
                continue;
            }
            fillNode(node, i, decoded, expected, false);
            m_s.displayQueue.addTail(node);
            if (repeat > 0) {
                // Shown twice: presentation falls back by one frame.
                if (FrameNode* again = m_s.freeNodes.removeHead()) {
                    fillNode(again, i, decoded, expected, false);
                    m_s.displayQueue.addTail(again);
                }
            }
            if (fieldPlay) {
                // The second field is queued directly behind the first under the same lock, so the
                // render side cannot find a picture with half of its fields queued.
                FrameNode* second = m_s.freeNodes.removeHead();
                if (!second)
                    second = m_s.displayQueue.removeHead();
                if (second) {
                    fillNode(second, i, decoded, expected, true);
                    m_s.displayQueue.addTail(second);
                }
            }
        }
        // Called after displayMutex has been released, so a slow host callback does not hold up
        // rendering.
        deliverPicture(i, false);
    }
    ++m_s.groupsDecoded;
    return blocks ? blocks : decoded;
}

void DecodeRun::run()
{
    m_s.decodeThreadId = std::this_thread::get_id();
    {
        // Seeks move the window under the same lock.
        std::unique_lock lock(m_s.readMutex, std::chrono::milliseconds(1000));
        refill();
    }
    int32_t round = 0;
    while (!m_s.stopEvent.isSet()) {
        // The wait is limited to 10 ms so that a stop is noticed even if play is never started.
        if (!m_s.startEvent.wait(10))
            continue;
        if (m_port.frameStepMode.load()) {
            oxp::sleepMs(1); // backward steps decode on the caller's thread
            continue;
        }
        // A stream opened in mode 1 is treated like a file: decoding waits for room. In the other
        // stream modes data keeps coming, so decoding does not wait and old pictures are
        // overwritten instead.
        const bool realTime = !m_s.fileMode && m_s.streamOpenMode != 1;
        const bool separate = m_port.separateInput.load();
        // At least 6 blocks may be queued even when there are few picture nodes. soundStep uses
        // the same limit to empty a queue that is not being played.
        const uint32_t soundLimit = uint32_t(std::max(m_s.nodeCount, 6));
        int result = 0;
        if (realTime) {
            result = decodeGroup();
        } else {
            // Buffered data waits for free nodes and for room in the sound
            // queue, so nothing decoded is dropped for want of either.
            const int32_t freeCount = m_s.freeNodes.count();
            if (freeCount > m_s.reservedNodes && (separate || m_port.sound().Queued() < soundLimit)) {
                std::unique_lock lock(m_s.readMutex, std::chrono::milliseconds(1000));
                // If a seek holds the lock for more than a second the round passes without
                // decoding, and the loop tries again.
                if (lock)
                    result = decodeGroup();
            } else {
                oxp::sleepMs(1);
            }
        }
        if (result < 0)
            break;
        if (!separate)
            soundStep(soundLimit); // the audio thread does this for separate input
        // Gives up the processor for a moment every fifth round, so that an uninterrupted supply
        // of data does not keep the loop busy without a break.
        if (++round % 5 == 0)
            oxp::sleepMs(1);
    }
    trace("PORT:%02d,Exit main decode thread\r\n", m_port.port());
}

void DecodeRun::soundStep(uint32_t soundLimit)
{
    std::lock_guard lock(m_s.avMutex);
    CWaveOut& sound = m_port.sound();
    if (m_port.soundPlaying.load()) {
        // Sound that already runs needs nothing here, and while the port is paused held sound
        // stays held.
        if (!m_port.audioWaiting.load() || m_port.paused.load())
            return;
        if (sound.Queued() > 0) {
            trace("PORT:%02d,Play sound!\r\n", m_port.port());
            sound.Restart();
            m_port.audioWaiting.store(0);
        } else if (m_s.freeNodes.count() <= m_s.reservedNodes && m_port.syncToAudio.load()) {
            // Pictures wait for sound that does not come: let decoding go on.
            clearDisplayQueue();
        }
    } else if (sound.Queued() >= soundLimit) {
        // Without this, blocks left in the queue after sound was switched off would hold it at the
        // limit, and buffered decoding, which waits for room there, would stand still.
        sound.Reset();
    }
}

// The caller moves the file position first. Unread bytes and a pending reset belong to the old
// position and are dropped, so the reset cannot later wipe the new data.
bool DecodeRun::refillAtFilePosition()
{
    m_s.windowResetRequested.store(false);
    m_s.workPos = StreamState::kWindowBytes;
    return refill();
}

// Decodes group after group until QueuePicturesForSeek yields the wanted picture. The node
// returned is in neither list, so the caller has to present it and give it back. Null means stop,
// end of data, an error, or that the target was passed.
FrameNode* DecodeRun::decodeForSeek(int32_t target, CPlayPort::SeekKind kind)
{
    const bool byFrame = kind == CPlayPort::SeekKind::eFrameNumber;
    const int32_t port = m_port.port();
    FrameNode* result = nullptr;
    const bool hasVideo =
        m_s.header.systemFormat == kSystemVideo || m_s.header.systemFormat == kSystemVideoAudio;
    for (int32_t round = 0; !result; ++round) {
        if (m_s.stopEvent.isSet())
            break;
        if (getNextGroup() <= 0)
            break;
        const GroupHeader g = m_s.group;
        m_s.expectedFrameNumber = 0;
        if (g.special3 == kUserDataGroup) {
            m_s.lostBytes += kGroupHeaderBytes; // stepped over: its frames resync
            continue;
        }
        const bool audioGroup = g.subNumber != kSubOrdinary && m_s.header.magic != kMagicMpeg4;
        // Frame seeks call a group far when it begins more than 6 pictures early: for target 100,
        // group 93 is far and 94 is not. Time seeks use 64 units, one second. The 64-bit sums
        // cannot overflow near the end of the range.
        const bool far = byFrame ? int64_t(g.frameNumber) + 6 < target : int64_t(g.stamp) + 64 < target;
        if (m_s.video.throwLevel) {
            m_s.appliedThrowLevel = far ? 0 : 2;
            m_s.video.throwLevel(m_s.videoDecoder, m_s.appliedThrowLevel);
        }
        const int32_t expected = picturesOfGroup(g.type);
        if (!audioGroup && expected == 0) {
            trace("PORT:%02d,The unKnown group,startcode=%d!\r\n", port, g.type);
            break;
        }
        if (isDecoderGroupType(g.type)) {
            m_port.specialData[0].store(g.special3);
            if (g.specialMarker == kSpecialMarker) {
                m_port.specialData[1].store(g.special1 ^ g.special3);
                m_port.specialData[2].store(g.special2 ^ g.special3);
            }
        }
        int32_t assemblyLength = 0;
        int32_t videoFrames = 0;
        bool failed = false;
        uint8_t fhBytes[kFrameHeaderBytes];
        // Setting failed ends the whole seek, while a plain break merely ends this group. An
        // incomplete group then misses the expected picture count and the search moves on to the
        // next one.
        for (int32_t i = 0; i < g.frameCount && !failed; ++i) {
            if (readBytes(fhBytes, kFrameHeaderBytes) != Read::eOk) {
                failed = true;
                break;
            }
            const FrameHeader fh = FrameHeader::parse(fhBytes);
            const bool video = isVideoFrame(fh.type);
            // Sound is not decoded during a seek. Video frames inside an audio group, or in a
            // stream without video, are stepped over in the same way.
            if (isAudioFrame(fh.type) || (video && (audioGroup || !hasVideo))) {
                if (fh.payloadLength >= uint32_t(kAudioFrameLimit) && !video)
                    break;
                if (skipBytes(fh.payloadLength) != Read::eOk)
                    failed = true;
            } else if (video) {
                if (m_s.assemblySize - assemblyLength < kFrameHeaderBytes ||
                    fh.payloadLength > uint32_t(m_s.assemblySize - assemblyLength - kFrameHeaderBytes)) {
                    failed = true;
                    break;
                }
                uint8_t* at = m_s.assembly.data() + assemblyLength;
                std::memcpy(at, fhBytes, kFrameHeaderBytes);
                if (readBytes(at + kFrameHeaderBytes, int32_t(fh.payloadLength)) != Read::eOk) {
                    failed = true;
                    break;
                }
                assemblyLength += kFrameHeaderBytes + int32_t(fh.payloadLength);
                ++videoFrames;
            } else {
                trace("PORT:%02d,CHECK bad block!\r\n", port);
                break;
            }
        }
        if (failed)
            break;
        if (!audioGroup && videoFrames == expected && m_s.videoActive.load()) {
            if (m_s.video.special)
                m_s.video.special(m_s.videoDecoder, g.specialMarker, g.special1, g.special2);
            int32_t decoded = m_s.video.decode(m_s.videoDecoder, m_s.assembly.data(), assemblyLength, g.type,
                                               m_s.decoderOutput.data());
            decoded = std::clamp(decoded, 0, 3);
            if (decoded == 0) {
                m_port.fail(MORVIK_ERR_VIDEO_DECODE);
                break;
            }
            m_s.picturesDecoded += uint32_t(decoded);
            if (isKeyGroup(g.type))
                m_s.waitForKey.store(false);
            m_s.expectedFrameNumber = wrapAdd(g.frameNumber, expected);
            // Null here means that the group lies before the target or did not contain it. Its
            // pictures were still decoded, because later groups build on them.
            result = m_port.QueuePicturesForSeek(m_s, decoded, target, kind);
            if (result)
                break;
        }
        if (round % 2)
            oxp::sleepMs(1);
        // Ends the search once the groups have passed the target: beyond the frame number, or more
        // than one second beyond the time.
        if (!(byFrame ? g.frameNumber <= target : int64_t(g.stamp) <= int64_t(target) + 64))
            break;
    }
    const int32_t level = m_port.throwLevel.load();
    // The seek changed the decoder's level for its own purposes; the port's setting is put back on
    // the normal way out of the loop, whether or not a picture was found.
    if (m_s.video.throwLevel) {
        m_s.appliedThrowLevel = level;
        m_s.video.throwLevel(m_s.videoDecoder, level);
    }
    return result;
}

} // namespace

// Stores a picture at the tail of the free list without queueing it for display. Its content stays
// there until the node is reused, and QueuePicturesForSeek takes its result from that tail. In
// field play both fields are stored, the second one last.
void CPlayPort::RefillPicture(StreamState& s, int32_t index)
{
    std::lock_guard lock(s.displayMutex);
    const bool fieldPlay = playMode.load() && s.fieldMode;
    for (int field = 0; field < (fieldPlay ? 2 : 1); ++field) {
        FrameNode* node = s.displayQueue.removeTail();
        if (!node)
            node = s.freeNodes.removeHead();
        if (!node)
            return;
        fillFrameNode(*this, s, node, index, 1, 1, field == 1);
        s.freeNodes.addTail(node);
    }
}

// Decides for each decoded picture whether it precedes the target, is the target or follows it. In
// a frame seek to 101 with a group of 100 to 102, picture 100 is kept in the free list, 101 is
// returned and 102 is queued for the play that follows.
FrameNode* CPlayPort::QueuePicturesForSeek(StreamState& s, int32_t count, int32_t target, SeekKind kind)
{
    const int32_t expected = picturesOfGroup(s.group.type);
    auto queue = [&](int32_t index) {
        std::lock_guard lock(s.displayMutex);
        FrameNode* node = s.freeNodes.removeHead();
        if (!node)
            node = s.displayQueue.removeHead();
        if (!node)
            return;
        fillFrameNode(*this, s, node, index, count, expected, false);
        s.displayQueue.addTail(node);
    };
    if (kind == SeekKind::eTime) {
        // A time seek works by whole groups: if the group begins before the target its pictures
        // are only kept and the search goes on. Otherwise they are queued and the head is
        // returned, which is the group's first picture because the callers emptied the queue
        // beforehand.
        if (s.group.stamp < target) {
            for (int32_t i = 0; i < count; ++i)
                RefillPicture(s, i);
            return nullptr;
        }
        for (int32_t i = 0; i < count; ++i)
            queue(i);
        std::lock_guard lock(s.displayMutex);
        return s.displayQueue.removeHead();
    }
    FrameNode* result = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = wrapAdd(s.group.frameNumber, i);
        if (number < target) {
            RefillPicture(s, i);
        } else if (number > target) {
            queue(i);
        } else {
            RefillPicture(s, i);
            std::lock_guard lock(s.displayMutex);
            result = s.freeNodes.removeTail();
        }
    }
    return result;
}

// The search reads through the port's own file and so moves its position. Callers must seek again
// before they refill the window.
bool CPlayPort::findKeyGroup(StreamState& s, uint32_t from, GroupHeader& g, uint32_t& position)
{
    if (!m_file.seekTo(from))
        return false;
    GroupSearch search(m_port, s.header, s.firstFrameNumber.load(), s.firstStamp.load(), nullptr);
    auto window = std::make_unique<ReadWindow>(m_file);
    return search.readIndexGroup(*window, g, false) && window->filePosition(position);
}

int32_t CPlayPort::SetPlayPos(float position)
{
    // Written as a negated comparison so that a NaN is refused together with negative values.
    if (!(position >= 0.0f)) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    auto s = stream();
    if (!m_fileMode.load() || (s && !s->fileMode)) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0;
    }
    if (!m_playing.load() || !s) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    uint32_t target = 0;
    // Values above 1 are byte positions and values up to 1 are fractions of the file. 4294967040
    // is the largest float below 2^32 and equals 0xFFFFFF00; from there on the cast is replaced by
    // the constant, as a larger value would not fit.
    if (position > 1.0f) {
        target = position >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(position);
    } else {
        target = uint32_t(double(m_fileSize) * double(position));
        // A fraction near 1 would land behind the last key group, where nothing could be decoded,
        // so it is pulled back to that group.
        if (m_ends.lastKeyPosition && target >= m_ends.lastKeyPosition)
            target = m_ends.lastKeyPosition;
    }
    target = std::max(target, m_ends.dataStart);
    // The lock keeps the decode thread out of the file and the window while both are moved. If it
    // cannot be had within a second, the call returns 0 and nothing has changed.
    std::unique_lock lock(s->readMutex, std::chrono::milliseconds(1000));
    if (!lock)
        return 0;
    PlayToken token;
    DecodeRun run(*this, *s, token);
    s->waitForKey.store(true);
    GroupHeader g;
    uint32_t at = 0;
    const bool found = findKeyGroup(*s, target, g, at);
    // Goes to the start of the key group found, or to the raw target if there is none. In that
    // case decoding waits for the next key group, as requested above.
    if (!m_file.seekTo(found ? at : target) || !run.refillAtFilePosition())
        return 0;
    run.emptyDisplayQueue();
    if (!audioWaiting.load())
        m_sound->Reset();
    // While paused, the picture on the screen would stay the old one. A time target of 0 accepts
    // the first group that decodes and shows its first picture.
    if (found && paused.load()) {
        if (FrameNode* node = run.decodeForSeek(0, SeekKind::eTime)) {
            presentNode(*s, node);
            s->recycleNode(node);
        }
    }
    trace("PORT:%02d,File percent :%f;\r\n", m_port, double(position));
    return 1;
}

float CPlayPort::GetPlayPos()
{
    auto s = stream();
    if (!m_fileMode.load() || (s && !s->fileMode)) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return 0.0f;
    }
    if (!m_playing.load() || !s || m_fileSize == 0) {
        fail(MORVIK_ERR_STATE);
        return 0.0f;
    }
    // The result is the file's reading position. It runs ahead of the picture on the screen by
    // what the window and the display queue hold.
    std::unique_lock lock(s->readMutex, std::chrono::milliseconds(1000));
    uint32_t at = 0;
    if (!lock || !m_file.position(at))
        return 0.0f;
    return float(double(at) / double(m_fileSize));
}

// Finds the file position of a key group at or before a stamp by interpolating between two known
// points, then stepping back. It is used when no finished file index exists, and the caller holds
// readMutex.
bool CPlayPort::timeSearch(StreamState& s, uint32_t target, uint32_t& groupPosition)
{
    uint32_t lowPos = 0;
    uint32_t lowStamp = 0;
    uint32_t highPos = m_fileSize;
    uint32_t highStamp = uint32_t(m_ends.fileTime);
    // A file time of 0 (one group, or constant stamps) gives no rate: the
    // search takes the key group at the lower bound.
    uint32_t probe = highStamp ? uint32_t(std::min<uint64_t>(uint64_t(m_fileSize / highStamp) * target, m_fileSize))
                               : 0;
    bool found = false;
    // Bounds the number of file searches: if eleven probes do not come close enough, the time seek
    // fails.
    for (int32_t probes = 1; probes <= 11 && !found; ++probes) {
        if (s.stopEvent.isSet())
            return false;
        GroupHeader g;
        uint32_t f = highPos;
        uint32_t st = highStamp;
        if (findKeyGroup(s, probe, g, f))
            st = uint32_t(g.stamp);
        else
            f = highPos;
        const int64_t distance = int64_t(st) - int64_t(target);
        // Within 64 units, one second, is close enough. A probe that found no key group took over
        // the upper bound's stamp and so ends the search here as well.
        if (st == highStamp || (distance <= 64 && distance >= -64)) {
            highPos = f;
            highStamp = st;
            found = true;
        } else if (st >= target) {
            highPos = f;
            highStamp = st;
            // Equal stamps would make the division below divide by zero, and a position that no
            // longer moves cannot improve the result.
            if (st == lowStamp || f <= lowPos) {
                found = true;
                break;
            }
            probe = lowPos + (f - lowPos) / (st - lowStamp) * (target - lowStamp);
        } else {
            lowPos = f;
            lowStamp = st;
            if (highStamp == st || highPos <= f) {
                found = true;
                break;
            }
            // Assumes an even data rate between the bounds: from byte 1000000 at stamp 1000 to
            // byte 6400000 at stamp 6400 there are 1000 bytes per unit, so target 3200 is probed
            // at byte 3200000.
            probe = f + (highPos - f) / (highStamp - st) * (target - st);
        }
    }
    if (!found)
        return false;
    // Back off until a key group at or before the target.
    uint32_t p = highPos;
    for (;;) {
        // The first step back is taken even after an exact hit. Once the start of the file is
        // reached, the first key group is accepted whatever its stamp.
        p = p > 50000 ? p - 50000 : 0;
        GroupHeader g;
        uint32_t at = 0;
        if (!findKeyGroup(s, std::max(p, m_ends.dataStart), g, at))
            return false;
        groupPosition = at;
        oxp::sleepMs(1);
        if (uint32_t(g.stamp) <= target || p == 0)
            return true;
    }
}

// Returning a shared pointer keeps the stream state alive for the rest of the caller's work, even
// if play stops meanwhile.
std::shared_ptr<StreamState> CPlayPort::playingFile()
{
    auto s = stream();
    if (!m_playing.load() || !s) {
        fail(MORVIK_ERR_STATE);
        return nullptr;
    }
    if (!s->fileMode) {
        fail(MORVIK_ERR_NEEDS_FILE_MODE);
        return nullptr;
    }
    return s;
}

int32_t CPlayPort::SetPlayedTimeEx(uint32_t ms)
{
    auto s = playingFile();
    if (!s)
        return 0;
    // Milliseconds become 1/64 second units, so 1500 ms is 96, and times past the end are limited
    // to the file's length. The product is taken in 64 bits because large times would overflow.
    const uint32_t target =
        std::min(uint32_t(uint64_t(ms) * 64 / 1000), uint32_t(std::max<int32_t>(m_ends.fileTime, 0)));
    std::unique_lock lock(s->readMutex, std::chrono::milliseconds(1000));
    if (!lock)
        return 0;
    PlayToken token;
    DecodeRun run(*this, *s, token);
    run.emptyDisplayQueue();
    if (!audioWaiting.load())
        m_sound->Reset();
    uint32_t position = 0;
    auto index = fileIndex();
    // The acquire load makes the index entries written before the ready flag visible to this
    // thread. Until the flag is set, the file itself is searched.
    if (index && index->ready.load(std::memory_order_acquire)) {
        KeyFrameEntry e;
        if (!index->atOrBefore(target, false, e))
            return 0;
        position = e.position;
    } else if (!timeSearch(*s, target, position)) {
        return 0;
    }
    if (!m_file.seekTo(position) || !run.refillAtFilePosition())
        return 0;
    FrameNode* node = run.decodeForSeek(int32_t(target), SeekKind::eTime);
    if (!node)
        return 0;
    // Holds off the display side while this picture is presented and its node goes back into
    // circulation.
    std::lock_guard display(s->displayMutex);
    presentNode(*s, node);
    s->recycleNode(node);
    return 1;
}

int32_t CPlayPort::SetCurrentFrameNum(uint32_t number)
{
    auto s = playingFile();
    if (!s)
        return 0;
    std::unique_lock lock(s->readMutex, std::chrono::milliseconds(1000));
    if (!lock)
        return 0;
    auto index = fileIndex();
    if (!index || !index->ready.load(std::memory_order_acquire)) {
        fail(MORVIK_ERR_STATE);
        return 0;
    }
    // The queue is emptied before decoding so that pictures from the old position are not shown
    // after the new one.
    clearDisplayQueue(*s);
    if (!audioWaiting.load())
        m_sound->Reset();
    FrameNode* node = decodeToFrame(*s, number);
    if (!node) {
        fail(MORVIK_ERR_ARGUMENT);
        return 0;
    }
    presentNode(*s, node);
    // Put at the head, this node is the next to be reused. The earlier pictures that the seek
    // stored at the tail of the free list last longer that way.
    s->freeNodes.addHead(node);
    return 1;
}

// Needs the finished index and a caller that holds readMutex. It starts at the key group at or
// before the frame and decodes forward, and the caller owns the node returned.
FrameNode* CPlayPort::decodeToFrame(StreamState& s, uint32_t number)
{
    auto index = fileIndex();
    if (!index || !index->ready.load(std::memory_order_acquire))
        return nullptr;
    KeyFrameEntry e;
    if (!index->atOrBefore(number, true, e))
        return nullptr;
    const uint32_t position = e.position;
    PlayToken token;
    DecodeRun run(*this, s, token);
    if (!m_file.seekTo(position) || !run.refillAtFilePosition())
        return nullptr;
    // Larger numbers are capped because the target is signed; without the cap they would turn
    // negative.
    return run.decodeForSeek(int32_t(std::min<uint32_t>(number, 0x7FFFFFFF)), SeekKind::eFrameNumber);
}

void CPlayPort::clearDisplayQueue(StreamState& s)
{
    PlayToken token;
    DecodeRun run(*this, s, token);
    run.emptyDisplayQueue();
}

bool CPlayPort::decodePcm(StreamState& s, const uint8_t* frame, int32_t length, int32_t type, int32_t& outBytes)
{
    outBytes = 0;
    if (s.channels == 1) {
        if (s.audio.decode(s.audioDecoder[0], frame, length, s.pcm.data(), &outBytes, type) != 1)
            return false;
    } else {
        // Two channels arrive as the two halves of one payload, and each half has its own decoder
        // so that their states do not mix.
        const int32_t half = length / 2;
        int32_t outLeft = 0;
        int32_t outRight = 0;
        if (s.audio.decode(s.audioDecoder[0], frame, half, s.channelPcm[0].data(), &outLeft, type) != 1 ||
            s.audio.decode(s.audioDecoder[1], frame + half, half, s.channelPcm[1].data(), &outRight, type) != 1)
            return false;
        // Interleave sample rate / 25 samples of each channel.
        const int32_t samples =
            std::min({s.sampleRate / 25, outLeft / 2, outRight / 2, int32_t(s.pcm.size() / 4)});
        const auto* l = reinterpret_cast<const uint8_t*>(s.channelPcm[0].data());
        const auto* r = reinterpret_cast<const uint8_t*>(s.channelPcm[1].data());
        uint8_t* out = s.pcm.data();
        // Samples are 16 bits wide: left goes to bytes 0 and 1 of each group of four, right to
        // bytes 2 and 3. At a sample rate of 8000 this makes 320 pairs, 1280 bytes, or fewer if
        // one channel decoded short.
        for (int32_t i = 0; i < samples; ++i) {
            std::memcpy(out + 4 * i, l + 2 * i, 2);
            std::memcpy(out + 4 * i + 2, r + 2 * i, 2);
        }
        outBytes = samples * 4;
    }
    // The count reported by the decoder is limited to the PCM buffer, since the delivery code
    // reads that many bytes from it.
    outBytes = std::clamp<int32_t>(outBytes, 0, int32_t(s.pcm.size()));
    return true;
}

// The shared pointers are taken by value so that stream state and token live as long as the
// thread. The port is a plain pointer and must outlast it.
void CPlayPort::decodeThreadMain(CPlayPort* port, std::shared_ptr<StreamState> s, std::shared_ptr<PlayToken> token)
{
    port->m_decodeThreadId.store(std::this_thread::get_id());
    // The run contains a window-sized buffer, so it is placed on the heap rather than on the
    // thread's stack.
    auto run = std::make_unique<DecodeRun>(*port, *s, *token);
    run->run();
}

} // namespace morvik
