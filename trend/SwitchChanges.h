// Where a switch's output changed state in the trend's columns: a rule of
// the readings, which the plot only marks.
#pragma once

#include <vector>

#include "trend/TrendStore.h"

// The columns in which the loop current crossed the middle between the
// switch's off and on levels (LoopMiddleMicroamps): both sides within the
// column, or the other side than the column before. Not across a gap, nor
// into or out of a sensor break (its fault current is no state of the
// switch).
std::vector<int> SwitchChangeColumns(const std::vector<TrendColumn>& columns);
