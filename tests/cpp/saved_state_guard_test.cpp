// The saved block's guard (plugin/dsp/SavedStateGuard.h) against JUCE's own XML reader: it must
// read every tag as that reader does, so that nothing the reader would nest, count or pool gets
// past its bounds.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "dsp/SavedStateGuard.h"
#include "XmlTestKit.h"

#include <string>

using xmltest::repeated;
using xmltest::shapeOf;

TEST (SavedStateGuard, TagsJucesReaderWouldReadOtherwiseAreRefusedHoweverDeepWhatFollows)
{
    // Each opener is followed by 200,000 levels: JUCE's reader, unpatched, reads on after the
    // error in the tag (or, after "=" without a quote, takes the rest of the tag for text) and
    // overflows the stack. The old scan took every quote for a value and saw depth 2.
    const char* openers[] {
        "<QUENZA><a '>",                 // a quote that follows no "="
        "<QUENZA><a \">",
        "<QUENZA><a x=\"1\" \">",         // a quote after a value
        "<QUENZA><a x='1' '>",
        "<QUENZA x=\"1\"'>",
        "<QUENZA><a x=1 \">",            // "=" without a quote ends the tag for JUCE
        "<QUENZA><a x= >",
        "<QUENZA><a x \">",              // a name without "="
        "<QUENZA><a x>",
        "<QUENZA><a =\"1\">",            // "=" without a name
        "<QUENZA><a / '>",               // "/" not before ">"
        "<QUENZA><a x=\"1\"/ >",
        "<QUENZA>< a '>",                // whitespace before the name
        "<QUENZA><'a'>",                 // no name
        "<QUENZA><a\xc2\xa0x=\"1\">",    // a character outside ASCII between attributes
        "<QUENZA><\xc3\xa9 '>",          // ... or in a name
        "<QUENZA><a x=\"1>",             // a value never closed
        "</a><QUENZA>",                  // a closing tag with nothing open
    };

    const auto deep = repeated ("<b>", 200000);

    for (const auto* opener : openers)
    {
        const auto text = opener + deep;
        const auto shape = measureXml (text);
        EXPECT_TRUE (shape.refused) << opener;
        EXPECT_FALSE (xmlTextAdmissible (text, 32)) << opener;
    }

    // A tag cut off by the end of the text.
    EXPECT_TRUE (measureXml ("<QUENZA profileName=\"x\"").refused);
    EXPECT_TRUE (measureXml ("<QUENZA").refused);
}

TEST (SavedStateGuard, MeasuresWhatJucesReaderBuilds)
{
    const char* texts[] {
        R"(<?xml version="1.0" encoding="UTF-8"?>

<QUENZA profileJson="{&quot;a&quot;:1}" profileName="Room">
  <PARAM id="bypass" value="0.0"/>
  <PARAM id="correction" value="65.0"/>
</QUENZA>
)",
        "<a/>",
        "<a><b/></a>",                                   // an empty element is a level too
        "<a><b></b><c><d/></c></a>",
        "<a x = \"1\"\ty\n=\r'2'z=\"3\"w='4'/>",          // spaces around "=", none between values
        "<a x=\"'/> <b>\" y='\"'>text > \" ' = <b/></a>",   // quotes and markup in values and text
        "<a x=\"&lt;b&gt;\">&amp;<b/>&#x41;</a>",
        "<a><b></b junk=\"\"></a>",                     // a closing tag reads to its ">"
        "<a-b.c:d_1 e-f.g:h_2=\"\"/>",                   // every character a name may hold
    };

    for (const auto* text : texts)
    {
        const auto shape = measureXml (text);
        ASSERT_FALSE (shape.refused) << text;

        const auto xml = juce::parseXML (juce::String::fromUTF8 (text));
        ASSERT_NE (xml, nullptr) << text;

        const auto built = shapeOf (*xml);
        EXPECT_EQ (shape.maxDepth, built.maxDepth) << text;
        EXPECT_EQ (shape.elements, built.elements) << text;
        EXPECT_EQ (shape.attributes, built.attributes) << text;
    }
}

TEST (SavedStateGuard, ReadsCharacterReferencesAsJucesReaderDoes)
{
    // JUCE's reader takes at most eight hexadecimal or twelve decimal digits; with more it
    // reports an error, skips a character and reads on ("a&#x000000041;b" gave "a", U+0004, ";b").
    struct Case { const char* value; bool admitted; };
    const Case cases[] {
        { "a&#x000000041;b", false },
        { "a&#x00000041;b", true },
        { "&#000000000065;", true },
        { "&#0000000000065;", false },
        { "&#x10FFFF;&#x10ffff;&#1114111;", true },
        { "&#x110000;", false },                       // no character above U+10FFFF
        { "&#xD800;", false },                         // nor a surrogate, nor NUL
        { "&#0;", false },
        { "&#x;", false },
        { "&#;", false },
        { "&#X41;", false },                           // what our writer never writes
        { "&AMP;", false },
        { "&#65", false },
        { "&amp;&lt;&gt;&quot;&apos;&#233;&#x1F3A7;", true },
    };

    for (const auto& c : cases)
    {
        const auto text = std::string ("<a v=\"") + c.value + "\" w='&#x41;'><b x=\"&#10;\"/></a>";
        EXPECT_EQ (xmlTextAdmissible (text, 32), c.admitted) << c.value;

        if (! c.admitted)
            continue;

        // What the guard decodes is what JUCE's reader gives, attribute for attribute.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text.c_str()));
        ASSERT_NE (xml, nullptr) << c.value;
        juce::StringArray built;
        xmltest::attributesOf (*xml, built);
        EXPECT_EQ (xmltest::measuredAttributes (text), built) << c.value;
    }
}
