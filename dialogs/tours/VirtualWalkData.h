// Virtual tours in Programm/VirtualWalkList: the rules the tour dialogs share,
// free of the toolkit. Callers hold the tree lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDataTree;
class CTreeNode;

namespace ox {

CTreeNode* virtualWalkList(CDataTree& tree);

// A tour as a list entry: its name and its index in the tour list.
struct TourEntry {
    std::string name;
    int index = 0;
};
std::vector<TourEntry> tourEntries(CDataTree& tree);

// The tour of exactly that name, or null.
CTreeNode* findTour(CDataTree& tree, const std::string& name);

// Creates a tour named by `format` (holding one "%d") with the first n from 1
// that no tour carries; null when the list cannot make one.
CTreeNode* createNewTour(CDataTree& tree, const char* format);

// The tour's name without white space at both ends; empty when none is left.
std::string trimmedTourName(const std::string& name);
// Whether a tour other than `tour` has exactly that name.
bool tourNameTaken(CDataTree& tree, const CTreeNode* tour, const std::string& name);

// The repetition interval as shown (whole minutes) and as stored: an
// unchanged minutes field keeps the stored seconds.
int32_t waitTimeMinutes(int32_t seconds);
int32_t storedWaitTime(int32_t storedSeconds, int32_t minutes);

// Columns of the step list.
enum class StepColumn { eRecorder, eCamera, eTime, eQuality, ePosition };
// The text of a step's cell; the camera column holds `recorderMissing` when
// no recorder carries the step's RecorderName (ignoring case).
std::string stepCellText(CDataTree& tree, const CTreeNode* step, StepColumn column, const char* recorderMissing);

} // namespace ox
