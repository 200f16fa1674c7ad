#include "Fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
char g_fatalMessage[131072];
FatalErrorHandler g_fatalErrorHandler = nullptr;

// A terminal or a file gets a line end after a message without one, so that what follows (the
// shell prompt) starts on a line of its own; a pipe gets the message exactly.
bool WantsLineEnd(const char* message, FILE* stream) {
    const size_t length = strlen(message);
    if (length == 0 || message[length - 1] == '\n') return false;
    const int fd = fileno(stream);
    struct stat info;
    return isatty(fd) || (fstat(fd, &info) == 0 && S_ISREG(info.st_mode));
}

[[noreturn]] void EndWith(const char* message, FILE* stream) {
    if (g_fatalErrorHandler) g_fatalErrorHandler(message);
    fputs(message, stream);  // never a format string again: '%' in a path prints unchanged
    if (WantsLineEnd(message, stream)) fputc('\n', stream);
    fflush(stream);
    exit(1);
}
}  // namespace

void SetFatalErrorHandler(FatalErrorHandler handler) { g_fatalErrorHandler = handler; }

void FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_fatalMessage, sizeof g_fatalMessage, format, args);
    va_end(args);
    fflush(stdout);
    EndWith(g_fatalMessage, stderr);
}

void CheckCudaResult(int code, const char* file, int line) {
    if (code == 0) return;
    snprintf(g_fatalMessage, sizeof g_fatalMessage, "Cuda driver error %x in file '%s' in line %i.\n",
             (unsigned)code, file, line);
    fflush(stdout);
    EndWith(g_fatalMessage, stderr);
}

void CheckCudaResultFor(int code, const char* file, int line, const char* array, size_t bytes) {
    if (code == 0) return;
    snprintf(g_fatalMessage, sizeof g_fatalMessage,
             "Cuda driver error %x in file '%s' in line %i (%s, %zu bytes).\n", (unsigned)code, file,
             line, array, bytes);
    fflush(stdout);
    EndWith(g_fatalMessage, stderr);
}
