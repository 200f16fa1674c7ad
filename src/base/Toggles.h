// The six feature toggles: 0 or 1, switched by F4..F9, read by the caption and by RenderFrame.
#pragma once

extern int g_pointsMode;          // F4
extern int g_specular;            // F5
extern int g_phongInterpolation;  // F6
extern int g_reflections;         // F7
extern int g_shadows;             // F8
extern int g_antialias;           // F9
extern int g_texturesOn;          // T (1 unless --no-textures): textured triangles show their texture

