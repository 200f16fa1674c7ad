#include "ModelUpAxis.h"

#include <cstring>

#include "Types.h"

SceneTurn g_sceneTurn;

namespace {
const struct {
    const char* name;
    UpAxis axis;
} g_axisNames[] = {{"x", UpAxis::PLUS_X},   {"y", UpAxis::PLUS_Y},   {"z", UpAxis::PLUS_Z},
                   {"-x", UpAxis::MINUS_X}, {"-y", UpAxis::MINUS_Y}, {"-z", UpAxis::MINUS_Z}};

// The rotation taking the axis to +z: +y and -y turn a quarter about x, +x and -x a quarter
// about y, -z half a turn about x; glTF's axes a third of a turn about (1, 1, 1).
Vector3 Turn(SceneTurn turn, const Vector3& v) {
    if (turn.frontZ && turn.up == UpAxis::PLUS_Y) return Vector3(v.z, v.x, v.y);
    switch (turn.up) {
        case UpAxis::PLUS_X: return Vector3(-v.z, v.y, v.x);
        case UpAxis::MINUS_X: return Vector3(v.z, v.y, -v.x);
        case UpAxis::PLUS_Y: return Vector3(v.x, -v.z, v.y);
        case UpAxis::MINUS_Y: return Vector3(v.x, v.z, -v.y);
        case UpAxis::MINUS_Z: return Vector3(v.x, -v.y, -v.z);
        case UpAxis::PLUS_Z: break;
    }
    return v;
}

// A box turned: its corners turned, then sorted again per axis (a negated axis swaps them).
// An empty box (bottom above top, as readers leave it for the preparation) stays empty.
void TurnBox(SceneTurn turn, Vector3& bottom, Vector3& top) {
    if (bottom.x > top.x || bottom.y > top.y || bottom.z > top.z) return;
    const Vector3 a = Turn(turn, bottom), b = Turn(turn, top);
    bottom = Vector3(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
    top = Vector3(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z);
}
}  // namespace

bool ParseUpAxis(const char* text, UpAxis& axis) {
    if (text[0] == '+' && text[1] != '-') ++text;
    for (const auto& entry : g_axisNames) {
        if (strcmp(text, entry.name) == 0) {
            axis = entry.axis;
            return true;
        }
    }
    return false;
}

const char* UpAxisName(UpAxis axis) {
    for (const auto& entry : g_axisNames)
        if (entry.axis == axis) return entry.name;
    return "z";
}

const char* UpAxisCacheTag(SceneTurn turn) {
    if (turn.frontZ && turn.up == UpAxis::PLUS_Y) return ".up+y+front";
    switch (turn.up) {
        case UpAxis::PLUS_X: return ".up+x";
        case UpAxis::PLUS_Y: return ".up+y";
        case UpAxis::MINUS_X: return ".up-x";
        case UpAxis::MINUS_Y: return ".up-y";
        case UpAxis::MINUS_Z: return ".up-z";
        case UpAxis::PLUS_Z: break;
    }
    return "";
}

void TurnSceneUp(SceneTurn turn) {
    g_sceneTurn = turn;
    if (turn.up == UpAxis::PLUS_Z) return;
    for (unsigned i = 0; i < g_verticesCount; ++i) {
        Vertex& v = g_pVertices[i];
        v.position = Turn(turn, v.position);
        v.normal = Turn(turn, v.normal);
    }
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        Triangle& t = g_pTriangles[i];
        t.center = Turn(turn, t.center);
        t.normal = Turn(turn, t.normal);
        TurnBox(turn, t.bottom, t.top);
    }
}
