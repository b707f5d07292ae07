// The recorder list entry: one item of Programm/RecorderList per recorder.
// Its keys and defaults are the list's template in the built-in tree script.
// Every call expects the caller to hold the tree lock.
#pragma once

#include <cstdint>

class CDataTree;
class CTreeNode;

namespace ox {

inline constexpr const char* kRecorderListPath = "Programm/RecorderList";

// Log-in mode flags of PasswordMode.
inline constexpr int32_t kPasswordModeAuto = 1;
inline constexpr int32_t kPasswordModeFourEyes = 2;
inline constexpr int32_t kPasswordModeExtended = 4;

// The list folder, or null when the tree has none.
CTreeNode* recorderList(CDataTree& tree);
// A new entry with the template's defaults, numbered from the list's count.
CTreeNode* createRecorderEntry(CDataTree& tree);
// The first entry whose Name equals name, ignoring case; null when none.
CTreeNode* findRecorderEntry(CDataTree& tree, const char* name);
// Removes the entry with its whole subtree; false when it is not an entry.
bool removeRecorderEntry(CDataTree& tree, CTreeNode* entry);

// The PasswordMode to store: automatic log-in without a password is 0.
int32_t storedPasswordMode(int32_t mode, const char* password);

// Whether a user of group g may see a recorder whose UserGroups is groups:
// g = -1 sees all, g in 1..64 sees the recorder when bit g - 1 is set, any
// other g sees none.
bool recorderVisibleToGroup(int64_t groups, int32_t group);

// Whether the entry is reached through a remote server: isZentrix set and
// isHybrid clear.
bool isRemoteServerRecorder(const CTreeNode* entry);

} // namespace ox
