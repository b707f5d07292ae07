// CDecoderBase: the interface of every software picture decoder. The decoder
// host creates one decoder per video stream kind and drives it only through
// these operations; each decoder delivers its pictures through its own
// CFrameOutput. Decoders throw the exceptions of DecoderExceptions.h; the
// host catches them all. A decoder is used by one thread at a time.
//
// The host's order for a new decoder: AttachStream, SetDeinterlaceMode,
// SetOutputParams, the frame output's noise-filter mode, Seek(0), one
// DecodeUpTo(0) without a target and with noReorder set to learn the picture
// format, Seek back. For each GOP: IsAtLastPicture (a GOP fed twice),
// SetPictureCount, SetPosition(-1), Seek(0, keep the backward reference); for
// each wanted picture DecodeUpTo.
#pragma once

#include <cstdint>

class CFrameOutput;
class CStreamBuffer;
struct OutputSurface;

class CDecoderBase {
public:
    virtual ~CDecoderBase() = default;

    // Pictures in the current GOP.
    virtual void SetPictureCount(int count) = 0;
    // Index of the last delivered picture; -1 after each new GOP.
    virtual void SetPosition(int index) = 0;
    // The last delivered index + 1 equals the picture count.
    virtual bool IsAtLastPicture() = 0;
    // Stores mode % 4 (truncating) as the frame output's deinterlace mode.
    virtual void SetDeinterlaceMode(int mode) = 0;
    virtual int GetDeinterlaceMode() = 0;
    // The decoder knows its picture size and has its picture buffers.
    virtual bool IsReady() = 0;
    virtual void GetPictureSize(int* width, int* height) = 0;
    // Picture period in microseconds.
    virtual int64_t GetFramePeriod() = 0;
    virtual bool CanHalfSize() = 0;
    // 0 full size, 1 half height, 2 half width and height.
    virtual void SetHalfSizeMode(int mode) = 0;
    virtual int GetHalfSizeMode() = 0;
    // direct: the buffer holds an elementary stream; else a program stream.
    virtual void AttachStream(CStreamBuffer* buffer, bool direct) = 0;
    // Stored in the frame output's members of the same names.
    virtual void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                                 int postProcessingFlags, double sharpness) = 0;
    // Reference and output picture slots empty.
    virtual void ClearPictures() = 0;
    // Restarts at a byte position of the attached data; keepBackward keeps
    // the last anchor picture.
    virtual void Seek(int64_t position, bool keepBackward) = 0;
    // Decodes on until picture target has been delivered to the target (null:
    // decoded without delivery); returns the new last delivered index.
    virtual int DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous, bool always,
                           bool fresh) = 0;
    virtual void RepostPicture(const OutputSurface* surface) = 0;
    // The data ended: a picture held back for reordering is delivered; false
    // when none was held.
    virtual bool Drain(const OutputSurface*) { return false; }
    virtual bool IsProgressive() = 0;
    virtual const int* GetPlanePitches() = 0;
    virtual uint8_t* const* GetPlanes() = 0;
    virtual CFrameOutput* GetFrameOutput() = 0;
    virtual int GetStatistic1() = 0;
    virtual int GetStatistic2() = 0;
    virtual int GetStatistic3() = 0;
    // The size as displayed; the decoded size unless a decoder says otherwise.
    virtual void GetDisplaySize(int* width, int* height) { GetPictureSize(width, height); }
    // Stores the base value and returns it.
    virtual int64_t SetBaseValue(int64_t value)
    {
        m_baseValue = value;
        return value;
    }
    int64_t baseValue() const { return m_baseValue; }

protected:
    CDecoderBase() = default;

private:
    int64_t m_baseValue = 0;
};
