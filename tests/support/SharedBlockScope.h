// A data folder of its own for a test, so the named shared blocks it makes
// meet no other test's; removes the blocks and the folder at the end.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/kernel/SharedMapping.h"

namespace oxtest {

class SharedBlockScope {
public:
    SharedBlockScope()
    {
        char folder[] = "/tmp/oxlen-shm-XXXXXX";
        if (mkdtemp(folder)) {
            m_folder = folder;
            setenv("OXLEN_HOME", folder, 1);
            setenv("XDG_RUNTIME_DIR", folder, 1);
        }
    }
    ~SharedBlockScope()
    {
        for (const char* name : {"OxPG", "OxPGMutex", "OxlenInfo", "OxlenInfoMutex", "OxRL", "OxRLM", "ZentrixGSM",
                                 "ZentrixGSMMutex", "OxSHM_PRESETLIST_MAPOBJECT", "OxSHM_PRESETLIST_MUTEX", "TestMutex"})
            oxp::NamedMapping::unlink(name);
        if (!m_folder.empty()) {
            const std::string cmd = "rm -rf '" + m_folder + "'";
            (void)!std::system(cmd.c_str());
        }
    }
    SharedBlockScope(const SharedBlockScope&) = delete;
    SharedBlockScope& operator=(const SharedBlockScope&) = delete;
    bool ok() const { return !m_folder.empty(); }

private:
    std::string m_folder;
};

} // namespace oxtest
