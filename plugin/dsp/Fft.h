#pragma once

#include "SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>
#include <utility>
#include <vector>

// Marks the inner loops that must vectorise. They are kept out of line: compiled on their
// own, their restrict-qualified loops vectorise; inlined into the loops that call them,
// compilers lose track of the restrict qualifiers and leave them scalar.
#if defined (_MSC_VER)
 #define QUENZA_VECTOR_KERNEL __declspec (noinline)
#else
 #define QUENZA_VECTOR_KERNEL __attribute__ ((noinline))
#endif

namespace fftdetail
{
    // Butterflies run in chunks of a fixed length (one SSE register's worth: 4 floats, 2
    // doubles) so that the compiler turns each chunk into vector instructions at every
    // optimisation level. The AVX copies of the kernels run chunks of twice that length.
    template <typename T>
    inline constexpr int32_t chunk = static_cast<int32_t> (16 / sizeof (T));

    template <typename T>
    inline constexpr int32_t wideChunk = static_cast<int32_t> (32 / sizeof (T));

    // The kernels below take their twiddles either one per butterfly (w[k]) or one for all
    // (w[0]); with `conjugateInput` they read every imaginary part negated, which is how the
    // inverse transform's conjugation of its input enters the first sweep.
    template <typename T, bool perButterfly>
    inline T twiddle (const T* w, int32_t k) noexcept  { return w[perButterfly ? k : 0]; }

    template <typename T, bool conjugateInput>
    inline T imag (const T* x, int32_t k) noexcept  { return conjugateInput ? -x[k] : x[k]; }

    // One radix-2 stage over `count` butterflies: p[k] and q[k] with the twiddle w.
    template <typename T, bool perButterfly, bool conjugateInput>
    inline void butterfly (T* __restrict pr, T* __restrict pi, T* __restrict qr, T* __restrict qi,
                           const T* __restrict wr, const T* __restrict wi, int32_t k) noexcept
    {
        const T cr = twiddle<T, perButterfly> (wr, k);
        const T ci = twiddle<T, perButterfly> (wi, k);
        const T xi = imag<T, conjugateInput> (qi, k);
        const T tr = qr[k] * cr - xi * ci;
        const T ti = qr[k] * ci + xi * cr;
        const T yi = imag<T, conjugateInput> (pi, k);
        qr[k] = pr[k] - tr;
        qi[k] = yi - ti;
        pr[k] = pr[k] + tr;
        pi[k] = yi + ti;
    }

    template <typename T, bool perButterfly, bool conjugateInput, int32_t width>
    QUENZA_ALWAYS_INLINE void butterfliesIn (T* __restrict pr, T* __restrict pi, T* __restrict qr, T* __restrict qi,
                                             const T* __restrict wr, const T* __restrict wi, int32_t count) noexcept
    {
        int32_t k0 = 0;

        for (; k0 + width <= count; k0 += width)
            for (int32_t l = 0; l < width; ++l)
                butterfly<T, perButterfly, conjugateInput> (pr, pi, qr, qi, wr, wi, k0 + l);

        for (int32_t k = k0; k < count; ++k)
            butterfly<T, perButterfly, conjugateInput> (pr, pi, qr, qi, wr, wi, k);
    }

    template <typename T, bool perButterfly, bool conjugateInput>
    QUENZA_VECTOR_KERNEL void butterflies (T* __restrict pr, T* __restrict pi, T* __restrict qr, T* __restrict qi,
                                        const T* __restrict wr, const T* __restrict wi, int32_t count) noexcept
    {
        butterfliesIn<T, perButterfly, conjugateInput, chunk<T>> (pr, pi, qr, qi, wr, wi, count);
    }

   #if QUENZA_X86_DISPATCH
    // The same butterflies in AVX registers: the same operations in the same order on each
    // value (no fused multiply-add), so the results are the same to the last bit.
    template <typename T, bool perButterfly, bool conjugateInput>
    QUENZA_TARGET_AVX QUENZA_VECTOR_KERNEL void butterfliesAvx (T* __restrict pr, T* __restrict pi, T* __restrict qr, T* __restrict qi,
                                                               const T* __restrict wr, const T* __restrict wi, int32_t count) noexcept
    {
        butterfliesIn<T, perButterfly, conjugateInput, wideChunk<T>> (pr, pi, qr, qi, wr, wi, count);
    }
   #endif

    // re[k] = re[k] * scale and im[k] = -im[k] * scale.
    template <typename T>
    inline void scaleConjugated (T* __restrict re, T* __restrict im, T scale, int32_t k) noexcept
    {
        re[k] = re[k] * scale;
        im[k] = -im[k] * scale;
    }

    template <typename T>
    QUENZA_VECTOR_KERNEL void conjugateAndScale (T* __restrict re, T* __restrict im, T scale, int32_t count) noexcept
    {
        int32_t k0 = 0;

        for (; k0 + chunk<T> <= count; k0 += chunk<T>)
            for (int32_t l = 0; l < chunk<T>; ++l)
                scaleConjugated (re, im, scale, k0 + l);

        for (int32_t k = k0; k < count; ++k)
            scaleConjugated (re, im, scale, k);
    }

    // Two consecutive radix-2 stages in one sweep over four runs of values. The first stage
    // pairs p1 with q1 and p2 with q2 (twiddle w1); the second pairs the two upper results
    // (twiddle w2) and the two lower results (twiddle w3). Every butterfly is the one the two
    // stages would compute one after the other; only the order of visits changes, so memory is
    // crossed half as often.
    template <typename T, bool perButterfly, bool conjugateInput>
    inline void butterflyPair (T* __restrict p1r, T* __restrict p1i, T* __restrict q1r, T* __restrict q1i,
                               T* __restrict p2r, T* __restrict p2i, T* __restrict q2r, T* __restrict q2i,
                               const T* __restrict w1r, const T* __restrict w1i,
                               const T* __restrict w2r, const T* __restrict w2i,
                               const T* __restrict w3r, const T* __restrict w3i, int32_t k) noexcept
    {
        const T c1 = twiddle<T, perButterfly> (w1r, k), s1 = twiddle<T, perButterfly> (w1i, k);
        const T c2 = twiddle<T, perButterfly> (w2r, k), s2 = twiddle<T, perButterfly> (w2i, k);
        const T c3 = twiddle<T, perButterfly> (w3r, k), s3 = twiddle<T, perButterfly> (w3i, k);

        const T x1i = imag<T, conjugateInput> (p1i, k), y1i = imag<T, conjugateInput> (q1i, k);
        const T x2i = imag<T, conjugateInput> (p2i, k), y2i = imag<T, conjugateInput> (q2i, k);

        const T t1r = q1r[k] * c1 - y1i * s1;
        const T t1i = q1r[k] * s1 + y1i * c1;
        const T a1r = p1r[k] + t1r, a1i = x1i + t1i;
        const T b1r = p1r[k] - t1r, b1i = x1i - t1i;

        const T t2r = q2r[k] * c1 - y2i * s1;
        const T t2i = q2r[k] * s1 + y2i * c1;
        const T a2r = p2r[k] + t2r, a2i = x2i + t2i;
        const T b2r = p2r[k] - t2r, b2i = x2i - t2i;

        const T t3r = a2r * c2 - a2i * s2;
        const T t3i = a2r * s2 + a2i * c2;
        p2r[k] = a1r - t3r;
        p2i[k] = a1i - t3i;
        p1r[k] = a1r + t3r;
        p1i[k] = a1i + t3i;

        const T t4r = b2r * c3 - b2i * s3;
        const T t4i = b2r * s3 + b2i * c3;
        q2r[k] = b1r - t4r;
        q2i[k] = b1i - t4i;
        q1r[k] = b1r + t4r;
        q1i[k] = b1i + t4i;
    }

    template <typename T, bool perButterfly, bool conjugateInput, int32_t width>
    QUENZA_ALWAYS_INLINE void butterflyPairsIn (T* __restrict p1r, T* __restrict p1i, T* __restrict q1r, T* __restrict q1i,
                                                T* __restrict p2r, T* __restrict p2i, T* __restrict q2r, T* __restrict q2i,
                                                const T* __restrict w1r, const T* __restrict w1i,
                                                const T* __restrict w2r, const T* __restrict w2i,
                                                const T* __restrict w3r, const T* __restrict w3i, int32_t count) noexcept
    {
        int32_t k0 = 0;

        for (; k0 + width <= count; k0 += width)
            for (int32_t l = 0; l < width; ++l)
                butterflyPair<T, perButterfly, conjugateInput> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                                w1r, w1i, w2r, w2i, w3r, w3i, k0 + l);

        for (int32_t k = k0; k < count; ++k)
            butterflyPair<T, perButterfly, conjugateInput> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                            w1r, w1i, w2r, w2i, w3r, w3i, k);
    }

    template <typename T, bool perButterfly, bool conjugateInput>
    QUENZA_VECTOR_KERNEL void butterflyPairs (T* __restrict p1r, T* __restrict p1i, T* __restrict q1r, T* __restrict q1i,
                                           T* __restrict p2r, T* __restrict p2i, T* __restrict q2r, T* __restrict q2i,
                                           const T* __restrict w1r, const T* __restrict w1i,
                                           const T* __restrict w2r, const T* __restrict w2i,
                                           const T* __restrict w3r, const T* __restrict w3i, int32_t count) noexcept
    {
        butterflyPairsIn<T, perButterfly, conjugateInput, chunk<T>> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                                     w1r, w1i, w2r, w2i, w3r, w3i, count);
    }

   #if QUENZA_X86_DISPATCH
    template <typename T, bool perButterfly, bool conjugateInput>
    QUENZA_TARGET_AVX QUENZA_VECTOR_KERNEL void butterflyPairsAvx (T* __restrict p1r, T* __restrict p1i, T* __restrict q1r, T* __restrict q1i,
                                                                  T* __restrict p2r, T* __restrict p2i, T* __restrict q2r, T* __restrict q2i,
                                                                  const T* __restrict w1r, const T* __restrict w1i,
                                                                  const T* __restrict w2r, const T* __restrict w2i,
                                                                  const T* __restrict w3r, const T* __restrict w3i, int32_t count) noexcept
    {
        butterflyPairsIn<T, perButterfly, conjugateInput, wideChunk<T>> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                                         w1r, w1i, w2r, w2i, w3r, w3i, count);
    }
   #endif

   #if QUENZA_X86_DISPATCH
    // An 8 x 8 transposition of AVX rows: column c of r0 ... r7 ends in r[c].
    QUENZA_TARGET_AVX inline void transpose8 (__m256* r) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (r[0], r[1]), t1 = _mm256_unpackhi_ps (r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps (r[2], r[3]), t3 = _mm256_unpackhi_ps (r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps (r[4], r[5]), t5 = _mm256_unpackhi_ps (r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps (r[6], r[7]), t7 = _mm256_unpackhi_ps (r[6], r[7]);
        const __m256 s0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), s1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 s2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)), s3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 s4 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (1, 0, 1, 0)), s5 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 s6 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (1, 0, 1, 0)), s7 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (3, 2, 3, 2));
        r[0] = _mm256_permute2f128_ps (s0, s4, 0x20);
        r[1] = _mm256_permute2f128_ps (s1, s5, 0x20);
        r[2] = _mm256_permute2f128_ps (s2, s6, 0x20);
        r[3] = _mm256_permute2f128_ps (s3, s7, 0x20);
        r[4] = _mm256_permute2f128_ps (s0, s4, 0x31);
        r[5] = _mm256_permute2f128_ps (s1, s5, 0x31);
        r[6] = _mm256_permute2f128_ps (s2, s6, 0x31);
        r[7] = _mm256_permute2f128_ps (s3, s7, 0x31);
    }

    /*  The bit-reversal permutation of 2^order floats (order at least 6) in tiles of 8 x 8:
        index (a, m, b), with a the high and b the low three bits, goes to (rev b, rev m, rev a),
        so tile m (rows a of 8 values, 2^(order - 3) apart) and tile rev m trade their values
        transposed, with rows and columns both taken in reversed order. The rows are loaded in
        reversed order, transposed in registers and stored to the reversed rows: values only
        move, so the result is the plain permutation's.
    */
    QUENZA_TARGET_AVX QUENZA_VECTOR_KERNEL inline void bitReverseTilesAvx (float* x, int32_t order, const int32_t* rev) noexcept
    {
        static constexpr int32_t reverse3[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
        const int32_t middleCount = int32_t { 1 } << (order - 6);
        const auto rowStride = (size_t) 1 << (order - 3);

        for (int32_t m = 0; m < middleCount; ++m)
        {
            const int32_t partner = rev[m << 3] >> 3;

            if (partner < m)
                continue;

            float* tileM = x + ((size_t) m << 3);
            float* tileP = x + ((size_t) partner << 3);
            __m256 fromM[8], fromP[8];

            for (int32_t r = 0; r < 8; ++r)
            {
                fromM[r] = _mm256_loadu_ps (tileM + (size_t) reverse3[r] * rowStride);
                fromP[r] = _mm256_loadu_ps (tileP + (size_t) reverse3[r] * rowStride);
            }

            transpose8 (fromM);
            transpose8 (fromP);

            for (int32_t c = 0; c < 8; ++c)
            {
                _mm256_storeu_ps (tileM + (size_t) reverse3[c] * rowStride, fromP[c]);
                _mm256_storeu_ps (tileP + (size_t) reverse3[c] * rowStride, fromM[c]);
            }
        }
    }
   #endif

    // A 4 x 4 transposition of doubles: column c of r0 ... r3 ends in out[c].
    QUENZA_TARGET_AVX inline void transpose4 (__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d* out) noexcept
    {
        const __m256d t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
        out[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        out[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        out[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        out[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }

    // An 8 x 8 tile of doubles (rows rowStride apart) with its rows taken in the order of
    // three reversed bits, transposed: out[2c] and out[2c + 1] hold column c.
    QUENZA_TARGET_AVX inline void loadReversedTransposed (const double* tile, size_t rowStride, __m256d* out) noexcept
    {
        static constexpr int32_t reverse3[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
        __m256d lo[8], hi[8];

        for (int32_t r = 0; r < 8; ++r)
        {
            lo[r] = _mm256_loadu_pd (tile + (size_t) reverse3[r] * rowStride);
            hi[r] = _mm256_loadu_pd (tile + (size_t) reverse3[r] * rowStride + 4);
        }

        __m256d t[4];
        transpose4 (lo[0], lo[1], lo[2], lo[3], t);      // columns 0 ... 3, rows 0 ... 3
        for (int32_t c = 0; c < 4; ++c) out[2 * c] = t[c];
        transpose4 (lo[4], lo[5], lo[6], lo[7], t);      // columns 0 ... 3, rows 4 ... 7
        for (int32_t c = 0; c < 4; ++c) out[2 * c + 1] = t[c];
        transpose4 (hi[0], hi[1], hi[2], hi[3], t);      // columns 4 ... 7, rows 0 ... 3
        for (int32_t c = 0; c < 4; ++c) out[2 * (c + 4)] = t[c];
        transpose4 (hi[4], hi[5], hi[6], hi[7], t);      // columns 4 ... 7, rows 4 ... 7
        for (int32_t c = 0; c < 4; ++c) out[2 * (c + 4) + 1] = t[c];
    }

    // The same permutation as bitReverseTilesAvx for doubles: a tile row of 8 doubles is a
    // cache line, held in two registers, and the 8 x 8 transposition is done as four of 4 x 4.
    QUENZA_TARGET_AVX QUENZA_VECTOR_KERNEL inline void bitReverseTilesAvx (double* x, int32_t order, const int32_t* rev) noexcept
    {
        static constexpr int32_t reverse3[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
        const int32_t middleCount = int32_t { 1 } << (order - 6);
        const auto rowStride = (size_t) 1 << (order - 3);

        for (int32_t m = 0; m < middleCount; ++m)
        {
            const int32_t partner = rev[m << 3] >> 3;

            if (partner < m)
                continue;

            double* tileM = x + ((size_t) m << 3);
            double* tileP = x + ((size_t) partner << 3);
            __m256d fromM[16], fromP[16];
            loadReversedTransposed (tileM, rowStride, fromM);
            loadReversedTransposed (tileP, rowStride, fromP);

            for (int32_t c = 0; c < 8; ++c)
            {
                double* rowM = tileM + (size_t) reverse3[c] * rowStride;
                double* rowP = tileP + (size_t) reverse3[c] * rowStride;
                _mm256_storeu_pd (rowM, fromP[2 * c]);
                _mm256_storeu_pd (rowM + 4, fromP[2 * c + 1]);
                _mm256_storeu_pd (rowP, fromM[2 * c]);
                _mm256_storeu_pd (rowP + 4, fromM[2 * c + 1]);
            }
        }
    }

    // The kernels above, in the AVX copy when `wide` is set (and the build has one).
    template <typename T, bool perButterfly, bool conjugateInput>
    inline void runButterflies (bool wide, T* pr, T* pi, T* qr, T* qi, const T* wr, const T* wi, int32_t count) noexcept
    {
       #if QUENZA_X86_DISPATCH
        if (wide)
            return butterfliesAvx<T, perButterfly, conjugateInput> (pr, pi, qr, qi, wr, wi, count);
       #endif
        (void) wide;
        butterflies<T, perButterfly, conjugateInput> (pr, pi, qr, qi, wr, wi, count);
    }

    template <typename T, bool perButterfly, bool conjugateInput>
    inline void runButterflyPairs (bool wide, T* p1r, T* p1i, T* q1r, T* q1i, T* p2r, T* p2i, T* q2r, T* q2i,
                                   const T* w1r, const T* w1i, const T* w2r, const T* w2i,
                                   const T* w3r, const T* w3i, int32_t count) noexcept
    {
       #if QUENZA_X86_DISPATCH
        if (wide)
            return butterflyPairsAvx<T, perButterfly, conjugateInput> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                                       w1r, w1i, w2r, w2i, w3r, w3i, count);
       #endif
        (void) wide;
        butterflyPairs<T, perButterfly, conjugateInput> (p1r, p1i, q1r, q1i, p2r, p2i, q2r, q2i,
                                                         w1r, w1i, w2r, w2i, w3r, w3i, count);
    }
}

/** In-place complex radix-2 FFT (decimation in time) on separate real and imaginary arrays,
    with precomputed twiddle and bit-reversal tables.

    forward computes X[m] = sum x[n] e^(-2 pi i n m / N) without scaling; inverse conjugates,
    transforms forward, conjugates and multiplies by 1/N, which gives
    x[n] = (1/N) sum X[m] e^(+2 pi i n m / N). Every butterfly is the textbook loop's (the
    twiddle cosTable[k * stride], sinTable[k * stride], in T arithmetic), so the results are
    those of that loop to the last bit; only the order of visits differs: two stages per
    sweep, the first stages before the permutation, the long stages of large transforms after
    the short ones have run block by block, and each stage's twiddles read from a contiguous
    copy.

    forward and inverse allocate nothing and touch only the arrays they are given, so one
    instance may serve one thread at a time without any other set-up than init.
*/
template <typename T>
struct RadixTwoFft
{
    std::vector<T> cosTable;          // size/2 entries: cos (-2 pi k / size)
    std::vector<T> sinTable;          // size/2 entries: sin (-2 pi k / size)
    std::vector<int32_t> bitReverse;  // size entries: i with its `order` low bits reversed
    int32_t size = 0;
    int32_t order = 0;

    // The twiddles of the stage with half-length h (h < size/2) are cosTable[k * size / (2h)],
    // copied to entries h ... 2h - 1 here so that a stage reads them one after the other. The
    // last stage reads cosTable and sinTable directly.
    std::vector<T> stageCos;
    std::vector<T> stageSin;

    /** Whether the butterflies run in AVX registers; init sets it where the machine has them.
        Either way the results are the same to the last bit.
    */
    bool useAvx = false;

    /** Sets the length to 2^order (order clamped to 1 ... 30) and builds the tables. */
    void init (int32_t newOrder)
    {
        order = std::clamp (newOrder, int32_t { 1 }, int32_t { 30 });
        size = int32_t { 1 } << order;

        const auto half = static_cast<size_t> (size / 2);
        cosTable.assign (half, T {});
        sinTable.assign (half, T {});

        for (size_t k = 0; k < half; ++k)
        {
            const double angle = (static_cast<double> (k) * -2.0 * std::numbers::pi) / static_cast<double> (size);
            cosTable[k] = static_cast<T> (std::cos (angle));
            sinTable[k] = static_cast<T> (std::sin (angle));
        }

        bitReverse.assign (static_cast<size_t> (size), 0);

        for (int32_t i = 0; i < size; ++i)
        {
            int32_t reversed = 0;

            for (int32_t bit = 0; bit < order; ++bit)
                if ((i & (int32_t { 1 } << bit)) != 0)
                    reversed |= int32_t { 1 } << (order - 1 - bit);

            bitReverse[static_cast<size_t> (i)] = reversed;
        }

        useAvx = simd_dispatch::hasAvx();
        stageCos.assign (half, T {});
        stageSin.assign (half, T {});

        for (int32_t h = 1; h < size / 2; h *= 2)
        {
            const int32_t stride = size / (2 * h);

            for (int32_t k = 0; k < h; ++k)
            {
                stageCos[static_cast<size_t> (h + k)] = cosTable[static_cast<size_t> (k * stride)];
                stageSin[static_cast<size_t> (h + k)] = sinTable[static_cast<size_t> (k * stride)];
            }
        }
    }

    /** In-place forward transform of `size` complex values. */
    void forward (T* re, T* im) const noexcept
    {
        transform<false> (re, im);
    }

    /** In-place inverse transform of `size` complex values, including the factor 1/size. */
    void inverse (T* re, T* im) const noexcept
    {
        if (size < 2)
            return;

        // Conjugate, transform forward, conjugate again and scale. The first conjugation is
        // read into the first sweep of the transform.
        transform<true> (re, im);

        fftdetail::conjugateAndScale (re, im, T (1) / static_cast<T> (size), size);
    }

private:
    // Up to this many values per array a transform stays in the first-level cache. Longer ones
    // run their stages up to this length block by block before the longer stages sweep the
    // whole array.
    static constexpr int32_t blockLength = static_cast<int32_t> (16384 / sizeof (T));
    static constexpr int32_t outerBlockLength = static_cast<int32_t> (131072 / sizeof (T));

    const T* twiddleCos (int32_t h) const noexcept  { return 2 * h == size ? cosTable.data() : stageCos.data() + h; }
    const T* twiddleSin (int32_t h) const noexcept  { return 2 * h == size ? sinTable.data() : stageSin.data() + h; }

    /*  The butterflies of a stage do not depend on where their values sit, so the first stages
        run before the bit-reversal permutation, on the values in natural order, and the rest
        after it. In natural order the stage of half-length h pairs index n with n + size/(2h)
        in each of h segments of size/h values, and all butterflies of segment t share one
        twiddle: entry reverse(t) * size/(2h) of the tables, reverse(t) being t's lowest log2 h
        bits in reverse order. Early stages thus run over long contiguous runs with a constant
        twiddle, late stages (after the permutation) over contiguous twiddles: both vectorise.
    */
    template <bool conjugateInput>
    void transform (T* re, T* im) const noexcept
    {
        if (size < 2)
            return;

        const int32_t naturalStages = size <= blockLength ? std::max (order / 2, int32_t { 1 })
                                                          : int32_t { 2 };

        runNaturalStages<conjugateInput> (re, im, naturalStages);
        permute (re, im);

        if (naturalStages < order)
            runReversedStages (re, im, int32_t { 1 } << naturalStages);
    }

    size_t naturalTwiddle (int32_t h, int32_t hBits, int32_t segment) const noexcept
    {
        const int32_t reversed = bitReverse[static_cast<size_t> (segment)] >> (order - hBits);
        return static_cast<size_t> (reversed * (size / (2 * h)));
    }

    template <bool conjugateInput>
    void naturalPair (T* re, T* im, int32_t h, int32_t hBits) const noexcept
    {
        const int32_t length = size / h;
        const int32_t quarter = length / 4;

        for (int32_t t = 0; t < h; ++t)
        {
            const int32_t base = t * length;
            const size_t w1 = naturalTwiddle (h, hBits, t);
            const size_t w2 = naturalTwiddle (2 * h, hBits + 1, 2 * t);
            const size_t w3 = naturalTwiddle (2 * h, hBits + 1, 2 * t + 1);

            fftdetail::runButterflyPairs<T, false, conjugateInput> (useAvx,
                re + base, im + base, re + base + 2 * quarter, im + base + 2 * quarter,
                re + base + quarter, im + base + quarter, re + base + 3 * quarter, im + base + 3 * quarter,
                &cosTable[w1], &sinTable[w1], &cosTable[w2], &sinTable[w2], &cosTable[w3], &sinTable[w3],
                quarter);
        }
    }

    template <bool conjugateInput>
    void naturalSingle (T* re, T* im, int32_t h, int32_t hBits) const noexcept
    {
        const int32_t length = size / h;
        const int32_t half = length / 2;

        for (int32_t t = 0; t < h; ++t)
        {
            const int32_t base = t * length;
            const size_t w = naturalTwiddle (h, hBits, t);

            fftdetail::runButterflies<T, false, conjugateInput> (useAvx, re + base, im + base, re + base + half, im + base + half,
                                                                 &cosTable[w], &sinTable[w], half);
        }
    }

    // The first `count` stages in natural order, two per sweep; the first sweep reads the input
    // conjugated when asked to.
    template <bool conjugateInput>
    void runNaturalStages (T* re, T* im, int32_t count) const noexcept
    {
        if (count < 2)
        {
            naturalSingle<conjugateInput> (re, im, 1, 0);
            return;
        }

        naturalPair<conjugateInput> (re, im, 1, 0);

        int32_t done = 2;

        for (; done + 2 <= count; done += 2)
            naturalPair<false> (re, im, int32_t { 1 } << done, done);

        if (done < count)
            naturalSingle<false> (re, im, int32_t { 1 } << done, done);
    }

    // Stages of half-lengths firstHalf, 2 firstHalf, ... lastHalf in bit-reversed order over
    // the values [begin, end), two per sweep while at least two are left.
    void reversedStages (T* re, T* im, int32_t begin, int32_t end, int32_t firstHalf, int32_t lastHalf) const noexcept
    {
        int32_t h = firstHalf;

        for (; 2 * h <= lastHalf; h *= 4)
        {
            const T* w1r = twiddleCos (h);
            const T* w1i = twiddleSin (h);
            const T* w2r = twiddleCos (2 * h);
            const T* w2i = twiddleSin (2 * h);

            for (int32_t s = begin; s < end; s += 4 * h)
                fftdetail::runButterflyPairs<T, true, false> (useAvx, re + s, im + s, re + s + h, im + s + h,
                                                           re + s + 2 * h, im + s + 2 * h, re + s + 3 * h, im + s + 3 * h,
                                                           w1r, w1i, w2r, w2i, w2r + h, w2i + h, h);
        }

        if (h <= lastHalf)
            for (int32_t s = begin; s < end; s += 2 * h)
                fftdetail::runButterflies<T, true, false> (useAvx, re + s, im + s, re + s + h, im + s + h,
                                                           twiddleCos (h), twiddleSin (h), h);
    }

    // The stages after the permutation: those up to half a first-level block block by block,
    // then those up to half a second-level block (a few hundred kilobytes, within the
    // second-level cache) block by block, then the rest over the whole array. A stage of
    // half-length h combines values within runs of 2h only, so each block can run its stages
    // on its own.
    void runReversedStages (T* re, T* im, int32_t firstHalf) const noexcept
    {
        const int32_t block = std::min (size, blockLength);
        const int32_t outer = std::min (size, outerBlockLength);

        if (firstHalf < block)
            for (int32_t begin = 0; begin < size; begin += block)
                reversedStages (re, im, begin, begin + block, firstHalf, block / 2);

        if (block < outer)
            for (int32_t begin = 0; begin < size; begin += outer)
                reversedStages (re, im, begin, begin + outer, std::max (block, firstHalf), outer / 2);

        if (outer < size)
            reversedStages (re, im, 0, size, std::max (outer, firstHalf), size / 2);
    }

    // Calls exchange (i, j) once for every pair i < j = bitReverse[i]. Indices are visited in
    // tiles: i = (a, m, b) with a the high and b the low `tileBits` bits, whose partners
    // (rev b, rev m, rev a) form the tile of rev m. A tile thus touches a few whole cache
    // lines, and a tile whose m differs from rev m pairs with its partner tile wholesale,
    // without a test per index.
    template <typename Exchange>
    void forEachReversedPair (int32_t tileBits, Exchange&& exchange) const noexcept
    {
        const int32_t* rev = bitReverse.data();

        if (order < 2 * tileBits)
        {
            for (int32_t i = 0; i < size; ++i)
                if (rev[i] > i)
                    exchange (i, rev[i]);

            return;
        }

        const int32_t tile = int32_t { 1 } << tileBits;
        const int32_t middleCount = int32_t { 1 } << (order - 2 * tileBits);
        const int32_t highShift = order - tileBits;

        for (int32_t m = 0; m < middleCount; ++m)
        {
            const int32_t partner = rev[m << tileBits] >> tileBits;

            if (partner < m)
                continue;

            for (int32_t a = 0; a < tile; ++a)
            {
                const int32_t row = (a << highShift) | (m << tileBits);

                for (int32_t b = 0; b < tile; ++b)
                {
                    const int32_t i = row | b;

                    if (partner > m || rev[i] > i)
                        exchange (i, rev[i]);
                }
            }
        }
    }

    // The bit-reversal permutation. Small transforms move both arrays in one walk. Large ones
    // move one array after the other in tiles of whole cache lines: walking both at once puts
    // twice as many lines of a tile into the same cache set (the arrays are usually aligned
    // alike), which thrashes. With AVX whole tiles move through registers.
    void permute (T* re, T* im) const noexcept
    {
       #if QUENZA_X86_DISPATCH
        if (useAvx && order >= 6)
        {
            for (T* x : { re, im })
                fftdetail::bitReverseTilesAvx (x, order, bitReverse.data());

            return;
        }
       #endif

        if (size <= blockLength)
        {
            forEachReversedPair (2, [re, im] (int32_t i, int32_t j) noexcept
            {
                std::swap (re[i], re[j]);
                std::swap (im[i], im[j]);
            });

            return;
        }

        for (T* x : { re, im })
            forEachReversedPair (3, [x] (int32_t i, int32_t j) noexcept { std::swap (x[i], x[j]); });
    }
};
