// One 1024-sample block step of the partitioned convolver for a stereo signal (both channels:
// input transform, spectral sum over the kernel's partitions, inverse transform) at 4, 16 and 64
// partitions of 1024 samples (the kernels of the three qualities at 48 kHz), against two
// uniformly partitioned overlap-save convolvers written here with FFTW, same partition size
// and block length:
//   fftw-real     the usual way: real-to-complex transforms, 1025 bins per partition;
//   fftw-complex  complex 2048-point transforms, all 2048 bins summed.
// The fftw lines give their times on their own. The quenza line runs both references in the
// same loop as ours, every block step timed on its own, and reports our mean as a multiple of
// each reference's ("xReal", "xComplex"), and our 99th percentile and worst step as multiples
// of the real-transform reference's ("xRealP99", "xRealWorst"):
//   quenza_bench --benchmark_filter=Convolver/ --benchmark_repetitions=5

#include "BenchTiming.h"

#include <VelmoraDsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#if QUENZA_HAVE_FFTW
 #include <fftw3.h>
#endif

namespace
{
    using bench_timing::timeEach;
    using bench_timing::timeSideBySide;
    constexpr int blockSize = 1024;
    constexpr int fftSize = 2048;



    std::vector<double> randomKernel (int length)
    {
        std::mt19937 rng (2);
        std::normal_distribution<double> normal (0.0, 0.01);
        std::vector<double> kernel ((size_t) length);

        for (auto& v : kernel)
            v = normal (rng);

        return kernel;
    }

    std::vector<float> randomBlock()
    {
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> block ((size_t) blockSize);

        for (auto& v : block)
            v = uniform (rng);

        return block;
    }

#if QUENZA_HAVE_FFTW
    struct FftwFloats
    {
        explicit FftwFloats (size_t n) : data (fftwf_alloc_real (n)) { std::fill (data, data + n, 0.0f); }
        ~FftwFloats() { fftwf_free (data); }
        FftwFloats (const FftwFloats&) = delete;
        FftwFloats& operator= (const FftwFloats&) = delete;

        float* data;
    };

    /** A uniformly partitioned overlap-save convolver on FFTW's transforms: the window of the
        two latest blocks is transformed into a ring of spectra; each partition's spectrum
        multiplies the ring entry of its age; the sum is transformed back, and its second half,
        scaled by 1/2048, is the output block. With real transforms (the usual way) a spectrum
        has 1025 bins, with complex ones (the convolver's scheme) 2048.

        Spectra are kept as separate real and imaginary parts and summed with the convolver's
        own multiply-add loop (its AVX2 copy where the convolver takes it), so that the
        comparison is about the transforms and the number of bins rather than about how well a
        compiler vectorises a complex product. Each spectrum
        is `stride` real parts then `stride` imaginary parts, rows 64-byte aligned: every array
        a plan is executed on has the alignment and layout it was planned with.
    */
    struct FftwConvolver
    {
        FftwConvolver (int partitionCount, bool realTransforms)
            : real (realTransforms),
              partitions (partitionCount),
              bins (real ? fftSize / 2 + 1 : fftSize),
              stride (real ? 1040 : fftSize),
              window (fftSize), time (fftSize),
              kernel ((size_t) (2 * stride * partitions)),
              ring ((size_t) (2 * stride * partitions)),
              sum ((size_t) (2 * stride))
        {
            fftwf_iodim dim { fftSize, 1, 1 };
            float* row0 = row (ring, 0);

            if (real)
            {
                forwardPlan = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, time.data, row0, row0 + stride, FFTW_MEASURE);
                inversePlan = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, sum.data, sum.data + stride, time.data, FFTW_MEASURE);
            }
            else
            {
                forwardPlan = fftwf_plan_guru_split_dft (1, &dim, 0, nullptr, row0, row0 + stride, row0, row0 + stride, FFTW_MEASURE);

                // The inverse: a forward transform with the real and imaginary parts swapped.
                inversePlan = fftwf_plan_guru_split_dft (1, &dim, 0, nullptr, sum.data + stride, sum.data,
                                                         sum.data + stride, sum.data, FFTW_MEASURE);
            }
        }

        ~FftwConvolver()
        {
            fftwf_destroy_plan (forwardPlan);
            fftwf_destroy_plan (inversePlan);
        }

        FftwConvolver (const FftwConvolver&) = delete;
        FftwConvolver& operator= (const FftwConvolver&) = delete;

        float* row (FftwFloats& store, int index) const  { return store.data + 2 * stride * index; }

        // The spectrum of `time` (real transforms) or of `target`'s real parts (complex ones).
        void transformInto (float* target)
        {
            if (real)
            {
                fftwf_execute_split_dft_r2c (forwardPlan, time.data, target, target + stride);
            }
            else
            {
                std::copy (time.data, time.data + fftSize, target);
                std::fill (target + stride, target + 2 * stride, 0.0f);
                fftwf_execute_split_dft (forwardPlan, target, target + stride, target, target + stride);
            }
        }

        void setKernel (const std::vector<double>& h)
        {
            for (int p = 0; p < partitions; ++p)
            {
                std::fill (time.data, time.data + fftSize, 0.0f);

                for (int j = 0; j < blockSize; ++j)
                    time.data[j] = (float) h[(size_t) (p * blockSize + j)];

                transformInto (row (kernel, p));
            }
        }

        void process (const float* input, float* output)
        {
            std::copy (window.data + blockSize, window.data + fftSize, window.data);
            std::copy (input, input + blockSize, window.data + blockSize);
            std::copy (window.data, window.data + fftSize, time.data);
            transformInto (row (ring, position));

            std::fill (sum.data, sum.data + 2 * stride, 0.0f);

           #if QUENZA_X86_DISPATCH
            if (useAvx2Fma)
            {
                // The convolver's own AVX2 sum, over the stride (a multiple of 16; the entries
                // past the last bin are zeros).
                const float* hRe[64];
                const float* hIm[64];
                const float* xRe[64];
                const float* xIm[64];

                for (int p = 0; p < partitions; ++p)
                {
                    hRe[p] = row (kernel, p);
                    hIm[p] = hRe[p] + stride;
                    xRe[p] = row (ring, (position - p + partitions) % partitions);
                    xIm[p] = xRe[p] + stride;
                }

                convolverdetail::multiplyAddAllFma (sum.data, sum.data + stride, hRe, hIm, xRe, xIm, partitions, stride, false);
            }
            else
           #endif
            {
                for (int p = 0; p < partitions; ++p)
                {
                    const float* h = row (kernel, p);
                    const float* x = row (ring, (position - p + partitions) % partitions);
                    convolverdetail::multiplyAddBins (sum.data, sum.data + stride, h, h + stride, x, x + stride, bins);
                }
            }

            const float* result = sum.data;

            if (real)
            {
                fftwf_execute_split_dft_c2r (inversePlan, sum.data, sum.data + stride, time.data);
                result = time.data;
            }
            else
            {
                fftwf_execute (inversePlan);
            }

            for (int j = 0; j < blockSize; ++j)
                output[j] = result[blockSize + j] * (1.0f / (float) fftSize);

            position = (position + 1) % partitions;
        }

        bool real;
        bool useAvx2Fma = simd_dispatch::hasAvx2Fma();   // the sum in AVX2 when the convolver's own sum is
        int partitions, bins, stride;
        int position = 0;
        FftwFloats window, time, kernel, ring, sum;
        fftwf_plan forwardPlan {}, inversePlan {};
    };

    void fftwBlockStep (benchmark::State& state, bool realTransforms)
    {
        const auto partitions = (int) state.range (0);
        FftwConvolver left (partitions, realTransforms), right (partitions, realTransforms);
        left.setKernel (randomKernel (partitions * blockSize));
        right.setKernel (randomKernel (partitions * blockSize));

        const auto input = randomBlock();
        std::vector<float> output ((size_t) blockSize);

        timeEach (state, [&]
        {
            for (auto* convolver : { &left, &right })
            {
                convolver->process (input.data(), output.data());
                benchmark::DoNotOptimize (output.data());
                benchmark::ClobberMemory();
            }
        });
    }

    void realFftwBlockStep (benchmark::State& state)     { fftwBlockStep (state, true); }
    void complexFftwBlockStep (benchmark::State& state)  { fftwBlockStep (state, false); }
#endif
    /** Our block step for both channels and, in the same loop, each FFTW convolver's, each
        timed on its own: the ratios come from times taken side by side. */
    void quenzaBlockStep (benchmark::State& state)
    {
        const auto partitions = (int) state.range (0);
        PartitionedConvolver convolvers[2];
        KernelSpectrum spectra[2];

        for (int c = 0; c < 2; ++c)
        {
            convolvers[c].init();
            convolvers[c].prepareSpectrum (spectra[c]);
            const auto kernel = randomKernel (partitions * blockSize);
            convolvers[c].partition (kernel.data(), (int32_t) kernel.size(), spectra[c]);
        }

        const auto input = randomBlock();
        std::vector<float> output ((size_t) blockSize);

        const auto ours = [&]
        {
            for (int c = 0; c < 2; ++c)
            {
                auto& convolver = convolvers[c];
                convolver.storeInputBlock (input.data());
                convolver.convolveBlock (spectra[c], convolver.accRe, convolver.accIm, output.data());
                convolver.advanceHistory();
                benchmark::DoNotOptimize (output.data());
                benchmark::ClobberMemory();
            }
        };

       #if QUENZA_HAVE_FFTW
        FftwConvolver realLeft (partitions, true), realRight (partitions, true);
        FftwConvolver complexLeft (partitions, false), complexRight (partitions, false);

        for (auto* c : { &realLeft, &realRight, &complexLeft, &complexRight })
            c->setKernel (randomKernel (partitions * blockSize));

        const auto stepBoth = [&] (FftwConvolver& left, FftwConvolver& right)
        {
            for (auto* convolver : { &left, &right })
            {
                convolver->process (input.data(), output.data());
                benchmark::DoNotOptimize (output.data());
                benchmark::ClobberMemory();
            }
        };

        const auto spreads = timeSideBySide (state, ours, [&] { stepBoth (realLeft, realRight); },
                                             [&] { stepBoth (complexLeft, complexRight); });
        const auto& mine = spreads[0];
        const auto& real = spreads[1];
        state.counters["mean_us"] = mine.mean * 1e-3;
        state.counters["p99_us"] = mine.p99 * 1e-3;
        state.counters["worst_us"] = mine.worst * 1e-3;
        state.counters["xReal"] = mine.mean / real.mean;
        state.counters["xRealP99"] = mine.p99 / real.p99;
        state.counters["xRealWorst"] = mine.worst / real.worst;
        state.counters["xComplex"] = mine.mean / spreads[2].mean;
       #else
        timeEach (state, ours);
       #endif
    }
}

// Argument: partitions of 1024 samples (kernels of 4096, 16384 and 65536 samples).
#if QUENZA_HAVE_FFTW
BENCHMARK (realFftwBlockStep)->Name ("Convolver/fftw-real")->Arg (4)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (complexFftwBlockStep)->Name ("Convolver/fftw-complex")->Arg (4)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
#endif
BENCHMARK (quenzaBlockStep)->Name ("Convolver/quenza")->Arg (4)->Arg (16)->Arg (64)->Unit (benchmark::kMicrosecond);
