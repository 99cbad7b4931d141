// FluidSynth as Debian builds it runs its effects stage (reverb, chorus) in an OpenMP parallel
// region that asks for exactly one thread per effects unit, and a synth has one unit. The OpenMP
// runtime allocates and frees a team record for every region of one thread, that is once for every
// block the synth renders: malloc and free on the audio thread, where nothing may allocate.
//
// A region that asks for one thread is the same as running its body once on the calling thread:
// work-sharing loops and barriers met outside a team bind to the calling thread alone. The
// runtime's entry point for a region is defined here, so that the dynamic linker binds the
// synth's calls to it: a region of one thread runs directly, every other region goes on to the
// runtime unchanged.

#include <dlfcn.h>

namespace
{
using ParallelRegion = void (*)(void (*)(void*), void*, unsigned, unsigned);

// Looked up while the program loads, never on the audio thread.
const ParallelRegion runtimeParallel = reinterpret_cast<ParallelRegion>(dlsym(RTLD_NEXT, "GOMP_parallel"));
} // namespace

// Called by the synth so that this file is always linked where a synth is.
void linkOpenMpSingleThreadRegions() {}

extern "C" __attribute__((visibility("default"))) void GOMP_parallel(void (*body)(void*), void* data,
                                                                     unsigned numThreads, unsigned flags)
{
    if (numThreads == 1 || runtimeParallel == nullptr)
    {
        body(data);
        return;
    }
    runtimeParallel(body, data, numThreads, flags);
}
