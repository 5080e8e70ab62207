// libFuzzer target: saved blocks through the real processor, exactly as a host hands them over.
//
// One processor lives for the whole run (as in a host, which restores project after project
// into the same instance). For every input:
//   1. setStateInformation (input). A block the door refuses must change nothing at all.
//   2. Save. Our own saved block must always pass the door.
//   3. Restore that block and save again: the second save must equal the first.
//   4. For a block the door admits, as a project is opened: restored into a fresh instance and
//      saved, that save restored into another fresh instance and saved again gives the same bytes.
// And for every block the door admits, the tree JUCE's reader builds from it is no deeper and
// holds no more elements and attributes than the door measured (measureXml), its attributes are
// the ones the door read with the values the door decodes, and the reader finds no fault in a
// tag (a stray quote, say) nor nesting beyond its own bound: the door must never miss or misread
// what the reader sees.
// A crash, a sanitizer report, a hang (libFuzzer's -timeout) or a broken rule is a finding.

#include "QuenzaProcessor.h"
#include "dsp/SavedStateGuard.h"
#include "../cpp/XmlTestKit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
    // As QuenzaProcessor.cpp's maxSavedXmlDepth: the saved tree is two levels deep.
    constexpr int maxSavedXmlDepth = 32;

    struct Host
    {
        juce::ScopedJuceInitialiser_GUI juce;
        QuenzaProcessor processor;
    };

    Host& host()
    {
        static auto* h = new Host();  // lives until the process ends, as the host's instance would
        return *h;
    }

    juce::MemoryBlock save (QuenzaProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    [[noreturn]] void finding (const char* what)
    {
        std::fprintf (stderr, "\n*** processor fuzz finding: %s\n", what);
        std::abort();
    }

    [[noreturn]] void differentSaves (const juce::MemoryBlock& first, const juce::MemoryBlock& second, const char* what)
    {
        auto text = [] (const juce::MemoryBlock& b)
        {
            return b.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) b.getSize() - 8)
                                         .substring (0, 4096)
                                   : juce::String();
        };

        std::fprintf (stderr, "first save (%zu bytes):  %s\nsecond save (%zu bytes): %s\n", first.getSize(),
                      text (first).toRawUTF8(), second.getSize(), text (second).toRawUTF8());
        finding (what);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) QuenzaProcessor::maxStateBlockBytes)
        return -1;

    auto& p = host().processor;

    // The state as the previous input left it (each input ends with the state saved and checked).
    static juce::MemoryBlock current = save (p);

    if (! savedBlockAdmissible (data, size, maxSavedXmlDepth))
    {
        p.setStateInformation (data, (int) size);

        if (save (p) != current)
            finding ("a refused block changed the state");

        return 0;
    }

    {
        const auto length = std::min ((size_t) juce::ByteOrder::littleEndianInt (data + 4), size - 8);
        const auto measured = measureXml ({ reinterpret_cast<const char*> (data) + 8, length });

        // As getXmlFromBinary reads it, keeping the reader's error.
        juce::XmlDocument document (juce::String::fromUTF8 (reinterpret_cast<const char*> (data) + 8, (int) length));
        const auto xml = document.getDocumentElement();
        const auto error = document.getLastParseError();

        for (const auto* tagFault : { "illegal character", "expected '='", "tag name missing", "unmatched quotes",
                                      "elements nested too deeply" })
        {
            if (error.startsWith (tagFault))
            {
                std::fprintf (stderr, "JUCE's reader: %s\n", error.toRawUTF8());
                finding ("the door admitted a block whose tags JUCE's reader calls faulty");
            }
        }

        if (xml != nullptr)
        {
            const auto built = xmltest::shapeOf (*xml);

            if (built.maxDepth > measured.maxDepth || built.elements > measured.elements
                || built.attributes > measured.attributes)
            {
                std::fprintf (stderr, "measured: depth %d, %zu elements, %zu attributes; built: depth %d, %zu elements, %zu attributes\n",
                              measured.maxDepth, measured.elements, measured.attributes,
                              built.maxDepth, built.elements, built.attributes);
                finding ("JUCE's reader built more than the door measured");
            }

            // The attributes JUCE's reader built, in order, are the first ones the door read, with
            // the values it decodes (after the root's end the reader reads nothing more).
            juce::StringArray builtAttributes;
            xmltest::attributesOf (*xml, builtAttributes);
            const auto decoded = xmltest::measuredAttributes ({ reinterpret_cast<const char*> (data) + 8, length });

            for (int i = 0; i < builtAttributes.size(); ++i)
            {
                if (i >= decoded.size() || decoded[i] != builtAttributes[i])
                {
                    std::fprintf (stderr, "attribute %d: JUCE's reader: %s\nthe door: %s\n", i, builtAttributes[i].toRawUTF8(),
                                  i < decoded.size() ? decoded[i].toRawUTF8() : "(none)");
                    finding ("the door decodes an attribute otherwise than JUCE's reader");
                }
            }
        }
    }

    p.setStateInformation (data, (int) size);
    const auto first = save (p);

    if (first.getSize() > (size_t) QuenzaProcessor::maxStateBlockBytes
        || ! savedBlockAdmissible (first.getData(), first.getSize(), maxSavedXmlDepth))
        finding ("the processor's own saved block is refused by its door");

    p.setStateInformation (first.getData(), (int) first.getSize());
    current = save (p);

    if (current != first)
        differentSaves (first, current, "restoring a saved block and saving again gives a different block");

    // As a project is opened: into a fresh instance, saved, and that save opened in another.
    {
        QuenzaProcessor opened;
        opened.setStateInformation (data, (int) size);
        const auto saved = save (opened);

        QuenzaProcessor reopened;
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());

        if (save (reopened) != saved)
            differentSaves (saved, save (reopened), "a block restored into a fresh instance and saved does not reopen as it was saved");
    }

    return 0;
}
