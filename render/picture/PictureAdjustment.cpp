/*
 * Edits a picture of 4-byte pixels in three equally large work buffers and leaves the loaded
 * pixels alone. Between calls buffer 0 holds the picture with its finished steps; renderPending
 * runs the pending levels and matrix from there into buffers 1 and 2, and m_index says which
 * buffer current() returns. Grey and mask edits rewrite buffer 0 at once and are appended as
 * cloned filters, so that undo can replay the list from the source. Callers load, set values,
 * render and only then commit, because commitPending keeps the pixels of the last render. Zooming
 * moves a visible rectangle and alters no pixels.
 */
#include "render/picture/PictureAdjustment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace ox {

namespace {

constexpr int32_t kOne = 65536;
// Red, green and blue in 16.16. They sum to 65535, one short of kOne; setWeights gives the missing
// unit to green.
constexpr int32_t kDefaultGrey[3] = {19595, 38469, 7471};

// Rows top to bottom as shown; stored by column.
struct Preset {
    int32_t rows[3][3];
    bool normalise;
};
// Only the first matrix asks for normalising, as its weights sum to 9. The second sums to 0, so an
// evenly coloured area turns black at full strength; the others sum to 1 and keep such an area as
// it is.
constexpr Preset kPresets[kMatrixPresetCount] = {
    {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, true},
    {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, false},
    {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, false},
    {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, false},
    {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, false},
    {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, false},
};

// d = s c + source (1 - s) in 16.16, limited to a byte.
uint8_t blend(int64_t s, int64_t c, int64_t source)
{
    const int64_t d = s * c + source * (kOne - s);
    if (d < 0)
        return 0;
    // 0xFFFFFF is just below 256 in 16.16, so a larger d would wrap in the byte cast. With s =
    // 32768, c = 200 and source = 100, d is 9830400, which gives 150.
    if (d > 0xFFFFFF)
        return 255;
    return static_cast<uint8_t>(d >> 16);
}

// Limits a strength to 0..1; infinities and not-a-number become 0, which makes the matrix
// inactive.
double clampStrength(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

} // namespace

// ---------------------------------------------------------------- levels

void CLevelsFilter::table(uint8_t out[256]) const
{
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        // Contrast stretches around mid-grey, after brightness has shifted the value. With
        // contrast 1 and brightness 0, input 64 gives v = 0.002 and ends as 0, while 192 gives v =
        // 1.006 and ends as 255.
        const double v = (contrast + 1.0) * (x + brightness - 0.5) + 0.5;
        double e = 0.0;
        // pow of a negative base with a fractional exponent is not a number, so such values stay
        // at 0. The factor 255.999 lets truncation keep neutral settings an identity: 128 gives
        // 128.5 and so 128, and 255 stays 255.
        if (v > 0.0)
            e = std::pow(v, 1.0 / (gamma + 1.0)) * 255.999;
        // Not a number or not positive gives 0.
        out[i] = !(e > 0.0) ? 0 : e >= 255.0 ? 255 : static_cast<uint8_t>(e);
    }
}

void CLevelsFilter::apply(const uint8_t* source, uint8_t* target, int, int height, int lineBytes) const
{
    uint8_t map[256];
    table(map);
    // Whole lines are mapped, so the fourth byte of each pixel and the line padding go through the
    // table too.
    const size_t n = static_cast<size_t>(height) * static_cast<size_t>(lineBytes);
    for (size_t i = 0; i < n; ++i)
        target[i] = map[source[i]];
}

// ---------------------------------------------------------------- matrix

void CMatrixFilter::reset()
{
    strength = 0.0;
    takePreset(kMatrixPresetIdentity);
    // Must follow takePreset, which has just cleared the flag for the identity. Its weights sum to
    // 1, so normalising does not change its result.
    normalise = 1;
}

void CMatrixFilter::takePreset(int index)
{
    const Preset& p = kPresets[std::clamp(index, 0, kMatrixPresetCount - 1)];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            matrix[col][row] = p.rows[row][col];
    normalise = p.normalise ? 1 : 0;
    preset = index;
}

// Mixes each colour byte with its weighted 3 x 3 neighbourhood. Source and target must be
// different buffers, because neighbours are still read after their own results are written. The
// fourth byte and the padding of target are not written.
void CMatrixFilter::apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const
{
    const int64_t s = std::clamp<int64_t>(static_cast<int64_t>(strength * kOne), 0, kOne);
    int64_t sum = 0;
    for (const auto& column : matrix)
        for (int32_t v : column)
            sum += v;
    const bool scaled = normalise != 0 && sum != 0;
    // Rounded 16.16 reciprocal of the weight sum, which spares a division per byte. For sum 9 it
    // is 65540 / 9 = 7282; nine neighbours of 255 give 2295, and 2295 * 7282 >> 16 is 255 again.
    const int64_t r = scaled ? (sum / 2 + kOne) / sum : kOne;
    for (int y = 0; y < height; ++y) {
        const bool borderRow = y == 0 || y == height - 1;
        for (int x = 0; x < width; ++x) {
            const bool border = borderRow || x == 0 || x == width - 1;
            const uint8_t* centre = source + static_cast<size_t>(y) * lineBytes + 4 * static_cast<size_t>(x);
            uint8_t* out = target + static_cast<size_t>(y) * lineBytes + 4 * static_cast<size_t>(x);
            for (int b = 0; b < 3; ++b) {
                int64_t c = 0, used = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Neighbours outside the picture are left out rather than repeated. Inner
                        // pixels skip the range test through the border flag.
                        if (border && (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height))
                            continue;
                        const int32_t e = matrix[dx + 1][dy + 1];
                        c += e * source[static_cast<size_t>(y + dy) * lineBytes + 4 * static_cast<size_t>(x + dx) + b];
                        used += e;
                    }
                // Border pixels divide by the weights really used, so edges do not darken: a
                // corner under the first preset sums 4 pixels and divides by 4, not 9.
                if (!border && scaled)
                    c = (r * c) >> 16;
                else if (border && normalise != 0 && used != 0)
                    c /= used;
                out[b] = blend(s, c, centre[b]);
            }
        }
    }
}

// ---------------------------------------------------------------- grey

void CGreyFilter::reset()
{
    std::copy(kDefaultGrey, kDefaultGrey + 3, weights);
}

// Turns relative weights into 16.16 shares of their sum. Weights of 1, 1, 1 give 21845 each, 65535
// in total, and green then becomes 21846.
void CGreyFilter::setWeights(double red, double green, double blue)
{
    double w[3] = {red, green, blue};
    double sum = red + green + blue;
    // A zero or non-finite sum cannot be divided by, so the default proportions replace all three
    // weights.
    if (sum == 0.0 || !std::isfinite(sum)) {
        for (int i = 0; i < 3; ++i)
            w[i] = kDefaultGrey[i];
        sum = kDefaultGrey[0] + kDefaultGrey[1] + kDefaultGrey[2];
    }
    int64_t total = 0;
    for (int i = 0; i < 3; ++i) {
        const double v = w[i] / sum * kOne;
        weights[i] = std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -1e9, 1e9)) : 0;
        total += weights[i];
    }
    // White stays white: the weights sum to exactly one.
    weights[1] = static_cast<int32_t>(std::clamp<int64_t>(weights[1] + (kOne - total), -1000000000, 1000000000));
}

void CGreyFilter::apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * lineBytes + 4 * static_cast<size_t>(x);
            const int64_t g =
                (int64_t{source[at + 2]} * weights[0] + int64_t{source[at + 1]} * weights[1] +
                 int64_t{source[at]} * weights[2]) >>
                16;
            // Negative weights are allowed, so the sum can leave the byte range and has to be
            // limited.
            const uint8_t v = static_cast<uint8_t>(std::clamp<int64_t>(g, 0, 255));
            target[at] = target[at + 1] = target[at + 2] = v;
        }
}

// ---------------------------------------------------------------- mask

void CMaskFilter::apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const
{
    // Everything is copied first, so that target is a complete picture even when the mask misses
    // it.
    std::memcpy(target, source, static_cast<size_t>(height) * static_cast<size_t>(lineBytes));
    // The corners may come in any order. Both edges belong to the mask: left 10 and right 12
    // blacken three pixels per row.
    const int32_t x0 = std::min(left, right), x1 = std::max(left, right);
    const int32_t y0 = std::min(top, bottom), y1 = std::max(top, bottom);
    // A mask wholly outside the picture covers nothing.
    if (x1 < 0 || y1 < 0 || x0 >= width || y0 >= height)
        return;
    const int32_t l = std::max(x0, 0), r = std::min(x1, width - 1);
    const int32_t t = std::max(y0, 0), b = std::min(y1, height - 1);
    for (int32_t y = t; y <= b; ++y)
        std::memset(target + static_cast<size_t>(y) * lineBytes + 4 * static_cast<size_t>(l), 0,
                    4 * static_cast<size_t>(r - l + 1));
}

// ---------------------------------------------------------------- adjustment

CPictureAdjustment::CPictureAdjustment()
{
    reset();
}

CPictureAdjustment::~CPictureAdjustment() = default;

void CPictureAdjustment::reset()
{
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    for (auto& w : m_work)
        std::vector<uint8_t>().swap(w);
    m_steps.clear();
    m_matrix.reset();
    m_grey.reset();
    m_levels.reset();
    m_mask.reset();
    m_zoomFactor = 1.25;
    m_zoomStep = 0;
    m_zoomSteps = 12;
    m_originX = m_originY = 0;
    m_index = 0;
    m_active = 0;
}

// Drops the source as well as the edits; reset alone leaves m_converted and m_source as they are.
void CPictureAdjustment::release()
{
    std::vector<uint8_t>().swap(m_converted);
    m_source = nullptr;
    reset();
}

// Without convert the caller's pixels are used directly: they must already have the aligned line
// length and must stay valid until release, since undo reads them again. With convert the source
// lines are taken as lineLengthPx * 4 bytes without padding, and a private top-down copy is kept.
bool CPictureAdjustment::load(double zoomFactor, int zoomSteps, const uint8_t* pixels, int width, int lineLengthPx,
                              int height, int alignment, bool convert, uint32_t formatFlags)
{
    // Comes before the checks, so a refused load leaves no earlier picture behind.
    release();
    if (!pixels || width <= 0 || height <= 0 || lineLengthPx < width || alignment <= 0)
        return false;
    // A zoom that would not enlarge takes the usual factor.
    m_zoomFactor = std::isfinite(zoomFactor) && zoomFactor > 1.0 && zoomFactor < 16.0 ? zoomFactor : 1.25;
    m_zoomSteps = std::clamp(zoomSteps, 0, 64);
    m_source = pixels;
    m_width = width;
    m_height = height;
    m_alignment = alignment;
    int64_t line = int64_t{lineLengthPx} * 4;
    if (line % alignment)
        line += alignment - line % alignment;
    if (line > (1 << 24))
        return false;
    m_lineBytes = static_cast<int>(line);
    const size_t bytes = static_cast<size_t>(m_lineBytes) * static_cast<size_t>(height);
    try {
        if (convert) {
            m_converted.assign(bytes, 0);
            const size_t sourceLine = static_cast<size_t>(lineLengthPx) * 4;
            for (int y = 0; y < height; ++y) {
                const int from = (formatFlags & kAdjustBottomUp) ? height - 1 - y : y;
                const uint8_t* s = pixels + static_cast<size_t>(from) * sourceLine;
                uint8_t* d = m_converted.data() + static_cast<size_t>(y) * m_lineBytes;
                std::memcpy(d, s, sourceLine);
                if (formatFlags & kAdjustSwapRedBlue)
                    for (size_t x = 0; x < sourceLine; x += 4)
                        std::swap(d[x], d[x + 2]);
            }
        }
        for (auto& w : m_work)
            w.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        release();
        return false;
    }
    std::memcpy(m_work[0].data(), source(), bytes);
    m_index = 0;
    // Set last, because the other methods take it as proof that the work buffers are allocated and
    // filled.
    m_active = 1;
    return true;
}

void CPictureAdjustment::setLevels(double brightness, double contrast, double gamma)
{
    m_levels.brightness = brightness;
    m_levels.contrast = contrast;
    m_levels.gamma = gamma;
}

// Keeps the strength across the reset. An index out of range leaves the identity, which counts as
// inactive.
void CPictureAdjustment::setFilterPreset(int index)
{
    const double strength = clampStrength(m_matrix.strength);
    m_matrix.reset();
    m_matrix.strength = strength;
    if (index >= 0 && index < kMatrixPresetCount)
        m_matrix.takePreset(index);
}

void CPictureAdjustment::setFilterStrength(double strength)
{
    // Saved first because reset puts the identity in its place.
    const int preset = m_matrix.preset;
    m_matrix.reset();
    m_matrix.preset = preset;
    m_matrix.strength = clampStrength(strength);
    if (preset >= 0 && preset < kMatrixPresetCount)
        m_matrix.takePreset(preset);
}

void CPictureAdjustment::copyToZero()
{
    if (m_index != 0)
        m_work[0] = m_work[m_index];
    m_index = 0;
}

// Works on buffer 0, so pending edits are not baked in; they vanish from current() until
// renderPending runs again.
void CPictureAdjustment::applyInPlace(const CAdjustFilter& filter)
{
    if (!m_active)
        return;
    filter.apply(m_work[0].data(), m_work[1].data(), m_width, m_height, m_lineBytes);
    m_work[0] = m_work[1];
    m_index = 0;
}

// The clone freezes the filter's values for replay. When memory runs out the list stays as it was,
// which commitPending detects by its length.
void CPictureAdjustment::appendStep(const CAdjustFilter& filter)
{
    try {
        m_steps.push_back(filter.clone());
    } catch (const std::bad_alloc&) {
    }
}

void CPictureAdjustment::applyGrey(double red, double green, double blue)
{
    m_grey.setWeights(red, green, blue);
    applyInPlace(m_grey);
    appendStep(m_grey);
}

void CPictureAdjustment::addMask(const AdjustRect& rect)
{
    m_mask.left = rect.left;
    m_mask.top = rect.top;
    m_mask.right = rect.right;
    m_mask.bottom = rect.bottom;
    m_mask.active = 1;
    applyInPlace(m_mask);
    appendStep(m_mask);
}

// Starts from buffer 0 each time, so repeated calls with new values do not add up. With both
// filters active the result ends in buffer 2, with one in buffer 1, with none in buffer 0.
void CPictureAdjustment::renderPending()
{
    m_index = 0;
    if (!m_active)
        return;
    if (m_levels.isActive()) {
        m_levels.apply(m_work[0].data(), m_work[1].data(), m_width, m_height, m_lineBytes);
        m_index = 1;
    }
    if (m_matrix.isActive()) {
        m_matrix.apply(m_work[m_index].data(), m_work[m_index + 1].data(), m_width, m_height, m_lineBytes);
        ++m_index;
    }
}

// Stores the pending filters in the order in which renderPending applies them, so a replay gives
// the same picture. Returns false when a step could not be stored.
bool CPictureAdjustment::commitPending()
{
    bool ok = true;
    const size_t before = m_steps.size();
    if (m_levels.isActive()) {
        appendStep(m_levels);
        ok = ok && m_steps.size() == before + 1;
        m_levels.reset();
    }
    if (m_matrix.isActive()) {
        CMatrixFilter step;
        step.takePreset(m_matrix.preset);
        step.strength = clampStrength(m_matrix.strength);
        const size_t n = m_steps.size();
        appendStep(step);
        ok = ok && m_steps.size() == n + 1;
        m_matrix.reset();
    }
    // Makes the last rendered result the new base; values set since that render would be in the
    // steps but not in these pixels.
    copyToZero();
    return ok;
}

// Takes back one thing per call: pending edits together if there are any, otherwise the last step.
// With all set, both go and the source is restored.
void CPictureAdjustment::undo(bool all, IUndoProgress* progress)
{
    if (!m_active)
        return;
    const size_t bytes = m_work[0].size();
    if (all) {
        m_levels.reset();
        m_matrix.reset();
        if (!m_steps.empty()) {
            if (progress)
                progress->undoProgress(0, static_cast<int>(m_steps.size()));
            m_steps.clear();
        }
        std::memcpy(m_work[0].data(), source(), bytes);
        m_index = 0;
        return;
    }
    // No pixels change here, so current() shows the dropped edits until renderPending is called.
    if (isAnyPending()) {
        m_levels.reset();
        m_matrix.reset();
        return;
    }
    if (!m_steps.empty())
        m_steps.pop_back();
    const int count = static_cast<int>(m_steps.size());
    if (count && progress)
        progress->undoProgress(0, count);
    std::memcpy(m_work[0].data(), source(), bytes);
    m_index = 0;
    for (int i = 0; i < count; ++i) {
        // Cycling through the three buffers keeps source and target apart without copying after
        // each step. Four steps run 0, 1, 2, 0, 1, and copyToZero then brings the result home.
        const int next = (m_index + 1) % 3;
        m_steps[static_cast<size_t>(i)]->apply(m_work[m_index].data(), m_work[next].data(), m_width, m_height,
                                               m_lineBytes);
        m_index = next;
        if (progress)
            progress->undoProgress(i + 1, count);
    }
    copyToZero();
}

bool CPictureAdjustment::isAnyPending() const
{
    return m_levels.isActive() || m_matrix.isActive();
}

bool CPictureAdjustment::hasWork() const
{
    return !m_steps.empty() || isAnyPending();
}

int CPictureAdjustment::undoDepth(bool countPending) const
{
    // Pending levels and matrix count as one together, because undo drops both in one call.
    return static_cast<int>(m_steps.size()) + (countPending && isAnyPending() ? 1 : 0);
}

double CPictureAdjustment::scale(int step) const
{
    return step == 0 ? 1.0 : std::pow(m_zoomFactor, step);
}

// fx and fy give the point to hold still as a fraction of the visible section. For width 1000 and
// factor 1.25, zooming in at fx 0.5 shrinks the section from 1000 to 800 and moves the origin from
// 0 to 100.
void CPictureAdjustment::zoom(bool in, double fx, double fy)
{
    const double oldScale = scale(m_zoomStep);
    if (in && m_zoomStep < m_zoomSteps)
        ++m_zoomStep;
    else if (!in && m_zoomStep > 0)
        --m_zoomStep;
    const double newScale = scale(m_zoomStep);
    const int w = static_cast<int>(m_width / oldScale), wNew = static_cast<int>(m_width / newScale);
    const int h = static_cast<int>(m_height / oldScale), hNew = static_cast<int>(m_height / newScale);
    if (std::isfinite(fx))
        m_originX -= static_cast<int>((wNew - w) * fx - 0.5);
    if (std::isfinite(fy))
        m_originY -= static_cast<int>((hNew - h) * fy - 0.5);
    // Keeps the section inside the picture; zooming back out to step 0 thus returns the origin to
    // 0.
    m_originX = std::max(0, std::min(m_originX, m_width - wNew));
    m_originY = std::max(0, std::min(m_originY, m_height - hNew));
}

// Right and bottom are exclusive here, unlike the edges of a mask. Sizes are truncated as in zoom,
// so the origin limits set there fit.
AdjustRect CPictureAdjustment::visibleRect() const
{
    const double s = scale(m_zoomStep);
    AdjustRect r;
    r.left = std::max(m_originX, 0);
    r.top = std::max(m_originY, 0);
    r.right = static_cast<int32_t>(m_width / s) + r.left;
    r.bottom = static_cast<int32_t>(m_height / s) + r.top;
    return r;
}

// Points into the current work buffer, so rows are lineBytes() apart, not visibleWidth() * 4.
const uint8_t* CPictureAdjustment::visiblePixels() const
{
    if (!m_active)
        return nullptr;
    const AdjustRect r = visibleRect();
    return current() + static_cast<size_t>(r.top) * m_lineBytes + 4 * static_cast<size_t>(r.left);
}

// Can be 0 when the scale exceeds the picture's width.
int CPictureAdjustment::visibleWidth() const
{
    const AdjustRect r = visibleRect();
    return r.right - r.left;
}

int CPictureAdjustment::visibleHeight() const
{
    const AdjustRect r = visibleRect();
    return r.bottom - r.top;
}

} // namespace ox
