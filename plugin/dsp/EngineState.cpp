#include "EngineState.h"

#include <cstring>

namespace
{
    //==============================================================================
    /* JUCE's JSON reader is recursive, so a text nested thousands of levels deep would overflow
       the stack, and it has no size limit. State texts come back from saved projects, so both
       are checked before the text reaches it. A real state is a few kilobytes and nests four
       levels deep (the record, "baseline", its "bands", one band).
    */
    constexpr int maxStateTextBytes = 1 << 20;
    constexpr int maxStateNesting   = 64;

    /* Looks at the first JSON value of the text, the only one JUCE's reader parses, without
       parsing it: returns the reason to refuse the text, or an empty string. When the text
       escapes the character U+0000 (which JUCE's reader refuses as the end of a string, and
       which a juce::String cannot hold anyway), escapedNuls is set.
    */
    juce::String checkStateText (const juce::String& text, bool& escapedNuls)
    {
        escapedNuls = false;

        const auto numBytes = text.getNumBytesAsUTF8();

        if (numBytes > (size_t) maxStateTextBytes)
            return "the text is larger than " + juce::String (maxStateTextBytes) + " bytes";

        auto start = text.getCharPointer().findEndOfWhitespace();

        if (*start != '{' && *start != '[')
            return {};  // JUCE's reader refuses it, or reads it as no value

        const auto* p   = start.getAddress();
        const auto* end = text.toRawUTF8() + numBytes;
        int depth = 0;
        char quote = 0;  // the quote of the string being walked, or 0 outside strings

        for (; p < end; ++p)
        {
            const auto c = *p;

            if (quote != 0)
            {
                if (c == quote)
                {
                    quote = 0;
                }
                else if (c == '\\' && p + 1 < end)
                {
                    if (end - p >= 6 && std::memcmp (p, "\\u0000", 6) == 0)
                        escapedNuls = true;

                    ++p;  // the escaped character cannot end the string
                }
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '{' || c == '[')
            {
                if (++depth > maxStateNesting)
                    return "the text nests deeper than " + juce::String (maxStateNesting) + " levels";
            }
            else if (c == '}' || c == ']')
            {
                if (--depth == 0)
                    break;  // the end of the first value: JUCE's reader ignores what follows
            }
        }

        return {};
    }

    /* Rewrites every escaped U+0000 as an escaped U+FFFD, the replacement character, so that the
       text keeps its length (and JUCE's error positions) and a name holding one is read instead
       of refusing the whole state. Only escapes inside strings are rewritten.
    */
    juce::String replaceEscapedNuls (const juce::String& text)
    {
        juce::MemoryOutputStream out ((size_t) text.getNumBytesAsUTF8());
        const auto* p   = text.toRawUTF8();
        const auto* end = p + text.getNumBytesAsUTF8();
        char quote = 0;

        while (p < end)
        {
            const auto c = *p;

            if (quote != 0 && c == '\\' && p + 1 < end)
            {
                if (end - p >= 6 && std::memcmp (p, "\\u0000", 6) == 0)
                {
                    out.write ("\\uFFFD", 6);
                    p += 6;
                }
                else
                {
                    out.write (p, 2);
                    p += 2;
                }

                continue;
            }

            if (quote == 0 && (c == '"' || c == '\''))
                quote = c;
            else if (c == quote)
                quote = 0;

            out.writeByte (c);
            ++p;
        }

        return out.toUTF8();
    }

    //==============================================================================
    int32_t bandTypeFor (const juce::String& name)
    {
        if (name == "lowshelf")   return EngineBand::lowShelf;
        if (name == "highshelf")  return EngineBand::highShelf;
        if (name == "lowpass")    return EngineBand::lowPass;
        if (name == "highpass")   return EngineBand::highPass;
        if (name == "bandpass")   return EngineBand::bandPass;

        return EngineBand::peaking;
    }

    /* Reads the keys of one object by the reader's rules: a missing key is no number (0),
       no switch (off) and no text (empty).
    */
    struct Keys
    {
        const juce::DynamicObject& object;

        bool has (const char* key) const               { return object.hasProperty (key); }
        double number (const char* key) const          { return (double) object.getProperty (key); }
        bool isOn (const char* key) const              { return (bool) object.getProperty (key); }
        juce::String text (const char* key) const      { return object.getProperty (key).toString(); }
    };

    EngineBand readBand (const Keys& band)
    {
        EngineBand b;
        b.freqHz = band.number ("freqHz");
        b.gainDb = band.number ("gainDb");
        b.q      = band.number ("q");
        b.type   = bandTypeFor (band.text ("type"));

        const auto placement = band.text ("stereo");
        b.onLeft  = placement != "right";
        b.onRight = placement != "left";
        return b;
    }
}

//==============================================================================
StateParseResult parseStateVar (const juce::var& v)
{
    StateParseResult result;

    // juce::var counts an array as an object too, but an array is no state record.
    if (! v.isObject() || v.isArray())
    {
        result.error = "state is not an object";
        return result;
    }

    auto* object = v.getDynamicObject();

    if (object == nullptr)
    {
        result.error = "state has no properties";
        return result;
    }

    const Keys keys { *object };
    auto& state = result.state;

    result.profileName = keys.text ("profileName");

    const auto* bands = object->getProperty ("bands").getArray();

    if (bands == nullptr)
    {
        result.error = "state has no bands array";
        return result;
    }

    int32_t taken = 0;

    for (const auto& element : *bands)
    {
        if (taken == EngineState::maxBands)
            break;

        auto* bandObject = element.getDynamicObject();

        if (bandObject == nullptr)
            continue;

        const Keys band { *bandObject };

        if (band.has ("on") && ! band.isOn ("on"))
            continue;

        state.bands[(size_t) taken++] = readBand (band);
    }

    state.bandCount = taken;

    if (keys.has ("correctionPct"))
    {
        result.hasGlobals   = true;
        state.correctionPct = keys.number ("correctionPct");
        state.delayLeftMs   = keys.number ("delayLeftMs");
        state.delayRightMs  = keys.number ("delayRightMs");
        state.outputDb      = keys.number ("outputDb");
        state.bypass        = keys.isOn ("bypass");
    }

    state.safeHeadroom = ! (keys.has ("safeHeadroom") && ! keys.isOn ("safeHeadroom"));

    if (keys.has ("phaseMode"))
        state.phaseMode = keys.text ("phaseMode") == "linear" ? EngineState::linearPhase
                                                              : EngineState::minimumPhase;

    if (keys.has ("firQuality"))
    {
        const auto quality = keys.text ("firQuality");
        state.firQuality = quality == "low"  ? EngineState::firLow
                         : quality == "high" ? EngineState::firHigh
                                             : EngineState::firMedium;
    }

    state = sanitizeEngineState (state);
    result.ok = true;
    return result;
}

StateParseResult parseStateJson (const juce::String& text)
{
    const auto refuse = [] (const juce::String& reason)
    {
        StateParseResult result;
        result.error = "could not parse the state: " + reason;
        return result;
    };

    bool escapedNuls = false;

    if (const auto reason = checkStateText (text, escapedNuls); reason.isNotEmpty())
        return refuse (reason);

    juce::var v;

    if (const auto parsed = juce::JSON::parse (escapedNuls ? replaceEscapedNuls (text) : text, v); parsed.failed())
        return refuse (parsed.getErrorMessage());

    return parseStateVar (v);
}
