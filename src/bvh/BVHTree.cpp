// The build tree: its root and its freeing.
#include <omp.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "BVH.h"
#include "BVHBuilder.h"

BVHNode* g_pBVHRoot = nullptr;

namespace {

// Deletes a subtree; iterative, as a degenerate scene can make a tree hundreds of levels deep.
void FreeSubtree(BVHNode* node, std::vector<BVHNode*>& pending) {
    pending.clear();
    if (node) pending.push_back(node);
    while (!pending.empty()) {
        BVHNode* n = pending.back();
        pending.pop_back();
        if (n->IsFlatSubtree()) {
            delete static_cast<BVHFlatSubtree*>(n);
        } else if (n->IsLeaf()) {
            delete static_cast<BVHLeaf*>(n);
        } else {
            BVHInner* inner = static_cast<BVHInner*>(n);
            if (inner->left) pending.push_back(inner->left);
            if (inner->right) pending.push_back(inner->right);
            delete inner;
        }
    }
}

std::thread g_treeReleaser;

}  // namespace

void FreeBVHTree(BVHNode* root) {
    // The top levels one by one, then their subtrees in parallel: a hand-built tree of millions
    // of nodes takes a while to free on one core.
    std::vector<BVHNode*> subtrees, top;
    if (root) top.push_back(root);
    for (int level = 0; level < 8 && !top.empty(); ++level) {
        std::vector<BVHNode*> next;
        for (BVHNode* n : top) {
            if (n->IsLeaf() || n->IsFlatSubtree()) {
                subtrees.push_back(n);
                continue;
            }
            BVHInner* inner = static_cast<BVHInner*>(n);
            if (inner->left) next.push_back(inner->left);
            if (inner->right) next.push_back(inner->right);
            delete inner;
        }
        top.swap(next);
    }
    subtrees.insert(subtrees.end(), top.begin(), top.end());
#pragma omp parallel if (subtrees.size() > 16 && !omp_in_parallel())
    {
        std::vector<BVHNode*> pending;
#pragma omp for schedule(dynamic, 1)
        for (size_t i = 0; i < subtrees.size(); ++i) FreeSubtree(subtrees[i], pending);
        // Once every node is freed (the loop ends in a barrier), each thread has its allocator
        // heap merge the blocks freed into it. A build on these threads then carves its nodes
        // from long free runs in address order, instead of popping a million small blocks, in
        // the order they were freed, from scattered cache lines.
        bvhbuild::MergeFreedBlocks();
    }
}


// One thread, not all: the tree is freed while start-up goes on, beside the upload and the first
// frame, and should take one core from them, not the whole machine.
void ReleaseBVHTreeInBackground(BVHNode* root) {
    FinishBVHTreeRelease();
    if (!root || root->IsFlatSubtree()) {  // one object (its arrays, if still its own, freed whole)
        FreeBVHTree(root);
        return;
    }
    static const bool registered = atexit(FinishBVHTreeRelease) == 0;
    (void)registered;
    try {
        g_treeReleaser = std::thread([root] {
            std::vector<BVHNode*> pending;
            FreeSubtree(root, pending);
        });
    } catch (const std::system_error&) {
        FreeBVHTree(root);  // no thread to spare: freed here
    }
}

void FinishBVHTreeRelease() {
    if (g_treeReleaser.joinable()) g_treeReleaser.join();
}
