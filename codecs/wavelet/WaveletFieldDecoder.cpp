/*
 * Decodes one coded field: a marker and a 16-byte header, then 42 band segments, each giving its
 * kind and quantiser ahead of its variable-length codes. DecodeWaveletField walks the segments and
 * passes each wanted one to DecodeWaveletBand, which picks a code table and lets decodeW1 or
 * decodeW23 move a Cursor over the band. Zero runs only move the cursor and write nothing, so the
 * sink has to clear the planes before the first band. All steps share the bit reader, which
 * carries both the read position and the error state.
 */
#include "codecs/wavelet/WaveletFieldDecoder.h"

#include "codecs/wavelet/WaveletBitReader.h"
#include "codecs/wavelet/WaveletCodeTables.h"

// Indexed by position in the data; the entry b belongs to component b % 3 at place b / 3. Position
// 0 holds band 6, so component 0, place 2. Each band number occurs exactly once.
const uint8_t kWaveletBandOrder[kWaveletBands] = {6,  9,  20, 22, 19, 23, 17, 25, 16, 26, 14, 28, 13, 29,
                                                  11, 31, 10, 32, 8,  34, 7,  35, 5,  37, 4,  38, 2,  40,
                                                  1,  41, 0,  39, 12, 36, 15, 33, 18, 30, 21, 27, 24, 3};

namespace {

constexpr uint8_t kParity0 = 0x40; // "@"
constexpr uint8_t kParity1 = 0x41; // "A"
constexpr int kHeaderBytes = 16;
constexpr int kLastPosition = kWaveletBands - 1;

// Zero runs of the W2/W3 run classes, symbol 250 down to 239.
constexpr int kRunClassBits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 16};
// Each base is the previous base plus the number of runs its bits can tell apart, so the classes
// join without gaps: 1 bit from 60 covers 60 and 61, 2 bits from 62 cover 62 to 65.
constexpr int kRunClassBase[12] = {60, 62, 66, 74, 90, 122, 186, 314, 570, 1082, 2106, 18490};

// Raster position inside a band; advancing past a row end wraps to the next rows.
struct Cursor {
    int16_t* plane;
    int stride, width, height;
    int col = 0, row = 0;

    // Has to be tested before each Put, which writes without a bounds check.
    bool Done() const { return row >= height; }
    void Put(int value)
    {
        plane[size_t(row) * size_t(stride) + size_t(col)] = int16_t(uint16_t(value));
        Advance(1);
    }
    void Advance(uint32_t n)
    {
        // With width 10, column 7 and n = 5, c is 12: one row down, column 2. A run past the end
        // of the band leaves row at height or more, which ends the decoding loop without an error.
        // The width must not be zero here.
        const uint32_t c = uint32_t(col) + n;
        if (c >= uint32_t(width)) {
            const uint32_t rows = c / uint32_t(width);
            row = rows >= uint32_t(height) ? height : row + int(rows);
            col = int(c % uint32_t(width));
        } else {
            col = int(c);
        }
    }
};

// The next symbol of a code; false with the reader's error set.
bool nextSymbol(WaveletBitReader& reader, const WaveletCodeTable& table, int& symbol)
{
    int length = 0;
    // The table sees the next 16 bits, and only the matched code's own length is consumed
    // afterwards. Length 0 means that no code matches.
    table.Decode(reader.Peek32() >> 16, length, symbol);
    if (length == 0) {
        reader.SetError(kWaveletErrorBadSymbol);
        return false;
    }
    reader.Skip(length);
    return reader.Error() == kWaveletErrorNone;
}

bool decodeW1(WaveletBitReader& reader, const WaveletCodeTable& table, Cursor& at)
{
    while (!at.Done()) {
        int symbol = 0;
        if (!nextSymbol(reader, table, symbol))
            return false;
        // Symbols 252 to 255 are zero runs of 1 to 4; 5 to 251 are the values -123 to 123, apart
        // from 128.
        if (symbol >= 252) {
            at.Advance(uint32_t(symbol - 251));
        } else if (symbol >= 5 && symbol != 128) {
            at.Put(symbol - 128);
        } else {
            uint32_t v = 0;
            // The escapes continue where the short symbols stop: runs of 5 to 20, 21 to 276 and
            // 277 to 4372. The reader's error is tested before the cursor moves, so a failed read
            // stores nothing.
            switch (symbol) {
            case 2:
                v = reader.ReadBits(4);
                if (!reader.Error())
                    at.Advance(uint16_t(5 + v));
                break;
            case 3:
                v = reader.ReadBits(8);
                if (!reader.Error())
                    at.Advance(uint16_t(21 + v));
                break;
            case 4:
                v = reader.ReadBits(12);
                if (!reader.Error())
                    at.Advance(uint16_t(277 + v));
                break;
            case 0:
                v = reader.ReadBits(8);
                // The upper half of the bit range stands for negative values: 0 to 127 give 124 to
                // 251, and 128 to 255 give -251 to -124.
                if (!reader.Error())
                    at.Put(v < 128 ? int(124 + v) : int(v) - 379);
                break;
            case 1:
                v = reader.ReadBits(12);
                if (!reader.Error())
                    at.Put(v < 2048 ? int(252 + v) : int(v) - 4347);
                break;
            default: // 128
                // Symbol 128 would mean the value 0, which runs already cover, so it serves as the
                // widest escape, for magnitudes from 2300.
                v = reader.ReadBits(16);
                if (!reader.Error())
                    at.Put(v < 32768 ? int(2300 + v) : int(v) - 67835);
                break;
            }
            if (reader.Error())
                return false;
        }
    }
    return true;
}

bool decodeW23(WaveletBitReader& reader, const WaveletCodeTable& table, Cursor& at)
{
    while (!at.Done()) {
        int symbol = 0;
        if (!nextSymbol(reader, table, symbol))
            return false;
        // Values -32 to 32; symbol 32 would be zero and is rejected below as a bad symbol.
        if (symbol <= 64 && symbol != 32) {
            at.Put(symbol - 32);
        } else if (symbol >= 65 && symbol <= 123) {
            // Runs of 1 to 59; the run classes take over at 60.
            at.Advance(uint32_t(symbol - 64));
        } else if (symbol >= 239 && symbol <= 250) {
            const int cls = 250 - symbol;
            const uint32_t v = reader.ReadBits(kRunClassBits[cls]);
            if (reader.Error())
                return false;
            at.Advance(uint16_t(uint32_t(kRunClassBase[cls]) + v));
        } else if (symbol == 255) {
            const uint32_t v = reader.ReadBits(10);
            if (reader.Error())
                return false;
            // The top bit of the field selects the sign: 0 gives 33 and 512 gives -544. The 14-bit
            // escape below goes on from 545 in the same way.
            at.Put((v & 0x200) == 0 ? int(v) + 33 : int(v) - 1056);
        } else if (symbol == 254) {
            const uint32_t v = reader.ReadBits(14);
            if (reader.Error())
                return false;
            at.Put((v & 0x2000) == 0 ? int(v) + 545 : int(v) - 16928);
        } else {
            reader.SetError(kWaveletErrorBadSymbol);
            return false;
        }
    }
    return true;
}

} // namespace

bool DecodeWaveletBand(WaveletBitReader& reader, int kind, int component, int16_t* plane, int stride, int width,
                       int height)
{
    // An empty band reads no bits and succeeds; this also keeps the cursor from dividing by a zero
    // width.
    if (width <= 0 || height <= 0)
        return true;
    Cursor at{plane, stride, width, height};
    const WaveletCodeTables& tables = WaveletCodeTables::Get();
    if (kind == kWaveletKindW1a || kind == kWaveletKindW1b)
        return decodeW1(reader, tables.Table(WaveletCode::W1), at);
    if (kind == kWaveletKindW23a || kind == kWaveletKindW23b)
        return decodeW23(reader, tables.Table(component == 0 ? WaveletCode::W2 : WaveletCode::W3), at);
    reader.SetError(kWaveletErrorBadBandKind);
    return false;
}

int DecodeWaveletField(WaveletBitReader& reader, const uint8_t* data, size_t sizeBytes, WaveletBand* bands,
                       const WaveletFieldOptions& options, IWaveletBandSink& sink, WaveletPictureHeader& header,
                       WaveletErrorRecord& error)
{
    error = {};
    if (data == nullptr || sizeBytes == 0) {
        error = {kWaveletErrorExhausted, 0, 0};
        return kWaveletBadData;
    }
    reader.Reset(data, sizeBytes);
    uint8_t head[kHeaderBytes] = {};
    bool headerOk = reader.SyncMarker();
    for (int i = 0; headerOk && i < kHeaderBytes; ++i)
        head[i] = uint8_t(reader.ReadBits(8));
    headerOk = headerOk && reader.Error() == kWaveletErrorNone && (head[0] == kParity0 || head[0] == kParity1) &&
               head[1] == 0;
    if (!headerOk) {
        error = {kWaveletErrorBadHeader, 0, 0};
        return kWaveletBadData;
    }
    header.parity = head[0] - kParity0;
    for (int i = 0; i < 14; ++i)
        header.extension[i] = head[2 + i];
    const uint8_t ref = header.extension[4];
    // A byte that names neither parity makes the field its own reference.
    header.referenceParity = ref == kParity0 ? 0 : ref == kParity1 ? 1 : header.parity;
    // Done only once the header is accepted, so a bad header leaves the planes untouched. Skipped
    // bands and zero runs rely on the zeros written here.
    sink.ClearPlanes();

    for (int position = 0; position < kWaveletBands; ++position) {
        const int b = kWaveletBandOrder[position];
        WaveletBand& band = bands[b];
        const bool last = position == kLastPosition;
        int failure = kWaveletErrorNone;
        if (reader.AtEnd()) {
            failure = kWaveletErrorExhausted;
        } else {
            ++reader.bandCounter;
            // The first band follows the header directly; each later one must start with a marker.
            if (position > 0 && !reader.SyncMarker()) {
                failure = kWaveletErrorNoMarker;
            } else {
                const int kind = int(reader.ReadBits(8));
                const int16_t quantiser = int16_t(uint16_t(reader.ReadBits(16)));
                failure = reader.Error();
                if (failure == kWaveletErrorNone) {
                    // Stored before the skip test, so bands that are not decoded still report
                    // their quantiser.
                    band.quantiser = quantiser;
                    const int component = b % 3;
                    // A scaleShift of 2 drops levels 0 and 1, which are places 0 to 3 of each
                    // component.
                    const bool skip = WaveletBandLevel(b / 3) < options.scaleShift ||
                                      (options.luminanceOnly && component != 0) || kind == kWaveletKindEmpty ||
                                      band.plane == nullptr;
                    if (skip) {
                        // The next segment expects to start at a marker, so the unread codes are
                        // passed over; nothing follows the last band.
                        if (!last)
                            reader.SkipToMarker();
                        continue;
                    }
                    if (DecodeWaveletBand(reader, kind, component, band.plane, band.stride, band.width,
                                          band.height))
                        sink.BandDecoded(band);
                    else
                        failure = reader.Error();
                }
            }
        }
        if (failure != kWaveletErrorNone) {
            if (failure == kWaveletErrorExhausted && last && options.tolerateTruncatedLastBand) {
                // What was read of the last band stands.
                if (band.plane != nullptr)
                    sink.BandDecoded(band);
                break;
            }
            // The first failing band ends the field, but the reader is still moved on to the next
            // marker. The offset recorded below is taken after that move.
            if (!last)
                reader.SkipToMarker();
            error = {failure, b, uint32_t(reader.WordIndex() * 4)};
            return kWaveletBandFailed;
        }
    }
    return kWaveletOk;
}
