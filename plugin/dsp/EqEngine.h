#pragma once

#include "Biquad.h"
#include "DelayLine.h"
#include "EngineState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

        The bands are designed once, ahead of the grid; a right channel with the same bands in
        force as the left one has the same sums and is not evaluated again.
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

        const double peak = peakOverGrid (designs, countsLeft, 0.0);
        return countsRight == countsLeft ? peak : peakOverGrid (designs, countsRight, peak);
    }

    //==============================================================================
    /** A band's gain in force: its gain scaled by the correction, rounded to 0.01 dB. */
    static double gainInForce (double correctionPct, double gainDb) noexcept
    {
        return std::floor (correctionPct / 100.0 * gainDb * 100.0 + 0.5) / 100.0;
    }

private:
    /** The level in dB of a section's response at w radians per sample. */
    static double levelDb (const BiquadCoefficients& c, double cosW, double sinW, double cos2W, double sin2W) noexcept
    {
        const double reN = c.b0 + c.b1 * cosW + c.b2 * cos2W;
        const double imN = -(c.b1 * sinW + c.b2 * sin2W);
        const double reD = 1.0 + c.a1 * cosW + c.a2 * cos2W;
        const double imD = -(c.a1 * sinW + c.a2 * sin2W);
        return 10.0 * std::log10 ((imN * imN + reN * reN) / (imD * imD + reD * reD));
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

    /** The larger of peak and the channel's summed levels on the headroom grid. */
    double peakOverGrid (const std::array<BiquadCoefficients, (size_t) numBands>& designs,
                         const std::array<bool, (size_t) numBands>& counts,
                         double peak) const noexcept
    {
        if (std::find (counts.begin(), counts.end(), true) == counts.end())
            return peak;

        const double r = std::pow (1000.0, 1.0 / 127.0);
        const double nyquist = sampleRate * 0.5;
        double f = 20.0;

        for (int k = 0; k < 128 && f < nyquist; ++k, f *= r)
        {
            const double w = (f * biquad_detail::twoPi) / sampleRate;
            const double cosW = std::cos (w), sinW = std::sin (w);
            const double cos2W = std::cos (2.0 * w), sin2W = std::sin (2.0 * w);
            double sum = 0.0;

            for (size_t j = 0; j < (size_t) numBands; ++j)
                if (counts[j])
                    sum += levelDb (designs[j], cosW, sinW, cos2W, sin2W);

            if (sum > peak)
                peak = sum;
        }

        return peak;
    }
};
