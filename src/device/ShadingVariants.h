// The five shading switches of the raycaster, in their one order: doSpecular,
// doPhongInterpolation, doReflections, doShadows, doAntialias. As one variant number 0..31,
// specular is bit 4 and anti-aliasing bit 0; as text ("11110", as trivista-render takes it),
// specular comes first. Every table of the 32 raycaster instances is indexed by that number.
#pragma once

constexpr unsigned SHADING_SWITCHES = 5;
constexpr unsigned SHADING_VARIANTS = 1u << SHADING_SWITCHES;

// Switch k of a variant, k = 0 (specular) .. 4 (anti-aliasing).
constexpr bool ShadingSwitch(unsigned variant, unsigned k) {
    return (variant >> (SHADING_SWITCHES - 1 - k) & 1u) != 0;
}
// The template arguments of variant f, in parameter order.
constexpr bool DoSpecular(unsigned f) { return ShadingSwitch(f, 0); }
constexpr bool DoPhongInterpolation(unsigned f) { return ShadingSwitch(f, 1); }
constexpr bool DoReflections(unsigned f) { return ShadingSwitch(f, 2); }
constexpr bool DoShadows(unsigned f) { return ShadingSwitch(f, 3); }
constexpr bool DoAntialias(unsigned f) { return ShadingSwitch(f, 4); }

constexpr unsigned ShadingVariant(bool specular, bool phongInterpolation, bool reflections,
                                  bool shadows, bool antialias) {
    return (specular ? 16u : 0u) | (phongInterpolation ? 8u : 0u) | (reflections ? 4u : 0u) |
           (shadows ? 2u : 0u) | (antialias ? 1u : 0u);
}

// Five digits '0' or '1', specular first; false for anything else.
inline bool ParseShadingVariant(const char* digits, unsigned& variant) {
    unsigned value = 0;
    for (unsigned k = 0; k < SHADING_SWITCHES; ++k) {
        if (digits[k] != '0' && digits[k] != '1') return false;
        value = value << 1 | (unsigned)(digits[k] - '0');
    }
    if (digits[SHADING_SWITCHES] != '\0') return false;
    variant = value;
    return true;
}
