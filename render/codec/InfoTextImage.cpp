/*
 * Turns one recorded frame into a picture file with a caption panel under it. The frame is parsed
 * and copied first; rendering then decodes it into the top of one image buffer, draws the panel
 * into the rest of the same buffer and writes the whole as BMP or JPEG. The steps share that
 * buffer and the parsed picture information, so their order matters: a checksum mismatch found
 * while decoding shows up as a text in the panel. A queued job wraps this sequence, owns its
 * request and reports success or failure back through it.
 */
#include "render/codec/InfoTextImage.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "codecs/jpeg/JpegFile.h"
#include "core/files/AtomicFile.h"
#include "codecs/wavelet/WaveletEngine.h"
#include "core/services/ApplicationServices.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/files/ResourceTable.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "render/codec/CodecJpeg.h"
#include "render/codec/CodecWavelet.h"
#include "render/picture/OsdCanvas.h"
#include "render/picture/RenderResources.h"
#include "tracks/records/PictureInfo.h"

namespace ox {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;
constexpr int32_t kCanvasFormat24 = 1;
constexpr const char* kPanelFont = "ARIAL12";

std::string label(const char* german)
{
    return std::string(Translate(german)) + " :";
}

// With an element size of 1, fwrite returns the bytes written, so a short write on a full disk
// gives false.
bool writeAll(std::FILE* f, const void* data, size_t n)
{
    return std::fwrite(data, 1, n, f) == n;
}

class CInfoTextImageJob : public CCommandJob {
public:
    explicit CInfoTextImageJob(PictureExportRequest request) : m_request(std::move(request)) {}
    // A job that never ran (a queue that refused it or stopped) failed.
    ~CInfoTextImageJob() override
    {
        if (!m_reported)
            m_request.report(false);
    }
    void run() override
    {
        // Set before the work starts, so the destructor does not report a second time; the paths
        // below each report their own result.
        m_reported = true;
        CInfoTextImage image;
        if (!image.setPicture(m_request.frame.data(), m_request.frame.size())) {
            Trace("Picture export to %s: the frame holds no picture\n", m_request.file.c_str());
            m_request.report(false);
            return;
        }
        image.fileName = m_request.file;
        image.systemName = m_request.systemName;
        image.trackName = m_request.trackName;
        image.jpeg = m_request.jpeg ? 1 : 0;
        m_request.report(image.renderToFile());
    }

private:
    PictureExportRequest m_request;
    bool m_reported = false;
};

} // namespace

CInfoTextImage::CInfoTextImage() : m_info(std::make_unique<CPictureInfo>()) {}

CInfoTextImage::~CInfoTextImage() = default;

bool CInfoTextImage::setPicture(const uint8_t* frame, size_t length)
{
    // A frame without its header and length field holds no picture data.
    if (!frame || length < kRecordHead)
        return false;
    // Parsing comes before the copy because decode and drawPanel read the version, checksum,
    // camera and time from m_info.
    if (m_info->parse(frame, length) != kPictureParsed)
        return false;
    try {
        m_frame.assign(frame, frame + length);
    } catch (const std::bad_alloc&) {
        // An empty m_frame makes a later renderToFile stop at its length check.
        m_frame.clear();
        return false;
    }
    return true;
}

void CInfoTextImage::render()
{
    renderToFile();
}

bool CInfoTextImage::renderToFile()
{
    // The buffer is allocated once, uninitialised, and kept for further renders. decode clears the
    // picture rows and drawPanel fills the panel rows, so together they overwrite all of it.
    if (!m_image) {
        m_image.reset(new (std::nothrow) uint8_t[kImageBytes]);
        if (!m_image) {
            Trace("CInfoTextImage: no memory for the image\n");
            return false;
        }
    }
    if (m_frame.size() < kRecordHead)
        return false;
    // Must run before drawPanel, since decode may set the modified mark that the panel prints.
    if (!decode())
        return false;
    if (!drawPanel())
        return false;
    const bool ok = jpeg ? writeJpeg() : writeBmp();
    if (!ok)
        Trace("CInfoTextImage: %s could not be written\n", fileName.c_str());
    return ok;
}

bool CInfoTextImage::decode()
{
    // A length field that claims more than the frame holds decodes the bytes
    // there; a second record counts only when it lies whole in the frame.
    const WaveletFrameParts parts = SplitWaveletFrame(m_frame.data(), m_frame.size());
    // A stored checksum of 0 means there is nothing to compare. A mismatch does not stop the
    // export; the picture is still decoded and the panel then shows "Bild veraendert" instead of
    // the type markers.
    if (m_info->dataCrc != 0 && CCrc32().compute(parts.data, parts.length) != m_info->dataCrc)
        m_info->setModified(true);

    const bool is625 = m_info->version < 256;
    const int32_t rows = is625 ? kPictureRows : kPictureRows525;
    // Rows below a 525-line picture stay black.
    std::memset(m_image.get(), 0, kPictureBytes);
    // The data itself selects the decoder: FF D8 is the start marker of a JPEG stream. The length
    // test comes first so that both bytes exist.
    if (parts.length >= 2 && parts.data[0] == 0xFF && parts.data[1] == 0xD8)
        return decodeJpeg(parts.data, parts.length, rows);
    CWaveletEngine engine(kWidth, rows);
    engine.output = m_image.get();
    // The size covers the picture rows without the panel, for example 2160 x 486 = 1,049,760 bytes
    // for a 525-line picture.
    engine.outputSize = kRowBytes * static_cast<size_t>(rows);
    engine.fourBytesPerPixel = false;
    engine.bottomUp = false;
    engine.firstField = parts.data;
    engine.firstFieldSize = parts.length;
    engine.secondField = parts.secondData;
    engine.secondFieldSize = parts.secondLength;
    const int result = engine.Decode();
    engine.ReleaseImplementation();
    if (result == 0) {
        Trace("CInfoTextImage: decoding failed with status %d\n", engine.status);
        return false;
    }
    return true;
}

bool CInfoTextImage::decodeJpeg(const uint8_t* data, size_t length, int32_t rows)
{
    // A JPEG picture (the picture-mode recordings) is scaled to the picture
    // rows, nearest pixel.
    JpegMemorySource source;
    source.data = data;
    source.length = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
    int32_t size[2] = {0, 0};
    // The first call has no destination and just obtains the width and height; the second one
    // below decodes. Sizes of zero or less are refused before they are used for scaling.
    if (DecodeJpegFromMemory(&source, nullptr, size) != 1 || size[0] <= 0 || size[1] <= 0) {
        Trace("CInfoTextImage: the JPEG picture cannot be read\n");
        return false;
    }
    JpegMemoryDestination destination;
    if (DecodeJpegFromMemory(&source, &destination, size) != 1) {
        std::free(destination.buffer);
        Trace("CInfoTextImage: decoding the JPEG picture failed\n");
        return false;
    }
    // A grey picture has one byte per pixel, anything else is read as three. Source rows follow
    // each other without padding.
    const int components = JpegComponentCount(data, length) == 1 ? 1 : 3;
    const size_t sourceRow = static_cast<size_t>(size[0]) * static_cast<size_t>(components);
    for (int32_t y = 0; y < rows; ++y) {
        // The division rounds down, so the source row stays below size[1]: with 288 source rows
        // and 576 target rows, y 575 gives row 287. The 64-bit product cannot overflow; columns
        // are scaled the same way.
        const uint8_t* line = destination.buffer + sourceRow * static_cast<size_t>(int64_t(y) * size[1] / rows);
        uint8_t* out = m_image.get() + kRowBytes * static_cast<size_t>(y);
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = line + static_cast<size_t>(int64_t(x) * size[0] / kWidth) * static_cast<size_t>(components);
            // The decoded pixels have red first and the image has blue first, so the outer two
            // bytes swap. A grey value goes into all three.
            out[3 * x] = p[components == 3 ? 2 : 0];
            out[3 * x + 1] = p[components == 3 ? 1 : 0];
            out[3 * x + 2] = p[0];
        }
    }
    std::free(destination.buffer);
    return true;
}

bool CInfoTextImage::drawPanel()
{
    RegisterRenderResources();
    const auto font = findResource(kResourceTypeBinData, kPanelFont);
    COsdCanvas canvas;
    // The canvas draws directly into the image behind the picture rows, so panel coordinates start
    // at 0 and nothing has to be copied afterwards.
    uint8_t* panel = m_image.get() + kPictureBytes;
    if (!canvas.create(kWidth, kPanelRows, kWidth, panel, kCanvasFormat24, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0))
        return false;
    COsdFont* f = canvas.addFont(font.data(), font.size(), false);
    if (!f)
        return false;
    canvas.fillRect(0, 0, kWidth - 1, kPanelRows - 1, kWhite);

    CPictureInfo& info = *m_info;
    char camera[64];
    // Camera numbers count from 0 and are shown from 1, so number 0 gives "01: ".
    std::snprintf(camera, sizeof camera, "%02d: ", info.cameraNumber + 1);
    std::string markers;
    if (info.isModified(0)) {
        markers = Translate("Bild veraendert");
    } else {
        // The type bits can combine: a pictureType of 5 gives "[A][E]".
        markers += info.pictureType & 1 ? "[A]" : "";
        markers += info.pictureType & 2 ? "[P]" : "";
        markers += info.pictureType & 4 ? "[E]" : "";
    }
    const struct {
        int32_t left, top;
        std::string text;
    } texts[] = {
        {kLabelLeft, 0, label("Kamera")},
        {kValueLeft, 0, camera + info.cameraName},
        {kRightLabelLeft, 0, label("System")},
        {kRightValueLeft, 0, systemName},
        {kLabelLeft, kRowStep, label("Zeit")},
        {kValueLeft, kRowStep, info.getTimeText()},
        {kRightLabelLeft, kRowStep, label("Spur")},
        {kRightValueLeft, kRowStep, trackName},
        {kLabelLeft, 2 * kRowStep, label("Info")},
        {kValueLeft, 2 * kRowStep, info.infoLine},
        {kValueLeft, 3 * kRowStep, markers},
    };
    // Texts are cut at their 200-pixel width; rows are 15 pixels apart, but
    // a row keeps the descenders of the taller bitmap font.
    for (const auto& t : texts) {
        // The clip edges are inclusive. A value at 100 is cut after column 299, just before the
        // right-hand label at 300.
        const OsdRect clip{t.left, t.top, t.left + kTextWidth - 1, t.top + f->lineHeight() - 1};
        canvas.drawText(f, t.left, t.top, 0, kBlack, t.text, &clip);
    }
    return true;
}

std::vector<uint8_t> InfoTextImageBmpHeader(uint32_t fileSizeBytes)
{
    // 14 bytes of file header and 40 of info header. The positive height declares the rows
    // bottom-up, which is why writeBmp starts with the last row. An image size of 0 is allowed for
    // uncompressed pixels.
    std::vector<uint8_t> header;
    ByteWriter w(header);
    w.u8('B');
    w.u8('M');
    w.u32(fileSizeBytes);
    w.u32(0);
    w.u32(CInfoTextImage::kBmpHeaderBytes);
    w.u32(40);
    w.u32(CInfoTextImage::kWidth);
    w.u32(CInfoTextImage::kHeight);
    w.u16(1);
    w.u16(24);
    w.u32(0);
    w.u32(0);
    w.u32(CInfoTextImage::kPixelsPerMetre);
    w.u32(CInfoTextImage::kPixelsPerMetre);
    w.u32(0);
    w.u32(0);
    return header;
}

bool CInfoTextImage::writeBmp() const
{
    TempFileWrite file(fileName);
    std::FILE* f = std::fopen(file.tempPath().c_str(), "wb");
    if (!f)
        return false;
    // The file size goes in once the pixels are written.
    std::vector<uint8_t> header = InfoTextImageBmpHeader(0);
    bool ok = writeAll(f, header.data(), header.size());
    // A row of 2160 bytes is a multiple of 4, so the format needs no padding between rows.
    for (int32_t row = kHeight - 1; ok && row >= 0; --row)
        ok = writeAll(f, m_image.get() + kRowBytes * static_cast<size_t>(row), kRowBytes);
    if (ok) {
        const long size = std::ftell(f);
        // A complete file gives 54 + 1,384,560 = 1,384,614 bytes here.
        header = InfoTextImageBmpHeader(static_cast<uint32_t>(size));
        ok = size > 0 && std::fseek(f, 0, SEEK_SET) == 0 && writeAll(f, header.data(), header.size());
    }
    // fclose stands first so that the file is closed after an earlier error too. Its result counts
    // because buffered data may fail to reach the disk only now, and commit must not follow such a
    // failure.
    ok = std::fclose(f) == 0 && ok;
    return ok && file.commit();
}

bool CInfoTextImage::writeJpeg() const
{
    // The JPEG library takes red first.
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[kImageBytes]);
    if (!rgb)
        return false;
    const uint8_t* src = m_image.get();
    for (size_t i = 0; i < kImageBytes; i += 3) {
        rgb[i] = src[i + 2];
        rgb[i + 1] = src[i + 1];
        rgb[i + 2] = src[i];
    }
    const int32_t size[2] = {kWidth, kHeight};
    TempFileWrite file(fileName);
    // commit is reached only after a successful compression.
    return CompressJpegToFile(file.tempPath().c_str(), kJpegQuality, rgb.get(), size) && file.commit();
}

CCommandJobPtr MakeInfoTextImageJob(PictureExportRequest request)
{
    return MakeCommandJob<CInfoTextImageJob>(std::move(request));
}

} // namespace ox
