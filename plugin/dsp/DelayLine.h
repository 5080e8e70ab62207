#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

//==============================================================================
/** Delays one channel by a fractional number of samples: a whole-sample part read from a
    circular history, and the fraction realised by a 32-tap Blackman-windowed sinc whose centre
    tap adds a fixed 15 samples. So the output follows the input by the delay set + 15 samples.

    A plain record with no constructor of its own: the channel that holds it sizes its history
    with prepare. With an empty history every sample passes unchanged.
*/
struct FractionalDelayLine
{
    static constexpr int numTaps = 32;
    static constexpr int centreTap = 15;  // fixed delay of the interpolator, in samples
    /** History beyond the longest delay: the taps reach integerDelay + 31 samples back. */
    static constexpr int historyMargin = 34;

    std::vector<float> buffer;     // circular history of input samples
    double taps[numTaps] {};       // tap k weighs the sample written integerDelay + k samples ago
    double lastFraction = -1.0;    // fraction the taps were computed for; -1 forces the first design
    int32_t integerDelay = 0;      // whole-sample part of the delay
    uint64_t writePos = 0;         // where the next sample is written

    /** Sizes the history for delays up to 21 ms at sampleRate (plus the interpolator's reach),
        clears it and sets a delay of 0. Allocates: call it only while no audio runs.
    */
    void prepare (double sampleRate)
    {
        buffer.assign ((size_t) (uint64_t) (sampleRate * 0.021) + 36, 0.0f);
        writePos = 0;
        lastFraction = -1.0;
        setDelay (0.0);
    }

    /** Sets the delay in samples, excluding the fixed 15. A delay below 0 becomes 0, one beyond
        the history (size - 34) becomes the longest the history holds. The taps are redesigned
        only when the fraction moved by more than 1e-12.
    */
    void setDelay (double delaySamples) noexcept
    {
        const auto size = (int64_t) buffer.size();
        int64_t hi = size > 0 ? size - historyMargin : 0;

        if (hi <= 0)
            hi = 0;

        const double d = delaySamples > (double) hi ? (double) hi
                       : (delaySamples >= 0.0 ? delaySamples : 0.0);

        integerDelay = (int32_t) std::floor (d);
        const double f = d - integerDelay;

        if (std::abs (f - lastFraction) <= 1e-12)
            return;

        constexpr double pi = 3.141592653589793;
        double sum = 0.0;

        for (int i = 0; i < numTaps; ++i)
        {
            const double t = i - (f + centreTap);
            const double s = std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 31.0) + 0.08 * std::cos (4.0 * pi * i / 31.0);
            taps[i] = w * s;
            sum += taps[i];
        }

        const double scale = 1.0 / sum;

        for (auto& tap : taps)
            tap *= scale;

        lastFraction = f;
    }

    /** Writes one input sample and returns one output sample. */
    float process (float x) noexcept
    {
        const auto size = (int64_t) buffer.size();

        if (size == 0)
            return x;

        const float* data = buffer.data();
        buffer[(size_t) writePos] = x;

        auto r = (int64_t) writePos - integerDelay;

        if (r < 0)
            r += size;

        // Tap k reads r - k; the run down to index 0 and the wrapped run from the top
        // keep the summation in tap order.
        const int firstRun = r + 1 >= numTaps ? numTaps : (int) (r + 1);
        double acc = 0.0;
        int k = 0;

        for (; k < firstRun; ++k)
            acc += (double) data[r - k] * taps[k];

        for (auto top = size - 1; k < numTaps; ++k, --top)
            acc += (double) data[top] * taps[k];

        if (++writePos == (uint64_t) size)
            writePos = 0;

        return (float) acc;
    }
};
