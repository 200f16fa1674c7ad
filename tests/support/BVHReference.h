// The plain surface-area build, step by step as the algorithm is described: every item is
// classified at every candidate plane of every axis (items x planes per node). Slow, obviously
// right, and the yardstick of the fast builder, which must give exactly its tree and, when
// single-threaded, exactly its progress output. Nodes at the deepest level the traversal stack
// allows are leaves (after their sweep, so the ticks of trees that never get there are the same).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "BVH.h"
#include "Types.h"

namespace plain {

// Builds a bounding volume hierarchy from the scene's global triangles. BuildBVH turns each
// triangle into a work item with box and centre, and BuildNode then tries the candidate planes,
// splits the items at the cheapest and recurses. A node's box is set by whoever asked for the
// node: the parent for its children, BuildBVH for the root. Boxes are arrays of four lanes with x
// in lane 3, y in 2, z in 1 and lane 0 spare. The order of float operations, comparisons and ticks
// is part of the result and must not change.
struct Progress {
    int32_t counter = 0;  // the build's tick counter (the fast builder's is a global)
};

inline void Tick(Progress& progress, const char* format, float value) {
    const int32_t taken = progress.counter;
    // Adds as unsigned, since overflow of a signed counter would be undefined.
    progress.counter = (int32_t)((uint32_t)taken + 1u);
    // Prints on ticks 0, 1024, 2048 and so on, testing the value from before the increment, so the
    // first tick always prints.
    if ((taken & 1023) == 0) {
        printf(format, (int)value);
        fflush(stdout);
    }
}

inline void FoldMin(float* box, const float* lanes) {
    for (int l = 0; l < 4; ++l) box[l] = BVHLaneMin(lanes[l], box[l]);
}

inline void FoldMax(float* box, const float* lanes) {
    for (int l = 0; l < 4; ++l) box[l] = BVHLaneMax(lanes[l], box[l]);
}

// An inside-out box: the first fold replaces both limits, provided the coordinates lie within
// EMPTY_BOX_LIMIT.
inline void EmptyBox(float* bottom, float* top) {
    for (int l = 0; l < 4; ++l) {
        bottom[l] = EMPTY_BOX_LIMIT;
        top[l] = -EMPTY_BOX_LIMIT;
    }
}

// Half the surface area: a box of 1 x 2 x 3 gives 2 + 6 + 3 = 11, not 22. The missing factor is
// common to all costs and changes no comparison.
inline float Area(const float* bottom, const float* top) {
    const float dx = top[3] - bottom[3];
    const float dy = top[2] - bottom[2];
    const float dz = top[1] - bottom[1];
    return dx * dy + dy * dz + dz * dx;
}

inline void SetBox(BVHNode* node, const float* bottom, const float* top) {
    node->bottom = Vector3(bottom[3], bottom[2], bottom[1]);
    node->top = Vector3(top[3], top[2], top[1]);
}

// Keeps the items' order and accepts a count of zero. The leaf's box is left for the caller to
// set.
inline BVHNode* MakeLeaf(int count, const BVHWorkItem* items) {
    BVHLeaf* leaf = new BVHLeaf;
    for (int i = 0; i < count; ++i) leaf->triangles.push_back(items[i].triangle);
    return leaf;
}

inline BVHNode* BuildNode(Progress& pr, int count, BVHWorkItem* items, float progressStart,
                          int depth) {
    // 1. progressStep = 11 / 3^depth (power by repeated squaring in float, division in double).
    float power = 1.f, base = 3.f;
    for (unsigned e = (unsigned)depth; e; e >>= 1) {
        if (e & 1u) power *= base;
        base *= base;
    }
    const float progressStep = (float)(11.0 / (double)power);

    // 2. Small nodes are leaves.
    if (count < 4) return MakeLeaf(count, items);

    // 3. Node box.
    float bottom[4], top[4];
    EmptyBox(bottom, top);
    for (int i = 0; i < count; ++i) {
        FoldMin(bottom, items[i].bottom);
        FoldMax(top, items[i].top);
    }

    // 4. Not splitting costs count x A.
    float bestCost = (float)count * Area(bottom, top);
    int bestAxis = -1;
    float bestSplit = EMPTY_BOX_LIMIT;
    int bestCountLeft = 0, bestCountRight = 0;

    // 5. Every candidate plane of every axis.
    for (int axis = 0; axis < 3; ++axis) {
        const int lane = 3 - axis;
        const float start = bottom[lane];
        const float stop = top[lane];
        if (fabsf(stop - start) < 1e-4) continue;
        const float step = (stop - start) / (1024. / (depth + 1.));
        float progress = axis * progressStep + progressStart;
        const float progressIncrement = progressStep / ((stop - start - 2 * step) / step);
        for (float testSplit = start + step; testSplit < stop - step; testSplit += step) {
            Tick(pr, "\b\b\b%02d%%", progress);
            progress += progressIncrement;
            float lb[4], lt[4], rb[4], rt[4];
            EmptyBox(lb, lt);
            EmptyBox(rb, rt);
            int countLeft = 0, countRight = 0;
            for (int i = 0; i < count; ++i) {
                const BVHWorkItem& item = items[i];
                if (item.center[lane] < testSplit) {
                    FoldMin(lb, item.bottom);
                    FoldMax(lt, item.top);
                    ++countLeft;
                } else {
                    FoldMin(rb, item.bottom);
                    FoldMax(rt, item.top);
                    ++countRight;
                }
            }
            if (countLeft <= 1 || countRight <= 1) continue;
            const float cost = (float)countLeft * Area(lb, lt) + (float)countRight * Area(rb, rt);
            if (cost < bestCost) {
                bestCost = cost;
                bestSplit = testSplit;
                bestAxis = axis;
                bestCountLeft = countLeft;
                bestCountRight = countRight;
            }
        }
    }

    // 6. Nothing beat the no-split cost, or the node is as deep as the traversal stack allows.
    if (bestAxis == -1 || depth >= BVH_MAX_DEPTH) return MakeLeaf(count, items);

    // 7. Partition in input order.
    BVHWorkItem* left = (BVHWorkItem*)AllocAligned16((size_t)bestCountLeft * sizeof(BVHWorkItem));
    BVHWorkItem* right =
        (BVHWorkItem*)AllocAligned16((size_t)bestCountRight * sizeof(BVHWorkItem));
    float lb[4], lt[4], rb[4], rt[4];
    EmptyBox(lb, lt);
    EmptyBox(rb, rt);
    int countLeft = 0, countRight = 0;
    const int lane = 3 - bestAxis;
    for (int i = 0; i < count; ++i) {
        const BVHWorkItem& item = items[i];
        if (item.center[lane] < bestSplit) {
            left[countLeft++] = item;
            FoldMin(lb, item.bottom);
            FoldMax(lt, item.top);
        } else {
            right[countRight++] = item;
            FoldMin(rb, item.bottom);
            FoldMax(rt, item.top);
        }
    }

    // 8. Children.
    BVHInner* inner = new BVHInner;
    Tick(pr, "\b\b\b%2d%%", 3 * progressStep + progressStart);
    inner->left = BuildNode(pr, countLeft, left, 3 * progressStep + progressStart, depth + 1);
    SetBox(inner->left, lb, lt);
    Tick(pr, "\b\b\b%2d%%", 6 * progressStep + progressStart);
    inner->right = BuildNode(pr, countRight, right, 6 * progressStep + progressStart, depth + 1);
    SetBox(inner->right, rb, rt);
    FreeAligned16(left);
    FreeAligned16(right);
    return inner;
}

// Gathering and the root, over the scene globals.
inline BVHNode* BuildBVH(Progress& pr) {
    const int count = (int)g_trianglesCount;
    BVHWorkItem* items = (BVHWorkItem*)AllocAligned16((size_t)count * sizeof(BVHWorkItem));
    printf("Gathering bounding box info from all triangles...\n");
    float sceneBottom[4], sceneTop[4];
    EmptyBox(sceneBottom, sceneTop);
    for (int i = 0; i < count; ++i) {
        // The folds below widen the box a new item already holds, so default construction has to
        // leave it empty.
        BVHWorkItem item;
        item.triangle = &g_pTriangles[i];
        for (uint32_t idx : {g_pTriangles[i].idx1, g_pTriangles[i].idx2, g_pTriangles[i].idx3}) {
            const Vector3& p = g_pVertices[idx].position;
            const float lanes[4] = {0.f, p.z, p.y, p.x};
            FoldMin(item.bottom, lanes);
            FoldMax(item.top, lanes);
        }
        FoldMin(sceneBottom, item.bottom);
        FoldMax(sceneTop, item.top);
        // The middle of the box, not the centroid: x values 0, 0 and 3 give 1.5 rather than 1.
        for (int l = 0; l < 4; ++l) item.center[l] = (item.bottom[l] + item.top[l]) * 0.5f;
        items[i] = item;
    }
    printf("Creating Bounding Volume Hierarchy data...    ");
    fflush(stdout);
    BVHNode* root = BuildNode(pr, count, items, 0.0f, 0);
    printf("\b\b\b100%%\n");
    FreeAligned16(items);
    // Without triangles the root is an empty leaf and this box is still inside out.
    SetBox(root, sceneBottom, sceneTop);
    return root;
}

}  // namespace plain
