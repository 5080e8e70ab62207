#pragma once

// The automatic headroom computed the plain way, band by band inside the grid loop, with every
// band redesigned at every point. The engine's hoisted form must give the same figures to the
// last digit; the tests compare the two and the benchmark measures the engine against this.

#include <dsp/EqEngine.h>

#include <algorithm>
#include <cmath>

namespace headroom_reference
{
    /** The largest summed level in dB over both channels and the grid, never below 0. */
    inline double peakDb (const EngineState& s, double sampleRate)
    {
        const double r = std::pow (1000.0, 1.0 / 127.0);
        const double nyquist = sampleRate * 0.5;
        double peak = 0.0;

        for (int channel = 0; channel < 2; ++channel)
        {
            double f = 20.0;

            for (int k = 0; k < 128; ++k, f *= r)
            {
                if (f >= nyquist)
                    break;

                double sum = 0.0;

                for (int j = 0; j < 24; ++j)
                {
                    const auto& band = s.bands[(size_t) j];
                    const double g = std::floor (s.correctionPct / 100.0 * band.gainDb * 100.0 + 0.5) / 100.0;
                    const bool on = channel == 0 ? band.onLeft : band.onRight;

                    if (! (j < s.bandCount && ! s.bypass && on && std::abs (g) >= 0.05))
                        continue;

                    const double f0 = std::clamp (band.freqHz > 0.0 ? band.freqHz : 1000.0, 1.0, 0.49 * sampleRate);
                    const double q = std::clamp (band.q > 0.0 ? band.q : 1.0, 0.05, 40.0);
                    const auto c = designBiquad (band.type, f0, sampleRate, q, g);

                    const double w = (f * 6.283185307179586) / sampleRate;
                    const double reN = c.b0 + c.b1 * std::cos (w) + c.b2 * std::cos (2.0 * w);
                    const double imN = -(c.b1 * std::sin (w) + c.b2 * std::sin (2.0 * w));
                    const double reD = 1.0 + c.a1 * std::cos (w) + c.a2 * std::cos (2.0 * w);
                    const double imD = -(c.a1 * std::sin (w) + c.a2 * std::sin (2.0 * w));
                    sum += 10.0 * std::log10 ((imN * imN + reN * reN) / (imD * imD + reD * reD));
                }

                if (sum > peak)
                    peak = sum;
            }
        }

        return peak;
    }

    inline double headroomDb (const EngineState& s, double sampleRate)
    {
        const double peak = peakDb (s, sampleRate);
        return peak > 0.0 ? -(std::floor (peak * 100.0 + 0.5) / 100.0) : 0.0;
    }
}
