#include <gtest/gtest.h>

#include "QuenzaProcessor.h"
#include "Vst3Door.h"
#include "../TimeBounds.h"
#include "../XmlTestKit.h"

#include <chrono>
#include <cstdio>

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

    /** The processor's own block, with "correction" at 42. */
    Bytes processorBlock()
    {
        QuenzaProcessor p;
        auto* correction = p.parameters.getParameter ("correction");
        correction->setValueNotifyingHost (correction->convertTo0to1 (42.0f));
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return { static_cast<const char*> (block.getData()), block.getSize() };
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
        component.setState (state);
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
