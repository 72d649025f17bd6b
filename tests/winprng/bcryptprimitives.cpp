// bcryptprimitives.dll for the test bed's Wine prefix. Programs built with current Go releases
// load it from system32 at start and call its ProcessPrng for all their randomness; Windows 10
// and later have it, Wine only since 8.13. The launcher never needs it.
#include <windows.h>

// RtlGenRandom: the system's random generator, exported by advapi32 under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

// Fills data with size random bytes. Like the system's own, it never fails for a valid buffer.
extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
    constexpr SIZE_T chunkLimit = 0x10000000; // RtlGenRandom takes a ULONG length
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(size < chunkLimit ? size : chunkLimit);
        if (!SystemFunction036(data, chunk)) {
            return FALSE;
        }
        data += chunk;
        size -= chunk;
    }
    return TRUE;
}
