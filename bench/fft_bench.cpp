// RadixTwoFft against FFTW on the same data: 2048 points in single precision (the block
// transform of the convolution) and 262144 points in double precision (the largest kernel
// design grid). Every iteration copies the same input into the work arrays and transforms it
// in place; the copy is timed for every contender alike ("Fft/.../copy" shows its cost).
// FFTW runs on the same separate real and imaginary arrays as ours (its split-array interface)
// and on its own interleaved layout; each plan is made with FFTW_MEASURE. The fftw lines give
// FFTW's times on their own; the quenza lines run FFTW's two transforms in the same loop as
// ours, each timed on its own, and report ours as a multiple of each ("xSplit",
// "xInterleaved"). "quenza-sse2" is ours without the AVX copies, as on a machine without AVX:
//   quenza_bench --benchmark_filter=Fft/ --benchmark_repetitions=5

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
    using bench_timing::timeLoop;

    template <typename T>
    struct Input
    {
        explicit Input (int32_t size)
            : re ((size_t) size), im ((size_t) size), interleaved (2 * (size_t) size)
        {
            std::mt19937 rng (1);
            std::normal_distribution<double> normal;

            for (size_t i = 0; i < re.size(); ++i)
            {
                re[i] = (T) normal (rng);
                im[i] = (T) normal (rng);
                interleaved[2 * i] = re[i];
                interleaved[2 * i + 1] = im[i];
            }
        }

        std::vector<T> re, im, interleaved;
    };

    template <typename T>
    void copyInput (const Input<T>& in, T* re, T* im)
    {
        std::copy (in.re.begin(), in.re.end(), re);
        std::copy (in.im.begin(), in.im.end(), im);
    }

    template <typename T>
    void copyOnly (benchmark::State& state, int32_t order)
    {
        const Input<T> in (1 << order);
        std::vector<T> re (in.re.size()), im (in.im.size());

        timeLoop (state, [&]
        {
            copyInput (in, re.data(), im.data());
            benchmark::ClobberMemory();
        });
    }

#if QUENZA_HAVE_FFTW
    // The FFTW calls of one precision.
    template <typename T>
    struct Fftw;

    template <>
    struct Fftw<float>
    {
        using Plan = fftwf_plan;

        static Plan splitPlan (int n, float* re, float* im)
        {
            fftwf_iodim dim { n, 1, 1 };
            return fftwf_plan_guru_split_dft (1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
        }

        static Plan interleavedPlan (int n, float* data)
        {
            auto* c = reinterpret_cast<fftwf_complex*> (data);
            return fftwf_plan_dft_1d (n, c, c, FFTW_FORWARD, FFTW_MEASURE);
        }

        static void executeSplit (Plan p, float* re, float* im)  { fftwf_execute_split_dft (p, re, im, re, im); }
        static void execute (Plan p)                             { fftwf_execute (p); }
        static void destroy (Plan p)                             { fftwf_destroy_plan (p); }
        static float* allocate (size_t n)                        { return fftwf_alloc_real (n); }
        static void release (float* p)                           { fftwf_free (p); }
    };

    template <>
    struct Fftw<double>
    {
        using Plan = fftw_plan;

        static Plan splitPlan (int n, double* re, double* im)
        {
            fftw_iodim dim { n, 1, 1 };
            return fftw_plan_guru_split_dft (1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
        }

        static Plan interleavedPlan (int n, double* data)
        {
            auto* c = reinterpret_cast<fftw_complex*> (data);
            return fftw_plan_dft_1d (n, c, c, FFTW_FORWARD, FFTW_MEASURE);
        }

        static void executeSplit (Plan p, double* re, double* im)  { fftw_execute_split_dft (p, re, im, re, im); }
        static void execute (Plan p)                               { fftw_execute (p); }
        static void destroy (Plan p)                               { fftw_destroy_plan (p); }
        static double* allocate (size_t n)                         { return fftw_alloc_real (n); }
        static void release (double* p)                            { fftw_free (p); }
    };

    // FFTW's own aligned buffer of n values.
    template <typename T>
    struct FftwBuffer
    {
        explicit FftwBuffer (size_t count) : data (Fftw<T>::allocate (count)) {}
        ~FftwBuffer() { Fftw<T>::release (data); }
        FftwBuffer (const FftwBuffer&) = delete;
        FftwBuffer& operator= (const FftwBuffer&) = delete;

        T* data;
    };

    template <typename T>
    void fftwSplit (benchmark::State& state, int32_t order)
    {
        const int n = 1 << order;
        const Input<T> in (n);
        FftwBuffer<T> re ((size_t) n), im ((size_t) n);
        const auto plan = Fftw<T>::splitPlan (n, re.data, im.data);

        timeLoop (state, [&]
        {
            copyInput (in, re.data, im.data);
            Fftw<T>::executeSplit (plan, re.data, im.data);
            benchmark::DoNotOptimize (re.data);
            benchmark::ClobberMemory();
        });

        Fftw<T>::destroy (plan);
    }

    template <typename T>
    void fftwInterleaved (benchmark::State& state, int32_t order)
    {
        const int n = 1 << order;
        const Input<T> in (n);
        FftwBuffer<T> data (2 * (size_t) n);
        const auto plan = Fftw<T>::interleavedPlan (n, data.data);

        timeLoop (state, [&]
        {
            std::copy (in.interleaved.begin(), in.interleaved.end(), data.data);
            Fftw<T>::execute (plan);
            benchmark::DoNotOptimize (data.data);
            benchmark::ClobberMemory();
        });

        Fftw<T>::destroy (plan);
    }
#endif

    /** Ours, and in the same loop FFTW's two layouts, each transform timed on its own: the
        ratios come from times taken side by side. */
    template <typename T>
    void quenzaForward (benchmark::State& state, int32_t order, bool portable = false)
    {
        RadixTwoFft<T> fft;
        fft.init (order);
        fft.useAvx = fft.useAvx && ! portable;
        const Input<T> in (fft.size);
        std::vector<T> re (in.re.size()), im (in.im.size());

        const auto ours = [&]
        {
            copyInput (in, re.data(), im.data());
            fft.forward (re.data(), im.data());
            benchmark::DoNotOptimize (re.data());
            benchmark::ClobberMemory();
        };

       #if QUENZA_HAVE_FFTW
        const int n = fft.size;
        FftwBuffer<T> splitRe ((size_t) n), splitIm ((size_t) n), interleaved (2 * (size_t) n);
        const auto splitPlan = Fftw<T>::splitPlan (n, splitRe.data, splitIm.data);
        const auto interleavedPlan = Fftw<T>::interleavedPlan (n, interleaved.data);

        const auto spreads = bench_timing::timeSideBySide (state, ours, [&]
        {
            copyInput (in, splitRe.data, splitIm.data);
            Fftw<T>::executeSplit (splitPlan, splitRe.data, splitIm.data);
            benchmark::DoNotOptimize (splitRe.data);
            benchmark::ClobberMemory();
        }, [&]
        {
            std::copy (in.interleaved.begin(), in.interleaved.end(), interleaved.data);
            Fftw<T>::execute (interleavedPlan);
            benchmark::DoNotOptimize (interleaved.data);
            benchmark::ClobberMemory();
        });

        state.counters["us"] = spreads[0].mean * 1e-3;
        state.counters["xSplit"] = spreads[0].mean / spreads[1].mean;
        state.counters["xInterleaved"] = spreads[0].mean / spreads[2].mean;
        Fftw<T>::destroy (splitPlan);
        Fftw<T>::destroy (interleavedPlan);
       #else
        timeLoop (state, ours);
       #endif
    }

    template <typename T>
    void registerSize (const std::string& key, int32_t order)
    {
        const auto add = [&] (const char* contender, auto function)
        {
            benchmark::RegisterBenchmark (("Fft/" + key + "/" + contender).c_str(), function)
                ->Unit (benchmark::kMicrosecond);
        };

        add ("copy", [order] (benchmark::State& s) { copyOnly<T> (s, order); });
       #if QUENZA_HAVE_FFTW
        add ("fftw-split", [order] (benchmark::State& s) { fftwSplit<T> (s, order); });
        add ("fftw-interleaved", [order] (benchmark::State& s) { fftwInterleaved<T> (s, order); });
       #endif
        add ("quenza-sse2", [order] (benchmark::State& s) { quenzaForward<T> (s, order, true); });
        add ("quenza", [order] (benchmark::State& s) { quenzaForward<T> (s, order); });
    }

    const bool registered = []
    {
        registerSize<float> ("2048-float", 11);
        registerSize<double> ("262144-double", 18);
        return true;
    }();
}
