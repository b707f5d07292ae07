// A temporary folder for fuzz targets whose formats keep files beside the
// one they open (side files, numbered data files); removed at exit.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class FuzzFolder {
public:
    FuzzFolder()
    {
        // A memory file system where there is one: flushing costs nothing there.
        std::error_code ignored;
        const std::filesystem::path where =
            std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (where / "oxfuzz.XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data()))
            m_path = made;
    }
    ~FuzzFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    bool ok() const { return !m_path.empty(); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    static void write(const std::string& name, const uint8_t* data, size_t size)
    {
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            if (size)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
    }
    static void remove(const std::string& name)
    {
        std::error_code ignored;
        std::filesystem::remove(name, ignored);
    }

private:
    std::string m_path;
};
