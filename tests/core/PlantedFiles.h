// Something other than a regular file planted at a log's path: a FIFO (with
// or without a reader), a directory, or a link to a file of the user's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "support/TestSupport.h"

namespace oxtest {

enum class Planted { eFifo, eFifoWithReader, eDirectory, eLink };

struct PlantedCase {
    const char* name;
    Planted kind;
    const char* told; // what the refusal says
};

inline const PlantedCase kPlantedCases[] = {
    {"Fifo", Planted::eFifo, "is a FIFO"},
    {"FifoWithAReader", Planted::eFifoWithReader, "is a FIFO"},
    {"Directory", Planted::eDirectory, "is a directory"},
    {"Link", Planted::eLink, "is a link"},
};

// Plants the thing at path; a link points at victim, which holds victimText.
class PlantedFile {
public:
    PlantedFile(Planted kind, const std::string& path, const std::string& victim, const std::string& victimText)
        : m_path(path)
    {
        switch (kind) {
        case Planted::eFifo:
        case Planted::eFifoWithReader:
            m_ok = ::mkfifo(path.c_str(), 0600) == 0;
            if (kind == Planted::eFifoWithReader)
                m_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            break;
        case Planted::eDirectory:
            m_ok = ::mkdir(path.c_str(), 0700) == 0;
            break;
        case Planted::eLink:
            writeFile(victim, victimText);
            m_ok = ::symlink(victim.c_str(), path.c_str()) == 0;
            break;
        }
    }
    ~PlantedFile()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    PlantedFile(const PlantedFile&) = delete;
    PlantedFile& operator=(const PlantedFile&) = delete;
    bool ok() const { return m_ok; }
    // Bytes that reached the FIFO's reader (none without one).
    std::string readerGot() const
    {
        std::string got;
        char block[4096];
        for (ssize_t n; m_reader >= 0 && (n = ::read(m_reader, block, sizeof block)) > 0;)
            got.append(block, static_cast<size_t>(n));
        return got;
    }
    // Runs f; when it has not ended after seconds, a FIFO's other end is
    // opened and closed until it is free, and false comes back (it waited).
    template <class F>
    bool endsWithin(F f, int seconds = 5) const
    {
        auto done = std::async(std::launch::async, f);
        if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
            return true;
        do {
            const int other = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK);
            if (other >= 0)
                ::close(other);
        } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        return false;
    }

private:
    std::string m_path;
    bool m_ok = false;
    int m_reader = -1;
};

} // namespace oxtest
