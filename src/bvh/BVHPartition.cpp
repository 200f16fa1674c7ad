/*
 * Splits a node's items in one pass, growing each side's box as items land there, and checks the
 * result against the expected counts.
 */
#include "BVHPartition.h"

#include "BVHPhaseTiming.h"

namespace bvhbuild {

bool PartitionRun(const BuildItem* items, int begin, int end, int lane, float split,
                  BuildItem*& left, BuildItem* leftEnd, BuildItem*& right, BuildItem* rightEnd,
                  Box4& leftBox, Box4& rightBox) {
    PhaseTimer timer(BVH_PHASE_PARTITION);
    for (int i = begin; i < end; ++i) {
        const BuildItem& item = items[i];
        // A centre equal to split goes right: with split 2, centres 1, 2, 3 go left, right, right.
        if (CentreOf(item, lane) < split) {
            // Tested before the write, so a surplus item never lands past the range.
            if (left == leftEnd) return false;
            *left++ = item;
            GrowByItem(leftBox, item);
        } else {
            if (right == rightEnd) return false;
            *right++ = item;
            GrowByItem(rightBox, item);
        }
    }
    return true;
}

bool PartitionItems(const BuildItem* items, int begin, int end, int lane, float split,
                    BuildItem* left, BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd,
                    Box4& leftBox, Box4& rightBox) {
    leftBox = EmptyBox4();
    rightBox = EmptyBox4();
    // The run advances these by-value cursors and fails only on a surplus; comparing them
    // afterwards catches a shortfall, as when 3 items meet ranges of 2 and 2.
    return PartitionRun(items, begin, end, lane, split, left, leftEnd, right, rightEnd, leftBox,
                        rightBox) &&
           left == leftEnd && right == rightEnd;
}

}  // namespace bvhbuild
