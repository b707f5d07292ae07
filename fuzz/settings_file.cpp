// Fuzzes loading the settings file: the input becomes the file (byte 0 odd:
// the rest is wrapped in the encrypted form with the right key first, so the
// image behind a good CRC is reached too) and is merged into a small tree.
// Whatever merged must then save and load back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/tree/DataTree.h"
#include "core/security/Rijndael.h"
#include "lib_communication/mgmt/TreeSpace.h"

namespace {

// Each input makes one round trip: it is written to a file, merged into a fresh tree, saved under
// a second name and loaded into another fresh tree, and the two trees' images must then be equal.
// Both trees start from this same script and key, so a difference can only come from loading or
// saving. Every failed step aborts, which the fuzzer reports as a crash.
const char* const kScript = R"(
<FOLDER><NAME>"Global"</NAME><FOLDER><NAME>"Persistent"</NAME></FOLDER><FOLDER><NAME>"Runtime"</NAME></FOLDER></FOLDER>
<FOLDER><NAME>"Instance"</NAME><FOLDER><NAME>"Persistent"</NAME></FOLDER><FOLDER><NAME>"Runtime"</NAME></FOLDER></FOLDER>
<FOLDER><NAME>"Local"</NAME>
  <FOLDER><NAME>"ClientInternal"</NAME><STRING><NAME>"InstanceID"</NAME><CONTENT>""</CONTENT></STRING></FOLDER>
  <INT64><NAME>"Stamp"</NAME><CONTENT>0</CONTENT></INT64>
</FOLDER>
<FOLDER><NAME>"Programm"</NAME>
  <DOUBLE><NAME>"Scale"</NAME><CONTENT>1.5</CONTENT></DOUBLE>
  <FOLDER><NAME>"RecorderList"</NAME><TEMPLATE><NAME>"TEMPLATE"</NAME>
    <STRING><NAME>"Name"</NAME><CONTENT>""</CONTENT></STRING>
    <FOLDER><NAME>"CameraList"</NAME><TEMPLATE><NAME>"TEMPLATE"</NAME>
      <INTEGER><NAME>"Number"</NAME><CONTENT>0</CONTENT></INTEGER>
    </TEMPLATE></FOLDER>
  </TEMPLATE></FOLDER>
</FOLDER>
)";

// Shared by the wrapping step and the tree's own file key. If the two differed, wrapped inputs
// would no longer decrypt to the bytes the CRC was taken over.
const uint8_t kKey[32] = {7, 1, 4, 9, 2, 8, 3, 6, 5, 0, 11, 13, 17, 19, 23, 29,
                          31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101};

// Kept apart from the static inside folder(), because that one finishes construction after the
// exit handler is registered and so is destroyed before removeFolder runs. This one is constructed
// earlier and outlives the handler.
std::string g_folder;

void removeFolder()
{
    // rmdir removes only an empty folder, so any further file written there needs its name in this
    // list.
    for (const char* name : {"/ProgramData.bin", "/ProgramData.bin~", "/Saved.bin", "/Saved.bin~"})
        ::unlink((g_folder + name).c_str());
    ::rmdir(g_folder.c_str());
}

std::string folder()
{
    static std::string path = [] {
        // Memory-backed when possible: every save flushes to disk.
        char shm[] = "/dev/shm/oxlen-fuzz-settings-XXXXXX";
        char tmp[] = "/tmp/oxlen-fuzz-settings-XXXXXX";
        const char* made = mkdtemp(shm);
        if (made == nullptr)
            made = mkdtemp(tmp);
        if (made == nullptr)
            std::abort();
        g_folder = made;
        std::atexit(removeFolder);
        return g_folder;
    }();
    return path;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    // An empty vector may have a null data pointer. Opening with "wb" has already left an empty
    // file, which is the wanted result.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct Settings {
    CDataTree tree;
    // Holds a reference to the tree, so it must stay declared after it: built second, destroyed
    // first.
    CTreeSpace space{tree};
    Settings()
    {
        space.addRootFolder("Local", true);
        space.addRootFolder("Programm", true);
        space.setFileKey(kKey);
        if (!space.init(true, kScript, nullptr))
            std::abort();
    }
    // Joins the images of the two registered root folders in a fixed order. Changes under the
    // script's other folders are not compared.
    std::vector<uint8_t> image()
    {
        std::vector<uint8_t> out;
        std::vector<uint8_t> part;
        for (const char* name : {"Local", "Programm"}) {
            if (!tree.writeImage(part, tree.root()->findChild(name)))
                std::abort();
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    std::vector<uint8_t> file;
    if ((data[0] & 1) != 0) {
        CRijndael aes;
        aes.init(CRijndael::Cbc, CRijndael::Encrypt, kKey, CRijndael::Key32Bytes);
        std::vector<uint8_t> cipher(static_cast<size_t>(CRijndael::paddedLength(static_cast<int>(size - 1))));
        if (aes.padEncrypt(data + 1, static_cast<int>(size - 1), cipher.data()) != static_cast<int>(cipher.size()))
            std::abort();
        // The header takes 12 + 1 + 4 = 17 bytes, so the cipher text starts at offset 17. The CRC
        // covers the plain bytes before padding.
        ox::ByteWriter w(file);
        w.bytes("CryptBin0000", 12);
        w.u8(0);
        w.u32(CCrc32().compute(data + 1, size - 1));
        w.bytes(cipher.data(), cipher.size());
    } else {
        file.assign(data + 1, data + size);
    }
    const std::string path = folder() + "/ProgramData.bin";
    const std::string saved = folder() + "/Saved.bin";
    ::unlink((path + "~").c_str());
    ::unlink((saved + "~").c_str());
    writeFile(path, file);

    Settings first;
    first.space.loadFile(path.c_str());
    // Saving and loading again reproduces what was merged.
    ::unlink(saved.c_str());
    // The file was just deleted, so nothing is merged here; the call gives save(), which takes no
    // path, its target.
    first.space.loadFile(saved.c_str());
    if (!first.space.save())
        std::abort();
    Settings second;
    second.space.loadFile(saved.c_str());
    // Requiring the main file keeps a load from any other source from passing as a good round
    // trip.
    if (second.space.lastLoadSource() != CTreeSpace::LoadSource::Main || first.image() != second.image())
        std::abort();
    return 0;
}
