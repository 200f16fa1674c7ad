// Writes the bundled demo scene as an ASCII .ply: a checkered floor and a handful of coloured
// solids (spheres, a torus, boxes, a cylinder), about 100,000 triangles with per-face colours.
// z is up; the camera starts on +x looking at the origin, with +y to its right. The floor is
// the widest part, so after the loader centres the model and scales its
// largest half-extent to 1.2 the solids stand well inside the orbit of the camera (distance 4.8)
// and throw their shadows toward the viewer from the light high up at (3.39, 3.39, 4.8).
// The output is a pure function of the code: the same bytes on every run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

struct Point {
    double x, y, z;
};
struct Colour {
    int r, g, b;
};
struct Face {
    unsigned a, b, c;
    Colour colour;
};

struct Mesh {
    std::vector<Point> points;
    std::vector<Face> faces;

    unsigned Add(double x, double y, double z) {
        points.push_back({x, y, z});
        return (unsigned)points.size() - 1;
    }
    // Counter-clockwise seen from outside, so the face normal points outward.
    void Tri(unsigned a, unsigned b, unsigned c, Colour colour) { faces.push_back({a, b, c, colour}); }
    void Quad(unsigned a, unsigned b, unsigned c, unsigned d, Colour colour) {
        Tri(a, b, c, colour);
        Tri(a, c, d, colour);
    }
};

// Floor: square of half-size h at height 0, tiles x tiles, checkered, facing +z.
void AddFloor(Mesh& m, double h, int tiles, Colour light, Colour dark) {
    const unsigned base = (unsigned)m.points.size();
    for (int j = 0; j <= tiles; ++j)
        for (int i = 0; i <= tiles; ++i)
            m.Add(-h + 2 * h * i / tiles, -h + 2 * h * j / tiles, 0.0);
    auto at = [&](int i, int j) { return base + (unsigned)(j * (tiles + 1) + i); };
    for (int j = 0; j < tiles; ++j)
        for (int i = 0; i < tiles; ++i) {
            // Eight floor cells make one checker square.
            const bool even = ((i / 8) + (j / 8)) % 2 == 0;
            m.Quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), even ? light : dark);
        }
}

// UV sphere with triangle fans at the poles (no degenerate triangles); shared vertices give
// smooth vertex normals. Bands of two colours alternate along the latitude.
void AddSphere(Mesh& m, Point c, double r, int slices, int stacks, Colour a, Colour b) {
    const unsigned north = m.Add(c.x, c.y, c.z + r);
    const unsigned first = (unsigned)m.points.size();
    for (int s = 1; s < stacks; ++s) {
        const double phi = PI * s / stacks;
        for (int k = 0; k < slices; ++k) {
            const double theta = 2 * PI * k / slices;
            m.Add(c.x + r * sin(phi) * cos(theta), c.y + r * sin(phi) * sin(theta), c.z + r * cos(phi));
        }
    }
    const unsigned south = m.Add(c.x, c.y, c.z - r);
    auto ring = [&](int s, int k) { return first + (unsigned)((s - 1) * slices + (k % slices)); };
    for (int k = 0; k < slices; ++k) {
        const Colour col = (k / 8) % 2 ? b : a;
        m.Tri(north, ring(1, k), ring(1, k + 1), col);
        m.Tri(south, ring(stacks - 1, k + 1), ring(stacks - 1, k), col);
    }
    for (int s = 1; s < stacks - 1; ++s)
        for (int k = 0; k < slices; ++k)
            m.Quad(ring(s, k), ring(s + 1, k), ring(s + 1, k + 1), ring(s, k + 1), (k / 8) % 2 ? b : a);
}

// Torus around an axis tilted by `tilt` radians about y, so it stands like a ring.
void AddTorus(Mesh& m, Point c, double major, double minor, double tilt, int around, int tube, Colour col) {
    const unsigned base = (unsigned)m.points.size();
    for (int i = 0; i < around; ++i) {
        const double u = 2 * PI * i / around;
        for (int j = 0; j < tube; ++j) {
            const double v = 2 * PI * j / tube;
            const double x = (major + minor * cos(v)) * cos(u);
            const double y = (major + minor * cos(v)) * sin(u);
            const double z = minor * sin(v);
            m.Add(c.x + x * cos(tilt) + z * sin(tilt), c.y + y, c.z - x * sin(tilt) + z * cos(tilt));
        }
    }
    auto at = [&](int i, int j) { return base + (unsigned)((i % around) * tube + (j % tube)); };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) m.Quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), col);
}

// Axis-aligned box, each side subdivided n x n with its own vertices (flat sides, sharp edges).
void AddBox(Mesh& m, Point lo, Point hi, int n, Colour col) {
    // Each side: origin corner and two edge vectors whose cross product points outward.
    const Point sides[6][3] = {
        {{lo.x, lo.y, lo.z}, {0, hi.y - lo.y, 0}, {hi.x - lo.x, 0, 0}},  // bottom (-z)
        {{lo.x, lo.y, hi.z}, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}},  // top (+z)
        {{lo.x, lo.y, lo.z}, {hi.x - lo.x, 0, 0}, {0, 0, hi.z - lo.z}},  // -y
        {{lo.x, hi.y, lo.z}, {0, 0, hi.z - lo.z}, {hi.x - lo.x, 0, 0}},  // +y
        {{lo.x, lo.y, lo.z}, {0, 0, hi.z - lo.z}, {0, hi.y - lo.y, 0}},  // -x
        {{hi.x, lo.y, lo.z}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}},  // +x
    };
    for (const auto& side : sides) {
        const unsigned base = (unsigned)m.points.size();
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const double s = (double)i / n, t = (double)j / n;
                m.Add(side[0].x + s * side[1].x + t * side[2].x, side[0].y + s * side[1].y + t * side[2].y,
                      side[0].z + s * side[1].z + t * side[2].z);
            }
        auto at = [&](int i, int j) { return base + (unsigned)(j * (n + 1) + i); };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) m.Quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), col);
    }
}

// Upright cylinder on the floor: a smooth side and two flat caps with their own vertices.
void AddCylinder(Mesh& m, Point base, double r, double height, int slices, int rows, Colour side, Colour cap) {
    const unsigned first = (unsigned)m.points.size();
    for (int j = 0; j <= rows; ++j)
        for (int k = 0; k < slices; ++k) {
            const double theta = 2 * PI * k / slices;
            m.Add(base.x + r * cos(theta), base.y + r * sin(theta), base.z + height * j / rows);
        }
    auto at = [&](int j, int k) { return first + (unsigned)(j * slices + (k % slices)); };
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < slices; ++k) m.Quad(at(j, k), at(j, k + 1), at(j + 1, k + 1), at(j + 1, k), side);
    for (int top = 0; top < 2; ++top) {
        const double z = base.z + (top ? height : 0.0);
        const unsigned centre = m.Add(base.x, base.y, z);
        const unsigned rim = (unsigned)m.points.size();
        for (int k = 0; k < slices; ++k) {
            const double theta = 2 * PI * k / slices;
            m.Add(base.x + r * cos(theta), base.y + r * sin(theta), z);
        }
        for (int k = 0; k < slices; ++k) {
            const unsigned a = rim + (unsigned)k, b = rim + (unsigned)((k + 1) % slices);
            if (top)
                m.Tri(centre, a, b, cap);
            else
                m.Tri(centre, b, a, cap);
        }
    }
}

Mesh BuildScene() {
    Mesh m;
    AddFloor(m, 2.0, 64, {225, 225, 225}, {60, 70, 90});
    // The cylinder is the tallest solid, so the eye height (the middle of the model's box) lies on
    // no row of vertices: edge-on seams there would show as a line of missed pixels.
    AddSphere(m, {-0.55, -0.45, 0.6}, 0.6, 160, 80, {220, 40, 40}, {240, 200, 60});
    AddSphere(m, {0.85, -0.9, 0.32}, 0.32, 96, 48, {40, 120, 230}, {40, 120, 230});
    AddSphere(m, {-1.2, 0.9, 0.25}, 0.25, 96, 48, {250, 250, 250}, {250, 250, 250});
    AddTorus(m, {0.55, 0.55, 0.56}, 0.42, 0.14, PI / 2, 192, 64, {230, 170, 40});
    AddBox(m, {-1.45, -1.55, 0.0}, {-0.95, -1.05, 0.5}, 8, {60, 190, 90});
    AddBox(m, {0.9, 1.2, 0.0}, {1.3, 1.6, 0.8}, 8, {150, 80, 200});
    AddCylinder(m, {-0.2, 1.2, 0.0}, 0.28, 1.3, 128, 15, {40, 200, 200}, {230, 230, 230});
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {  // an option is never taken for the output path
        fprintf(stderr, "Usage: %s <output.ply>\n", argv[0]);
        return 1;
    }
    const Mesh scene = BuildScene();
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "Cannot write '%s'\n", argv[1]);
        return 1;
    }
    fprintf(out,
            "ply\nformat ascii 1.0\ncomment Trivista demo scene\nelement vertex %zu\n"
            "property float x\nproperty float y\nproperty float z\nelement face %zu\n"
            "property list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\n"
            "property uchar blue\nend_header\n",
            scene.points.size(), scene.faces.size());
    for (const Point& p : scene.points) fprintf(out, "%.6f %.6f %.6f\n", p.x, p.y, p.z);
    for (const Face& f : scene.faces)
        fprintf(out, "3 %u %u %u %d %d %d\n", f.a, f.b, f.c, f.colour.r, f.colour.g, f.colour.b);
    if (fclose(out) != 0) {
        fprintf(stderr, "Cannot write '%s'\n", argv[1]);
        return 1;
    }
    printf("Wrote %s: %zu vertices, %zu triangles\n", argv[1], scene.points.size(), scene.faces.size());
    return 0;
}
