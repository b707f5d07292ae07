/*
 * Runs the decoding of one split: commands arrive through an attached queue, and each tick applies
 * the settings left by other threads, takes and runs the commands, and then advances playback.
 * Playback goes one of three ways: a track player, the RTP clients, or this class's own playStep
 * over GOPs held in queue slots. A GOP is either current or pending, and its slot is marked in use
 * until the decoder gives it back. MpegDecoderMutex guards the attachment and the running of
 * commands, a settings mutex the values left behind, and the track lock what the track player's
 * threads read.
 */
#include "render/stream/StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "codecs/base/DecoderBase.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/SoundDevice.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "platform/kernel/Event.h"
#include "render/renderers/BaseRenderer.h"
#include "render/codec/InfoOverlay.h"
#include "render/stream/MpegClock.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/OsdSurface.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "render/stream/IStreamTrackPlayer.h"
#include "render/rtp/RtpVideoClient.h"
#include "tracks/formats/Mp4Writer.h"

namespace ox {

namespace {

constexpr int32_t kCanvasFormatRgb32 = 2;
constexpr uint32_t kRedMask = 0xFF0000;
constexpr uint32_t kGreenMask = 0xFF00;
constexpr uint32_t kBlueMask = 0xFF;
constexpr int32_t kRowAlignment = 4;
constexpr int32_t kFontTabWidth = 100;
constexpr size_t kSelectedFontEntry = 4;
constexpr uint32_t kIconColour = 0xFF0000;
constexpr int kOverlayLines = 6;
constexpr int64_t kIndexModeDueMs = 20;
constexpr int64_t kFirstPositionPauseMs = 5;
constexpr int64_t kEmptyGopDurationMs = 40;
constexpr int kDualHeadSplitType = 12;
constexpr int kWideSourceWidth = 720;
constexpr int kCopyWidthWide = 788;
constexpr int kCopyWidth = 768;
constexpr int kCopyHeight = 576;
constexpr const char* kOpenText = "Geoeffnet / Initialisiert";
constexpr const char* kUnknownStreamText = "Unknown stream type";

std::atomic<int32_t> g_dualHeadActive{0};
std::atomic<int32_t> g_dualHeadSplitType{0};

} // namespace

// The mutex is not recursive, and processCommands holds it while commands run. A command handler
// must therefore not call postIfEnabled, postCommands3And5, attachStream or takeQueuedCommands,
// which lock it themselves.
std::mutex& MpegDecoderMutex()
{
    static std::mutex mutex;
    return mutex;
}

void SetDualHeadValues(int32_t active, int32_t splitType)
{
    g_dualHeadActive.store(active, std::memory_order_release);
    g_dualHeadSplitType.store(splitType, std::memory_order_release);
}

// Both values have to fit: a nonzero active value with another split type than kDualHeadSplitType
// still counts as not active.
bool IsDualHeadActive()
{
    return g_dualHeadActive.load(std::memory_order_acquire) != 0 &&
           g_dualHeadSplitType.load(std::memory_order_acquire) == kDualHeadSplitType;
}

StreamDecoder::StreamDecoder(IMpegClock* clock)
    : m_clock(clock ? clock : &SystemMpegClock()),
      m_gop(std::make_unique<CGopDecoder>()),
      m_mp4(std::make_unique<CMp4Writer>()),
      m_overlay(std::make_unique<CInfoOverlay>()),
      m_canvas(std::make_unique<COsdCanvas>())
{
    m_rtp[0] = std::make_unique<CRtpVideoClient>();
    m_rtp[1] = std::make_unique<CRtpVideoClient>();
    // Comes last because now() asks m_clock, which the initialiser list has set by then.
    m_dueMs = now();
}

StreamDecoder::~StreamDecoder()
{
    // The track player was created with a reference to this decoder and calls back into it, so it
    // goes first, while the GOP decoder, the sound and the slots still exist.
    m_trackPlayer.reset();
    closeRtpClients();
    releaseSound();
    m_gop->Reset();
}

int64_t StreamDecoder::now() const
{
    return m_clock->nowMs();
}

// Returns false without a picture or when the canvas cannot be created. The track player is
// created only after both succeed, which is why setLiveSource tests for it.
bool StreamDecoder::init(int split, CSplitPicture* picture)
{
    if (!picture)
        return false;
    m_dualHead = IsDualHeadActive() ? 1 : 0;
    m_split = split;
    m_picture = picture;
    m_border = picture->border;
    m_countdown = kCountdownStart;
    if (!m_canvas->createSurface(kCanvasWidth, kCanvasHeight, kCanvasWidth, nullptr, kCanvasFormatRgb32, kRedMask,
                                 kGreenMask, kBlueMask, 0, kRowAlignment))
        return false;
    m_trackPlayer = CreateStreamTrackPlayer(*this, split, picture);
    // Only the first client gets a picture and a canvas. The second is used for audio alone and
    // needs neither.
    m_rtp[0]->setPictureOutput(picture);
    m_rtp[0]->setCanvas(m_canvas.get());
    m_overlay->init(m_canvas.get());
    m_dueMs = now();
    return true;
}

// A font that cannot be added makes the result false, but loading goes on with the rest. Icons and
// the logo do not influence the result.
bool StreamDecoder::loadResources(const std::vector<SplitFont>& fonts, const SplitBitmap* logo,
                                  const std::vector<SplitBitmap>& icons)
{
    bool ok = true;
    m_fonts = fonts;
    for (SplitFont& f : m_fonts) {
        // The pointer copied with the entry is cleared first, so an entry without data stays null
        // and applyFont passes over it. The entry itself stays in the list, which keeps the
        // position of the preselected font.
        f.font = nullptr;
        if (!f.data || f.size == 0)
            continue;
        f.font = m_canvas->addFont(f.data, f.size, false);
        if (!f.font) {
            ok = false;
            continue;
        }
        m_canvas->setFontTabWidth(f.font, kFontTabWidth);
    }
    if (m_fonts.size() > kSelectedFontEntry && m_fonts[kSelectedFontEntry].font) {
        m_selectedFont = m_fonts[kSelectedFontEntry].font;
        m_rtp[0]->setFont(m_selectedFont);
    }
    int index = 0;
    for (const SplitBitmap& icon : icons) {
        COsdImage* image = icon.data ? m_canvas->addDib(false, icon.data, icon.size, 0, 0, 255) : nullptr;
        // The index advances for an icon without data too, with a null image, so later icons keep
        // their places.
        m_overlay->setIcon(index++, image, kIconColour);
    }
    if (logo && logo->data)
        m_logo = m_canvas->addDib(true, logo->data, logo->size, 4, 0, 48);
    if (m_selectedFont)
        for (int line = 0; line < kOverlayLines; ++line)
            m_overlay->setLineFont(line, m_selectedFont);
    return ok;
}

bool StreamDecoder::setLiveSource(INetLiveSource* source)
{
    if (!m_trackPlayer)
        return false;
    m_trackPlayer->setLiveSource(source);
    return true;
}

void StreamDecoder::selectFont(const std::string& resourceName)
{
    leaveSettings([&](PendingSettings& s) {
        s.fontChanged = 1;
        s.fontName = resourceName;
        return true;
    });
}

void StreamDecoder::applyFont(const std::string& resourceName)
{
    // Matches the name without regard to case. An unknown name, or one whose font did not load,
    // leaves the selected font as it is.
    for (const SplitFont& f : m_fonts) {
        if (!f.data || !f.font || f.name.size() != resourceName.size())
            continue;
        // The sizes were compared above, which keeps std::equal from reading past the shorter
        // name. The casts to uint8_t are needed because std::tolower is undefined for negative
        // values, which umlauts can give as plain char.
        if (!std::equal(f.name.begin(), f.name.end(), resourceName.begin(),
                        [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); }))
            continue;
        m_selectedFont = f.font;
        m_rtp[0]->setFont(f.font);
        for (int line = 0; line < kOverlayLines; ++line)
            m_overlay->setLineFont(line, f.font);
        return;
    }
}

// --- setters of the decompression thread ---

template <class F> void StreamDecoder::leaveSettings(F&& change)
{
    // Runs the change under the settings mutex and raises the flag only if it reports one. The
    // decoder itself is not touched here; applySettings takes the values over on its next turn, so
    // several calls between two turns leave just the last value of each setting.
    std::lock_guard<std::mutex> hold(m_settingsMutex);
    if (change(m_settings))
        m_settingsChanged.store(1, std::memory_order_release);
}

void StreamDecoder::setSpeed(int32_t level)
{
    leaveSettings([&](PendingSettings& s) {
        s.speedChanged = 1;
        s.speed = level;
        return true;
    });
}

void StreamDecoder::setSyncGroup(int32_t group, int32_t offsetMs)
{
    // These two are read directly where they are needed and do not wait for applySettings.
    m_syncGroup.store(group, std::memory_order_release);
    m_syncOffsetMs.store(offsetMs, std::memory_order_release);
}

void StreamDecoder::setDisplaySettings(double brightness, double contrast, double colour, bool adjust,
                                       int32_t postFlags, double strength)
{
    leaveSettings([&](PendingSettings& s) {
        s.displayChanged = 1;
        s.levels[0] = brightness;
        s.levels[1] = contrast;
        s.levels[2] = colour;
        s.adjust = adjust ? 1 : 0;
        s.postFlags = postFlags;
        s.strength = strength;
        return true;
    });
}

void StreamDecoder::setInfoText(int which, const std::string& text)
{
    // There are three texts, 0 to 2. A call with another index is ignored.
    if (which < 0 || which > 2)
        return;
    leaveSettings([&](PendingSettings& s) {
        // m_textsSet holds what was set last and is guarded by the settings mutex. Setting the
        // same text again changes nothing, so it does not restart the countdown in applySettings.
        std::string& stored = m_textsSet[static_cast<size_t>(which)];
        if (stored == text)
            return false;
        stored = text;
        // One mark covers the three texts, so all of them are handed over, also those that did not
        // change.
        for (size_t i = 0; i < 3; ++i)
            s.texts[i] = m_textsSet[i];
        s.textsChanged = 1;
        return true;
    });
}

void StreamDecoder::setInfoDisplay(int32_t mode)
{
    leaveSettings([&](PendingSettings& s) {
        s.infoDisplayChanged = 1;
        s.infoDisplay = mode;
        return true;
    });
}

void StreamDecoder::setFieldModeDirect(int32_t mode)
{
    leaveSettings([&](PendingSettings& s) {
        s.fieldModeChanged = 1;
        s.fieldMode = mode;
        return true;
    });
}

void StreamDecoder::setOutputFlag(int32_t flag)
{
    leaveSettings([&](PendingSettings& s) {
        s.outputFlagChanged = 1;
        s.outputFlag = flag;
        return true;
    });
}

// Posts only while a queue is attached and its report says enabled. False means that nothing was
// queued and the caller should expect no result.
bool StreamDecoder::postIfEnabled(const CDecoderCommand& c)
{
    std::lock_guard<std::mutex> hold(MpegDecoderMutex());
    if (!m_queue || !m_attached.load(std::memory_order_acquire) || !m_queue->report().enabled)
        return false;
    m_queue->post(c);
    return true;
}

bool StreamDecoder::postCopyPicture(int target, bool info)
{
    CDecoderCommand c;
    c.code = kCmdCopyPicture;
    c.target = target;
    c.info = info ? 1 : 0;
    return postIfEnabled(c);
}

bool StreamDecoder::postFieldMode(int32_t mode)
{
    CDecoderCommand c;
    c.code = kCmdFieldMode;
    c.option = mode;
    return postIfEnabled(c);
}

void StreamDecoder::postCommands3And5()
{
    std::shared_ptr<CDecoderCommandQueue> queue;
    {
        // The queue is copied under the mutex and used after it is freed. The shared pointer keeps
        // the queue alive if another attach replaces m_queue in between.
        std::lock_guard<std::mutex> hold(MpegDecoderMutex());
        queue = m_queue;
    }
    if (!queue)
        return;
    CDecoderCommand stop;
    stop.code = kCmdStop;
    // With option 0 commandStop draws the standing picture once more before the close ends the
    // stream. Both commands go into one post call, stop first.
    stop.option = 0;
    CDecoderCommand close;
    close.code = kCmdClose;
    queue->post(std::vector<CDecoderCommand>{stop, close});
}

void StreamDecoder::applySettings()
{
    // The flag is taken before the mutex. A setter that gets in between has its values copied
    // below and leaves the flag raised; the next turn then finds no marks set and changes nothing.
    if (!m_settingsChanged.exchange(0, std::memory_order_acq_rel))
        return;
    PendingSettings s;
    {
        std::lock_guard<std::mutex> hold(m_settingsMutex);
        s = m_settings;
        // Only the marks are cleared, the values stay. Each setter writes its whole group together
        // with its mark, so an old value is not applied a second time.
        m_settings.speedChanged = 0;
        m_settings.displayChanged = 0;
        m_settings.fieldModeChanged = 0;
        m_settings.outputFlagChanged = 0;
        m_settings.textsChanged = 0;
        m_settings.infoDisplayChanged = 0;
        m_settings.fontChanged = 0;
    }
    if (s.speedChanged && s.speed != m_speed) {
        m_speed = s.speed;
        if (m_trackPlayer)
            m_trackPlayer->setSpeed(m_speed);
    }
    {
        // The display thread of a playing track player may change the video decoder.
        TrackHold track(*this);
        // The hold ends with this block, before the RTP client's mutex is taken for the same
        // settings below, so the two locks are not nested here.
        CDecoderHost& host = m_gop->host();
        if (s.displayChanged) {
            host.SetOutputParams(s.levels[0], s.levels[1], s.levels[2], s.adjust != 0, s.postFlags, s.strength);
            if (host.video() && m_picture)
                m_picture->repaintRequested = 1;
            Trace("MPEG: split %d takes the display settings %.3g %.3g %.3g\n", m_split, s.levels[0], s.levels[1],
                  s.levels[2]);
        }
        if (s.fieldModeChanged)
            host.deinterlaceMode = s.fieldMode;
        if (s.outputFlagChanged)
            host.SetNoiseFilterMode(s.outputFlag);
    }
    // The RTP video client decodes on a host of its own: it gets the same
    // settings through its mutex.
    if (s.displayChanged)
        m_rtp[0]->setOutputParams(s.levels[0], s.levels[1], s.levels[2], s.adjust != 0, s.postFlags, s.strength);
    if (s.fieldModeChanged)
        m_rtp[0]->setDeinterlaceMode(s.fieldMode);
    if (s.outputFlagChanged)
        m_rtp[0]->setNoiseFilterMode(s.outputFlag);
    // The track player's pictures draw the status on the display thread.
    TrackHold track(*this);
    if (s.textsChanged) {
        for (size_t i = 0; i < 3; ++i)
            m_infoTexts[i] = s.texts[i];
        // New texts restart the countdown, as the status has to be drawn on a fresh background for
        // the next few pictures.
        m_countdown = kCountdownStart;
    }
    if (s.infoDisplayChanged)
        m_infoDisplay = s.infoDisplay;
    if (s.fontChanged)
        applyFont(s.fontName);
}

// --- attaching ---

void StreamDecoder::attachStream(const uint8_t* frame, size_t length)
{
    // Counts attaches against detaches. When a new consumer attaches before the old one detaches,
    // the count runs 1, 2, 1 and the decoder stays attached to the newer queue; it is disabled
    // only when the count comes down to 0.
    int32_t kind = 0;
    uint32_t handle = 0;
    if (!ParseDecoderAttachFrame(frame, length, kind, handle))
        return;
    std::lock_guard<std::mutex> hold(MpegDecoderMutex());
    if (kind == kAttach) {
        // A handle that the registry does not know for this split is refused before the count
        // changes.
        std::shared_ptr<CDecoderCommandQueue> queue = CDecoderQueueRegistry::instance().resolve(handle, m_split);
        if (!queue) {
            Trace("MPEG: split %d refuses the attach handle %08X\n", m_split, handle);
            return;
        }
        ++m_attachCount;
        // If a detach came before its attach, the count went to -1 and this attach brings it to 0,
        // so the two cancel each other and nothing is attached.
        if (m_attachCount > 0) {
            // Commands already taken from the former queue name slots of that queue and must not
            // run against the new one.
            m_commands.clear();
            m_queue = std::move(queue);
            m_queue->noteAttach();
            m_queue->updateReport([](CDecoderCommandQueue::Report& r) {
                r.gopDuration = static_cast<int32_t>(kEmptyGopDurationMs);
                r.enabled = 1;
            });
            m_attached.store(1, std::memory_order_release);
        }
    } else if (kind == kDetach) {
        --m_attachCount;
        if (m_attachCount == 0) {
            m_attached.store(0, std::memory_order_release);
            if (m_picture) {
                // After the last detach the background counts as valid again, so the output no
                // longer treats a stream picture as what it shows.
                m_picture->setBackgroundValid(true);
                m_picture->reannounce = 1;
            }
            if (m_queue)
                m_queue->updateReport([](CDecoderCommandQueue::Report& r) { r.enabled = 0; });
        }
    }
}

// --- a turn ---

void StreamDecoder::takeQueuedCommands()
{
    // The order of locks is this mutex first and the track lock second, here as in
    // processCommands. Code that holds the track lock must not ask for the mutex.
    std::lock_guard<std::mutex> hold(MpegDecoderMutex());
    // attachStream replaces only m_queue. The decoder works on m_activeQueue, which changes here,
    // at the start of a turn and under the track lock, because the track player looks up slots
    // through it.
    if (m_activeQueue != m_queue) {
        TrackHold track(*this);
        m_activeQueue = m_queue;
    }
    if (!m_activeQueue || !m_attached.load(std::memory_order_acquire))
        return;
    // A wait of 0 asks whether commands are there without holding up the turn.
    if (!m_activeQueue->wait(0))
        return;
    for (CDecoderCommand& c : m_activeQueue->take())
        m_commands.push_back(std::move(c));
}

void StreamDecoder::tick()
{
    // Settings go first, so that commands taken in the same turn already run with them. The
    // repaint check follows the commands, so a repaint that one of them requests, as
    // commandFieldMode does, is served at once.
    applySettings();
    takeQueuedCommands();
    processCommands();
    if (m_picture && m_picture->repaintRequested) {
        // The picture is shown again only while it is what the output shows:
        // a status page drawn over it since (the output's background valid
        // again) stays until the next picture. Decided and shown under the
        // output's lock, so a page drawn meanwhile is not covered.
        CSplitPicture& p = *m_picture;
        p.lock(false);
        if (attached() && !m_playing && !p.backgroundValid()) {
            // Without a picture of the stream since the open, the output
            // shows the decoder's own page: drawn again at the present size
            // (a new layout leaves a new, empty surface).
            if (!p.streamPictureShown && !m_lastStatusText.empty()) {
                GraphicRect client;
                p.getClientRect(client);
                // At an unchanged size the page still stands in the surface and needs no new
                // drawing.
                if (client.right != m_pageWidth || client.bottom != m_pageHeight)
                    showStatusPage();
            } else {
                // Presents the picture already decoded; the third argument asks for no new
                // decoding.
                showPicture(m_gop->currentIndex(), true, true, false);
            }
        }
        p.repaintRequested = 0;
        p.unlock(false);
    }
    if (m_trackPlayerMode && m_trackPlayer)
        m_trackPlayer->adjustWaveAudio(0);
}

void StreamDecoder::setDueIn(int64_t ms)
{
    // The due time is stored as an absolute time, so time spent later in the turn shortens the
    // wait that remains.
    m_dueMs = now() + ms;
}

// The current picture's recorded time less the split's offset: 5000 with an offset of 200 gives
// 4800. Returns 0 when there is no current picture, when the entry lies outside the GOP, or when
// the subtraction overflows.
int64_t StreamDecoder::getSyncTime()
{
    TrackHold track(*this);
    const int entry = m_gop->FindPictureEntry();
    const CResultEntry* e = slotEntry(m_currentSlot);
    if (entry < 0 || !e || entry >= static_cast<int>(e->entries.size()))
        return 0;
    int64_t time = 0;
    if (__builtin_sub_overflow(e->entries[static_cast<size_t>(entry)].timeMs,
                               static_cast<int64_t>(m_syncOffsetMs.load(std::memory_order_acquire)), &time))
        return 0;
    return time;
}

bool StreamDecoder::popCommand(CDecoderCommand& out)
{
    if (m_commands.empty())
        return false;
    // The command is moved out and removed before it runs. m_commands then holds just the later
    // ones, which the coalescing of positions looks at, and commandClose can clear the list
    // without touching the command being run.
    out = std::move(m_commands.front());
    m_commands.erase(m_commands.begin());
    return true;
}

void StreamDecoder::nameRtpClient()
{
    if (!m_picture)
        return;
    // The GUI thread sets the title under the picture's lock.
    std::string title;
    // A title of the split replaces the names that came with the stream. Without one, the camera
    // name of the open command and the first info text are used.
    if (m_picture->splitTitle(title)) {
        if (m_rtpMode) {
            m_rtp[0]->setCameraName(title.c_str());
            m_rtp[0]->setTrackName(title.c_str());
        }
    } else {
        m_rtp[0]->setCameraName(m_cameraName.c_str());
        m_rtp[0]->setTrackName(m_infoTexts[0].c_str());
    }
}

void StreamDecoder::processCommands()
{
    // The idle wait is the default of a turn. Commands and playback below shorten it when a
    // picture is due sooner.
    setDueIn(kIdleDueMs);
    nameRtpClient();
    bool startNow = false;
    if (!m_commands.empty()) {
        // A presentation made ahead belongs to the playback the commands
        // change; GOPs appended for later play (live play appends each one)
        // change nothing shown, and the step after it keeps the lead it was
        // presented with.
        const bool onlyAppends = std::all_of(m_commands.begin(), m_commands.end(), [](const CDecoderCommand& c) {
            return c.code == kCmdAddGop && c.append;
        });
        if (!onlyAppends)
            m_presentedAhead = 0;
        // Held for the whole batch, so that no attach or detach changes the queue between two
        // commands. The block ends before playbackPath, which runs without this mutex and on turns
        // without commands as well.
        std::lock_guard<std::mutex> hold(MpegDecoderMutex());
        CDecoderCommand c;
        while (popCommand(c))
            runCommand(c, startNow);
        if (m_activeQueue)
            m_activeQueue->updateReport([](CDecoderCommandQueue::Report& r) { r.commandsSeen = 1; });
    }
    playbackPath(startNow);
}

void StreamDecoder::runCommand(const CDecoderCommand& c, bool& startNow)
{
    // While the track player plays, its threads share the slots and the decoder with this one.
    // Commands that end playback close the player first and then run without the track lock; the
    // others run under it.
    bool keepsPlaying = m_trackPlayerMode != 0;
    if (m_trackPlayerMode) {
        switch (c.code) {
        case kCmdOpen:
        case kCmdPosition:
        case kCmdPositionCoalescing:
        case kCmdPlay:
        case kCmdStop:
        case kCmdClose:
            // These end the playback: the player closes before the command
            // touches what Morvik's display thread changes. The command
            // itself then leaves the track player as before.
            if (m_trackPlayer)
                m_trackPlayer->close();
            keepsPlaying = false;
            break;
        default:
            break;
        }
    }
    // The others run while the player plays, under the track lock.
    std::optional<TrackHold> track;
    if (keepsPlaying)
        track.emplace(*this);
    switch (c.code) {
    case kCmdOpen:
        commandOpen(c);
        break;
    case kCmdPosition:
        commandPosition(c);
        break;
    case kCmdPositionCoalescing: {
        // A position is skipped when another one follows with nothing but added GOPs between them.
        // With positions 10, 20 and 30 queued, only 30 is decoded; if a stop stands between 10 and
        // 20, position 10 is carried out.
        for (const CDecoderCommand& later : m_commands) {
            if (later.code == kCmdAddGop)
                continue;
            if (later.code == kCmdPositionCoalescing)
                return;
            break;
        }
        commandPosition(c);
        break;
    }
    case kCmdPlay:
        commandPlay(c);
        break;
    case kCmdStop:
        commandStop(c);
        break;
    case kCmdAddGop:
        commandAddGop(c);
        break;
    case kCmdClose:
        commandClose(c);
        break;
    case kCmdCopyPicture:
        commandCopy(c);
        break;
    case kCmdFieldMode:
        commandFieldMode(c);
        break;
    case kCmdStartNow:
        startNow = true;
        break;
    default:
        break;
    }
}

// --- GOP slots ---

const CResultEntry* StreamDecoder::slotEntry(int slot) const
{
    // Null for an invalid slot or without a queue. The pointer leads into the queue's own slot, so
    // it can be used only as long as that slot is not given back and refilled.
    if (!validSlot(slot) || !m_activeQueue)
        return nullptr;
    return &m_activeQueue->slot(slot).entry;
}

int StreamDecoder::entryCount(int slot) const
{
    const CResultEntry* e = slotEntry(slot);
    return e ? static_cast<int>(e->entries.size()) : 0;
}

bool StreamDecoder::selectGop(int slot)
{
    // Any invalid slot, by convention -1, deselects the GOP. The former slot is not released here;
    // callers that need that call releaseCurrentGop first.
    if (!validSlot(slot) || !m_activeQueue) {
        m_currentSlot = -1;
        return m_gop->selectDecoder(nullptr, true) == kHostOk;
    }
    const CResultEntry& e = m_activeQueue->slot(slot).entry;
    // The input built below carries pointers and no copies: to the slot's data and to this vector.
    // The vector is therefore a member kept per slot, as a local one would be gone while the input
    // still points to it.
    std::vector<int32_t>& kinds = m_kinds[static_cast<size_t>(slot)];
    kinds.clear();
    for (const GopFrameEntry& p : e.entries)
        kinds.push_back(static_cast<int32_t>(p.kind));
    GopInput& in = m_inputs[static_cast<size_t>(slot)];
    in = GopInput();
    in.data = e.data.data();
    in.length = static_cast<int32_t>(e.data.length());
    in.kinds = kinds.data();
    in.count = static_cast<int32_t>(kinds.size());
    std::memcpy(in.fourCC, &e.description.fourCC, 4);
    in.videoLength = e.videoLength;
    in.singlePicture = e.singlePicture;
    // Only H.264 GOPs get the separate header, and only if the entry brought one; otherwise the
    // fields keep the null and zero of a fresh GopInput.
    if (GopKindOf(in.fourCC) == kGopH264 && e.setupLength > 0) {
        in.h264Header = e.setup.data();
        in.h264HeaderLength = e.setupLength;
    }
    // Set before the decoder has accepted the GOP. After a failure the slot is named as current
    // but not marked in use, since the callers mark it only on success.
    m_currentSlot = slot;
    return m_gop->selectDecoder(&in, true) == kHostOk;
}

void StreamDecoder::setSlotInUse(int slot, bool inUse)
{
    if (validSlot(slot) && m_activeQueue)
        m_activeQueue->setInUse(slot, inUse);
}

void StreamDecoder::releaseSlot(int slot)
{
    if (!validSlot(slot))
        return;
    // Clears both marks: the one in the queue, which lets the slot be filled again, and the
    // decoder's own note that it holds the slot, which the orphan check in stopOutput reads.
    setSlotInUse(slot, false);
    m_slotHeld[static_cast<size_t>(slot)] = 0;
}

void StreamDecoder::releaseCurrentGop()
{
    // Leaves m_currentSlot and the selected decoder as they are, so a selectGop has to follow
    // before the data is used again.
    if (m_currentSlot >= 0)
        releaseSlot(m_currentSlot);
}

void StreamDecoder::setNeedData(bool needData)
{
    if (!m_activeQueue)
        return;
    m_activeQueue->updateReport([needData](CDecoderCommandQueue::Report& r) { r.needData = needData ? 1 : 0; });
}

// Gives the time that a GOP lasts, stores it for the slot and reports it. With a neighbour the
// span reaches to the neighbour's start in play direction: times 0 to 440 with a forward neighbour
// starting at 480 give 480.
int64_t StreamDecoder::computeGopDuration(int slot, int neighbour)
{
    // Entry times come from the recorder: the span is taken in 128 bits and
    // capped, so that far-apart times cannot overflow.
    const CResultEntry* e = slotEntry(slot);
    __int128 span = 0;
    if (e && !e->entries.empty()) {
        // Takes the lowest and highest time by looking at all entries, so the entries need not be
        // in time order.
        int64_t low = e->entries.front().timeMs, high = low;
        for (const GopFrameEntry& p : e->entries) {
            low = std::min(low, p.timeMs);
            high = std::max(high, p.timeMs);
        }
        const CResultEntry* n = slotEntry(neighbour);
        if (n && !n->entries.empty()) {
            int64_t nLow = n->entries.front().timeMs, nHigh = nLow;
            for (const GopFrameEntry& p : n->entries) {
                nLow = std::min(nLow, p.timeMs);
                nHigh = std::max(nHigh, p.timeMs);
            }
            const int64_t start = m_forward ? nLow : nHigh;
            span = static_cast<__int128>(std::max(high, start)) - std::min(low, start);
        } else {
            const auto count = static_cast<__int128>(e->entries.size());
            // The last picture has no successor to measure against, so the span is stretched by
            // one part: twelve pictures from 0 to 440 give 440 * 13 / 12 = 476. A single picture
            // has span 0 and falls back to 40 ms below.
            span = (static_cast<__int128>(high) - low) * (count + 1) / count;
        }
    }
    span = std::min<__int128>(span, INT64_MAX);
    // A GOP without entries, like one of span 0, lasts one picture time.
    const int64_t duration = span == 0 ? kEmptyGopDurationMs : static_cast<int64_t>(span);
    if (validSlot(slot))
        m_gopDurationMs[static_cast<size_t>(slot)] = duration;
    // The report field has 32 bits, so the value is clamped for it, while the stored duration
    // keeps its full range.
    if (m_activeQueue)
        m_activeQueue->updateReport([duration](CDecoderCommandQueue::Report& r) {
            r.gopDuration = static_cast<int32_t>(std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX));
        });
    return duration;
}

// --- output ---

void StreamDecoder::releaseSound()
{
    CSoundDevice* device = GetSoundDevice();
    // The reference sets each member to null, so a second call finds nothing to do. Without a
    // sound device the channel is stopped and dropped but not handed back.
    for (CSoundChannel*& channel : m_sound) {
        if (!channel)
            continue;
        channel->Stop();
        if (device)
            device->ReleaseChannel(channel);
        channel = nullptr;
    }
}

void StreamDecoder::closeRtpClients()
{
    for (auto& client : m_rtp)
        if (client)
            client->close();
}

void StreamDecoder::lockTrack()
{
    // Uses the picture's lock once init has set a picture and the decoder's own mutex before that.
    // lockTrack and unlockTrack choose by the same test, so m_picture must not change between the
    // two calls.
    if (m_picture)
        m_picture->lock(false);
    else
        m_trackMutex.lock();
}

void StreamDecoder::unlockTrack()
{
    if (m_picture)
        m_picture->unlock(false);
    else
        m_trackMutex.unlock();
}

int StreamDecoder::trackCurrentSlot()
{
    TrackHold track(*this);
    return m_currentSlot;
}

const CResultEntry* StreamDecoder::trackSlotEntry(int slot)
{
    // The hold covers only the lookup. A caller that reads the entry afterwards needs
    // trackLockSlots around its work, or a slot that stays marked in use.
    TrackHold track(*this);
    return slotEntry(slot);
}

void StreamDecoder::trackRequestNextGop()
{
    TrackHold track(*this);
    setNeedData(true);
}

void StreamDecoder::trackOpenSource()
{
    TrackHold track(*this);
    openSource();
}

void StreamDecoder::trackSyncPosition()
{
    TrackHold track(*this);
    syncPosition();
}

bool StreamDecoder::trackSelectSlot(int slot)
{
    TrackHold track(*this);
    // The old GOP is given back before the new one is selected. If the selection fails, the new
    // slot is not marked in use.
    releaseCurrentGop();
    if (!selectGop(slot))
        return false;
    setSlotInUse(slot, true);
    return true;
}

void StreamDecoder::trackReleaseSlot(int slot)
{
    TrackHold track(*this);
    // Takes back only the decoder's own note that it holds the slot; the in-use mark in the queue
    // stays, unlike with releaseSlot.
    if (validSlot(slot))
        m_slotHeld[static_cast<size_t>(slot)] = 0;
}

int64_t StreamDecoder::trackPosition()
{
    TrackHold track(*this);
    return m_gop->currentIndex();
}

void StreamDecoder::trackSetPosition(int64_t index)
{
    TrackHold track(*this);
    m_gop->setCurrentIndex(index);
}

bool StreamDecoder::trackPictureSize(int32_t* width, int32_t* height)
{
    TrackHold track(*this);
    CFrameOutput* output = m_gop->host().video() ? m_gop->host().video()->GetFrameOutput() : nullptr;
    if (!output)
        return false;
    // A decoder without an output leaves width and height untouched. A size of 0, before the first
    // picture, also counts as no size.
    output->GetPictureSize(width, height);
    return *width > 0 && *height > 0;
}

void StreamDecoder::trackLockSlots()
{
    lockTrack();
}

void StreamDecoder::trackUnlockSlots()
{
    unlockTrack();
}

bool StreamDecoder::trackSplitSelected()
{
    TrackHold track(*this);
    return m_picture && m_picture->border != 0;
}

void StreamDecoder::leaveTrackPlayer()
{
    // Closed before the mode is cleared, so that the player's callbacks end while the mode still
    // describes it. Calling this without a playing track player changes nothing but a close.
    if (m_trackPlayer)
        m_trackPlayer->close();
    if (m_trackPlayerMode)
        m_frameStale = true;
    m_trackPlayerMode = 0;
}

void StreamDecoder::stopOutput(bool orphanCheck)
{
    releaseSound();
    leaveTrackPlayer();
    if (m_rtpMode) {
        for (auto& client : m_rtp)
            if (client->isRunning())
                client->stop();
        m_rtpMode = 0;
    }
    // Pending GOPs have not been played and are given back here, so play that continues later
    // needs them sent again.
    for (int slot : m_pending)
        setSlotInUse(slot, false);
    m_pending.clear();
    if (!orphanCheck || !m_activeQueue || !m_activeQueue->report().enabled)
        return;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // Looks for slots that this decoder received and that are still in use although they are
        // neither current nor pending. They are freed by force, as otherwise the sender could not
        // fill them again.
        if (!m_slotHeld[static_cast<size_t>(slot)] || slot == m_currentSlot || !m_activeQueue->inUse(slot))
            continue;
        m_activeQueue->setInUse(slot, false);
        Trace("MPEG: Orphan buffer %d force unused!\n", slot);
    }
}

OutputSurfaceDesc StreamDecoder::ownBufferSurface(CSplitPicture& target)
{
    return rgbBufferSurface(target, 1);
}

OutputSurface StreamDecoder::decoderSurface(const OutputSurfaceDesc& d)
{
    OutputSurface s;
    s.memory = d.buffer;
    s.width = d.width;
    s.height = d.height;
    s.pitch = d.pitch;
    s.lumaRows = d.lockedHeight;
    s.format = d.format;
    s.isOverlay = d.isOverlay;
    s.hasKey = d.hasKey;
    s.keyColour = d.keyColour;
    s.redMask = d.redMask;
    s.greenMask = d.greenMask;
    s.blueMask = d.blueMask;
    s.shownMemory = d.shownBuffer;
    s.shownWidth = d.shownWidth;
    s.shownHeight = d.shownHeight;
    s.shownPitch = d.shownPitch;
    s.shownDrawn = d.shownDrawn;
    return s;
}

void StreamDecoder::countNewPicture(CSplitPicture& target)
{
    // Under the output's lock: the decompression thread counts pictures of
    // the same output, and the window may replace the sink meanwhile.
    target.lock(false);
    ++target.pictureCount;
    if (IPictureSink* sink = target.eventSink())
        sink->newPicture();
    target.unlock(false);
}

bool StreamDecoder::resetSurface()
{
    if (!m_picture)
        return false;
    CSplitPicture& p = *m_picture;
    p.lock(false);
    p.setSize(p.width(), p.height(), 32);
    p.setSourceSize(p.width(), p.height(), 32);
    p.setSourceRect(0, 0, p.width(), p.height());
    // The buffer is allocated before its surface goes to the decoder, since the surface carries
    // the address of that memory.
    const bool ok = p.allocBuffer(kRowAlignment);
    m_gop->SetOutputSurface(decoderSurface(ownBufferSurface(p)));
    p.setBackgroundValid(false);
    if (!m_quietMode)
        p.attachOutput();
    // The canvas draws into the same picture, so it has to follow the row order of the buffer;
    // with DirectDraw output it draws from the top down.
    if (COsdSurface* s = m_canvas->surface())
        s->bottomUp = p.usesDirectDraw() ? 0 : p.bottomUp;
    p.unlock(false);
    return ok;
}

void StreamDecoder::beginStatusLayer()
{
    // Expects m_picture to be set, which its callers ensure. Restarting the countdown lets the
    // next pictures be drawn on a cleared background after a status page.
    m_countdown = kCountdownStart;
    m_border = m_picture->border;
}

void StreamDecoder::showStatusPage()
{
    CSplitPicture& p = *m_picture;
    if (!p.usesDirectDraw())
        return;
    p.lock(true);
    p.beginFrame(true, nullptr, true);
    const OutputSurfaceDesc layer = p.beginOsdLayer(true);
    // Called after beginOsdLayer here and in the other page functions, because it restarts the
    // countdown that showOpenStatus passes to that call.
    beginStatusLayer();
    // The output may return a layer without memory. Then nothing is drawn or presented, and the
    // lock is still given back.
    if (layer.buffer) {
        showStatus(&layer, Translate(m_lastStatusText.c_str()), false);
        p.present(false);
    }
    p.unlock(true);
}

void StreamDecoder::showOpenStatus()
{
    // Kept as the untranslated text, so that showStatusPage can draw the page again at a new size
    // and translate it at that time.
    m_lastStatusText = kOpenText;
    ++m_statusTextCount;
    CSplitPicture& p = *m_picture;
    if (p.usesDirectDraw()) {
        // Picture output before graphics output: the frame is drawn under both.
        p.lock(true);
        const OutputSurfaceDesc layer = p.beginOsdLayer(m_countdown > 0);
        beginStatusLayer();
        if (layer.buffer) {
            showStatus(&layer, Translate(kOpenText), true);
            p.present(false);
        }
        p.unlock(true);
    } else {
        showStatus(nullptr, Translate(kOpenText), true);
    }
}

void StreamDecoder::openSource()
{
    // Opens nothing: it draws the page for an unknown stream type. It is called when a GOP cannot
    // be selected or the track player has no open stream; in quiet mode or without a picture it
    // does nothing.
    if (m_quietMode || !m_picture)
        return;
    m_lastStatusText = kUnknownStreamText;
    ++m_statusTextCount;
    CSplitPicture& p = *m_picture;
    if (p.usesDirectDraw()) {
        p.lock(true);
        p.present(false);
        p.beginFrame(true, nullptr, true);
        const OutputSurfaceDesc layer = p.beginOsdLayer(true);
        beginStatusLayer();
        if (layer.buffer) {
            showStatus(&layer, Translate(kUnknownStreamText), true);
            p.present(false);
        }
        p.unlock(true);
    } else {
        showStatus(nullptr, Translate(kUnknownStreamText), true);
    }
}

// Index mode moves the position without decoding. With present the status display is drawn for the
// new index; without it only the picture information is updated and the position passed on.
void StreamDecoder::setPosition(int64_t index, bool present)
{
    m_gop->setCurrentIndex(index);
    if (!m_picture)
        return;
    CSplitPicture& p = *m_picture;
    if (present) {
        if (p.usesDirectDraw()) {
            p.lock(true);
            // When the split loses its border, the countdown restarts, so that the next layers are
            // begun with a cleared background and the old frame does not stay visible.
            if (m_border && !p.border)
                m_countdown = kCountdownStart;
            m_border = p.border;
            const OutputSurfaceDesc layer = p.beginOsdLayer(m_countdown > 0);
            if (m_countdown > 0)
                --m_countdown;
            if (layer.buffer)
                showStatus(&layer, nullptr, true);
            p.present(false);
            p.unlock(true);
        } else {
            showStatus(nullptr, nullptr, true);
        }
        return;
    }
    const int entry = m_gop->FindPictureEntry();
    // Without a matching entry the information of the picture before stays in place, but the
    // position is still passed on below.
    if (entry >= 0) {
        fillPictureInfo(*m_currentInfo, entry);
        if (const CResultEntry* e = slotEntry(m_currentSlot); e && static_cast<size_t>(entry) < e->entries.size())
            m_infoPicture = e->entries[static_cast<size_t>(entry)].frameNumber;
        p.lock(false);
        p.pictureInfo = m_currentInfo->info;
        p.unlock(false);
        if (p.pictureListWanted)
            countNewPicture(p);
    }
    syncPosition();
}

void StreamDecoder::copyPictureTo(CSplitPicture* target, bool info)
{
    // In RTP play the picture is the first client's, copied under its mutex.
    if (m_rtpMode)
        m_rtp[0]->withHost([&](CDecoderHost& host) { copyPictureFrom(host.video(), false, target, info); });
    else
        copyPictureFrom(m_gop->host().video(), true, target, info);
}

void StreamDecoder::copyPictureFrom(CDecoderBase* video, bool fromGop, CSplitPicture* target, bool info)
{
    // A copy needs a decoded picture, which index mode and quiet mode do not produce, so the
    // target stays unchanged there.
    if (!target || !video || m_indexMode || m_quietMode)
        return;
    int w = 0, h = 0;
    video->GetPictureSize(&w, &h);
    target->lock(false);
    // Sources 720 wide are copied to 788 by 576, others to 768 by 576. The size is read back
    // afterwards, so that the source rectangle and the buffer follow what the target really took.
    target->setSize(w == kWideSourceWidth ? kCopyWidthWide : kCopyWidth, kCopyHeight, 32);
    const int32_t width = target->width();
    const int32_t height = target->height();
    target->setSourceRect(0, 0, width, height);
    target->setSize(width, height, 32);
    target->setSourceSize(width, height, 32);
    target->allocBuffer(kRowAlignment);
    video->SetHalfSizeMode(0);
    const OutputSurface surface = decoderSurface(ownBufferSurface(*target));
    if (fromGop)
        m_gop->SetOutputSurface(surface);
    // The decoder draws its last picture again onto the target's surface, so the copy is made
    // without decoding anew.
    video->RepostPicture(&surface);
    COsdSurface* s = m_canvas->surface();
    if (!s || s->formatId() != kCanvasFormatRgb32) {
        m_canvas->createSurface(width, height, width, nullptr, kCanvasFormatRgb32, kRedMask, kGreenMask, kBlueMask,
                                0, kRowAlignment);
        s = m_canvas->surface();
    }
    if (s) {
        // The canvas is borrowed: it draws into the target's pixels with the target's row order,
        // and its own row order is put back once the information has been drawn.
        s->setBuffer(width, height, width, target->pixels(), kRowAlignment);
        const uint8_t bottomUp = s->bottomUp;
        s->bottomUp = target->bottomUp;
        if (info) {
            const OutputSurfaceDesc d = ownBufferSurface(*target);
            showInfo(&d);
        }
        s->bottomUp = bottomUp;
    }
    const int entry = m_gop->FindPictureEntry();
    if (entry >= 0) {
        StreamPictureInfo copy;
        fillPictureInfo(copy, entry);
        target->pictureInfo = copy.info;
    }
    target->unlock(false);
    // Follows the unlock because countNewPicture takes the same lock itself.
    countNewPicture(*target);
}

// --- commands ---

void StreamDecoder::commandOpen(const CDecoderCommand& c)
{
    m_dualHead = IsDualHeadActive() ? 1 : 0;
    // The four modes are cleared together before the command's mode sets one or two of them, so
    // nothing from the former stream remains. Quiet implies index mode, and the buffered source
    // implies source mode.
    m_indexMode = m_quietMode = m_sourceMode = m_bufferMode = 0;
    switch (c.openMode) {
    case kOpenIndex:
        m_indexMode = 1;
        break;
    case kOpenIndexQuiet:
        m_indexMode = 1;
        m_quietMode = 1;
        break;
    case kOpenSource:
        m_sourceMode = 1;
        break;
    case kOpenSourceBuffer:
        m_sourceMode = 1;
        m_bufferMode = 1;
        break;
    default:
        break;
    }
    m_firstPosition = 1;
    // A message drawn over the split's picture before this open came (the
    // window paints it from the picture's buffer) is covered by the open
    // page: it is asked for again, to go over that page. Until it is drawn
    // again the buffer keeps the page from before the open under it.
    bool messageCovered = false;
    if (m_picture) {
        m_picture->lock(false);
        messageCovered = m_picture->backgroundValid() && m_picture->picturePresent;
        m_picture->oldPageUnderMessage =
            m_picture->backgroundValid() && m_picture->messageOverPicture && !m_quietMode && !m_sourceMode ? 1 : 0;
        m_picture->streamPictureShown = 0;
        m_picture->unlock(false);
    }
    if (m_trackPlayerMode) {
        if (m_picture)
            m_picture->present(false);
        leaveTrackPlayer();
    }
    if (m_rtpMode) {
        closeRtpClients();
        m_rtpMode = 0;
    }
    m_slotHeld.fill(0);
    m_network = c.network;
    m_videoPort = c.videoPort;
    m_audioPort = c.option;
    m_playing = 0;
    // The decoder lets go of its data before the slot is released, since a released slot may be
    // refilled at once.
    m_gop->Reset();
    if (m_currentSlot >= 0) {
        releaseCurrentGop();
        if (!selectGop(-1))
            openSource();
    }
    resetSurface();
    // A network stream with a video port is received by the RTP clients: the first takes the
    // video, the second the audio if an audio port is given. No play command is needed, as
    // m_playing is set at the end of this block.
    if (m_network && m_videoPort > 0) {
        m_rtp[0]->setPort(static_cast<uint16_t>(m_videoPort), m_audioPort != 0);
        m_rtpMode = 1;
        if (m_audioPort == 0) {
            m_rtp[1]->close();
        } else {
            m_rtp[1]->setPort(static_cast<uint16_t>(m_audioPort), false);
            m_rtp[1]->setRecorder(m_mp4.get());
        }
        m_rtp[0]->setRecorder(m_mp4.get());
        // An open command without an address uses the third info text in its place.
        const std::string& address = c.address.empty() ? m_infoTexts[2] : c.address;
        for (auto& client : m_rtp)
            client->setAddress(address.c_str());
        m_rtp[0]->setBackColor(m_overlay->boxColour(0));
        m_rtp[0]->setFrontColor(m_overlay->textColour(0));
        m_rtp[0]->setOverlayMode(m_infoDisplay);
        m_rtp[0]->setSystemName(m_infoTexts[1].c_str());
        m_cameraName = c.cameraName;
        m_playing = 1;
    }
    if (!m_quietMode && !m_sourceMode && m_picture) {
        showOpenStatus();
        if (messageCovered)
            m_reannounce.store(1, std::memory_order_release);
    }
    // Also ends the RTP mode entered above; the start branch of playbackPath sets it again when it
    // starts the clients.
    stopOutput(true);
    setDueIn(kIdleDueMs);
    m_fpsWeightedTime = 0.0;
    m_fpsWeightedCount = 0.0;
    m_fpsLastMs = 0;
}

void StreamDecoder::commandPosition(const CDecoderCommand& c)
{
    // Without a current GOP there is nothing to position in, and playback is left as it was.
    if (m_currentSlot < 0)
        return;
    ++m_positionCount;
    m_playing = 0;
    if (m_picture)
        m_picture->present(false);
    stopOutput(false);
    setNeedData(true);
    if (m_indexMode) {
        setPosition(c.index, !m_quietMode);
        setDueIn(kIndexModeDueMs);
        return;
    }
    const int64_t begin = now();
    showPicture(c.index, true, false, true);
    // The first position after an open is decoded a second time and then presented once more
    // without decoding, with short pauses between. The repeats use the index that the decoder has
    // reached and not the one asked for.
    if (m_firstPosition) {
        m_clock->sleepMs(kFirstPositionPauseMs);
        showPicture(m_gop->currentIndex(), true, false, true);
        m_clock->sleepMs(kFirstPositionPauseMs);
        showPicture(m_gop->currentIndex(), true, true, false);
        m_firstPosition = 0;
    }
    // The time already spent on decoding counts towards the picture time: with an interval of 40
    // ms and 15 ms of work the next turn is due in 25 ms.
    setDueIn(m_baseIntervalUs / 1000 - (now() - begin));
}

void StreamDecoder::commandPlay(const CDecoderCommand& c)
{
    // A play command during playback starts over. stopOutput gives back the GOPs still pending,
    // also those added just before this command.
    if (m_playing) {
        m_playing = 0;
        if (m_picture)
            m_picture->present(false);
        stopOutput(true);
    }
    if (m_network && m_videoPort > 0) {
        m_playing = 1;
        // With m_started at 0 forward play goes through the start branch of playbackPath, which
        // waits for enough GOPs before it begins.
        m_started = 0;
        m_rtpMode = 1;
        m_forward = c.forward;
    }
    if (m_currentSlot >= 0) {
        m_playing = 1;
        m_forward = c.forward;
        // The clock fields are set from one reading of the time, so that they agree with each
        // other. Sound stays off in a sync group and at other than normal speed.
        const int64_t t = now();
        m_startTimeMs = t;
        m_lastPresentMs = t - 1000;
        m_playedUs = 0;
        setNeedData(false);
        m_soundRunning = 1;
        m_started = 0;
        m_dropCount = 0;
        m_soundPaused = 0;
        m_soundState = (syncGroup() != 0 || m_speed != 0) ? kSoundOff : kSoundOn;
        m_netAdjustTimeMs = t;
        m_netLastAdjustMs = 0;
        m_netBufferedPictures = 0;
        m_soundOffsetMs = 0;
        m_previousSoundClockMs = 0;
        m_lastSoundPositionMs = 0;
    }
}

void StreamDecoder::commandStop(const CDecoderCommand& c)
{
    const bool wasPlaying = m_playing != 0;
    if (m_picture)
        m_picture->present(false);
    if (m_playing) {
        bool trackPlayerWasOn = false;
        if (m_trackPlayerMode) {
            leaveTrackPlayer();
            trackPlayerWasOn = true;
        } else if (m_rtpMode) {
            for (auto& client : m_rtp)
                if (client->isRunning())
                    client->stop();
        }
        const bool backgroundValid = m_picture && m_picture->backgroundValid();
        // The picture is drawn again exactly only when the output still shows the stream; a page
        // drawn over it stays. An option other than 0 also suppresses the drawing.
        if (!backgroundValid && m_currentSlot >= 0 && c.option == 0) {
            int64_t index = m_gop->currentIndex();
            // In forward play the next picture is decoded ahead, so the one on screen is one back:
            // index 7 becomes 6. Index 0 becomes -1 and is clamped to 0, and an empty GOP gives
            // -1.
            if (m_forward && !trackPlayerWasOn)
                --index;
            const int count = entryCount(m_currentSlot);
            if (count == 0)
                index = -1;
            else
                index = std::clamp<int64_t>(index, 0, count - 1);
            // Cleared only for this call, so that the picture is drawn as a standing one. It is
            // set again because the report below has to say that the decoder was playing.
            m_playing = 0;
            showPicture(index, true, false, true);
            m_playing = 1;
        }
        if (m_activeQueue) {
            const auto position = static_cast<int32_t>(m_gop->currentIndex());
            const int32_t slot = m_currentSlot;
            const auto duration = static_cast<int32_t>(validSlot(slot) ? m_gopDurationMs[size_t(slot)]
                                                                       : kEmptyGopDurationMs);
            const uint8_t playing = m_playing;
            m_activeQueue->updateReport([&](CDecoderCommandQueue::Report& r) {
                r.position = position;
                r.currentGop = slot;
                r.gopDuration = duration;
                r.playing = playing;
                r.updated = 1;
            });
        }
    }
    // stopOutput comes after the report, which still has to name the position and the GOP at which
    // play ended.
    m_playing = 0;
    stopOutput(false);
    // The pictures of the play were drawn while it played and named none:
    // a halt that keeps the picture shown names it here.
    if (wasPlaying)
        traceStandingPicture();
}

void StreamDecoder::commandAddGop(const CDecoderCommand& c)
{
    if (!validSlot(c.slot)) {
        Trace("MPEG: split %d drops a GOP of slot %d\n", m_split, c.slot);
        return;
    }
    const int slot = c.slot;
    // A slot is used again and again, so the mark of the GOP it held before must not keep the new
    // audio from being fed.
    m_audioFed[static_cast<size_t>(slot)] = 0;
    if (c.append) {
        // The lock is needed only while the track player is on, as its threads look at the GOPs at
        // the same time.
        const bool lockOutput = m_trackPlayerMode && m_picture;
        if (lockOutput)
            m_picture->lock(false);
        // A flush drops the oldest pending GOPs first, which shortens the delay to a live source.
        // The duration is computed after that, so the neighbour is a GOP that really remains.
        if (c.flush)
            while (static_cast<int>(m_pending.size()) > kMaxPendingAfterFlush) {
                releaseSlot(m_pending.front());
                m_pending.erase(m_pending.begin());
            }
        computeGopDuration(slot, m_pending.empty() ? -1 : m_pending.back());
        m_pending.push_back(slot);
        if (lockOutput)
            m_picture->unlock(false);
    } else {
        computeGopDuration(slot, -1);
        // A GOP that is not appended replaces the current one. The old slot is released before the
        // new one is marked, so the order also works when both are the same slot.
        releaseCurrentGop();
        if (!selectGop(slot))
            openSource();
        else
            setSlotInUse(slot, true);
        computeFrameInterval(-1);
    }
    // Marked at the end because releaseCurrentGop clears this note when the slot sent was already
    // the current one.
    m_slotHeld[static_cast<size_t>(slot)] = 1;
}

void StreamDecoder::commandClose(const CDecoderCommand& c)
{
    m_playing = 0;
    m_infoPicture = -1;
    if (m_picture)
        m_picture->present(false);
    if (m_mp4->IsOpen())
        m_mp4->Close();
    if (m_rtpMode)
        closeRtpClients();
    stopOutput(true);
    if (m_picture)
        m_picture->setBackgroundValid(true);
    m_reannounce.store(1, std::memory_order_release);
    selectGop(-1);
    // Commands queued behind the close and taken in the same batch are dropped with it.
    m_commands.clear();
    // A close queued before the latest attach ends the stream but leaves the
    // consumer attached: the open that follows it is taken on the next turn.
    const bool attachedSince = m_activeQueue && m_activeQueue == m_queue &&
                               c.attachStamp.count != m_activeQueue->attachCount();
    // Example: a close posted after the first attach carries count 1. If a second attach has
    // raised the count to 2 by now, the stamp differs and the decoder stays attached and enabled.
    if (!attachedSince) {
        m_attached.store(0, std::memory_order_release);
        if (m_activeQueue)
            m_activeQueue->updateReport([](CDecoderCommandQueue::Report& r) { r.enabled = 0; });
    }
    setDueIn(kIdleDueMs);
    m_gop->Reset();
    // Quiet streams, closes of a source with an option set and splits with a remote stream end
    // here without drawing anything.
    const bool noNotify = m_sourceMode && c.option != 0;
    if (m_quietMode || noNotify || !m_picture || m_picture->remoteStream)
        return;
    m_picture->lock(false);
    m_picture->releaseOutput();
    // A message drawn over one of the stream's pictures (or before the open,
    // and not drawn again since) left that picture (or the page from before
    // the open) in the buffer the window paints from now on: the open page
    // covers it, and the message is asked for again to go over that page.
    const bool oldPageUnder = m_picture->oldPageUnderMessage != 0 && !m_sourceMode;
    // The buffer kept its size from before a layout change made while the
    // stream held the output: the window would show its page scaled to the
    // new size. The split's own page is drawn again at the size the window
    // shows; without one, the open page.
    const bool otherSize = m_picture->shownWidth() > 0 && m_picture->shownHeight() > 0 &&
                           (m_picture->sourceWidth() != m_picture->shownWidth() ||
                            m_picture->sourceHeight() != m_picture->shownHeight());
    // Both marks describe the stream that ends here. They are cleared after oldPageUnder has been
    // read from them.
    m_picture->streamPictureShown = 0;
    m_picture->oldPageUnderMessage = 0;
    // The split's own page is asked for only when the size differs and no old page lies under a
    // message. If it cannot be drawn, the open page takes its place below.
    const bool ownPage = otherSize && !oldPageUnder && m_pictureSet && m_pictureSet->redrawOwnPage(m_split);
    if (oldPageUnder || (otherSize && !ownPage))
        showStatus(nullptr, Translate(kOpenText), false);
    m_picture->unlock(false);
    if (oldPageUnder)
        m_reannounce.store(1, std::memory_order_release);
    countNewPicture(*m_picture);
}

void StreamDecoder::commandCopy(const CDecoderCommand& c)
{
    if (c.target < 0 || c.target >= kCopyTargetCount || !m_pictureSet) {
        Trace("MPEG: split %d drops a copy to split %d\n", m_split, c.target);
        return;
    }
    CSplitPicture* target = m_pictureSet->getSplitPicture(c.target);
    if (!target)
        return;
    if (m_currentSlot < 0 && !m_rtpMode) {
        // The copy is reported as failed, and the picture is counted all the same, so that whoever
        // waits for the target learns that none is coming.
        target->copyFailed = 1;
        countNewPicture(*target);
        return;
    }
    copyPictureTo(target, c.info != 0);
}

void StreamDecoder::commandFieldMode(const CDecoderCommand& c)
{
    CDecoderHost& host = m_gop->host();
    // The host keeps the mode for video decoders it creates later, and the decoder already there
    // is set directly. The repaint shows the standing picture in the new mode.
    host.deinterlaceMode = c.option;
    m_rtp[0]->setDeinterlaceMode(c.option);
    if (CDecoderBase* video = host.video()) {
        video->SetDeinterlaceMode(c.option);
        if (m_picture)
            m_picture->repaintRequested = 1;
    }
}

// --- the playback path ---

void StreamDecoder::playbackPath(bool startNow)
{
    if (!m_playing) {
        // Runs on each turn without playback and frees the pending GOPs. Appended GOPs therefore
        // last only if the play command that uses them comes in the same turn.
        stopOutput(false);
        return;
    }
    // Forward play waits until the pending GOPs hold enough pictures or time, or a start command
    // forces it. Until then each turn returns here with the idle wait. Backward play skips this
    // and goes straight to its steps.
    if (m_forward && !m_started) {
        int pictures = 0;
        int64_t durationMs = 0;
        for (int slot : m_pending) {
            pictures += entryCount(slot);
            durationMs += m_gopDurationMs[static_cast<size_t>(slot)];
        }
        if (pictures > kStartPictures || durationMs > kStartBufferMs || startNow) {
            const CResultEntry* first = m_pending.empty() ? nullptr : slotEntry(m_pending.front());
            char fourCC[4] = {};
            if (first)
                std::memcpy(fourCC, &first->description.fourCC, 4);
            // The first pending GOP decides: H.264 goes to the track player unless the start was
            // forced, buffer mode is on or the split belongs to a sync group. Other streams use
            // the decoder's own clock.
            if (!startNow && first && GopKindOf(fourCC) == kGopH264 && !m_bufferMode && syncGroup() == 0) {
                m_trackPlayer->setSpeed(m_speed);
                m_trackPlayer->open(m_bufferMode != 0);
                m_trackPlayerMode = 1;
            } else {
                // The audio of the current GOP is written first and the start time taken after it,
                // so that the time spent on opening the sound does not make the first picture
                // late.
                feedAudio(m_currentSlot, true, m_gop->currentIndex());
                m_startTimeMs = now();
                m_lastDecodeMs = -1;
                playStep();
                m_soundRunning = 1;
                feedQueuedAudio();
                m_trackPlayerMode = 0;
            }
            m_started = 1;
        } else if (m_network && m_videoPort > 0) {
            if (!m_rtp[0]->isRunning())
                m_rtp[0]->start();
            if (m_audioPort > 0 && !m_rtp[1]->isRunning())
                m_rtp[1]->start();
            m_rtpMode = 1;
            m_started = 1;
        }
        if (m_activeQueue) {
            const uint8_t started = m_started;
            m_activeQueue->updateReport([started](CDecoderCommandQueue::Report& r) { r.started = started; });
        }
        return;
    }
    if (m_trackPlayerMode) {
        // No open stream means that the player could not use the source, so playback ends with the
        // page for an unknown type. A player that has only come to a stop is closed and opened
        // again at the present speed.
        if (!m_trackPlayer->hasOpenStream()) {
            leaveTrackPlayer();
            m_playing = 0;
            openSource();
        } else if (!m_trackPlayer->isPlaying()) {
            m_trackPlayer->close();
            m_trackPlayer->setSpeed(m_speed);
            m_trackPlayer->open(m_bufferMode != 0);
        }
        return;
    }
    if (m_rtpMode) {
        if (!m_rtp[0]->isRunning())
            m_rtp[0]->start();
        if (m_audioPort > 0 && !m_rtp[1]->isRunning())
            m_rtp[1]->start();
        if (m_picture) {
            if (m_border && !m_picture->border)
                m_countdown = kCountdownStart;
            m_border = m_picture->border;
        }
        if (m_audioPort > 0) {
            // Audio is heard only from the split that has the border.
            m_rtp[1]->setMute(!m_border);
            // Takes the audio client's renderer as the time base of the video client, so that the
            // pictures follow the sound. It stays null when inspect hands over no renderer.
            ITimeBase* timeBase = nullptr;
            m_rtp[1]->inspect([&timeBase](auto*, CBaseRenderer* renderer, auto*) { timeBase = renderer; });
            m_rtp[0]->setTimeBase(timeBase);
        }
        m_rtp[0]->setEraseBackground(m_countdown > 0, 0);
        // The countdown is passed on first and lowered afterwards, so the background is erased for
        // as many turns as it was set to.
        if (m_countdown > 0)
            --m_countdown;
        setDueIn(m_rtp[0]->frameIntervalMs());
        return;
    }
    playStep();
}

} // namespace ox
