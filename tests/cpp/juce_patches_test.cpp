// JUCE's readers as our patches (scripts/patches/) leave them, on inputs that the unpatched
// readers mishandle.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "TimeBounds.h"
#include "XmlTestKit.h"

#include <cstdio>
#include <functional>
#include <string>

TEST (JucePatches, Base64LengthIsCheckedAgainstTheText)
{
    // Every block JUCE writes reads back as itself, the length at the most its characters hold.
    for (size_t size = 0; size < 40; ++size)
    {
        juce::MemoryBlock written (size);

        for (size_t i = 0; i < size; ++i)
            written[i] = (char) (i * 37 + 11);

        juce::MemoryBlock read;
        ASSERT_TRUE (read.fromBase64Encoding (written.toBase64Encoding())) << size;
        ASSERT_EQ (read.getSize(), size);

        // (JUCE compares two empty blocks with memcmp on null pointers, which UBSan reports.)
        if (size > 0)
            EXPECT_EQ (read, written) << size;
    }

    // A length that is negative, wraps to a negative int, or is more than the characters after
    // the dot can fill is refused before anything is allocated: the block keeps what it held.
    // Unpatched, the first three ask for 2^64 - 2 bytes (std::bad_alloc) and the last two
    // allocate what they ask for.
    for (const auto* text : { "-2.AAAA", "4294967294.AAAA", "18446744073709551614.AAAA", "100000.AA", "4.AAAAA" })
    {
        const juce::MemoryBlock kept ("kept", 4);
        auto block = kept;
        EXPECT_FALSE (block.fromBase64Encoding (text)) << text;
        EXPECT_EQ (block, kept) << text;
    }
}

namespace
{
    juce::String repeated (const char* text, int times)
    {
        return juce::String::repeatedString (text, times);
    }
}

TEST (JucePatches, XmlReaderStopsAtItsFirstErrorNestsBoundedlyAndReadsValuesInLinearTime)
{
    // Unpatched, the reader records the stray quote's error and reads on, nesting level after
    // level: these overflow the small stack (the first two also a main thread's 8 MB).
    struct Case { const char* what; juce::String text; const char* error; };
    const Case refused[] {
        { "stray quote, 200,000 levels",      "<r><a '>" + repeated ("<b>", 200000),     "illegal character found in a: '''" },
        { "quote after a value, 50,000 levels", "<r><a x=\"1\" \">" + repeated ("<b>", 50000), "illegal character found in a: '\"'" },
        { "no name before '=', 5,000 levels",  "<r><a =\"1\">" + repeated ("<b>", 5000),   "illegal character found in a: '='" },
        { "plain nesting, 200,000 levels",     repeated ("<b>", 200000),                  "elements nested too deeply" },
    };

    for (const auto& c : refused)
    {
        juce::String error;
        bool read = true;

        ASSERT_TRUE (xmltest::onSmallStack ([&]
        {
            juce::XmlDocument doc (c.text);
            read = doc.getDocumentElement() != nullptr;
            error = doc.getLastParseError();
        }));

        EXPECT_FALSE (read) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
    }

    // Nesting up to the bound still reads (128 open elements, and an empty one inside).
    ASSERT_TRUE (xmltest::onSmallStack ([]
    {
        const auto text = repeated ("<b>", 128) + "<c/>" + repeated ("</b>", 128);
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);

        int depth = 1;
        for (auto* e = xml.get(); e->getFirstChildElement() != nullptr; e = e->getFirstChildElement())
            ++depth;

        EXPECT_EQ (depth, 129);
        EXPECT_EQ (juce::parseXML ("<a>" + text + "</a>"), nullptr);
    }));

    // After the stray quote nothing more is read: unpatched, the reader reads on, through the
    // 300,000 distinct attribute names of the following siblings (pooling each one takes it
    // seconds), to a last sibling with a stray quote of its own, whose error replaces the first.
    std::string hidden = "<r><a '/>";
    for (int i = 0; i < 300000; ++i)
        hidden += "<e n" + std::to_string (i) + "=\"\"/>";
    hidden += "<z '/></r>";

    juce::XmlDocument doc { juce::String (hidden) };
    const auto ms = time_bounds::millisecondsFor ([&] { EXPECT_EQ (doc.getDocumentElement(), nullptr); });
    std::printf ("stray quote before 300,000 attribute names: %.1f ms\n", ms);
    EXPECT_EQ (doc.getLastParseError(), "illegal character found in a: '''") << "the reader read on past its first error";
    EXPECT_LT (ms, time_bounds::hangMs);

    // A value of many references (as JUCE's writer writes quotes, markup and every character
    // outside ASCII) reads in a time that grows with its length: unpatched, appending it part by
    // part costs the square of it (seconds for 600,000 references). The same value at a 32nd of
    // the length, read in turn with it, gives the measure.
    {
        const auto valueOf = [] (int times) { return "<r v=\"" + repeated ("&quot;&lt;&#233;x", times) + "\"/>"; };
        const auto large = valueOf (200000), small = valueOf (200000 / 32);
        std::unique_ptr<juce::XmlElement> xml;
        const auto g = time_bounds::growth ([] {}, [&] { xml = juce::parseXML (small); }, [&] { xml = juce::parseXML (large); });
        std::printf ("a value of 600,000 references: %.1f ms, of 18,750: %.2f ms\n", g.largeMs, g.smallMs);
        ASSERT_NE (xml, nullptr);
        const auto expected = "\"<" + juce::String::charToString ((juce::juce_wchar) 0xe9) + "x";
        EXPECT_EQ (xml->getStringAttribute ("v"), juce::String::repeatedString (expected, 200000));
        EXPECT_LT (g.ratio(), time_bounds::linearBound (32)) << "a 32 times longer value took " << g.ratio() << " times as long";
        EXPECT_LT (g.largeMs, time_bounds::hangMs);
    }

    // A warning that lets reading carry on (an illegal escape) does not clear an earlier error.
    EXPECT_EQ (juce::parseXML ("<r><a '/><b x=\"&#xZZ;\"/></r>"), nullptr);
}
