// Which axis of the model file points up: the loader turns the model at load, before centring
// and scaling, so that this axis becomes the view's up (+z).
#pragma once

enum class UpAxis { PLUS_X, PLUS_Y, PLUS_Z, MINUS_X, MINUS_Y, MINUS_Z };

// "x", "y", "z", "-x", "-y", "-z" (also "+x" ...); false for anything else.
bool ParseUpAxis(const char* text, UpAxis& axis);

// "z", "-y", ...: the option's own spelling.
const char* UpAxisName(UpAxis axis);

// "" for +z (no turn), else ".up+x", ".up-y", ...: part of the hierarchy cache's name, so a
// cache built for one axis is never read for another.
const char* UpAxisCacheTag(UpAxis axis);

// The axis the loaded scene was turned with (+z, no turn, unless LoadObject was told otherwise).
extern UpAxis g_sceneUpAxis;

// Turns the read scene (vertex positions and normals, triangle centres, normals and boxes) by
// the quarter or half turn that takes the axis to +z. A proper rotation, so the winding and the
// triangle order are kept; every value is only moved or negated, so nothing is rounded.
void TurnSceneUp(UpAxis axis);
