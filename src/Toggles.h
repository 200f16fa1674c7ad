// The six feature toggles: 0 or 1, switched by F4..F9, read by the caption and by RenderFrame.
#pragma once

extern int g_pointsMode;          // F4
extern int g_specular;            // F5
extern int g_phongInterpolation;  // F6
extern int g_reflections;         // F7
extern int g_shadows;             // F8
extern int g_antialias;           // F9

// The five shading toggles as one kernel number, F5 the most significant bit (0..31).
inline unsigned ShadingFeatureBits() {
    return (unsigned)(g_specular << 4 | g_phongInterpolation << 3 | g_reflections << 2 |
                      g_shadows << 1 | g_antialias);
}
