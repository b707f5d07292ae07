// CComCommandProcessor: the recorder handler of a communication element. It
// opens a recorder track or a live stream through the split's recorder
// communicator, executes the split's queued commands one per pass as
// playback requests, watches the answers for track state, and drives the
// filtered navigation: with the recorder's event database switched on
// (`useDb`), navigation commands become a sequence of single questions that
// find the ends of matching runs by a galloping search and list results.
//
// In stream mode (recorders of protocol level 20 and above, and live
// streams) GOPs travel to the split's stream decoder through the stream
// channel of the base: the receive step stores the recorder's GOPs in the
// channel's slots and tells the decoder what to show
// (ComCommandProcessorReceive.cpp); the stream command step turns the queued commands
// into GOP requests and keeps GOPs in flight while playing
// (ComCommandProcessorStreamCommands.cpp).
//
// Thread rule: every operation runs on the communication thread; the stream
// channel locks itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib_communication/split/stream/ComElementBase.h"
#include "tracks/records/ResultEntry.h"

class CKestCommunicator;
struct CDecoderCommand;
struct GopFrameEntry;

class CComCommandProcessor : public CComElementBase {
public:
    using Clock = std::function<int64_t()>;  // milliseconds

    // Navigation distances are picture numbers.
    static constexpr int64_t kSmallestStep = 10000;
    static constexpr int64_t kLargestStep = 160000;
    // The gap kept between a found time and the next window, ms.
    static constexpr int64_t kTimeGap = 2;
    static constexpr int32_t kResultLimit = 500;
    static constexpr int kGopLength = 25;
    // Held-back GOP answers kept at most; the oldest is dropped beyond.
    static constexpr int kMaxHeldBackGops = 64;

    // Request kinds (the Ident of a playback command).
    enum Kind : uint32_t {
        kKindPlain = 0,
        kKindStep = 7,
        kKindResultList = 18,
        kKindFiltered = 19,
        kKindCameraFirst = 20,
        kKindRawPosition = 21,
    };

    // The state of the filtered navigation.
    struct Navigation {
        uint32_t pendingSteps = 0;  // matching pictures still to step over
        bool changed = false;       // the reset writes command 62
        bool armed = false;
        bool filterPending = false; // the next filter answer is skipped
        int32_t exponent = 0;       // galloping step exponent
        int64_t startTime = 0;
        CCommandSnapshot lastCommand;
        bool resultListMode = false;
        int32_t resultTotal = 0;
        int32_t resultChunks = 0;
    };

    CComCommandProcessor();
    ~CComCommandProcessor() override;

    void reset();
    // Ends playback: a close message to the stream channel (level 20 and
    // above, or STrack mode), then the commands and the state go.
    void close();
    bool openTrack(int32_t track, CKestCommunicator* communicator, CValueList* answers);
    bool openLive(CKestCommunicator* communicator, CValueList* answers, int camera);
    // A close message (flag 1 unless `keep`), then a halt, to the stream channel.
    void flushStream(bool keep);

    int64_t playPosition() override;
    bool process() override;
    int32_t trackId() override { return m_filter.identifier(); }
    int64_t trackPosition() override;
    int32_t trackLength() override;
    int64_t averagePictureSize() override;
    int64_t pictureTime() override;
    bool isBusy() override;

    // Filtered navigation.
    bool navigationStep(int64_t position);
    void restartFilter();
    bool applyPendingFilter();
    void resetNavigation();
    void startNavigation();
    void markFilterPending() { m_nav.filterPending = true; }
    void resyncByTime();

    void setClock(Clock clock) { m_clock = std::move(clock); }
    CKestCommunicator* communicator() const { return m_communicator; }
    const Navigation& navigation() const { return m_nav; }
    const CSearchFilter& sentFilter() const { return m_sentFilter; }
    bool streamMode() const { return m_streamMode; }
    int32_t streamState() const { return m_streamState; }

    // Stream states: what a stored GOP sets off.
    enum StreamState : int32_t {
        kStreamIdle = 0,
        kStreamStep = 1,
        kStreamPlayRequested = 2,
        kStreamPlaying = 3,
        kStreamLiveStart = 4,
        kStreamLiveRunning = 5,
        kStreamSearch = 6,
    };
    // Stream mode state, open to tests.
    struct Stream {
        int64_t gopLow = -1, gopHigh = -1;  // picture numbers of the stored GOP
        int64_t gopOffset = 0;              // start offset inside the GOP, negated
        int64_t gopNumber = -1;
        int64_t window[3] = {0, 0, 0};      // first, one past the last, GOP number
        bool windowValid = false;
        bool forward = true;
        int32_t direction = 0;              // 4 backward, 5 forward
        bool requestPending = false;
        bool ended = false;
        bool ignoreGop = false;
        bool search = false;                // the last request asked for a search
        bool searchCopy = false;            // ... as it was when the last GOP arrived
        int32_t seekExtra = 0;
        int32_t requestFlag = 0;
        int32_t answerKind = 0;
        uint8_t modeByte = 0;
        bool rawRequest = false;
        int64_t lastRequestTime = 0;
        bool started = false;               // a consumer took the stream
        bool dropped = false;               // a GOP was dropped (read by the element)
        int64_t firstTime = 0, lastTime = 0;           // of the stored GOP
        int64_t rangeFirstTime = 0, rangeLastTime = 0; // of the track, by the time-range request
        uint8_t rangeSeen = 0;              // 1 first, 2 last time of the range arrived
        int64_t averageInterval = 0;
        int64_t lastGopTime = 0;
        int32_t lastIdentifier = 0;
        bool waitFinalReport = false;
        bool discarded = false;             // the GOP just received is not shown
        bool gopWithDecoder = false;        // the stored GOP (gopLow..gopHigh) went to the decoder
        bool backupPending = false;         // the outstanding request is a backup's, whose GOP is copied
        // The leading B pictures of the first GOP in the slot (an open
        // MPEG-2 GOP): they refer to the GOP before it, which the slot does
        // not hold, so a step to one of them asks again.
        int64_t leadLow = 0, leadHigh = 0;
        // The requested position names a picture of the track that was
        // shown (false after an open, before the first GOP came).
        bool positioned = false;
        // The position a step's outstanding request moved from: the picture
        // the decoder keeps when the request is refused at an end; -1 none.
        int64_t stepFrom = -1;
        // The picture a play that ran into an end of the track leaves the
        // decoder on: the last (forward) or first (backward) picture of the
        // last GOP it was given; -1 none.
        int64_t playEnd = -1;
    };
    const Stream& stream() const { return m_stream; }
    int64_t requestedPosition() const { return m_requestedPosition; }
    int32_t gopLength() const { return m_gopLength; }
    bool running() const { return m_running; }

    // Fills a free slot from a GOP message; false when it is dropped.
    bool storeGop(int slot, int32_t length, uint8_t* data, int32_t requestCode);

protected:
    virtual bool receiveStep();
    virtual bool streamCommandStep();
    // Position and track values from a stored GOP.
    void reportGop(int32_t id, int slot, const uint8_t* data, int32_t length);
    // Posts a received GOP as a picture of kind `id`, marked with the flag of
    // the request it answers where the stream mark names it.
    void postGop(int32_t id, const uint8_t* data, int32_t length);
    void evaluateStreamAnswer(int32_t id, const uint8_t* data, size_t length);
    bool requestGop(uint8_t modeByte, bool flags, int64_t position);
    bool paceRequests();
    void reportLoop();
    bool executeStreamCommand(CCommandSnapshot& snapshot);
    bool stepOrPlay(CCommandSnapshot& snapshot);
    // Drops the GOP of a stream value: the dropped mark, no request pending.
    void dropGop();
    void gopPath(int32_t type, int32_t id, uint8_t* data, int32_t length);
    // The answer to a first- or last-GOP request of the range kind: a
    // restart's GOP at a position (2002) of that kind is shown as ever.
    bool isRangeAnswer(int32_t id) const;
    // Asks for the open track's first and last GOP to learn its time range.
    bool requestTrackRange();
    // Takes the time range from the answer to requestTrackRange; the stream
    // and its slots are left alone.
    void takeTrackRange(int32_t id, const uint8_t* data, int32_t length);
    // Tells the decoder what the stream state asks for the GOP in `slot`;
    // false when the GOP waits in its slot (idle) or is empty.
    bool sendStateMessages(int slot);
    // The picture shown at display place `index` (the place the decoder is
    // told and reports); the entries are in stream order, where a B picture
    // follows the anchor shown after it. Entries must not be empty.
    static const GopFrameEntry& entryAtDisplay(const std::vector<GopFrameEntry>& entries, int64_t index);
    void postPosition(int64_t number, int64_t time);

    void setStreamState(int32_t state) { m_streamState = state; }
    void setStreamMode(bool on) { m_streamMode = on; }
    void setRunning(bool running) { m_running = running; }

    Stream m_stream;

    // Sends a playback request for the snapshot with a mode, a filter (or
    // none) and a request kind.
    bool execute(const CCommandSnapshot& snapshot, int mode, const CSearchFilter* filter, uint32_t kind);
    // A bare record {code} or {code, value}.
    bool executeRecord(int32_t code, int64_t value, int mode, const CSearchFilter* filter, uint32_t kind);
    bool sendFilterList(const CSearchFilter& filter);
    // Acts on one value of the answer list (the scan of a pass).
    void scanAnswer(int32_t type, int32_t id, const uint8_t* data, size_t length);

    Navigation m_nav;
    CSearchFilter m_sentFilter;
    CKestCommunicator* m_communicator = nullptr;  // borrowed

private:
    bool ready() const;
    // Posts the frame that announces the stream channel by its handle.
    bool announceChannel();
    bool executeCommand(CCommandSnapshot& snapshot);
    // A copy's track begin with a window from a time: the window's first picture.
    bool goToWindowStart(const CCommandSnapshot& snapshot);
    // The head command with its code remaps and filter words applied; and
    // its removal once executed.
    CCommandSnapshot& prepareHeadCommand();
    void finishHeadCommand();
    void prepareByCommand(const CCommandSnapshot& snapshot);
    void onResultChunk(const uint8_t* data, size_t length);
    void onNoFurtherMatch();
    void onMatchingPicture(const uint8_t* data, size_t length);
    void onFilteredPicture(const uint8_t* data, size_t length);
    void endOfRun();
    int64_t now() const { return m_clock ? m_clock() : 0; }
    CDecoderCommand seekMessage(int64_t offset, bool skippable) const;
    void bindCriteria(CSearchFilter& filter);

    bool m_streamMode = false;
    int32_t m_streamState = 0;
    int64_t m_requestedPosition = 0;
    int32_t m_gopLength = kGopLength;
    // The GOP shown last by a step, as it came: the GOP after or before it
    // is joined to it when one of the later GOP's leading B pictures is to
    // be shown, as those refer to the last anchor of the earlier GOP.
    CResultEntry m_lastGop;
    // The picture to show once the GOP before m_lastGop comes; -1 for none.
    int64_t m_leadTarget = -1;
    // The stream answer being handled: a GOP posted from its own bytes takes
    // them over instead of copying them (the list drops its items after).
    CValueItem* m_answerItem = nullptr;
    // Joins the GOP just stored in `slot` with its neighbour when a step
    // shows one of the later GOP's leading B pictures; false when the GOP
    // before it was asked for first and the slot waits.
    bool joinForLeadingPictures(int slot);
    std::string m_lastDataType = "XXXX";
    bool m_running = false;
    int64_t m_openTime = 0;
    int64_t m_byteSum = 0;
    int64_t m_pictureSum = 0;
    int32_t m_openArg1 = 1;
    int32_t m_openArg2 = 0;
    Clock m_clock;
};
