// The stable partition of a node's items by its split plane, shared by the sequential build and
// the chunks of the parallel one.
#pragma once

#include "BVHBuildItem.h"

namespace bvhbuild {

// Items of [begin, end) whose centre on the lane lies below split go to [left, leftEnd), the
// others to [right, rightEnd), each in input order; their boxes are folded into leftBox and
// rightBox (which start empty). False when the items do not fill both ranges exactly.
bool PartitionItems(const BuildItem* items, int begin, int end, int lane, float split,
                    BuildItem* left, BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd,
                    Box4& leftBox, Box4& rightBox);

// PartitionItems where the sides' boxes are already known: the items are only moved.
bool PartitionItemsOnly(const BuildItem* items, int count, int lane, float split, BuildItem* left,
                        BuildItem* leftEnd, BuildItem* right, BuildItem* rightEnd);

// PartitionItems over a run of a chunk: the items go on from left and right, which advance, and
// are folded into leftBox and rightBox as they stand. False when an item would go past its
// range's end.
bool PartitionRun(const BuildItem* items, int begin, int end, int lane, float split,
                  BuildItem*& left, BuildItem* leftEnd, BuildItem*& right, BuildItem* rightEnd,
                  Box4& leftBox, Box4& rightBox);

}  // namespace bvhbuild
