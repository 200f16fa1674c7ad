/*
 * Turns the environment setting, or a request made in code, into a traversal engine, and picks the
 * instruction set its packets compute with. A request in code wins; until one is made, the
 * environment is read again at each query. The requested and the active engine are separate values
 * that nothing here copies across, so whoever settles on an engine has to record it with
 * SetActiveCpuEngine.
 */
#include "CpuEngine.h"

#include <cstdlib>
#include <cstring>

#include "Fatal.h"

namespace {

// Never cleared again: after one RequestCpuEngine the environment no longer counts for
// RequestedCpuEngine.
bool g_requestSet = false;
// Chosen once, on first use: the runtime's name asks for it while the statics are initialised,
// possibly before this file's own, so a plain global could still read as zero there.
CpuPacketLanes& Lanes() {
    static CpuPacketLanes lanes = BestPacketLanes();
    return lanes;
}
CpuEngine g_requested = CPU_ENGINE_PLAIN;
CpuEngine g_active = CPU_ENGINE_PLAIN;

CpuEngine DefaultEngine() { return CpuPacketsBuilt() ? CPU_ENGINE_PACKET : CPU_ENGINE_ORDERED; }

// False when the setting names no engine.
bool ParseEngine(const char* setting, CpuEngine& engine) {
    // Set before any test, so an unknown name still leaves the default here; RequestedCpuEngine,
    // which ignores the result, depends on that.
    engine = DefaultEngine();
    if (!setting || !*setting) return true;
    if (!strcmp(setting, "plain")) engine = CPU_ENGINE_PLAIN;
    else if (!strcmp(setting, "ordered")) engine = CPU_ENGINE_ORDERED;
    else if (!strcmp(setting, "packet")) engine = CPU_ENGINE_PACKET;
    else return false;
    // Without AVX2 the packet engine is not built: the nearest-first one is the next best.
    if (engine == CPU_ENGINE_PACKET && !CpuPacketsBuilt()) engine = CPU_ENGINE_ORDERED;
    return true;
}

}  // namespace

bool CpuPacketsBuilt() {
#if defined(__AVX2__)  // as PacketTraversal.h
    return true;
#else
    return false;
#endif
}

CpuEngine RequestedCpuEngine() {
    if (g_requestSet) return g_requested;
    CpuEngine engine;
    ParseEngine(getenv("TRIVISTA_CPU_ENGINE"), engine);
    return engine;
}

void CheckCpuEngineSetting() {
    const char* setting = getenv("TRIVISTA_CPU_ENGINE");
    CpuEngine engine;
    if (!ParseEngine(setting, engine))
        FatalError("TRIVISTA_CPU_ENGINE must be \"plain\", \"ordered\" or \"packet\", not \"%s\".\n",
                   setting);
}

void RequestCpuEngine(CpuEngine engine) {
    // The same fallback as in ParseEngine, so g_requested never names a packet engine this build
    // lacks.
    if (engine == CPU_ENGINE_PACKET && !CpuPacketsBuilt()) engine = CPU_ENGINE_ORDERED;
    g_requested = engine;
    g_requestSet = true;
}

CpuEngine ActiveCpuEngine() { return g_active; }
void SetActiveCpuEngine(CpuEngine engine) { g_active = engine; }

const char* CpuEngineDescription(CpuEngine engine) {
    switch (engine) {
        case CPU_ENGINE_PACKET:
            switch (ActivePacketLanes()) {
                case PACKET_LANES_AVX512: return "AVX-512 packets";
                case PACKET_LANES_AVX2: return "AVX2 packets";
                default: return "portable packets";
            }
        case CPU_ENGINE_ORDERED: return "nearest-first";
        default: return "plain traversal";
    }
}

bool PacketLanesBuilt(CpuPacketLanes lanes) {
    switch (lanes) {
        case PACKET_LANES_AVX512:
#if defined(__AVX512F__)  // as PacketLanes.h
            return true;
#else
            return false;
#endif
        case PACKET_LANES_AVX2:
#if defined(__AVX2__)
            return true;
#else
            return false;
#endif
        default: return true;
    }
}

CpuPacketLanes BestPacketLanes() {
    // This can run during static initialisation, when the processor data read by
    // __builtin_cpu_supports may not be filled in yet.
    __builtin_cpu_init();
    // Widest first, and each set must be both compiled in and supported: a build with both sets,
    // on a processor with AVX2 but no AVX-512, fails here and takes AVX2 below.
    if (PacketLanesBuilt(PACKET_LANES_AVX512) && __builtin_cpu_supports("avx512f"))
        return PACKET_LANES_AVX512;
    if (PacketLanesBuilt(PACKET_LANES_AVX2) && __builtin_cpu_supports("avx2")) return PACKET_LANES_AVX2;
    return PACKET_LANES_PORTABLE;
}

CpuPacketLanes ActivePacketLanes() { return Lanes(); }

void RequestPacketLanes(CpuPacketLanes lanes) {
    // Assigns through the reference; on first use BestPacketLanes still runs, and its choice is
    // then replaced.
    if (PacketLanesBuilt(lanes)) Lanes() = lanes;
}

const char* PacketLanesName(CpuPacketLanes lanes) {
    switch (lanes) {
        case PACKET_LANES_AVX512: return "AVX-512";
        case PACKET_LANES_AVX2: return "AVX2";
        default: return "portable";
    }
}
