#pragma once

#include "Biquad.h"
#include "DelayLine.h"
#include "EngineState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

//==============================================================================
/** One channel of the engine: its delay line, its 24 band sections and the smoothed values
    that drive them. Frequencies in Hz, gains in dB, delays in ms.
*/
struct ChannelChain
{
    static constexpr int numBands = EngineState::maxBands;
    using BandValues = std::array<double, (size_t) numBands>;

    std::array<BiquadSection, (size_t) numBands> sections {};  // section j filters band j; the cascade runs 0 to 23
    BandValues targetFreqHz {};
    BandValues targetGainDb {};    // the gain in force; 0 for an inactive band
    BandValues targetQ {};
    BandValues currentFreqHz {};
    BandValues currentGainDb {};
    BandValues currentQ {};
    std::array<int32_t, (size_t) numBands> bandType {};        // type code in force; not smoothed
    FractionalDelayLine delay;
    double targetDelayMs = 0.0;
    double currentDelayMs = 0.0;
};

//==============================================================================
/** The real-time signal path: two channel chains and the smoothed output gain. */
struct EqEngine
{
    static constexpr int numBands = ChannelChain::numBands;

    std::array<ChannelChain, 2> chains {};  // 0 left, 1 right; a mono buffer uses 0 only
    double sampleRate = 48000.0;
    double smoothing = 0.1;        // one-pole step applied once per block
    double targetOutputDb = 0.0;   // trim plus automatic headroom, 0 in bypass
    double currentOutputDb = 0.0;

    //==============================================================================
    /** Moves every band's frequency, gain and Q, both channel delays and the output gain one
        step of the one-pole glide toward their targets. Once per block.
    */
    void smoothTowardTargets() noexcept
    {
        const double s = smoothing;
        const auto glide = [s] (double& current, double target) noexcept { current = ((target - current) * s) + current; };

        for (auto& chain : chains)
        {
            glide (chain.currentDelayMs, chain.targetDelayMs);

            for (size_t j = 0; j < (size_t) numBands; ++j)
            {
                glide (chain.currentFreqHz[j], chain.targetFreqHz[j]);
                glide (chain.currentGainDb[j], chain.targetGainDb[j]);
                glide (chain.currentQ[j], chain.targetQ[j]);
            }
        }

        glide (currentOutputDb, targetOutputDb);
    }

    /** Redesigns all 48 sections from the glided values, keeping their states. Once per block. */
    void updateCoefficients() noexcept
    {
        for (auto& chain : chains)
            for (size_t j = 0; j < (size_t) numBands; ++j)
                chain.sections[j].setCoefficients (designBiquad (chain.bandType[j],
                                                                 limitFreqHz (chain.currentFreqHz[j]),
                                                                 sampleRate,
                                                                 limitQ (chain.currentQ[j]),
                                                                 chain.currentGainDb[j]));
    }

    /** The automatic headroom for state s: minus its headroomPeakDb rounded to 0.01 dB, or 0
        when that peak is not positive. Allocation-free; runs on the audio thread whenever a
        state is adopted.
    */
    double headroomDbFor (const EngineState& s) const noexcept
    {
        const double peak = headroomPeakDb (s);
        return peak > 0.0 ? -(std::floor (peak * 100.0 + 0.5) / 100.0) : 0.0;
    }

    /** The largest summed level in dB of the correction's bands in force, over both channels,
        on the 128 points 20 Hz * r^k (r = 1000^(1/127), k = 0 to 127) below half the sample
        rate; 0 when no sum is above 0. Every band in force counts with its own type, its
        frequency limited to 0.49 of the sample rate and its Q to 0.05 .. 40.

        The figure is exactly that of summing each band's level in dB, band by band, at every
        point; it is reached with far fewer logarithms. Every band is designed once, ahead of the
        grid. A first pass takes each point's sum as one logarithm of the product of the bands'
        power ratios, which differs from the band-by-band sum by rounding only (far less than
        screenMarginDb). Only the points that this puts within two margins of the largest sum
        can hold the peak; they alone are summed band by band. A point where a band's terms are
        too large or too small for a safe product is always summed band by band, and a right
        channel with the same bands in force as the left has the same sums and is skipped.
    */
    double headroomPeakDb (const EngineState& s) const noexcept
    {
        std::array<BiquadCoefficients, (size_t) numBands> designs;
        std::array<bool, (size_t) numBands> countsLeft {}, countsRight {};

        for (int32_t j = 0; j < numBands; ++j)
        {
            const auto& band = s.bands[(size_t) j];
            const double g = gainInForce (s.correctionPct, band.gainDb);

            if (j >= s.bandCount || s.bypass || ! (std::abs (g) >= 0.05))
                continue;

            countsLeft[(size_t) j] = band.onLeft;
            countsRight[(size_t) j] = band.onRight;

            if (band.onLeft || band.onRight)
                designs[(size_t) j] = designBiquad (band.type,
                                                    limitFreqHz (band.freqHz > 0.0 ? band.freqHz : 1000.0),
                                                    sampleRate,
                                                    limitQ (band.q > 0.0 ? band.q : 1.0),
                                                    g);
        }

        const auto anyCounts = [] (const auto& counts) { return std::find (counts.begin(), counts.end(), true) != counts.end(); };
        const std::array<const std::array<bool, (size_t) numBands>*, 2> channels {
            anyCounts (countsLeft) ? &countsLeft : nullptr,
            anyCounts (countsRight) && countsRight != countsLeft ? &countsRight : nullptr
        };

        if (channels[0] == nullptr && channels[1] == nullptr)
            return 0.0;

        // The grid, below half the sample rate.
        std::array<GridPoint, numGridPoints> grid;
        const double r = std::pow (1000.0, 1.0 / 127.0);
        const double nyquist = sampleRate * 0.5;
        size_t numPoints = 0;

        for (double f = 20.0; numPoints < grid.size() && f < nyquist; f *= r)
        {
            const double w = (f * biquad_detail::twoPi) / sampleRate;
            grid[numPoints++] = { std::cos (w), std::sin (w), std::cos (2.0 * w), std::sin (2.0 * w) };
        }

        // First pass: each point's sum from one logarithm; +infinity where the product is unsafe.
        std::array<std::array<double, numGridPoints>, 2> screened;
        double largest = -std::numeric_limits<double>::infinity();

        for (size_t c = 0; c < 2; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            for (size_t k = 0; k < numPoints; ++k)
            {
                double numerator = 1.0, denominator = 1.0, smallest = 1.0, biggest = 1.0;

                for (size_t j = 0; j < (size_t) numBands; ++j)
                {
                    if ((*channels[c])[j])
                    {
                        const auto p = powerTerms (designs[j], grid[k]);
                        numerator *= p.numerator;
                        denominator *= p.denominator;
                        smallest = std::min (smallest, std::min (p.numerator, p.denominator));
                        biggest = std::max (biggest, std::max (p.numerator, p.denominator));
                    }
                }

                // With every factor within 1e-12 .. 1e12, no partial product of 24 leaves the
                // normal range of a double.
                const double sum = 10.0 * std::log10 (numerator / denominator);
                const bool safe = smallest >= 1e-12 && biggest <= 1e12 && std::isfinite (sum);
                screened[c][k] = safe ? sum : std::numeric_limits<double>::infinity();

                if (safe && screened[c][k] > largest)
                    largest = screened[c][k];
            }
        }

        // Second pass: the band-by-band sums at the points that can hold the peak.
        const double threshold = std::max (largest - 2.0 * screenMarginDb, -screenMarginDb);
        double peak = 0.0;

        for (size_t c = 0; c < 2; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            for (size_t k = 0; k < numPoints; ++k)
            {
                if (! (screened[c][k] >= threshold))
                    continue;

                double sum = 0.0;

                for (size_t j = 0; j < (size_t) numBands; ++j)
                {
                    if ((*channels[c])[j])
                    {
                        const auto p = powerTerms (designs[j], grid[k]);
                        sum += 10.0 * std::log10 (p.numerator / p.denominator);
                    }
                }

                if (sum > peak)
                    peak = sum;
            }
        }

        return peak;
    }

    //==============================================================================
    /** A band's gain in force: its gain scaled by the correction, rounded to 0.01 dB. */
    static double gainInForce (double correctionPct, double gainDb) noexcept
    {
        return std::floor (correctionPct / 100.0 * gainDb * 100.0 + 0.5) / 100.0;
    }

private:
    static constexpr size_t numGridPoints = 128;
    /** Bounds the rounding difference between a point's screened sum and its band-by-band sum
        (about 1e-10 dB in the worst case), with a wide margin.
    */
    static constexpr double screenMarginDb = 1e-6;

    struct GridPoint { double cosW, sinW, cos2W, sin2W; };
    struct PowerTerms { double numerator, denominator; };

    /** |N|^2 and |D|^2 of a section's response at one grid point; their ratio is its power gain. */
    static PowerTerms powerTerms (const BiquadCoefficients& c, const GridPoint& p) noexcept
    {
        const double reN = c.b0 + c.b1 * p.cosW + c.b2 * p.cos2W;
        const double imN = -(c.b1 * p.sinW + c.b2 * p.sin2W);
        const double reD = 1.0 + c.a1 * p.cosW + c.a2 * p.cos2W;
        const double imD = -(c.a1 * p.sinW + c.a2 * p.sin2W);
        return { imN * imN + reN * reN, imD * imD + reD * reD };
    }

    /** Clamps a band frequency to 1 Hz .. 0.49 of the sample rate. */
    double limitFreqHz (double f) const noexcept
    {
        const double hi = 0.49 * sampleRate;
        return f < 1.0 ? 1.0 : (f > hi ? hi : f);
    }

    static double limitQ (double q) noexcept
    {
        return q < 0.05 ? 0.05 : (q > 40.0 ? 40.0 : q);
    }
};
