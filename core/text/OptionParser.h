// COptionParser: the program's command line as key/value options
// ("/key:value", "/key:"quoted value"", "/switch").
// Filled at start-up; a lock lets any thread read it while it is filled
// again (a second instance in the same process).
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text/RefString.h"

class COptionParser {
public:
    void parse(const char* text);
    bool hasOption(const char* key) const;
    // The first value of the key (letters compared without case), else "".
    CRefString value(const char* key) const;
    void clear()
    {
        std::unique_lock lock(m_lock);
        m_options.clear();
    }

    size_t count() const
    {
        std::shared_lock lock(m_lock);
        return m_options.size();
    }
    std::pair<std::string, std::string> option(size_t i) const
    {
        std::shared_lock lock(m_lock);
        return m_options.at(i);
    }

    // The process-wide option store.
    static COptionParser& instance();
    // The command line as one text: the arguments after the program's name
    // joined with blanks, an argument that holds a blank re-quoted.
    static std::string joinArguments(int argc, const char* const* argv);

private:
    // Texts are stored as std::string: the store is read from every thread.
    mutable std::shared_mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_options;
};
