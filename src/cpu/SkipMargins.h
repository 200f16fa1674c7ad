// The margins by which the nearest-first and the packet traversals skip boxes, in one place:
// both engines must skip exactly alike for their frames to be the plain traversal's.
//
// A subtree is skipped only when even its box grown by a margin starts beyond the best hit
// (nearest mode) or beyond twice the light's distance (shadow mode: an occluder is nearer to the
// light than the origin). The margin, 1e-3 of the origin's largest coordinate (at least 1e-3),
// covers the rounding by which an accepted hit point may lie outside its triangle's box, also
// for rays that graze a flat box; the slack on the squared limits covers the rounding of the
// grown entry distance itself.
#pragma once

// The grown boxes' margin for a ray whose origin's largest absolute coordinate is largest.
inline float SkipMargin(float largest) { return 1e-3f * (1.f + largest); }

// Squared distances beyond which a grown box is skipped.
constexpr float SKIP_LIMIT_SLACK = 1.0001f;
inline float NearestSkipLimitSq(float bestDistSq) { return bestDistSq * SKIP_LIMIT_SLACK; }
inline float ShadowSkipLimitSq(float lightDistSq) { return 4.f * lightDistSq * SKIP_LIMIT_SLACK; }

// The packet engine's box test by reciprocals grows the margin by 2 % more: that covers its
// rounding, below 1 % of the margin for boxes within +-16 (PacketTraversal.h).
constexpr float RECIPROCAL_MARGIN_GROWTH = 1.02f;

// Relative and absolute bounds of the difference between (lo - o) * (1 / d) and (lo - o) / d in
// the box tests by reciprocals: three roundings of at most 2^-24 each, well within 2^-21; the
// absolute term covers results in the denormal range.
constexpr float RECIPROCAL_ERROR = 4.76837158e-7f;  // 2^-21
constexpr float RECIPROCAL_FLOOR = 1e-30f;
