#pragma once

// Run-time choice of wider vector instructions. The build targets plain x86-64 (SSE2), so the
// plug-in loads on any such machine; the few loops that gain from AVX or AVX2 with FMA have a
// second copy compiled for those instruction sets, taken only when the processor and the
// operating system support them. Elsewhere (other compilers or processors) only the portable
// copies exist and these queries answer false.

#if (defined (__GNUC__) || defined (__clang__)) && (defined (__x86_64__) || defined (__i386__))
 #define QUENZA_X86_DISPATCH 1
 #define QUENZA_TARGET_AVX __attribute__ ((target ("avx")))
 #define QUENZA_TARGET_AVX2_FMA __attribute__ ((target ("avx2,fma")))
 #include <immintrin.h>
#else
 #define QUENZA_X86_DISPATCH 0
#endif

#if defined (_MSC_VER)
 #define QUENZA_ALWAYS_INLINE __forceinline
#else
 #define QUENZA_ALWAYS_INLINE inline __attribute__ ((always_inline))
#endif

namespace simd_dispatch
{
    /** True when AVX instructions can run here (processor and operating system). */
    inline bool hasAvx() noexcept
    {
       #if QUENZA_X86_DISPATCH
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
       #else
        return false;
       #endif
    }

    /** True when AVX2 and FMA instructions can run here. */
    inline bool hasAvx2Fma() noexcept
    {
       #if QUENZA_X86_DISPATCH
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
       #else
        return false;
       #endif
    }
}
