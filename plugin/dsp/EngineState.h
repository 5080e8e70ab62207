#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

//==============================================================================
/** One band slot of the engine's correction setting. */
struct EngineBand
{
    /** Band type codes. The page writes only peaking ("bell"), lowShelf and highShelf. */
    enum Type : int32_t
    {
        peaking   = 0,
        lowShelf  = 1,
        highShelf = 2,
        lowPass   = 3,
        highPass  = 4,
        bandPass  = 5   // constant 0 dB peak gain
    };

    static constexpr int32_t numTypes = 6;

    static constexpr double minFreqHz = 10.0,  maxFreqHz = 24000.0, defaultFreqHz = 1000.0;
    static constexpr double minGainDb = -30.0, maxGainDb = 12.0,    defaultGainDb = 0.0;
    static constexpr double minQ      = 0.1,   maxQ      = 24.0,    defaultQ      = 1.0;

    double  freqHz  = defaultFreqHz;  // centre or corner frequency
    double  gainDb  = defaultGainDb;  // ignored by the pass types
    double  q       = defaultQ;
    int32_t type    = peaking;
    bool    onLeft  = true;
    bool    onRight = true;
};

//==============================================================================
/** The engine's complete correction setting: a fixed-size plain record that owns no memory,
    so it can be copied between threads and on the audio thread without allocating.
*/
struct EngineState
{
    static constexpr int32_t maxBands = 24;

    enum PhaseMode : int32_t  { minimumPhase = 0, linearPhase = 1 };
    enum FirQuality : int32_t { firLow = 0, firMedium = 1, firHigh = 2 };

    static constexpr double minCorrectionPct = 0.0,   maxCorrectionPct = 100.0;
    static constexpr double defaultCorrectionPct = 100.0;
    /** What a correction that is not a finite number becomes (the host parameter's default). */
    static constexpr double fallbackCorrectionPct = 65.0;
    static constexpr double minDelayMs = 0.0,   maxDelayMs = 20.0;
    static constexpr double minOutputDb = -24.0, maxOutputDb = 12.0;

    std::array<EngineBand, maxBands> bands {};
    int32_t bandCount     = 0;
    double  correctionPct = defaultCorrectionPct;
    double  delayLeftMs   = 0.0;
    double  delayRightMs  = 0.0;
    double  outputDb      = 0.0;
    bool    safeHeadroom  = true;
    bool    bypass        = false;
    int32_t phaseMode     = minimumPhase;
    int32_t firQuality    = firMedium;
};

static_assert (std::is_trivially_copyable_v<EngineBand>);
static_assert (std::is_trivially_copyable_v<EngineState>, "EngineState is copied as plain bytes between threads");
static_assert (std::is_standard_layout_v<EngineState>);

//==============================================================================
namespace engine_state_detail
{
    /** Clamps v into [lo, hi]; a value that is not finite becomes fallback. */
    inline double clampOr (double v, double lo, double hi, double fallback) noexcept
    {
        return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
    }
}

/** Returns a copy of s with every field in its range. Bands at or after bandCount are left
    exactly as they are; the switches are never changed. Allocates nothing, takes no lock.
*/
inline EngineState sanitizeEngineState (EngineState s) noexcept
{
    using engine_state_detail::clampOr;

    s.bandCount     = std::clamp (s.bandCount, (int32_t) 0, EngineState::maxBands);
    s.correctionPct = clampOr (s.correctionPct, EngineState::minCorrectionPct, EngineState::maxCorrectionPct,
                               EngineState::fallbackCorrectionPct);
    s.delayLeftMs   = clampOr (s.delayLeftMs,  EngineState::minDelayMs, EngineState::maxDelayMs, 0.0);
    s.delayRightMs  = clampOr (s.delayRightMs, EngineState::minDelayMs, EngineState::maxDelayMs, 0.0);
    s.outputDb      = clampOr (s.outputDb, EngineState::minOutputDb, EngineState::maxOutputDb, 0.0);

    for (int32_t j = 0; j < s.bandCount; ++j)
    {
        auto& b = s.bands[(size_t) j];
        b.freqHz = clampOr (b.freqHz, EngineBand::minFreqHz, EngineBand::maxFreqHz, EngineBand::defaultFreqHz);
        b.gainDb = clampOr (b.gainDb, EngineBand::minGainDb, EngineBand::maxGainDb, EngineBand::defaultGainDb);
        b.q      = clampOr (b.q,      EngineBand::minQ,      EngineBand::maxQ,      EngineBand::defaultQ);

        if (b.type < 0 || b.type >= EngineBand::numTypes)
            b.type = EngineBand::peaking;
    }

    if (s.phaseMode != EngineState::minimumPhase && s.phaseMode != EngineState::linearPhase)
        s.phaseMode = EngineState::minimumPhase;

    if (s.firQuality < EngineState::firLow || s.firQuality > EngineState::firHigh)
        s.firQuality = EngineState::firMedium;

    return s;
}

//==============================================================================
/** What the state reader hands back. When ok is false only error is meaningful. */
struct StateParseResult
{
    EngineState state;         // parsed and sanitised
    juce::String profileName;  // the text of "profileName"
    bool hasGlobals = false;   // the text carried "correctionPct", so the correction, delays, trim and bypass come from it
    bool ok = false;
    juce::String error;
};

/** Reads an already parsed state record. Allocates; not for the audio thread. */
StateParseResult parseStateVar (const juce::var& v);

/** Parses a state record given as JSON text, then reads it with parseStateVar.
    Allocates; not for the audio thread.
*/
StateParseResult parseStateJson (const juce::String& text);
