#include "EngineState.h"

#include <vector>

namespace
{
    //==============================================================================
    /* JUCE's JSON reader is recursive, so a text nested thousands of levels deep would overflow
       the stack, and it has no size limit. State texts come back from saved projects, so both
       are checked before the text reaches it. A real state is a few kilobytes and nests four
       levels deep (the record, "baseline", its "bands", one band).
       The reader also pools every key it meets and looks each one up among the keys of its
       object before adding it, so its time grows with the square of the keys in one object
       (130,000 keys took 5 s). The text's keys are bounded in all: a real state holds about 350
       (24 bands and 24 baseline bands of 7 keys each, and the record's own), and 4,096 keys
       however long are read in a few tens of milliseconds.
    */
    constexpr size_t maxStateTextBytes = 1 << 20;
    constexpr int maxStateNesting = 256;
    constexpr int maxStateKeys = 4096;

    /* The code unit of the escape \uXXXX at p, or -1 when p holds none. */
    int escapedCodeUnit (const char* p, const char* end)
    {
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
            return -1;

        int unit = 0;

        for (int i = 2; i < 6; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (uint8_t) p[i]);

            if (digit < 0)
                return -1;

            unit = unit * 16 + digit;
        }

        return unit;
    }

    bool isHighSurrogate (int unit)   { return unit >= 0xd800 && unit <= 0xdbff; }
    bool isLowSurrogate (int unit)    { return unit >= 0xdc00 && unit <= 0xdfff; }

    struct StateTextCheck
    {
        juce::String refusal;                  // why the text is refused, or empty
        std::vector<size_t> unreadableEscapes; // byte offsets of escapes to replace
    };

    /* Walks the first JSON value of the text, the only one JUCE's reader parses, without parsing
       it: measures its nesting, counts its keys (every ":" outside strings, which no member
       lacks), and finds the escapes that JSON allows but JUCE's reader refuses,
       which the page's own JSON writer produces from a room name: \u0000 (taken for the end of
       the text) and half of a UTF-16 surrogate pair (a name cut in the middle of an emoji).
    */
    StateTextCheck checkStateText (const juce::String& text)
    {
        StateTextCheck check;
        const auto numBytes = text.getNumBytesAsUTF8();

        if (numBytes > maxStateTextBytes)
        {
            check.refusal = "the text is larger than " + juce::String (maxStateTextBytes) + " bytes";
            return check;
        }

        const auto* begin = text.toRawUTF8();
        const auto* end = begin + numBytes;
        const auto* p = text.getCharPointer().findEndOfWhitespace().getAddress();

        if (p == end || (*p != '{' && *p != '['))
            return check;  // JUCE's reader refuses it, or reads it as no value

        int depth = 0;
        int keys = 0;
        char quote = 0;  // the quote of the string being walked, or 0 outside strings

        while (p < end)
        {
            const auto c = *p;

            if (quote != 0)
            {
                if (c == quote)
                {
                    quote = 0;
                }
                else if (c == '\\')
                {
                    const auto unit = escapedCodeUnit (p, end);

                    if (isHighSurrogate (unit) && isLowSurrogate (escapedCodeUnit (p + 6, end)))
                    {
                        p += 12;
                        continue;
                    }

                    if (unit == 0 || isHighSurrogate (unit) || isLowSurrogate (unit))
                    {
                        check.unreadableEscapes.push_back ((size_t) (p - begin));
                        p += 6;
                        continue;
                    }

                    if (p + 1 < end)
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
                {
                    check.refusal = "the text nests deeper than " + juce::String (maxStateNesting) + " levels";
                    return check;
                }
            }
            else if (c == ':' && ++keys > maxStateKeys)
            {
                check.refusal = "the text holds more than " + juce::String (maxStateKeys) + " keys";
                return check;
            }
            else if ((c == '}' || c == ']') && --depth == 0)
            {
                break;  // the end of the first value: JUCE's reader ignores what follows
            }

            ++p;
        }

        return check;
    }

    /* The text with each escape at the given offsets replaced by \uFFFD, the replacement
       character. The text keeps its length, so JUCE's error positions stay right.
    */
    juce::String withReplacementCharacters (const juce::String& text, const std::vector<size_t>& offsets)
    {
        juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

        for (auto offset : offsets)
            bytes.copyFrom ("\\uFFFD", (int) offset, 6);

        return bytes.toString();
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

    const auto check = checkStateText (text);

    if (check.refusal.isNotEmpty())
        return refuse (check.refusal);

    juce::var v;
    const auto readable = check.unreadableEscapes.empty() ? text : withReplacementCharacters (text, check.unreadableEscapes);

    if (const auto parsed = juce::JSON::parse (readable, v); parsed.failed())
        return refuse (parsed.getErrorMessage());

    return parseStateVar (v);
}
