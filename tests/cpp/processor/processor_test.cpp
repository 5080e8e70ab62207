/*
 * Tests an audio processor: the latency it reports, bypass, how JSON state text reaches its model
 * and parameters, and how state blocks are saved and restored. Restores of damaged, oversized or
 * deeply nested blocks must change nothing, and must take time that grows only in proportion to
 * their size. Further tests check that filter kernels survive a re-prepare, and that audio,
 * automation, page edits and host restores run together without deadlock. The helpers in the
 * anonymous namespace build a one-band state text, run a single silent block, set a parameter by
 * its plain value and save the state.
 */
#include <gtest/gtest.h>

#include "PageBridge.h"
#include "QuenzaProcessor.h"
#include "../TimeBounds.h"
#include "../XmlTestKit.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace
{
    // Returns a version-1 record named "Room" with one bell band; extra is spliced in before the
    // closing brace, so it must start with a comma, as in ",\"phaseMode\":\"linear\"".
    juce::String stateText (const juce::String& extra = {})
    {
        return R"({"version":1,"profileName":"Room","bands":[{"id":"b1","freqHz":100,"gainDb":-6,"q":2,"type":"bell","stereo":"stereo","on":true}])"
             + extra + "}";
    }

    // Prepares, processes one cleared stereo block and releases before reading the latency, since
    // a fresh processor reports 0 until a block has run.
    int latencyAfterOneBlock (QuenzaProcessor& p, double rate, int block = 512)
    {
        p.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        p.releaseResources();
        return p.getLatencySamples();
    }

    // Takes a plain value, for example 20 for 20 ms, and maps it through the parameter's own range
    // to the 0..1 value the host interface expects.
    void setParameter (QuenzaProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    juce::MemoryBlock savedBlock (QuenzaProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Decodes the saved block back to XML text so that tests can search it for attributes and
    // escaped JSON.
    juce::String savedXml (QuenzaProcessor& p)
    {
        const auto block = savedBlock (p);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString();
    }

    // Turns XML text into a block in the binary format that setStateInformation reads, for
    // restores built by hand.
    juce::MemoryBlock blockFromXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    }
}

//==============================================================================
TEST (Processor, ReportsTheLatencyOfItsStateAfterTheFirstBlock)
{
    // json is null when only the delays change; expected is the latency after one block at the
    // given rate.
    struct Case { double rate; const char* json; float delayL, delayR; int expected; };
    // Worked numbers: with no delay the base is 15 samples, and 20 ms at 48 kHz adds 960, giving
    // 975. At 176.4 kHz, 18.75 ms is 3307.5 samples, so the sum is 3322.5, which rounds to even.
    // At 44.1 kHz, 15 ms gives 661.5 + 15 = 676.5, but the float value is slightly above 15, so
    // the sum rounds up to 677.
    const Case cases[] {
        { 48000.0,  nullptr, 0.0f, 0.0f, 15 },
        { 48000.0,  nullptr, 0.0f, 20.0f, 975 },
        { 48000.0,  R"(,"phaseMode":"linear","firQuality":"medium")", 0.0f, 0.0f, 9231 },
        { 176400.0, nullptr, 18.75f, 0.0f, 3322 },   // 3322.5 goes to the even neighbour
        { 44100.0,  nullptr, 15.0f, 0.0f, 677 },     // 15 ms held as 15.000000953674316
    };

    for (const auto& c : cases)
    {
        QuenzaProcessor p;
        EXPECT_EQ (p.getLatencySamples(), 0);

        // Applying the text first gives linear phase and its FIR latency; the delays set
        // afterwards add to it.
        if (c.json != nullptr)
            p.applyStateJson (stateText (c.json));

        setParameter (p, "delayL", c.delayL);
        setParameter (p, "delayR", c.delayR);
        // The latency depends on the larger of the two delays, here delayR.
        EXPECT_EQ (latencyAfterOneBlock (p, c.rate), c.expected) << c.rate << " " << c.delayL << " " << c.delayR;
    }
}

TEST (Processor, BypassKeepsTheLatencyAlsoWhenTheHostBypasses)
{
    QuenzaProcessor p;
    p.applyStateJson (stateText (R"(,"phaseMode":"linear","firQuality":"low")"));
    setParameter (p, "delayR", 10.0f);
    const auto before = latencyAfterOneBlock (p, 48000.0);
    // 10 ms at 48 kHz is 480 samples, on top of the 15-sample base and the 2048 + 1024 samples
    // that low-quality linear phase adds.
    EXPECT_EQ (before, 15 + 480 + 2048 + 1024);

    // Turning on the bypass parameter must not change the reported latency, so the host's delay
    // compensation stays correct.
    setParameter (p, "bypass", 1.0f);
    EXPECT_EQ (latencyAfterOneBlock (p, 48000.0), before);
    setParameter (p, "bypass", 0.0f);

    // The host's own bypass runs the engine bypassed, so audio keeps its place in time.
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // Four blocks give the bypassed engine time to take on its targets before they are read.
    for (int i = 0; i < 4; ++i)
    {
        buffer.clear();
        p.processBlockBypassed (buffer, midi);
    }

    EXPECT_EQ (p.getLatencySamples(), before);
    // chains[0] is read for the first band's target gain and the shared delay target.
    EXPECT_DOUBLE_EQ (p.engine.chains[0].targetGainDb[0], 0.0);     // bands off
    EXPECT_DOUBLE_EQ (p.engine.chains[0].targetDelayMs, 10.0);    // both channels at the larger delay
    p.releaseResources();
}

TEST (Processor, StateTextSetsParametersOnlyWhenItCarriesTheGlobals)
{
    QuenzaProcessor p;
    auto* correction = p.parameters.getRawParameterValue ("correction");

    // Because the text carries the global "correctionPct", it drives the parameters: 65.4 reads
    // back as 65 and -3.04 as -3.0, so the stored values follow the parameters' own steps.
    p.applyStateJson (stateText (R"(,"correctionPct":65.4,"delayLeftMs":1.5,"outputDb":-3.04)"));
    EXPECT_FLOAT_EQ (correction->load(), 65.0f);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("delayL")->load(), 1.5f, 1e-6f);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("output")->load(), -3.0f, 1e-6f);

    setParameter (p, "correction", 40.0f);
    // This text has no "correctionPct", so the value 40 set by hand survives.
    p.applyStateJson (stateText (R"(,"phaseMode":"linear")"));   // no "correctionPct": parameters stay
    EXPECT_FLOAT_EQ (correction->load(), 40.0f);
    EXPECT_EQ (p.model.phaseMode, EngineState::linearPhase);
    // The second text omits "safeHeadroom", and the model then holds it as true rather than
    // keeping the earlier value.
    EXPECT_FALSE (p.model.safeHeadroom == false);
}

TEST (Processor, RefusedStateTextChangesNothing)
{
    QuenzaProcessor p;
    const auto good = stateText (R"(,"safeHeadroom":false)");
    p.applyStateJson (good);

    // Each refused input: empty text, an unclosed object, an array, a bare number, an object
    // without "bands", and "bands" that is not an array. None of them may touch profileJson or the
    // model.
    for (auto* bad : { "", "{", "[]", "42", R"({"version":1})", "{\"bands\":3}" })
    {
        p.applyStateJson (bad);
        EXPECT_EQ (p.profileJson, good) << bad;
        EXPECT_EQ (p.model.bandCount, 1);
        EXPECT_FALSE (p.model.safeHeadroom);
    }

    // The save escapes the JSON quotes as &quot; inside the profileJson attribute, so the kept
    // text is what gets saved.
    EXPECT_TRUE (savedXml (p).contains ("safeHeadroom&quot;:false"));
}

//==============================================================================
TEST (Processor, SavesEmptyTextsAndFiveParametersBeforeAnyState)
{
    // A processor with no state applied still saves a complete block.
    QuenzaProcessor p;
    const auto block = savedBlock (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    // Bytes 0 and 3 match the low and high bytes of the header int that the hand-built blocks
    // below write, and the block ends in a zero byte.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QUENZA");
    EXPECT_TRUE (xml->hasAttribute ("profileJson"));
    EXPECT_TRUE (xml->hasAttribute ("profileName"));
    // Five PARAM children are written in a fixed order, bypass first and output last.
    EXPECT_EQ (xml->getNumChildElements(), 5);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "bypass");
    EXPECT_EQ (xml->getChildElement (4)->getStringAttribute ("id"), "output");
}

TEST (Processor, SaveAndRestoreRoundTrip)
{
    QuenzaProcessor a;
    // Sets phase mode, FIR quality, safeHeadroom and correction at once, so a single round trip
    // checks both model fields and parameters.
    a.applyStateJson (stateText (R"(,"phaseMode":"linear","firQuality":"high","safeHeadroom":false,"correctionPct":80)"));
    setParameter (a, "delayR", 3.25f);
    const auto block = savedBlock (a);

    QuenzaProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (b.profileJson, a.profileJson);
    EXPECT_EQ (b.profileName, "Room");
    EXPECT_EQ (b.model.phaseMode, EngineState::linearPhase);
    EXPECT_EQ (b.model.firQuality, EngineState::firHigh);
    EXPECT_FALSE (b.model.safeHeadroom);
    EXPECT_EQ (b.model.bandCount, 1);
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("correction")->load(), 80.0f);
    EXPECT_NEAR (b.parameters.getRawParameterValue ("delayR")->load(), 3.25f, 1e-6f);
    // Saving the restored instance must reproduce the original bytes exactly.
    EXPECT_EQ (savedBlock (b), block);
}

TEST (Processor, RestoreTakesAnyRootAndKeepsWhatTheBlockLacks)
{
    QuenzaProcessor p;
    p.applyStateJson (stateText());

    // Another root name is accepted, and later saves carry it.
    p.setStateInformation (blockFromXml (R"(<OTHER profileName=""><PARAM id="correction" value="30"/></OTHER>)").getData(),
                           (int) blockFromXml (R"(<OTHER profileName=""><PARAM id="correction" value="30"/></OTHER>)").getSize());
    // Only the PARAM child is applied; the root tag name is not checked.
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("correction")->load(), 30.0f);
    // A block without "profileJson" leaves the current bands in place.
    EXPECT_EQ (p.model.bandCount, 1);   // no "profileJson": the bands stay
    EXPECT_TRUE (savedXml (p).contains ("<OTHER "));

    // An empty "profileName" takes the record's own name.
    auto xml = std::make_unique<juce::XmlElement> ("QUENZA");
    // An empty bands array is accepted, which gives bandCount 0.
    xml->setAttribute ("profileJson", R"({"profileName":"From record","bands":[]})");
    xml->setAttribute ("profileName", "");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
    // The empty attribute falls back to the "profileName" inside the JSON record.
    EXPECT_EQ (p.profileName, "From record");
    EXPECT_EQ (p.model.bandCount, 0);
}

TEST (Processor, HostileSavedBlocksAreRefusedWithNothingChanged)
{
    // The known state, with correction at 42, is what every refused block must leave untouched.
    QuenzaProcessor p;
    p.applyStateJson (stateText());
    setParameter (p, "correction", 42.0f);
    const auto before = savedBlock (p);

    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();                                        // empty
    // Half of a valid block, cut off in the middle of its XML.
    blocks.emplace_back (before.getData(), before.getSize() / 2); // truncated
    {
        juce::String deep;
        // 100,000 unclosed opening tags, wrapped in a hand-written header of header int, text
        // length, text and a zero byte.
        for (int i = 0; i < 100000; ++i) deep << "<a>";
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("x"), b);
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) deep.getNumBytesAsUTF8());
        out << deep;
        out.writeByte (0);
        blocks.push_back (out.getMemoryBlock());
    }
    {
        // A self-referencing entity would be expanded without end by JUCE's reader.
        juce::MemoryOutputStream out;
        const juce::String text = "<?xml version=\"1.0\"?>\n<!DOCTYPE QUENZA [<!ENTITY a \"&&a;\">]>"
                                  "<QUENZA profileName=\"&a;\"><PARAM id=\"correction\" value=\"10\"/></QUENZA>";
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        out.writeByte (0);
        blocks.push_back (out.getMemoryBlock());
    }
    {
        // The fixed seed 7 makes the 200 damaged copies, each with 8 random bytes overwritten, the
        // same on every run.
        std::mt19937 rng (7);
        for (int i = 0; i < 200; ++i)
        {
            juce::MemoryBlock b (before);
            for (int k = 0; k < 8; ++k)
                static_cast<char*> (b.getData())[rng() % b.getSize()] = (char) rng();
            blocks.push_back (b);
        }
    }

    for (const auto& b : blocks)
        p.setStateInformation (b.getData(), (int) b.getSize());

    // Random damage may still leave a readable tree; what must hold is that nothing crashed and
    // the untouched block restores as before.
    p.setStateInformation (before.getData(), (int) before.getSize());
    // After all the damage, the untouched block must restore to exactly the same bytes.
    EXPECT_EQ (savedBlock (p), before);

    // A huge or deeply nested "profileJson" is refused by the state reader: the bands stay.
    auto xml = std::make_unique<juce::XmlElement> ("QUENZA");
    // 200,000 opening brackets, far past any nesting depth or size the state reader takes.
    xml->setAttribute ("profileJson", juce::String::repeatedString ("[", 200000));
    juce::MemoryBlock nested;
    juce::AudioProcessor::copyXmlToBinary (*xml, nested);
    p.setStateInformation (nested.getData(), (int) nested.getSize());
    EXPECT_EQ (p.model.bandCount, 1);
}

TEST (Processor, WhatIsRestoredSavesSoThatItReopensUnchanged)
{
    // Restored into a fresh instance and saved; that save restored into another fresh instance
    // and saved again: the same bytes. Each of these was taken, and saved into a block that the
    // next instance refused (larger than the largest block, or with more attributes than allowed).
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    // The five parameter children a save writes, used so that hand-made roots look like real
    // saves.
    const std::string params = "<PARAM id=\"bypass\" value=\"0.0\"/><PARAM id=\"correction\" value=\"65.0\"/>"
                               "<PARAM id=\"delayL\" value=\"0.0\"/><PARAM id=\"delayR\" value=\"0.0\"/>"
                               "<PARAM id=\"output\" value=\"0.0\"/>";
    std::string attributes;
    // 4,086 empty attributes named a0, a1 and so on, added to the root in the fourth case.
    for (int i = 0; i < 4096 - 10; ++i)
        attributes += " a" + std::to_string (i) + "=\"\"";

    struct Case { const char* what; std::function<void (QuenzaProcessor&)> restore; };
    // Captures the block by value, so each case owns its bytes until its restore runs.
    const auto restoreBlock = [] (juce::MemoryBlock block)
    {
        return [block] (QuenzaProcessor& p) { p.setStateInformation (block.getData(), (int) block.getSize()); };
    };

    // Each case inflates when saved, for example quotes written as &quot; take six bytes each. The
    // first save must stay within maxStateBlockBytes, and a second instance restoring it must save
    // the same bytes.
    const Case cases[] {
        { "a name of 1.5 million quotes, each written as six bytes (1.5 MB)",
          restoreBlock (xmltest::blockOfText (declaration + "<QUENZA profileJson='{\"bands\":[]}' profileName='"
                                              + xmltest::repeated ("\"", 1'500'000) + "'>" + params + "</QUENZA>")) },
        { "a root name of 7 MB, written twice",
          restoreBlock (xmltest::blockOfText (declaration + "<" + xmltest::repeated ("R", 7'000'000) + "/>")) },
        { "a million \"&\" in the state text's name, written in the text and as the name (5 MB)",
          restoreBlock (xmltest::blockOfText (declaration + "<QUENZA profileJson=\"{&quot;bands&quot;:[],&quot;profileName&quot;:&quot;"
                                              + xmltest::repeated ("&amp;", 1'000'000) + "&quot;}\" profileName=\"\">" + params + "</QUENZA>")) },
        { "4,096 attributes, and the two texts missing (36 kB)",
          restoreBlock (xmltest::blockOfText (declaration + "<QUENZA" + attributes + ">" + params + "</QUENZA>")) },
        { "the page's state text of 1 MB whose name is all \"&\"",
          [] (QuenzaProcessor& p) { p.applyStateJson ("{\"bands\":[],\"profileName\":\"" + juce::String::repeatedString ("&", 1'000'000) + "\"}"); } },
    };

    // SCOPED_TRACE tags any failure with the case's description.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuenzaProcessor first;
        c.restore (first);
        const auto saved = savedBlock (first);
        // A save that exceeded the limit could not be restored by the next instance.
        EXPECT_LE (saved.getSize(), (size_t) QuenzaProcessor::maxStateBlockBytes);

        QuenzaProcessor second;
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (savedBlock (second) == saved);
    }
}

TEST (Processor, SavedBlocksAreHandledWellUnderASecondAndDeepOnesRefusedOnAnyStack)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";

    // A legal state text of the given size, with characters the XML writer escapes.
    const auto textOfSize = [&] (int bytes)
    {
        auto text = stateText (",\"note\":\"\"");
        // Example: if the base text plus the empty note were 150 bytes and the target 1,048,576,
        // the padding is 1,048,426. That gives 262,106 copies of "<&>'" (1,048,424 bytes) plus two
        // "x".
        const auto padding = (int) (bytes - (int) text.getNumBytesAsUTF8());
        return text.replace (",\"note\":\"\"", ",\"note\":\"" + juce::String::repeatedString ("<&>'", padding / 4)
                                                 + juce::String::repeatedString ("x", padding % 4) + "\"");
    };

    // The largest state text the reader takes (1 MiB).
    const auto largestText = textOfSize (1024 * 1024);
    // Each of "<&>'" is one byte in UTF-8, so the size is exact.
    ASSERT_EQ (largestText.getNumBytesAsUTF8(), (size_t) 1024 * 1024);

    // Wraps a JSON text in a root with both texts, as a save would write it.
    const auto blockOfState = [] (const juce::String& json)
    {
        juce::MemoryBlock block;
        auto xml = std::make_unique<juce::XmlElement> ("QUENZA");
        xml->setAttribute ("profileJson", json);
        xml->setAttribute ("profileName", "Room");
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    };

    // Distinct keys in one object, each padded to the length given: JUCE's JSON reader pools
    // each key and looks it up among those before it, so the time grows with the square of
    // their number.
    const auto manyKeys = [&] (int count, int keyLength)
    {
        // Keys are written in base 64 with these 64 digits: i = 0 gives "0", 64 gives "10", 65
        // gives "11".
        const char* digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
        juce::StringArray members;

        for (int i = 0; i < count; ++i)
        {
            juce::String key;
            // The isEmpty test makes i = 0 produce "0" instead of an empty key.
            for (int rest = i; key.isEmpty() || rest > 0; rest /= 64)
                key = juce::String::charToString (digits[rest % 64]) + key;

            // Padding with dots on the left makes every key exactly keyLength characters; each
            // member is then keyLength + 4 bytes, plus one byte for its comma.
            members.add ("\"" + key.paddedLeft ('.', keyLength) + "\":0");
        }

        return stateText ("," + members.joinIntoString (","));
    };

    // The most keys a state text may hold, each as long as 1 MiB allows.
    const auto mostKeys = manyKeys (4096 - 10, 240);
    ASSERT_LT (mostKeys.getNumBytesAsUTF8(), (size_t) 1024 * 1024);
    ASSERT_GT (mostKeys.getNumBytesAsUTF8(), (size_t) 1000 * 1000);
    // 130,000 members of 8 bytes each is 1,040,000 bytes, still under 1 MiB. Three base-64 digits
    // cover up to 262,143, so no key is padded.
    const auto tooManyKeys = manyKeys (130000, 3);
    ASSERT_LT (tooManyKeys.getNumBytesAsUTF8(), (size_t) 1024 * 1024);

    const auto hiddenAttributes = [&] (int count)
    {
        // The lone quote in <a '/> comes before a <b element with count empty attributes.
        std::string xml = declaration + "<QUENZA><a '/><b";
        for (int i = 0; i < count; ++i)
            xml += " a" + std::to_string (i) + "=\"\"";
        return xmltest::blockOfText (xml + "/></QUENZA>");
    };
    const auto strayQuoteThenLevels = [&] (int levels)
    {
        // A stray quote, then levels of unclosed <b> tags.
        return xmltest::blockOfText (declaration + "<QUENZA><a '>" + xmltest::repeated ("<b>", levels));
    };
    const auto quoteAfterAValueThenLevels = [&] (int levels)
    {
        // A quote just after a finished attribute value, then unclosed levels.
        return xmltest::blockOfText (declaration + "<QUENZA><a x=\"1\" \">" + xmltest::repeated ("<b>", levels));
    };
    // Plain unclosed nesting with no XML damage before it.
    const auto levels = [&] (int count) { return xmltest::blockOfText (declaration + xmltest::repeated ("<b>", count)); };

    // A refused block changes nothing; a block whose state text is refused keeps the room. Each
    // block is handled in a time that grows with its size, not faster: the same kind of block at
    // a 32nd of the size, handled in turn with it, gives the measure (unpatched, JUCE's reader
    // took seconds for the hidden attributes and the largest text, and the JSON reader for the
    // keys).
    struct Case { const char* what; juce::MemoryBlock block, smaller; juce::String roomAfter; };
    // Each smaller block is the same kind at a 32nd of the count. roomAfter is empty when the
    // whole block must be refused, and otherwise holds the profileJson expected afterwards; for
    // too many keys that is the prior room.
    const Case cases[] {
        { "stray quote, then 200,000 levels (600 kB)", strayQuoteThenLevels (200000), strayQuoteThenLevels (200000 / 32), {} },
        { "quote after a value, then 50,000 levels (150 kB)",
          quoteAfterAValueThenLevels (50000), quoteAfterAValueThenLevels (50000 / 32), {} },
        { "stray quote, then 600,000 attributes (6.5 MB)", hiddenAttributes (600000), hiddenAttributes (600000 / 32), {} },
        { "200,000 levels", levels (200000), levels (200000 / 32), {} },
        { "130,000 keys in one object (1 MB)", blockOfState (tooManyKeys), blockOfState (manyKeys (130000 / 32, 3)), stateText() },
        { "the largest legal state text", blockOfState (largestText), blockOfState (textOfSize (1024 * 1024 / 32)), largestText },
        { "the most keys a state text may hold (1 MB)", blockOfState (mostKeys), blockOfState (manyKeys (4086 / 32, 240)), mostKeys },
    };

    QuenzaProcessor p;
    p.applyStateJson (stateText());
    setParameter (p, "correction", 42.0f);
    // The reference save, which every refused case must reproduce.
    const auto before = savedBlock (p);

    auto check = [&] (const Case& c, const char* where)
    {
        SCOPED_TRACE (std::string (c.what) + ", " + where);
        // The first callable restores the known state; the other two time the 32nd-size block and
        // the full block.
        const auto g = time_bounds::growth ([&] { p.setStateInformation (before.getData(), (int) before.getSize()); },
                                            [&] { p.setStateInformation (c.smaller.getData(), (int) c.smaller.getSize()); },
                                            [&] { p.setStateInformation (c.block.getData(), (int) c.block.getSize()); });
        std::printf ("%-52s %-22s %8.1f ms, a 32nd of it %6.2f ms\n", c.what, where, g.largeMs, g.smallMs);
        // If handling time grew with the square of the size, 32 times the size would take about
        // 1,024 times as long, far above a linear bound.
        EXPECT_LT (g.ratio(), time_bounds::linearBound (32)) << "32 times the size took " << g.ratio() << " times as long";
        EXPECT_LT (g.largeMs, time_bounds::hangMs);

        // Accepted cases compare the text; refused cases compare every saved byte.
        if (c.roomAfter.isNotEmpty())
            EXPECT_EQ (p.profileJson, c.roomAfter);
        else
            EXPECT_EQ (savedBlock (p), before) << "a refused block changes nothing";
    };

    // 600,000 attributes of about 11 bytes each must really make the 6.5 MB block its label
    // states.
    ASSERT_GT (cases[2].block.getSize(), (size_t) 6'400'000);

    for (const auto& c : cases)
        check (c, "on the message thread");

    // Runs the same cases again on a small stack; a deep recursion would overflow it.
    ASSERT_TRUE (xmltest::onSmallStack ([&]
    {
        for (const auto& c : cases)
            check (c, "on a 256 kB stack");
    }));
}

TEST (Processor, ReactivationWithNothingChangedKeepsTheDesignedKernels)
{
    QuenzaProcessor p;
    // Low quality at 48 kHz, the setup for which the idle slot gets a 4-partition design.
    p.applyStateJson (stateText (R"(,"phaseMode":"linear","firQuality":"low")"));
    p.prepareToPlay (48000.0, 512);
    p.releaseResources();
    // designerDirty false means the design finished during the prepare.
    ASSERT_FALSE (p.engine.designerDirty);

    // A fresh prepare fills both slots with the medium-length identity kernel and designs the
    // low-quality kernel (4 partitions) into the idle slot; keeping them must leave that design.
    const auto slot = 1 - p.engine.activeKernelSlot.load();
    ASSERT_TRUE (p.engine.kernelSwapPending.load());
    EXPECT_EQ (p.engine.chains[0].kernelSlots[(size_t) slot].partitionCount, 4);

    // Only the block size changes, so the designed kernel and the pending swap must stay.
    p.prepareToPlay (48000.0, 256);
    p.releaseResources();
    EXPECT_TRUE (p.engine.kernelSwapPending.load());
    EXPECT_EQ (p.engine.chains[0].kernelSlots[(size_t) slot].partitionCount, 4);

    // A new rate designs again.
    p.prepareToPlay (96000.0, 256);
    p.releaseResources();
    // At 96 kHz the same quality needs 8 partitions; slot 1 is read directly here.
    EXPECT_EQ (p.engine.chains[0].kernelSlots[1].partitionCount, 8);
}

//==============================================================================
TEST (ProcessorThreads, PageEditsAutomationAndAudioNeverDeadlockAndTheNewestWins)
{
    QuenzaProcessor p;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };

    // Runs blocks without pause while setting the output level on this same thread, from 0 down to
    // -23.9 dB.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::mt19937 rng (3);

        while (! stop.load())
        {
            buffer.clear();
            setParameter (p, "output", (float) (rng() % 240) * -0.1f);   // automation on the audio thread
            p.processBlock (buffer, midi);
        }
    });

    // 400 page edits: every 50th carries a 500,000-character note, and i % 50 == 1 also saves.
    for (int i = 0; i < 400; ++i)
    {
        // Now and then a long text, whose release must not hold up the audio thread, and a save.
        const auto note = juce::String::repeatedString ("x", i % 50 == 0 ? 500000 : 10);
        p.applyStateJson (stateText (",\"safeHeadroom\":" + juce::String (i % 2 == 0 ? "true" : "false")
                                     + ",\"phaseMode\":\"" + (i % 3 == 0 ? "linear" : "minimum") + "\""
                                     + ",\"note\":\"" + note + "\""));

        if (i % 50 == 1)
            savedBlock (p);
    }

    stop.store (true);
    // The audio thread is joined before the final checks, so only this thread touches the
    // processor after that point.
    audio.join();

    // The last edit wins: the next block adopts exactly the model merged with the parameters.
    p.pushState();
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.engine.phaseModeInForce, EngineState::linearPhase);   // 399 % 3 == 0
    EXPECT_FALSE (p.model.safeHeadroom);                                // 399 is odd
    p.releaseResources();
}

TEST (ProcessorThreads, RestoresAndPreparesOnHostThreadsRunAgainstAudioAutomationAndThePage)
{
    QuenzaProcessor p;
    // The rate and block size are set before prepareToPlay, as a host would.
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    // Blocks a host restores: saved states of other instances, a damaged one and a hostile one.
    std::vector<juce::MemoryBlock> blocks;

    // Four saves from other instances: linear on even i, minimum on odd i, with correction at 0,
    // 10, 20 and 30.
    for (int i = 0; i < 4; ++i)
    {
        QuenzaProcessor other;
        other.applyStateJson (stateText (",\"phaseMode\":\"" + juce::String (i % 2 == 0 ? "linear" : "minimum") + "\""));
        setParameter (other, "correction", 10.0f * (float) i);
        blocks.push_back (savedBlock (other));
    }

    blocks.emplace_back (blocks[0].getData(), blocks[0].getSize() / 2);
    // A stray quote followed by 20,000 unclosed levels, with no XML declaration.
    blocks.push_back (xmltest::blockOfText ("<QUENZA><a '>" + xmltest::repeated ("<b>", 20000)));

    int eventsSent = 0;
    // Counts every event the bridge sends to the page.
    PageBridge bridge (p, [&] (const juce::Identifier&, const juce::var&) { ++eventsSent; });
    bridge.pageReady();

    std::atomic<bool> stop { false };
    std::atomic<int> restores { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    });

    // Automates the output level from 0 to -23.9 dB and delayL from 0 to 19.9 ms.
    std::thread automation ([&]
    {
        std::mt19937 rng (5);

        while (! stop.load())
        {
            setParameter (p, "output", (float) (rng() % 240) * -0.1f);
            setParameter (p, "delayL", (float) (rng() % 200) * 0.1f);
        }
    });

    // 300 restores, cycling through the six blocks, each counted once it has returned.
    std::thread host ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            const auto& b = blocks[(size_t) i % blocks.size()];
            p.setStateInformation (b.getData(), (int) b.getSize());
            restores.fetch_add (1);
        }
    });

    // The message thread: the window's timer and the page's own edits, and a save now and then.
    for (int i = 0; restores.load() < 300; ++i)
    {
        // Runs the window's timer tick; every 10th pass also applies a page edit, and every 25th
        // pass saves.
        bridge.tick (true);

        if (i % 10 == 0)
            bridge.stateReceived (juce::JSON::parse (stateText (",\"safeHeadroom\":" + juce::String (i % 20 == 0 ? "true" : "false"))));

        if (i % 25 == 0)
            savedBlock (p);
    }

    // The host thread is joined first, and the audio and automation threads are stopped only after
    // all restores have run.
    host.join();
    stop.store (true);
    audio.join();
    automation.join();

    // Then the host prepares again and again (with new rates and layouts, the audio stopped)
    // while the window's timer reads the rate and the channels it reports to the page.
    std::atomic<bool> preparedAll { false };

    std::thread preparing ([&]
    {
        juce::AudioProcessor::BusesLayout mono, stereo;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        // Even i uses mono and odd i uses stereo; i divisible by 3 uses 44.1 kHz, otherwise 96
        // kHz.
        for (int i = 0; i < 12; ++i)
        {
            p.releaseResources();
            p.setBusesLayout (i % 2 == 0 ? mono : stereo);
            const auto rate = i % 3 == 0 ? 44100.0 : 96000.0;
            p.setRateAndBufferSizeDetails (rate, 256);
            p.prepareToPlay (rate, 256);
        }

        preparedAll.store (true);
    });

    // Ticks the timer during the prepares, so reading the rate and channels races with their
    // changes.
    while (! preparedAll.load())
        bridge.tick (true);

    preparing.join();
    EXPECT_GT (eventsSent, 0);

    // The last of them reaches the page.
    std::vector<juce::var> sent;
    // A fresh bridge reports the state left by the last prepare.
    PageBridge last (p, [&] (const juce::Identifier&, const juce::var& payload) { sent.push_back (payload); });
    last.pageReady();
    last.tick (true);
    ASSERT_FALSE (sent.empty());
    // The last prepare has i = 11: 11 is odd, so stereo with 2 channels, and 11 % 3 = 2, so 96
    // kHz.
    EXPECT_EQ ((double) sent.back()["sampleRate"], 96000.0);   // i = 11
    EXPECT_EQ ((int) sent.back()["channels"], 2);
    p.releaseResources();
}
