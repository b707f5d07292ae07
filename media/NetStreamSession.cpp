/*
 * Runs one live stream: it resolves the server, starts a client, takes its pictures and brings
 * them to the split's window, to an RGB buffer or to a requested second picture. Pictures arrive
 * through onPicture or onCardPicture and pass through present, while the owner calls poll to learn
 * of failures and of a stream that is alive. The two sides share atomics for counters and the
 * throttle, m_pictureLock for the picture, its output and statistics, and m_textLock for the
 * texts. Where both locks are needed, m_pictureLock is taken first. Server name, user texts and
 * the sound flag must be set before start, which reads them once.
 */
#include "media/NetStreamSession.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/output/OutputSwitches.h"
#include "core/text/OptionParser.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "media/NetLiveSource.h"
#include "media/ServerClockText.h"
#include "morvik/Morvik.h"
#include "render/stream/SplitPicture.h"
#include "render/picture/SurfaceCopy.h"
#include "talnor/Talnor.h"

namespace ox {

namespace {

constexpr int32_t kAlignment = 4;
// Largest window side, in pixels, that takes the direct path.
constexpr int32_t kMaxTarget = 10000;
constexpr int32_t kSoundBuffers = 8;
constexpr uint32_t kSoundDelay = 10;
constexpr int32_t kCopyHeight = 576;
// Report type for a stream that delivers pictures; failures are reported with type 0.
constexpr int32_t kAliveType = 1;
constexpr int32_t kStatusBytes = 12;

bool showFps()
{
    // Asked anew at each use. It turns on both the client's capture and the statistics line.
    return COptionParser::instance().hasOption("ShowFPS");
}

OutputSurfaceDesc ownBuffer(CPictureOutput& p)
{
    return rgbBufferSurface(p, 0);
}

INetSessionPlayer& defaultPlayer()
{
    // One instance serves every session that has no player of its own.
    static INetSessionPlayer player;
    return player;
}

} // namespace

// The default player hands its calls straight to the libraries; setPlayer can put another one in
// its place.
uint32_t INetSessionPlayer::waitingBytes(int32_t port)
{
    return Vubo_Strova_GetSourceBufferRemain(port);
}

uint32_t INetSessionPlayer::frameRate(int32_t port)
{
    return Vubo_Strova_GetCurrentFrameRate(port);
}

bool INetSessionPlayer::pictureSize(int32_t port, int32_t& width, int32_t& height)
{
    // On false the outputs must not be relied on; presentLocked falls back to the size of the
    // buffer.
    return Vubo_Strova_GetPictureSize(port, &width, &height) == 1;
}

void INetSessionPlayer::throwBFrames(int32_t client, int32_t mode)
{
    Talnor_ClientThrowBFrame(client, mode);
}

void INetSessionPlayer::decodeFrameType(int32_t port, int32_t type)
{
    Vubo_Strova_SetDecodeFrameType(port, type);
}

void INetSessionPlayer::quality(int32_t client, uint16_t value)
{
    Talnor_ClientSetQuality(client, value);
}

CNetStreamSession::CNetStreamSession(CNetLiveSource& source, int split, CSplitPicture* picture)
    : m_source(source), m_split(split), m_picture(picture), m_player(&defaultPlayer())
{
    // No sound until the owner connects with it.
    m_flag = 0;
}

CNetStreamSession::~CNetStreamSession()
{
    // A full release: the client, the card, the picture's output and the frame output all end
    // here.
    stopSession(true);
}

void CNetStreamSession::setPlayer(INetSessionPlayer* player)
{
    // Null brings back the default player. The session does not delete the player, so it must
    // outlive its use here.
    m_player = player ? player : &defaultPlayer();
}

void CNetStreamSession::setFixedRate(int32_t fps)
{
    // A positive rate applies at once and keeps onPicture from taking the measured one. Zero or
    // less lets the next usable measured rate replace it.
    m_fixedFps.store(fps);
    if (fps > 0)
        m_fps.store(fps);
}

int64_t CNetStreamSession::now() const
{
    return m_clock ? m_clock() : NowMs();
}

void CNetStreamSession::SetText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_text = text.substr(0, kTextBytes);
}

bool CNetStreamSession::Equals(const std::string& text) const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    return m_text == text;
}

std::string CNetStreamSession::serverName() const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    return m_text;
}

// Builds the two texts that start sends to the server. "ab" with the extra "cd" becomes "ab", a
// line feed, "cd"; without an extra no line feed is added. The cuts leave at least one zero at the
// end, which start needs for its strlen.
void CNetStreamSession::setUserTexts(const std::string& text1, const std::string& text2, const std::string& extra1,
                                     const std::string& extra2)
{
    const std::string* texts[2] = {&text1, &text2};
    const std::string* extras[2] = {&extra1, &extra2};
    for (int i = 0; i < 2; ++i) {
        std::string t = texts[i]->substr(0, kUserTextBytes - 1);
        if (!extras[i]->empty()) {
            t += '\n';
            t += *extras[i];
            t.resize(std::min(t.size(), kUserTextBytes - 2));
        }
        std::memset(m_userText[i], 0, kUserTextBytes);
        std::memcpy(m_userText[i], t.data(), t.size());
    }
}

int32_t CNetStreamSession::login(const std::string& user0, const std::string& password0, const std::string& user1,
                                 const std::string& password1)
{
    // Nothing is sent here; each password follows its user name in the same block, and start
    // passes the blocks on.
    setUserTexts(user0, user1, password0, password1);
    return 0;
}

bool CNetStreamSession::connect(uint32_t flags)
{
    // Only the sound choice is recorded; the network connection is made by start.
    SetFlag((flags & kStartAudio) ? 1 : 0);
    return true;
}

bool CNetStreamSession::startCamera(int32_t cameraId, const std::string& cameraName, const std::string&,
                                    uint32_t flags, int32_t displayChannel, int32_t displayMode)
{
    {
        // The information's camera line.
        std::lock_guard<std::mutex> hold(m_pictureLock);
        // The camera id also serves as the channel below, but the information keeps just its low 8
        // bits.
        m_info.cameraNumber = static_cast<uint8_t>(cameraId);
        m_info.cameraName = cameraName;
    }
    NetCardParams card;
    card.channel = displayChannel;
    card.capture = displayMode;
    return start(cameraId, flags, (flags & kFlagCard) ? &card : nullptr);
}

// Turns a server name into a dotted IPv4 address. A dotted address passes through without a
// lookup, an empty name fails, and for a host name the first address found is used. The lookup can
// block, so start calls it before it takes m_pictureLock.
bool CNetStreamSession::resolve(const std::string& name, std::string& address)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, name.c_str(), &dotted) == 1) {
        address = name;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address must be turned into text before the list it points into is freed.
    const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr;
    freeaddrinfo(found);
    address = text;
    return ok;
}

bool CNetStreamSession::start(const std::string& server, uint8_t channel, uint8_t linkMode)
{
    SetText(server);
    return start(channel, linkMode ? kFlagTcp : 0u);
}

// Puts the stream's values back for a new client; start calls it with m_pictureLock held because
// the picture thread uses the same fields. The -1 values mean "none yet": the first poll sees a
// changed state, the first picture configures the frame output, and the first statistics have no
// interval.
void CNetStreamSession::resetStream()
{
    m_lastState = -1;
    m_configuredW = m_configuredH = -1;
    m_selected.store(m_picture && m_picture->border.load() != 0);
    m_soundSelected.store(m_selected.load());
    m_overlayRedraw = true;
    m_eventPending.store(false);
    m_budget.store(0);
    m_dropping.store(false);
    m_keyOnly.store(false);
    m_fps.store(m_fixedFps.load() > 0 ? m_fixedFps.load() : kDefaultFps);
    m_sinceReport.store(0);
    m_firstReport = true;
    m_clockOffset.store(0);
    m_bitsSincePicture.store(0);
    m_fastPictures = m_slowPictures = m_fastMs = m_slowMs = m_fastBits = m_slowBits = m_totalBits = 0;
    m_firstPictureMs = m_prevPictureMs = m_lastShownMs = -1;
    m_statsLine.clear();
    m_insertTraced = false;
}

bool CNetStreamSession::start(int32_t channel, uint32_t flags, const NetCardParams* card)
{
    // A session opened without a split picture, or whose picture has no window, cannot start.
    if (m_source.registries().shuttingDown() || !m_picture || m_picture->getWindow() == 0)
        return false;
    // A client still running from an earlier start ends first.
    if (m_client.load() >= 0)
        stopSession(false);
    m_channel.store(channel);
    m_client.store(-1);
    m_cardCapture = -1;
    // A card that cannot be bound is no failure: the flag is dropped and the stream starts as an
    // ordinary one in the display window.
    if (flags & kFlagCard) {
        if (card && m_source.cards().bind(*card, this) == 0) {
            m_cardChannel.store(card->channel);
            m_cardCapture = card->capture;
        } else {
            flags &= ~kFlagCard;
        }
    }
    std::string address;
    if (!resolve(serverName(), address)) {
        // The card was taken before the name was resolved, so it has to be given back here.
        if (const int32_t bound = m_cardChannel.exchange(-1); bound >= 0) {
            m_source.cards().unbind(this);
            m_source.cards().close(bound);
        }
        return false;
    }
    // Blocks and address are locals referenced by pointer from the client information, so they
    // have to live across the start call.
    TalnorUserBlock blocks[2] = {};
    for (int i = 0; i < 2; ++i) {
        const size_t n = std::min<size_t>(std::strlen(m_userText[i]), TALNOR_USER_BLOCK_BYTES);
        std::memcpy(blocks[i].data, m_userText[i], n);
        blocks[i].length = static_cast<int16_t>(n);
    }
    TalnorClientInfo info{};
    info.channel = static_cast<uint8_t>(channel);
    info.linkMode = (flags & kFlagTcp) ? 1 : 0;
    info.streamKind = (flags & kFlagStreamKind) ? 1 : 0;
    info.serverAddress = address.c_str();
    info.userBlock1 = &blocks[0];
    info.userBlock2 = &blocks[1];
    info.useUserBlocks = 1;
    info.window = (flags & kFlagCard) ? 0 : m_source.displayWindow();
    // Kept after the card decision, so the stored flags lack kFlagCard when no card was bound.
    m_value1 = static_cast<int32_t>(flags);

    CSplitPicture& p = *m_picture;
    // True on a restart, since stopSession(false) leaves m_started set. The picture then keeps its
    // buffer and output, and the opening text is not shown again.
    const bool wasStarted = m_started.load();
    {
        std::lock_guard<std::mutex> hold(m_pictureLock);
        p.lock(false);
        p.picturePresent = 0;
        if (!wasStarted) {
            const int32_t w = p.width(), h = p.height();
            p.setSourceRect(0, 0, w, h);
            p.setSize(w, h, 32);
            p.setSourceSize(w, h, 32);
            p.allocBuffer(kAlignment);
            p.attachOutput();
        }
        p.unlock(false);
        resetStream();
        if (!wasStarted) {
            const char* text = Translate("Geoeffnet / Initialisiert");
            p.lock(false);
            drawInformation(p.pixels(), p.width(), p.height(), p.bottomUp != 0, text);
            p.unlock(false);
            p.paintGdi();
        }
    }
    // Set before the client starts, because onPicture drops everything while m_started is false
    // and the first picture may come at once.
    m_started.store(true);
    m_firstPicture.store(true);
    const int32_t index = Talnor_ClientStart_Other(&info, &CNetLiveSource::OnSessionData);
    Trace("Net stream %d: start on %s channel %d, flags 0x%X: client %d\n", m_split, address.c_str(), channel,
          flags, index);
    if (index < 0)
        return false;
    m_client.store(index);
    const bool sound = GetFlag() != 0;
    if (showFps() || (flags & kFlagCard))
        Talnor_ClientStartCapture(index);
    Talnor_ClientSetQuality(index, 1);
    // With sound the client gets 8 buffers and a play delay of 10; without it there is no delay
    // and 5 buffers, or a single one with kFlagOneBuffer.
    if (sound) {
        Talnor_ClientSetBufferNum(index, kSoundBuffers);
        Talnor_ClientSetPlayDelay(index, kSoundDelay);
    } else {
        Talnor_ClientSetBufferNum(index, (flags & kFlagOneBuffer) ? 1 : 5);
        Talnor_ClientSetPlayDelay(index, 0);
    }
    // The callback gets this session as its user value, so the client must be stopped before the
    // session is destroyed; the destructor does that.
    Vubo_Strova_SetGetUserDataCallBack(index, &CNetStreamSession::OnSessionUserData,
                                       reinterpret_cast<uintptr_t>(this));
    const bool ok = Talnor_ClientSetCapPicCallBack(index, &CNetLiveSource::OnSessionPicture) == 1;
    if (!(flags & kFlagNoChannelTag))
        m_status.tag = channel;
    if (sound) {
        Talnor_ClientAudioStartShare(index);
        // Forced, because resetStream has already stored the current selection and an unforced
        // call would see no change and leave the new client unadjusted.
        adjustSound(true);
        Vubo_Strova_SetVolume(index, m_source.volumeWord());
    }
    // Dated kGraceMs ahead, so the watchdog in poll waits kGraceMs + kWatchdogMs for the first
    // picture.
    m_lastPictureMs.store(now() + kGraceMs);
    return ok;
}

// With release false the picture keeps its output for a restart; with release true the output goes
// too and the session counts as not started. Without a running client the result is true.
bool CNetStreamSession::stopSession(bool release)
{
    m_firstPicture.store(false);
    const uint32_t flags = startFlags();
    const bool capture = showFps() || (flags & kFlagCard);
    // The exchange lets one caller take the client, so two overlapping stops cannot both end it.
    const int32_t index = m_client.exchange(-1);
    bool result = true;
    if (index >= 0) {
        if (capture)
            Talnor_ClientStopCapture(index);
        if (GetFlag())
            Talnor_ClientAudioStopShare(index);
        result = Talnor_ClientStop(index) == 1;
        if (showFps())
            Talnor_ClientStopCapture(index);
    }
    m_channel.store(-1);
    if (const int32_t card = m_cardChannel.exchange(-1); card >= 0) {
        m_source.cards().unbind(this);
        m_source.cards().close(card);
    }
    // Taken only after the client has ended. Holding it across Talnor_ClientStop could block a
    // picture callback that is waiting for it in presentLocked.
    std::lock_guard<std::mutex> hold(m_pictureLock);
    // During shutdown the split picture is left alone.
    if (m_picture && !m_source.registries().shuttingDown()) {
        m_picture->lock(false);
        if (release) {
            m_picture->releaseOutput();
            m_picture->setBackgroundValid(true);
        }
        m_picture->picturePresent = 0;
        m_picture->unlock(false);
    }
    if (release) {
        m_frameOutput.Release();
        m_configuredW = m_configuredH = -1;
        // Cleared under the picture lock, where presentLocked checks it again, so a late picture
        // does not draw into the released output.
        m_started.store(false);
    }
    return result;
}

int32_t CNetStreamSession::state() const
{
    const int32_t index = m_client.load();
    // -1 stands for no client.
    return index < 0 ? -1 : Talnor_ClientGetState(index);
}

NetSessionStatus CNetStreamSession::status() const
{
    return m_status;
}

bool CNetStreamSession::failure(CValue& report, int32_t code)
{
    Trace("Net stream %d: failure %d\n", m_split, code);
    // The status is the data that goes with the report: nextAnswer copies it and passAnswer points
    // to it.
    m_status.flag = 1;
    m_status.code = code;
    report.init(0, kReportFailed, kStatusBytes);
    m_report = report;
    // Counts failures in a row; poll sets it back to 0 once the stream is receiving.
    ++m_value2;
    stopSession(true);
    return true;
}

// Looks after the watchdog, then state changes, then events, then the alive report. True means
// that report has been filled; a failure has also stopped the session by then. Without a client it
// does nothing.
bool CNetStreamSession::poll(CValue& report)
{
    const int32_t index = m_client.load();
    if (index < 0)
        return false;
    // For a card stream without a positive capture mode, missing pictures do not trigger the
    // watchdog.
    const bool cardOnly = (startFlags() & kFlagCard) && m_cardCapture <= 0;
    // While pictures stay overdue each poll raises the budgets of all sessions again, up to the
    // cap in raiseThrottleBudget.
    if (!cardOnly && now() - m_lastPictureMs.load() > kWatchdogMs)
        m_source.raiseAllThrottles();
    const int32_t st = Talnor_ClientGetState(index);
    // Only a change of state is acted on, so a lasting state is not reported twice. Starting and
    // stopped are just noted, receiving clears the failure count, and any other state is a
    // failure.
    if (st != m_lastState) {
        m_lastState = st;
        m_status.flag = 1;
        m_status.code = st;
        if (st == TALNOR_STATE_STARTING || st == TALNOR_STATE_STOPPED)
            return false;
        if (st == TALNOR_STATE_RECEIVING) {
            m_value2 = 0;
            return false;
        }
        return failure(report, st);
    }
    // onEvent stores the code before it sets this flag, so the code read here belongs to an event
    // that was flagged.
    if (m_eventPending.exchange(false))
        return failure(report, m_pendingEvent.load());
    const int32_t counted = m_sinceReport.load();
    const int32_t f = m_fps.load();
    // The first picture is reported at once, later ones once per rate's worth of pictures. At rate
    // 25 the first report takes the count from 1 to -24, so the second is due 49 pictures later
    // and the following ones every 25.
    if ((counted > 0 && m_firstReport) || counted >= f) {
        m_sinceReport.fetch_sub(f);
        m_firstReport = false;
        report.init(kAliveType, 0, 0);
        m_report = report;
        return true;
    }
    return false;
}

bool CNetStreamSession::nextAnswer(CValue& value, std::string& data)
{
    if (!poll(value))
        return false;
    data.clear();
    // A failure carries the status bytes; an alive report has no data.
    if (value.type == 0)
        data.assign(reinterpret_cast<const char*>(&m_status), sizeof(m_status));
    return true;
}

void CNetStreamSession::passAnswer(CValueList& answers)
{
    // Repeats the report last filled by poll. A length of 0, as in the alive report, goes without
    // data.
    answers.add(m_report.type, m_report.id, m_report.length, m_report.length ? &m_status : nullptr);
}

// Adjusts the client's sound to whether its split is selected, which a nonzero border tells: 0 for
// selected, -100 otherwise.
void CNetStreamSession::adjustSound(bool force)
{
    const int32_t index = m_client.load();
    if (!m_picture || index < 0)
        return;
    const bool selected = m_picture->border.load() != 0;
    // The communication thread and the picture thread both adjust.
    if (m_soundSelected.exchange(selected) == selected && !force)
        return;
    if (GetFlag())
        Vubo_Strova_AdjustWaveAudio(index, selected ? 0 : -100);
}

// Records the wish; the copy is made by presentLocked with the next picture. True therefore means
// requested, not copied. A second request before that picture replaces the first, and the target
// must live until the copy is made.
bool CNetStreamSession::requestCopy(CPictureOutput& target, bool withInfo)
{
    if (!m_started.load())
        return false;
    std::lock_guard<std::mutex> hold(m_pictureLock);
    target.lock(false);
    m_second = &target;
    m_copyPending = true;
    m_copyWithInfo = withInfo;
    target.unlock(false);
    return true;
}

bool CNetStreamSession::copyPicture(CSplitPicture& target, bool withInfo)
{
    return requestCopy(target, withInfo);
}

// The factors and the switch passed separately are not used, since output carries the same values.
// The lock keeps them from changing in the middle of a frame.
void CNetStreamSession::setDisplaySettings(const double[3], bool, const NetOutputParams& output)
{
    std::lock_guard<std::mutex> hold(m_pictureLock);
    m_frameOutput.SetOutputParams(output.brightness, output.contrast, output.saturation, output.adjust,
                                  output.postProcessing, output.sharpness);
}

NetOutputParams CNetStreamSession::outputParams() const
{
    std::lock_guard<std::mutex> hold(m_pictureLock);
    NetOutputParams p;
    p.brightness = m_frameOutput.brightness;
    p.contrast = m_frameOutput.contrast;
    p.saturation = m_frameOutput.saturation;
    p.adjust = m_frameOutput.adjustEnabled;
    p.postProcessing = m_frameOutput.postProcessingFlags;
    p.sharpness = m_frameOutput.sharpness;
    return p;
}

void CNetStreamSession::setTrackName(const std::string& text)
{
    // Drawn as the information's text5, and the connection name as text4.
    std::lock_guard<std::mutex> hold(m_textLock);
    m_trackName = text.substr(0, kTextBytes);
}

void CNetStreamSession::setConnectionName(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_connectionName = text.substr(0, kTextBytes);
}

void CNetStreamSession::raiseThrottleBudget()
{
    const int32_t f = m_fps.load();
    int32_t b = m_budget.load();
    // Adds two seconds' worth of pictures, at most eight: at rate 25 the budget grows by 50 up to
    // 200. The loop is needed because the picture thread lowers the same value in updateThrottle.
    while (!m_budget.compare_exchange_weak(b, std::min(b + 2 * f, 8 * f))) {
    }
}

void CNetStreamSession::setPendingText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_textLock);
    m_pending = text.substr(0, kTextBytes);
    // The arrival time is kept with the text, so the clock offset does not include the wait for
    // the next picture. A newer text replaces one not yet used.
    m_pendingMs = now();
    m_pendingFlag = true;
}

void CNetStreamSession::storeUserData(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return;
    // The data ends at its first zero, as a text.
    const char* text = reinterpret_cast<const char*>(data);
    // strnlen keeps the search inside the block when it holds no zero.
    setPendingText(std::string(text, strnlen(text, static_cast<size_t>(length))));
}

void CNetStreamSession::OnSessionUserData(int32_t, const uint8_t* block, int32_t length, uintptr_t user)
{
    if (user)
        reinterpret_cast<CNetStreamSession*>(user)->storeUserData(block, length);
}

std::string CNetStreamSession::pendingText() const
{
    std::lock_guard<std::mutex> hold(m_textLock);
    return m_pending;
}

void CNetStreamSession::onEvent(int32_t code)
{
    // These codes end the session at the next poll. A full input is no failure and only raises the
    // throttle budget.
    if (code >= 0 && code <= 3) {
        m_pendingEvent.store(code);
        m_lastEvent.store(code);
        m_eventPending.store(true);
    } else if (code == TALNOR_NOTIFY_INPUT_FULL) {
        raiseThrottleBudget();
    }
}

void CNetStreamSession::onData(const uint8_t* data, int32_t length)
{
    if (length <= 0)
        return;
    m_dataBytes.fetch_add(length);
    // Counted even without a data pointer; widened to 64 bits before the multiplication so that a
    // large block cannot overflow.
    m_bitsSincePicture.fetch_add(int64_t{8} * length);
    if (const int32_t card = m_cardChannel.load(); card >= 0 && data)
        m_source.cards().input(card, data, length);
}

void CNetStreamSession::applyClockText(int64_t receivedMs, const std::string& text)
{
    int64_t serverMs = 0;
    // A text received at 1000 that reads as 4000 gives an offset of 3000, which is added to the
    // local time of each picture. A text that cannot be read leaves the earlier offset in force.
    if (ReadServerClockText(text, serverMs))
        m_clockOffset.store(serverMs - receivedMs);
}

// Spends the budget picture by picture and sets how much the client leaves out. At rate 25 a
// budget of 100 becomes 99, so both measures start; it then falls by 25 to 74 and 49, where
// key-only ends, and by 1 per picture down to 25. From there the waiting bytes decide: above the
// limit it stays at 25 and B frames are still dropped, otherwise it becomes 0 and dropping ends.
void CNetStreamSession::updateThrottle(int32_t client)
{
    const int32_t f = std::max(m_fps.load(), 1);
    int32_t b = m_budget.load();
    int32_t next = 0;
    do {
        // The queue is asked only when the budget has run down to one second or less.
        if (b <= f)
            next = m_player->waitingBytes(client) > uint32_t(kWaitingLimit) ? f : 0;
        else
            next = b - (m_keyOnly.load() ? f : 1);
    } while (!m_budget.compare_exchange_weak(b, next));
    const bool keyOnly = next >= 2 * f;
    const bool dropping = next >= 1;
    // The player is told only when a setting changes, not with each picture.
    if (dropping != m_dropping.load()) {
        m_dropping.store(dropping);
        m_player->throwBFrames(client, dropping ? 2 : 0);
    }
    if (keyOnly != m_keyOnly.load()) {
        m_keyOnly.store(keyOnly);
        m_player->decodeFrameType(client, keyOnly ? 1 : 0);
        m_player->quality(client, keyOnly ? 0 : 1);
    }
}

void CNetStreamSession::onPicture(const uint8_t* buffer, int32_t width, int32_t height, int32_t type)
{
    if (!m_started.load() || !buffer || width <= 0 || height <= 0)
        return;
    const int32_t client = m_client.load();
    // resetStream clears the throttle flags without telling the player, so the first picture sets
    // the player to the matching values.
    if (m_firstPicture.exchange(false)) {
        Trace("Net stream %d: first picture %dx%d, type %d\n", m_split, width, height, type);
        m_player->throwBFrames(client, 0);
        m_player->decodeFrameType(client, 0);
        Vubo_Strova_SetDeflash(client, 1);
    }
    {
        std::unique_lock<std::mutex> hold(m_textLock);
        if (m_pendingFlag) {
            // The text is copied and the lock released before it is read, so setting a new text
            // does not wait for the parsing.
            m_pendingFlag = false;
            const std::string text = m_pending;
            const int64_t at = m_pendingMs;
            hold.unlock();
            applyClockText(at, text);
        }
    }
    // Pictures of another type are not shown, but they still count for the rate, the throttle and
    // the watchdog.
    if (type == kPictureYv12)
        present(buffer, width, height, false);
    if (m_fixedFps.load() <= 0) {
        const uint32_t rate = m_player->frameRate(client);
        // Zero and rates of 1000 or more are ignored, and the last usable rate stays.
        if (rate > 0 && rate < 1000)
            m_fps.store(static_cast<int32_t>(rate));
    }
    updateThrottle(client);
    // Must come after present, which compares the border with the old m_selected to notice that
    // the split has lost its selection.
    if (m_picture && (m_picture->border.load() != 0) != m_selected.load()) {
        adjustSound(false);
        m_selected.store(m_picture->border.load() != 0);
    }
    m_sinceReport.fetch_add(1);
    m_lastPictureMs.store(now());
    m_pictures.fetch_add(1);
}

void CNetStreamSession::onCardPicture(const uint8_t* yv12, int32_t width, int32_t height)
{
    if (!m_started.load() || !yv12 || width <= 0 || height <= 0)
        return;
    // Card pictures hold U before V. They skip the throttle, which steers the client's own
    // decoding, but they do feed the watchdog and the alive count.
    present(yv12, width, height, true);
    m_sinceReport.fetch_add(1);
    m_lastPictureMs.store(now());
    m_pictures.fetch_add(1);
}

void CNetStreamSession::present(const uint8_t* buffer, int32_t w, int32_t h, bool uFirst)
{
    CPictureOutput* painted[2] = {};
    presentLocked(buffer, w, h, uFirst, painted);
    // The windows are told outside the session's lock.
    for (CPictureOutput* target : painted) {
        if (!target)
            continue;
        target->paintGdi();
        if (IPictureSink* sink = target->eventSink())
            sink->newPicture();
    }
}

void CNetStreamSession::presentLocked(const uint8_t* buffer, int32_t w, int32_t h, bool uFirst,
                                      CPictureOutput* painted[2])
{
    std::lock_guard<std::mutex> hold(m_pictureLock);
    const size_t area = size_t(w) * size_t(h);
    // A full 4:2:0 picture is copied, 720 x 576 giving 414720 x 3 / 2 = 622080 bytes. The copy
    // outlives the caller's buffer and serves lastPicture even when there is no split picture.
    m_last.assign(buffer, buffer + area * 3 / 2);
    m_lastW = w;
    m_lastH = h;
    // Checked again under the lock, because stopSession may have released the output since the
    // caller's check.
    if (!m_picture || !m_started.load())
        return;
    CSplitPicture& p = *m_picture;
    if (w != m_configuredW || h != m_configuredH) {
        // The frame output is configured again only when the size changes; the first two values
        // count 16-pixel blocks, 45 x 36 for 720 x 576.
        m_frameOutput.Configure(w / 16, h / 16, w, h, w / 2, h / 2, kDefaultFps, 1, 1, 1);
        m_configuredW = w;
        m_configuredH = h;
    }
    updateStatistics();
    uint8_t* y = m_last.data();
    uint8_t* second = y + area;
    uint8_t* third = y + area * 5 / 4;
    // The planes are passed on as Y, U, V. For 720 x 576 the chroma planes begin at 414720 and
    // 518400; YV12 has V first, so the two are swapped unless uFirst is set.
    uint8_t* const planes[3] = {y, uFirst ? second : third, uFirst ? third : second};
    const int pitches[3] = {w, w / 2, w / 2};
    int32_t infoW = w, infoH = h;
    // The player is not asked about card pictures. After a failed call the size is set again, as
    // the call may have changed it.
    if (uFirst || !m_player->pictureSize(m_client.load(), infoW, infoH)) {
        infoW = w;
        infoH = h;
    }
    m_info.width = static_cast<uint16_t>(infoW);
    m_info.height = static_cast<uint16_t>(infoH);
    m_info.timeMs = now() + m_clockOffset.load();

    bool direct = false;
    if (p.usesDirectDraw()) {
        p.lock(false);
        GraphicRect target;
        p.getClientRect(target);
        const int32_t tw = target.right - target.left, th = target.bottom - target.top;
        // The direct path needs a target at the origin with sides between 0 and kMaxTarget;
        // otherwise the picture goes through the RGB buffer below.
        if (target.left == 0 && target.top == 0 && tw >= 0 && th >= 0 && tw <= kMaxTarget && th <= kMaxTarget) {
            int mode = 0;
            // Half size is used when the window fits into half the picture and the sizes divide
            // evenly. A 720 x 576 picture in a 352 x 288 window qualifies, since 360 >= 352 and
            // 288 >= 288: with an overlay mode 1 halves the height to 720 x 288, otherwise mode 2
            // gives 360 x 288.
            if (w / 2 >= tw && h / 2 >= th && w % 4 == 0 && (p.hasOverlay() || h % 4 == 0) && p.canStretch())
                mode = p.hasOverlay() ? 1 : 2;
            m_frameOutput.halfSizeMode = mode;
            const bool selected = p.border.load() != 0;
            // Losing the selection asks for a redraw of the overlay, since the selection's border
            // has to go.
            if (!selected && m_selected.load())
                m_overlayRedraw = true;
            const GraphicRect picture{0, 0, mode == 2 ? w / 2 : w, mode ? h / 2 : h};
            const OutputSurfaceDesc desc = p.beginFrame(m_overlayRedraw, &picture, false);
            // Without a buffer the direct flag stays false and the picture takes the RGB path
            // instead.
            if (desc.buffer) {
                // The window shows what the graphics output presents.
                p.setBackgroundValid(false);
                const OutputSurface surface = ToOutputSurface(desc);
                // With insertions the information goes into the picture itself.
                const bool inserted = OutputSwitchOn(OutputSwitch::CvbsInsertions) && p.overlayAllowed() &&
                                      insertInto(planes, pitches, surface, w, h, mode);
                // insertInto has already posted the frame to this surface, so it is posted here
                // only when nothing was inserted.
                if (!inserted) {
                    m_frameOutput.PostFrame(planes, pitches, &surface, w, h, true, nullptr, 0, -1, false);
                } else if (!m_insertTraced) {
                    m_insertTraced = true;
                    Trace("Net stream %d: information drawn into the 4:2:0 copy\n", m_split);
                }
                // Else the picture goes to the window's layer, where the information is drawn.
                const OutputSurfaceDesc layer = p.beginOsdLayer(m_overlayRedraw);
                if (!inserted && layer.buffer && layer.format == kGraphicRgb32)
                    drawInformation(layer.buffer, layer.width, layer.height, false, nullptr);
                // Cleared only once a frame has got this far, so a redraw request outlasts a frame
                // without a buffer.
                m_overlayRedraw = false;
                p.present(false);
                direct = true;
                // The window shows the presented picture when it paints.
                painted[0] = &p;
            }
            // convertInto uses the same frame output at full size, so the mode must not stay set.
            m_frameOutput.halfSizeMode = 0;
        }
        p.picturePresent = 1;
        p.unlock(false);
    }
    // After a direct frame the RGB buffer is filled only on request, without information and
    // without a repaint, as the window already shows the picture.
    if (!direct || p.rgbCopyRequest > 0) {
        if (convertInto(p, planes, pitches, w, h, false, !direct) && !direct)
            painted[0] = &p;
        if (direct) {
            p.lock(false);
            p.rgbCopyRequest = -1;
            p.snapshotRequest = -1;
            p.unlock(false);
        }
    }
    if (m_copyPending && m_second) {
        CPictureOutput* target = m_second;
        const bool withInfo = m_copyWithInfo;
        // The request is cleared before converting, so it is tried once even if the conversion
        // fails.
        m_copyPending = false;
        m_second = nullptr;
        if (convertInto(*target, planes, pitches, w, h, true, withInfo))
            painted[1] = target;
    }
}

bool CNetStreamSession::convertInto(CPictureOutput& target, uint8_t* const planes[3], const int pitches[3],
                                    int32_t w, int32_t h, bool second, bool withInfo)
{
    target.lock(false);
    target.picturePresent = 1;
    // A second picture gets a fixed size, 788 x 576 for sources 720 wide and 768 x 576 for others;
    // the split's own buffer keeps the source size.
    const int32_t tw = second ? (w == 720 ? 788 : 768) : w;
    const int32_t th = second ? kCopyHeight : h;
    target.setSourceRect(0, 0, tw, th);
    target.setSize(tw, th, 32);
    target.setSourceSize(tw, th, 32);
    bool done = false;
    if (target.allocBuffer(kAlignment) && target.pixels()) {
        const OutputSurfaceDesc d = ownBuffer(target);
        OutputSurface surface = ToOutputSurface(d);
        // The row direction comes from the target, because its buffer may be stored bottom up.
        surface.bottomUp = target.bottomUp;
        // Only the second picture is scaled, as its size differs from the source.
        if (second)
            m_frameOutput.ScaleToSurface(planes, pitches, &surface, w, h, true);
        else
            m_frameOutput.PostFrame(planes, pitches, &surface, w, h, true, nullptr, 0, -1, false);
        if (withInfo)
            drawInformation(d.buffer, d.width, d.height, target.bottomUp != 0, nullptr);
        if (second && withInfo)
            target.pictureInfo = m_info;
        ++target.pictureCount;
        done = true;
    }
    target.unlock(false);
    return done;
}

// Keeps two decaying averages, a fast one over roughly 7 pictures (1 / 0.15) and a slow one over
// 20 (1 / 0.05). Pictures, bits and milliseconds decay alike, so their ratios are rates: a steady
// 40 ms per picture gives 1000 / 40 = 25 FPS, and 80000 bits in 40 ms give 2000 kilobits per
// second.
void CNetStreamSession::updateStatistics()
{
    if (!showFps())
        return;
    const int64_t t = now();
    const double bits = double(m_bitsSincePicture.exchange(0));
    // The first picture has no predecessor and adds no time.
    const double ms = m_prevPictureMs < 0 ? 0.0 : double(t - m_prevPictureMs);
    if (m_firstPictureMs < 0)
        m_firstPictureMs = t;
    m_prevPictureMs = t;
    m_fastBits = m_fastBits * 0.85 + bits;
    m_slowBits = m_slowBits * 0.95 + bits;
    m_fastPictures = m_fastPictures * 0.85 + 1;
    m_slowPictures = m_slowPictures * 0.95 + 1;
    m_fastMs = m_fastMs * 0.85 + ms;
    m_slowMs = m_slowMs * 0.95 + ms;
    m_totalBits += bits;
    // The sums take in each picture, but the line changes at most every 500 ms so that it stays
    // readable.
    if (m_lastShownMs >= 0 && t - m_lastShownMs < 500)
        return;
    m_lastShownMs = t;
    // At least 1 ms, so that the first picture does not divide by zero.
    const double fastMs = std::max(m_fastMs, 1.0), slowMs = std::max(m_slowMs, 1.0);
    const double since = std::max(double(t - m_firstPictureMs), 1.0);
    char line[160];
    std::snprintf(line, sizeof(line), "cur FPS: %.1f (%.1f)  cur BPS:%5.0f (%4.0f) avg BPS: %4.0f",
                  m_fastPictures * 1000.0 / fastMs, m_slowPictures * 1000.0 / slowMs, m_fastBits / fastMs,
                  m_slowBits / slowMs, m_totalBits / since);
    m_statsLine = line;
}

std::string CNetStreamSession::statisticsLine() const
{
    std::lock_guard<std::mutex> hold(m_pictureLock);
    return m_statsLine;
}

void CNetStreamSession::drawInformation(uint8_t* pixels, int32_t width, int32_t height, bool bottomUp,
                                        const char* text)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    if (text) {
        // The text alone on black.
        for (int32_t y = 0; y < height; ++y)
            std::memset(pixels + size_t(y) * size_t(width) * 4, 0, size_t(width) * 4);
    }
    NetDrawTarget target;
    target.pixels = pixels;
    target.width = width;
    target.height = height;
    target.bottomUp = bottomUp;
    drawInformation(target, text);
}

// Callers hold m_pictureLock, which guards m_statsLine and m_info. m_textLock is taken inside it
// here, so m_pictureLock must not be requested while m_textLock is held.
void CNetStreamSession::drawInformation(const NetDrawTarget& target, const char* text)
{
    NetInfoLook look;
    if (m_picture) {
        look.style = m_picture->infoDisplay.load();
        look.iconMask = m_picture->iconFlags.load();
    }
    {
        std::lock_guard<std::mutex> hold(m_textLock);
        look.text4 = m_connectionName;
        look.text5 = m_trackName;
    }
    // A text is shown alone, so the statistics are left out with it.
    m_source.drawInformation(target, text, text ? std::string() : m_statsLine, look, m_info);
}

// Posts the frame in two steps: first at full size into a 4:2:0 copy, where the information is
// drawn, then from that copy to the window's surface. Without a copy it returns false and the
// caller posts the frame itself.
bool CNetStreamSession::insertInto(uint8_t* const planes[3], const int pitches[3], const OutputSurface& surface,
                                   int32_t w, int32_t h, int mode)
{
    return WithPostFrameCopy(w, h, [&](const PostFrameCopy& copy) {
        m_frameOutput.halfSizeMode = 0;
        m_frameOutput.PostFrame(planes, pitches, &copy.surface, copy.width, copy.height, true, nullptr, 0, -1,
                                false);
        NetDrawTarget target;
        target.yuv = true;
        for (int i = 0; i < 3; ++i)
            target.planes[i] = copy.planes[i];
        target.width = copy.width;
        target.height = copy.height;
        drawInformation(target, nullptr);
        // Half size applies to the second step only; used in the first, it would shrink the
        // picture before the information is drawn.
        m_frameOutput.halfSizeMode = mode;
        m_frameOutput.PostFrame(copy.planes, copy.pitches, &surface, copy.width, copy.height, true, nullptr, 0, -1,
                                true);
    });
}

std::vector<uint8_t> CNetStreamSession::lastPicture(int32_t& width, int32_t& height) const
{
    std::lock_guard<std::mutex> hold(m_pictureLock);
    width = m_lastW;
    height = m_lastH;
    // Returned as a copy taken together with its size. The chroma planes keep the order in which
    // they arrived, V first from the stream and U first from a card.
    return m_last;
}

} // namespace ox
