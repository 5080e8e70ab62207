#include <VelmoraDsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace
{
    constexpr double pi = 3.141592653589793;

    FractionalDelayLine preparedLine (double sampleRate, double delaySamples)
    {
        FractionalDelayLine line;
        line.prepare (sampleRate);
        line.setDelay (delaySamples);
        return line;
    }

    std::vector<float> impulseResponse (FractionalDelayLine& line, int length)
    {
        std::vector<float> out;

        for (int n = 0; n < length; ++n)
            out.push_back (line.process (n == 0 ? 1.0f : 0.0f));

        return out;
    }

    /** Gain and delay in samples of a line at w radians per sample, measured on a settled sine. */
    struct SineMeasure { double gain, delaySamples; };

    SineMeasure measureSine (FractionalDelayLine& line, double w)
    {
        // Whole periods of the test frequencies (1, 5 and 10 kHz at 48 kHz), long enough for the
        // history to wrap several times.
        const int settle = 4096, length = 9600;
        std::complex<double> in, out;

        for (int n = 0; n < settle + length; ++n)
        {
            const double x = std::sin (w * n);
            const double y = line.process ((float) x);

            if (n >= settle)
            {
                const auto probe = std::polar (1.0, -w * n);
                in += x * probe;
                out += y * probe;
            }
        }

        const auto h = out / in;
        double delay = -std::arg (h) / w;

        while (delay < 0.0)
            delay += 2.0 * pi / w;

        return { std::abs (h), delay };
    }
}

TEST (FractionalDelayLine, HistorySizeAndDelayLimits)
{
    struct Case { double sampleRate; size_t size; };

    for (auto c : { Case { 48000.0, 1044 }, Case { 44100.0, 962 }, Case { 96000.0, 2052 }, Case { 192000.0, 4068 } })
    {
        auto line = preparedLine (c.sampleRate, 0.0);
        EXPECT_EQ (line.buffer.size(), c.size) << c.sampleRate;
        EXPECT_EQ (line.writePos, 0u);
        EXPECT_EQ (line.lastFraction, 0.0);
    }

    struct Limit { double requested; int32_t integerDelay; double fraction; };
    const Limit limits[] = {
        { -3.0,   0,    0.0 },
        { 5000.0, 1010, 0.0 },   // 1044 - 34
        { 960.0,  960,  0.0 },   // 20 ms at 48 kHz
        { 2.5,    2,    0.5 },
        { 1009.75, 1009, 0.75 },
        { std::nan (""), 0, 0.0 },
    };

    auto line = preparedLine (48000.0, 0.0);

    for (const auto& l : limits)
    {
        line.setDelay (l.requested);
        EXPECT_EQ (line.integerDelay, l.integerDelay) << l.requested;
        EXPECT_EQ (line.lastFraction, l.fraction) << l.requested;
    }
}

TEST (FractionalDelayLine, TapsSumToOneAndAreSymmetricAtHalfASample)
{
    for (double d : { 0.0, 0.1, 2.5, 7.25, 300.9 })
    {
        auto line = preparedLine (48000.0, d);
        double sum = 0.0;

        for (double t : line.taps)
            sum += t;

        EXPECT_NEAR (sum, 1.0, 1e-14) << d;
    }

    auto half = preparedLine (48000.0, 2.5);

    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR (half.taps[i], half.taps[31 - i], 1e-15) << i;

    auto whole = preparedLine (48000.0, 0.0);

    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR (whole.taps[i], i == 15 ? 1.0 : 0.0, 1e-15) << i;
}

TEST (FractionalDelayLine, TapsStayWhenTheFractionMovesByLessThan1e12)
{
    auto line = preparedLine (48000.0, 2.5);
    double taps[32];
    std::memcpy (taps, line.taps, sizeof (taps));

    line.setDelay (3.5 + 1e-13);
    EXPECT_EQ (line.integerDelay, 3);
    EXPECT_EQ (line.lastFraction, 0.5);
    EXPECT_EQ (std::memcmp (taps, line.taps, sizeof (taps)), 0);

    line.setDelay (3.5 + 1e-9);
    EXPECT_NE (std::memcmp (taps, line.taps, sizeof (taps)), 0);

    // A fresh line designs its taps on the first call even for a fraction of 0.
    FractionalDelayLine fresh;
    fresh.buffer.assign (100, 0.0f);
    fresh.setDelay (0.0);
    EXPECT_NEAR (fresh.taps[15], 1.0, 1e-15);
}

TEST (FractionalDelayLine, ImpulseArrivesAfterTheDelayPlusFifteen)
{
    // A whole-sample delay moves the impulse intact.
    {
        auto line = preparedLine (48000.0, 40.0);
        const auto h = impulseResponse (line, 200);

        for (int n = 0; n < 200; ++n)
            EXPECT_NEAR (h[(size_t) n], n == 55 ? 1.0f : 0.0f, 1e-7f) << n;
    }

    // A fractional delay spreads it over 32 samples starting at the whole part, and its
    // spectrum is a pure delay of d + 15 samples at low and middle frequencies.
    for (double d : { 2.5, 7.25, 1000.6 })
    {
        auto line = preparedLine (48000.0, d);
        const auto h = impulseResponse (line, 1100);
        const auto first = (size_t) std::floor (d);

        for (size_t n = 0; n < h.size(); ++n)
        {
            if (n < first || n >= first + 32)
            {
                EXPECT_EQ (h[n], 0.0f) << d << " at " << n;
            }
        }

        for (double w : { 0.01, 0.1 * pi, 0.25 * pi })
        {
            std::complex<double> response;

            for (size_t n = 0; n < h.size(); ++n)
                response += (double) h[n] * std::polar (1.0, -w * (double) n);

            EXPECT_NEAR (std::abs (response), 1.0, 1e-4) << d << " at w " << w;
            EXPECT_NEAR (std::remainder (std::arg (response) + w * (d + 15.0), 2.0 * pi) / w, 0.0, 1e-4)
                << d << " at w " << w;
        }
    }
}

TEST (FractionalDelayLine, SineKeepsItsLevelAndLagsByTheDelay)
{
    struct Case { double delaySamples, freqHz, gainTolerance, delayTolerance; };
    const Case cases[] = {
        { 0.0,    1000.0,  1e-6, 1e-8 },
        { 0.5,    1000.0,  1e-5, 1e-8 },
        { 0.5,    15000.0, 1e-3, 1e-8 },
        { 12.3,   5000.0,  1e-4, 1e-5 },
        { 700.75, 10000.0, 1e-4, 1e-4 },
        { 5000.0, 1000.0,  1e-6, 1e-8 },   // clamped to 1010
    };

    for (const auto& c : cases)
    {
        auto line = preparedLine (48000.0, c.delaySamples);
        const auto m = measureSine (line, 2.0 * pi * c.freqHz / 48000.0);
        const double expected = std::min (c.delaySamples, 1010.0) + 15.0;
        const double period = 48000.0 / c.freqHz;

        EXPECT_NEAR (m.gain, 1.0, c.gainTolerance) << c.delaySamples;
        EXPECT_NEAR (std::remainder (m.delaySamples - expected, period), 0.0, c.delayTolerance) << c.delaySamples;
    }
}

// The engine glides the delay once per block and sets it at the start of each block; the history
// runs on, so every sample follows the input at the delay in force with no transient, and the
// steps between blocks are the glide's.
TEST (FractionalDelayLine, GlidingDelayChangesWithoutClicks)
{
    const double sampleRate = 48000.0, freqHz = 100.0;
    const int block = 64;
    const double w = 2.0 * pi * freqHz / sampleRate;

    EqEngine engine;
    engine.sampleRate = sampleRate;
    engine.smoothing = 1.0 - std::exp (-(block / sampleRate) / 0.03);
    auto& chain = engine.chains[0];
    chain.delay.prepare (sampleRate);
    chain.targetDelayMs = 1.0;  // 48 samples, from 0

    double largestStep = 0.0, largestError = 0.0, largestDelayStep = 0.0, previous = 0.0;
    double delayInForce = 0.0;

    for (int n = 0; n < 48000; ++n)
    {
        if (n % block == 0)
        {
            engine.smoothTowardTargets();
            const double d = chain.currentDelayMs * 0.001 * sampleRate;
            largestDelayStep = std::max (largestDelayStep, d - delayInForce);
            delayInForce = d;
            chain.delay.setDelay (d);
        }

        const double y = chain.delay.process ((float) std::sin (w * n));

        if (n > 64)
        {
            largestError = std::max (largestError, std::abs (y - std::sin (w * (n - 15.0 - delayInForce))));
            largestStep = std::max (largestStep, std::abs (y - previous));
        }

        previous = y;
    }

    EXPECT_NEAR (delayInForce, 48.0, 1e-6);
    EXPECT_LT (largestError, 1e-5);
    EXPECT_LT (largestDelayStep, 2.2);  // a 48-sample jump spread over the glide
    // The steepest step of the output is that of the sine over one sample plus the delay step.
    EXPECT_LT (largestStep, w * (1.0 + largestDelayStep) + 1e-5);
}

TEST (FractionalDelayLine, UnpreparedLinePassesSamplesThrough)
{
    FractionalDelayLine line;
    line.setDelay (25.5);
    EXPECT_EQ (line.integerDelay, 0);

    for (float x : { 0.5f, -1.0f, 0.125f })
        EXPECT_EQ (line.process (x), x);
}
