// Filling a GOP slot of the stream channel from a recorder's GOP message
// (parse, time conversion, copy, display order, messages to the decoder)
// next to a plain memcpy of the same message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <log4cxx/logger.h>

#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first: 25 becomes 19 00 00 00 in hexadecimal.
void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes four tag characters, the body length without this 8-byte header, then the body. A 4-byte
// value thus takes 12 bytes. The tag must have at least four characters.
void chunk(Bytes& out, const char* tag, const Bytes& body)
{
    out.insert(out.end(), tag, tag + 4);
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

Bytes u32(uint32_t v)
{
    Bytes b;
    put32(b, v);
    return b;
}

// The low half goes first, so all eight bytes run from lowest to highest.
Bytes u64(uint64_t v)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
    return b;
}

// 25 pictures of `pictureBytes` each.
Bytes gopMessage(size_t pictureBytes)
{
    Bytes info;
    chunk(info, "DTYP", Bytes{'M', 'P', 'G', '2'});
    chunk(info, "FPNR", u64(0));
    chunk(info, "LPNR", u64(100000));
    // Pictures are 40 ms apart and lie back to back in DATA: with 2000 bytes each, picture 3 has
    // offset 6000. Only the first has type 1. Each PDAT chunk takes 64 bytes with its header.
    for (uint32_t i = 0; i < 25; ++i) {
        Bytes pdat;
        chunk(pdat, "TIME", u64(13'350'000'000'000ull + 40 * i));
        chunk(pdat, "APNR", u64(500 + i));
        chunk(pdat, "OFFS", u32(static_cast<uint32_t>(i * pictureBytes)));
        chunk(pdat, "FRTP", u32(i == 0 ? 1 : 2));
        chunk(info, "PDAT", pdat);
    }
    Bytes data(25 * pictureBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    Bytes out;
    chunk(out, "INFO", info);
    chunk(out, "DATA", data);
    return out;
}

// Opens the inherited receiveStep and setStreamState to the benchmark and lets it plug in its own
// communicator and answer list, which stay the caller's property.
class BenchProcessor : public CComCommandProcessor {
public:
    void bind(CKestCommunicator* communicator, CValueList* answers)
    {
        m_communicator = communicator;
        m_answers = answers;
    }
    // Clears the borrowed pointer before the base destructor runs.
    ~BenchProcessor() override { m_communicator = nullptr; }
    using CComCommandProcessor::receiveStep;
    using CComCommandProcessor::setStreamState;
};

void BM_SlotFill(benchmark::State& state)
{
    // Keeps log output out of the measured time. The level stays off for the rest of the process.
    log4cxx::Logger::getLogger("Quillo")->setLevel(log4cxx::Level::getOff());
    const Bytes gop = gopMessage(static_cast<size_t>(state.range(0)));
    CKestCommunicator comm;
    CValueList answers;
    BenchProcessor processor;
    processor.setUnit(7);
    processor.bind(&comm, &answers);
    auto report = processor.channel().report();
    report.enabled = 1;
    processor.channel().setReport(report);
    for (auto _ : state) {
        // Set again on each pass, so every receiveStep begins in the same state.
        processor.setStreamState(CComCommandProcessor::kStreamStep);
        comm.streamList().add(1, 2002, static_cast<int32_t>(gop.size()), gop.data());
        processor.receiveStep();
        processor.channel().take();
        // Taking the channel's content, releasing slot 0 and emptying the answers readies the next
        // pass. This clean-up is part of the measured time.
        processor.channel().setInUse(0, false);
        answers.removeAll();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(gop.size()));
}

void BM_MemcpyOfTheMessage(benchmark::State& state)
{
    const Bytes gop = gopMessage(static_cast<size_t>(state.range(0)));
    // Allocated before the loop, so the reference times the copy alone.
    Bytes copy(gop.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), gop.data(), gop.size());
        benchmark::DoNotOptimize(copy.data());
        // Together with DoNotOptimize this stops the compiler from dropping a copy that nobody
        // reads.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(gop.size()));
}

}  // namespace

// The argument is bytes per picture: 2000 makes a message of 51,660 bytes, 20000 one of 501,660.
BENCHMARK(BM_SlotFill)->Arg(2000)->Arg(20000);
BENCHMARK(BM_MemcpyOfTheMessage)->Arg(2000)->Arg(20000);
