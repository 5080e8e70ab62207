// libFuzzer target: the engine's state reader (parseStateJson) on raw text.
//
// Its callers hand it text that is valid UTF-8 (from the saved block, which the door checks, or
// from the page), so inputs that are not are set aside. For the rest: no crash, no sanitizer
// report, no hang, and an accepted record is in range (sanitising it again changes nothing).

#include "dsp/EngineState.h"
#include "dsp/SavedStateGuard.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void finding (const char* what)
    {
        std::fprintf (stderr, "\n*** state reader fuzz finding: %s\n", what);
        std::abort();
    }

    bool inRange (double v, double lo, double hi)  { return std::isfinite (v) && v >= lo && v <= hi; }
    bool same (double a, double b)                 { return juce::exactlyEqual (a, b); }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);

    if (! isStrictUtf8 (bytes))
        return -1;

    const auto r = parseStateJson (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));

    if (! r.ok)
    {
        if (r.error.isEmpty())
            finding ("a refused text without a reason");

        return 0;
    }

    const auto& s = r.state;

    if (s.bandCount < 0 || s.bandCount > EngineState::maxBands)
        finding ("band count out of range");

    for (int32_t j = 0; j < s.bandCount; ++j)
    {
        const auto& b = s.bands[(size_t) j];

        if (! inRange (b.freqHz, EngineBand::minFreqHz, EngineBand::maxFreqHz)
            || ! inRange (b.gainDb, EngineBand::minGainDb, EngineBand::maxGainDb)
            || ! inRange (b.q, EngineBand::minQ, EngineBand::maxQ)
            || b.type < 0 || b.type >= EngineBand::numTypes)
            finding ("a band out of range");
    }

    if (! inRange (s.correctionPct, EngineState::minCorrectionPct, EngineState::maxCorrectionPct)
        || ! inRange (s.delayLeftMs, EngineState::minDelayMs, EngineState::maxDelayMs)
        || ! inRange (s.delayRightMs, EngineState::minDelayMs, EngineState::maxDelayMs)
        || ! inRange (s.outputDb, EngineState::minOutputDb, EngineState::maxOutputDb))
        finding ("a global value out of range");

    const auto again = sanitizeEngineState (s);
    bool unchanged = again.bandCount == s.bandCount && same (again.correctionPct, s.correctionPct)
                  && same (again.delayLeftMs, s.delayLeftMs) && same (again.delayRightMs, s.delayRightMs)
                  && same (again.outputDb, s.outputDb) && again.phaseMode == s.phaseMode
                  && again.firQuality == s.firQuality;

    for (int32_t j = 0; j < s.bandCount; ++j)
    {
        const auto &a = again.bands[(size_t) j], &b = s.bands[(size_t) j];
        unchanged = unchanged && same (a.freqHz, b.freqHz) && same (a.gainDb, b.gainDb) && same (a.q, b.q)
                 && a.type == b.type;
    }

    if (! unchanged)
        finding ("sanitising an accepted record changes it");

    return 0;
}
