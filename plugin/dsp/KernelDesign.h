#pragma once

#include "Biquad.h"
#include "EngineState.h"
#include "EqEngine.h"
#include "Fft.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

//==============================================================================
namespace kernel_design
{
    /** The bands in force on one channel of a state, each designed once: what the linear-phase
        kernel of that channel must reproduce in magnitude.
    */
    struct CascadeDesigns
    {
        std::array<BiquadCoefficients, (size_t) EngineState::maxBands> sections {};
        int32_t count = 0;          // sections [0, count) are in force, in band order
        double sampleRate = 48000.0;

        /** Linear magnitude (1 = 0 dB) of the sections in force at hz: the sum of each section's
            level in dB, band by band in band order, turned back into a gain. Exactly 1 with no
            section in force.
        */
        double magnitudeAt (double hz) const noexcept
        {
            const double w = hz * biquad_detail::twoPi / sampleRate;
            const double cosW = std::cos (w), sinW = std::sin (w);
            const double cos2W = std::cos (2.0 * w), sin2W = std::sin (2.0 * w);
            double sumDb = 0.0;

            for (int32_t j = 0; j < count; ++j)
            {
                const auto& c = sections[(size_t) j];
                const double reN = c.b0 + c.b1 * cosW + c.b2 * cos2W;
                const double imN = c.b1 * sinW + c.b2 * sin2W;
                const double reD = 1.0 + c.a1 * cosW + c.a2 * cos2W;
                const double imD = c.a1 * sinW + c.a2 * sin2W;
                const double n = reN * reN + imN * imN;
                const double d = reD * reD + imD * imD;
                sumDb += 10.0 * std::log10 (n / d);
            }

            return std::pow (10.0, sumDb / 20.0);
        }

        /** True when both hold bit for bit the same sections in force at the same rate, so
            that their magnitudes are identical at every frequency.
        */
        bool sameResponseAs (const CascadeDesigns& other) const noexcept
        {
            const auto same = [] (double x, double y) { return std::bit_cast<uint64_t> (x) == std::bit_cast<uint64_t> (y); };

            if (count != other.count || ! same (sampleRate, other.sampleRate))
                return false;

            for (size_t j = 0; j < (size_t) count; ++j)
            {
                const auto& x = sections[j];
                const auto& y = other.sections[j];

                if (! (same (x.b0, y.b0) && same (x.b1, y.b1) && same (x.b2, y.b2) && same (x.a1, y.a1) && same (x.a2, y.a2)))
                    return false;
            }

            return true;
        }
    };

    /** Designs the bands of s in force on a channel (0 left, any other value right) at the given
        rate, by the engine's rule: gain in force to 0.01 dB, at least 0.05 dB in size, band on
        and placed on the channel, state not bypassed; frequency limited to 1 Hz .. 0.49 of the
        rate and Q to 0.05 .. 40, the upper limits tested first.
    */
    inline CascadeDesigns cascadeDesignsFor (const EngineState& s, int channel, double sampleRate) noexcept
    {
        CascadeDesigns designs;
        designs.sampleRate = sampleRate;

        if (s.bypass)
            return designs;

        const double maxFreqHz = 0.49 * sampleRate;

        for (int32_t j = 0; j < EngineState::maxBands && j < s.bandCount; ++j)
        {
            const auto& band = s.bands[(size_t) j];
            const double g = EqEngine::gainInForce (s.correctionPct, band.gainDb);
            const bool onChannel = channel == 0 ? band.onLeft : band.onRight;

            if (! onChannel || ! (std::abs (g) >= 0.05))
                continue;

            const double f = band.freqHz > 0.0 ? band.freqHz : 1000.0;
            const double q = band.q > 0.0 ? band.q : 1.0;

            designs.sections[(size_t) designs.count++] = designBiquad (band.type,
                                                                       f > maxFreqHz ? maxFreqHz : (f < 1.0 ? 1.0 : f),
                                                                       sampleRate,
                                                                       q > 40.0 ? 40.0 : (q < 0.05 ? 0.05 : q),
                                                                       g);
        }

        return designs;
    }

    /** True when states a and b give bit for bit the same kernels at the given rate: the same
        bands in force with the same designs on each channel and the same length. The safe-
        headroom switch counts too, since in linear phase the headroom changes only with a
        hand-over. The trim, the delays and the phase mode do not shape a kernel.
    */
    inline bool sameKernels (const EngineState& a, const EngineState& b, double sampleRate) noexcept
    {
        if (a.safeHeadroom != b.safeHeadroom
            || EqEngine::kernelLengthFor (a.firQuality, sampleRate) != EqEngine::kernelLengthFor (b.firQuality, sampleRate))
            return false;

        for (const int channel : { 0, 1 })
            if (! cascadeDesignsFor (a, channel, sampleRate).sameResponseAs (cascadeDesignsFor (b, channel, sampleRate)))
                return false;

        return true;
    }

    /** The design grid for a kernel of `length` samples: the smallest power of two, at least 4,
        that is not below 4 * length.
    */
    inline int64_t gridSizeFor (int32_t length) noexcept
    {
        int64_t a = 4;

        while (a < 4 * (int64_t) length)
            a *= 2;

        return a;
    }

    /** How many frequency points are sampled between two looks at the caller's exit request. */
    inline constexpr int64_t pointsBetweenExitChecks = 4096;

    struct NeverExit
    {
        constexpr bool operator()() const noexcept { return false; }
    };

    /** A design up to the window: samples magnitudeAt on the grid of gridSizeFor (length) points
        as a real, even spectrum (zero phase, 0 at half the rate), transforms it back in double
        precision and centres the response: out[k] = h[(k - length/2) mod a]. No window.

        shouldExit is asked every pointsBetweenExitChecks points and before the transform; when
        it returns true the design is abandoned, out is left as it was and false is returned.
        Returns true when out holds the response.
    */
    template <typename MagnitudeAt, typename ShouldExit = NeverExit>
    bool centredZeroPhaseResponse (std::vector<double>& out, int32_t length, double sampleRate,
                                   MagnitudeAt&& magnitudeAt, ShouldExit&& shouldExit = {})
    {
        if (length < 0)
            length = 0;

        const int64_t a = gridSizeFor (length);
        int32_t order = 0;

        while ((int64_t { 1 } << order) < a)
            ++order;

        std::vector<double> re ((size_t) a, 0.0), im ((size_t) a, 0.0);

        for (int64_t i = 0; i <= a / 2; ++i)
        {
            if (i % pointsBetweenExitChecks == 0 && shouldExit())
                return false;

            const double v = i == a / 2 ? 0.0 : magnitudeAt ((double) i * sampleRate / (double) a);
            re[(size_t) i] = v;

            if (i > 0 && i < a / 2)
                re[(size_t) (a - i)] = v;
        }

        if (shouldExit())
            return false;

        RadixTwoFft<double> fft;
        fft.init (order);
        fft.inverse (re.data(), im.data());

        out.assign ((size_t) length, 0.0);
        const int64_t centre = length / 2;

        for (int64_t k = 0; k < length; ++k)
        {
            int64_t n = k - centre;

            if (n < 0)
                n += a;

            out[(size_t) k] = re[(size_t) n];
        }

        return true;
    }

    /** The Tukey window with a taper fraction of 0.25 over the whole of out. Its first
        and last samples become 0; it is symmetric about (size - 1) / 2.
    */
    inline void applyTukeyWindow (std::vector<double>& out) noexcept
    {
        const double last = (double) out.size() - 1.0;
        const double e = last * 0.25 * 0.5;

        for (size_t k = 0; k < out.size(); ++k)
        {
            const double x = (double) k;

            if (x < e)
                out[k] *= 0.5 * (1.0 + std::cos (std::numbers::pi * (x / e - 1.0)));
            else if (x > last - e)
                out[k] *= 0.5 * (1.0 + std::cos (std::numbers::pi * (x - (last - e)) / e));
        }
    }
}

//==============================================================================
/** Designs a linear-phase FIR kernel of `length` samples whose magnitude follows magnitudeAt
    (a callable from a frequency in Hz to a linear magnitude) by frequency sampling: zero phase
    on a grid of at least 4 * length points, inverse transform in double precision, centred at
    length / 2 and shaped by a Tukey window (taper 0.25). No normalisation follows.

    shouldExit (optional) is asked every few thousand grid points; when it returns true the
    design stops early and false is returned. Allocates its work arrays on every call, so it
    never runs on the audio thread.
*/
template <typename MagnitudeAt, typename ShouldExit = kernel_design::NeverExit>
bool designKernel (std::vector<double>& out, int length, double sampleRate,
                   MagnitudeAt&& magnitudeAt, ShouldExit&& shouldExit = {})
{
    if (! kernel_design::centredZeroPhaseResponse (out, (int32_t) length, sampleRate,
                                                   std::forward<MagnitudeAt> (magnitudeAt),
                                                   std::forward<ShouldExit> (shouldExit)))
        return false;

    kernel_design::applyTukeyWindow (out);
    return true;
}

//==============================================================================
inline double EqEngine::cascadeMagnitude (int channel, double hz) const
{
    return kernel_design::cascadeDesignsFor (designerState, channel, sampleRate).magnitudeAt (hz);
}

/*  The bands are designed once per channel, not once per frequency point; the magnitudes are
    the same to the last bit. When the right channel has the same bands in force as the left,
    the left kernel, still in kernelScratch, is partitioned again instead of designed again.

    shouldExit is asked between the channels and every few thousand frequency points, so that a
    stop request is met within milliseconds even at the longest kernels with 24 bands. An
    abandoned pass may have written the idle slots (which the audio thread does not read while
    no hand-over is pending), but raises nothing and leaves designerDirty set.
*/
inline bool EqEngine::designNow (const std::function<bool()>& shouldExit)
{
    EngineState fresh;

    if (toDesigner.read (fresh))
    {
        designerState = sanitizeEngineState (fresh);
        designerDirty = ! (hasDesignedState && kernel_design::sameKernels (designedState, designerState, sampleRate));
    }

    if (! designerDirty || kernelSwapPending.load (std::memory_order_acquire))
        return false;

    const auto exitRequested = [&shouldExit] { return shouldExit != nullptr && shouldExit(); };
    const auto idle = (size_t) (1 - activeKernelSlot.load (std::memory_order_acquire));
    const int32_t length = kernelLengthFor (designerState.firQuality, sampleRate);
    kernel_design::CascadeDesigns inScratch;   // the bands of the kernel in kernelScratch

    for (int channel = 0; channel < 2; ++channel)
    {
        if (exitRequested())
            return false;

        const auto designs = kernel_design::cascadeDesignsFor (designerState, channel, sampleRate);

        if (channel == 0 || ! designs.sameResponseAs (inScratch))
        {
            if (! designKernel (kernelScratch, length, sampleRate,
                                [&designs] (double hz) { return designs.magnitudeAt (hz); },
                                exitRequested))
                return false;

            inScratch = designs;
        }

        auto& chain = chains[(size_t) channel];
        chain.convolver.partition (kernelScratch.data(), length, chain.kernelSlots[idle]);
    }

    designerDirty = false;
    designedState = designerState;
    hasDesignedState = true;
    kernelSwapPending.store (true, std::memory_order_release);
    return true;
}
