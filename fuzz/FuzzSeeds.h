// Seed corpora made in code: with $TRIVISTA_FUZZ_SEEDS set, a fuzzer writes its seeds there and
// ends instead of fuzzing.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// name -> bytes
using Seeds = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] inline void WriteSeedsAndExit(const char* dir, const Seeds& seeds) {
    mkdir(dir, 0755);
    for (const auto& seed : seeds) {
        const std::string path = std::string(dir) + "/" + seed.first;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(seed.second.data(), 1, seed.second.size(), f) != seed.second.size()) {
            perror(path.c_str());
            exit(1);
        }
        fclose(f);
    }
    fprintf(stderr, "%zu seeds written to %s\n", seeds.size(), dir);
    exit(0);
}
