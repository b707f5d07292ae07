/*
 * Works out where a backup goes and what must be asked before it starts. The path is composed
 * first; from it come the names of the parts that already exist, the free space and a test whether
 * the folder accepts a file. The two text functions turn those results into translated questions.
 * Nothing is kept between calls, so each answer holds only for the moment it was asked.
 */
#include "Panel/SubPanels/OxP03BackupTarget.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/data/TimeStamp.h"
#include "core/files/SafeFileName.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

// Limits the path without its extension to 249 characters; ".avi" or ".trk" comes on top.
constexpr size_t kMaxPathLength = 250;
// Names listed before the question falls back to a count.
constexpr size_t kShownNames = 9;

} // namespace

std::string AutoBackupPath(const std::string& autoPath, bool withSource, const std::string& source,
                           const CTimeStamp& now, bool mpeg)
{
    std::string path = autoPath;
    // An empty path gets no slash, which would otherwise turn a relative name into one in the root
    // folder.
    if (!path.empty() && path.back() != '/')
        path += '/';
    // The time always stays; the recorder's name takes what room is left.
    const std::string time = now.formatFileName().c_str();
    // With 35 characters used, the source name may take 250 - 1 - 35 = 214. If folder and time
    // alone reach 249, the source name is dropped and nothing else is shortened.
    const size_t used = path.size() + time.size();
    if (withSource && used < kMaxPathLength - 1)
        path += SourceFileNamePart(source, kMaxPathLength - 1 - used);
    return path + time + (mpeg ? ".avi" : ".trk");
}

std::vector<std::string> BackupPartNames(const std::string& path, int64_t partSize, int64_t needed,
                                         const std::function<bool(const std::string&)>& exists)
{
    if (partSize == 0)
        return exists(path) ? std::vector<std::string>{path} : std::vector<std::string>{};
    // Negative sizes give no names; zero was handled above, so the division below is always
    // defined.
    if (partSize < 0 || needed < 0)
        return {};
    // An upper bound: 10 MB in 4 MB parts gives 3, and an exact 8 MB also gives 3.
    const int64_t parts = needed / partSize + 1;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: in "/a.b/file" the last dot comes before the last
    // slash, so the number goes at the end.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    std::vector<std::string> names;
    for (int64_t i = 1; i <= parts; ++i) {
        char number[24];
        // Four digits are a minimum, so part 10000 becomes "_10000".
        std::snprintf(number, sizeof number, "_%04lld", static_cast<long long>(i));
        std::string name = base + number + extension;
        if (!exists(name))
            break;
        names.push_back(std::move(name));
    }
    return names;
}

std::string OverwriteQuestion(const std::vector<std::string>& names)
{
    if (names.size() == 1)
        return std::string(Translate("Die angegebene Zieldatei existiert bereits:")) + "\n" + names[0] + "\n" +
               Translate("Soll die Datei ueberschrieben werden?");
    std::string text = std::string(Translate("Die angegebenen Zieldateien existieren bereits:")) + "\n";
    // Nine names are all listed; ten show the first nine, then " ..." and "(10 Dateien)".
    const bool all = names.size() < 10;
    const size_t shown = all ? names.size() : kShownNames;
    for (size_t i = 0; i < shown; ++i)
        text += (i ? "\n" : "") + names[i];
    if (all) {
        text += "\n";
    } else {
        char count[64];
        std::snprintf(count, sizeof count, "(%d %s)\n", static_cast<int>(names.size()), Translate("Dateien"));
        text += std::string(" ...\n") + count;
    }
    return text + Translate("Sollen die Dateien ueberschrieben werden?");
}

int64_t BackupFreeBytes(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return -1;
    struct statvfs fs {};
    if (statvfs(path.substr(0, slash).c_str(), &fs) != 0)
        return -1;
    // f_bavail counts blocks open to ordinary users, in units of f_frsize. Widening before the
    // multiplication avoids overflow where these types have 32 bits.
    return static_cast<int64_t>(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize);
}

std::string FreeSpaceWarning(int64_t free, int64_t needed)
{
    char text[512];
    // The translated text is itself the format, so each translation must keep both %lf fields,
    // free before needed.
    std::snprintf(text, sizeof text,
                  Translate("Auf dem Ziel sind nur %0.1lf MB frei, das Backup braucht bis zu %0.1lf MB.\nSoll das "
                            "Backup trotzdem gestartet werden?"),
                  static_cast<double>(free) / 1048576.0, static_cast<double>(needed) / 1048576.0);
    return text;
}

bool BackupTargetWritable(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return false;
    const size_t slash = path.rfind('/');
    // "a.avi" gives ".", "/a.avi" gives "/", and "/mnt/usb/a.avi" gives "/mnt/usb".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A new name each try; O_EXCL never opens (or truncates) a file that exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "/.oxlen-probe-%d-%d", static_cast<int>(getpid()), attempt);
        // The probe name brings its own slash, so the root folder is replaced by an empty string.
        const std::string probe = (folder == "/" ? std::string() : folder) + name;
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            return true;
        }
        // Only a name already taken is worth another try; a missing folder or denied access would
        // fail each time.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

} // namespace ox
