// CPictureAdjustment: edits of a still picture of a split. The loaded
// picture stays as it was; levels (brightness, contrast, gamma) and a 3 x 3
// filter matrix stay pending until committed, grey conversions and black
// masks become steps at once, and undo replays the remaining steps from the
// loaded picture. Zoom works in steps around a point. Pixels are 4 bytes:
// blue, green, red, and a fourth byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ox {

class CAdjustFilter {
public:
    virtual ~CAdjustFilter() = default;
    virtual void reset() = 0;
    virtual void apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const = 0;
    virtual bool isActive() const = 0;
    virtual std::unique_ptr<CAdjustFilter> clone() const = 0;
};

class CLevelsFilter : public CAdjustFilter {
public:
    void reset() override { brightness = contrast = gamma = 0.0; }
    void apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const override;
    bool isActive() const override { return brightness != 0.0 || contrast != 0.0 || gamma != 0.0; }
    std::unique_ptr<CAdjustFilter> clone() const override { return std::make_unique<CLevelsFilter>(*this); }
    // The byte map of the current values.
    void table(uint8_t out[256]) const;

    double brightness = 0.0, contrast = 0.0, gamma = 0.0;
};

// The six filter matrices; 5 is the identity.
constexpr int kMatrixPresetCount = 6;
constexpr int kMatrixPresetIdentity = 5;

class CMatrixFilter : public CAdjustFilter {
public:
    CMatrixFilter() { reset(); }
    void reset() override;
    void apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const override;
    bool isActive() const override { return strength != 0.0 && preset != kMatrixPresetIdentity; }
    std::unique_ptr<CAdjustFilter> clone() const override { return std::make_unique<CMatrixFilter>(*this); }
    // Takes a preset's matrix and normalise flag (index 0-5).
    void takePreset(int index);

    double strength = 0.0;
    int32_t matrix[3][3] = {}; // [column][row]
    int32_t normalise = 1;
    int32_t preset = kMatrixPresetIdentity;
};

class CGreyFilter : public CAdjustFilter {
public:
    CGreyFilter() { reset(); }
    void reset() override;
    void apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const override;
    bool isActive() const override { return false; }
    std::unique_ptr<CAdjustFilter> clone() const override { return std::make_unique<CGreyFilter>(*this); }
    // Weights of red, green and blue from relative weights, in 16.16 summing
    // to one (the rounding remainder goes to green); the default weights
    // when they sum to 0.
    void setWeights(double red, double green, double blue);

    int32_t weights[3] = {}; // red, green, blue
};

class CMaskFilter : public CAdjustFilter {
public:
    void reset() override { left = top = right = bottom = 0, active = 0; }
    void apply(const uint8_t* source, uint8_t* target, int width, int height, int lineBytes) const override;
    bool isActive() const override { return active != 0; }
    std::unique_ptr<CAdjustFilter> clone() const override { return std::make_unique<CMaskFilter>(*this); }

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint8_t active = 0;
};

// Told how far an undo that replays steps has come.
class IUndoProgress {
public:
    virtual ~IUndoProgress() = default;
    virtual void undoProgress(int step, int count) = 0;
};

struct AdjustRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Format flags of a loaded picture.
enum : uint32_t {
    kAdjustSwapRedBlue = 1,
    kAdjustBottomUp = 2,
};

class CPictureAdjustment {
public:
    CPictureAdjustment();
    ~CPictureAdjustment();
    CPictureAdjustment(const CPictureAdjustment&) = delete;
    CPictureAdjustment& operator=(const CPictureAdjustment&) = delete;

    bool load(double zoomFactor, int zoomSteps, const uint8_t* pixels, int width, int lineLengthPx, int height,
              int alignment, bool convert, uint32_t formatFlags);
    void release();
    bool active() const { return m_active != 0; }

    void setLevels(double brightness, double contrast, double gamma);
    void setFilterPreset(int index);
    void setFilterStrength(double strength);
    void applyGrey(double red, double green, double blue);
    void addMask(const AdjustRect& rect);
    void renderPending();
    bool commitPending();
    void undo(bool all, IUndoProgress* progress);
    bool isAnyPending() const;
    bool hasWork() const;
    int undoDepth(bool countPending) const;
    void zoom(bool in, double fx, double fy);

    AdjustRect visibleRect() const;
    const uint8_t* visiblePixels() const;
    int visibleWidth() const;
    int visibleHeight() const;

    // The current result, its size and row length.
    const uint8_t* current() const { return m_work[m_index].data(); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int lineBytes() const { return m_lineBytes; }
    int zoomStep() const { return m_zoomStep; }
    int originX() const { return m_originX; }
    int originY() const { return m_originY; }
    const CMatrixFilter& pendingMatrix() const { return m_matrix; }
    const CLevelsFilter& pendingLevels() const { return m_levels; }

private:
    void reset();
    // Applies a filter from buffer 0 to 1, copies the result back to 0.
    void applyInPlace(const CAdjustFilter& filter);
    void appendStep(const CAdjustFilter& filter);
    void copyToZero();
    const uint8_t* source() const { return m_converted.empty() ? m_source : m_converted.data(); }
    double scale(int step) const;

    std::vector<uint8_t> m_converted;
    const uint8_t* m_source = nullptr;
    int m_width = 0, m_height = 0, m_lineBytes = 0;
    int m_index = 0;
    int m_alignment = 4;
    std::vector<uint8_t> m_work[3];
    uint8_t m_active = 0;
    CMatrixFilter m_matrix;
    CGreyFilter m_grey;
    CLevelsFilter m_levels;
    CMaskFilter m_mask;
    std::vector<std::unique_ptr<CAdjustFilter>> m_steps;
    int m_zoomStep = 0;
    int m_zoomSteps = 12;
    double m_zoomFactor = 1.25;
    int m_originX = 0, m_originY = 0;
};

} // namespace ox
