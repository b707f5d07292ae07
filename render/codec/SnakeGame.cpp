/*
 * Plays a snake game and draws it as a codec's output picture. The snake, its direction and the
 * food are stored as raw bytes in the frame slot: decode starts a game when the slot has none,
 * otherwise loads it, advances it by the elapsed time, saves it and redraws. The random generator
 * and the game-over flag live in the codec object and are reset when a game starts.
 */
#include "render/codec/SnakeGame.h"

#include <cstring>
#include <new>

#include "core/data/TimeStamp.h"
#include "render/picture/FrameSlot.h"
#include "render/picture/OsdCanvas.h"
#include "tracks/records/PictureInfo.h"

namespace ox {

namespace {

constexpr int kCanvasFormat32 = 2;
constexpr uint32_t kFoodColour = 0xD0C040;
constexpr uint32_t kTailRed = 40, kTailGreen = 128, kTailBlue = 40;

void save(CFrameSlot& frame, const SnakeState& s)
{
    // The block must already have the size of SnakeState: start allocates it, and decode has
    // checked it through state.
    std::memcpy(frame.second.data(), &s, sizeof s);
}

} // namespace

CSnakeGame::CSnakeGame() : clock(&NowMs) {}

CSnakeGame::~CSnakeGame() = default;

bool CSnakeGame::open()
{
    if (!allocOutput(size_t(kWidth) * kHeight * 4))
        return false;
    m_capacityWidth = kWidth;
    m_capacityHeight = kHeight;
    m_lineLength = kWidth;
    m_height = kHeight;
    m_canvas = std::make_unique<COsdCanvas>();
    m_canvasBottomUp = bottomUp;
    return m_canvas->create(kWidth, kHeight, kWidth, outputBuffer(), kCanvasFormat32, 0xFF0000, 0x00FF00, 0x0000FF,
                            m_canvasBottomUp, 4);
}

// The C library generator of the recorder's platform, so every game places
// its food in the same order.
int CSnakeGame::random()
{
    m_random = m_random * 214013u + 2531011u;
    return static_cast<int>((m_random >> 16) & 0x7FFF);
}

bool CSnakeGame::state(const CFrameSlot& frame, SnakeState& out)
{
    // A block of another size is not taken as a game, and decode then fails.
    if (frame.second.size() != sizeof(SnakeState))
        return false;
    std::memcpy(&out, frame.second.data(), sizeof out);
    return true;
}

bool CSnakeGame::start(CFrameSlot& frame)
{
    m_random = 0;
    m_gameOver = 0;
    m_stepMs = kStepMs;
    try {
        frame.second.assign(sizeof(SnakeState), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The snake starts with four cells in column 20, head at row 16 and tail at row 19, facing up.
    SnakeState s;
    s.dirX = 0;
    s.dirY = -1;
    s.length = 4;
    for (int i = 0; i < 4; ++i) {
        s.segments[i][0] = 20;
        s.segments[i][1] = 16 + i;
    }
    placeFood(s);
    save(frame, s);
    draw(s);
    return true;
}

void CSnakeGame::placeFood(SnakeState& s)
{
    for (;;) {
        // Scales 0..32767 to 0..39, and to 0..31 for the row. After a start the generator gives 38
        // and then 7719, so the first food lies in column 0, row 7. A cell under the snake is
        // drawn again.
        const int x = random() * kColumns / 32768;
        const int y = random() * kRows / 32768;
        bool taken = false;
        for (int i = 0; i < s.length; ++i)
            taken = taken || (s.segments[i][0] == x && s.segments[i][1] == y);
        if (!taken) {
            s.foodX = x;
            s.foodY = y;
            return;
        }
    }
}

void CSnakeGame::step(SnakeState& s)
{
    if (m_gameOver)
        return;
    // Directions come from the frame: any size wraps without overflow.
    auto wrap = [](int64_t v, int count) { return v < 0 ? count - 1 : v >= count ? 0 : static_cast<int>(v); };
    const int x = wrap(int64_t{s.segments[0][0]} + s.dirX, kColumns);
    const int y = wrap(int64_t{s.segments[0][1]} + s.dirY, kRows);
    // The last segment is left out because its cell becomes free in this move. A direction of 0, 0
    // hits the head's own cell and ends the game.
    for (int i = 0; i < s.length - 1; ++i)
        if (s.segments[i][0] == x && s.segments[i][1] == y)
            m_gameOver = 1;
    // At the maximum length the snake no longer grows, which keeps the new segment inside the
    // array.
    const bool eats = x == s.foodX && y == s.foodY && s.length < SnakeState::kMaxSegments;
    if (eats)
        ++s.length;
    // Runs from the tail forward so that no position is overwritten before it is copied. After
    // eating, the added last slot takes the old tail cell.
    for (int i = s.length - 1; i > 0; --i) {
        s.segments[i][0] = s.segments[i - 1][0];
        s.segments[i][1] = s.segments[i - 1][1];
    }
    s.segments[0][0] = x;
    s.segments[0][1] = y;
    if (eats)
        placeFood(s);
}

void CSnakeGame::draw(const SnakeState& s)
{
    m_lineLength = kWidth;
    m_height = kHeight;
    uint8_t* buffer = outputBuffer();
    // Both callers save the game before drawing, so a missing buffer costs the picture and not the
    // move.
    if (!buffer || !m_canvas)
        return;
    // The row order is fixed when the surface is created, so a changed bottomUp needs a new
    // surface on the same buffer.
    if (m_canvasBottomUp != bottomUp) {
        m_canvasBottomUp = bottomUp;
        m_canvas->createSurface(kWidth, kHeight, kWidth, buffer, kCanvasFormat32, 0xFF0000, 0x00FF00, 0x0000FF,
                                m_canvasBottomUp, 4);
    }
    fillGradient(buffer, kWidth, kHeight, kWidth, 4, 4, 0x404080, 0x805070, 0x000000, 0x000000, false);
    m_canvas->fillRect(kCell * s.foodX, kCell * s.foodY, kCell * s.foodX + kCell, kCell * s.foodY + kCell,
                       kFoodColour);
    for (int i = s.length - 1; i >= 0; --i) {
        // g runs from 0 at the head to 256 at the tail, fading from white to the tail colour. With
        // length 4, segment 1 has g 85 and red (255 * 171 + 40 * 85) >> 8 = 183. A single segment
        // avoids the division by zero.
        const uint32_t g = s.length > 1 ? uint32_t(i * 256 / (s.length - 1)) : 0;
        const uint32_t r = (255 * (256 - g) + kTailRed * g) >> 8;
        const uint32_t gr = (255 * (256 - g) + kTailGreen * g) >> 8;
        const uint32_t b = (255 * (256 - g) + kTailBlue * g) >> 8;
        const int x = kCell * s.segments[i][0];
        const int y = kCell * s.segments[i][1];
        m_canvas->fillRect(x + 1, y + 1, x + kCell - 1, y + kCell - 1, (r << 16) | (gr << 8) | b);
    }
}

bool CSnakeGame::decode(CFrameSlot& frame, CPictureInfo& info)
{
    m_newPicture = 0;
    if (frame.second.empty())
        return start(frame);
    SnakeState s;
    if (!state(frame, s))
        return false;
    // Whole steps only: 450 ms after arrival gives 2 steps at 200 ms each.
    const int64_t steps = (clock() - frame.arrivalMs) / m_stepMs;
    if (steps > 0) {
        s.dirX = static_cast<int32_t>(info.snakeValue1);
        s.dirY = static_cast<int32_t>(info.snakeValue2);
        // The cap limits the catching up after a long pause to 1280 moves.
        for (int64_t i = 0; i < steps && i < SnakeState::kMaxSegments; ++i)
            step(s);
        save(frame, s);
        draw(s);
        m_newPicture = 1;
    }
    return true;
}

} // namespace ox
