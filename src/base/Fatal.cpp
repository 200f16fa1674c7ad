#include "Fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
char g_fatalMessage[131072];
FatalErrorHandler g_fatalErrorHandler = nullptr;

[[noreturn]] void EndWith(const char* message, FILE* stream) {
    if (g_fatalErrorHandler) g_fatalErrorHandler(message);
    fputs(message, stream);  // never a format string again: '%' in a path prints unchanged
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
    fflush(stderr);
    EndWith(g_fatalMessage, stdout);
}

void CheckCudaResult(int code, const char* file, int line) {
    if (code == 0) return;
    snprintf(g_fatalMessage, sizeof g_fatalMessage, "Cuda driver error %x in file '%s' in line %i.\n",
             (unsigned)code, file, line);
    fflush(stdout);
    EndWith(g_fatalMessage, stderr);
}
