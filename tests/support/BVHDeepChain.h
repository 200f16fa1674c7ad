// A scene whose surface-area tree is a chain of nested pairs, as deep as asked: the yardstick of
// the depth limit for tests and the cache fuzzer. No test framework here: the fuzzer includes it.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "Base3d.h"

namespace deepchain {

// The triangles of a chain of `levels` nested pairs, so the plain tree's deepest leaf is `levels`
// below the root. All centres lie in a narrow band on x (y centres are equal, z is flat). Level
// d's node box is the box of pair d, and its width is chosen so that exactly one candidate plane
// of that depth falls between pair d's centre and all later centres: peeling pair d off (to the
// left) is the only candidate with two items on each side, and it beats not splitting. Each level
// narrows the band and the box, so the 32 levels need a span of a few hundred units to keep every
// box above the 0.0001 extent rule (within the prepared cube the nested boxes run out after about
// 22 levels). The last pair, at the anchor, is the deepest leaf. Empty when no such widths exist.
using Corners = std::array<Vector3, 3>;

struct Planes {
    float first, next;  // first plane above a centre, and the plane after it (or infinity)
};

inline bool PlanesAbove(float lo, float hi, int depth, float centre, Planes& p) {
    const float step = (float)((double)(hi - lo) / (1024.0 / (depth + 1.0)));
    bool found = false;
    for (float t = lo + step; t < hi - step; t += step) {
        if (found) {
            p.next = t;
            return true;
        }
        if (t > centre) {
            p.first = t;
            found = true;
        }
    }
    p.next = std::numeric_limits<float>::infinity();
    return found;
}

inline std::vector<Corners> Triangles(int levels) {
    std::vector<Corners> out;
    const float span = 100.f, e = 1e-6f;
    const float target = 0.1f;
    const float anchor = ((target - e) + (target + e)) * 0.5f;  // centre of the last pair
    float lowestCentre = anchor - 0.002f * span, prevLo = -1e30f, prevHi = 1e30f, width = 2.4f * span;
    for (int d = 0; d < levels; ++d) {
        float bestGap = -1.f, bestLo = 0.f, bestHi = 0.f, bestPlane = 0.f;
        for (int k = 0; k < 4000; ++k) {
            const float w = width * std::pow(1e-4f / width, k / 4000.f);
            if (w < 1.2e-4f) break;
            float lo = lowestCentre - w * 0.5f, hi = lowestCentre + w * 0.5f;
            float centre = (lo + hi) * 0.5f;
            while (centre < lowestCentre) {
                hi = std::nextafter(hi, 1e30f);
                centre = (lo + hi) * 0.5f;
            }
            Planes p;
            if (!(centre < anchor) || !(lo > prevLo) || !(hi < prevHi)) continue;
            if (!PlanesAbove(lo, hi, d, centre, p) || !(p.first <= anchor && p.next > anchor)) continue;
            if (anchor - p.first > bestGap) {
                bestGap = anchor - p.first;
                bestLo = lo;
                bestHi = hi;
                bestPlane = p.first;
            }
        }
        if (bestGap < 0.f) return {};
        for (int i = 0; i < 2; ++i)
            out.push_back({Vector3(bestLo, 0, 0), Vector3(bestHi, 0, 0), Vector3((bestLo + bestHi) * 0.5f, 1, 0)});
        lowestCentre = bestPlane;  // equal goes right: the next pair may sit on this plane
        prevLo = bestLo;
        prevHi = bestHi;
        width = bestHi - bestLo;
    }
    for (int i = 0; i < 2; ++i)
        out.push_back({Vector3(anchor - e, 0, 0), Vector3(anchor + e, 0, 0), Vector3(anchor, 1, 0)});
    return out;
}

}  // namespace deepchain
