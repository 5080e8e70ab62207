#include <gtest/gtest.h>

#include "QuenzaProcessor.h"
#include "Vst3Door.h"
#include "../TimeBounds.h"
#include "../XmlTestKit.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
    using vst3door::Bytes;

    Bytes littleEndian (uint64_t value, int bytes)
    {
        Bytes out;
        for (int i = 0; i < bytes; ++i)
            out += (char) (value >> (8 * i));
        return out;
    }

    /** A component state whose block is the empty root and whose private data is given; the
        block's length covers the trailer too (the reader stops at the block's end anyway). */
    Bytes stateWithPrivateData (const Bytes& privateData)
    {
        const auto rest = Bytes ("<QUENZA/>") + Bytes (8, '\0') + privateData
                        + littleEndian (privateData.size(), 8) + "JUCEPrivateData";
        return "VC2!" + littleEndian (rest.size(), 4) + rest;
    }

    Bytes repeated (const Bytes& text, int times)
    {
        Bytes out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    }

    /** The private data the wrapper writes: its tree with the one property "Bypass". */
    Bytes wrappersPrivateData (bool bypassed)
    {
        juce::MemoryOutputStream out;
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", bypassed, nullptr);
        tree.writeToStream (out);
        return { static_cast<const char*> (out.getData()), out.getDataSize() };
    }

    /** The processor's own block, with "correction" at the value given (42 unless told) and,
        when a state text of tests/fixtures/states is named, the room of that text. */
    Bytes processorBlock (float correctionValue = 42.0f, const char* stateFixture = nullptr)
    {
        QuenzaProcessor p;

        if (stateFixture != nullptr)
        {
            std::ifstream in (std::string (QUENZA_FIXTURES_DIR) + "/states/" + stateFixture, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            p.applyStateJson (juce::String::fromUTF8 (text.str().data(), (int) text.str().size()));
        }

        auto* correction = p.parameters.getParameter ("correction");
        correction->setValueNotifyingHost (correction->convertTo0to1 (correctionValue));
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    /** A saved block as JUCE's copyXmlToBinary frames it: magic, length, text, NUL. */
    Bytes savedBlock (const Bytes& xml)
    {
        return "VC2!" + littleEndian (xml.size() + 1, 4) + xml + Bytes (1, '\0');
    }

    using Steinberg::kResultOk;
    using Steinberg::kResultFalse;

    /** An instance as a host holds one: a room, "correction" at 42 and not bypassed. Each
        case starts from it again (hold), and every refused state must leave its save as it was. */
    struct HeldComponent
    {
        HeldComponent()
        {
            EXPECT_TRUE (component.isValid());
            hold();
            EXPECT_NE (held.find ("value=\"42.0\""), Bytes::npos);
            EXPECT_NE (held.find ("Living room"), Bytes::npos);
        }

        void hold()
        {
            ASSERT_EQ (component.setState (state), kResultOk);
            ASSERT_EQ (component.getState(), held);
        }

        const Bytes state = vst3door::withTrailer (processorBlock (42.0f, "full.page.json"), wrappersPrivateData (false));
        vst3door::Component component;
        Bytes held = state;
    };

    /** What a full read of the bytes gives an instance holding that state: setState's result
        and the save after it. */
    std::pair<Steinberg::tresult, Bytes> afterAFullRead (const Bytes& state)
    {
        HeldComponent h;
        const auto result = h.component.setState (state);
        return { result, h.component.getState() };
    }

    /** The largest component state the door takes: the processor's largest block, the 64-bit
        zero, the wrapper's private data, its 64-bit size and "JUCEPrivateData". */
    Steinberg::int64 largestStateLength()
    {
        return (Steinberg::int64) QuenzaProcessor::maxStateBlockBytes + 8
             + (Steinberg::int64) wrappersPrivateData (true).size() + 8 + 15;
    }
}

//==============================================================================
TEST (Vst3Door, TheWrappersOwnStatesRestoreAndSaveAsTheyCame)
{
    for (const auto bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "not bypassed");
        const auto state = vst3door::withTrailer (processorBlock(), wrappersPrivateData (bypassed));

        vst3door::Component component;
        ASSERT_TRUE (component.isValid());
        EXPECT_EQ (component.setState (state), kResultOk);
        EXPECT_EQ (component.getState(), state);
    }
}

TEST (Vst3Door, HostileTrailersAreRefusedQuicklyWithNothingChangedOnAnyStack)
{
    const auto own = wrappersPrivateData (false);

    struct Case { const char* what; Bytes state; };
    const Case cases[] {
        { "60,000 nested trees (300 kB)", stateWithPrivateData (repeated (Bytes ("a\0\0\1\1", 5), 60000)) },
        { "2,000 nested trees (10 kB)", stateWithPrivateData (repeated (Bytes ("a\0\0\1\1", 5), 2000)) },
        { "100,000 nested arrays", stateWithPrivateData (Bytes ("a\0\1\1B\0", 6) + repeated (Bytes ("\1\1\7\1\1", 5), 100000)) },
        { "2^31 properties (48 bytes)", stateWithPrivateData (Bytes ("a\0\4\xff\xff\xff\x7f", 7)) },
        { "an array of 2^31 values", stateWithPrivateData (Bytes ("a\0\1\1B\0\1\1\7\4\xff\xff\xff\x7f", 14)) },
        { "the wrapper's data and one byte more", stateWithPrivateData (own + "x") },
        { "the wrapper's data less its last byte", stateWithPrivateData (own.substr (0, own.size() - 1)) },
        { "no zero before the private data",
          [&] { auto s = stateWithPrivateData (own); s[8 + 9] = 1; return s; }() },
    };

    vst3door::Component component;
    ASSERT_TRUE (component.isValid());
    component.setState (vst3door::withTrailer (processorBlock(), own));
    const auto before = component.getState();
    ASSERT_NE (before.find ("value=\"42.0\""), Bytes::npos);

    // Each is refused in a time that grows with its bytes: neither with the nesting (the 60,000
    // trees against the 2,000, 30 times as many) nor with the counts that it claims (2^31
    // properties or values against 2^16, in the same bytes). Each pair is taken in turn, the
    // shortest of five runs of each, so that a busy machine slows both alike.
    const auto timeOf = [&] (const Bytes& state)
    {
        return time_bounds::millisecondsFor ([&] { component.setState (state); });
    };
    struct Pair { const char* what; Bytes small, large; double bound; };
    const Pair pairs[] {
        { "nested trees, 2,000 and 60,000", cases[1].state, cases[0].state, time_bounds::linearBound (30) },
        { "properties claimed, 2^16 and 2^31", stateWithPrivateData (Bytes ("a\0\4\0\0\1\0", 7)), cases[3].state, 32.0 },
        { "values claimed, 2^16 and 2^31", stateWithPrivateData (Bytes ("a\0\1\1B\0\1\1\7\4\0\0\1\0", 14)), cases[4].state, 32.0 },
    };

    auto check = [&] (const Case& c, const char* where)
    {
        SCOPED_TRACE (std::string (c.what) + ", " + where);
        const auto ms = timeOf (c.state);
        std::printf ("%-40s %-22s %8.1f ms\n", c.what, where, ms);
        EXPECT_LT (ms, time_bounds::hangMs);
        EXPECT_EQ (component.getState(), before) << "a refused state changes nothing";
    };

    auto checkGrowth = [&] (const Pair& pair, const char* where)
    {
        SCOPED_TRACE (std::string (pair.what) + ", " + where);
        const auto g = time_bounds::growth ([] {}, [&] { component.setState (pair.small); }, [&] { component.setState (pair.large); }, 5);
        std::printf ("%-40s %-22s %8.2f ms and %8.2f ms\n", pair.what, where, g.smallMs, g.largeMs);
        EXPECT_LT (g.ratio(), pair.bound);
        EXPECT_EQ (component.getState(), before) << "a refused state changes nothing";
    };

    for (const auto& c : cases)
        check (c, "on the host's thread");

    for (const auto& pair : pairs)
        checkGrowth (pair, "on the host's thread");

    ASSERT_TRUE (xmltest::onSmallStack ([&]
    {
        for (const auto& c : cases)
            check (c, "on a 256 kB stack");

        for (const auto& pair : pairs)
            checkGrowth (pair, "on a 256 kB stack");
    }));
}

//==============================================================================
TEST (Vst3Door, AStateThePluginRefusesChangesNothingOfTheTrailerAndSaysSo)
{
    const auto bypassed = wrappersPrivateData (true);

    Bytes manyKeys = "{";
    for (int i = 0; i < 130000; ++i)
        manyKeys += (i > 0 ? "," : "") + Bytes ("&quot;k") + std::to_string (i) + "&quot;:0";
    manyKeys += "}";

    struct Case { const char* what; Bytes state; };
    const Case cases[] {
        { "5,000 bytes of 0xFF",       vst3door::withTrailer (Bytes (5000, '\xff'), bypassed) },
        { "a 9 MB name",               vst3door::withTrailer (savedBlock ("<QUENZA profileName=\"" + Bytes (9000000, 'n') + "\"/>"), bypassed) },
        { "a NUL in the text",         vst3door::withTrailer (savedBlock (Bytes ("<QUENZA profileName=\"a\0b\"/>", 27)), bypassed) },
        { "a text of 130,000 keys",    vst3door::withTrailer (savedBlock ("<QUENZA profileJson=\"" + manyKeys + "\"/>"), bypassed) },
        { "the wrapper's trailer alone", vst3door::withTrailer ({}, bypassed) },
        { "a block the plug-in takes, then 2^31 properties",
          vst3door::withTrailer (processorBlock (30.0f), Bytes ("a\0\4\xff\xff\xff\x7f", 7)) },
    };

    HeldComponent h;

    auto check = [&] (const Case& c, const char* where)
    {
        SCOPED_TRACE (std::string (c.what) + ", " + where);
        h.hold();
        EXPECT_EQ (h.component.setState (c.state), kResultFalse);
        EXPECT_EQ (h.component.getState(), h.held) << "a refused state changes nothing, the bypass included";
    };

    for (const auto& c : cases)
        check (c, "on the host's thread");

    ASSERT_TRUE (xmltest::onSmallStack ([&]
    {
        for (const auto& c : cases)
            check (c, "on a 256 kB stack");
    }));
}

TEST (Vst3Door, ShortReadsAndLyingSizesRestoreAsAFullReadDoes)
{
    struct State { const char* what; Bytes bytes; };
    const State states[] {
        { "a block without a room, bypassed", vst3door::withTrailer (processorBlock (30.0f), wrappersPrivateData (true)) },
        { "thirty bands, bypassed", vst3door::withTrailer (processorBlock (30.0f, "thirty-bands.page.json"), wrappersPrivateData (true)) },
    };

    HeldComponent h;

    for (const auto& state : states)
    {
        const auto size = (Steinberg::int64) state.bytes.size();
        const auto full = afterAFullRead (state.bytes);
        ASSERT_EQ (full.first, kResultOk);
        ASSERT_NE (full.second, h.held) << "the state differs from the one held";

        struct Sizes { const char* what; bool sizeable; std::optional<Steinberg::int64> claimed; };
        const Sizes sizes[] {
            { "no size", false, {} },
            { "its size", true, {} },
            { "half its size", true, size / 2 },
            { "its size less the trailer", true, size - 60 },
            { "twice its size", true, size * 2 },
            { "a size of 2^40", true, (Steinberg::int64) 1 << 40 },
            { "a size of -1", true, -1 },
        };

        for (const auto& s : sizes)
        {
            for (const Steinberg::int32 perRead : { 1, 64, 1000, (Steinberg::int32) size, 0 })
            {
                SCOPED_TRACE (std::string (state.what) + ", " + s.what + ", " + std::to_string (perRead) + " bytes a read");
                h.hold();
                vst3door::Stream stream (state.bytes, { perRead, s.sizeable, s.claimed, {}, false });
                EXPECT_EQ (h.component.setState (stream), kResultOk);
                EXPECT_EQ (h.component.getState(), full.second);
            }
        }
    }
}

TEST (Vst3Door, AReadErrorRefusesTheWholeStateWithNothingChanged)
{
    const auto state = vst3door::withTrailer (processorBlock (30.0f, "thirty-bands.page.json"), wrappersPrivateData (true));
    const auto size = (Steinberg::int64) state.size();

    HeldComponent h;

    for (const bool sizeable : { false, true })
    {
        for (const Steinberg::int32 perRead : { 100, 0 })
        {
            for (const auto errorAt : { (Steinberg::int64) 0, (Steinberg::int64) 100, size / 2, size - 60, size - 1 })
            {
                for (const bool keepsBytes : { false, true })
                {
                    SCOPED_TRACE ((sizeable ? "with its size, " : "no size, ") + std::to_string (perRead)
                                  + " bytes a read, an error at " + std::to_string (errorAt)
                                  + (keepsBytes ? " after the bytes before it" : ""));
                    h.hold();
                    vst3door::Stream stream (state, { perRead, sizeable, {}, errorAt, keepsBytes });
                    EXPECT_EQ (h.component.setState (stream), kResultFalse);
                    EXPECT_EQ (h.component.getState(), h.held);
                }
            }
        }
    }

    // A read that fails once the stream has given all the bytes its size claims is its end; a
    // stream that gives no size has no end but a read of nothing.
    const auto full = afterAFullRead (state);

    for (const bool sizeable : { false, true })
    {
        SCOPED_TRACE (sizeable ? "an error at its end, with its size" : "an error at its end, no size");
        h.hold();
        vst3door::Stream stream (state, { 1000, sizeable, {}, size, false });
        EXPECT_EQ (h.component.setState (stream), sizeable ? kResultOk : kResultFalse);
        EXPECT_EQ (h.component.getState(), sizeable ? full.second : h.held);
    }
}

TEST (Vst3Door, AStreamLongerThanTheLargestStateIsRefusedAfterReadingNoMore)
{
    // Generated as they are read: the host holds none of it. The stream fails every read once
    // 64 MiB are out, so a door that reads on fails here instead of filling the machine.
    constexpr Steinberg::int64 mib = 1024 * 1024;
    const auto start = vst3door::withTrailer (processorBlock (30.0f), wrappersPrivateData (true));

    struct Case { const char* what; Steinberg::int64 length; bool sizeable; std::optional<Steinberg::int64> claimed; };
    const Case cases[] {
        { "the largest state, plus one byte", largestStateLength() + 1, false, {} },
        { "300 MB with its size", 300 * 1000 * 1000, true, {} },
        { "1 GB, no size", 1000 * 1000 * 1000, false, {} },
        { "3.5 GB with its size", 3500LL * 1000 * 1000, true, {} },
        { "3.5 GB claiming 1,000 bytes", 3500LL * 1000 * 1000, true, 1000 },
    };

    HeldComponent h;
    const auto largestState = largestStateLength();

    for (const auto& c : cases)
    {
        for (const Steinberg::int32 perRead : { 0, 65536, 1000 })
        {
            SCOPED_TRACE (std::string (c.what) + ", " + std::to_string (perRead) + " bytes a read");
            h.hold();
            vst3door::Stream stream (start, { perRead, c.sizeable, c.claimed, {}, false }, c.length);
            stream.failPast = 64 * mib;
            EXPECT_EQ (h.component.setState (stream), kResultFalse);
            EXPECT_EQ (h.component.getState(), h.held);
            EXPECT_LE (stream.handedOut, largestState + 1) << "bytes read past the largest state";
        }
    }

    // A stream of exactly the largest state's length is read whole (and refused by the plug-in,
    // as its bytes are not a state): the bound is not below what the door takes.
    h.hold();
    vst3door::Stream atTheBound (start, { 65536, false, {}, {}, false }, largestState);
    EXPECT_EQ (h.component.setState (atTheBound), kResultFalse);
    EXPECT_EQ (atTheBound.handedOut, largestState);
    EXPECT_EQ (h.component.getState(), h.held);
}
