/*
 * Streams sound into ring buffers under one device-wide volume and mute. PCM goes straight into a
 * channel's ring; MPEG bytes are first collected until a whole frame and the header after it are
 * there, then decoded and written the same way. Byte counts of written and played data, the latter
 * kept by comparing successive play positions, yield the played and buffered times and reveal an
 * underrun. Writing does not start playback: the producer calls Play once data is in, and again
 * after an underrun.
 */
#include "codecs/SoundDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Trace.h"
#include "platform/sound/SoundBuffer.h"

namespace {

// Reads four bytes, most significant first, so the caller must have that many available.
bool IsLayer2HeaderAt(const uint8_t* bytes, MpaHeader* header)
{
    const uint32_t word = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                          (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    return ParseMpaHeader(word, header) && header->layer == kMpaLayer2;
}

} // namespace

// ---- volume and pan ----

int32_t VolumeToAttenuation(CSoundDevice* device, double volume)
{
    if (device && device->IsMuted())
        return kSoundSilence;
    const double c = volume * (device ? device->GetVolume() : 1.0);
    // The cut-off also keeps zero and negative products away from the logarithm.
    if (c < 0.01)
        return kSoundSilence;
    if (c > 0.99)
        return 0;
    // Each halving costs 1000, which is 10 dB: channel volume 1.0 under a master of 0.5 gives
    // -1000, and 0.5 under 0.5 gives -2000.
    return static_cast<int32_t>(1000.0 * std::log2(c));
}

int32_t PanToBalance(double pan)
{
    if (pan > -0.01 && pan < 0.01)
        return 0;
    if (pan < -0.99)
        return kSoundPanLeft;
    if (pan > 0.99)
        return kSoundPanRight;
    // Pan -0.5 gives 1000 * log2(0.5) = -1000, and 0.5 gives 1000 by the mirrored formula. The
    // limits above have already taken the ends, where the logarithm would have no finite value.
    if (pan < 0)
        return static_cast<int32_t>(1000.0 * std::log2(1.0 + pan));
    return static_cast<int32_t>(-1000.0 * std::log2(1.0 - pan));
}

// ---- channel ----

CSoundChannel::CSoundChannel(CSoundDevice* device) : m_device(device), m_pcm(std::make_unique<uint8_t[]>(10000)) {}

CSoundChannel::~CSoundChannel()
{
    if (m_buffer)
        m_buffer->Stop();
}

bool CSoundChannel::Open(int32_t rate, int32_t bits, bool stereo, int32_t bufferBytes)
{
    if (!m_device || !m_device->output() || rate <= 0 || bufferBytes <= 0)
        return false;
    SoundFormat format;
    format.rate = static_cast<uint32_t>(rate);
    format.channels = stereo ? 2 : 1;
    format.bits = static_cast<uint16_t>(bits);
    std::unique_ptr<CSoundBuffer> buffer = m_device->output()->CreateBuffer(format, static_cast<uint32_t>(bufferBytes));
    if (!buffer)
        return false;
    // The old ring and its format are replaced only now, so a failed call leaves the channel as it
    // was.
    m_buffer = std::move(buffer);
    m_rate = rate;
    m_bits = bits;
    m_channels = format.channels;
    m_bufferBytes = static_cast<uint32_t>(bufferBytes);
    m_writeOffset = 0;
    m_lastPosition = 0;
    return true;
}

bool CSoundChannel::SetMpegMode(int32_t ms)
{
    // Only notes the mode. The ring is made in WriteMpeg, once a decoded frame has shown the
    // sample rate and channel count.
    m_mpeg = true;
    m_mpegMs = ms;
    return true;
}

void CSoundChannel::SetVolume(double volume)
{
    // Kept even while muted or without a ring, so that unmuting and Play can apply it later.
    m_volume = volume;
    if (m_buffer)
        m_buffer->SetVolume(VolumeToAttenuation(m_device, m_muted ? 0.0 : volume));
}

void CSoundChannel::SetPan(double pan)
{
    m_pan = pan;
    if (m_buffer)
        m_buffer->SetPan(PanToBalance(pan));
}

void CSoundChannel::SetMute(bool mute)
{
    m_muted = mute;
    if (m_buffer)
        m_buffer->SetVolume(VolumeToAttenuation(m_device, mute ? 0.0 : m_volume));
}

void CSoundChannel::Stop()
{
    if (m_buffer)
        m_buffer->Stop();
}

void CSoundChannel::Play()
{
    if (!m_buffer)
        return;
    // Volume and pan may have been set before the ring existed, as happens in MPEG mode, so they
    // are applied again here.
    m_buffer->SetVolume(VolumeToAttenuation(m_device, m_muted ? 0.0 : m_volume));
    m_buffer->SetPan(PanToBalance(m_pan));
    if (m_written != 0)
        m_buffer->Play();
}

int32_t CSoundChannel::Reset()
{
    if (m_buffer) {
        m_buffer->Stop();
        m_writeOffset = 0;
        m_lastPosition = 0;
        // The reported time has to be cleared with the other counts, or GetPlayedMs would hold the
        // new count up at the old value.
        m_played = m_written = m_lastReported = 0;
        m_buffer->SetCurrentPosition(0);
        m_buffer->Restore();
    }
    // Drops the partial frame and the decoder's history. The input buffer and last header stay, so
    // the next data is matched against that header and, if it does not fit, WriteMpeg searches for
    // a new one.
    m_synthesis.Clear();
    m_mpegFill = 0;
    return 0;
}

bool CSoundChannel::SetRate(double factor)
{
    if (!m_buffer)
        return false;
    const double hz = m_rate * factor;
    // Written as a negated range so that NaN is refused too; converting such a value to uint32_t
    // would be undefined.
    if (!(hz >= 0.0 && hz < 4.0e9) || !m_buffer->SetFrequency(static_cast<uint32_t>(hz)))
        return false;
    m_rateFactor = factor;
    return true;
}

void CSoundChannel::TakeInPlayed()
{
    const uint32_t position = m_buffer->GetCurrentPosition();
    // Adding the ring size before the modulo handles a wrap: in a ring of 1000 bytes, going from
    // 900 to 100 counts 200. A full lap between two calls goes unnoticed, so calls must come more
    // often than the ring's length.
    m_played += (position + m_bufferBytes - m_lastPosition) % m_bufferBytes;
    m_lastPosition = position;
}

void CSoundChannel::Skip(int64_t ms, bool countAsPlayed)
{
    if (!m_buffer)
        return;
    TakeInPlayed();
    // At 48000 Hz, 16-bit stereo, 100 ms are 2 * 48000 * 2 * 100 / 1000 = 19200 bytes.
    const int64_t n = static_cast<int64_t>(m_bits / 8) * m_rate * m_channels * ms / 1000;
    const int64_t size = m_bufferBytes;
    // The second modulo brings the negative remainder of a backward skip into the ring's range.
    const uint32_t position = static_cast<uint32_t>(((m_buffer->GetCurrentPosition() + n) % size + size) % size);
    if (countAsPlayed)
        m_played += n;
    else
        m_written = std::max<int64_t>(m_written - n, 0);
    // Recorded as already seen, or the next TakeInPlayed would count the jump as played sound.
    m_lastPosition = position;
    m_buffer->SetCurrentPosition(position);
}

void CSoundChannel::SetPosition(int64_t ms)
{
    if (!m_buffer)
        return;
    const int64_t size = m_bufferBytes;
    const int64_t bytes = ms * m_rate * (m_bits / 8) * m_channels / 1000;
    const uint32_t position = static_cast<uint32_t>((bytes % size + size) % size);
    // Moves the play position alone; the written and played counts stay as they are.
    m_lastPosition = position;
    m_buffer->SetCurrentPosition(position);
}

int64_t CSoundChannel::BytesToMs(int64_t bytes) const
{
    if (m_channels <= 0 || m_bits < 8 || m_rate <= 0)
        return 0;
    // Dividing down to sample frames comes first: 19200 bytes of 16-bit stereo are 4800 frames,
    // 100 ms at 48000 Hz. The check above prevents a division by zero before a ring is open.
    return bytes / m_channels / (m_bits / 8) * 1000 / m_rate;
}

int64_t CSoundChannel::GetPlayedMs()
{
    if (!m_buffer)
        return 0;
    TakeInPlayed();
    // The ring loops on after its last fresh byte and would repeat old sound. The count is cut
    // back to what was written, and the position waits where the next bytes go.
    if (m_played > m_written) {
        m_played = m_written;
        m_buffer->Stop();
        m_buffer->SetCurrentPosition(m_writeOffset);
        m_lastPosition = m_writeOffset;
    }
    // A backward Skip can lower the count; the last reported value is its floor, so the clock
    // stands still instead of going back.
    if (m_played < m_lastReported)
        m_played = m_lastReported;
    m_lastReported = m_played;
    return BytesToMs(m_played);
}

int64_t CSoundChannel::GetFreeMs()
{
    if (!m_buffer)
        return 0;
    int64_t free = m_bufferBytes;
    // With everything played the whole ring is free. Otherwise the room runs from the write offset
    // forward to the play position. The played count is that of the last TakeInPlayed, which this
    // call does not run.
    if (m_played < m_written) {
        const uint32_t position = m_buffer->GetCurrentPosition();
        free = (position + m_bufferBytes - m_writeOffset) % m_bufferBytes;
        if (free == 0)
            free = m_bufferBytes;
    }
    return BytesToMs(free);
}

int64_t CSoundChannel::GetBufferedMs()
{
    if (!m_buffer)
        return 0;
    TakeInPlayed();
    return BytesToMs(std::max<int64_t>(m_written - m_played, 0));
}

int32_t CSoundChannel::WritePcm(const uint8_t* data, int32_t length)
{
    if (!m_buffer || length <= 0)
        return 0;
    TakeInPlayed();
    if (m_played >= m_written) {
        // Underrun: play on from where the next bytes go.
        m_played = m_written;
        m_buffer->SetCurrentPosition(m_writeOffset);
        m_lastPosition = m_writeOffset;
        // Nothing here starts the ring again, so the producer has to call Play after the write.
        m_buffer->Stop();
    }
    // Only bytes up to the play position may be overwritten. In a ring of 1000 with the position
    // at 200 and the write offset at 700, that is 500 bytes.
    uint32_t region = (m_lastPosition + m_bufferBytes - m_writeOffset) % m_bufferBytes;
    if (region == 0)
        region = m_bufferBytes;
    uint8_t *part1 = nullptr, *part2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    // The region may run over the ring's end, hence two parts: 500 bytes from offset 700 of 1000
    // are 300 at the end and 200 at the start.
    if (!m_buffer->Lock(m_writeOffset, region, &part1, &bytes1, &part2, &bytes2))
        return 0;
    const uint32_t want = static_cast<uint32_t>(length);
    const uint32_t n1 = std::min(want, bytes1);
    const uint32_t n2 = std::min(want - n1, bytes2);
    // 8-bit PCM is unsigned with its midpoint at 0x80; wider samples are signed and rest at zero.
    const uint8_t silence = m_bits == 8 ? 0x80 : 0;
    if (m_muted) {
        std::memset(part1, silence, n1);
        if (n2)
            std::memset(part2, silence, n2);
    } else {
        std::memcpy(part1, data, n1);
        if (n2)
            std::memcpy(part2, data + n1, n2);
    }
    const int32_t stored = static_cast<int32_t>(n1 + n2);
    m_written += length;
    m_writeOffset = static_cast<uint32_t>((m_writeOffset + static_cast<uint64_t>(want)) % m_bufferBytes);
    if (!m_buffer->Unlock())
        return 0;
    // Measured on the caller's data and not on the ring, so a muted channel still shows a level.
    if (m_metering && stored > 0) {
        int32_t peak = 0;
        if (m_bits == 8) {
            for (int32_t i = 0; i < stored; ++i)
                peak = std::max<int32_t>(peak, static_cast<int8_t>(data[i]));
            m_level = peak / 127.0;
        } else if (m_bits == 16) {
            for (int32_t i = 0; i + 1 < stored; i += 2)
                peak = std::max<int32_t>(peak, static_cast<int16_t>(data[i] | (data[i + 1] << 8)));
            m_level = peak / 32767.0;
        } else {
            m_level = 0.5;
        }
    }
    return stored;
}

int32_t CSoundChannel::Write(const uint8_t* data, int32_t length)
{
    if (!m_mpeg)
        return WritePcm(data, length);
    return WriteMpeg(data, length);
}

// Between calls m_header describes the frame whose body starts at input[0]; its own four header
// bytes are already removed. The length is returned even when bytes are dropped or no header is
// found, so the producer moves on.
int32_t CSoundChannel::WriteMpeg(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return length < 0 ? 0 : length;
    uint8_t* input = m_mpegInput.get();
    if (input) {
        // Against the room left: the sum could pass the 32-bit range.
        if (length > kMpegBufferBytes - 1 - m_mpegFill) {
            // Input that does not fit is given up together with the bytes collected so far, and
            // the next write starts from an empty buffer.
            m_mpegFill = 0;
            return length;
        }
        std::memcpy(input + m_mpegFill, data, static_cast<size_t>(length));
        m_mpegFill += length;
    } else {
        MpaHeader header;
        const int32_t at = FindLayer2Header(data, length, &header);
        if (at < 0)
            return length;
        m_mpegInput = std::make_unique<uint8_t[]>(kMpegBufferBytes);
        input = m_mpegInput.get();
        // The input buffer holds at most its size; a longer first write
        // keeps its start and the channel resynchronises later.
        const int32_t rest = std::min(length - at - 4, kMpegBufferBytes - 1);
        std::memcpy(input, data + at + 4, static_cast<size_t>(rest));
        m_mpegFill = rest;
        m_header = header;
        m_synthesis.Clear();
    }

    for (;;) {
        const int32_t frameBytes = m_header.frameBytes;
        // Waits for four bytes beyond the body, because the following header is what confirms that
        // the frame ends there.
        if (m_mpegFill < frameBytes + 4)
            break;
        MpaHeader next;
        if (IsLayer2HeaderAt(input + frameBytes, &next)) {
            // A protected frame has a 16-bit check word between header and audio data; it is
            // stepped over, not verified.
            const int32_t skip = m_header.crc ? 2 : 0;
            const int32_t decoded = DecodeMpaFrame(m_header, input + skip, frameBytes - skip, &m_synthesis,
                                                   reinterpret_cast<int16_t*>(m_pcm.get()));
            if (decoded > 0) {
                if (!m_buffer) {
                    // For 48 kHz stereo and 500 ms this is 2 * 48 * 500 * 2 = 96000 bytes. The
                    // larger of this and the decoded size is used, so at least one frame fits.
                    const int64_t wanted = static_cast<int64_t>(m_header.channels) * (m_header.sampleRate / 1000) *
                                           m_mpegMs * 2;
                    // An absurd length (or one past the 32-bit size) makes no ring.
                    if (wanted > kMaxRingBytes ||
                        !Open(m_header.sampleRate, 16, m_header.channels == 2,
                              static_cast<int32_t>(std::max<int64_t>(decoded, wanted))))
                        return -1;
                }
                WritePcm(m_pcm.get(), decoded);
            }
            // Removes the body and the next header together; that header lives on in m_header,
            // which restores the layout for the next pass.
            m_mpegFill -= frameBytes + 4;
            std::memmove(input, input + frameBytes + 4, static_cast<size_t>(m_mpegFill));
            m_header = next;
        } else {
            MpaHeader found;
            // The frame did not end at a header, so the stream is out of step and the search
            // starts again from the collected bytes. Without a hit they stay until more data
            // arrives. A hit removes at least four bytes, so the loop ends.
            const int32_t at = FindLayer2Header(input, m_mpegFill, &found);
            if (at < 0)
                break;
            m_mpegFill -= at + 4;
            std::memmove(input, input + at + 4, static_cast<size_t>(m_mpegFill));
            m_header = found;
            // The sound does not continue from the last decoded frame, so the filter history must
            // not leak into the new one.
            m_synthesis.Clear();
        }
    }
    return length;
}

// ---- device ----

CSoundDevice::CSoundDevice() = default;

CSoundDevice::~CSoundDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Channels go before the output, which as a member is released only after this body has run.
    for (CSoundChannel* c : m_channels)
        delete c;
    m_channels.clear();
}

bool CSoundDevice::Init(void* /*window*/)
{
    std::unique_ptr<CSoundOutput> output = CSoundOutput::Open();
    if (!output)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_output = std::move(output);
    m_ready = true;
    return true;
}

bool CSoundDevice::SetVolume(double volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volume = volume;
    // Setting each channel's own volume again makes it recompute its attenuation with the new
    // master value. The getters it calls on the device take no lock; if they did, this loop would
    // deadlock on the non-recursive mutex.
    for (CSoundChannel* c : m_channels)
        c->SetVolume(c->GetVolume());
    return true;
}

void CSoundDevice::SetMute(bool mute)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_muted != mute)
        Trace(mute ? "Sound device: muted\n" : "Sound device: sound on\n");
    m_muted = mute;
    // The channels keep their own flag as well, since WritePcm uses it to store silence in place
    // of the data.
    for (CSoundChannel* c : m_channels)
        c->SetMute(mute);
}

CSoundChannel* CSoundDevice::CreateChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_output) {
        Trace("GOT NO SOUND INTERFACE!\n");
        return nullptr;
    }
    CSoundChannel* channel = new CSoundChannel(this);
    // The device keeps ownership, so the caller gives the channel back through ReleaseChannel and
    // must not delete it.
    m_channels.push_back(channel);
    return channel;
}

void CSoundDevice::ReleaseChannel(CSoundChannel* channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compares addresses only, so a pointer that has left the list is ignored without being
    // dereferenced.
    auto it = std::find(m_channels.begin(), m_channels.end(), channel);
    if (it == m_channels.end())
        return;
    delete *it;
    m_channels.erase(it);
}

size_t CSoundDevice::channelCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels.size();
}

CSoundDevice* GetSoundDevice()
{
    // Built on the first call, which the language makes thread-safe, and destroyed at program exit
    // along with channels not yet released.
    static CSoundDevice device;
    return &device;
}
