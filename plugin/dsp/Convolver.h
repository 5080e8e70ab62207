#pragma once

#include "Fft.h"

#include <algorithm>
#include <cstdint>
#include <vector>

/** A kernel cut into partitions of 1024 samples and stored as 2048-point spectra in single
    precision: partition i is entries [i * 2048, (i + 1) * 2048) of re and im. Only the first
    partitionCount partitions are meaningful; entries beyond them may still hold partitions of an
    earlier, longer kernel and are never read.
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
}

/** Per-channel state of a uniformly partitioned overlap-save convolution: blocks of 1024
    samples, transforms of 2048 points, at most 64 partitions (kernels of up to 65536 samples).

    All transforms are complex: a real signal enters with a zero imaginary part and every
    product and sum runs over all 2048 bins.

    A block step, as the engine runs it: storeInputBlock (slide the input window, transform it
    into history row historyPos), then for each kernel slot in use convolveBlock (the spectral
    sum of multiplyAccumulate, transformed back; samples 1024 ... 2047 of the result are the
    linear convolution of the input with the whole kernel for the newest block), then
    advanceHistory. Only partition allocates; it may run on another thread than the block steps.
*/
struct PartitionedConvolver
{
    RadixTwoFft<float> fft;
    std::vector<float> historyRe;   // maxPartitions rows of fftSize: the spectra of the latest input windows
    std::vector<float> historyIm;
    std::vector<float> inputWindow; // the two latest input blocks, the older one first
    std::vector<float> workRe;
    std::vector<float> workIm;
    std::vector<float> accRe;       // spectral sum for the active kernel slot, then its inverse transform
    std::vector<float> accIm;
    std::vector<float> fadeAccRe;   // the same for the incoming kernel slot during a hand-over
    std::vector<float> fadeAccIm;
    int32_t blockOrder = 10;
    int32_t blockSize = 1024;
    int32_t fftSize = 2048;
    int32_t maxPartitions = 64;
    int32_t historyPos = 0;         // row holding the newest input spectrum

    /** Sets the constants, builds the transform's tables and sizes every buffer, silent. */
    void init()
    {
        blockOrder = 10;
        blockSize = 1024;
        fftSize = 2048;
        maxPartitions = 64;

        fft.init (blockOrder + 1);

        const auto historySize = static_cast<size_t> (maxPartitions) * static_cast<size_t> (fftSize);
        const auto windowSize = static_cast<size_t> (fftSize);

        historyRe.assign (historySize, 0.0f);
        historyIm.assign (historySize, 0.0f);

        for (auto* v : { &inputWindow, &workRe, &workIm, &accRe, &accIm, &fadeAccRe, &fadeAccIm })
            v->assign (windowSize, 0.0f);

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
        const auto entries = static_cast<size_t> (maxPartitions) * static_cast<size_t> (fftSize);
        spectrum.re.assign (entries, 0.0f);
        spectrum.im.assign (entries, 0.0f);
        spectrum.partitionCount = 0;
    }

    /** Cuts a kernel into partitions of blockSize samples, each zero-filled to fftSize and
        transformed in double precision, and stores the spectra rounded to float. A kernel longer
        than maxPartitions * blockSize keeps only its beginning; a length of 0 (or less) gives no
        partitions. Allocates its work arrays on every call: never call it on the audio thread.
    */
    void partition (const double* kernel, int32_t length, KernelSpectrum& out) const
    {
        if (kernel == nullptr || length < 0)
            length = 0;

        const int32_t count = std::min ((length + blockSize - 1) / blockSize, maxPartitions);
        const auto entries = static_cast<size_t> (maxPartitions) * static_cast<size_t> (fftSize);

        // The engine sizes its slots once for the longest kernel; a slot that is smaller is
        // grown here rather than written past its end.
        if (out.re.size() < static_cast<size_t> (count) * static_cast<size_t> (fftSize))
            out.re.resize (entries, 0.0f);

        if (out.im.size() < static_cast<size_t> (count) * static_cast<size_t> (fftSize))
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

            const auto offset = static_cast<size_t> (i) * static_cast<size_t> (fftSize);

            for (size_t j = 0; j < static_cast<size_t> (fftSize); ++j)
            {
                out.re[offset + j] = static_cast<float> (re[j]);
                out.im[offset + j] = static_cast<float> (im[j]);
            }
        }

        out.partitionCount = count;
    }

    /** The spectral sum of one block step: acc = sum over the spectrum's partitions i of
        partition i times the history row stored i block steps before the newest (row
        historyPos), in single precision. The accumulators are cleared over their whole length
        first; an empty or unsized spectrum leaves them silent.
    */
    void multiplyAccumulate (const KernelSpectrum& spectrum, std::vector<float>& sumRe, std::vector<float>& sumIm) const noexcept
    {
        std::fill (sumRe.begin(), sumRe.end(), 0.0f);
        std::fill (sumIm.begin(), sumIm.end(), 0.0f);

        const auto bins = static_cast<size_t> (fftSize);

        if (sumRe.size() < bins || sumIm.size() < bins || bins == 0)
            return;

        // Never more partitions than both the spectrum and the history hold.
        const auto stored = std::min ({ spectrum.re.size(), spectrum.im.size(), historyRe.size(), historyIm.size() }) / bins;
        const auto partitions = static_cast<int32_t> (std::min ({ stored, static_cast<size_t> (maxPartitions),
                                                                  static_cast<size_t> (std::max (spectrum.partitionCount, 0)) }));

        const auto rowOf = [this] (int32_t i) noexcept
        {
            const int32_t row = historyPos - i;
            return static_cast<size_t> (row < 0 ? row + maxPartitions : row) * static_cast<size_t> (fftSize);
        };

        const auto partitionOf = [this] (int32_t i) noexcept
        {
            return static_cast<size_t> (i) * static_cast<size_t> (fftSize);
        };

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
                                                   fftSize);
        }

        if (i < partitions)
        {
            const auto h0 = partitionOf (i), x0 = rowOf (i);

            convolverdetail::multiplyAddBins (sumRe.data(), sumIm.data(),
                                              spectrum.re.data() + h0, spectrum.im.data() + h0,
                                              historyRe.data() + x0, historyIm.data() + x0,
                                              fftSize);
        }
    }

    /** Slides the input window by one block (the older block leaves, `block` of blockSize
        samples enters) and stores the window's transform as history row historyPos.
    */
    void storeInputBlock (const float* block) noexcept
    {
        if (inputWindow.size() < static_cast<size_t> (fftSize) || historyRe.size() < static_cast<size_t> (maxPartitions * fftSize))
            return;

        std::copy (inputWindow.begin() + blockSize, inputWindow.begin() + fftSize, inputWindow.begin());
        std::copy (block, block + blockSize, inputWindow.begin() + blockSize);

        float* rowRe = historyRe.data() + static_cast<size_t> (historyPos) * static_cast<size_t> (fftSize);
        float* rowIm = historyIm.data() + static_cast<size_t> (historyPos) * static_cast<size_t> (fftSize);

        std::copy (inputWindow.begin(), inputWindow.begin() + fftSize, rowRe);
        std::fill (rowIm, rowIm + fftSize, 0.0f);
        fft.forward (rowRe, rowIm);
    }

    /** multiplyAccumulate into the given accumulators, their inverse transform, and the newest
        block's blockSize output samples (the second half of the result) written to `output`.
    */
    void convolveBlock (const KernelSpectrum& spectrum, std::vector<float>& sumRe, std::vector<float>& sumIm, float* output) const noexcept
    {
        multiplyAccumulate (spectrum, sumRe, sumIm);

        if (sumRe.size() < static_cast<size_t> (fftSize) || sumIm.size() < static_cast<size_t> (fftSize))
        {
            std::fill (output, output + blockSize, 0.0f);
            return;
        }

        fft.inverse (sumRe.data(), sumIm.data());
        std::copy (sumRe.begin() + blockSize, sumRe.begin() + fftSize, output);
    }

    /** Moves historyPos on to the next row, wrapping at maxPartitions. */
    void advanceHistory() noexcept
    {
        historyPos = historyPos + 1 < maxPartitions ? historyPos + 1 : 0;
    }
};
