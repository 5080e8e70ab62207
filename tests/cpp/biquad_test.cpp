/*
 * Checks the biquad designer, the single biquad section and two steps of the engine: glide and
 * redesign. Designs are compared with coefficients read from a JSON fixture, with the levels the
 * cookbook formulas give at the centre, at 0 Hz and at half the sample rate, and with the flat
 * designs expected at 0 dB. Section tests cover exact pass-through, the settled level of a sine,
 * and coefficients that change without touching the filter's history. Engine tests trace one
 * smoothing step in numbers and check that updateCoefficients clamps frequency and Q before it
 * designs each section.
 */
#include <VelmoraDsp.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    constexpr double pi = 3.141592653589793;

    /** H(e^jw) of a design at frequency f. */
    std::complex<double> responseAt (const BiquadCoefficients& c, double f, double fs)
    {
        // With w = 2πf/fs, z^-1 is e^-jw; for example f = 12000 and fs = 48000 give z1 = -j and z2
        // = -1.
        const auto z1 = std::polar (1.0, -2.0 * pi * f / fs);  // z^-1
        const auto z2 = z1 * z1;
        return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    }

    double levelDbAt (const BiquadCoefficients& c, double f, double fs)
    {
        // A zero of the response gives log10(0), which is minus infinity, so the tests check the
        // magnitude at zeros instead of this level.
        return 20.0 * std::log10 (std::abs (responseAt (c, f, fs)));
    }

    void expectSameDesign (const BiquadCoefficients& a, const BiquadCoefficients& b)
    {
        // Equality is exact: the callers need identical designs, not close ones.
        EXPECT_EQ (a.b0, b.b0);
        EXPECT_EQ (a.b1, b.b1);
        EXPECT_EQ (a.b2, b.b2);
        EXPECT_EQ (a.a1, b.a1);
        EXPECT_EQ (a.a2, b.a2);
    }

    BiquadCoefficients coefficientsOf (const BiquadSection& s)
    {
        // Only the coefficients are copied, so a section can be compared with a design while its
        // history is left out.
        return { s.b0, s.b1, s.b2, s.a1, s.a2 };
    }
}

//==============================================================================
// Reference coefficients computed with scipy's bilinear transform of the analog prototypes
// (tests/fixtures/biquad/make_designs.py), independent of the closed forms.
TEST (DesignBiquad, MatchesBilinearTransformOfAnalogPrototypes)
{
    const auto file = juce::File (QUENZA_FIXTURES_DIR).getChildFile ("biquad/designs.json");
    const auto cases = juce::JSON::parse (file);
    ASSERT_TRUE (cases.isArray()) << file.getFullPathName();
    // At least ten cases are required, so an empty or short array cannot pass the loop without
    // checking anything.
    ASSERT_GE (cases.size(), 10);

    for (const auto& c : *cases.getArray())
    {
        // JSON numbers arrive as juce::var; the type goes through int before the cast to int32_t.
        const auto d = designBiquad ((int32_t) (int) c["type"], c["f0"], c["fs"], c["q"], c["gainDb"]);
        SCOPED_TRACE (juce::JSON::toString (c, true).toStdString());

        // Each computed coefficient is paired with its JSON key and held to within 1e-9 of the
        // fixture.
        for (auto [got, key] : { std::pair (d.b0, "b0"), std::pair (d.b1, "b1"), std::pair (d.b2, "b2"),
                                 std::pair (d.a1, "a1"), std::pair (d.a2, "a2") })
            EXPECT_NEAR (got, (double) c[key], 1e-9) << key;
    }
}

// The cookbook's identities: the level at f0, at 0 Hz and at half the sample rate.
TEST (DesignBiquad, CookbookLevelsAtCentreDcAndNyquist)
{
    struct Case { int32_t type; double f0, fs, q, gainDb, atF0, atDc, atNyquist; };
    // Expected levels at or below this select the magnitude check (under 1e-7) rather than the dB
    // check.
    constexpr double none = -1000.0;  // a zero of the response
    // As the expected levels show, type 0 gives its full gain at f0 and is flat at both ends.
    // Types 1 and 2 give half the gain at f0 and the full gain at 0 Hz and at Nyquist
    // respectively. Types 3 and 4 reach 20·log10(Q) at f0, with a zero at Nyquist and at 0 Hz
    // respectively, and type 5 reaches 0 dB at f0 with zeros at both ends.
    const Case cases[] = {
        { 0, 1000.0,  48000.0, 1.0,   6.0,    6.0,            0.0,  0.0 },
        { 0, 63.0,    44100.0, 7.0,  -11.5,  -11.5,           0.0,  0.0 },
        { 1, 100.0,   48000.0, 0.707, 4.0,    2.0,            4.0,  0.0 },
        { 1, 3000.0,  96000.0, 2.0,  -9.0,   -4.5,           -9.0,  0.0 },
        { 2, 8000.0,  48000.0, 0.5,  -6.0,   -3.0,            0.0, -6.0 },
        { 2, 250.0,   44100.0, 1.3,   10.0,   5.0,            0.0, 10.0 },
        { 3, 5000.0,  48000.0, 2.0,   9.0,    20.0 * std::log10 (2.0), 0.0, none },
        { 4, 40.0,    48000.0, 0.5,  -9.0,    20.0 * std::log10 (0.5), none, 0.0 },
        { 5, 2500.0,  48000.0, 3.0,   9.0,    0.0,            none, none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " f0 " << c.f0);
        const auto d = designBiquad (c.type, c.f0, c.fs, c.q, c.gainDb);

        EXPECT_NEAR (levelDbAt (d, c.f0, c.fs), c.atF0, 1e-9);

        for (auto [f, expected] : { std::pair (0.0, c.atDc), std::pair (c.fs / 2.0, c.atNyquist) })
        {
            const double magnitude = std::abs (responseAt (d, f, c.fs));

            // A case marked none expects a zero here; every other case expects a level in dB.
            if (expected <= none)
                EXPECT_LT (magnitude, 1e-7) << "at " << f << " Hz";
            else
                EXPECT_NEAR (20.0 * std::log10 (magnitude), expected, 1e-9) << "at " << f << " Hz";
        }
    }

    // The band-pass peaks at f0 with phase 0.
    EXPECT_NEAR (std::arg (responseAt (designBiquad (5, 2500.0, 48000.0, 3.0, 0.0), 2500.0, 48000.0)), 0.0, 1e-12);
}

TEST (DesignBiquad, ZeroGainIsExactlyFlatAndPassTypesIgnoreGain)
{
    // At 0 dB, b0 = 1 and a numerator equal to the denominator make H = 1 at every frequency, to
    // the last bit.
    for (int32_t type : { 0, 1, 2 })
    {
        const auto d = designBiquad (type, 1234.5, 44100.0, 0.9, 0.0);
        EXPECT_EQ (d.b0, 1.0) << type;
        EXPECT_EQ (d.b1, d.a1) << type;
        EXPECT_EQ (d.b2, d.a2) << type;
    }

    // For types 3 to 5 the gain is ignored: designs at -12 dB and +9 dB match the 0 dB design bit
    // for bit.
    for (int32_t type : { 3, 4, 5 })
    {
        expectSameDesign (designBiquad (type, 700.0, 48000.0, 1.5, -12.0), designBiquad (type, 700.0, 48000.0, 1.5, 0.0));
        expectSameDesign (designBiquad (type, 700.0, 48000.0, 1.5, 9.0), designBiquad (type, 700.0, 48000.0, 1.5, 0.0));
    }

    // Any unknown type number designs as type 0.
    for (int32_t type : { 7, -1, 1000 })
        expectSameDesign (designBiquad (type, 700.0, 48000.0, 1.5, 5.0), designBiquad (0, 700.0, 48000.0, 1.5, 5.0));
}

//==============================================================================
TEST (BiquadSection, IdentityPassesAndSteadySineFollowsTheDesign)
{
    BiquadSection identity;

    for (double x : { 0.25, -1.0, 3.5, 0.0, 1e-3 })
        EXPECT_EQ (identity.process (x), x);

    // A +6 dB peak at 1 kHz: the settled output of a 1 kHz sine is twice as large.
    BiquadSection section;
    // A gain of 20·log10(2), about 6.02 dB, doubles the level at f0. The first 24000 samples (half
    // a second) are skipped so that the start-up transient has died away.
    section.setCoefficients (designBiquad (0, 1000.0, 48000.0, 1.0, 20.0 * std::log10 (2.0)));
    double peak = 0.0;

    for (int n = 0; n < 48000; ++n)
    {
        const double y = section.process (std::sin (2.0 * pi * 1000.0 * n / 48000.0));

        if (n >= 24000)
            peak = std::max (peak, std::abs (y));
    }

    EXPECT_NEAR (peak, 2.0, 1e-3);
}

TEST (BiquadSection, RedesignKeepsStateAndResetKeepsCoefficients)
{
    BiquadSection section;
    section.setCoefficients (designBiquad (1, 200.0, 48000.0, 0.7, 6.0));

    for (double x : { 1.0, 0.5, -0.25 })
        section.process (x);

    // This copy keeps the history as it was before the redesign, so the checks below can compare
    // against it.
    const BiquadSection before = section;
    const auto next = designBiquad (2, 5000.0, 48000.0, 0.7, -3.0);
    section.setCoefficients (next);

    expectSameDesign (coefficientsOf (section), next);
    EXPECT_EQ (section.x1, before.x1);
    EXPECT_EQ (section.x2, before.x2);
    EXPECT_EQ (section.y1, before.y1);
    EXPECT_EQ (section.y2, before.y2);
    // After the inputs 1.0, 0.5 and -0.25, the history holds the last two inputs: x1 = -0.25 and
    // x2 = 0.5.
    EXPECT_EQ (section.x1, -0.25);
    EXPECT_EQ (section.x2, 0.5);

    section.resetState();
    EXPECT_EQ (section.x1 + section.x2 + section.y1 + section.y2, 0.0);
    expectSameDesign (coefficientsOf (section), next);
}

//==============================================================================
TEST (EqEngineGlide, OneStepClosesTheSameFractionOfEveryDistance)
{
    EqEngine engine;
    // Each step moves a value 0.1 of its remaining distance. For example, the output goes from 4
    // to 4 + 0.1·(-6 - 4) = 3, and the delay goes from 0 to 0.1·(10 + c).
    engine.smoothing = 0.1;
    engine.targetOutputDb = -6.0;
    engine.currentOutputDb = 4.0;

    for (size_t c = 0; c < 2; ++c)
    {
        auto& chain = engine.chains[c];
        chain.targetDelayMs = 10.0 + (double) c;
        chain.currentDelayMs = 0.0;

        for (size_t j = 0; j < 24; ++j)
        {
            chain.currentFreqHz[j] = 100.0;
            // The step is linear in Hz: 100 + 0.1·(1000 + j) gives 200 + 0.1·j.
            chain.targetFreqHz[j] = 1100.0 + (double) j;  // measured in Hz, not in octaves
            chain.currentGainDb[j] = 0.0;
            chain.targetGainDb[j] = -10.0;
            chain.currentQ[j] = 1.0;
            chain.targetQ[j] = 3.0;
            chain.bandType[j] = 2;
        }
    }

    engine.smoothTowardTargets();

    EXPECT_DOUBLE_EQ (engine.currentOutputDb, 3.0);

    for (size_t c = 0; c < 2; ++c)
    {
        const auto& chain = engine.chains[c];
        EXPECT_DOUBLE_EQ (chain.currentDelayMs, 1.0 + 0.1 * (double) c);

        for (size_t j = 0; j < 24; ++j)
        {
            EXPECT_DOUBLE_EQ (chain.currentFreqHz[j], 200.0 + 0.1 * (double) j);
            EXPECT_DOUBLE_EQ (chain.currentGainDb[j], -1.0);
            EXPECT_DOUBLE_EQ (chain.currentQ[j], 1.2);
            EXPECT_EQ (chain.bandType[j], 2);
        }
    }

    // After n steps the gain stands at -10 (1 - 0.9^n).
    for (int n = 2; n <= 40; ++n)
    {
        engine.smoothTowardTargets();
        // Each step leaves 0.9 of the distance, so after n steps 0.9^n of the -10 dB remains to be
        // covered.
        EXPECT_NEAR (engine.chains[1].currentGainDb[23], -10.0 * (1.0 - std::pow (0.9, n)), 1e-12) << n;
    }
}

TEST (EqEngineGlide, UpdateCoefficientsDesignsEverySectionWithClampedValues)
{
    struct Case { double sampleRate, freqHz, q, gainDb; int32_t type; double designedFreqHz, designedQ; };
    // In the first case 24000 Hz at 48 kHz is clamped to 0.49·48000 = 23520 Hz. In the second, a
    // frequency of 0 and a Q of 0 are raised to 1 Hz and 0.05, and in the third a Q of 50 is
    // lowered to 40.
    const Case cases[] = {
        { 48000.0, 24000.0, 1.0,   6.0, 0, 23520.0, 1.0  },
        { 44100.0, 0.0,     0.0,  -3.0, 1, 1.0,     0.05 },
        { 48000.0, 1000.0,  50.0,  2.0, 5, 1000.0,  40.0 },
        { 96000.0, 80.0,    0.7,  -4.0, 2, 80.0,    0.7  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, band at " << c.freqHz);
        EqEngine engine;
        engine.sampleRate = c.sampleRate;

        for (auto& chain : engine.chains)
        {
            // Section 5 is given a non-zero history so the test can show that updateCoefficients
            // leaves it untouched.
            chain.sections[5].x1 = 0.75;
            chain.sections[5].y2 = -0.5;
            chain.currentFreqHz[5] = c.freqHz;
            chain.currentQ[5] = c.q;
            chain.currentGainDb[5] = c.gainDb;
            chain.bandType[5] = c.type;
        }

        engine.updateCoefficients();
        const auto expected = designBiquad (c.type, c.designedFreqHz, c.sampleRate, c.designedQ, c.gainDb);

        for (const auto& chain : engine.chains)
        {
            expectSameDesign (coefficientsOf (chain.sections[5]), expected);
            EXPECT_EQ (chain.sections[5].x1, 0.75);
            EXPECT_EQ (chain.sections[5].y2, -0.5);

            // Untouched bands (frequency and Q 0, gain 0, peaking) design as flat sections.
            EXPECT_EQ (chain.sections[4].b0, 1.0);
            EXPECT_EQ (chain.sections[4].b1, chain.sections[4].a1);
        }
    }
}
