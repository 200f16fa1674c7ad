// How the programs set up their own process before any work: the same for trivista,
// trivista-render and the benchmarks' measured starts, so a benchmark measures what a user gets.
#pragma once

// libgomp reads its settings once, before main, and by default its idle workers spin: on a busy
// machine the spinning threads take the cores the working ones need (a cached start-up of a 1M
// model took 3-4x longer). The process restarts itself once with sleeping workers; a user's own
// OMP_WAIT_POLICY or GOMP_SPINCOUNT is kept, and a failed restart just runs on.
void PreferSleepingOpenMPWorkers(char** argv);

// glibc raises its mmap threshold when the first large block is freed; blocks below the raised
// threshold then come from the heap, fragment it and stay resident after they are freed (the
// build's temporaries, Mesa's per-frame buffer). A fixed threshold keeps large blocks in their
// own mappings, returned to the system when freed.
void KeepLargeBlocksMapped();
