// The channel handles of the decoder cards, one per card index (0..99),
// opened on first need. A handle counts the clients that feed it and is
// closed when the last of them stops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace talnor {

inline constexpr int32_t kCardIndices = 100;

class CardChannels {
public:
    CardChannels();
    // The handle of the card index, opened when closed; the caller becomes
    // one of its clients. 0, or the card library's failure (-1 for a bad
    // index).
    int32_t acquire(int32_t cardIndex, int32_t& handle);
    // One client less; the last one closes the handle (when the table still
    // holds it).
    void release(int32_t cardIndex, int32_t handle);
    // The handle, opened when closed, without becoming a client.
    int32_t open(int32_t cardIndex, int32_t& handle);
    // Closes the card index's handle (a reset of its DSP).
    void close(int32_t cardIndex);
    void closeAll();
    int32_t handleOf(int32_t cardIndex);

private:
    int32_t openLocked(int32_t cardIndex, int32_t& handle);

    std::mutex m_lock; // guards the tables; card library calls are made under it
    std::array<int32_t, kCardIndices> m_handles;
    std::array<int32_t, kCardIndices> m_clients{};
};

CardChannels& cardChannels();

// Set by Talnor_ClientInitDevice_Card and Talnor_ClientInitDDraw_Card.
inline std::atomic<bool> g_cardDeviceInitialised{false};
inline std::atomic<bool> g_cardDisplayInitialised{false};

} // namespace talnor
