#include "trend/SwitchChanges.h"

#include "sensor/CurrentLoop.h"

std::vector<int> SwitchChangeColumns(const std::vector<TrendColumn>& columns)
{
    std::vector<int> changes;
    int side = 0; // of the column before: -1 below the middle, 1 above, 0 not known
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const TrendColumn& column = columns[c];
        if (!column.readings) continue;
        if (column.currentBreakBefore || column.sensorError) {
            side = 0;
            continue;
        }
        const bool below = column.minMicroamps < LoopMiddleMicroamps;
        const bool above = column.maxMicroamps >= LoopMiddleMicroamps;
        if ((below && above) || (side == 1 && below) || (side == -1 && above)) changes.push_back(static_cast<int>(c));
        // Both sides in one column: which one it ends on is not known.
        side = below && above ? 0 : below ? -1 : 1;
    }
    return changes;
}
