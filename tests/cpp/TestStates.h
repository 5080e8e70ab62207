#pragma once

#include <VelmoraDsp.h>

#include <initializer_list>

namespace test_states
{
    /** A band as tests write it: frequency, gain, Q, then optionally the type and the channels. */
    struct Band
    {
        double freqHz, gainDb, q;
        int32_t type = EngineBand::peaking;
        bool onLeft = true, onRight = true;
    };

    /** A state holding the given bands, in order. */
    inline EngineState stateWith (std::initializer_list<Band> bands, double correctionPct = 100.0, bool bypass = false)
    {
        EngineState s;
        s.correctionPct = correctionPct;
        s.bypass = bypass;

        for (const auto& b : bands)
            s.bands[(size_t) s.bandCount++] = { b.freqHz, b.gainDb, b.q, b.type, b.onLeft, b.onRight };

        return s;
    }
}
