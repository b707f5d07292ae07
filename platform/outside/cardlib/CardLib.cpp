// The simulated decoder cards behind the card library's calls.
#include "platform/outside/cardlib/CardLib.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/DeviceConfig.h"

namespace {

// Simulates decoder cards in memory: nothing is decoded, and a playing channel answers each
// accepted video block with a synthetic picture. One shared Library object holds the card list,
// the channels, the callbacks and the call log, and its mutex serialises the calls. The cards come
// from the device configuration, read by the first call that needs them and kept until
// CardLib_Reset. A caller goes through HW_InitDecDevice, HW_ChannelOpen, a stream open and HW_Play
// in that order before pictures appear; flags on the library and the channel enforce the steps.
// Data inputs share input(), which runs the callbacks only after it has released the lock.
constexpr char kBoardsSection[] = "Boards";
// Lower case because load() lowers each key before comparing; a capital letter here would match
// nothing.
constexpr char kCardKeyPrefix[] = "decodercard";
constexpr int32_t kMaxChannelsPerCard = 16;
constexpr int32_t kStreamHeaderBytes = 40;
// The header word at offset 8 must be at least this before openStream reads a picture size from
// offset 28.
constexpr uint32_t kVersionSizeInHeader = 0x20040308;
constexpr int32_t kDefaultWidth = 352;
constexpr int32_t kDefaultHeight = 288;
constexpr uint32_t kBoardType = 0x0D1C;
constexpr int32_t kFailed = -1;

// State of one decoder channel. Its position in Library::channels is the channel number, and the
// handle is that number plus one.
struct Channel {
    int32_t card = 0;
    bool open = false;
    bool streamOpen = false;
    bool separate = false;
    bool playing = false;
    bool capture = false;
    bool sound = false;
    bool preview = false;
    uint32_t volume = 0;
    int32_t width = kDefaultWidth;
    int32_t height = kDefaultHeight;
    // Restarts at 0 with each stream open, unlike pictureNumber, which runs on until the channel
    // is closed or the device released.
    uint32_t played = 0;
    uint32_t pictureNumber = 0;
    // Empty until the first picture; it outlives the stream, so HW_GetYV12Image still works after
    // a stream close.
    std::vector<uint8_t> lastPicture;
};

// Gives a channel its initial state but keeps its card number, which load() assigned and nothing
// else could restore.
Channel freshChannel(int32_t card)
{
    Channel c;
    c.card = card;
    return c;
}

// All state of the simulation. The mutex is not recursive, so code that holds it must not call
// back into the library's entry points.
struct Library {
    std::mutex lock; // guards everything below
    bool loaded = false;
    std::vector<int32_t> cardChannels; // channels per card
    std::vector<Channel> channels;
    bool deviceOpen = false;
    int32_t refuseInputs = 0;
    CardCaptureCallback decoderCallback = nullptr;
    uintptr_t decoderUser = 0;
    CardCaptureCallback displayCallback = nullptr;
    uintptr_t displayUser = 0;
    std::vector<std::string> log;

    // Fills the card and channel lists once; the caller holds the lock. Setting the flag first
    // means that a configuration without cards is not read again on later calls.
    void load()
    {
        if (loaded)
            return;
        loaded = true;
        const oxp::DeviceConfig config = oxp::DeviceConfig::load();
        for (const auto& e : config.section(kBoardsSection)) {
            std::string key = e.key;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            int count = 0;
            // rfind with position 0 matches only at the start of the key. An entry that fails a
            // test is skipped and uses up no card number.
            if (key.rfind(kCardKeyPrefix, 0) != 0 || !oxp::parseDecimal(e.value, count) || count < 1 ||
                count > kMaxChannelsPerCard)
                continue;
            // Stops at the first card that does not fit, rather than trying smaller ones after it.
            // With 58 channels present, a card of 8 would make 66, above 64, so it and all later
            // entries are left out.
            if (channels.size() + size_t(count) > CARDLIB_MAX_CHANNELS)
                break;
            for (int i = 0; i < count; ++i) {
                Channel c;
                // The card's own entry is appended only after this loop, so the current size is
                // its index. Cards of 4 and 2 channels give channels 0 to 3 card 0 and channels 4
                // and 5 card 1.
                c.card = int32_t(cardChannels.size());
                channels.push_back(c);
            }
            cardChannels.push_back(count);
        }
    }
    // Handle 1 is channel 0, so a zero handle is invalid. Gives null for a channel that is not
    // open; the pointer may be used only while the lock is held.
    Channel* byHandle(int32_t handle)
    {
        const int32_t i = handle - 1;
        if (i < 0 || i >= int32_t(channels.size()) || !channels[size_t(i)].open)
            return nullptr;
        return &channels[size_t(i)];
    }
};

Library& lib()
{
    static Library l;
    return l;
}

// The attribute lets the compiler check the arguments against the format (parameter 2, values from
// 3). It sits on a separate declaration because GCC does not accept it in this place on a
// definition.
void note(Library& l, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one line to the call log, cut to 159 characters; the caller holds the lock.
void note(Library& l, const char* format, ...)
{
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    l.log.emplace_back(line);
}

// Assembles the value from single bytes, so neither the host's byte order nor the alignment of the
// pointer matters.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A call on one open channel: logged, then `body` under the lock.
template <class F>
int32_t onChannel(const char* name, int32_t handle, F&& body)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    // Logged before the handle is looked up, so calls on a bad handle show up in the log too.
    note(l, "%s(%d)", name, handle);
    Channel* c = l.byHandle(handle);
    return c ? body(*c) : kFailed;
}

// Shared by both stream opens. It fails for a short header or when a stream is already open, and
// leaves playing off, so HW_Play must follow.
int32_t openStream(const char* name, int32_t handle, const uint8_t* header, int32_t length, bool separate)
{
    return onChannel(name, handle, [&](Channel& c) {
        if (!header || length < kStreamHeaderBytes || c.streamOpen)
            return kFailed;
        // The size is set back to the default first, so a header without a usable size does not
        // inherit that of the previous stream.
        c.streamOpen = true;
        c.separate = separate;
        c.played = 0;
        c.width = kDefaultWidth;
        c.height = kDefaultHeight;
        if (le32(header + 8) >= kVersionSizeInHeader) {
            // Width is in the low half and height in the high half: 0x024002C0 gives 704 by 576.
            // If either half is zero the default size stays.
            const uint32_t size = le32(header + 28);
            if ((size & 0xFFFF) > 0 && (size >> 16) > 0) {
                c.width = int32_t(size & 0xFFFF);
                c.height = int32_t(size >> 16);
            }
        }
        return 0;
    });
}

// Takes one data block. Under the lock it makes the picture and copies what the callbacks need;
// the callbacks then run unlocked, on the caller's thread.
int32_t input(const char* name, int32_t handle, const uint8_t* data, int32_t length, bool video)
{
    CardCaptureCallback callback = nullptr;
    uintptr_t user = 0;
    CardCaptureCallback display = nullptr;
    uintptr_t displayUser = 0;
    std::vector<uint8_t> picture;
    int32_t channel = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t number = 0;
    int32_t result = kFailed;
    {
        Library& l = lib();
        std::lock_guard lock(l.lock);
        l.load();
        note(l, "%s(%d, %d)", name, handle, length);
        Channel* c = l.byHandle(handle);
        if (!c || !c->streamOpen || !data || length <= 0)
            return kFailed;
        // Only an otherwise valid input uses up a refusal. The answer 0 differs from the -1 of a
        // bad call, and no picture number is spent.
        if (l.refuseInputs > 0) {
            --l.refuseInputs;
            return 0;
        }
        // From here on the block counts as taken in full, even if the channel is not playing or
        // the data is audio and no picture results.
        result = length;
        if (!video || !c->playing)
            return result;
        ++c->played;
        // Incremented before use, so the first picture is number 1.
        number = ++c->pictureNumber;
        width = c->width;
        height = c->height;
        // YV12 needs one and a half bytes per pixel: 352 by 288 gives 152064 bytes. The number is
        // written into the first four bytes afterwards, since this fill covers the whole picture.
        // Picture 300 (0x12C) is filled with 0x2C and starts 2C 01 00 00.
        c->lastPicture.assign(size_t(width) * size_t(height) * 3 / 2, uint8_t(number));
        for (int i = 0; i < 4; ++i)
            c->lastPicture[size_t(i)] = uint8_t(number >> (8 * i));
        if (c->capture) {
            callback = l.decoderCallback;
            user = l.decoderUser;
            display = l.displayCallback;
            displayUser = l.displayUser;
            // A copy, because another thread may replace lastPicture as soon as the lock is
            // released.
            picture = c->lastPicture;
            // The callbacks receive the zero-based channel number, not the handle.
            channel = int32_t(c - l.channels.data());
        }
    }
    // Outside the lock, so a callback may call the library again; under the lock that would
    // deadlock. The stamp advances 40 ms per picture, so picture 3 carries 120.
    if (callback)
        callback(channel, picture.data(), width, height, number * 40, user);
    if (display)
        display(channel, picture.data(), width, height, number * 40, displayUser);
    return result;
}

} // namespace

extern "C" {

// Only counts the channels; it does not open the device, which HW_ChannelOpen requires.
int32_t InitDSPs(void)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "InitDSPs()");
    return int32_t(l.channels.size());
}

int32_t SetDefaultVideoStandard(int32_t standard)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "SetDefaultVideoStandard(%d)", standard);
    return standard == 1 || standard == 2 ? 0 : kFailed;
}

int32_t HW_InitDecDevice(int32_t value)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "HW_InitDecDevice(%d)", value);
    // Without any channel the device stays closed and the result is 0.
    l.deviceOpen = !l.channels.empty();
    return int32_t(l.channels.size());
}

int32_t HW_ReleaseDecDevice(void)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "HW_ReleaseDecDevice()");
    l.deviceOpen = false;
    // Resets the channels in place instead of removing them: old handles stop working, but the
    // channels can be opened again after the next HW_InitDecDevice. Callbacks and log are kept.
    for (Channel& c : l.channels)
        c = freshChannel(c.card);
    return 0;
}

int32_t GetBoardCount(void)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "GetBoardCount()");
    return int32_t(l.cardChannels.size());
}

int32_t GetBoardDetail(int32_t board, CardBoardDetail* details)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "GetBoardDetail(%d)", board);
    if (!details || board < 0 || board >= int32_t(l.cardChannels.size()))
        return kFailed;
    details->boardType = kBoardType;
    details->words[0] = uint32_t(l.cardChannels[size_t(board)]);
    details->words[1] = uint32_t(l.cardChannels[size_t(board)]); // one display output per channel
    details->words[2] = 0x0100;
    details->words[3] = 0x1000 + uint32_t(board);
    return 0;
}

// Defines a call without arguments that succeeds only while the device is open. It need not load
// the cards, because deviceOpen becomes true only in HW_InitDecDevice, which has loaded them.
#define CARDLIB_DEVICE_CALL(name)                       \
    int32_t name(void)                                  \
    {                                                   \
        Library& l = lib();                             \
        std::lock_guard lock(l.lock);                   \
        note(l, #name "()");                            \
        return l.deviceOpen ? 0 : kFailed;              \
    }

int32_t HW_InitDirectDraw(uint64_t window, uint32_t colorKey)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "HW_InitDirectDraw(%llu, 0x%X)", static_cast<unsigned long long>(window), colorKey);
    return l.deviceOpen ? 0 : kFailed;
}

CARDLIB_DEVICE_CALL(HW_ReleaseDirectDraw)
CARDLIB_DEVICE_CALL(HW_RefreshSurface)
CARDLIB_DEVICE_CALL(HW_RestoreSurface)
CARDLIB_DEVICE_CALL(HW_ClearSurface)

int32_t HW_ResetDsp(int32_t card)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "HW_ResetDsp(%d)", card);
    // The card list is empty until some call has loaded it, so before that each card number fails.
    // Channels are left as they are.
    return card >= 0 && card < int32_t(l.cardChannels.size()) ? 0 : kFailed;
}

int32_t HW_SetDspDeadlockMsg(uint64_t window, uint32_t message)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "HW_SetDspDeadlockMsg(%llu, %u)", static_cast<unsigned long long>(window), message);
    return 0;
}

int32_t HW_GetDeviceSerialNo(int32_t handle, uint8_t serial[16])
{
    return onChannel("HW_GetDeviceSerialNo", handle, [&](Channel& c) {
        if (!serial)
            return kFailed;
        // Clears all 16 bytes so that those after the text are defined. Card 1 gives
        // "SIMCARD0001", 11 characters and a terminator.
        std::memset(serial, 0, 16);
        std::snprintf(reinterpret_cast<char*>(serial), 16, "SIMCARD%04d", c.card);
        return 0;
    });
}

int32_t HW_ChannelOpen(int32_t channel, int32_t* handle)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "HW_ChannelOpen(%d)", channel);
    // Opening an open channel fails, so a channel has one owner at a time; on failure the caller's
    // handle is not written.
    if (!handle || !l.deviceOpen || channel < 0 || channel >= int32_t(l.channels.size()) ||
        l.channels[size_t(channel)].open)
        return kFailed;
    l.channels[size_t(channel)].open = true;
    *handle = channel + 1;
    return 0;
}

int32_t HW_ChannelClose(int32_t handle)
{
    return onChannel("HW_ChannelClose", handle, [](Channel& c) {
        // Drops stream, capture switch, last picture and picture number together, so the next
        // owner starts again at picture 1.
        c = freshChannel(c.card);
        return 0;
    });
}

int32_t HW_SetStreamOpenMode(int32_t handle, int32_t mode)
{
    // The mode is checked but not stored.
    return onChannel("HW_SetStreamOpenMode", handle, [&](Channel&) { return mode == 0 || mode == 1 ? 0 : kFailed; });
}

int32_t HW_OpenStream(int32_t handle, const uint8_t* header, int32_t length)
{
    return openStream("HW_OpenStream", handle, header, length, false);
}

int32_t HW_OpenStreamEx(int32_t handle, const uint8_t* header, int32_t length)
{
    return openStream("HW_OpenStreamEx", handle, header, length, true);
}

int32_t HW_InputData(int32_t handle, const uint8_t* data, int32_t length)
{
    return input("HW_InputData", handle, data, length, true);
}

int32_t HW_InputVideoData(int32_t handle, const uint8_t* data, int32_t length)
{
    return input("HW_InputVideoData", handle, data, length, true);
}

int32_t HW_InputAudioData(int32_t handle, const uint8_t* data, int32_t length)
{
    // Audio needs an open stream and can be refused like video, but it makes no picture and does
    // not count as a played frame.
    return input("HW_InputAudioData", handle, data, length, false);
}

int32_t HW_Play(int32_t handle)
{
    return onChannel("HW_Play", handle, [](Channel& c) {
        if (!c.streamOpen)
            return kFailed;
        c.playing = true;
        return 0;
    });
}

int32_t HW_Stop(int32_t handle)
{
    return onChannel("HW_Stop", handle, [](Channel& c) {
        // The stream stays open, so HW_Play can resume without a new header. Stopping a channel
        // that is not playing also succeeds.
        c.playing = false;
        return 0;
    });
}

int32_t HW_CloseStream(int32_t handle)
{
    return onChannel("HW_CloseStream", handle, [](Channel& c) {
        // Playing is cleared as well; otherwise the next stream would deliver pictures before
        // HW_Play. The capture switch stays as it was.
        c.playing = false;
        c.streamOpen = false;
        return 0;
    });
}

int32_t HW_CloseStreamEx(int32_t handle)
{
    return onChannel("HW_CloseStreamEx", handle, [](Channel& c) {
        c.playing = false;
        c.streamOpen = false;
        return 0;
    });
}

int32_t HW_SetDecoderPostProcess(int32_t handle, int32_t on)
{
    return onChannel("HW_SetDecoderPostProcess", handle, [&](Channel&) { return on == 0 || on == 1 ? 0 : kFailed; });
}

int32_t HW_GetPictureSize(int32_t handle, int32_t* width, int32_t* height)
{
    return onChannel("HW_GetPictureSize", handle, [&](Channel& c) {
        // The size is known from the stream open on, before any picture exists.
        if (!width || !height || !c.streamOpen)
            return kFailed;
        *width = c.width;
        *height = c.height;
        return 0;
    });
}

int32_t HW_GetPlayedFrames(int32_t handle, uint32_t* count)
{
    return onChannel("HW_GetPlayedFrames", handle, [&](Channel& c) {
        if (!count)
            return kFailed;
        *count = c.played;
        return 0;
    });
}

int32_t HW_SetDisplayPara(int32_t handle, const uint8_t parameters[CARDLIB_DISPLAY_PARAMETER_BYTES])
{
    // An array parameter is really a pointer, so it can be null; the contents are not looked at.
    return onChannel("HW_SetDisplayPara", handle, [&](Channel&) { return parameters ? 0 : kFailed; });
}

int32_t SetDisplayRegion(int32_t display, int32_t count, const CardRegion* region, int32_t reserved)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "SetDisplayRegion(%d, %d)", display, count);
    (void)reserved;
    // Displays are numbered like channels, since each channel has one display output. The regions
    // themselves are not read.
    return region && count > 0 && display >= 0 && display < int32_t(l.channels.size()) ? 0 : kFailed;
}

int32_t ClearDisplayRegion(int32_t display, uint32_t regionMask)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "ClearDisplayRegion(%d, 0x%X)", display, regionMask);
    return display >= 0 && display < int32_t(l.channels.size()) ? 0 : kFailed;
}

int32_t SetDecoderVideoExtOutput(int32_t channel, int32_t output, int32_t on, int32_t display, int32_t region,
                                 int32_t reserved)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    l.load();
    note(l, "SetDecoderVideoExtOutput(%d, %d, %d, %d, %d)", channel, output, on, display, region);
    (void)reserved;
    const int32_t n = int32_t(l.channels.size());
    return channel >= 0 && channel < n && display >= 0 && display < n ? 0 : kFailed;
}

int32_t HW_SetDecoderVideoCapture(int32_t handle, int32_t on, int32_t reserved)
{
    (void)reserved;
    return onChannel("HW_SetDecoderVideoCapture", handle, [&](Channel& c) {
        // Takes effect with the next input and lasts across streams until the channel is closed or
        // the device released.
        c.capture = on != 0;
        return 0;
    });
}

int32_t RegisterDecoderVideoCaptureCallback(CardCaptureCallback callback, uintptr_t user)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "RegisterDecoderVideoCaptureCallback()");
    // One callback serves all channels; a new registration replaces the old one, and null turns
    // delivery off.
    l.decoderCallback = callback;
    l.decoderUser = user;
    return 0;
}

int32_t RegisterDisplayVideoCaptureCallback(CardCaptureCallback callback, uintptr_t user)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    note(l, "RegisterDisplayVideoCaptureCallback()");
    // Called after the decoder callback with the same picture and decoder channel number, whatever
    // display regions were set.
    l.displayCallback = callback;
    l.displayUser = user;
    return 0;
}

int32_t HW_GetYV12Image(int32_t handle, uint8_t* buffer, int32_t size)
{
    return onChannel("HW_GetYV12Image", handle, [&](Channel& c) {
        // The buffer must hold the whole picture; nothing is copied in part.
        if (!buffer || c.lastPicture.empty() || size < int32_t(c.lastPicture.size()))
            return kFailed;
        std::memcpy(buffer, c.lastPicture.data(), c.lastPicture.size());
        return 0;
    });
}

int32_t HW_ConvertToBmpFile(const uint8_t* yv12, int32_t size, int32_t width, int32_t height, const char* path,
                            int32_t reserved)
{
    (void)reserved;
    {
        // The lock covers only the log entry, so writing the file does not hold up other threads.
        Library& l = lib();
        std::lock_guard lock(l.lock);
        note(l, "HW_ConvertToBmpFile(%d, %d, %d)", size, width, height);
    }
    // The 64-bit product keeps the size test from overflowing, and the limit of 4096 keeps the
    // file size computed below within 32 bits.
    if (!yv12 || !path || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
        int64_t(size) < int64_t(width) * height * 3 / 2)
        return kFailed;
    // A 24-bit picture of the luma: rows bottom-up, padded to four bytes.
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    // For 5 by 2 pixels a row takes 15 bytes, padded to 16, which makes 32 pixel bytes and a file
    // of 86.
    const uint32_t pixelBytes = rowBytes * uint32_t(height);
    // The zero fill supplies the row padding and the header fields not set below.
    std::vector<uint8_t> file(54 + pixelBytes, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    // The pixels start after the 14-byte file header and the 40-byte info header, whose own size
    // comes next.
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    // A positive height tells readers of the format that the rows run bottom-up, which the loop
    // below relies on.
    put32(22, uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, pixelBytes);
    for (int32_t y = 0; y < height; ++y) {
        // Picture row 0 lands in the last file row. Equal blue, green and red values give grey,
        // and the chroma planes are not used.
        uint8_t* row = file.data() + 54 + size_t(height - 1 - y) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = yv12[size_t(y) * size_t(width) + size_t(x)];
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return kFailed;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first in the condition so that the file is closed even after a short write; its
    // own failure counts too, since buffered data may be written only then.
    return std::fclose(f) == 0 && written ? 0 : kFailed;
}

int32_t HW_PlaySound(int32_t handle)
{
    return onChannel("HW_PlaySound", handle, [](Channel& c) {
        c.sound = true;
        return 0;
    });
}

int32_t HW_SetAudioPreview(int32_t handle, int32_t on)
{
    return onChannel("HW_SetAudioPreview", handle, [&](Channel& c) {
        c.preview = on != 0;
        return 0;
    });
}

int32_t HW_StopSound(int32_t handle)
{
    return onChannel("HW_StopSound", handle, [](Channel& c) {
        c.sound = false;
        return 0;
    });
}

int32_t HW_SetVolume(int32_t handle, uint32_t volume)
{
    return onChannel("HW_SetVolume", handle, [&](Channel& c) {
        c.volume = volume;
        return 0;
    });
}

// The result is the full length without the terminator, so a caller can ask with a null buffer and
// then allocate one byte more. A log holding only "InitDSPs()" gives 11 with its newline; a size
// of 5 yields "Init".
int32_t CardLib_CallLog(char* buffer, int32_t size)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    std::string all;
    for (const std::string& line : l.log)
        all += line + "\n";
    if (buffer && size > 0) {
        const size_t n = std::min(all.size(), size_t(size - 1));
        std::memcpy(buffer, all.data(), n);
        buffer[n] = '\0';
    }
    return int32_t(all.size());
}

void CardLib_RefuseNextInputs(int32_t count)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    // Replaces any remaining count instead of adding to it; a negative count means none.
    l.refuseInputs = std::max(count, 0);
}

void CardLib_Reset(void)
{
    Library& l = lib();
    std::lock_guard lock(l.lock);
    // The next call that loads cards reads the configuration again. Handles given out earlier no
    // longer find an open channel.
    l.loaded = false;
    l.cardChannels.clear();
    l.channels.clear();
    l.deviceOpen = false;
    l.refuseInputs = 0;
    // The user values may stay, because input() passes one only along with a callback that is set,
    // and registering sets both.
    l.decoderCallback = nullptr;
    l.displayCallback = nullptr;
    l.log.clear();
}

} // extern "C"
