// The in-use flags of the software client indices, shared by every process
// that loads the library: one byte-range lock per index (open-file-
// description locks) on a lock file in the runtime folder. A claim is one
// atomic step across processes, and the kernel frees the locks of a process
// that ends, however it ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace talnor {

class IndexLocks {
public:
    // The lock file in $TALNOR_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else the
    // temporary folder.
    static std::string defaultPath();

    explicit IndexLocks(std::string path = defaultPath());
    ~IndexLocks();
    IndexLocks(const IndexLocks&) = delete;
    IndexLocks& operator=(const IndexLocks&) = delete;

    // Claims `index` for this object; false when another holder has it or
    // the lock file cannot be opened.
    bool claim(int32_t index);
    void release(int32_t index);

private:
    bool open();

    std::mutex m_lock; // guards m_fd
    std::string m_path;
    int m_fd = -1;
};

} // namespace talnor
