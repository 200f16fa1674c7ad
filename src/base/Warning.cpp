/*
 * Formats one warning and prints it on standard error.
 */
#include "Warning.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void Warning(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    // Text beyond 4095 bytes is cut; the check below then restores the lost line end.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    fflush(stdout);
    const size_t length = strlen(line);
    fputs(line, stderr);
    if (length == 0 || line[length - 1] != '\n') fputc('\n', stderr);
    fflush(stderr);
}
