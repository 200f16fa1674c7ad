// Ray by ray, the CPU engines against the plain traversal: random origins and directions,
// axis-parallel rays and rays with zero components, rays through shared vertices and edges,
// rays leaving a surface with avoidSelf, on scenes with shared edges, coplanar, degenerate and
// identical triangles. Hit triangle, hit point and edge values must agree bit for bit, and so
// must every shadow answer. Also the grouping of identical triangles in the leaf records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CpuDeviceCode.h"
#include "CpuEngine.h"
#include "LeafTriangles.h"
#include "PacketRaycaster.h"
#include "RenderTestScene.h"

using namespace render_test;
using namespace trivista_cpu;

namespace {

struct Ray {
    Vector3 origin, direction, light;
    unsigned avoidSelf;
};

struct Answer {
    int triangle = -1;
    Vector3 point;
    float kAB = 0.f, kBC = 0.f, kCA = 0.f;
    bool occluded = false;
};

bool SameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

void ExpectSame(const Answer& got, const Answer& want, const Ray& ray, const char* engine, size_t i) {
    const bool same = got.triangle == want.triangle && got.occluded == want.occluded &&
                      (want.triangle == -1 ||
                       (SameBits(got.point.x, want.point.x) && SameBits(got.point.y, want.point.y) &&
                        SameBits(got.point.z, want.point.z) && SameBits(got.kAB, want.kAB) &&
                        SameBits(got.kBC, want.kBC) && SameBits(got.kCA, want.kCA)));
    EXPECT_TRUE(same) << engine << ", ray " << i << " from (" << ray.origin.x << ", "
                      << ray.origin.y << ", " << ray.origin.z << ") along (" << ray.direction.x
                      << ", " << ray.direction.y << ", " << ray.direction.z << "), avoidSelf "
                      << (int)ray.avoidSelf << ": triangle " << got.triangle << " instead of "
                      << want.triangle << ", occluded " << got.occluded << " instead of "
                      << want.occluded;
}

template <bool ordered>
Answer TraceOne(const Ray& ray) {
    Answer a;
    Vector3 light = ray.light;
    float unusedAB, unusedBC, unusedCA;
    int unusedIdx;
    if (ordered) {
        if (!BVH_IntersectTrianglesOrdered<false>(ray.origin, ray.direction, ray.avoidSelf,
                                                  a.triangle, a.point, a.kAB, a.kBC, a.kCA))
            a.triangle = -1;
        a.occluded = BVH_IntersectTrianglesOrdered<true>(ray.origin, ray.direction, ray.avoidSelf,
                                                         unusedIdx, light, unusedAB, unusedBC,
                                                         unusedCA);
    } else {
        if (!BVH_IntersectTriangles<false>(ray.origin, ray.direction, ray.avoidSelf, a.triangle,
                                           a.point, a.kAB, a.kBC, a.kCA))
            a.triangle = -1;
        a.occluded = BVH_IntersectTriangles<true>(ray.origin, ray.direction, ray.avoidSelf,
                                                  unusedIdx, light, unusedAB, unusedBC, unusedCA);
    }
    return a;
}

#if defined(TRIVISTA_PACKET_TRACER)
// Rays first .. first + 63 (fewer at the end) as one packet.
std::vector<Answer> TracePacket(const std::vector<Ray>& rays, size_t first) {
    RayPacket packet;
    packet.rays = 0;
    for (size_t lane = 0; lane < 64 && first + lane < rays.size(); ++lane) {
        const Ray& r = rays[first + lane];
        SetPacketRay(packet, (int)lane, r.origin, r.direction, r.avoidSelf);
        packet.light[0][lane] = r.light.x;
        packet.light[1][lane] = r.light.y;
        packet.light[2][lane] = r.light.z;
    }
    PadPacket(packet);
    PacketHits hits;
    EXPECT_TRUE(IntersectPacket(packet, hits));
    uint64_t occluded = 0;
    EXPECT_TRUE(OccludedPacket(packet, occluded));
    std::vector<Answer> answers;
    for (size_t lane = 0; lane < 64 && first + lane < rays.size(); ++lane) {
        Answer a;
        a.triangle = hits.triangle[lane];
        a.point = Vector3(hits.h[0][lane], hits.h[1][lane], hits.h[2][lane]);
        a.kAB = hits.kAB[lane];
        a.kBC = hits.kBC[lane];
        a.kCA = hits.kCA[lane];
        a.occluded = (occluded >> lane & 1) != 0;
        answers.push_back(a);
    }
    return answers;
}
#endif

// Rays of every kind the frames cast and a few they rarely do, and for each one the same ray
// avoiding the triangle it hits (a pile's first copy then gives way to the second).
std::vector<Ray> MakeRays(const TinyScene& tiny, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-1.8f, 1.8f), unit(-1.f, 1.f);
    auto randomPoint = [&] { return Vector3(coordinate(random), coordinate(random), coordinate(random)); };
    auto randomDirection = [&] {
        Vector3 d;
        do d = Vector3(unit(random), unit(random), unit(random));
        while (d.length() < 0.1f);
        d.normalize();
        return d;
    };
    std::vector<Ray> rays;
    auto add = [&](const Vector3& o, Vector3 d) {
        rays.push_back(Ray{o, d, randomPoint() * 2.f, 0xFFFFFFFFu});
    };
    const Vector3 eye(3.f, 1.f, 1.5f);
    for (int i = 0; i < 1500; ++i) {
        const int kind = i % 6;
        if (kind == 0) add(randomPoint(), randomDirection());
        if (kind == 1) {  // axis-parallel: two zero components
            Vector3 d;
            const int axis = (int)(random() % 3);
            const float sign = random() % 2 ? 1.f : -1.f;
            (axis == 0 ? d.x : axis == 1 ? d.y : d.z) = sign;
            add(randomPoint(), d);
        }
        if (kind == 2) {  // one zero component
            Vector3 d = randomDirection();
            (i % 3 == 0 ? d.x : i % 3 == 1 ? d.y : d.z) = 0.f;
            if (d.length() == 0.f) d.z = 1.f;
            d.normalize();
            add(randomPoint(), d);
        }
        if (kind == 3 || kind == 4) {  // through a vertex or an edge's midpoint
            const SceneTriangle& t = tiny.triangles[random() % tiny.triangles.size()];
            const Vector3 a = tiny.positions[t.a], b = tiny.positions[t.b];
            const Vector3 target = kind == 3 ? a : (a + b) * 0.5f;
            const Vector3 o = i % 4 == 0 ? eye : randomPoint();
            Vector3 d = target - o;
            if (d.length() == 0.f) continue;
            d.normalize();
            add(o, d);
        }
        if (kind == 5) {  // a coherent bundle from one eye, as primary rays
            Vector3 d = Vector3(0.f, 0.f, -0.3f) - eye + Vector3(0.f, unit(random), unit(random));
            d.normalize();
            add(eye, d);
        }
    }
    // Rays leaving the hit point of an earlier ray (reflection and shadow rays), and each ray
    // again with its own hit as avoidSelf.
    const size_t primary = rays.size();
    for (size_t i = 0; i < primary; ++i) {
        const Answer hit = TraceOne<false>(rays[i]);
        if (hit.triangle == -1) continue;
        rays.push_back(Ray{rays[i].origin, rays[i].direction, rays[i].light, (unsigned)hit.triangle});
        Vector3 toLight = rays[i].light - hit.point;
        if (toLight.length() == 0.f) continue;
        toLight.normalize();
        rays.push_back(Ray{hit.point, toLight, rays[i].light, (unsigned)hit.triangle});
        rays.push_back(Ray{hit.point, randomDirection(), rays[i].light, (unsigned)hit.triangle});
    }
    return rays;
}

void CompareEngines(const TinyScene& tiny, unsigned seed) {
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    RequestCpuEngine(CPU_ENGINE_PACKET);
    RenderScene(uploaded, Vector3(3.f, 0.f, 0.f), Vector3(0, 0, 0), Vector3(0.f, 0.f, 3.f), 0);
    ASSERT_TRUE(CpuUsesOrderedTraversal());  // the frame bound the scene and built the layouts
    const std::vector<Ray> rays = MakeRays(tiny, seed);
    std::vector<Answer> plain;
    for (const Ray& ray : rays) plain.push_back(TraceOne<false>(ray));
    size_t hits = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
        hits += plain[i].triangle != -1;
        ExpectSame(TraceOne<true>(rays[i]), plain[i], rays[i], "nearest-first", i);
    }
    EXPECT_GT(hits, rays.size() / 4) << "the rays should mostly hit something";
#if defined(TRIVISTA_PACKET_TRACER)
    // Every lane set this build has: the one the processor runs, the narrower ones, the portable
    // twin of the sixteen-lane set.
    for (CpuPacketLanes lanes : {PACKET_LANES_PORTABLE, PACKET_LANES_AVX2, PACKET_LANES_AVX512}) {
        if (!PacketLanesBuilt(lanes)) continue;
        RequestPacketLanes(lanes);
        ASSERT_EQ(ActivePacketLanes(), lanes);
        const std::string engine = std::string(PacketLanesName(lanes)) + " packets";
        for (size_t first = 0; first < rays.size(); first += 64) {
            const std::vector<Answer> answers = TracePacket(rays, first);
            for (size_t lane = 0; lane < answers.size(); ++lane)
                ExpectSame(answers[lane], plain[first + lane], rays[first + lane], engine.c_str(),
                           first + lane);
        }
    }
    RequestPacketLanes(BestPacketLanes());
#endif
}

// A bumpy grid of shared edges and vertices with a flat, coplanar half.
TinyScene SharedEdges() {
    TinyScene tiny;
    const int n = 16;
    std::vector<unsigned> index((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = -1.2f + 2.4f * i / n, y = -1.2f + 2.4f * j / n;
            const float z = i < n / 2 ? 0.f : 0.3f * std::sin(3.f * x) * std::cos(2.f * y);
            index[j * (n + 1) + i] = tiny.AddVertex(Vector3(x, y, z));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const unsigned a = index[j * (n + 1) + i], b = a + 1, c = a + n + 1, d = c + 1;
            tiny.triangles.push_back({a, b, d, 200.f, 100.f, 50.f, (i + j) % 3 == 0});
            tiny.triangles.push_back({a, d, c, 50.f, 100.f, 200.f, false});
        }
    return tiny;
}

// Random triangles, some degenerate (a repeated corner, three corners on a line), some
// overlapping coplanar ones, and a pile of identical copies in several colours.
TinyScene Soup() {
    TinyScene tiny;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> c(-1.2f, 1.2f), s(-0.3f, 0.3f);
    for (int t = 0; t < 400; ++t) {
        const Vector3 a(c(random), c(random), c(random));
        Vector3 b = a + Vector3(s(random), s(random), s(random));
        Vector3 d = a + Vector3(s(random), s(random), s(random));
        if (t % 37 == 0) b = a;
        if (t % 41 == 0) d = a + (b - a) * 2.f;
        tiny.AddTriangle(a, b, d, 100.f, (float)t, 30.f, t % 2 == 0);
    }
    for (int t = 0; t < 8; ++t)
        tiny.AddTriangle(Vector3(-1.f, -1.f, 0.2f), Vector3(1.f, -0.5f, 0.2f),
                         Vector3(0.f, 1.f, 0.2f + 0.1f * t), 250.f, 0.f, 0.f, true);
    for (int copy = 0; copy < 60; ++copy)
        tiny.AddTriangle(Vector3(-0.5f, 0.f, -0.9f), Vector3(0.7f, 0.1f, -0.9f),
                         Vector3(0.f, 0.9f, 0.4f), (float)copy, 255.f, 0.f, copy % 3 != 0);
    return tiny;
}

// Only identical triangles: the root is one leaf.
TinyScene Pile() {
    TinyScene tiny;
    for (int copy = 0; copy < 200; ++copy)
        tiny.AddTriangle(Vector3(-1.f, -1.f, 0.f), Vector3(1.f, -1.f, 0.f), Vector3(0.f, 1.f, 0.5f),
                         (float)copy, 10.f, 10.f, true);
    return tiny;
}

// The faces of axis-aligned boxes: flat node boxes and rays that graze them.
TinyScene Boxes() {
    TinyScene tiny;
    for (int box = 0; box < 6; ++box) {
        const Vector3 lo(-1.f + 0.35f * box, -0.5f, -0.5f + 0.1f * box);
        const Vector3 hi = lo + Vector3(0.3f, 1.f, 0.25f);
        tiny.AddBox(lo, hi, 60.f, 200.f, 90.f);
    }
    return tiny;
}

}  // namespace

TEST(CpuEngineRays, MatchThePlainTraversalBitForBit) {
    const struct {
        const char* name;
        TinyScene (*make)();
    } scenes[] = {{"shared edges", SharedEdges}, {"soup", Soup}, {"pile", Pile}, {"boxes", Boxes}};
    unsigned seed = 1;
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.name);
        CompareEngines(scene.make(), seed++);
    }
}

// Small leaves of distinct triangles are written straight in list order, others sorted into
// groups: both must give the plain grouping (a record per group, in the order of the groups'
// first members, each naming its first and second member), on either side of the size where
// the way changes, with and without identical triangles, at a list position other than 0.
// The arrays ConvertLeaf writes, for count list positions.
struct LeafArrays {
    // Room in the group table for entries handed out before (used), as to other leaves.
    explicit LeafArrays(size_t count) : records(count), ids(count), groups(count + 8) {}
    LeafRecordArrays Out() { return LeafRecordArrays{records.data(), ids.data(), groups.data(), &used}; }
    LeafMembers Members(unsigned r) const { return LeafTriangleMembers(LeafMemberArrays{ids.data(), groups.data()}, r); }
    std::vector<LeafTriangle> records;
    std::vector<unsigned> ids;
    std::vector<LeafMembers> groups;
    std::atomic<unsigned> used{0};
};

TEST(LeafTriangles, EveryLeafSizeGivesThePlainGroups) {
    std::mt19937 rng(3);
    for (unsigned count : {1u, 2u, 15u, 16u, 17u, 40u}) {
        for (bool twins : {false, true}) {
            if (twins && count < 2) continue;
            SCOPED_TRACE(testing::Message() << count << " triangles, twins " << twins);
            const unsigned start = 5;
            std::vector<PackedTriangle> texels(count);
            for (unsigned t = 0; t < count; ++t) {
                memset(&texels[t], 0, sizeof texels[t]);
                texels[t].centerAndTwoSided = float4{(float)(rng() % 1000), (float)t, 0.f, 1.f};
            }
            if (twins) texels[count - 1] = texels[count / 3];
            std::vector<unsigned> list(start + count, 0);
            for (unsigned i = 0; i < count; ++i) list[start + i] = (i * 7 + 3) % count;  // a permutation
            // The plain grouping: positions in list order, each joining the first group of equal texels.
            struct Group {
                unsigned first, second;
            };
            std::vector<Group> groups;
            for (unsigned p = start; p < start + count; ++p) {
                bool joined = false;
                for (Group& g : groups)
                    if (memcmp(&texels[list[g.first]], &texels[list[p]], sizeof(PackedTriangle)) == 0) {
                        if (g.second == g.first) g.second = p;
                        joined = true;
                        break;
                    }
                if (!joined) groups.push_back({p, p});
            }
            LeafArrays arrays(start + count);
            LeafScratch scratch;
            ASSERT_EQ(ConvertLeaf(start, count, list.data(), texels.data(), arrays.Out(), scratch), groups.size());
            for (size_t k = 0; k < groups.size(); ++k) {
                const LeafMembers r = arrays.Members(start + (unsigned)k);
                EXPECT_EQ(r.position, groups[k].first) << k;
                EXPECT_EQ(r.triangle, list[groups[k].first]) << k;
                EXPECT_EQ(r.secondPosition, groups[k].second) << k;
                EXPECT_EQ(r.secondTriangle, list[groups[k].second]) << k;
                EXPECT_EQ(memcmp(arrays.records[start + k].texel, &texels[r.triangle], sizeof(LeafTriangle)), 0) << k;
            }
            // Only a leaf with identical triangles takes entries of the group table.
            EXPECT_EQ(arrays.used.load() != 0, twins);
        }
    }
}

// Leaf records: one per group of bit-identical triangles, standing for its first member with the
// second as stand-in, in the order of the first members; distinct triangles stay apart.
TEST(LeafTriangles, IdenticalTrianglesOfALeafFormOneGroup) {
    PackedTriangle texels[4];
    memset(texels, 0, sizeof texels);
    for (int t = 0; t < 4; ++t) texels[t].normalAndD = float4{0.f, 0.f, 1.f, 0.f};
    texels[2].normalAndD.w = -0.f;  // equal to the others as a number, not as bits
    // List: triangles 3, 0, 2, 1; triangles 0, 1 and 3 are identical.
    const unsigned list[4] = {3, 0, 2, 1};
    LeafArrays arrays(4);
    arrays.used = 3;  // entries already handed out to other leaves
    LeafScratch scratch;
    ASSERT_EQ(ConvertLeaf(0, 4, list, texels, arrays.Out(), scratch), 2u);
    EXPECT_EQ(arrays.used.load(), 5u);  // the group and the single triangle that moved
    const LeafMembers group = arrays.Members(0);
    EXPECT_EQ(group.triangle, 3u);
    EXPECT_EQ(group.position, 0u);
    EXPECT_EQ(group.secondTriangle, 0u);
    EXPECT_EQ(group.secondPosition, 1u);
    const LeafMembers single = arrays.Members(1);
    EXPECT_EQ(single.triangle, 2u);
    EXPECT_EQ(single.secondTriangle, 2u);
    EXPECT_EQ(single.secondPosition, 2u);

    unsigned t, p;
    LeafTriangleMember(group, 3u, t, p);  // the first member is the ray's own triangle
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(p, 1u);
    LeafTriangleMember(group, 1u, t, p);
    EXPECT_EQ(t, 3u);
    EXPECT_EQ(p, 0u);
}
