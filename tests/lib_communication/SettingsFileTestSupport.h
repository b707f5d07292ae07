// Helpers of the settings-file tests: a small tree script with the four
// spaces, the saved folders and a list; a fixture with a tree, its tree space
// and a temporary data folder; and writers for the file forms.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"
#include "core/tree/DataTree.h"
#include "core/security/Rijndael.h"
#include "core/tree/TreeScriptReader.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "support/TestSupport.h"

namespace settingstest {

using Bytes = std::vector<uint8_t>;

inline const char* const kScript = R"(
<FOLDER><NAME>"Global"</NAME>
  <FOLDER><NAME>"Persistent"</NAME><INTEGER><NAME>"GlobalValue"</NAME><CONTENT>3</CONTENT></INTEGER></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME></FOLDER>
</FOLDER>
<FOLDER><NAME>"Instance"</NAME>
  <FOLDER><NAME>"Persistent"</NAME></FOLDER>
  <FOLDER><NAME>"Runtime"</NAME><STRING><NAME>"State"</NAME><CONTENT>"idle"</CONTENT></STRING></FOLDER>
</FOLDER>
<FOLDER><NAME>"Local"</NAME>
  <FOLDER><NAME>"ClientInternal"</NAME>
    <STRING><NAME>"InstanceID"</NAME><CONTENT>"FROM-SCRIPT"</CONTENT></STRING>
  </FOLDER>
  <FOLDER><NAME>"Server"</NAME>
    <STRING><NAME>"IP"</NAME><CONTENT>""</CONTENT></STRING>
    <INTEGER><NAME>"iPort"</NAME><CONTENT>0</CONTENT></INTEGER>
  </FOLDER>
</FOLDER>
<FOLDER><NAME>"Programm"</NAME>
  <INTEGER><NAME>"iVersion"</NAME><CONTENT>0</CONTENT></INTEGER>
  <FOLDER><NAME>"RecorderList"</NAME>
    <TEMPLATE><NAME>"TEMPLATE"</NAME>
      <STRING><NAME>"Name"</NAME><CONTENT>""</CONTENT></STRING>
      <STRING><NAME>"Password"</NAME><CONTENT>""</CONTENT></STRING>
    </TEMPLATE>
  </FOLDER>
</FOLDER>
<FOLDER><NAME>"Runtime"</NAME><INTEGER><NAME>"Volatile"</NAME><CONTENT>0</CONTENT></INTEGER></FOLDER>
)";

inline Bytes testKey(uint8_t seed = 1)
{
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed * 17 + i * 5);
    return key;
}

// A tree built from the script, with the two saved folders registered.
struct Settings {
    CDataTree tree;
    CTreeSpace space{tree};

    Settings()
    {
        space.addRootFolder("Local", true);
        space.addRootFolder("Programm", true);
    }
    // The script alone, without a file.
    bool build(const char* script = kScript) { return space.init(true, script, nullptr); }
    CTreeNode* node(const char* path) { return findNodeByPath(tree.root(), path); }
    int32_t port() { return node("Local/Server/iPort")->getInt(); }
    std::string ip() { return node("Local/Server/IP")->getText(); }
    int recorders() { return node("Programm/RecorderList")->childCount(); }
    // Adds recorder items with long names, to make an image larger.
    void addRecorders(int count, const char* prefix)
    {
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string(prefix) + std::to_string(i) + std::string(40, 'x');
            CTreeNode* item = tree.createChild(node("Programm/RecorderList"), name.c_str());
            item->findChild("Password")->setText("secret");
        }
    }
    // The image of one folder, in the form the old program wrote.
    Bytes folderImage(const char* folder)
    {
        Bytes image;
        EXPECT_TRUE(tree.writeImage(image, node(folder)));
        return image;
    }
};

// The encrypted file form, written with our cipher class.
inline Bytes encryptedFile(const Bytes& image, const Bytes& key)
{
    CRijndael aes;
    EXPECT_EQ(aes.init(CRijndael::Cbc, CRijndael::Encrypt, key.data(), CRijndael::Key32Bytes), 0);
    Bytes cipher(static_cast<size_t>(CRijndael::paddedLength(static_cast<int>(image.size()))));
    EXPECT_EQ(aes.padEncrypt(image.data(), static_cast<int>(image.size()), cipher.data()),
              static_cast<int>(cipher.size()));
    Bytes file;
    ox::ByteWriter w(file);
    w.bytes(ox::kEncryptedSettingsMark, 12);
    w.u8(0);
    w.u32(CCrc32().compute(image.data(), image.size()));
    w.bytes(cipher.data(), cipher.size());
    return file;
}

} // namespace settingstest
