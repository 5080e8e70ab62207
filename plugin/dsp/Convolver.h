#pragma once

#include "Fft.h"
#include "SimdDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

/** A kernel cut into partitions of 1024 samples and stored as the spectra of those partitions
    zero-filled to 2048 samples, in single precision. A real signal's spectrum is conjugate-
    symmetric, so bins 0 ... 1024 hold all of it; bins 0 and 1024 are real, and a spectrum is
    kept in 1024 complex entries, bin 0 in entry 0's real part and bin 1024 in entry 0's
    imaginary part ("packed"). Partition i is entries [i * 1040, i * 1040 + 1024) of re and im
    (PartitionedConvolver::spectrumStride apart); the entries between partitions stay 0.
    Only the first partitionCount partitions are meaningful; entries beyond them may still hold
    partitions of an earlier, longer kernel and are never read.
*/
struct KernelSpectrum
{
    std::vector<float> re;
    std::vector<float> im;
    int32_t partitionCount = 0;
};

namespace convolverdetail
{
    // acc[j] = (h.re x.re - h.im x.im) + acc[j] for the real part and
    // (h.im x.re + h.re x.im) + acc[j] for the imaginary part, in single precision.
    inline void multiplyAdd (float* __restrict accRe, float* __restrict accIm,
                             const float* __restrict hRe, const float* __restrict hIm,
                             const float* __restrict xRe, const float* __restrict xIm, int32_t j) noexcept
    {
        accRe[j] = (hRe[j] * xRe[j] - hIm[j] * xIm[j]) + accRe[j];
        accIm[j] = (hIm[j] * xRe[j] + hRe[j] * xIm[j]) + accIm[j];
    }

    // One partition's products added into the accumulators over `count` bins, in chunks of four
    // so that the loop vectorises.
    QUENZA_VECTOR_KERNEL inline void multiplyAddBins (float* __restrict accRe, float* __restrict accIm,
                                                      const float* __restrict hRe, const float* __restrict hIm,
                                                      const float* __restrict xRe, const float* __restrict xIm,
                                                      int32_t count) noexcept
    {
        int32_t j0 = 0;

        for (; j0 + 4 <= count; j0 += 4)
            for (int32_t l = 0; l < 4; ++l)
                multiplyAdd (accRe, accIm, hRe, hIm, xRe, xIm, j0 + l);

        for (int32_t j = j0; j < count; ++j)
            multiplyAdd (accRe, accIm, hRe, hIm, xRe, xIm, j);
    }

    // Two partitions' products added one after the other, in one sweep over the accumulators.
    inline void multiplyAddTwice (float* __restrict accRe, float* __restrict accIm,
                                  const float* __restrict h0Re, const float* __restrict h0Im,
                                  const float* __restrict x0Re, const float* __restrict x0Im,
                                  const float* __restrict h1Re, const float* __restrict h1Im,
                                  const float* __restrict x1Re, const float* __restrict x1Im, int32_t j) noexcept
    {
        const float re = (h0Re[j] * x0Re[j] - h0Im[j] * x0Im[j]) + accRe[j];
        const float im = (h0Im[j] * x0Re[j] + h0Re[j] * x0Im[j]) + accIm[j];
        accRe[j] = (h1Re[j] * x1Re[j] - h1Im[j] * x1Im[j]) + re;
        accIm[j] = (h1Im[j] * x1Re[j] + h1Re[j] * x1Im[j]) + im;
    }

    QUENZA_VECTOR_KERNEL inline void multiplyAddBinsTwice (float* __restrict accRe, float* __restrict accIm,
                                                           const float* __restrict h0Re, const float* __restrict h0Im,
                                                           const float* __restrict x0Re, const float* __restrict x0Im,
                                                           const float* __restrict h1Re, const float* __restrict h1Im,
                                                           const float* __restrict x1Re, const float* __restrict x1Im,
                                                           int32_t count) noexcept
    {
        int32_t j0 = 0;

        for (; j0 + 4 <= count; j0 += 4)
            for (int32_t l = 0; l < 4; ++l)
                multiplyAddTwice (accRe, accIm, h0Re, h0Im, x0Re, x0Im, h1Re, h1Im, x1Re, x1Im, j0 + l);

        for (int32_t j = j0; j < count; ++j)
            multiplyAddTwice (accRe, accIm, h0Re, h0Im, x0Re, x0Im, h1Re, h1Im, x1Re, x1Im, j);
    }

   #if QUENZA_X86_DISPATCH
    /** The whole spectral sum in AVX2 registers with fused multiply-adds: for each run of eight
        bins the accumulators stay in registers while every partition is added, so they are
        loaded and stored once: acc = sum over i of h[i] x[i], h[i] and x[i] being the spectra
        that hRe[i], hIm[i] and xRe[i], xIm[i] point to. count is a multiple of 16. With
        `packed`, entry 0 holds two real bins and gets the sums of their products instead.
    */
    QUENZA_TARGET_AVX2_FMA QUENZA_VECTOR_KERNEL inline void multiplyAddAllFma (float* __restrict accRe, float* __restrict accIm,
                                                                             const float* const* hRe, const float* const* hIm,
                                                                             const float* const* rowsRe, const float* const* rowsIm,
                                                                             int32_t partitions, int32_t count, bool packed) noexcept
    {
        for (int32_t j = 0; j < count; j += 16)
        {
            __m256 re0 = _mm256_setzero_ps(), im0 = _mm256_setzero_ps();
            __m256 re1 = _mm256_setzero_ps(), im1 = _mm256_setzero_ps();
            __m256 reals = _mm256_setzero_ps(), imags = _mm256_setzero_ps();   // lane 0: entry 0's two bins

            for (int32_t i = 0; i < partitions; ++i)
            {
                const float* hr = hRe[i] + j;
                const float* hi = hIm[i] + j;
                const float* xr = rowsRe[i] + j;
                const float* xi = rowsIm[i] + j;

                const __m256 hr0 = _mm256_loadu_ps (hr), hi0 = _mm256_loadu_ps (hi);
                const __m256 xr0 = _mm256_loadu_ps (xr), xi0 = _mm256_loadu_ps (xi);
                const __m256 hr1 = _mm256_loadu_ps (hr + 8), hi1 = _mm256_loadu_ps (hi + 8);
                const __m256 xr1 = _mm256_loadu_ps (xr + 8), xi1 = _mm256_loadu_ps (xi + 8);

                re0 = _mm256_fmadd_ps (hr0, xr0, re0);
                re0 = _mm256_fnmadd_ps (hi0, xi0, re0);
                im0 = _mm256_fmadd_ps (hi0, xr0, im0);
                im0 = _mm256_fmadd_ps (hr0, xi0, im0);
                re1 = _mm256_fmadd_ps (hr1, xr1, re1);
                re1 = _mm256_fnmadd_ps (hi1, xi1, re1);
                im1 = _mm256_fmadd_ps (hi1, xr1, im1);
                im1 = _mm256_fmadd_ps (hr1, xi1, im1);

                if (j == 0)
                {
                    reals = _mm256_fmadd_ps (hr0, xr0, reals);
                    imags = _mm256_fmadd_ps (hi0, xi0, imags);
                }
            }

            _mm256_storeu_ps (accRe + j, re0);
            _mm256_storeu_ps (accIm + j, im0);
            _mm256_storeu_ps (accRe + j + 8, re1);
            _mm256_storeu_ps (accIm + j + 8, im1);

            if (j == 0 && packed)
            {
                accRe[0] = _mm256_cvtss_f32 (reals);
                accIm[0] = _mm256_cvtss_f32 (imags);
            }
        }
    }
   #endif

    /** Forward split step of a real transform of 2m points computed as an m-point complex one:
        z (zRe, zIm: the transform of x[2n] + i x[2n+1]) becomes the packed spectrum of x,
        doubled, in (xRe, xIm). wRe, wIm hold e^(-i pi k / m) for k = 0 ... m/2.
    */
    QUENZA_ALWAYS_INLINE void splitForwardBin (const float* __restrict zRe, const float* __restrict zIm,
                                               float* __restrict xRe, float* __restrict xIm,
                                               const float* __restrict wRe, const float* __restrict wIm,
                                               int32_t m, int32_t k) noexcept
    {
        const float ar = zRe[k], ai = zIm[k], br = zRe[m - k], bi = zIm[m - k];
        const float er = ar + br, ei = ai - bi;      // twice the even samples' spectrum
        const float orr = ai + bi, oi = br - ar;     // twice the odd samples' spectrum
        const float tr = wRe[k] * orr - wIm[k] * oi;
        const float ti = wRe[k] * oi + wIm[k] * orr;
        xRe[k] = er + tr;
        xIm[k] = ei + ti;
        xRe[m - k] = er - tr;
        xIm[m - k] = ti - ei;
    }

    QUENZA_VECTOR_KERNEL inline void splitForward (const float* __restrict zRe, const float* __restrict zIm,
                                                   float* __restrict xRe, float* __restrict xIm,
                                                   const float* __restrict wRe, const float* __restrict wIm, int32_t m) noexcept
    {
        for (int32_t k = 1; k <= m / 2; ++k)
            splitForwardBin (zRe, zIm, xRe, xIm, wRe, wIm, m, k);

        xRe[0] = 2.0f * (zRe[0] + zIm[0]);
        xIm[0] = 2.0f * (zRe[0] - zIm[0]);
    }

    /** Inverse split step: a packed spectrum (xRe, xIm) of 2m real points becomes, doubled, the
        m-point spectrum (zRe, zIm) whose inverse transform is x[2n] + i x[2n+1].
    */
    QUENZA_ALWAYS_INLINE void splitInverseBin (const float* __restrict xRe, const float* __restrict xIm,
                                               float* __restrict zRe, float* __restrict zIm,
                                               const float* __restrict wRe, const float* __restrict wIm,
                                               int32_t m, int32_t k) noexcept
    {
        const float ar = xRe[k], ai = xIm[k], br = xRe[m - k], bi = xIm[m - k];
        const float er = ar + br, ei = ai - bi;
        const float dr = ar - br, di = ai + bi;
        const float orr = dr * wRe[k] + di * wIm[k];   // d times the conjugated twiddle
        const float oi = di * wRe[k] - dr * wIm[k];
        zRe[k] = er - oi;
        zIm[k] = ei + orr;
        zRe[m - k] = er + oi;
        zIm[m - k] = orr - ei;
    }

    QUENZA_VECTOR_KERNEL inline void splitInverse (const float* __restrict xRe, const float* __restrict xIm,
                                                   float* __restrict zRe, float* __restrict zIm,
                                                   const float* __restrict wRe, const float* __restrict wIm, int32_t m) noexcept
    {
        for (int32_t k = 1; k <= m / 2; ++k)
            splitInverseBin (xRe, xIm, zRe, zIm, wRe, wIm, m, k);

        zRe[0] = xRe[0] + xIm[0];
        zIm[0] = xRe[0] - xIm[0];
    }
}

#if QUENZA_X86_DISPATCH
namespace convolverdetail
{
    // The split steps, the unpacking of a window into even and odd samples and the packing of
    // the result in AVX2 registers, eight entries at a time; the entries paired with k (m - k)
    // are read and written in reversed runs.
    QUENZA_TARGET_AVX2_FMA inline __m256 reversed (__m256 v) noexcept
    {
        return _mm256_permutevar8x32_ps (v, _mm256_set_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
    }

    QUENZA_TARGET_AVX2_FMA QUENZA_VECTOR_KERNEL inline void splitForwardAvx2 (const float* __restrict zRe, const float* __restrict zIm,
                                                                             float* __restrict xRe, float* __restrict xIm,
                                                                             const float* __restrict wRe, const float* __restrict wIm,
                                                                             int32_t m) noexcept
    {
        for (int32_t k = 1; k + 8 <= m / 2 + 1; k += 8)
        {
            const int32_t r = m - k - 7;   // the partners of k ... k + 7, in reverse
            const __m256 ar = _mm256_loadu_ps (zRe + k), ai = _mm256_loadu_ps (zIm + k);
            const __m256 br = reversed (_mm256_loadu_ps (zRe + r)), bi = reversed (_mm256_loadu_ps (zIm + r));
            const __m256 wr = _mm256_loadu_ps (wRe + k), wi = _mm256_loadu_ps (wIm + k);

            const __m256 er = _mm256_add_ps (ar, br), ei = _mm256_sub_ps (ai, bi);
            const __m256 orr = _mm256_add_ps (ai, bi), oi = _mm256_sub_ps (br, ar);
            const __m256 tr = _mm256_fmsub_ps (wr, orr, _mm256_mul_ps (wi, oi));
            const __m256 ti = _mm256_fmadd_ps (wr, oi, _mm256_mul_ps (wi, orr));

            _mm256_storeu_ps (xRe + k, _mm256_add_ps (er, tr));
            _mm256_storeu_ps (xIm + k, _mm256_add_ps (ei, ti));
            _mm256_storeu_ps (xRe + r, reversed (_mm256_sub_ps (er, tr)));
            _mm256_storeu_ps (xIm + r, reversed (_mm256_sub_ps (ti, ei)));
        }

        xRe[0] = 2.0f * (zRe[0] + zIm[0]);
        xIm[0] = 2.0f * (zRe[0] - zIm[0]);
    }

    QUENZA_TARGET_AVX2_FMA QUENZA_VECTOR_KERNEL inline void splitInverseAvx2 (const float* __restrict xRe, const float* __restrict xIm,
                                                                             float* __restrict zRe, float* __restrict zIm,
                                                                             const float* __restrict wRe, const float* __restrict wIm,
                                                                             int32_t m) noexcept
    {
        for (int32_t k = 1; k + 8 <= m / 2 + 1; k += 8)
        {
            const int32_t r = m - k - 7;
            const __m256 ar = _mm256_loadu_ps (xRe + k), ai = _mm256_loadu_ps (xIm + k);
            const __m256 br = reversed (_mm256_loadu_ps (xRe + r)), bi = reversed (_mm256_loadu_ps (xIm + r));
            const __m256 wr = _mm256_loadu_ps (wRe + k), wi = _mm256_loadu_ps (wIm + k);

            const __m256 er = _mm256_add_ps (ar, br), ei = _mm256_sub_ps (ai, bi);
            const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_add_ps (ai, bi);
            const __m256 orr = _mm256_fmadd_ps (dr, wr, _mm256_mul_ps (di, wi));
            const __m256 oi = _mm256_fmsub_ps (di, wr, _mm256_mul_ps (dr, wi));

            _mm256_storeu_ps (zRe + k, _mm256_sub_ps (er, oi));
            _mm256_storeu_ps (zIm + k, _mm256_add_ps (ei, orr));
            _mm256_storeu_ps (zRe + r, reversed (_mm256_add_ps (er, oi)));
            _mm256_storeu_ps (zIm + r, reversed (_mm256_sub_ps (orr, ei)));
        }

        zRe[0] = xRe[0] + xIm[0];
        zIm[0] = xRe[0] - xIm[0];
    }

    /** even[n] = x[2n], odd[n] = x[2n + 1] for n < count (a multiple of 8). */
    QUENZA_TARGET_AVX2_FMA QUENZA_VECTOR_KERNEL inline void unpackAvx2 (const float* __restrict x, float* __restrict even,
                                                                       float* __restrict odd, int32_t count) noexcept
    {
        for (int32_t n = 0; n < count; n += 8)
        {
            const __m256 lo = _mm256_loadu_ps (x + 2 * n), hi = _mm256_loadu_ps (x + 2 * n + 8);
            const __m256 e = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
            const __m256 o = _mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
            _mm256_storeu_ps (even + n, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (e), _MM_SHUFFLE (3, 1, 2, 0))));
            _mm256_storeu_ps (odd + n, _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (o), _MM_SHUFFLE (3, 1, 2, 0))));
        }
    }

    /** x[2n] = even[n] * scale, x[2n + 1] = odd[n] * scale for n < count (a multiple of 8). */
    QUENZA_TARGET_AVX2_FMA QUENZA_VECTOR_KERNEL inline void packAvx2 (const float* __restrict even, const float* __restrict odd,
                                                                     float* __restrict x, float scale, int32_t count) noexcept
    {
        const __m256 s = _mm256_set1_ps (scale);

        for (int32_t n = 0; n < count; n += 8)
        {
            const __m256 e = _mm256_mul_ps (_mm256_loadu_ps (even + n), s);
            const __m256 o = _mm256_mul_ps (_mm256_loadu_ps (odd + n), s);
            const __m256 lo = _mm256_unpacklo_ps (e, o), hi = _mm256_unpackhi_ps (e, o);
            _mm256_storeu_ps (x + 2 * n, _mm256_permute2f128_ps (lo, hi, 0x20));
            _mm256_storeu_ps (x + 2 * n + 8, _mm256_permute2f128_ps (lo, hi, 0x31));
        }
    }
}
#endif

/** Per-channel state of a uniformly partitioned overlap-save convolution: blocks of 1024
    samples, transforms of 2048 points, at most 64 partitions (kernels of up to 65536 samples).

    The signal is real, so its 2048-point transform is computed as a 1024-point complex one (the
    even samples as real parts, the odd ones as imaginary parts) followed by a split step, and
    every spectrum is kept packed in 1024 complex entries (see KernelSpectrum). The spectral sum
    thus runs over 1024 entries, and the inverse is the split step undone and a 1024-point
    transform. The input spectra in the history are stored doubled (the split step's factor 1/2
    is left out) and the output is scaled by 1/4096 at the end: powers of two, so nothing is
    rounded differently for them.

    A block step, as the engine runs it: storeInputBlock (slide the input window, transform it
    into history row historyPos), then for each kernel slot in use convolveBlock (the spectral
    sum of multiplyAccumulate, transformed back; samples 1024 ... 2047 of the result are the
    linear convolution of the input with the whole kernel for the newest block), then
    advanceHistory. Only partition allocates; it may run on another thread than the block steps.
*/
struct PartitionedConvolver
{
    /** Complex entries per packed spectrum: one history row or one kernel partition. */
    static constexpr int32_t spectrumSize = 1024;

    /** Distance between the starts of consecutive history rows and kernel partitions: one
        spectrum and 16 unused entries. Rows 4096 bytes apart would all fall into the same few
        sets of the first-level cache, and the spectral sum, which reads every row at the same
        bins, would evict its own data.
    */
    static constexpr int32_t spectrumStride = spectrumSize + 16;

    RadixTwoFft<float> fft;         // the 1024-point complex transform
    std::vector<float> historyRe;   // maxPartitions rows of spectrumStride: the packed spectra of the latest input windows, doubled
    std::vector<float> historyIm;
    std::vector<float> inputWindow; // the two latest input blocks, the older one first
    std::vector<float> workRe;
    std::vector<float> workIm;
    std::vector<float> accRe;       // packed spectral sum for the active kernel slot
    std::vector<float> accIm;
    std::vector<float> fadeAccRe;   // the same for the incoming kernel slot during a hand-over
    std::vector<float> fadeAccIm;
    std::vector<float> splitCos;    // e^(-2 pi i k / 2048) for k = 0 ... 512: the split step's twiddles
    std::vector<float> splitSin;
    int32_t blockOrder = 10;
    int32_t blockSize = 1024;
    int32_t fftSize = 2048;
    int32_t maxPartitions = 64;
    int32_t historyPos = 0;         // row holding the newest input spectrum

    /** Whether the spectral sum and the split steps run in AVX2 registers with fused
        multiply-adds; init sets it where the machine has them. The results then differ from the
        portable loops' by rounding.
    */
    bool useAvx2Fma = false;

    /** Sets the constants, builds the transform's tables and sizes every buffer, silent. */
    void init()
    {
        blockOrder = 10;
        blockSize = 1024;
        fftSize = 2048;
        maxPartitions = 64;

        fft.init (blockOrder);
        useAvx2Fma = simd_dispatch::hasAvx2Fma();

        const auto historySize = static_cast<size_t> (maxPartitions) * static_cast<size_t> (spectrumStride);

        historyRe.assign (historySize, 0.0f);
        historyIm.assign (historySize, 0.0f);
        inputWindow.assign (static_cast<size_t> (fftSize), 0.0f);

        for (auto* v : { &workRe, &workIm, &accRe, &accIm, &fadeAccRe, &fadeAccIm })
            v->assign (static_cast<size_t> (spectrumSize), 0.0f);

        splitCos.assign (static_cast<size_t> (spectrumSize / 2 + 1), 0.0f);
        splitSin.assign (static_cast<size_t> (spectrumSize / 2 + 1), 0.0f);

        for (size_t k = 0; k < splitCos.size(); ++k)
        {
            const double angle = (static_cast<double> (k) * -2.0 * std::numbers::pi) / static_cast<double> (fftSize);
            splitCos[k] = static_cast<float> (std::cos (angle));
            splitSin[k] = static_cast<float> (std::sin (angle));
        }

        reset();
    }

    /** Clears the input history; the kernel spectra, work arrays and accumulators stay. */
    void reset() noexcept
    {
        std::fill (historyRe.begin(), historyRe.end(), 0.0f);
        std::fill (historyIm.begin(), historyIm.end(), 0.0f);
        std::fill (inputWindow.begin(), inputWindow.end(), 0.0f);
        historyPos = 0;
    }

    /** Sizes a kernel slot for the longest kernel (maxPartitions spectra, zeros) with no partitions. */
    void prepareSpectrum (KernelSpectrum& spectrum) const
    {
        const auto entries = static_cast<size_t> (maxPartitions) * static_cast<size_t> (spectrumStride);
        spectrum.re.assign (entries, 0.0f);
        spectrum.im.assign (entries, 0.0f);
        spectrum.partitionCount = 0;
    }

    /** Cuts a kernel into partitions of blockSize samples, each zero-filled to fftSize and
        transformed in double precision, and stores the spectra rounded to float, packed. A kernel
        longer than maxPartitions * blockSize keeps only its beginning; a length of 0 (or less)
        gives no partitions. Allocates its work arrays on every call: never call it on the audio
        thread.
    */
    void partition (const double* kernel, int32_t length, KernelSpectrum& out) const
    {
        if (kernel == nullptr || length < 0)
            length = 0;

        const int32_t count = std::min ((length + blockSize - 1) / blockSize, maxPartitions);
        const auto entries = static_cast<size_t> (maxPartitions) * static_cast<size_t> (spectrumStride);

        // The engine sizes its slots once for the longest kernel; a slot that is smaller is
        // grown here rather than written past its end.
        if (out.re.size() < static_cast<size_t> (count) * static_cast<size_t> (spectrumStride))
            out.re.resize (entries, 0.0f);

        if (out.im.size() < static_cast<size_t> (count) * static_cast<size_t> (spectrumStride))
            out.im.resize (entries, 0.0f);

        RadixTwoFft<double> transform;
        transform.init (blockOrder + 1);

        std::vector<double> re (static_cast<size_t> (fftSize));
        std::vector<double> im (static_cast<size_t> (fftSize));

        for (int32_t i = 0; i < count; ++i)
        {
            std::fill (re.begin(), re.end(), 0.0);
            std::fill (im.begin(), im.end(), 0.0);

            const int32_t start = i * blockSize;
            const int32_t samples = std::min (blockSize, length - start);
            std::copy (kernel + start, kernel + start + samples, re.begin());

            transform.forward (re.data(), im.data());

            const auto offset = static_cast<size_t> (i) * static_cast<size_t> (spectrumStride);

            for (size_t j = 0; j < static_cast<size_t> (spectrumSize); ++j)
            {
                out.re[offset + j] = static_cast<float> (re[j]);
                out.im[offset + j] = static_cast<float> (im[j]);
            }

            out.im[offset] = static_cast<float> (re[static_cast<size_t> (spectrumSize)]);   // bin 1024, real
        }

        out.partitionCount = count;
    }

    /** The spectral sum of one block step: acc = sum over the spectrum's partitions i of
        partition i times the history row stored i block steps before the newest (row
        historyPos), in single precision, bin by bin over the packed spectra (the two real bins
        in entry 0 each on their own). The accumulators are cleared over their whole length
        first; an empty or unsized spectrum leaves them silent.
    */
    void multiplyAccumulate (const KernelSpectrum& spectrum, std::vector<float>& sumRe, std::vector<float>& sumIm) const noexcept
    {
        std::fill (sumRe.begin(), sumRe.end(), 0.0f);
        std::fill (sumIm.begin(), sumIm.end(), 0.0f);

        const auto bins = static_cast<size_t> (spectrumSize);

        if (sumRe.size() < bins || sumIm.size() < bins)
            return;

        // Never more partitions than both the spectrum and the history hold.
        const auto stored = std::min ({ spectrum.re.size(), spectrum.im.size(), historyRe.size(), historyIm.size() })
                          / static_cast<size_t> (spectrumStride);
        const auto partitions = static_cast<int32_t> (std::min ({ stored, static_cast<size_t> (maxPartitions),
                                                                  static_cast<size_t> (std::max (spectrum.partitionCount, 0)) }));

        if (partitions == 0)
            return;

        const auto rowOf = [this] (int32_t i) noexcept
        {
            const int32_t row = historyPos - i;
            return static_cast<size_t> (row < 0 ? row + maxPartitions : row) * static_cast<size_t> (spectrumStride);
        };

        const auto partitionOf = [] (int32_t i) noexcept
        {
            return static_cast<size_t> (i) * static_cast<size_t> (spectrumStride);
        };

       #if QUENZA_X86_DISPATCH
        if (useAvx2Fma)
        {
            const float* hRe[64];
            const float* hIm[64];
            const float* xRe[64];
            const float* xIm[64];
            const int32_t rows = std::min (partitions, int32_t { 64 });

            for (int32_t i = 0; i < rows; ++i)
            {
                hRe[i] = spectrum.re.data() + partitionOf (i);
                hIm[i] = spectrum.im.data() + partitionOf (i);
                xRe[i] = historyRe.data() + rowOf (i);
                xIm[i] = historyIm.data() + rowOf (i);
            }

            convolverdetail::multiplyAddAllFma (sumRe.data(), sumIm.data(), hRe, hIm, xRe, xIm, rows, spectrumSize, true);
            return;
        }
       #endif

        {
            int32_t i = 0;

            for (; i + 2 <= partitions; i += 2)
            {
                const auto h0 = partitionOf (i), x0 = rowOf (i);
                const auto h1 = partitionOf (i + 1), x1 = rowOf (i + 1);

                convolverdetail::multiplyAddBinsTwice (sumRe.data(), sumIm.data(),
                                                       spectrum.re.data() + h0, spectrum.im.data() + h0,
                                                       historyRe.data() + x0, historyIm.data() + x0,
                                                       spectrum.re.data() + h1, spectrum.im.data() + h1,
                                                       historyRe.data() + x1, historyIm.data() + x1,
                                                       spectrumSize);
            }

            if (i < partitions)
            {
                const auto h0 = partitionOf (i), x0 = rowOf (i);

                convolverdetail::multiplyAddBins (sumRe.data(), sumIm.data(),
                                                  spectrum.re.data() + h0, spectrum.im.data() + h0,
                                                  historyRe.data() + x0, historyIm.data() + x0,
                                                  spectrumSize);
            }
        }

        // Entry 0 holds two real bins (0 and 1024), each multiplied on its own.
        float dc = 0.0f, nyquist = 0.0f;

        for (int32_t i = 0; i < partitions; ++i)
        {
            const auto h = partitionOf (i), x = rowOf (i);
            dc = spectrum.re[h] * historyRe[x] + dc;
            nyquist = spectrum.im[h] * historyIm[x] + nyquist;
        }

        sumRe[0] = dc;
        sumIm[0] = nyquist;
    }

    /** Slides the input window by one block (the older block leaves, `block` of blockSize
        samples enters) and stores the window's packed spectrum, doubled, as history row
        historyPos.
    */
    void storeInputBlock (const float* block) noexcept
    {
        const auto rowSize = static_cast<size_t> (spectrumSize);

        if (inputWindow.size() < static_cast<size_t> (fftSize)
            || historyRe.size() < static_cast<size_t> (maxPartitions) * static_cast<size_t> (spectrumStride)
            || workRe.size() < rowSize || workIm.size() < rowSize)
            return;

        std::copy (inputWindow.begin() + blockSize, inputWindow.begin() + fftSize, inputWindow.begin());
        std::copy (block, block + blockSize, inputWindow.begin() + blockSize);

        const float* window = inputWindow.data();
        float* zRe = workRe.data();
        float* zIm = workIm.data();

        float* rowRe = historyRe.data() + static_cast<size_t> (historyPos) * static_cast<size_t> (spectrumStride);
        float* rowIm = historyIm.data() + static_cast<size_t> (historyPos) * static_cast<size_t> (spectrumStride);

       #if QUENZA_X86_DISPATCH
        if (useAvx2Fma)
        {
            convolverdetail::unpackAvx2 (window, zRe, zIm, spectrumSize);
            fft.forward (zRe, zIm);
            convolverdetail::splitForwardAvx2 (zRe, zIm, rowRe, rowIm, splitCos.data(), splitSin.data(), spectrumSize);
            return;
        }
       #endif

        for (int32_t n = 0; n < spectrumSize; ++n)
        {
            zRe[n] = window[2 * n];
            zIm[n] = window[2 * n + 1];
        }

        fft.forward (zRe, zIm);
        convolverdetail::splitForward (zRe, zIm, rowRe, rowIm, splitCos.data(), splitSin.data(), spectrumSize);
    }

    /** multiplyAccumulate into the given accumulators, the inverse transform of the sum, and the
        newest block's blockSize output samples (the second half of the result) written to
        `output`. The accumulators keep the spectral sum.
    */
    void convolveBlock (const KernelSpectrum& spectrum, std::vector<float>& sumRe, std::vector<float>& sumIm, float* output) noexcept
    {
        multiplyAccumulate (spectrum, sumRe, sumIm);

        const auto rowSize = static_cast<size_t> (spectrumSize);

        if (sumRe.size() < rowSize || sumIm.size() < rowSize || workRe.size() < rowSize || workIm.size() < rowSize)
        {
            std::fill (output, output + blockSize, 0.0f);
            return;
        }

        float* zRe = workRe.data();
        float* zIm = workIm.data();

       #if QUENZA_X86_DISPATCH
        if (useAvx2Fma)
            convolverdetail::splitInverseAvx2 (sumRe.data(), sumIm.data(), zRe, zIm, splitCos.data(), splitSin.data(), spectrumSize);
        else
       #endif
            convolverdetail::splitInverse (sumRe.data(), sumIm.data(), zRe, zIm, splitCos.data(), splitSin.data(), spectrumSize);

        // The inverse transform as a forward one with the real and imaginary parts exchanged;
        // it leaves the unscaled result's real parts in zRe and its imaginary parts in zIm.
        fft.forward (zIm, zRe);

        // Sample 2n of the result is zRe[n], sample 2n + 1 is zIm[n]; the factor undoes the
        // transform's 1024, the doubled input and the doubled split step.
        constexpr float scale = 1.0f / 4096.0f;
        const int32_t first = spectrumSize / 2;

       #if QUENZA_X86_DISPATCH
        if (useAvx2Fma)
        {
            convolverdetail::packAvx2 (zRe + first, zIm + first, output, scale, spectrumSize / 2);
            return;
        }
       #endif

        for (int32_t n = 0; n < spectrumSize / 2; ++n)
        {
            output[2 * n] = zRe[first + n] * scale;
            output[2 * n + 1] = zIm[first + n] * scale;
        }
    }

    /** Moves historyPos on to the next row, wrapping at maxPartitions. */
    void advanceHistory() noexcept
    {
        historyPos = historyPos + 1 < maxPartitions ? historyPos + 1 : 0;
    }
};
