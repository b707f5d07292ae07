/*
 * Steps through stored video and sound one picture or one sound frame at a time, taking the data
 * straight from the buffer or record by record. A video request goes from DecodeUpTo to
 * decodeFrames, which fetches data, feeds VideoDec, passes over unwanted pictures and hands the
 * wanted one to output, where the frame output is configured and the picture posted. A stream must
 * be attached before anything is decoded, and Seek decides whether the decoder's state survives a
 * jump. The sound decoder runs a record reader of its own over the buffer it is given.
 */
#include "media/zentrix/ZentrixStreamDecoder.h"

#include <gsm.h>

#include <cstring>

#include "codecs/DecoderHost.h"
#include "codecs/base/StreamBuffer.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"

namespace ox {

namespace {

// Used until a stream header gives a time resolution: 40000 us is 25 pictures a second.
constexpr int64_t kDefaultIntervalUs = 40000;
constexpr int32_t kGsmFrameBytes = 33;
constexpr int32_t kGsmPcmBytes = 320;
constexpr int32_t kSilenceBytes = 640;

uint32_t bigEndian32(const uint8_t* p)
{
    // The casts keep a first byte of 0x80 or more from shifting into the sign bit of an int. Bytes
    // 00 00 01 2C give 300.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

// --- record reader ---

void CZentrixRecordReader::attach(CStreamBuffer* buffer)
{
    m_buffer = buffer;
    m_explicit = 0;
    m_pending = true;
    m_readPos = 0;
    m_payloadStart = 0;
    m_payloadLength = 0;
}

void CZentrixRecordReader::setPosition(int64_t position)
{
    // Only noted here: the buffer itself moves at the next search or restore().
    m_explicit = position;
    m_pending = true;
}

void CZentrixRecordReader::restore()
{
    if (m_buffer)
        m_buffer->Seek(m_pending ? m_explicit : m_readPos);
}

int64_t CZentrixRecordReader::advance(int64_t n)
{
    // With a payload of 100 bytes read up to 90, n = 20 returns 10 and moves nothing.
    const int64_t left = m_payloadStart + m_payloadLength - m_readPos;
    if (n > left)
        return left;
    if (m_buffer)
        m_buffer->Skip(n);
    m_readPos += n;
    return 0;
}

int CZentrixRecordReader::findRecord(const uint8_t* codes, int count)
{
    if (!m_buffer || !m_buffer->data())
        return -1;
    const uint8_t* data = m_buffer->data();
    const int64_t end = m_buffer->end();
    // Without a pending position the search goes on behind the whole current payload, not at the
    // read position.
    int64_t at = m_pending ? m_explicit : m_payloadStart + m_payloadLength;
    if (at < 0)
        at = 0;
    m_buffer->Seek(at);
    if (end - at < 8)
        return -1;
    auto match = [&](int64_t i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            return -1;
        for (int k = 0; k < count; ++k)
            if (data[i + 3] == codes[k])
                return k;
        return -1;
    };
    // The record header (8 bytes) must be there; the payload too.
    for (int64_t i = at; i + 8 <= end; ++i) {
        const int k = match(i);
        if (k < 0)
            continue;
        const uint32_t length = bigEndian32(data + i + 4);
        // Compared in 64 bits, so that an announced length near 4 GB cannot wrap around and pass.
        if (length > static_cast<uint64_t>(end - (i + 8))) {
            // A record running past the end ends the search like the end of the data.
            m_pending = true;
            return -1;
        }
        // A record at 0 with length 5 has its payload at 8, and the next search starts at 13.
        m_payloadStart = i + 8;
        m_payloadLength = static_cast<int32_t>(length);
        m_readPos = m_payloadStart;
        m_pending = false;
        m_buffer->Seek(m_payloadStart);
        return k;
    }
    m_pending = true;
    return -1;
}

bool CZentrixRecordReader::nextOf(int wanted, const uint8_t** data, int32_t* length)
{
    *data = nullptr;
    *length = 0;
    for (;;) {
        // All three codes are searched, not just the wanted one, so that other records are stepped
        // over whole and bytes inside their payload are not taken for a header. `wanted` is the
        // index in m_codes, which for sound equals the channel number.
        const int k = findRecord(m_codes, 3);
        if (k < 0)
            return false;
        if (k == wanted) {
            *data = m_buffer->data() + m_payloadStart;
            *length = m_payloadLength;
            return true;
        }
    }
}

bool CZentrixRecordReader::nextVideoRecord(const uint8_t** data, int32_t* length)
{
    return nextOf(0, data, length);
}

bool CZentrixRecordReader::nextChannelRecord(int channel, const uint8_t** data, int32_t* length)
{
    if (channel != 1 && channel != 2) {
        *data = nullptr;
        *length = 0;
        return false;
    }
    return nextOf(channel, data, length);
}

// --- stream decoder ---

CZentrixStreamDecoder::CZentrixStreamDecoder(int variant)
{
    // On failure m_created stays false, so Seek, DecodeUpTo and Drain return early; errorText()
    // tells why.
    if (m_dec.create() != 0) {
        m_dec.destroy();
        m_error = "Construct of VideoDec failed!";
        return;
    }
    m_created = true;
    m_dec.close();
    // Only these two variants read records; without a reader AttachStream takes the plain path
    // whatever `direct` says.
    if (variant == 0 || variant == 1)
        m_reader = std::make_unique<CZentrixRecordReader>();
    m_variant = variant;
}

CZentrixStreamDecoder::~CZentrixStreamDecoder()
{
    if (m_dec.open)
        m_output.Release();
    // A decoder that could not be created was already destroyed in the constructor.
    if (m_created) {
        m_dec.flush();
        m_dec.destroy();
    }
}

void CZentrixStreamDecoder::GetPictureSize(int* width, int* height)
{
    if (width)
        *width = m_dec.width;
    if (height)
        *height = m_dec.height;
}

void CZentrixStreamDecoder::AttachStream(CStreamBuffer* buffer, bool direct)
{
    m_plain = direct || !m_reader;
    if (m_plain)
        m_buffer = buffer;
    else
        m_reader->attach(buffer);
    m_buffer = buffer;
    if (m_created)
        m_dec.resetDecoder();
}

void CZentrixStreamDecoder::SetOutputParams(double brightness, double contrast, double saturation,
                                            bool adjustEnabled, int postProcessingFlags, double sharpness)
{
    m_output.SetOutputParams(brightness, contrast, saturation, adjustEnabled, postProcessingFlags, sharpness);
}

void CZentrixStreamDecoder::ClearPictures()
{
    m_picture = nullptr;
    m_params = nullptr;
    m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
}

// Plain data is moved on by consume(); in record mode each call already goes on to the next video
// record.
bool CZentrixStreamDecoder::fetch(const uint8_t** data, int32_t* length)
{
    *data = nullptr;
    *length = 0;
    if (!m_buffer)
        return false;
    if (m_plain)
        return m_buffer->GetRemaining(data, length) > 0 && *length > 0;
    return m_reader->nextVideoRecord(data, length);
}

void CZentrixStreamDecoder::consume(int32_t n)
{
    if (m_plain)
        m_buffer->Skip(n);
    else
        m_reader->advance(n);
}

void CZentrixStreamDecoder::updateInterval()
{
    m_intervalUs = m_dec.open && m_dec.timeResolution > 0 ? m_dec.pictureIntervalUs() : kDefaultIntervalUs;
}

// With keepBackward only the position moves, and variants 1 and 2 also reset the decoder.
// Otherwise the decoder is closed and opened again on the header found at the position, except
// that variant 0 keeps a decoder that is already open.
void CZentrixStreamDecoder::Seek(int64_t position, bool keepBackward)
{
    if (!m_created || !m_buffer)
        return;
    if (m_plain)
        m_buffer->Seek(position);
    else
        m_reader->setPosition(position);
    if (keepBackward) {
        if (m_variant == 1 || m_variant == 2)
            m_dec.resetDecoder();
        return;
    }
    if (m_variant == 0 && m_dec.open)
        return;
    m_dec.close();
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (fetch(&data, &length))
        m_dec.openOnHeader(data, length);
    // The look at the header has moved the reader into that record. Without setting the position
    // again, decoding would begin with the second record.
    if (m_plain)
        m_buffer->Seek(position);
    else
        m_reader->setPosition(position);
    updateInterval();
}

// Passes over `skip` pictures, outputs the next one and returns how many were passed over, which
// is fewer than asked when the data ends or the decoder fails. With skip = 2 the third picture is
// output and 2 returned. Bit 0 of options allows fetching a picture the decoder still holds at the
// end of the data.
int CZentrixStreamDecoder::decodeFrames(const OutputSurface* surface, bool sequential, int skip, int options)
{
    int skipped = 0;
    if (!m_plain)
        m_reader->restore();
    for (;;) {
        const uint8_t* data = nullptr;
        int32_t length = 0;
        fetch(&data, &length);
        // No data and data without a start code both count as the end.
        if (!data || FindStartCodeKind(data, length) == kStartNone) {
            // Decoding null with length 0 makes the decoder hand out a picture it holds back; a
            // sequential run leaves it there.
            if ((options & 1) && m_dec.open && !sequential) {
                m_dec.decode(nullptr, 0);
                m_dec.takePicture(&m_picture, &m_params);
                if (m_picture)
                    output(surface);
            }
            break;
        }
        // Set anew in each round, because skip counts down and the wanted picture must be decoded
        // in full.
        m_dec.setSkip(skip != 0);
        const int32_t c = m_dec.decode(data, length);
        // The whole piece is passed over, so that the next call does not meet the same bad data
        // again.
        if (c < 0) {
            m_dec.close();
            consume(length);
            break;
        }
        consume(c);
        m_dec.takePicture(&m_picture, &m_params);
        const bool wasSkipped = m_dec.wasSkipped();
        // Neither a picture nor a skipped one came out of this piece, so more data is needed.
        if (!m_picture && !wasSkipped)
            continue;
        if (skip != 0) {
            ++skipped;
            --skip;
            continue;
        }
        output(surface);
        break;
    }
    // Skipping must not stay on for callers that decode directly, such as Drain.
    m_dec.setSkip(false);
    if (m_params && m_params->changed)
        updateInterval();
    return skipped;
}

// Brings the stream to picture `target` and returns the index reached. A target behind the current
// picture means decoding again from the start of the data; one ahead is reached by passing over
// the pictures between.
int CZentrixStreamDecoder::DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous,
                                      bool always, bool)
{
    if (!m_created || !m_buffer)
        return m_current;
    bool sequential = noReorder;
    const bool keep = continuous;
    // The picture is already there, and variant 0 does not decode it again even when `always` is
    // set.
    if (m_current == target && !(always && m_variant != 0))
        return target;
    if (sequential && m_dec.open)
        sequential = m_dec.canContinue();
    if (m_current >= target) {
        Seek(0, false);
        m_current = -1;
    } else if (m_current == -1 && !keep) {
        Seek(0, false);
    }
    // The last picture may still sit in the decoder with no data left to push it out, so the one
    // before it is decoded first and the last is then drained. With 12 pictures, target 11 and
    // current 4, the call passes over 5 pictures (5 to 9), outputs 10 without a surface, and the
    // drain gives 11.
    if (!sequential && !keep && target == m_count - 1 && m_count > 1) {
        if (m_current != target - 1) {
            decodeFrames(nullptr, sequential, target - m_current - 2, 1);
            m_current = target - 1;
        }
        m_dec.decode(nullptr, 0);
        m_dec.takePicture(&m_picture, &m_params);
        if (m_picture) {
            output(surface);
            m_current = target;
            return m_current;
        }
        // The decoder held nothing back: the last picture is decoded now.
        const int before = m_outputs;
        decodeFrames(surface, sequential, 0, 0);
        // The index moves only if output() really counted a picture.
        if (m_outputs > before)
            m_current = target;
        return m_current;
    }
    // From 4 to 7 this passes over 2 pictures and outputs the third, so the index becomes 4 + 2 +
    // 1 = 7.
    const int skipped = decodeFrames(surface, sequential, target - m_current - 1, 1);
    m_current += skipped + 1;
    // A picture decoded without delivery only told the stream's format: the
    // decoder starts afresh, or it would take that picture twice when the
    // data is decoded again (and, reordering, show it twice).
    if (!surface && !keep && m_variant != 0)
        Seek(0, false);
    return m_current;
}

// Outputs the picture the decoder still holds once the data has ended, and returns false when
// there is none. The picture index does not move.
bool CZentrixStreamDecoder::Drain(const OutputSurface* surface)
{
    if (!m_created || !m_dec.open)
        return false;
    m_dec.decode(nullptr, 0);
    m_dec.takePicture(&m_picture, &m_params);
    if (!m_picture)
        return false;
    output(surface);
    return true;
}

void CZentrixStreamDecoder::output(const OutputSurface* surface)
{
    if (!m_picture || !m_params) {
        m_planes[0] = m_planes[1] = m_planes[2] = nullptr;
        return;
    }
    if (m_params->changed) {
        const int w = m_params->width, h = m_params->height;
        // The sizes are given in macroblocks of 16, in pixels and for the chroma planes: 352 x 288
        // gives 22 x 18, 352 x 288 and 176 x 144.
        m_output.Configure(w / 16, h / 16, w, h, w / 2, h / 2, m_params->pictureRate(), 1, 0, 1);
        updateInterval();
        m_dec.changed = 0;
    }
    m_planes[0] = m_picture->y;
    m_planes[1] = m_picture->u;
    m_planes[2] = m_picture->v;
    m_pitches[0] = m_picture->yPitch;
    m_pitches[1] = m_picture->uPitch;
    m_pitches[2] = m_picture->vPitch;
    ++m_outputs;
    // Without a surface the picture still counts and its planes are set; only the posting is left
    // out.
    if (surface)
        m_output.PostFrame(m_planes, m_pitches, surface, m_dec.width, m_dec.height, IsProgressive(),
                           m_picture->quantisers, m_picture->quantiserStride,
                           static_cast<int>(m_picture->averageQuantiser), false);
}

void CZentrixStreamDecoder::RepostPicture(const OutputSurface* surface)
{
    // Posts the planes that output() stored, without decoding; after ClearPictures there is
    // nothing to post.
    if (m_picture && m_planes[0] && surface)
        m_output.PostFrame(m_planes, m_pitches, surface, m_dec.width, m_dec.height, IsProgressive(),
                           m_picture->quantisers, m_picture->quantiserStride,
                           static_cast<int>(m_picture->averageQuantiser), false);
}

int CZentrixStreamDecoder::GetStatistic1()
{
    return 0;
}

int CZentrixStreamDecoder::GetStatistic2()
{
    return m_picture && m_planes[0] ? m_picture->quantiserStride : 0;
}

int CZentrixStreamDecoder::GetStatistic3()
{
    return m_picture && m_planes[0] ? static_cast<int>(m_picture->averageQuantiser) : 0;
}

// --- GSM ---

CGsmAudioDecoder::CGsmAudioDecoder() : m_gsm(gsm_create()) {}

CGsmAudioDecoder::~CGsmAudioDecoder()
{
    if (m_gsm)
        gsm_destroy(m_gsm);
}

void CGsmAudioDecoder::Attach(CStreamBuffer* buffer, int32_t streamId, bool direct)
{
    m_channel = streamId;
    // Plain data is a bare run of 33-byte frames; otherwise each frame sits in a record of this
    // channel.
    m_plain = direct;
    m_buffer = buffer;
    if (!direct)
        m_reader.attach(buffer);
}

void CGsmAudioDecoder::Seek(int64_t position, int32_t)
{
    if (m_plain) {
        if (m_buffer)
            m_buffer->Seek(position);
    } else {
        m_reader.setPosition(position);
    }
}

bool CGsmAudioDecoder::DecodeFrame(uint8_t* pcm, int32_t* bytes)
{
    *bytes = 0;
    if (!m_gsm || !m_buffer || !pcm)
        return false;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    if (m_plain) {
        if (m_buffer->GetRemaining(&data, &length) <= 0 || length <= 0)
            return false;
    } else {
        if (!m_reader.nextChannelRecord(m_channel, &data, &length))
            return false;
        if (length == 0) {
            std::memset(pcm, 0, kSilenceBytes);
            *bytes = kGsmPcmBytes;
            return true;
        }
    }
    if (length < kGsmFrameBytes) {
        // Not consumed: the record is found again by the next search.
        if (!m_plain)
            m_reader.setPosition(m_reader.payloadStart() - 8);
        return false;
    }
    gsm_byte frame[kGsmFrameBytes];
    // gsm_decode takes a non-const pointer, so it gets a copy and not the buffer's own bytes.
    std::memcpy(frame, data, kGsmFrameBytes);
    gsm_signal samples[160];
    if (gsm_decode(m_gsm, frame, samples) != 0)
        return false;
    // Stored low byte first on every machine: sample -2 is 0xFFFE and becomes FE FF.
    for (int i = 0; i < 160; ++i) {
        const uint16_t s = static_cast<uint16_t>(samples[i]);
        pcm[2 * i] = static_cast<uint8_t>(s & 0xFF);
        pcm[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    *bytes = kGsmPcmBytes;
    // In record mode nothing needs skipping, as the next search starts behind the payload.
    if (m_plain)
        m_buffer->Skip(kGsmFrameBytes);
    return true;
}

// --- registration ---

namespace {

std::unique_ptr<CDecoderBase> makeStreamDecoder(int kind, int variant, const uint8_t*, int)
{
    // This list must match the kinds registered below; another kind gets no decoder.
    if (kind != 1 && kind != 3 && kind != 5 && kind != 6)
        return nullptr;
    return std::make_unique<CZentrixStreamDecoder>(variant);
}

std::unique_ptr<CAudioDecoderBase> makeGsmDecoder(int index, CStreamBuffer* buffer)
{
    auto decoder = std::make_unique<CGsmAudioDecoder>();
    // The first decoder takes channel 2, the second channel 1.
    decoder->Attach(buffer, index == 0 ? 2 : 1, false);
    return decoder;
}

} // namespace

void RegisterZentrixDecoders()
{
    for (int kind : {1, 3, 5, 6})
        RegisterVideoDecoderMaker(kind, makeStreamDecoder);
    RegisterAudioDecoderMaker(makeGsmDecoder);
}

} // namespace ox
