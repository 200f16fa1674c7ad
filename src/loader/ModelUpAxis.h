// Which axis of the model file points up: the loader turns the model at load, before centring
// and scaling, so that this axis becomes the view's up (+z).
#pragma once

enum class UpAxis { PLUS_X, PLUS_Y, PLUS_Z, MINUS_X, MINUS_Y, MINUS_Z };

// The turn a loaded scene gets: its file's up axis to +z; a glTF file, whose format puts +Y up
// and the model's front at +Z, also gets its front to +x, where the start camera is.
struct SceneTurn {
    UpAxis up = UpAxis::PLUS_Z;
    bool frontZ = false;  // glTF's axes (only with up +y): (x, y, z) -> (z, x, y)
    bool operator==(const SceneTurn& o) const { return up == o.up && frontZ == o.frontZ; }
};

// "x", "y", "z", "-x", "-y", "-z" (also "+x" ...); false for anything else.
bool ParseUpAxis(const char* text, UpAxis& axis);

// "z", "-y", ...: the option's own spelling.
const char* UpAxisName(UpAxis axis);

// "" for +z (no turn), else ".up+x", ".up-y", ..., and ".up+y+front" for glTF's own axes: part
// of the hierarchy cache's name, so a cache built for one turn is never read for another.
const char* UpAxisCacheTag(SceneTurn turn);

// The turn the loaded scene was given (+z, no turn, unless LoadObject was told otherwise).
extern SceneTurn g_sceneTurn;

// Turns the read scene (vertex positions and normals, triangle centres, normals and boxes) by
// the quarter or half turn that takes the up axis to +z, or by glTF's (x, y, z) -> (z, x, y). A
// proper rotation, so the winding and the triangle order are kept; every value is only moved or
// negated, so nothing is rounded.
void TurnSceneUp(SceneTurn turn);
