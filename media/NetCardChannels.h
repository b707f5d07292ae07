// The decoder-card channels of network sessions: the channel table, the
// board table and the display count of the decoder-card library, and the
// operations that open, bind, feed, stop and close a channel. A channel
// bound to a session hands the pictures its card captures back to it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "render/codec/DecoderBoards.h"

namespace ox {

// What a session start that asks for a card gives.
struct NetCardParams {
    int32_t display = 0;
    int32_t region = 0;
    int32_t channel = 0;
    int32_t output = 0;  // 0 or 1
    int32_t capture = 0; // positive: capture pictures back
};

// A board's details: the first word and four further words.
struct NetCardBoard {
    uint32_t type = 0;
    uint32_t words[4] = {}; // channels, displays, firmware version, serial
};

// Where a bound channel's captured pictures go (YV12, width x height x 3 / 2 bytes).
class INetCardPictureSink {
public:
    virtual ~INetCardPictureSink() = default;
    virtual void onCardPicture(const uint8_t* yv12, int32_t width, int32_t height) = 0;
};

class CNetCardChannels : public IDecoderBoards {
public:
    // Results: 0, or the library's error; 1 for a channel beyond the table,
    // 2 for data to a closed channel.
    static constexpr int32_t kNoChannel = 1;
    static constexpr int32_t kClosed = 2;

    CNetCardChannels() = default;
    ~CNetCardChannels() override;
    CNetCardChannels(const CNetCardChannels&) = delete;
    CNetCardChannels& operator=(const CNetCardChannels&) = delete;

    // Once: the video standard (2 with the switch, else 1), the channels,
    // boards and displays, their regions and the capture callbacks.
    int32_t init(bool videoStandardSwitch = true);
    void release();
    bool initialised() const;
    int32_t channelCount() const;
    int32_t displayCount() const;
    // A copy of the board entry; false outside the table.
    bool boardAt(int32_t index, NetCardBoard& out) const;

    int32_t open(const NetCardParams& params);
    int32_t bind(const NetCardParams& params, INetCardPictureSink* session);
    // Forgets a session that goes away; waits for a picture it is handling.
    void unbind(INetCardPictureSink* session);
    void stop(int32_t handle);
    int32_t close(int32_t channel);
    // The first block opens the stream with it and plays; later blocks are fed.
    int32_t input(int32_t channel, const uint8_t* data, int32_t length);

    // IDecoderBoards
    std::vector<DecoderBoardInfo> boards() override;

private:
    struct Channel {
        bool open = false;
        bool streaming = false;
        bool bound = false;
        int32_t display[2] = {};
        int32_t region[2] = {};
        int32_t handle = 0;
        INetCardPictureSink* session = nullptr;
    };
    static void onCardPicture(int32_t channel, const uint8_t* picture, int32_t width, int32_t height,
                              uint32_t stampMs, uintptr_t user);
    static void onDisplayPicture(int32_t, const uint8_t*, int32_t, int32_t, uint32_t, uintptr_t) {}
    int32_t openLocked(const NetCardParams& params);
    void stopLocked(Channel& c);
    void closeLocked(Channel& c);

    // Guards the tables. Library calls that hand pictures back (data input)
    // are made without it; a picture is handed to its session under it, so
    // that unbind waits for it.
    mutable std::mutex m_lock;
    bool m_initialised = false;
    std::vector<Channel> m_channels;
    std::vector<NetCardBoard> m_boards;
    int32_t m_displays = 0;
};

} // namespace ox
