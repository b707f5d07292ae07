/*
 * Supplies the component names and message texts of the decoder exceptions: each message() looks
 * up the exception's code in its own class's table through one shared helper. The tables are
 * indexed directly by the enum values of the header, so a new code needs its text at the same
 * index.
 */
#include "codecs/base/DecoderExceptions.h"

#include <iterator>

namespace {

template <size_t N>
const char* messageOf(const char* const (&table)[N], int32_t code)
{
    // N comes from the array itself, so the bound follows a table that grows; with the one-entry
    // audio table, code 0 gives its text and code 1 gives "Unknown error".
    return code >= 0 && static_cast<size_t>(code) < N ? table[code] : "Unknown error";
}

const char* const kDemuxMessages[] = {
    "Unknown error",
    "Too many files",
    "End of stream",
    "Error opening file",
    "Error accessing file",
    "No MPEG program stream",
    "MPEG program stream syntax error",
    "MPEG program stream muxrate is zero",
    "MPEG program stream timestamp underflow",
};

const char* const kVideoMessages[] = {
    "Could not find presentation-timestamp",
    "Scalable extensions not supported",
};

const char* const kAudioMessages[] = {
    "MPEG audio layer not supported",
};

} // namespace

const char* DemuxExcept::component() const
{
    return "Demultiplexer";
}

const char* DemuxExcept::message() const
{
    return messageOf(kDemuxMessages, code);
}

const char* MPVExcept::component() const
{
    return "MPEG-Video decoder";
}

const char* MPVExcept::message() const
{
    return messageOf(kVideoMessages, code);
}

const char* MPAExcept::component() const
{
    return "MPEG-Audio decoder";
}

const char* MPAExcept::message() const
{
    return messageOf(kAudioMessages, code);
}
