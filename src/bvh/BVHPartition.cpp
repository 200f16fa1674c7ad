#include "BVHPartition.h"

#include "BVHPhaseTiming.h"

namespace bvhbuild {

bool PartitionItems(const BuildItem* items, int begin, int end, int lane, float split,
                    BuildItem* left, BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd,
                    Box4& leftBox, Box4& rightBox) {
    PhaseTimer timer(BVH_PHASE_PARTITION);
    leftBox = EmptyBox4();
    rightBox = EmptyBox4();
    for (int i = begin; i < end; ++i) {
        const BuildItem& item = items[i];
        if (CentreOf(item, lane) < split) {
            if (left == leftEnd) return false;
            *left++ = item;
            GrowByItem(leftBox, item);
        } else {
            if (right == rightEnd) return false;
            *right++ = item;
            GrowByItem(rightBox, item);
        }
    }
    return left == leftEnd && right == rightEnd;
}

}  // namespace bvhbuild
