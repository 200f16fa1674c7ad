/*
 * Start values of the rendering switches: all on except points and antialiasing.
 */
#include "Toggles.h"

int g_pointsMode = 0;
int g_specular = 1;
int g_phongInterpolation = 1;
int g_reflections = 1;
int g_shadows = 1;
int g_antialias = 0;
int g_texturesOn = 1;
