#include <VelmoraDsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <vector>

namespace
{
    constexpr int32_t blockSize = 1024;
    constexpr int32_t fftSize = 2048;
    constexpr int32_t spectrumSize = PartitionedConvolver::spectrumSize;   // packed entries per spectrum
    constexpr int32_t stride = PartitionedConvolver::spectrumStride;       // from one partition or row to the next

    std::vector<double> randomKernel (int32_t length, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> normal (0.0, 1.0 / std::sqrt ((double) length));
        std::vector<double> kernel ((size_t) length);

        for (auto& v : kernel)
            v = normal (rng);

        return kernel;
    }

    std::vector<float> noise (size_t length, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> x (length);

        for (auto& v : x)
            v = uniform (rng);

        return x;
    }

    // Runs whole block steps as the engine does and returns the output of every block.
    std::vector<float> convolve (PartitionedConvolver& convolver, const KernelSpectrum& spectrum, const std::vector<float>& input)
    {
        std::vector<float> output (input.size());

        for (size_t start = 0; start + blockSize <= input.size(); start += blockSize)
        {
            convolver.storeInputBlock (input.data() + start);
            convolver.convolveBlock (spectrum, convolver.accRe, convolver.accIm, output.data() + start);
            convolver.advanceHistory();
        }

        return output;
    }

    // Sample n of the linear convolution of input with kernel, in double.
    double directAt (const std::vector<double>& kernel, const std::vector<float>& input, size_t n)
    {
        double sum = 0.0;

        for (size_t m = 0; m < kernel.size() && m <= n; ++m)
            sum += kernel[m] * (double) input[n - m];

        return sum;
    }

    bool isSilent (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float v) { return std::fpclassify (v) == FP_ZERO; });
    }

    /** Bin 0 ... 1024 of a packed partition spectrum: bins 0 and 1024 are the real and
        imaginary parts of entry 0.
    */
    std::complex<float> binOf (const KernelSpectrum& s, int32_t partition, int32_t bin)
    {
        const auto first = (size_t) (partition * stride);

        if (bin == 0)
            return { s.re[first], 0.0f };

        if (bin == fftSize / 2)
            return { s.im[first], 0.0f };

        return { s.re[first + (size_t) bin], s.im[first + (size_t) bin] };
    }
}

TEST (PartitionedConvolver, PartitionCutsKernelsIntoAtMost64Blocks)
{
    PartitionedConvolver convolver;
    convolver.init();

    struct Case { int32_t length; int32_t partitions; };

    for (const auto c : { Case { 16384, 16 }, Case { 1025, 2 }, Case { 1, 1 }, Case { 65536, 64 },
                          Case { 70000, 64 }, Case { 0, 0 }, Case { -5, 0 } })
    {
        SCOPED_TRACE (c.length);
        const auto kernel = randomKernel (std::max (c.length, 1), 3u);
        KernelSpectrum spectrum;   // unsized: partition grows it

        convolver.partition (kernel.data(), c.length, spectrum);

        EXPECT_EQ (spectrum.partitionCount, c.partitions);
        EXPECT_GE (spectrum.re.size(), (size_t) (c.partitions * stride));
        EXPECT_GE (spectrum.im.size(), (size_t) (c.partitions * stride));

        // A partition holding one sample v at its start has the flat spectrum v.
        if (c.length == 1025)
        {
            for (int32_t bin = 0; bin <= fftSize / 2; ++bin)
                ASSERT_EQ (binOf (spectrum, 1, bin), std::complex<float> ((float) kernel[1024], 0.0f)) << bin;
        }
    }
}

TEST (PartitionedConvolver, IdentityKernelLandsInOnePartitionAsALinearPhase)
{
    PartitionedConvolver convolver;
    convolver.init();
    KernelSpectrum spectrum;
    convolver.prepareSpectrum (spectrum);

    for (const int32_t length : { 16384, 3072 })
    {
        SCOPED_TRACE (length);
        std::vector<double> kernel ((size_t) length, 0.0);
        kernel[(size_t) length / 2] = 1.0;
        convolver.partition (kernel.data(), length, spectrum);

        const int32_t home = (length / 2) / blockSize;
        const int32_t p = (length / 2) % blockSize;

        for (int32_t partition = 0; partition < length / blockSize; ++partition)
        {
            for (int32_t bin = 0; bin <= fftSize / 2; ++bin)
            {
                const double angle = -2.0 * 3.141592653589793 * (double) ((bin * p) % fftSize) / fftSize;
                const auto expected = partition == home ? std::polar (1.0, angle) : std::complex<double> (0.0);
                const auto actual = binOf (spectrum, partition, bin);
                ASSERT_NEAR (actual.real(), expected.real(), 1e-6) << partition << " " << bin;
                ASSERT_NEAR (actual.imag(), expected.imag(), 1e-6) << partition << " " << bin;
            }
        }
    }
}

// Partition i meets the history row stored i block steps before the newest one: with the
// newest in row 3, five partitions read rows 3, 2, 1, 0 and 63.
TEST (PartitionedConvolver, MultiplyAccumulateWalksTheHistoryBackwardsAndWraps)
{
    PartitionedConvolver convolver;
    convolver.init();

    for (int32_t row = 0; row < convolver.maxPartitions; ++row)
        std::fill_n (convolver.historyRe.begin() + row * stride, spectrumSize, (float) (row + 1));

    convolver.historyPos = 3;

    // Partition i is 1 at bin i only, so bin i of the sum shows the row it met.
    KernelSpectrum spectrum;
    convolver.prepareSpectrum (spectrum);
    spectrum.partitionCount = 5;

    for (int32_t i = 0; i < 5; ++i)
        spectrum.re[(size_t) (i * stride + i)] = 1.0f;

    convolver.multiplyAccumulate (spectrum, convolver.accRe, convolver.accIm);

    const std::vector<float> expected { 4.0f, 3.0f, 2.0f, 1.0f, 64.0f, 0.0f };
    EXPECT_EQ (std::vector<float> (convolver.accRe.begin(), convolver.accRe.begin() + 6), expected);
    EXPECT_TRUE (isSilent (convolver.accIm));
}

// The block steps against direct convolution, over 70 blocks (more than the 64 history rows, so
// the history wraps for every kernel). One convolver and one kernel slot serve every length in
// turn, longest first: the slot keeps stale partitions of the longer kernel that must not be
// read, and between lengths the convolver is cleared, alternately by reset and by a new init.
// Checked: every sample of the first and last blocks and of the blocks around the history's
// wrap, and a sparse spread over all the others.
TEST (PartitionedConvolver, BlockStepsMatchDirectConvolution)
{
    constexpr int32_t blocks = 70;
    const auto input = noise ((size_t) (blocks * blockSize), 11u);

    std::set<size_t> checked;

    for (const int32_t block : { 0, 1, 62, 63, 64, 65, blocks - 1 })
        for (int32_t k = 0; k < blockSize; ++k)
            checked.insert ((size_t) (block * blockSize + k));

    for (size_t n = 0; n < input.size(); n += 97)
        checked.insert (n);

    PartitionedConvolver convolver;
    convolver.init();
    KernelSpectrum spectrum;
    convolver.prepareSpectrum (spectrum);
    bool useInit = false;

    for (const int32_t length : { 65536, 5000, 1025, 1024, 1023, 1 })
    {
        SCOPED_TRACE (length);
        const auto kernel = randomKernel (length, (uint32_t) length);
        convolver.partition (kernel.data(), length, spectrum);

        const auto output = convolve (convolver, spectrum, input);
        double worst = 0.0;

        for (const size_t n : checked)
            worst = std::max (worst, std::abs ((double) output[n] - directAt (kernel, input, n)));

        // Output values are of order 0.6; with single-precision spectra and sums over up to 64
        // partitions the largest error measured is 5.5e-7.
        EXPECT_LT (worst, 5e-6);

        if (useInit)
            convolver.init();
        else
            convolver.reset();

        useInit = ! useInit;
    }
}

TEST (PartitionedConvolver, EmptyOrUnsizedSpectrumGivesSilence)
{
    PartitionedConvolver convolver;
    convolver.init();
    const auto input = noise ((size_t) (3 * blockSize), 5u);

    KernelSpectrum emptyKernel;
    convolver.prepareSpectrum (emptyKernel);
    const auto kernel = randomKernel (4096, 1u);
    convolver.partition (kernel.data(), 4096, emptyKernel);
    convolver.partition (kernel.data(), 0, emptyKernel);

    KernelSpectrum unsized;
    unsized.partitionCount = 8;

    for (const auto* spectrum : { &emptyKernel, &unsized })
    {
        EXPECT_TRUE (isSilent (convolve (convolver, *spectrum, input)));
    }
}

//==============================================================================
namespace
{
    /** The convolution as it ran before the real-input transform: every spectrum a 2048-point
        complex transform of the window (zero imaginary parts), all 2048 bins stored and summed,
        the sum transformed back by the complex inverse.
    */
    struct ComplexReferenceConvolver
    {
        RadixTwoFft<float> fft;
        std::vector<float> kernelRe, kernelIm, historyRe, historyIm, window, accRe, accIm;
        int32_t partitions = 0, position = 0;

        explicit ComplexReferenceConvolver (const std::vector<double>& kernel)
            : kernelRe (64 * fftSize), kernelIm (64 * fftSize), historyRe (64 * fftSize), historyIm (64 * fftSize),
              window (fftSize), accRe (fftSize), accIm (fftSize)
        {
            fft.init (11);
            RadixTwoFft<double> transform;
            transform.init (11);
            partitions = std::min ((int32_t) (kernel.size() + blockSize - 1) / blockSize, 64);

            for (int32_t i = 0; i < partitions; ++i)
            {
                std::vector<double> re (fftSize, 0.0), im (fftSize, 0.0);

                for (int32_t j = 0; j < blockSize && i * blockSize + j < (int32_t) kernel.size(); ++j)
                    re[(size_t) j] = kernel[(size_t) (i * blockSize + j)];

                transform.forward (re.data(), im.data());

                for (int32_t j = 0; j < fftSize; ++j)
                {
                    kernelRe[(size_t) (i * fftSize + j)] = (float) re[(size_t) j];
                    kernelIm[(size_t) (i * fftSize + j)] = (float) im[(size_t) j];
                }
            }
        }

        void step (const float* input, float* output)
        {
            std::copy (window.begin() + blockSize, window.end(), window.begin());
            std::copy (input, input + blockSize, window.begin() + blockSize);

            float* rowRe = historyRe.data() + position * fftSize;
            float* rowIm = historyIm.data() + position * fftSize;
            std::copy (window.begin(), window.end(), rowRe);
            std::fill (rowIm, rowIm + fftSize, 0.0f);
            fft.forward (rowRe, rowIm);

            std::fill (accRe.begin(), accRe.end(), 0.0f);
            std::fill (accIm.begin(), accIm.end(), 0.0f);

            for (int32_t i = 0; i < partitions; ++i)
            {
                const int32_t row = (position - i + 64) % 64;
                convolverdetail::multiplyAddBins (accRe.data(), accIm.data(),
                                                  kernelRe.data() + i * fftSize, kernelIm.data() + i * fftSize,
                                                  historyRe.data() + row * fftSize, historyIm.data() + row * fftSize, fftSize);
            }

            fft.inverse (accRe.data(), accIm.data());
            std::copy (accRe.begin() + blockSize, accRe.end(), output);
            position = (position + 1) % 64;
        }
    };
}

// The real-input scheme gives the complex scheme's output within single-precision rounding, with
// the wider instructions this machine offers and with the portable loops alike. Kernels of every
// quality's length (and a short one), input at full scale, 80 block steps so the history wraps.
TEST (PartitionedConvolver, MatchesTheComplexSchemeWithinSinglePrecisionRounding)
{
    constexpr int32_t blocks = 80;
    const auto input = noise ((size_t) (blocks * blockSize), 21u);

    for (const bool portable : { false, true })
    for (const int32_t length : { 65536, 16384, 4096, 1500 })
    {
        SCOPED_TRACE (testing::Message() << length << " samples" << (portable ? ", portable loops" : ""));
        const auto kernel = randomKernel (length, (uint32_t) length + 5u);

        PartitionedConvolver convolver;
        convolver.init();

        if (portable)
        {
            convolver.fft.useAvx = false;
            convolver.useAvx2Fma = false;
        }

        KernelSpectrum spectrum;
        convolver.prepareSpectrum (spectrum);
        convolver.partition (kernel.data(), length, spectrum);
        ComplexReferenceConvolver reference (kernel);

        double errorPower = 0.0, signalPower = 0.0, worst = 0.0;
        std::vector<float> fast (blockSize), old (blockSize);

        for (int32_t b = 0; b < blocks; ++b)
        {
            const float* in = input.data() + b * blockSize;
            convolver.storeInputBlock (in);
            convolver.convolveBlock (spectrum, convolver.accRe, convolver.accIm, fast.data());
            convolver.advanceHistory();
            reference.step (in, old.data());

            for (int32_t k = 0; k < blockSize; ++k)
            {
                const double e = (double) fast[(size_t) k] - (double) old[(size_t) k];
                errorPower += e * e;
                signalPower += (double) old[(size_t) k] * old[(size_t) k];
                worst = std::max (worst, std::abs (e));
            }
        }

        const double rms = std::sqrt (signalPower / (blocks * blockSize));
        const double rmsErrorDb = 10.0 * std::log10 (errorPower / signalPower);
        const double worstDb = 20.0 * std::log10 (worst / rms);
        std::printf ("%6d samples%s: difference %.1f dB rms, worst sample %.1f dB, relative to the output's rms\n",
                     length, portable ? " (portable)" : "", rmsErrorDb, worstDb);

        EXPECT_LT (rmsErrorDb, -125.0);
        EXPECT_LT (worstDb, -110.0);
    }
}
