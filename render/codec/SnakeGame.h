// CSnakeGame: a small snake game shown in a split in place of a camera
// picture. A "SNAKE" frame carries the direction; the game lives with the
// frame in its slot and moves one cell every 200 ms while the frame stays.
// The picture is 320 x 256 pixels of 32 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/codec/Codec.h"

namespace ox {

class COsdCanvas;

// The game kept in a frame slot's second block.
struct SnakeState {
    static constexpr int kMaxSegments = 40 * 32;
    int32_t dirX = 0, dirY = 0;
    int32_t length = 0;
    int32_t foodX = 0, foodY = 0;
    int32_t segments[kMaxSegments][2] = {}; // column, row; head first
};

class CSnakeGame : public CCodec {
public:
    using ClockFn = int64_t (*)();
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 256;
    static constexpr int kCell = 8;
    static constexpr int kColumns = 40;
    static constexpr int kRows = 32;
    static constexpr int kStepMs = 200;

    CSnakeGame();
    ~CSnakeGame() override;

    bool open() override;
    bool decode(CFrameSlot& frame, CPictureInfo& info) override;
    int setDecodeLevel(int, int, int) override { return 0; }
    bool isFrameDone() override { return m_finished != 0; }
    bool hasNewPicture() override { return m_newPicture != 0; }
    int64_t nextFrameTime(int64_t timeMs) override { return timeMs + m_stepMs; }

    bool gameOver() const { return m_gameOver != 0; }
    // The game of a slot (false when it has none).
    static bool state(const CFrameSlot& frame, SnakeState& out);

    ClockFn clock;

private:
    bool start(CFrameSlot& frame);
    void placeFood(SnakeState& s);
    void step(SnakeState& s);
    void draw(const SnakeState& s);
    int random();

    std::unique_ptr<COsdCanvas> m_canvas;
    uint8_t m_canvasBottomUp = 0;
    int32_t m_stepMs = kStepMs;
    uint8_t m_gameOver = 0;
    uint8_t m_finished = 0;
    uint8_t m_newPicture = 0;
    uint32_t m_random = 0;
};

} // namespace ox
