/*
 * Checks the engine's headroom figure, the negated peak of the boosted response, against
 * hand-worked values and against the headroom_reference forms. Each check builds a fresh EqEngine,
 * sets only its sampleRate and asks it for the figure of one EngineState; no prepare call is made
 * first. Every comparison is EXPECT_EQ or ASSERT_EQ, so engine and reference must agree to the
 * last bit.
 */
#include "HeadroomReference.h"

#include <VelmoraDsp.h>

#include "TestStates.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
    using test_states::Band;
    using test_states::stateWith;

    // A new engine per call, so nothing carries over between cases.
    double headroomAt (double sampleRate, const EngineState& s)
    {
        EqEngine engine;
        engine.sampleRate = sampleRate;
        return engine.headroomDbFor (s);
    }
}

TEST (Headroom, FiguresOfKnownCorrections)
{
    struct Case { const char* what; double sampleRate; EngineState state; double expected; };

    // The band would boost by 6 dB, but a band count of 0 leaves it out, so the figure is 0.
    EngineState unused = stateWith ({ { 1000.0, 6.0, 1.0 } });
    unused.bandCount = 0;

    // Worked figures: 0.06 dB at 65 % is 0.039 dB, below 0.05 and so not in force, giving 0. A 6
    // dB peak at 65 % gives -3.9. At 32 kHz a 19 kHz band lies above 0.49 × 32000 = 15680 Hz and
    // is designed at that limit. Cuts alone never raise the peak, so they give 0.
    const Case cases[] = {
        { "no band in use",              48000.0, unused, 0.0 },
        { "cuts only",                   48000.0, stateWith ({ { 100.0, -6.0, 1.0 }, { 3000.0, -12.0, 4.0 } }), 0.0 },
        { "bypassed",                    48000.0, stateWith ({ { 1000.0, 6.0, 1.0 } }, 100.0, true), 0.0 },
        { "gain in force below 0.05",    48000.0, stateWith ({ { 1000.0, 0.06, 1.0 } }, 65.0), 0.0 },
        { "+6 dB peak at 100 %",         48000.0, stateWith ({ { 1000.0, 6.0, 1.0 } }), -6.0 },
        { "+6 dB peak at 65 %",          48000.0, stateWith ({ { 1000.0, 6.0, 1.0 } }, 65.0), -3.9 },
        { "two overlapping peaks",       48000.0, stateWith ({ { 1000.0, 3.0, 4.0 }, { 1260.0, 3.0, 4.0 } }), -3.7 },
        { "low shelf",                   48000.0, stateWith ({ { 100.0, 4.0, 0.707, 1 } }), -3.99 },
        { "band above 0.49 fs, 32 kHz",  32000.0, stateWith ({ { 19000.0, 6.0, 1.0 } }), -1.28 },
        { "left and right peaks apart",  48000.0, stateWith ({ { 1000.0, 6.0, 1.0, 0, true, false },
                                                               { 1000.0, 6.0, 1.0, 0, false, true } }), -6.0 },
        { "larger channel wins",         48000.0, stateWith ({ { 1000.0, 6.0, 1.0, 0, true, false },
                                                               { 1000.0, 3.0, 1.0, 0, false, true } }), -6.0 },
        { "band on neither channel",     48000.0, stateWith ({ { 1000.0, 6.0, 1.0, 0, false, false } }), 0.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (headroomAt (c.sampleRate, c.state), c.expected) << c.what;
        EXPECT_EQ (headroom_reference::headroomDb (c.state, c.sampleRate), c.expected) << c.what << " (reference)";
    }
}

TEST (Headroom, BandAboveTheLimitIsDesignedAtPoint49OfTheRate)
{
    // 0.49 × 48000 = 23520 Hz, so a 24 kHz band is designed there and must give the same figure.
    const double limited = headroomAt (48000.0, stateWith ({ { 23520.0, 12.0, 0.3 } }));
    EXPECT_EQ (headroomAt (48000.0, stateWith ({ { 24000.0, 12.0, 0.3 } })), limited);
    EXPECT_LT (limited, -1.0);
}

// The engine designs each band once, screens the grid with one logarithm per point and sums band
// by band only where the peak can be; the plain form redesigns and sums at every point. Their
// peaks must agree to the last bit.
TEST (Headroom, EngineFormMatchesPlainFormExactly)
{
    std::vector<std::pair<EngineState, double>> states;

    // Hand-made: products beyond the range of a double (24 low-passes at 10 Hz, the top of the
    // grid some 3000 dB down), one low-pass under 23 wide boosts, cuts only, equal peaks on the
    // two channels, and 24 strong shelves.
    {
        EngineState passes;
        passes.bandCount = 24;

        for (auto& band : passes.bands)
            band = { 10.0, 1.0, 0.7, EngineBand::lowPass, true, true };

        states.push_back ({ passes, 48000.0 });

        // Bands 1 to 23 become wide 20 kHz boosts over the one remaining 10 Hz low-pass; band 3 is
        // left off the right channel so the two channels differ.
        for (size_t j = 1; j < 24; ++j)
            passes.bands[j] = { 20000.0, 12.0, 0.1, EngineBand::peaking, true, j != 3 };

        states.push_back ({ passes, 48000.0 });
    }

    states.push_back ({ stateWith ({ { 100.0, -6.0, 1.0 }, { 3000.0, -12.0, 4.0 }, { 9000.0, -0.5, 0.3, 2 } }), 48000.0 });
    states.push_back ({ stateWith ({ { 1000.0, 6.0, 1.0, 0, true, false }, { 1000.0, 6.0, 1.0, 0, false, true } }), 48000.0 });

    {
        EngineState shelves;
        shelves.bandCount = 24;

        for (size_t j = 0; j < 24; ++j)
            shelves.bands[j] = { 20.0 * (double) (j + 1), 12.0, 0.7, j % 2 == 0 ? EngineBand::lowShelf : EngineBand::highShelf, true, j != 5 };

        states.push_back ({ shelves, 96000.0 });
    }

    // Random states: bells and shelves as the page sends them, and every type with the bands
    // spread over the channels.
    std::mt19937 random (20240611);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (int trial = 0; trial < 300; ++trial)
    {
        EngineState s;
        // 0 to 24 bands in use; every third trial keeps full correction, and trials 7, 57, …, 257
        // are bypassed.
        s.bandCount = (int32_t) (random() % 25);
        s.correctionPct = trial % 3 == 0 ? 100.0 : 100.0 * unit (random);
        s.bypass = trial % 50 == 7;

        for (auto& band : s.bands)
        {
            // Frequencies are log-uniform from 10 Hz to 24 kHz, gains run from -30 to +12 dB, and
            // Q, as a product of two uniforms, leans towards 0.1.
            band.freqHz = 10.0 * std::pow (2400.0, unit (random));
            band.gainDb = -30.0 + 42.0 * unit (random);
            band.q = 0.1 + 23.9 * unit (random) * unit (random);
            // Even trials draw only the first three types, odd trials all six.
            band.type = (int32_t) (random() % (trial % 2 == 0 ? 3 : 6));
            const auto side = random() % 4;
            // Trials with trial % 4 below 2 put every band on both channels; the others drop a
            // band from the left when side is 1 and from the right when side is 2.
            band.onLeft = trial % 4 < 2 || side != 1;
            band.onRight = trial % 4 < 2 || side != 2;
        }

        // Sample rates cycle through the five values by trial.
        states.push_back ({ s, std::array { 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 }[(size_t) trial % 5] });
    }

    for (size_t i = 0; i < states.size(); ++i)
    {
        const auto& [s, sampleRate] = states[i];
        EqEngine engine;
        engine.sampleRate = sampleRate;

        ASSERT_EQ (engine.headroomPeakDb (s), headroom_reference::peakDb (s, sampleRate)) << "state " << i;
        ASSERT_EQ (engine.headroomDbFor (s), headroom_reference::headroomDb (s, sampleRate)) << "state " << i;
    }
}
