#include <gtest/gtest.h>

#include "QuenzaProcessor.h"
#include "../TimeBounds.h"
#include "../XmlTestKit.h"

#include <cstdio>
#include <set>
#include <utility>
#include <string>

// The fuzzers' findings and their hand-made reproductions (tests/fixtures/fuzz-found): one table,
// table.json, says what each saved block and each state text must give. New findings are added
// as files and rows; this test needs no change for them. Each is handled well before a deadline
// that only a hang reaches; the generated ones, large enough that a cost growing faster than
// their size took seconds, are handled in a time that grows with their size (the same input at a
// 32nd of it, handled in turn, gives the measure).
namespace
{
    const juce::File foundDir { QUENZA_FIXTURES_DIR "/fuzz-found" };

    juce::MemoryBlock savedBlock (QuenzaProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** The inputs too large to keep as files, or the same at a fraction of their size. */
    juce::MemoryBlock generated (const juce::String& name, int fraction = 1)
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QUENZA";

        if (name == "many-distinct-attributes")
            for (int i = 0; i < 600000 / fraction; ++i)
                xml += " a" + std::to_string (i) + "=\"\"";
        else if (name == "many-repeated-attributes")
            for (int i = 0; i < 1500000 / fraction; ++i)
                xml += " a=\"\"";

        if (name == "many-elements")
        {
            xml += ">";
            for (int i = 0; i < 1900000 / fraction; ++i)
                xml += "<P/>";
            xml += "</QUENZA>";
        }
        else
        {
            xml += "/>";
        }

        return xmltest::blockOfText (xml);
    }

    std::set<juce::String> filesIn (const juce::String& folder)
    {
        std::set<juce::String> names;

        for (const auto& f : foundDir.getChildFile (folder).findChildFiles (juce::File::findFiles, false))
            names.insert (f.getFileName());

        return names;
    }

}

TEST (FoundInputs, AreRefusedOrReadAsTheTableSaysAndQuickly)
{
    const auto table = juce::JSON::parse (foundDir.getChildFile ("table.json"));
    ASSERT_TRUE (table.isObject());

    for (const auto* folder : { "processor", "state-reader" })
    {
        std::set<juce::String> rows;

        for (const auto& row : *table[folder].getArray())
            if (row.hasProperty ("file"))
                rows.insert (row["file"].toString());

        EXPECT_EQ (rows, filesIn (folder)) << folder << ": every found input has a row, and every row a file";
    }

    // Saved blocks, each handed to a processor that holds a known state first.
    QuenzaProcessor p;
    p.applyStateJson (R"({"profileName":"Before","bands":[{"freqHz":100,"gainDb":-6,"q":2},{"freqHz":800,"gainDb":-3,"q":4}]})");
    auto* correction = p.parameters.getParameter ("correction");
    correction->setValueNotifyingHost (correction->convertTo0to1 (42.0f));
    const auto before = savedBlock (p);

    for (const auto& row : *table["processor"].getArray())
    {
        const bool isFile = row.hasProperty ("file");
        const auto name = isFile ? row["file"].toString() : row["generated"].toString();
        SCOPED_TRACE (name.toStdString());

        juce::MemoryBlock block;

        if (isFile)
            ASSERT_TRUE (foundDir.getChildFile ("processor").getChildFile (name).loadFileAsData (block));
        else
            block = generated (name);

        const auto restoreBefore = [&] { p.setStateInformation (before.getData(), (int) before.getSize()); };
        const auto restore = [&] (const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); };
        restoreBefore();
        ASSERT_EQ (savedBlock (p), before);

        if (isFile)
        {
            EXPECT_LT (time_bounds::millisecondsFor ([&] { restore (block); }), time_bounds::hangMs);
        }
        else
        {
            const auto smaller = generated (name, 32);
            const auto g = time_bounds::growth (restoreBefore, [&] { restore (smaller); }, [&] { restore (block); });
            std::printf ("%s: %.1f ms, a 32nd of it %.2f ms\n", name.toRawUTF8(), g.largeMs, g.smallMs);
            EXPECT_LT (g.ratio(), time_bounds::linearBound (32)) << "32 times the size took " << g.ratio() << " times as long";
            EXPECT_LT (g.largeMs, time_bounds::hangMs);
        }

        const auto after = savedBlock (p);

        if (row["expect"] == "refused")
        {
            EXPECT_EQ (after, before) << "a refused block changes nothing";
        }
        else
        {
            ASSERT_EQ (row["expect"].toString(), "restored");
            EXPECT_NE (after, before);
            p.setStateInformation (after.getData(), (int) after.getSize());
            EXPECT_EQ (savedBlock (p), after) << "the restored state saves and restores as itself";
        }
    }

    // State texts, read by the engine's state reader.
    for (const auto& row : *table["state-reader"].getArray())
    {
        const auto name = row["file"].toString();
        SCOPED_TRACE (name.toStdString());

        const auto text = foundDir.getChildFile ("state-reader").getChildFile (name).loadFileAsString();
        StateParseResult r;
        EXPECT_LT (time_bounds::millisecondsFor ([&] { r = parseStateJson (text); }), time_bounds::hangMs);

        if (row["expect"] == "refused")
        {
            EXPECT_FALSE (r.ok);
            continue;
        }

        ASSERT_TRUE (r.ok) << r.error;
        const auto& s = r.state;

        // The values the row names, each compared with what the reader gave.
        const std::pair<const char*, double> values[] = {
            { "bandCount", (double) s.bandCount },  { "freqHz", s.bands[0].freqHz },
            { "gainDb", s.bands[0].gainDb },        { "q", s.bands[0].q },
            { "correctionPct", s.correctionPct },   { "safeHeadroom", s.safeHeadroom ? 1.0 : 0.0 } };

        for (const auto& [key, value] : values)
        {
            if (row.hasProperty (key))
            {
                EXPECT_DOUBLE_EQ (value, (double) row[key]) << key;
            }
        }
    }
}
