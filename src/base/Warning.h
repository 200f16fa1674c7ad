// Warnings: a line on standard error that the program goes on after (a skipped part of a
// model, a cache that cannot be written). Progress and reports stay on standard output.
#pragma once

// Prints the formatted message and a line end on standard error; standard output is flushed
// first so that both streams read in order on one terminal.
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
