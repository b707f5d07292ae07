// The library as a whole: its dynamic symbols, the export frame, the
// last-error table, the spare-port search and the version word.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "MorvikTestSupport.h"
#include "morvik/port/support/Crc32.h"
#include "morvik/port/play/Library.h"

namespace exports_test {

using namespace morviktest;

namespace {

// The names stand without their prefix, which expectedNames() adds. The comparison with the built
// library is exact in both directions, so adding, renaming or dropping an export means changing
// this list as well.
const char* const kExports[] = {
    "GetSparePortNum", "GetLastError", "GetSdkVersion", "GetFileHeadLength", "InitDDraw", "ReleaseDDraw",
    "SetPicQuality", "OpenStream", "CloseStream", "InputFileHead", "Play", "Stop", "InputData",
    "ResetSourceBuffer", "GetSourceBufferRemain", "SetSourceBufCallBack", "ResetSourceBufFlag", "ResetBuffer",
    "GetBufferValue", "SetDecCallBack", "SetDecCallBackMend", "SetDecCallBackEx", "SetDecCallBackExMend",
    "SetDecCBStream", "SetDecodeFrameType", "ThrowBFrameNum", "GetThrowBFrameCallBack", "SetIFrameCallBack",
    "GetOriginalFrameCallBack", "SetGetUserDataCallBack", "SetEncTypeChangeCallBack", "SetEncChangeMsg",
    "SkipErrorData", "CheckDiscontinuousFrameNum", "PauseDecoder", "SetDisplayBuf", "GetDisplayBuf",
    "SetPlayMode", "GetSpecialData", "GetSpecialDataEx", "SetDisplayCallBack", "SyncToAudio", "SetTimerType",
    "GetTimerType", "ExtractH264CallBack", "OpenFile", "CloseFile", "SetFileEndMsg", "GetFileTime",
    "GetFileTimeEx", "GetFileTotalFrames", "GetKeyFramePos", "GetNextKeyFramePos", "CreateRef",
    "SetFileRefCallBack", "GetRefValue", "SetRefValue", "RegisterFileFun", "GetFileSpecialAttr",
    "SetVerifyCallBack", "SetPlayPos", "GetPlayPos", "SetPlayedTimeEx", "SetCurrentFrameNum", "Pause", "Fast",
    "Slow", "SpeedNormal", "OneByOne", "OneByOneBack", "AddOneFrame", "SubOneFrame", "SetDisplayRate",
    "GetPlayedFrames", "GetPlayedTime", "GetPlayedTimeEx", "GetCurrentFrameNum", "GetCurrentFrameRate",
    "GetAbsFrameNum", "GetPictureSize", "SetStreamOpenMode", "GetStreamOpenMode", "PlaySound", "StopSound",
    "PlaySoundShare", "StopSoundShare", "SetVolume", "GetVolume", "AdjustWaveAudio", "SetAudioCallBack",
    "OpenStreamEx", "CloseStreamEx", "InputVideoData", "InputAudioData", "ConvertToBmpFile", "ConvertToBmp",
    "ConvertToJpeg", "ConvertToJpegFile", "SetJpegQuality", "GetBMP", "GetJPEG", "StartCapFile", "StopCapFile",
    "InitLastKeyBuf", "ReleaseLastKeyBuf", "GetLastKeyDataSize", "LockLastKeyBuf", "UnlockLastKeyBuf",
    "SetOverlayMode", "GetOverlayMode", "GetColorKey", "SetOverlayFlipMode", "SetDisplayType", "GetDisplayType",
    "RegisterDrawFun", "RegisterDrawFunc", "RefreshPlay", "RefreshPlayEx", "SetDisplayRegion", "SetColor",
    "GetColor", "SetImageSharpen", "SetDeflash", "GetPictureQuality", "InitDDrawDevice", "ReleaseDDrawDevice",
    "GetDDrawDeviceTotalNums", "GetDDrawDeviceInfo", "SetDDrawDevice", "SetDDrawDeviceEx", "GetCaps",
    "GetCapsEx", "SetCheckWatermarkCallBack"};

std::set<std::string> expectedNames()
{
    std::set<std::string> names;
    for (const char* n : kExports)
        names.insert(std::string("Vubo_Strova_") + n);
    // A second spelling with a capital T in the prefix. Names are case-sensitive, so this entry
    // stands beside the ordinary Vubo_Strova_ConvertToBmpFile built from the list instead of
    // replacing it.
    names.insert("Vubo_STrova_ConvertToBmpFile");
    names.insert("Vubo_Strova_SetDisplayHost");
    return names;
}

// Defined global symbols of an ELF64 shared object's dynamic symbol table.
std::set<std::string> dynamicSymbols(const std::string& path)
{
    // Reads the whole file into memory. If it can't be opened the vector stays empty and the size
    // test below returns an empty set, so the caller sees a failed comparison and not a crash.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr eh;
    // The header is copied out because a char buffer gives no promise of the alignment that
    // Elf64_Ehdr needs; the section headers and symbols below are copied for the same reason.
    std::memcpy(&eh, file.data(), sizeof eh);
    // A table offset of 0 means that the file has no section headers. A table running past the end
    // of the file would make the copy below read beyond the buffer. Both cases give an empty set.
    if (eh.e_shoff == 0 || eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > file.size())
        return names;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        // Looks at the dynamic symbol table, which is what dlsym() searches, and passes over the
        // static one, where internal names may also appear. For this section type sh_link is the
        // index of the string table holding the names, so it must be a valid index before it is
        // used.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[sh.sh_link];
        // Takes whole entries only. An Elf64_Sym has 24 bytes, so a section of 60 bytes would give
        // the entries at 0 and 24 and stop, as 48 + 24 is more than 60.
        for (uint64_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + off, sizeof sym);
            // Undefined symbols are the library's imports, and a name offset of 0 means no name,
            // as in the table's reserved first entry. Weak symbols pass, because local binding is
            // the one kind of binding refused.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL || sym.st_name == 0)
                continue;
            names.insert(std::string(file.data() + strings.sh_offset + sym.st_name));
        }
    }
    return names;
}

} // namespace

TEST(MorvikLibrary, SharedLibraryExportsExactlyTheList)
{
    const auto expected = expectedNames();
    // A set merges duplicates, so a name listed twice would lower this count: 133 list entries,
    // the second spelling and the display host make 135.
    ASSERT_EQ(expected.size(), 135u); // 134 names (two of them aliases) and the display host
    EXPECT_EQ(dynamicSymbols(MORVIK_SO_PATH), expected);

    // RTLD_NOW makes an unresolved import fail here, with dlerror() giving the reason, and not at
    // some later call. RTLD_LOCAL keeps the library's symbols from being used to resolve those of
    // libraries loaded later.
    void* lib = dlopen(MORVIK_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string& name : expected)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "Crc32"), nullptr);
    // dlsym() returns an untyped pointer, so these signatures are written out by hand. The
    // compiler can't compare them with the library's declarations; a changed parameter list has to
    // be followed here.
    auto version = reinterpret_cast<uint32_t (*)()>(dlsym(lib, "Vubo_Strova_GetSdkVersion"));
    auto spare = reinterpret_cast<int32_t (*)()>(dlsym(lib, "Vubo_Strova_GetSparePortNum"));
    auto lastError = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "Vubo_Strova_GetLastError"));
    auto play = reinterpret_cast<int32_t (*)(int32_t, uint64_t)>(dlsym(lib, "Vubo_Strova_Play"));
    ASSERT_TRUE(version && spare && lastError && play);
    EXPECT_EQ(version(), 0x01130408u);
    EXPECT_EQ(spare(), 0); // the library's own table: a fresh round-robin start
    EXPECT_EQ(spare(), 1);
    EXPECT_EQ(play(3, 0), 0);
    EXPECT_EQ(lastError(3), MORVIK_ERR_STATE);
    dlclose(lib);
}

TEST(MorvikLibrary, FrameFunctions)
{
    EXPECT_EQ(Vubo_Strova_GetSdkVersion(), 0x01130408u);
    EXPECT_EQ(Vubo_Strova_GetSdkVersion(), 0x01130408u);
    EXPECT_EQ(Vubo_Strova_GetFileHeadLength(), 40);
    EXPECT_EQ(Vubo_Strova_InitDDraw(0), 1);
    EXPECT_EQ(Vubo_Strova_ReleaseDDraw(), 1);
    EXPECT_EQ(Vubo_Strova_SetPicQuality(5, 3), 1);
    EXPECT_EQ(Vubo_Strova_SetPicQuality(100, 3), 0);
    // Month and day become the upper two bytes, written as decimal digits in hex: "Dec 31" gives
    // 0x1231. The year leaves no trace in the result. The second date has its day padded with a
    // space, the way __DATE__ writes it, and must still give 03.
    EXPECT_EQ(morvik::versionFromDate("Dec 31 2010"), 0x12310408u);
    EXPECT_EQ(morvik::versionFromDate("Jan  3 2007"), 0x01030408u);
}

TEST(MorvikLibrary, BadPortsRecordNothing)
{
    // Entries 0 to 99 belong to the ports and entry 100 to calls without a port. Other tests in
    // the same process may have left errors behind, so the table is compared with this copy and
    // not with zeros.
    int32_t before[101];
    for (int i = 0; i <= 100; ++i)
        before[i] = Vubo_Strova_GetLastError(i);
    const uint8_t byte = 0;
    int32_t value = 0;
    // 100 is a valid entry for GetLastError but not a valid port, which makes it the value most
    // easily let through. The others lie just outside the table, below zero and far above it.
    for (int32_t port : {100, -5, 101, -1, 1 << 30}) {
        EXPECT_EQ(Vubo_Strova_Play(port, 0), 0);
        EXPECT_EQ(Vubo_Strova_Stop(port), 0);
        EXPECT_EQ(Vubo_Strova_OpenStream(port, nullptr, 0, 0), 0);
        EXPECT_EQ(Vubo_Strova_InputData(port, &byte, 1), 0);
        EXPECT_EQ(Vubo_Strova_GetTimerType(port, &value, 0), 0);
        EXPECT_EQ(Vubo_Strova_InitLastKeyBuf(port, 100), nullptr);
        EXPECT_EQ(Vubo_Strova_GetPlayPos(port), 0.0f);
        EXPECT_EQ(Vubo_Strova_CloseStream(port), 0);
    }
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(Vubo_Strova_GetLastError(i), before[i]) << i;
    // Outside 0 to 100 there is no entry to read, and the answer is 1 on both sides of the table.
    EXPECT_EQ(Vubo_Strova_GetLastError(101), 1);
    EXPECT_EQ(Vubo_Strova_GetLastError(-1), 1);
}

TEST(MorvikLibrary, LastErrorStaysUntilTheNextFailure)
{
    const int32_t port = 41;
    EXPECT_EQ(Vubo_Strova_Play(port, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
    // Two calls that succeed come between the failure and the next look at the entry. Success must
    // not clear it, so a caller has to judge a call by its return value and read the error only
    // after a failure.
    EXPECT_EQ(Vubo_Strova_SetDecCBStream(port, 3), 1);
    EXPECT_EQ(Vubo_Strova_GetSdkVersion(), 0x01130408u);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_STATE);
    EXPECT_EQ(Vubo_Strova_OpenStream(port, nullptr, 40, 51200), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(port), MORVIK_ERR_ARGUMENT);
    // A port-less failure goes to entry 100.
    EXPECT_EQ(Vubo_Strova_ConvertToJpegFile(nullptr, 0, 0, 0, 3, nullptr), 0);
    EXPECT_NE(Vubo_Strova_GetLastError(100), 0);
}

TEST(MorvikLibrary, SparePortRoundRobin)
{
    // All closed: the start moves on with each answer.
    morvik::setSpareStartForTest(98);
    // The start wraps after port 99: the answers run 98, 99, 0.
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 98);
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 99);
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 0);

    // Only port 12 free, start at 57: 12, and the next search starts at 13.
    HeaderOptions small;
    small.width = 16;
    small.height = 16;
    for (int32_t p = 0; p < 100; ++p) {
        if (p != 12) {
            ASSERT_EQ(open(p, small, 51200), 1) << p;
        }
    }
    morvik::setSpareStartForTest(57);
    // From 57 the search passes 57 to 99, which is 43 ports, wraps, and meets port 12 as the 56th
    // one. The next search starts at 13 and reaches 12 as its last candidate, so it succeeds only
    // if the full circle of 100 ports is covered.
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 12);
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 12); // nothing reserved
    ASSERT_EQ(open(12, small, 51200), 1);
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), -1);
    morvik::setSpareStartForTest(13);
    Vubo_Strova_CloseStream(13);
    EXPECT_EQ(Vubo_Strova_GetSparePortNum(), 13);
    // The start of the search and the open ports are shared by the tests of this process, so both
    // are put back. Port 13 is closed a second time here.
    for (int32_t p = 0; p < 100; ++p)
        Vubo_Strova_CloseStream(p);
    morvik::setSpareStartForTest(0);
}

TEST(MorvikLibrary, Crc32)
{
    const char* text = "123456789";
    // This is the published check value of the common CRC-32 for these nine digits. The length
    // leaves out the terminating zero byte.
    EXPECT_EQ(morvik::Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(morvik::Crc32(nullptr, 0), 0u);
}

TEST(MorvikLibrary, CapabilitiesAlwaysHaveTheDisplay)
{
    const int32_t caps = Vubo_Strova_GetCaps();
    // Single bits are tested and not the whole word, so further capability bits may differ from
    // machine to machine. The two bits below are required on x86-64 alone.
    EXPECT_TRUE(caps & 0x001);
#if defined(__x86_64__)
    EXPECT_TRUE(caps & 0x080);
    EXPECT_TRUE(caps & 0x100);
#endif
}

}  // namespace exports_test
