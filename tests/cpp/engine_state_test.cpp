/*
 * Tests the engine's state record (EngineState), its sanitiser and the state reader that turns
 * page JSON into that record. parseStateJson returns a StateParseResult holding ok, error,
 * hasGlobals, profileName and the record; parseStateVar does the same for an already parsed
 * juce::var. The helpers build test texts: stateWith wraps band elements and extra members into a
 * record, band writes one band marked by its frequency, and takenFrequencies lists the kept bands
 * in order. sameState compares two records field by field so that a refused or sanitised result
 * can be checked against defaults. The checks cover clamping, refusals, the band rules, how each
 * key is read, the limits applied before parsing, escapes, and the golden texts shared with the
 * page.
 */
#include <gtest/gtest.h>

#include "VelmoraDsp.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // Non-finite inputs for the sanitiser; std::numeric_limits gives them as constant expressions,
    // so they can be constexpr.
    constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<double>::infinity();

    /** Field by field; a NaN equals a NaN. */
    bool sameState (const EngineState& a, const EngineState& b)
    {
        // NaN never equals itself, so without the isnan pair a record that keeps a NaN in a slot
        // past bandCount (the "slots after count" case) would never equal itself and the
        // idempotence check would fail.
        const auto same = [] (double x, double y) { return juce::exactlyEqual (x, y) || (std::isnan (x) && std::isnan (y)); };

        // Walks every slot of the array, not just the first bandCount, so slots past the count
        // must match as well.
        for (size_t j = 0; j < a.bands.size(); ++j)
        {
            const auto& p = a.bands[j];
            const auto& q = b.bands[j];

            if (! (same (p.freqHz, q.freqHz) && same (p.gainDb, q.gainDb) && same (p.q, q.q)
                   && p.type == q.type && p.onLeft == q.onLeft && p.onRight == q.onRight))
                return false;
        }

        return a.bandCount == b.bandCount && same (a.correctionPct, b.correctionPct)
            && same (a.delayLeftMs, b.delayLeftMs) && same (a.delayRightMs, b.delayRightMs)
            && same (a.outputDb, b.outputDb) && a.safeHeadroom == b.safeHeadroom && a.bypass == b.bypass
            && a.phaseMode == b.phaseMode && a.firQuality == b.firQuality;
    }

    /** A state text holding the given band elements and extra top-level members. */
    juce::String stateWith (const juce::String& bandElements, const juce::String& extraMembers = {})
    {
        // For example stateWith (band (101)) gives {"version":1,"bands":[…]}; extra members follow
        // after a comma, and the comma is left out when there are none, since a trailing comma
        // would make the text unparseable.
        return "{\"version\":1,\"bands\":[" + bandElements + "]"
             + (extraMembers.isEmpty() ? juce::String() : "," + extraMembers) + "}";
    }

    /** A band element marked by its frequency. */
    juce::String band (int freqHz, const juce::String& extra = {})
    {
        // band (101, "\"on\":false") gives
        // {"id":"b101","freqHz":101,…,"stereo":"stereo","on":false}; the frequency is the marker,
        // so the order of kept frequencies shows which elements the reader took.
        return "{\"id\":\"b" + juce::String (freqHz) + "\",\"freqHz\":" + juce::String (freqHz)
             + ",\"gainDb\":-3,\"q\":2,\"type\":\"bell\",\"stereo\":\"stereo\""
             + (extra.isEmpty() ? juce::String() : "," + extra) + "}";
    }

    // Reads only the first bandCount slots; the int cast is exact because every marker frequency
    // is a whole number.
    std::vector<int> takenFrequencies (const StateParseResult& r)
    {
        std::vector<int> freqs;

        for (int32_t j = 0; j < r.state.bandCount; ++j)
            freqs.push_back ((int) r.state.bands[(size_t) j].freqHz);

        return freqs;
    }
}

//==============================================================================
TEST (EngineState, RecordIsPlainAndDefaultsAreInRange)
{
    // Fails to compile if a member with a non-trivial copy is added to the record.
    static_assert (std::is_trivially_copyable_v<EngineState>);

    const EngineState s;
    // The defaults are already in range, so sanitising them must change nothing.
    EXPECT_TRUE (sameState (sanitizeEngineState (s), s));
    EXPECT_EQ (s.bandCount, 0);
    EXPECT_EQ (s.correctionPct, 100.0);
    EXPECT_TRUE (s.safeHeadroom);
    EXPECT_FALSE (s.bypass);
    EXPECT_EQ (s.phaseMode, 0);
    EXPECT_EQ (s.firQuality, 1);

    for (const auto& b : s.bands)
    {
        EXPECT_EQ (b.freqHz, 1000.0);
        EXPECT_EQ (b.gainDb, 0.0);
        EXPECT_EQ (b.q, 1.0);
        EXPECT_EQ (b.type, 0);
        EXPECT_TRUE (b.onLeft && b.onRight);
    }
}

TEST (EngineState, SanitiserClampsAndReplacesNonFiniteValues)
{
    struct Case { const char* what; void (*change) (EngineState&); void (*check) (const EngineState&); };

    // The ranges shown by the cases: bandCount 0 to 24, correctionPct 0 to 100 with non-finite
    // values giving 65, delays 0 to 20 ms with non-finite values giving 0, outputDb at least -24
    // with non-finite values giving 0. phaseMode keeps only 0 and 1, firQuality only 0 to 2
    // (anything else becomes 1), and band types 0 to 5 (others become 0). The switches are never
    // changed.
    const Case cases[] = {
        { "count below 0",      [] (EngineState& s) { s.bandCount = -3; },        [] (const EngineState& s) { EXPECT_EQ (s.bandCount, 0); } },
        { "count above 24",     [] (EngineState& s) { s.bandCount = 30; },        [] (const EngineState& s) { EXPECT_EQ (s.bandCount, 24); } },
        { "correction high",    [] (EngineState& s) { s.correctionPct = 150; },   [] (const EngineState& s) { EXPECT_EQ (s.correctionPct, 100.0); } },
        { "correction low",     [] (EngineState& s) { s.correctionPct = -5; },    [] (const EngineState& s) { EXPECT_EQ (s.correctionPct, 0.0); } },
        { "correction NaN",     [] (EngineState& s) { s.correctionPct = notANumber; },   [] (const EngineState& s) { EXPECT_EQ (s.correctionPct, 65.0); } },
        { "correction -infinity",    [] (EngineState& s) { s.correctionPct = -infinity; },  [] (const EngineState& s) { EXPECT_EQ (s.correctionPct, 65.0); } },
        { "delays",             [] (EngineState& s) { s.delayLeftMs = 25; s.delayRightMs = -1; },
                                [] (const EngineState& s) { EXPECT_EQ (s.delayLeftMs, 20.0); EXPECT_EQ (s.delayRightMs, 0.0); } },
        { "delays not finite",  [] (EngineState& s) { s.delayLeftMs = notANumber; s.delayRightMs = infinity; },
                                [] (const EngineState& s) { EXPECT_EQ (s.delayLeftMs, 0.0); EXPECT_EQ (s.delayRightMs, 0.0); } },
        { "output",             [] (EngineState& s) { s.outputDb = -30; },        [] (const EngineState& s) { EXPECT_EQ (s.outputDb, -24.0); } },
        { "output not finite",  [] (EngineState& s) { s.outputDb = infinity; },       [] (const EngineState& s) { EXPECT_EQ (s.outputDb, 0.0); } },
        { "band ranges",        [] (EngineState& s) { s.bandCount = 2; s.bands[0] = { 5, 20, 0, 0, true, true }; s.bands[1] = { 30000, -40, 50, 0, true, true }; },
                                [] (const EngineState& s) {
                                    // Each band value is clamped to its own range: 5 Hz becomes
                                    // 10, 20 dB becomes 12, q 0 becomes 0.1, and 30000 Hz, -40 dB
                                    // and q 50 become 24000, -30 and 24.
                                    EXPECT_EQ (s.bands[0].freqHz, 10.0);    EXPECT_EQ (s.bands[0].gainDb, 12.0);  EXPECT_EQ (s.bands[0].q, 0.1);
                                    EXPECT_EQ (s.bands[1].freqHz, 24000.0); EXPECT_EQ (s.bands[1].gainDb, -30.0); EXPECT_EQ (s.bands[1].q, 24.0); } },
        { "band not finite",    [] (EngineState& s) { s.bandCount = 2; s.bands[0] = { notANumber, notANumber, notANumber, 0, true, true }; s.bands[1] = { infinity, -infinity, infinity, 0, true, true }; },
                                [] (const EngineState& s) {
                                    for (int j = 0; j < 2; ++j)
                                    {
                                        // Non-finite band values take the default band's values,
                                        // not the nearest limit: an infinite frequency becomes
                                        // 1000, not 24000.
                                        EXPECT_EQ (s.bands[(size_t) j].freqHz, 1000.0);
                                        EXPECT_EQ (s.bands[(size_t) j].gainDb, 0.0);
                                        EXPECT_EQ (s.bands[(size_t) j].q, 1.0);
                                    } } },
        { "type codes",         [] (EngineState& s) { s.bandCount = 3; s.bands[0].type = 6; s.bands[1].type = -1; s.bands[2].type = 5; },
                                [] (const EngineState& s) { EXPECT_EQ (s.bands[0].type, 0); EXPECT_EQ (s.bands[1].type, 0); EXPECT_EQ (s.bands[2].type, 5); } },
        { "phase mode",         [] (EngineState& s) { s.phaseMode = 2; },         [] (const EngineState& s) { EXPECT_EQ (s.phaseMode, 0); } },
        { "phase mode linear",  [] (EngineState& s) { s.phaseMode = 1; },         [] (const EngineState& s) { EXPECT_EQ (s.phaseMode, 1); } },
        { "quality above",      [] (EngineState& s) { s.firQuality = 3; },        [] (const EngineState& s) { EXPECT_EQ (s.firQuality, 1); } },
        { "quality below",      [] (EngineState& s) { s.firQuality = -1; },       [] (const EngineState& s) { EXPECT_EQ (s.firQuality, 1); } },
        { "slots after count",  [] (EngineState& s) { s.bandCount = 1; s.bands[1] = { notANumber, 99, -1, 9, false, true }; },
                                [] (const EngineState& s) {
                                    // Slot 1 lies past bandCount 1, so its NaN, 99 dB, q -1 and
                                    // type 9 are all left as they were; only the counted bands are
                                    // sanitised.
                                    EXPECT_TRUE (std::isnan (s.bands[1].freqHz));
                                    EXPECT_EQ (s.bands[1].gainDb, 99.0); EXPECT_EQ (s.bands[1].q, -1.0); EXPECT_EQ (s.bands[1].type, 9); } },
        { "switches untouched", [] (EngineState& s) { s.bandCount = 1; s.safeHeadroom = false; s.bypass = true; s.bands[0].onLeft = false; },
                                [] (const EngineState& s) { EXPECT_FALSE (s.safeHeadroom); EXPECT_TRUE (s.bypass); EXPECT_FALSE (s.bands[0].onLeft); EXPECT_TRUE (s.bands[0].onRight); } },
    };

    // Each case starts from a default record, so one case's change cannot leak into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineState s;
        c.change (s);
        const auto sanitised = sanitizeEngineState (s);
        c.check (sanitised);
        EXPECT_TRUE (sameState (sanitizeEngineState (sanitised), sanitised)) << "sanitising twice changes nothing";
    }
}

//==============================================================================
TEST (StateReader, RefusalsCarryTheirTextAndChangeNothing)
{
    struct Case { juce::String text; juce::String error; };

    // Three refusal texts: a bands member that is missing, an object or null gives "no bands
    // array"; an empty or blank text, or a top-level array, gives "not an object"; the remaining
    // texts, including a bare number and a bare string, give the parse-failure prefix.
    const Case cases[] = {
        { "{}",                                         "state has no bands array" },
        { "{\"bands\":{}}",                             "state has no bands array" },
        { "{\"bands\":null,\"correctionPct\":10}",      "state has no bands array" },
        { "[]",                                         "state is not an object" },
        { "[{\"bands\":[]}]",                           "state is not an object" },
        { "",                                           "state is not an object" },
        { " \n\t ",                                     "state is not an object" },
        { "42",                                         "could not parse the state: " },
        { "\"bands\"",                                  "could not parse the state: " },
        { "{\"bands\":[",                               "could not parse the state: " },
        { "{\"bands\":[1 2]}",                           "could not parse the state: " },
    };

    // A refusal must leave the record at its defaults with hasGlobals false, even when the text
    // held a correctionPct next to a bad bands member.
    const EngineState defaults;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto r = parseStateJson (c.text);
        EXPECT_FALSE (r.ok);
        EXPECT_FALSE (r.hasGlobals);
        EXPECT_TRUE (sameState (r.state, defaults));

        // An expected message ending in ": " is only a prefix, because the JSON reader's own
        // message is appended after it; so the check is the prefix plus a greater length.
        if (c.error.endsWith (": "))
        {
            EXPECT_TRUE (r.error.startsWith (c.error)) << r.error;
            EXPECT_GT (r.error.length(), c.error.length()) << "the JSON reader's message follows";
        }
        else
        {
            EXPECT_EQ (r.error, c.error);
        }
    }

    // The name is read before the bands array is looked for.
    EXPECT_EQ (parseStateJson ("{\"profileName\":\"Den\"}").profileName, "Den");

    // Values JSON text cannot produce.
    EXPECT_EQ (parseStateVar (juce::var (3.5)).error, "state is not an object");

    // A var can hold a reference-counted object that is not a property set; isObject is true for
    // it, so the reader must report the missing properties itself.
    struct NotAPropertySet : juce::ReferenceCountedObject {};
    const juce::var opaque (new NotAPropertySet());
    ASSERT_TRUE (opaque.isObject());
    EXPECT_EQ (parseStateVar (opaque).error, "state has no properties");
}

TEST (StateReader, ReadsThePagesDefaultRecord)
{
    // The page's default record: string modes "minimum" and "medium" map to 0 and 1, a null
    // profileAt and a baseline object are accepted, and correctionPct 65 replaces the record's
    // default of 100.
    const auto r = parseStateJson (R"({"version":1,"profileName":"","profileAt":null,"bypass":false,"correctionPct":65,)"
                                   R"("delayLeftMs":0,"delayRightMs":0,"outputDb":0,"phaseMode":"minimum","firQuality":"medium",)"
                                   R"("safeHeadroom":true,"bands":[],"baseline":{"bands":[],"correctionPct":65,"delayLeftMs":0,"delayRightMs":0}})");
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_TRUE (r.error.isEmpty());
    // hasGlobals is true here because correctionPct is present.
    EXPECT_TRUE (r.hasGlobals);
    EXPECT_EQ (r.state.bandCount, 0);
    EXPECT_EQ (r.state.correctionPct, 65.0);
    EXPECT_EQ (r.state.phaseMode, 0);
    EXPECT_EQ (r.state.firQuality, 1);
    EXPECT_TRUE (r.state.safeHeadroom);
    EXPECT_FALSE (r.state.bypass);
}

TEST (StateReader, TakesBandsByTheRules)
{
    // Thirty bands marked 101 to 130, plus a copy in which band 103 is switched off.
    juce::StringArray thirty, thirtyThirdOff;

    for (int i = 1; i <= 30; ++i)
    {
        thirty.add (band (100 + i));
        thirtyThirdOff.add (band (100 + i, i == 3 ? "\"on\":false" : ""));
    }

    std::vector<int> first24, skipThird;

    // Expected results: the first 24 of the thirty, and with 103 off the list 101, 102, 104 … 125.
    // A switched-off band does not count toward the cap of 24, so band 125 takes its place.
    for (int i = 1; i <= 25; ++i)
    {
        if (i <= 24)  first24.push_back (100 + i);
        if (i != 3)   skipThird.push_back (100 + i);
    }

    struct Case { const char* what; juce::String elements; std::vector<int> taken; };

    // The "on" values that switch a band off are false, null, 0, "no" and "off"; a missing key,
    // true, 1, "yes", " TRUE " and "7" leave it on. Elements that are not objects are skipped,
    // including an array that holds an object.
    const Case cases[] = {
        { "empty array",            "",                                     {} },
        { "30 bands on",            thirty.joinIntoString (","),            first24 },
        { "30 with the third off",  thirtyThirdOff.joinIntoString (","),    skipThird },
        { "switched off",           band (101, "\"on\":false") + "," + band (102, "\"on\":null") + "," + band (103, "\"on\":0") + ","
                                      + band (104, "\"on\":\"no\"") + "," + band (105, "\"on\":\"off\""),
                                                                            {} },
        { "switched on",            band (101) + "," + band (102, "\"on\":true") + "," + band (103, "\"on\":1") + ","
                                      + band (104, "\"on\":\"yes\"") + "," + band (105, "\"on\":\" TRUE \"") + "," + band (106, "\"on\":\"7\""),
                                                                            { 101, 102, 103, 104, 105, 106 } },
        { "not objects",            "1,\"bell\",null,true,[]," + band (107) + ",[{\"freqHz\":109}]", { 107 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = parseStateJson (stateWith (c.elements));
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_EQ (takenFrequencies (r), c.taken);

        for (auto j = (size_t) r.state.bandCount; j < r.state.bands.size(); ++j)
            EXPECT_EQ (r.state.bands[j].freqHz, 1000.0) << "slots after the count keep the default band";
    }
}

TEST (StateReader, ReadsEachBandsKeys)
{
    struct Case { const char* element; EngineBand expected; };

    // A missing or unreadable number behaves as 0 and is then clamped: no freqHz gives 10 and no q
    // gives 0.1, while no gainDb stays at 0. "80 Hz" reads as 80, and q true as 1. Type words must
    // match exactly in lower case (bell 0 through bandpass 5); any other spelling or a number
    // gives 0. Only "left" and "right" limit a band to one channel; anything else keeps both.
    const Case cases[] = {
        { R"({"freqHz":250.5,"gainDb":-4.25,"q":3.3,"type":"bell","stereo":"stereo"})",  { 250.5, -4.25, 3.3, 0, true, true } },
        { R"({"gainDb":-4,"q":3})",                                                         { 10, -4, 3, 0, true, true } },
        { R"({"freqHz":80,"gainDb":-4})",                                                   { 80, -4, 0.1, 0, true, true } },
        { R"({"freqHz":80,"q":3})",                                                         { 80, 0, 3, 0, true, true } },
        { R"({"freqHz":"80 Hz","gainDb":"x","q":true})",                                    { 80, 0, 1, 0, true, true } },
        { R"({"freqHz":5,"gainDb":40,"q":0})",                                              { 10, 12, 0.1, 0, true, true } },
        { R"({"freqHz":30000,"gainDb":-50,"q":99})",                                        { 24000, -30, 24, 0, true, true } },
        { R"({"freqHz":80,"q":1,"type":"lowshelf"})",                                       { 80, 0, 1, 1, true, true } },
        { R"({"freqHz":80,"q":1,"type":"highshelf"})",                                      { 80, 0, 1, 2, true, true } },
        { R"({"freqHz":80,"q":1,"type":"lowpass"})",                                        { 80, 0, 1, 3, true, true } },
        { R"({"freqHz":80,"q":1,"type":"highpass"})",                                       { 80, 0, 1, 4, true, true } },
        { R"({"freqHz":80,"q":1,"type":"bandpass"})",                                       { 80, 0, 1, 5, true, true } },
        { R"({"freqHz":80,"q":1,"type":"LowShelf"})",                                       { 80, 0, 1, 0, true, true } },
        { R"({"freqHz":80,"q":1,"type":"notch"})",                                          { 80, 0, 1, 0, true, true } },
        { R"({"freqHz":80,"q":1,"type":1})",                                                { 80, 0, 1, 0, true, true } },
        { R"({"freqHz":80,"q":1,"stereo":"left"})",                                         { 80, 0, 1, 0, true, false } },
        { R"({"freqHz":80,"q":1,"stereo":"right"})",                                        { 80, 0, 1, 0, false, true } },
        { R"({"freqHz":80,"q":1,"stereo":"Left"})",                                         { 80, 0, 1, 0, true, true } },
        { R"({"freqHz":80,"q":1,"stereo":"mono"})",                                         { 80, 0, 1, 0, true, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.element);
        const auto r = parseStateJson (stateWith (c.element));
        ASSERT_TRUE (r.ok) << r.error;
        ASSERT_EQ (r.state.bandCount, 1);
        const auto& b = r.state.bands[0];
        EXPECT_EQ (b.freqHz, c.expected.freqHz);
        EXPECT_EQ (b.gainDb, c.expected.gainDb);
        EXPECT_EQ (b.q, c.expected.q);
        EXPECT_EQ (b.type, c.expected.type);
        EXPECT_EQ (b.onLeft, c.expected.onLeft);
        EXPECT_EQ (b.onRight, c.expected.onRight);
    }
}

TEST (StateReader, ReadsGlobalsOnlyWithTheCorrection)
{
    struct Expected { bool hasGlobals; double correctionPct, delayLeftMs, delayRightMs, outputDb; bool bypass; };
    struct Case { const char* members; Expected expected; };

    // Delays, output and bypass are read only when correctionPct is present: without it they keep
    // their defaults and hasGlobals is false. A null correction reads as 0 and "70 %" as 70.
    // Values are clamped as in the sanitiser (outputDb 20 becomes 12, -99 becomes -24), and bypass
    // "yes" is true while "false" is false.
    const Case cases[] = {
        { R"("delayLeftMs":5,"delayRightMs":3,"outputDb":-2,"bypass":true)",                  { false, 100, 0, 0, 0, false } },
        { R"("correctionPct":null)",                                                           { true, 0, 0, 0, 0, false } },
        { R"("correctionPct":40,"delayLeftMs":1.25,"delayRightMs":3,"outputDb":-2.5,"bypass":true)",
                                                                                               { true, 40, 1.25, 3, -2.5, true } },
        { R"("correctionPct":150,"delayLeftMs":25,"delayRightMs":-1,"outputDb":20,"bypass":"yes")",
                                                                                               { true, 100, 20, 0, 12, true } },
        { R"("correctionPct":-5,"outputDb":-99,"bypass":"false")",                             { true, 0, 0, 0, -24, false } },
        { R"("correctionPct":"70 %")",                                                         { true, 70, 0, 0, 0, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.members);
        const auto r = parseStateJson (stateWith ({}, c.members));
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_EQ (r.hasGlobals, c.expected.hasGlobals);
        EXPECT_EQ (r.state.correctionPct, c.expected.correctionPct);
        EXPECT_EQ (r.state.delayLeftMs, c.expected.delayLeftMs);
        EXPECT_EQ (r.state.delayRightMs, c.expected.delayRightMs);
        EXPECT_EQ (r.state.outputDb, c.expected.outputDb);
        EXPECT_EQ (r.state.bypass, c.expected.bypass);
    }
}

TEST (StateReader, ReadsModesAndHeadroomByTheirExactWords)
{
    struct Case { const char* members; int phaseMode, firQuality; bool safeHeadroom; };

    // The modes accept only the exact words ("linear", "low", "high"): a capitalised word, a
    // number, null or a trailing space leaves the defaults 0 and 1. safeHeadroom stays true when
    // missing but turns off for false, null or "0", whereas a null phaseMode changes nothing.
    const Case cases[] = {
        { "",                                                          0, 1, true },
        { R"("phaseMode":"linear","firQuality":"low")",                1, 0, true },
        { R"("phaseMode":"minimum","firQuality":"high")",              0, 2, true },
        { R"("phaseMode":"Linear","firQuality":"HIGH")",               0, 1, true },
        { R"("phaseMode":1,"firQuality":2)",                           0, 1, true },
        { R"("phaseMode":null,"firQuality":"medium")",                 0, 1, true },
        { R"("firQuality":"low ")",                                    0, 1, true },
        { R"("safeHeadroom":false)",                                   0, 1, false },
        { R"("safeHeadroom":null)",                                    0, 1, false },
        { R"("safeHeadroom":"0")",                                     0, 1, false },
        { R"("safeHeadroom":true)",                                    0, 1, true },
        { R"("safeHeadroom":"yes")",                                   0, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.members);
        const auto r = parseStateJson (stateWith ({}, c.members));
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_EQ (r.state.phaseMode, c.phaseMode);
        EXPECT_EQ (r.state.firQuality, c.firQuality);
        EXPECT_EQ (r.state.safeHeadroom, c.safeHeadroom);
    }
}

//==============================================================================
TEST (StateReader, RefusesTextsTooDeepOrTooLargeBeforeParsing)
{
    // deep (2, "[", "]") gives "[[]]": levels openers followed by as many closers.
    const auto deep = [] (int levels, const char* open, const char* close)
    {
        return juce::String::repeatedString (open, levels) + juce::String::repeatedString (close, levels);
    };

    // 1048576 bytes of "x" alone reach the size limit, so the record around it pushes the text
    // over; dropping 100 of them puts the whole text under, as the wrapper adds fewer than 100
    // characters.
    const auto padding = juce::String::repeatedString ("x", 1 << 20);

    // Members of the record besides the two stateWith writes: JUCE's reader looks each key
    // up among those of its object before it adds it.
    const auto keys = [] (int count)
    {
        juce::StringArray members;
        // stateWith already writes the version and bands keys, so keys (4097 - 2) makes 4097 keys
        // in all.
        for (int i = 0; i < count; ++i)
            members.add ("\"k" + juce::String (i) + "\":0");
        return members.joinIntoString (",");
    };

    struct Case { const char* what; juce::String text; juce::String error; };

    // The depth limit is 256: 256 nested arrays pass the check (and are then refused as not an
    // object), and an outer object plus 256 nested objects is refused while one fewer is accepted.
    // Brackets and colons inside double- or single-quoted strings do not count, and neither does
    // nesting after the record's closing brace.
    const Case cases[] = {
        { "arrays 100000 deep",   deep (100000, "[", "]"),                                     "could not parse the state: the text nests deeper than 256 levels" },
        { "unclosed 50000 deep",  juce::String::repeatedString ("[", 50000),                   "could not parse the state: the text nests deeper than 256 levels" },
        { "objects 257 deep",     "{\"bands\":[]," + deep (256, "\"a\":{", "}") + "}",          "could not parse the state: the text nests deeper than 256 levels" },
        { "arrays 256 deep",      deep (256, "[", "]"),                                         "state is not an object" },
        { "objects 256 deep",     "{\"bands\":[]," + deep (255, "\"a\":{", "}") + "}",          {} },
        { "brackets in strings",  stateWith ({}, "\"profileName\":\"" + juce::String::repeatedString ("[{", 5000) + "\\\"'[\""), {} },
        { "single-quoted value",  stateWith ({}, "\"profileName\":'" + juce::String::repeatedString ("[", 300) + "\"'"), {} },
        { "deep after the value", stateWith ({}) + deep (100000, "[", "]"),                    {} },
        { "too large",            stateWith ({}, "\"profileName\":\"" + padding + "\""),       "could not parse the state: the text is larger than 1048576 bytes" },
        { "just small enough",    stateWith ({}, "\"profileName\":\"" + padding.substring (100) + "\""), {} },
        { "4,097 keys",           stateWith ({}, keys (4097 - 2)),                              "could not parse the state: the text holds more than 4096 keys" },
        { "4,096 keys",           stateWith ({}, keys (4096 - 2)),                              {} },
        { "colons in strings",    stateWith ({}, "\"profileName\":\"" + juce::String::repeatedString (":", 10000) + "\""), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = parseStateJson (c.text);
        // Success and an empty error go together: a text is accepted exactly when no message is
        // expected.
        EXPECT_EQ (r.ok, c.error.isEmpty());
        EXPECT_EQ (r.error, c.error);
    }
}

TEST (StateReader, ReadsNamesWithEscapesJucesReaderRefuses)
{
    // JSON allows \u0000 and lone halves of surrogate pairs, and the page writes them for a
    // name holding a NUL or cut in the middle of an emoji; JUCE's reader refuses the whole text
    // for either. The reader reads such a name with a replacement character in their place.
    const auto replacement = juce::String::fromUTF8 ("\xef\xbf\xbd");
    const auto grinning    = juce::String::fromUTF8 ("\xf0\x9f\x98\x80");

    struct Case { const char* name; juce::String expected; };

    const Case cases[] = {
        { R"("a\u0000b")",                  "a" + replacement + "b" },
        { R"("\u0000\u00001")",             replacement + replacement + "1" },
        { R"('\u0000')",                    replacement },
        { R"("a\\u0000b")",                 "a\\u0000b" },
        { R"("\ud800 lone half")",          replacement + " lone half" },
        { R"("x\udc00")",                   "x" + replacement },
        { R"("\ude00\ud83d")",              replacement + replacement },
        { R"("\ud83d\ude00")",              grinning },
        { R"("\uD83D\uDE00")",              grinning },
        { R"("\ud83d\ud83d\ude00!")",       replacement + grinning + "!" },
        { R"("\u00e9\u0001")",              juce::String::fromUTF8 ("\xc3\xa9\x01") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // profileAt and the baseline's name carry the same escapes, and the whole text must still
        // be read with its one band.
        const auto r = parseStateJson (juce::String (R"({"profileName":)") + c.name
                                       + R"(,"profileAt":"\ud800","bands":[{"freqHz":80,"q":1}],"baseline":{"name":"\u0000"}})");
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_EQ (r.profileName, c.expected);
        EXPECT_EQ (r.state.bandCount, 1);
    }

    // A malformed escape is still refused, at the place JUCE's reader names.
    const auto r = parseStateJson (R"({"profileName":"\ud800\u12G4","bands":[]})");
    EXPECT_FALSE (r.ok);
    // Bad hex digits in an escape are not replaced; the text is refused with the JSON reader's
    // position in the message.
    EXPECT_TRUE (r.error.startsWith ("could not parse the state: 1:")) << r.error;
}

//==============================================================================
/*  The golden state texts shared with the page's tests: what the page sends for each case
    (NAME.page.json) and what the engine must take from it (NAME.expected.json).
*/
TEST (StateReader, AgreesWithThePagesGoldenStates)
{
    // The fixtures folder comes from the build as a macro; the golden texts lie in its "states"
    // child folder.
    const auto folder = juce::File (QUENZA_FIXTURES_DIR).getChildFile ("states");
    // Searches only the folder itself, not its subfolders.
    const auto texts = folder.findChildFiles (juce::File::findFiles, false, "*.page.json");
    ASSERT_FALSE (texts.isEmpty()) << folder.getFullPathName();

    // Gives a word's position in the list, so "medium" in low, medium, high is 1; an unknown word
    // records a failure and returns -1, so the comparison that uses it fails as well.
    const auto codeOf = [] (const juce::String& word, std::initializer_list<const char*> words)
    {
        int code = 0;

        for (auto* w : words)
        {
            if (word == w)
                return code;

            ++code;
        }

        ADD_FAILURE() << "unknown word " << word;
        return -1;
    };

    for (const auto& file : texts)
    {
        // The case name runs up to the first dot, so "x.page.json" gives "x"; a name holding a dot
        // of its own would be cut short there.
        const auto name = file.getFileName().upToFirstOccurrenceOf (".", false, false);
        SCOPED_TRACE (name);

        // The hand-written text reads differently from the page's on purpose, but it reads.
        const auto raw = parseStateJson (folder.getChildFile (name + ".json").loadFileAsString());
        EXPECT_TRUE (raw.ok) << raw.error;

        // The expected text is read with JUCE's own reader, not parseStateJson, so the two sides
        // are read independently.
        const auto expected = juce::JSON::parse (folder.getChildFile (name + ".expected.json"));
        ASSERT_TRUE (expected.isObject());

        const auto r = parseStateJson (file.loadFileAsString());
        ASSERT_TRUE (r.ok) << r.error;
        const auto& s = r.state;

        EXPECT_TRUE (r.hasGlobals);
        EXPECT_EQ (s.bypass,        (bool) expected["bypass"]);
        EXPECT_EQ (s.correctionPct, (double) expected["correctionPct"]);
        EXPECT_EQ (s.delayLeftMs,   (double) expected["delayLeftMs"]);
        EXPECT_EQ (s.delayRightMs,  (double) expected["delayRightMs"]);
        EXPECT_EQ (s.outputDb,      (double) expected["outputDb"]);
        EXPECT_EQ (s.phaseMode,     codeOf (expected["phaseMode"], { "minimum", "linear" }));
        EXPECT_EQ (s.firQuality,    codeOf (expected["firQuality"], { "low", "medium", "high" }));
        EXPECT_EQ (s.safeHeadroom,  (bool) expected["safeHeadroom"]);
        EXPECT_EQ (s.bandCount,     (int) expected["bandCount"]);

        // A band acts on a channel when the state is not bypassed, the band is placed there and
        // its gain in force, rounded to 0.01 dB with halves going up, is at least 0.05 dB in size.
        std::vector<EngineBand> inForce;

        for (int32_t j = 0; j < s.bandCount; ++j)
        {
            auto b = s.bands[(size_t) j];
            // The gain in force is scaled by the correction and rounded to 0.01 dB: at 100 %,
            // 0.046 dB gives 4.6 + 0.5, floored to 5, so 0.05 dB and the band is kept; 0.044 dB
            // gives 4.9, floored to 4, so 0.04 dB and the band is dropped. At 50 %, -3 dB becomes
            // -1.5.
            b.gainDb = std::floor (s.correctionPct / 100.0 * b.gainDb * 100.0 + 0.5) / 100.0;

            // A bypassed state keeps no band, and neither does a band placed on neither channel.
            if (! s.bypass && std::abs (b.gainDb) >= 0.05 && (b.onLeft || b.onRight))
                inForce.push_back (b);
        }

        const auto* expectedBands = expected["bandsInForce"].getArray();
        ASSERT_NE (expectedBands, nullptr);
        // The counts must match before the element checks, so the loop never reads past the
        // expected array.
        ASSERT_EQ ((int) inForce.size(), expectedBands->size());

        for (size_t j = 0; j < inForce.size(); ++j)
        {
            SCOPED_TRACE ("band in force " + juce::String (j));
            const auto& got = inForce[j];
            const auto& want = expectedBands->getReference ((int) j);

            EXPECT_DOUBLE_EQ (got.freqHz, (double) want["freqHz"]);
            EXPECT_DOUBLE_EQ (got.gainDb, (double) want["gainDb"]);
            EXPECT_DOUBLE_EQ (got.q,      (double) want["q"]);
            // Only bell and the two shelves are named, so a band of any other type in force would
            // fail as an unknown word.
            EXPECT_EQ (got.type, codeOf (want["type"], { "bell", "lowshelf", "highshelf" }));
            EXPECT_EQ (got.onLeft,  (bool) want["left"]);
            EXPECT_EQ (got.onRight, (bool) want["right"]);
        }
    }
}
