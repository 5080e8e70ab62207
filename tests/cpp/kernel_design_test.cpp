#include <VelmoraDsp.h>

#include "TestStates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    using test_states::Band;
    using test_states::stateWith;

    /** The magnitude of one channel's cascade as the rule reads: every band in force designed
        anew for every frequency, the trigonometric values taken per band.
    */
    double plainCascadeMagnitude (const EngineState& s, int channel, double sampleRate, double hz)
    {
        double sumDb = 0.0;

        for (int j = 0; j < 24; ++j)
        {
            if (j >= s.bandCount)
                continue;

            const auto& band = s.bands[(size_t) j];
            const double g = std::floor (100.0 * ((s.correctionPct / 100.0) * band.gainDb) + 0.5) / 100.0;
            const double f = band.freqHz > 0.0 ? band.freqHz : 1000.0;
            const double q = band.q > 0.0 ? band.q : 1.0;

            if (s.bypass || ! (channel == 0 ? band.onLeft : band.onRight) || ! (std::abs (g) >= 0.05))
                continue;

            const double fLimited = f > 0.49 * sampleRate ? 0.49 * sampleRate : (f < 1.0 ? 1.0 : f);
            const double qLimited = q > 40.0 ? 40.0 : (q < 0.05 ? 0.05 : q);
            const auto c = designBiquad (band.type, fLimited, sampleRate, qLimited, g);
            const double w = hz * 6.283185307179586 / sampleRate;
            const double n = std::pow (c.b0 + c.b1 * std::cos (w) + c.b2 * std::cos (2.0 * w), 2.0)
                           + std::pow (c.b1 * std::sin (w) + c.b2 * std::sin (2.0 * w), 2.0);
            const double d = std::pow (1.0 + c.a1 * std::cos (w) + c.a2 * std::cos (2.0 * w), 2.0)
                           + std::pow (c.a1 * std::sin (w) + c.a2 * std::sin (2.0 * w), 2.0);
            sumDb += 10.0 * std::log10 (n / d);
        }

        return std::pow (10.0, sumDb / 20.0);
    }

    /** |H(e^jw)| of one design, straight from its transfer function. */
    double biquadMagnitude (const BiquadCoefficients& c, double hz, double sampleRate)
    {
        const auto z1 = std::polar (1.0, -hz * 2.0 * std::numbers::pi / sampleRate);
        return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1));
    }

    /** Magnitude of a kernel on a grid of n bins (n a power of two at least its length). */
    std::vector<double> kernelMagnitude (const std::vector<double>& kernel, int32_t order)
    {
        RadixTwoFft<double> fft;
        fft.init (order);
        std::vector<double> re ((size_t) fft.size, 0.0), im ((size_t) fft.size, 0.0);
        std::copy (kernel.begin(), kernel.end(), re.begin());
        fft.forward (re.data(), im.data());

        std::vector<double> magnitude ((size_t) fft.size / 2);

        for (size_t i = 0; i < magnitude.size(); ++i)
            magnitude[i] = std::hypot (re[i], im[i]);

        return magnitude;
    }

    /** A state of 24 bands of every kind, differing between the channels. */
    EngineState busyState()
    {
        EngineState s;
        s.bandCount = 24;
        s.correctionPct = 80.0;

        for (int j = 0; j < 24; ++j)
        {
            auto& b = s.bands[(size_t) j];
            b.freqHz = 22.0 * std::pow (1.33, j);
            b.gainDb = (j % 2 == 0 ? 7.5 : -11.0) + 0.3 * j;
            b.q = 0.4 + 0.9 * (j % 6);
            b.type = j == 0 ? EngineBand::lowShelf : (j == 23 ? EngineBand::highShelf : (j == 11 ? EngineBand::bandPass : EngineBand::peaking));
            b.onLeft = j % 4 != 1;
            b.onRight = j % 4 != 2;
        }

        return s;
    }

    /** The kernel of one channel of the sanitised s designed with the plain per-frequency
        magnitude, as the audio thread would get it: partitioned into spectra.
    */
    KernelSpectrum plainSpectrum (const EngineState& unsanitised, int channel, double rate)
    {
        const auto s = sanitizeEngineState (unsanitised);
        const int32_t length = EqEngine::kernelLengthFor (s.firQuality, rate);
        std::vector<double> kernel;
        designKernel (kernel, length, rate, [&] (double hz) { return plainCascadeMagnitude (s, channel, rate, hz); });

        PartitionedConvolver convolver;
        KernelSpectrum spectrum;
        convolver.partition (kernel.data(), length, spectrum);
        return spectrum;
    }

    ::testing::AssertionResult sameSpectrum (const KernelSpectrum& actual, const KernelSpectrum& expected)
    {
        if (actual.partitionCount != expected.partitionCount)
            return ::testing::AssertionFailure() << actual.partitionCount << " partitions, expected " << expected.partitionCount;

        const auto bytes = (size_t) expected.partitionCount * PartitionedConvolver::spectrumStride * sizeof (float);

        if (std::memcmp (actual.re.data(), expected.re.data(), bytes) != 0 || std::memcmp (actual.im.data(), expected.im.data(), bytes) != 0)
            return ::testing::AssertionFailure() << "the spectra differ";

        return ::testing::AssertionSuccess();
    }

    /** An engine prepared at a rate, with helpers to publish states as the processor does and to
        run the audio side on silence.
    */
    struct DesignerRig
    {
        std::unique_ptr<EqEngine> engine = std::make_unique<EqEngine>();
        std::vector<float> left, right;

        explicit DesignerRig (double rate = 48000.0)
        {
            engine->prepare (rate, 512);
        }

        void publish (const EngineState& s)
        {
            engine->toAudio.write (s);
            engine->toDesigner.write (s);
        }

        void play (int32_t samples, int32_t blockSize = 64)
        {
            left.assign ((size_t) blockSize, 0.0f);
            right.assign ((size_t) blockSize, 0.0f);
            float* channels[] = { left.data(), right.data() };

            for (int32_t done = 0; done < samples; done += blockSize)
                engine->process (channels, 2, std::min (blockSize, samples - done));
        }

        const KernelSpectrum& slot (int channel, int32_t index) const
        {
            return engine->chains[(size_t) channel].kernelSlots[(size_t) index];
        }

        bool pending() const  { return engine->kernelSwapPending.load(); }
        int32_t active() const { return engine->activeKernelSlot.load(); }
    };

    EngineState withPhase (EngineState s, int32_t phaseMode, int32_t firQuality = EngineState::firLow)
    {
        s.phaseMode = phaseMode;
        s.firQuality = firQuality;
        return s;
    }
}


//==============================================================================
TEST (KernelDesign, GridSizeIsThePowerOfTwoAtLeastFourTimesTheLength)
{
    const std::pair<int32_t, int64_t> cases[] = { { 0, 4 }, { 1, 4 }, { 2, 8 }, { 1024, 4096 }, { 4096, 16384 },
                                                   { 5000, 32768 }, { 16384, 65536 }, { 65536, 262144 } };

    for (const auto& [length, expected] : cases)
        EXPECT_EQ (kernel_design::gridSizeFor (length), expected) << length;
}

TEST (KernelDesign, SamplesTheMagnitudeOnceAtEveryGridFrequencyBelowHalfTheRate)
{
    std::vector<double> asked, kernel;
    designKernel (kernel, 4096, 44100.0, [&] (double hz) { asked.push_back (hz); return 1.0; });

    ASSERT_EQ (asked.size(), 8192u);

    for (size_t i = 0; i < asked.size(); ++i)
        ASSERT_EQ (asked[i], (double) i * 44100.0 / 16384.0) << i;

    EXPECT_EQ (kernel.size(), 4096u);
}

// With a flat magnitude the only departure from a unit impulse at L/2 is the bin at half the
// rate, forced to 0: a component of amplitude 1/a alternating from sample to sample.
TEST (KernelDesign, FlatMagnitudeGivesTheCentredImpulseLessTheAlternatingComponent)
{
    for (const int32_t length : { 4096, 16384, 65536 })
    {
        const double a = (double) kernel_design::gridSizeFor (length);
        std::vector<double> kernel, window ((size_t) length, 1.0);
        designKernel (kernel, length, 48000.0, [] (double) { return 1.0; });
        kernel_design::applyTukeyWindow (window);

        ASSERT_EQ (kernel.size(), (size_t) length);
        double worst = 0.0;

        for (int32_t k = 0; k < length; ++k)
        {
            const double expected = window[(size_t) k] * ((k == length / 2 ? 1.0 : 0.0) - (k % 2 == 0 ? 1.0 : -1.0) / a);
            worst = std::max (worst, std::abs (kernel[(size_t) k] - expected));
        }

        EXPECT_LT (worst, 1e-15) << length;
        EXPECT_NEAR (kernel[(size_t) length / 2], 1.0 - 1.0 / a, 1e-15) << length;
    }
}

// A magnitude of 0.5 + 0.5 cos w is the spectrum of the three taps 0.25, 0.5, 0.25 around
// time 0 (and is 0 at half the rate anyway): the response lands centred at L/2 with its scale.
TEST (KernelDesign, KnownShortResponseLandsCentredWithItsScale)
{
    const double rate = 48000.0;
    std::vector<double> kernel;
    kernel_design::centredZeroPhaseResponse (kernel, 4096, rate, [rate] (double hz)
    {
        return 0.5 + 0.5 * std::cos (2.0 * std::numbers::pi * hz / rate);
    });

    for (int32_t k = 0; k < 4096; ++k)
    {
        const int32_t n = k - 2048;
        const double expected = n == 0 ? 0.5 : (std::abs (n) == 1 ? 0.25 : 0.0);
        ASSERT_NEAR (kernel[(size_t) k], expected, 1e-15) << k;
    }
}

TEST (KernelDesign, ResponseIsSymmetricAboutTheCentreBeforeTheWindow)
{
    const auto s = busyState();
    const auto designs = kernel_design::cascadeDesignsFor (s, 0, 48000.0);

    for (const int32_t length : { 4096, 16384 })
    {
        std::vector<double> h;
        ASSERT_TRUE (kernel_design::centredZeroPhaseResponse (h, length, 48000.0, [&] (double hz) { return designs.magnitudeAt (hz); }));

        const double peak = std::abs (h[(size_t) length / 2]);
        double worst = 0.0;

        for (int32_t k = 1; k < length / 2; ++k)
            worst = std::max (worst, std::abs (h[(size_t) (length / 2 + k)] - h[(size_t) (length / 2 - k)]));

        EXPECT_LT (worst, 1e-13 * peak) << length;
    }
}

TEST (KernelDesign, TukeyWindowEndsAtZeroIsSymmetricAndFlatInTheMiddle)
{
    for (const size_t length : { 4096u, 16384u, 65536u, 5000u })
    {
        std::vector<double> w (length, 1.0);
        kernel_design::applyTukeyWindow (w);

        EXPECT_EQ (w.front(), 0.0) << length;
        EXPECT_EQ (w.back(), 0.0) << length;

        const double e = ((double) length - 1.0) * 0.125;

        for (size_t k = 0; k < length; ++k)
        {
            ASSERT_NEAR (w[k], w[length - 1 - k], 1e-15) << length << " at " << k;

            if ((double) k >= e && (double) k <= (double) (length - 1) - e)
            {
                ASSERT_EQ (w[k], 1.0) << length << " at " << k;
            }
            else if (k > 0 && (double) k < e)
            {
                ASSERT_GT (w[k], w[k - 1]) << length << " at " << k;
            }
        }

        EXPECT_NEAR (w[(size_t) std::lround (e / 2.0)], 0.5, 2.0 / e) << length;
    }
}

TEST (KernelDesign, AnExitRequestAbandonsTheDesignWithinAFewThousandPoints)
{
    int checks = 0;
    int64_t points = 0;
    std::vector<double> kernel;
    const bool done = designKernel (kernel, 65536, 192000.0,
                                    [&] (double) { ++points; return 1.0; },
                                    [&] { return ++checks == 3; });

    EXPECT_FALSE (done);
    EXPECT_EQ (points, 2 * kernel_design::pointsBetweenExitChecks);

    checks = 0;
    EXPECT_TRUE (designKernel (kernel, 4096, 48000.0, [] (double) { return 1.0; }, [&] { ++checks; return false; }));
    EXPECT_EQ (checks, 4);  // at points 0, 4096 and 8192 of 0 ... 8192, and before the transform
}

//==============================================================================
TEST (CascadeMagnitude, BandsInForceFollowTheEngineRule)
{
    const double rate = 48000.0;
    const auto peak = [rate] (double f, double q, double g) { return designBiquad (EngineBand::peaking, f, rate, q, g); };

    struct Case { const char* what; EngineState state; int channel; std::vector<BiquadCoefficients> expected; };

    EngineState beyondCount = stateWith ({ { 1000.0, 6.0, 1.0 }, { 200.0, -4.0, 2.0 } });
    beyondCount.bandCount = 1;

    const Case cases[] = {
        { "no band",                 stateWith ({}),                                        0, {} },
        { "bypassed",                stateWith ({ { 1000.0, 6.0, 1.0 } }, 100.0, true),     0, {} },
        { "left band, left",         stateWith ({ { 1000.0, 6.0, 1.0, 0, true, false } }),  0, { peak (1000.0, 1.0, 6.0) } },
        { "left band, right",        stateWith ({ { 1000.0, 6.0, 1.0, 0, true, false } }),  1, {} },
        { "right band, channel 7",   stateWith ({ { 1000.0, 6.0, 1.0, 0, false, true } }),  7, { peak (1000.0, 1.0, 6.0) } },
        { "gain in force at 65 %",   stateWith ({ { 500.0, -3.0, 2.0 } }, 65.0),            1, { peak (500.0, 2.0, -1.95) } },
        { "+0.045 dB is in force",   stateWith ({ { 500.0, 0.045, 2.0 } }),                 0, { peak (500.0, 2.0, 0.05) } },
        { "-0.045 dB is not",        stateWith ({ { 500.0, -0.045, 2.0 } }),                0, {} },
        { "beyond the band count",   beyondCount,                                           0, { peak (1000.0, 1.0, 6.0) } },
        { "frequency above 0.49 fs", stateWith ({ { 24000.0, 6.0, 1.0 } }),                 0, { peak (23520.0, 1.0, 6.0) } },
        { "zero frequency and Q",    stateWith ({ { 0.0, 6.0, 0.0 } }),                     0, { peak (1000.0, 1.0, 6.0) } },
        { "Q limited to 40",         stateWith ({ { 800.0, 6.0, 50.0 } }),                  0, { peak (800.0, 40.0, 6.0) } },
        { "Q limited to 0.05",       stateWith ({ { 800.0, 6.0, 0.01 } }),                  0, { peak (800.0, 0.05, 6.0) } },
        { "pass types count",        stateWith ({ { 300.0, 0.0, 0.7, EngineBand::highPass } }), 0, {} },
        { "pass types with a gain",  stateWith ({ { 300.0, 1.0, 0.7, EngineBand::highPass },
                                                  { 9000.0, -2.0, 0.7, EngineBand::lowPass } }), 0,
                                     { designBiquad (EngineBand::highPass, 300.0, rate, 0.7, 1.0),
                                       designBiquad (EngineBand::lowPass, 9000.0, rate, 0.7, -2.0) } },
    };

    for (const auto& c : cases)
    {
        const auto designs = kernel_design::cascadeDesignsFor (c.state, c.channel, rate);

        for (const double hz : { 0.0, 37.0, 480.0, 1000.0, 7333.0, 23999.0 })
        {
            double expected = 1.0;

            for (const auto& e : c.expected)
                expected *= biquadMagnitude (e, hz, rate);

            if (c.expected.empty())
                EXPECT_EQ (designs.magnitudeAt (hz), 1.0) << c.what << " at " << hz;
            else
                EXPECT_NEAR (designs.magnitudeAt (hz), expected, 1e-10 * expected) << c.what << " at " << hz;

            EXPECT_EQ (designs.magnitudeAt (hz), plainCascadeMagnitude (c.state, c.channel, rate, hz)) << c.what << " at " << hz;
        }
    }
}

// A band-pass band (in force through its gain, which it otherwise ignores) has no response at
// 0 Hz: that bin is 0 and the design goes on.
TEST (CascadeMagnitude, AZeroOfTheResponseGivesZeroMagnitude)
{
    const auto designs = kernel_design::cascadeDesignsFor (stateWith ({ { 200.0, 1.0, 1.0, EngineBand::bandPass },
                                                                        { 1000.0, 6.0, 1.0 } }), 0, 48000.0);
    EXPECT_EQ (designs.magnitudeAt (0.0), 0.0);

    std::vector<double> kernel;
    ASSERT_TRUE (designKernel (kernel, 4096, 48000.0, [&] (double hz) { return designs.magnitudeAt (hz); }));

    for (const double v : kernel)
        ASSERT_TRUE (std::isfinite (v));
}

// Designing the bands once per channel instead of once per frequency must not change one bit.
TEST (CascadeMagnitude, DesignsOnceMatchDesignsPerFrequencyExactly)
{
    const auto s = busyState();

    for (const double rate : { 44100.0, 192000.0 })
    {
        for (const int channel : { 0, 1 })
        {
            const auto designs = kernel_design::cascadeDesignsFor (s, channel, rate);
            const int64_t a = 16384;

            for (int64_t i = 0; i < a / 2; ++i)
            {
                const double hz = (double) i * rate / (double) a;
                ASSERT_EQ (designs.magnitudeAt (hz), plainCascadeMagnitude (s, channel, rate, hz)) << rate << " " << channel << " " << i;
            }
        }
    }
}

//==============================================================================
/*  Linear phase against minimum phase: the largest difference in dB, from 20 Hz to 20 kHz at
    48 kHz, between the magnitude of a designed kernel (read on its design grid) and that of the
    cascade it was designed from, one peaking band of +6 dB or -12 dB (the worse of the two):

      L      band     Q 0.7     Q 2       Q 6       Q 20
      4096   30 Hz    3.2e-1    2.0       5.9       4.6
      4096   100 Hz   2.3e-4    6.1e-2    1.8       6.7
      4096   1 kHz    2.6e-7    2.6e-7    1.6e-5    6.2e-2
      4096   10 kHz   3.0e-7    2.6e-7    2.6e-7    2.6e-7
      16384  30 Hz    1.8e-5    2.5e-2    1.2       6.3
      16384  100 Hz   4.1e-9    1.7e-6    1.5e-2    1.0
      16384  1 kHz    4.1e-9    4.1e-9    4.1e-9    1.8e-6
      16384  10 kHz   4.7e-9    4.2e-9    4.1e-9    4.1e-9
      65536  30 Hz    9.2e-11   1.4e-7    5.7e-3    7.4e-1
      65536  100 Hz   6.4e-11   6.4e-11   2.8e-8    5.9e-3
      65536  1 kHz    6.4e-11   6.4e-11   6.4e-11   6.4e-11
      65536  10 kHz   7.4e-11   6.5e-11   6.4e-11   6.4e-11

    What sets it is x = (f / Q) * (L / fs), the band's bandwidth times the kernel's duration: a
    band that rings for longer than the kernel lasts is smeared. x about 0.4 gives 5 to 7 dB,
    x from 1.3 to 2 gives 0.7 to 2 dB, x from 4 to 7 gives 0.006 to 0.3 dB, x of 12 or more
    less than 3e-4 dB and x of 14 or more less than 2e-5 dB.
    Where the band is well resolved only a floor remains, falling with the length (about 3e-7 dB
    at 4096, 4e-9 at 16384, 6e-11 at 65536).
*/
TEST (KernelDesign, MagnitudeFollowsTheCascadeWithinTheToleranceOfLengthFrequencyAndQ)
{
    const double rate = 48000.0;
    const int32_t lengths[] = { 4096, 16384, 65536 };
    const double freqs[] = { 30.0, 100.0, 1000.0, 10000.0 };
    const double qs[] = { 0.7, 2.0, 6.0, 20.0 };

    // Ceilings in dB, about twice the measured figures of the table above (1e-6 dB at least).
    const double ceilingDb[3][4][4] = {
        { { 0.6, 4.0, 10.0, 9.0 }, { 5e-4, 0.12, 3.5, 12.0 }, { 1e-6, 1e-6, 3e-5, 0.12 }, { 1e-6, 1e-6, 1e-6, 1e-6 } },
        { { 4e-5, 0.05, 2.5, 12.0 }, { 1e-6, 4e-6, 0.03, 2.0 }, { 1e-6, 1e-6, 1e-6, 4e-6 }, { 1e-6, 1e-6, 1e-6, 1e-6 } },
        { { 1e-6, 1e-6, 0.012, 1.5 }, { 1e-6, 1e-6, 1e-6, 0.012 }, { 1e-6, 1e-6, 1e-6, 1e-6 }, { 1e-6, 1e-6, 1e-6, 1e-6 } },
    };

    for (size_t li = 0; li < 3; ++li)
    {
        const int32_t length = lengths[li];
        const int64_t a = kernel_design::gridSizeFor (length);
        int32_t order = 0;

        while ((int64_t { 1 } << order) < a)
            ++order;

        for (size_t fi = 0; fi < 4; ++fi)
        {
            for (size_t qi = 0; qi < 4; ++qi)
            {
                double worst = 0.0;

                for (const double gainDb : { 6.0, -12.0 })
                {
                    const auto designs = kernel_design::cascadeDesignsFor (stateWith ({ { freqs[fi], gainDb, qs[qi] } }), 0, rate);
                    std::vector<double> kernel;
                    designKernel (kernel, length, rate, [&] (double hz) { return designs.magnitudeAt (hz); });

                    const auto magnitude = kernelMagnitude (kernel, order);

                    for (size_t i = 1; i < magnitude.size(); ++i)
                    {
                        const double hz = (double) i * rate / (double) a;

                        if (hz >= 20.0 && hz <= 20000.0)
                            worst = std::max (worst, std::abs (20.0 * std::log10 (magnitude[i] / designs.magnitudeAt (hz))));
                    }
                }

                EXPECT_LE (worst, ceilingDb[li][fi][qi]) << "L " << length << ", " << freqs[fi] << " Hz, Q " << qs[qi];
            }
        }
    }
}

//==============================================================================
// The designed slots hold, bit for bit, the kernels of the plain per-frequency cascade: with
// different bands on the two channels, with the same bands (the left kernel is reused), and with
// one +6 dB band on the left only (the right kernel is that of a flat magnitude).
TEST (DesignNow, FillsTheIdleSlotsWithTheKernelsOfTheNewestState)
{
    const auto leftOnly = withPhase (stateWith ({ { 1000.0, 6.0, 1.0, EngineBand::peaking, true, false } }), 1);
    auto stereo = busyState();

    for (auto& band : stereo.bands)
        band.onLeft = band.onRight = true;

    struct Case { const char* what; EngineState state; double rate; };
    const Case cases[] = {
        { "different channels", withPhase (busyState(), 1, EngineState::firMedium), 44100.0 },
        { "same channels",      withPhase (stereo, 1),                              96000.0 },
        { "left band only",     leftOnly,                                           48000.0 },
    };

    for (const auto& c : cases)
    {
        DesignerRig rig (c.rate);
        rig.publish (c.state);

        ASSERT_TRUE (rig.engine->designNow()) << c.what;
        EXPECT_TRUE (rig.pending()) << c.what;
        EXPECT_FALSE (rig.engine->designerDirty) << c.what;

        for (const int channel : { 0, 1 })
            EXPECT_TRUE (sameSpectrum (rig.slot (channel, 1), plainSpectrum (c.state, channel, c.rate))) << c.what << ", channel " << channel;
    }

    DesignerRig rig;
    rig.publish (leftOnly);
    ASSERT_TRUE (rig.engine->designNow());

    std::vector<double> flat;
    designKernel (flat, 4096, 48000.0, [] (double) { return 1.0; });
    KernelSpectrum flatSpectrum;
    PartitionedConvolver().partition (flat.data(), 4096, flatSpectrum);
    EXPECT_TRUE (sameSpectrum (rig.slot (1, 1), flatSpectrum));
    EXPECT_EQ (rig.engine->cascadeMagnitude (1, 1000.0), 1.0);
    EXPECT_NEAR (rig.engine->cascadeMagnitude (0, 1000.0), 2.0, 0.01);  // +6 dB at the centre
}

TEST (DesignNow, SanitisesTheStateItAdoptsAndDesignsItsLength)
{
    auto wild = stateWith ({ { 1.0e6, 40.0, -3.0 } }, 250.0);
    wild.bandCount = 99;
    wild.firQuality = 9;

    DesignerRig rig;
    rig.publish (wild);
    ASSERT_TRUE (rig.engine->designNow());

    const auto expected = sanitizeEngineState (wild);
    const auto& adopted = rig.engine->designerState;
    EXPECT_EQ (adopted.bandCount, expected.bandCount);
    EXPECT_EQ (adopted.correctionPct, expected.correctionPct);
    EXPECT_EQ (adopted.firQuality, expected.firQuality);
    EXPECT_EQ (adopted.bands[0].freqHz, expected.bands[0].freqHz);
    EXPECT_EQ (adopted.bands[0].gainDb, expected.bands[0].gainDb);
    EXPECT_EQ (adopted.bands[0].q, expected.bands[0].q);
    EXPECT_EQ (rig.slot (0, 1).partitionCount, 16);   // medium quality at 48 kHz: 16384 samples
    EXPECT_TRUE (sameSpectrum (rig.slot (0, 1), plainSpectrum (expected, 0, 48000.0)));
}

// A pending hand-over blocks further designs; states that arrive meanwhile are adopted, and only
// the newest is designed once the audio thread has taken the pending kernel.
TEST (DesignNow, DesignsOnlyTheNewestStateOnceTheAudioSideTookThePendingOne)
{
    const auto a = withPhase (stateWith ({ { 500.0, 6.0, 1.0 } }), EngineState::linearPhase);
    const auto b = withPhase (stateWith ({ { 700.0, -6.0, 2.0 } }), EngineState::linearPhase);
    const auto c = withPhase (stateWith ({ { 900.0, 4.0, 3.0, EngineBand::peaking, false, true } }), EngineState::linearPhase);

    DesignerRig rig;
    EXPECT_FALSE (rig.engine->designNow());   // nothing published yet

    rig.publish (a);
    ASSERT_TRUE (rig.engine->designNow());
    EXPECT_FALSE (rig.engine->designNow());   // designed already, and pending

    rig.publish (b);
    rig.publish (c);
    EXPECT_FALSE (rig.engine->designNow());
    EXPECT_TRUE (rig.pending());
    EXPECT_TRUE (rig.engine->designerDirty);
    EXPECT_EQ (rig.engine->designerState.bands[0].freqHz, 900.0);
    EXPECT_TRUE (sameSpectrum (rig.slot (0, 1), plainSpectrum (a, 0, 48000.0)));

    // In 64-sample blocks the hand-over is taken in the block that completes 1024 samples.
    rig.play (1024 - 64);
    EXPECT_TRUE (rig.pending());
    EXPECT_FALSE (rig.engine->designNow());
    rig.play (64);
    EXPECT_FALSE (rig.pending());
    EXPECT_EQ (rig.active(), 1);

    ASSERT_TRUE (rig.engine->designNow());
    EXPECT_FALSE (rig.engine->designerDirty);

    for (const int channel : { 0, 1 })
        EXPECT_TRUE (sameSpectrum (rig.slot (channel, 0), plainSpectrum (c, channel, 48000.0))) << channel;

    EXPECT_FALSE (rig.engine->designNow());
}

// A state that gives the same kernels as those designed last starts no pass and no hand-over:
// automating the trim or a delay, or switching the phase mode, in linear phase costs nothing on
// the designer's side. Anything that shapes a kernel (a band in force, the correction as far as
// it moves a gain in force, the length, the headroom switch) designs again.
TEST (DesignNow, StatesThatKeepTheKernelsStartNoPass)
{
    auto base = withPhase (busyState(), EngineState::linearPhase);
    base.bandCount = 20;

    struct Case { const char* what; void (*change) (EngineState&); bool designs; };
    const Case cases[] = {
        { "trim",                      [] (EngineState& s) { s.outputDb = -7.5; },                false },
        { "left delay",                [] (EngineState& s) { s.delayLeftMs = 3.25; },             false },
        { "right delay",               [] (EngineState& s) { s.delayRightMs = 19.0; },            false },
        { "phase mode",                [] (EngineState& s) { s.phaseMode = 0; },                  false },
        { "band beyond the count",     [] (EngineState& s) { s.bands[22].gainDb = 3.0; },         false },
        { "correction, same gains",    [] (EngineState& s) { s.correctionPct = 80.0001; },        false },
        { "band off on both channels", [] (EngineState& s) { s.bands[3].onLeft = s.bands[3].onRight = false; }, true },
        { "band gain",                 [] (EngineState& s) { s.bands[5].gainDb += 0.5; },         true },
        { "band frequency",            [] (EngineState& s) { s.bands[5].freqHz += 1.0; },         true },
        { "band Q",                    [] (EngineState& s) { s.bands[5].q += 0.1; },              true },
        { "band type",                 [] (EngineState& s) { s.bands[7].type = EngineBand::lowShelf; }, true },
        { "band count",                [] (EngineState& s) { s.bandCount = 21; },                 true },
        { "correction",                [] (EngineState& s) { s.correctionPct = 60.0; },           true },
        { "quality",                   [] (EngineState& s) { s.firQuality = EngineState::firMedium; }, true },
        { "headroom switch",           [] (EngineState& s) { s.safeHeadroom = false; },           true },
        { "bypass",                    [] (EngineState& s) { s.bypass = true; },                  true },
    };

    DesignerRig rig;
    rig.publish (base);
    ASSERT_TRUE (rig.engine->designNow());
    rig.play (1024);
    ASSERT_FALSE (rig.pending());

    for (const auto& c : cases)
    {
        auto changed = base;
        c.change (changed);
        const int32_t activeBefore = rig.active();

        rig.publish (changed);
        EXPECT_EQ (rig.engine->designNow(), c.designs) << c.what;
        EXPECT_EQ (rig.engine->designerDirty, false) << c.what;
        EXPECT_EQ (rig.pending(), c.designs) << c.what;
        rig.play (1024);
        EXPECT_EQ (rig.active(), c.designs ? 1 - activeBefore : activeBefore) << c.what;

        // Back to the base: a pass again exactly when the change had one.
        rig.publish (base);
        EXPECT_EQ (rig.engine->designNow(), c.designs) << c.what;
        rig.play (1024);
        EXPECT_FALSE (rig.pending()) << c.what;

        for (const int channel : { 0, 1 })
            ASSERT_TRUE (sameSpectrum (rig.slot (channel, rig.active()), plainSpectrum (base, channel, 48000.0))) << c.what;
    }

    // A change that arrives while a hand-over is pending and is then undone by the next state
    // leaves nothing to design once the pending kernel is taken.
    auto moved = base;
    moved.bands[0].gainDb = -3.0;
    rig.publish (moved);
    ASSERT_TRUE (rig.engine->designNow());
    auto back = base;
    back.bands[0].gainDb = -3.5;
    rig.publish (back);
    EXPECT_FALSE (rig.engine->designNow());
    EXPECT_TRUE (rig.engine->designerDirty);
    back.outputDb = 4.0;
    back.bands[0].gainDb = -3.0;
    rig.publish (back);
    EXPECT_FALSE (rig.engine->designNow());
    EXPECT_FALSE (rig.engine->designerDirty);
    rig.play (1024);
    EXPECT_FALSE (rig.engine->designNow());

    // After a prepare that puts the identity kernel in the slots, the same state designs again.
    rig.engine->prepare (48000.0, 512);
    rig.publish (back);
    EXPECT_TRUE (rig.engine->designNow());
}

// In minimum phase a designed kernel waits: the flag stays raised and later states are adopted
// but not designed until linear phase takes the pending kernel.
TEST (DesignNow, InMinimumPhaseTheHandOverWaitsForLinearPhase)
{
    const auto a = withPhase (stateWith ({ { 500.0, 6.0, 1.0 } }), EngineState::minimumPhase);
    const auto b = withPhase (stateWith ({ { 700.0, -6.0, 2.0 } }), EngineState::minimumPhase);
    const auto c = withPhase (stateWith ({ { 900.0, 4.0, 3.0 } }), EngineState::linearPhase, EngineState::firMedium);

    DesignerRig rig;
    rig.publish (a);
    ASSERT_TRUE (rig.engine->designNow());

    rig.play (4096);
    rig.publish (b);
    rig.play (4096);
    EXPECT_FALSE (rig.engine->designNow());
    EXPECT_TRUE (rig.pending());
    EXPECT_EQ (rig.active(), 0);

    rig.publish (c);
    EXPECT_FALSE (rig.engine->designNow());
    rig.play (1024);
    EXPECT_FALSE (rig.pending());
    EXPECT_EQ (rig.active(), 1);

    ASSERT_TRUE (rig.engine->designNow());
    EXPECT_EQ (rig.slot (0, 0).partitionCount, 16);
    EXPECT_TRUE (sameSpectrum (rig.slot (0, 0), plainSpectrum (c, 0, 48000.0)));
}

// A pass asked to exit, before or during either channel, raises nothing and keeps the state
// marked for design; the next pass designs it in full.
TEST (DesignNow, AnAbandonedPassLeavesTheHandOverAndTheStateForLater)
{
    const auto s = withPhase (busyState(), EngineState::linearPhase);
    const auto expectedLeft = plainSpectrum (s, 0, 48000.0);
    const auto expectedRight = plainSpectrum (s, 1, 48000.0);

    // 4096 samples: 8193 points per channel, asked at points 0, 4096 and 8192 and before the
    // transform, after one look before each channel: 5 looks per channel.
    for (const int exitAtLook : { 1, 2, 4, 5, 6, 7, 10 })
    {
        DesignerRig rig;
        rig.publish (s);

        int looks = 0;
        EXPECT_FALSE (rig.engine->designNow ([&] { return ++looks == exitAtLook; })) << exitAtLook;
        EXPECT_EQ (looks, exitAtLook);
        EXPECT_FALSE (rig.pending()) << exitAtLook;
        EXPECT_TRUE (rig.engine->designerDirty) << exitAtLook;

        EXPECT_TRUE (rig.engine->designNow ([] { return false; })) << exitAtLook;
        EXPECT_TRUE (sameSpectrum (rig.slot (0, 1), expectedLeft)) << exitAtLook;
        EXPECT_TRUE (sameSpectrum (rig.slot (1, 1), expectedRight)) << exitAtLook;
    }
}
