#pragma once

#include <cmath>
#include <cstdint>

//==============================================================================
/** One band's coefficients, normalised so that a0 = 1:
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
*/
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

namespace biquad_detail
{
    inline constexpr double twoPi = 6.283185307179586;

    inline BiquadCoefficients normalised (double b0, double b1, double b2,
                                          double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }
}

/** Designs one band after the Audio EQ Cookbook.

    type is an EngineBand type code: 0 peaking, 1 low shelf, 2 high shelf, 3 low-pass,
    4 high-pass, 5 band-pass with constant 0 dB peak gain; any other code designs the peaking
    filter. The shelves take their slope from Q. The pass types ignore gainDb.

    The inputs are not clamped: callers keep f0 within 1 Hz to 0.49 fs and Q within 0.05 to 40,
    which keeps every design finite. Pure and allocation-free, callable on any thread.
*/
inline BiquadCoefficients designBiquad (int32_t type, double f0, double fs, double Q, double gainDb) noexcept
{
    using biquad_detail::normalised;

    const double w0 = (f0 * biquad_detail::twoPi) / fs;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * Q);

    switch (type)
    {
        case 1:  // low shelf
        case 2:  // high shelf
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            const double shelf = 2.0 * std::sqrt (A) * alpha;
            const double ap1 = A + 1.0, am1 = A - 1.0;

            if (type == 1)
                return normalised (A * ((ap1 - am1 * cosW0) + shelf),
                                   2.0 * A * (am1 - ap1 * cosW0),
                                   A * ((ap1 - am1 * cosW0) - shelf),
                                   (ap1 + am1 * cosW0) + shelf,
                                   -2.0 * (am1 + ap1 * cosW0),
                                   (ap1 + am1 * cosW0) - shelf);

            return normalised (A * ((ap1 + am1 * cosW0) + shelf),
                               -2.0 * A * (am1 + ap1 * cosW0),
                               A * ((ap1 + am1 * cosW0) - shelf),
                               (ap1 - am1 * cosW0) + shelf,
                               2.0 * (am1 - ap1 * cosW0),
                               (ap1 - am1 * cosW0) - shelf);
        }

        case 3:  // low-pass
            return normalised ((1.0 - cosW0) / 2.0, 1.0 - cosW0, (1.0 - cosW0) / 2.0,
                               1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);

        case 4:  // high-pass
            return normalised ((1.0 + cosW0) / 2.0, -(1.0 + cosW0), (1.0 + cosW0) / 2.0,
                               1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);

        case 5:  // band-pass, constant 0 dB peak gain
            return normalised (alpha, 0.0, -alpha,
                               1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);

        default: // peaking
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            return normalised (1.0 + alpha * A, -2.0 * cosW0, 1.0 - alpha * A,
                               1.0 + alpha / A, -2.0 * cosW0, 1.0 - alpha / A);
        }
    }
}

//==============================================================================
/** One second-order section in direct form I, in double precision.

    Built as an identity section (b0 = 1, everything else 0). setCoefficients replaces the five
    coefficients and keeps the state, so a redesigned section glides on without a reset.
*/
struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0;  // last two inputs, x1 the newer
    double y1 = 0.0, y2 = 0.0;  // last two outputs, y1 the newer

    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    /** Clears the four state values and keeps the coefficients. */
    void resetState() noexcept
    {
        x1 = x2 = y1 = y2 = 0.0;
    }

    /** One sample through the section. */
    double process (double x) noexcept
    {
        const double y = ((b1 * x1 + b0 * x) + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
