#include <VelmoraDsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using Complex = std::complex<long double>;

    struct Signal
    {
        std::vector<double> re, im;
    };

    Signal randomSignal (int32_t size, uint32_t seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> normal;
        Signal s { std::vector<double> ((size_t) size), std::vector<double> ((size_t) size) };

        for (int32_t i = 0; i < size; ++i)
        {
            s.re[(size_t) i] = normal (rng);
            s.im[(size_t) i] = normal (rng);
        }

        return s;
    }

    // The direct DFT of x in long double: bin m = sum x[i] e^(sign 2 pi i m / n) times scale.
    struct DirectDft
    {
        DirectDft (const Signal& signal, int sign, long double factor)
            : x (signal), scale (factor)
        {
            const auto n = x.re.size();
            twiddles.resize (n);

            for (size_t k = 0; k < n; ++k)
            {
                const long double angle = sign * 2.0L * 3.14159265358979323846264338327950288L * (long double) k / (long double) n;
                twiddles[k] = Complex (std::cos (angle), std::sin (angle));
            }
        }

        Complex bin (size_t m) const
        {
            const size_t n = x.re.size();
            Complex sum = 0;

            for (size_t i = 0; i < n; ++i)
                sum += Complex (x.re[i], x.im[i]) * twiddles[(i * m) % n];

            return sum * scale;
        }

        const Signal& x;
        long double scale;
        std::vector<Complex> twiddles;
    };

    template <typename T>
    double maxDifference (const std::vector<T>& re, const std::vector<T>& im, const std::vector<T>& expectedRe, const std::vector<T>& expectedIm)
    {
        double worst = 0.0;

        for (size_t i = 0; i < re.size(); ++i)
            worst = std::max ({ worst, std::abs ((double) re[i] - (double) expectedRe[i]),
                                std::abs ((double) im[i] - (double) expectedIm[i]) });

        return worst;
    }

    // The transform exactly as the textbook loop states it: bit-reversal permutation, then
    // the stages in order, each butterfly with (cosTable[k * stride], sinTable[k * stride]).
    template <typename T>
    void textbookForward (const RadixTwoFft<T>& fft, std::vector<T>& re, std::vector<T>& im)
    {
        const int32_t n = fft.size;

        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t j = fft.bitReverse[(size_t) i];

            if (j > i)
            {
                std::swap (re[(size_t) i], re[(size_t) j]);
                std::swap (im[(size_t) i], im[(size_t) j]);
            }
        }

        for (int32_t len = 2; len <= n; len *= 2)
        {
            const int32_t stride = n / len, half = len / 2;

            for (int32_t s = 0; s < n; s += len)
            {
                for (int32_t k = 0; k < half; ++k)
                {
                    const T wr = fft.cosTable[(size_t) (k * stride)], wi = fft.sinTable[(size_t) (k * stride)];
                    const auto p = (size_t) (s + k), q = p + (size_t) half;
                    const T tr = re[q] * wr - im[q] * wi;
                    const T ti = re[q] * wi + im[q] * wr;
                    re[q] = re[p] - tr;
                    im[q] = im[p] - ti;
                    re[p] = re[p] + tr;
                    im[p] = im[p] + ti;
                }
            }
        }
    }

    template <typename T>
    void textbookInverse (const RadixTwoFft<T>& fft, std::vector<T>& re, std::vector<T>& im)
    {
        for (auto& v : im)
            v = -v;

        textbookForward (fft, re, im);
        const T s = T (1) / (T) fft.size;

        for (size_t i = 0; i < re.size(); ++i)
        {
            re[i] = re[i] * s;
            im[i] = -im[i] * s;
        }
    }

    template <typename T>
    struct Precision;

    // Largest error allowed, relative to the root-mean-square size of the exact result. The
    // errors measured at every size up to 2^18 stay below a fifth of these (float 4.4e-7,
    // double 1.8e-15).
    template <>
    struct Precision<float>
    {
        static constexpr double tolerance = 4.0e-6;
    };

    template <>
    struct Precision<double>
    {
        static constexpr double tolerance = 1.0e-14;
    };

    template <typename T>
    class RadixTwoFftTest : public ::testing::Test
    {
    protected:
        static void toArrays (const Signal& s, std::vector<T>& re, std::vector<T>& im)
        {
            re.assign (s.re.begin(), s.re.end());
            im.assign (s.im.begin(), s.im.end());
        }

        // Compares (re, im) with the direct DFT of x: every bin, or 16 bins spread over the
        // spectrum (bins j * n/16 + 7j) when `everyBin` is false. A random complex signal of unit
        // variance has an exact result of root-mean-square size sqrt (2n) * scale.
        static void expectMatchesDft (const Signal& x, const std::vector<T>& re, const std::vector<T>& im,
                                      int sign, long double scale, bool everyBin)
        {
            const DirectDft dft (x, sign, scale);
            const size_t n = x.re.size();
            const double rms = std::sqrt (2.0 * (double) n) * (double) scale;
            double worst = 0.0;

            for (size_t j = 0; j < (everyBin ? n : 16); ++j)
            {
                const size_t bin = everyBin ? j : (j * (n / 16) + 7 * j) % n;
                worst = std::max (worst, (double) std::abs (Complex (re[bin], im[bin]) - dft.bin (bin)));
            }

            EXPECT_LE (worst / rms, Precision<T>::tolerance) << "size " << n;
        }
    };

    using Precisions = ::testing::Types<float, double>;
    TYPED_TEST_SUITE (RadixTwoFftTest, Precisions);
}

TYPED_TEST (RadixTwoFftTest, InitBuildsTablesForTheClampedOrder)
{
    RadixTwoFft<TypeParam> fft;

    for (const int32_t order : { -3, 0, 1 })
    {
        fft.init (order);
        EXPECT_EQ (fft.order, 1);
        EXPECT_EQ (fft.size, 2);
    }

    fft.init (3);
    EXPECT_EQ (fft.bitReverse, (std::vector<int32_t> { 0, 4, 2, 6, 1, 5, 3, 7 }));
    ASSERT_EQ (fft.cosTable.size(), 4u);
    ASSERT_EQ (fft.sinTable.size(), 4u);

    for (int32_t k = 0; k < 4; ++k)
    {
        const double angle = ((double) k * -2.0 * 3.141592653589793) / 8.0;
        EXPECT_EQ (fft.cosTable[(size_t) k], (TypeParam) std::cos (angle));
        EXPECT_EQ (fft.sinTable[(size_t) k], (TypeParam) std::sin (angle));
    }
}

TYPED_TEST (RadixTwoFftTest, ForwardAndInverseMatchTheDirectDftAtEverySizeUpTo2048)
{
    for (int32_t order = 1; order <= 11; ++order)
    {
        RadixTwoFft<TypeParam> fft;
        fft.init (order);
        const Signal x = randomSignal (fft.size, (uint32_t) order);
        std::vector<TypeParam> re, im;

        this->toArrays (x, re, im);
        fft.forward (re.data(), im.data());
        this->expectMatchesDft (x, re, im, -1, 1.0L, true);

        this->toArrays (x, re, im);
        fft.inverse (re.data(), im.data());
        this->expectMatchesDft (x, re, im, +1, 1.0L / (long double) fft.size, true);
    }
}

// Long transforms run their stages in another order than short ones (blocks, a tiled
// permutation): checked against the textbook loop, which does the same arithmetic, and on a
// spread of bins against the direct DFT.
TYPED_TEST (RadixTwoFftTest, LongTransformsMatchTheTextbookLoopAndTheDirectDft)
{
    for (int32_t order = 12; order <= 18; ++order)
    {
        RadixTwoFft<TypeParam> fft;
        fft.init (order);
        const Signal x = randomSignal (fft.size, 100u + (uint32_t) order);
        const double rms = std::sqrt (2.0 * fft.size);
        std::vector<TypeParam> re, im, expectedRe, expectedIm;

        this->toArrays (x, re, im);
        this->toArrays (x, expectedRe, expectedIm);
        fft.forward (re.data(), im.data());
        textbookForward (fft, expectedRe, expectedIm);
        EXPECT_LE (maxDifference (re, im, expectedRe, expectedIm) / rms, Precision<TypeParam>::tolerance) << "size " << fft.size;
        this->expectMatchesDft (x, re, im, -1, 1.0L, false);

        this->toArrays (x, re, im);
        this->toArrays (x, expectedRe, expectedIm);
        fft.inverse (re.data(), im.data());
        textbookInverse (fft, expectedRe, expectedIm);
        EXPECT_LE (maxDifference (re, im, expectedRe, expectedIm) * fft.size / rms, Precision<TypeParam>::tolerance) << "size " << fft.size;
        this->expectMatchesDft (x, re, im, +1, 1.0L / (long double) fft.size, false);
    }
}

// The AVX copies of the butterflies and of the permutation do the same arithmetic on every value
// as the portable loops: the results are the same to the last bit at every size (where the
// machine has no AVX, both runs take the portable loops).
TYPED_TEST (RadixTwoFftTest, WideInstructionsGiveThePortableResultsToTheLastBit)
{
    for (int32_t order = 1; order <= 18; ++order)
    {
        RadixTwoFft<TypeParam> wide, portable;
        wide.init (order);
        portable.init (order);
        portable.useAvx = false;
        const Signal x = randomSignal (wide.size, 300u + (uint32_t) order);
        std::vector<TypeParam> re, im, portableRe, portableIm;

        for (const bool inverse : { false, true })
        {
            this->toArrays (x, re, im);
            this->toArrays (x, portableRe, portableIm);

            if (inverse)
            {
                wide.inverse (re.data(), im.data());
                portable.inverse (portableRe.data(), portableIm.data());
            }
            else
            {
                wide.forward (re.data(), im.data());
                portable.forward (portableRe.data(), portableIm.data());
            }

            ASSERT_EQ (std::memcmp (re.data(), portableRe.data(), re.size() * sizeof (TypeParam)), 0) << "size " << wide.size;
            ASSERT_EQ (std::memcmp (im.data(), portableIm.data(), im.size() * sizeof (TypeParam)), 0) << "size " << wide.size;
        }
    }
}
