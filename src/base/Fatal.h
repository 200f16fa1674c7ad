// Ending the process on failure: FatalError for the program's own messages, CheckCudaCall for
// runtime calls.
#pragma once

#include <cstddef>

// Prints the formatted message (at most 131072 bytes) on standard error (after flushing standard
// output, so both read in order), flushes, exits with 1.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Tests and fuzzers take control back instead of losing the process: the handler receives the
// formatted message and must not return (it throws or jumps). Null restores the default.
typedef void (*FatalErrorHandler)(const char* message);
void SetFatalErrorHandler(FatalErrorHandler handler);

// Ends the process with "Cuda driver error %x in file '%s' in line %i.\n" on standard error
// when code is not 0.
void CheckCudaResult(int code, const char* file, int line);
#define CheckCudaCall(call) CheckCudaResult((call), __FILE__, __LINE__)

// The same for a call on one named device array: the message names it and its size,
// "Cuda driver error 2 in file '...' in line 40 (cudaPackedTriangles, 8000 bytes).\n".
void CheckCudaResultFor(int code, const char* file, int line, const char* array, size_t bytes);
#define CheckCudaCallFor(call, array, bytes) CheckCudaResultFor((call), __FILE__, __LINE__, (array), (bytes))
