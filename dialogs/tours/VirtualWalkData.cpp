/*
 * Finds, lists and creates tours, which are the children of Programm/VirtualWalkList, and turns
 * their steps and waiting times into display values. The tour functions reach the list through
 * virtualWalkList, and without that node they report no tours or null. No function here takes the
 * tree lock itself.
 */
#include "dialogs/tours/VirtualWalkData.h"

#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"

namespace ox {

CTreeNode* virtualWalkList(CDataTree& tree)
{
    CTreeNode* programm = tree.rootChild("Programm");
    return programm ? programm->child("VirtualWalkList") : nullptr;
}

// Each index is the position at the time of the call and goes stale when tours are added or
// removed.
std::vector<TourEntry> tourEntries(CDataTree& tree)
{
    std::vector<TourEntry> entries;
    CTreeNode* list = virtualWalkList(tree);
    for (int i = 0; list && i < list->childCount(); ++i)
        entries.push_back({list->childAt(i)->name().str(), i});
    return entries;
}

CTreeNode* findTour(CDataTree& tree, const std::string& name)
{
    CTreeNode* list = virtualWalkList(tree);
    return list ? list->child(name.c_str()) : nullptr;
}

CTreeNode* createNewTour(CDataTree& tree, const char* format)
{
    CTreeNode* list = virtualWalkList(tree);
    if (!list)
        return nullptr;
    // The number replaces the first "%d" by hand, so a translated text
    // never reaches printf as a format.
    const std::string pattern(format);
    // With "Tour %d" and "Tour 1" present, n = 2 gives "Tour 2". A text without "%d" gets the
    // number appended after a space.
    const size_t at = pattern.find("%d");
    for (int n = 1; n > 0; ++n) {
        const std::string name = at == std::string::npos
                                     ? pattern + " " + std::to_string(n)
                                     : pattern.substr(0, at) + std::to_string(n) + pattern.substr(at + 2);
        if (!list->child(name.c_str()))
            return tree.createChild(list, name.c_str());
    }
    return nullptr;
}

std::string trimmedTourName(const std::string& name)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = name.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    // For "  Tour 1 " the first kept index is 2 and the last 7, so 6 characters remain.
    return name.substr(first, name.find_last_not_of(blanks) - first + 1);
}

bool tourNameTaken(CDataTree& tree, const CTreeNode* tour, const std::string& name)
{
    const CTreeNode* other = findTour(tree, name);
    // A tour that keeps its own name is no clash.
    return other && other != tour;
}

int32_t waitTimeMinutes(int32_t seconds)
{
    return seconds / 60;
}

// Whole minutes drop the odd seconds, so an unchanged entry must not overwrite them: 90 s shows as
// 1, entering 1 keeps 90, and entering 2 stores 120.
int32_t storedWaitTime(int32_t storedSeconds, int32_t minutes)
{
    return minutes == waitTimeMinutes(storedSeconds) ? storedSeconds : minutes * 60;
}

std::string stepCellText(CDataTree& tree, const CTreeNode* step, StepColumn column, const char* recorderMissing)
{
    switch (column) {
    case StepColumn::eRecorder:
        return textAt(step, {"RecorderName"});
    case StepColumn::eCamera: {
        const CTreeNode* recorder = findRecorderEntry(tree, textAt(step, {"RecorderName"}).c_str());
        if (!recorder)
            return recorderMissing;
        const CTreeNode* cameras = recorder->child("CameraList");
        // CamID is a position in CameraList, so the text names whichever camera stands there now.
        return textAt(cameras ? cameras->childAt(ox::intAt(step, "CamID")) : nullptr, {"Name"});
    }
    case StepColumn::eTime:
        return std::to_string(ox::intAt(step, "Time"));
    case StepColumn::eQuality:
        return std::to_string(ox::intAt(step, "Quality"));
    case StepColumn::ePosition:
        return std::to_string(ox::intAt(step, "CameraPresets"));
    }
    return {};
}

} // namespace ox
