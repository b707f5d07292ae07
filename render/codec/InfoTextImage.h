// CInfoTextImage: one received wavelet or JPEG picture as an image file for a
// picture export. The picture is decoded 720 pixels wide into the top 576 rows
// (a JPEG picture scaled to them); a
// white panel of 65 rows beneath it carries the picture's camera, time, info
// text, the modified mark or the picture-type markers, and the system and
// track names. The 720 x 641 image is written as a 24-bit BMP or as a JPEG
// (quality 50). A job is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/services/CommandQueue.h"

class CPictureInfo;
struct PictureExportRequest;

namespace ox {

class COsdCanvas;

// A job that makes something from its inputs when it runs.
class CRenderJob {
public:
    virtual ~CRenderJob() = default;
    virtual void render() = 0;
};

class CInfoTextImage : public CRenderJob {
public:
    static constexpr int32_t kWidth = 720;
    static constexpr int32_t kHeight = 641;
    static constexpr int32_t kPictureRows = 576;
    static constexpr int32_t kPictureRows525 = 486;
    static constexpr int32_t kPanelRows = 65;
    static constexpr size_t kRowBytes = 720 * 3;
    static constexpr size_t kImageBytes = kRowBytes * 641;     // 1,384,560
    static constexpr size_t kPictureBytes = kRowBytes * 576;   // 1,244,160
    static constexpr size_t kRecordHead = 516;                 // header and data length
    static constexpr int32_t kJpegQuality = 50;
    static constexpr int32_t kPixelsPerMetre = 2834;
    static constexpr size_t kBmpHeaderBytes = 54;

    // Panel geometry: rows 15 pixels apart, texts cut at 200 pixels.
    static constexpr int32_t kRowStep = 15;
    static constexpr int32_t kTextWidth = 200;
    static constexpr int32_t kLabelLeft = 0;
    static constexpr int32_t kValueLeft = 100;
    static constexpr int32_t kRightLabelLeft = 300;
    static constexpr int32_t kRightValueLeft = 400;

    CInfoTextImage();
    ~CInfoTextImage() override;
    CInfoTextImage(const CInfoTextImage&) = delete;
    CInfoTextImage& operator=(const CInfoTextImage&) = delete;

    // Parses the frame's header and keeps a copy of the frame; false (and
    // nothing kept) for a frame that does not parse or that is shorter than
    // its header and length field.
    bool setPicture(const uint8_t* frame, size_t length);
    // Decodes, draws the panel and writes the file. Makes no file for a
    // missing frame, a failed decode or a file that cannot be written.
    void render() override;
    // As render; true when the file was written.
    bool renderToFile();

    // The image of the last render: 641 rows of 720 pixels, 3 bytes each in
    // the order blue, green, red, top row first. Null before the first.
    const uint8_t* image() const { return m_image.get(); }
    const CPictureInfo& info() const { return *m_info; }
    // Set by the creator before the job runs.
    std::string fileName;
    std::string systemName;
    std::string trackName;
    uint8_t jpeg = 1; // clear: BMP

private:
    bool decode();
    bool decodeJpeg(const uint8_t* data, size_t length, int32_t rows);
    bool drawPanel();
    bool writeBmp() const;
    bool writeJpeg() const;

    std::unique_ptr<uint8_t[]> m_image;
    std::vector<uint8_t> m_frame;
    std::unique_ptr<CPictureInfo> m_info;
};

// The BMP file header and info header of the image (54 bytes).
std::vector<uint8_t> InfoTextImageBmpHeader(uint32_t fileSizeBytes);

// A job for the command queue that renders the export request's picture.
CCommandJobPtr MakeInfoTextImageJob(PictureExportRequest request);

} // namespace ox
