// F12: the frame as shown (the pixel buffer, without the help line or any other text) saved as
// "<model file name without its extension>_<n>.png" in the current directory.
#pragma once

#include <cstdio>
#include <string>

// "bunny" for "models/bunny.ply"; the whole name when it has no extension.
std::string ScreenshotStem(const char* modelPath);

// Creates "<stem>_<n>.png" for the first n from 1 that names no file yet (created exclusively,
// so two screenshots never share a name) and returns its name; empty when none can be created.
std::string CreateScreenshotFile(const std::string& stem, FILE** file);

// Reads the last frame from the pixel buffer, writes it, and prints "Screenshot saved: <path>"
// (or why it could not be saved; the program goes on either way).
void SaveScreenshot(const std::string& stem);
