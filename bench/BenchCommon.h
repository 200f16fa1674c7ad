// Small pieces the benchmarks share: a clock and a way to hush the program's own progress lines.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The machine's load average, printed with the figures measured under it.
inline void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The processor, the instruction sets it has and the ones this build uses.
inline void PrintMachine() {
    char model[256] = "unknown";
    if (FILE* info = fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (fgets(line, sizeof line, info))
            if (!strncmp(line, "model name", 10)) {
                const char* colon = strchr(line, ':');
                if (colon) snprintf(model, sizeof model, "%s", colon + 2);
                model[strcspn(model, "\n")] = 0;
                break;
            }
        fclose(info);
    }
    const char* built =
#if defined(__AVX512F__)
        "AVX-512";
#elif defined(__AVX2__)
        "AVX2";
#else
        "SSE2";
#endif
    printf("processor: %s; has AVX2 %s, AVX-512F %s; this build: %s\n", model,
           __builtin_cpu_supports("avx2") ? "yes" : "no", __builtin_cpu_supports("avx512f") ? "yes" : "no",
           built);
}

// A line of /proc/self/status in bytes ("VmRSS", resident now; "VmHWM", the peak), 0 if absent.
inline double ProcessMemoryBytes(const char* field) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double bytes = 0;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, status))
        if (!strncmp(line, field, n) && line[n] == ':') bytes = 1024.0 * atof(line + n + 1);
    fclose(status);
    return bytes;
}

// While alive, standard output goes to /dev/null, so only the figures reach the real one.
class QuietStdout {
public:
    QuietStdout() {
        fflush(stdout);
        m_saved = dup(1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(devnull);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

// Runs this benchmark again with the given arguments in a process of its own (fresh memory,
// fresh allocator and thread pools, as a program starts) and returns what it printed on standard
// output; false when it could not run or failed.
inline bool RunSelf(const std::vector<std::string>& arguments, std::string& output) {
    fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv = {const_cast<char*>("bench")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    output.clear();
    char block[256];
    ssize_t n;
    while ((n = read(fds[0], block, sizeof block)) > 0) output.append(block, (size_t)n);
    close(fds[0]);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
