#pragma once

// What the saved-block tests and the processor's fuzz target share: long texts, the shape and the
// attributes of the tree JUCE's XML reader builds (to compare with what the guard measured and
// decoded), and a thread with a small stack, as some hosts restore state on.

#include <juce_core/juce_core.h>

#include "dsp/SavedStateGuard.h"

#include <algorithm>
#include <functional>
#include <string>

namespace xmltest
{
    inline std::string repeated (const char* text, int times)
    {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += text;
        return s;
    }

    /** The tree's depth (the root is 1), elements and attributes; text elements carry neither
        and are not counted. */
    inline XmlShape shapeOf (const juce::XmlElement& e, int depth = 1)
    {
        XmlShape s { depth, 1, (size_t) e.getNumAttributes() };

        for (const auto* child : e.getChildIterator())
        {
            if (child->isTextElement())
                continue;

            const auto c = shapeOf (*child, depth + 1);
            s.maxDepth = std::max (s.maxDepth, c.maxDepth);
            s.elements += c.elements;
            s.attributes += c.attributes;
        }

        return s;
    }

    /** An attribute's raw value (as measureXml hands it over) with its references decoded as the
        guard reads them; an "&" that starts no reference the guard admits stays as it is. */
    inline juce::String decodedValue (std::string_view raw)
    {
        juce::String value;
        size_t runStart = 0;

        for (size_t i = 0; i < raw.size();)
        {
            size_t end = 0;
            uint32_t character = 0;

            if (raw[i] == '&' && xmlReferenceAt (raw, i, end, character))
            {
                value += juce::String::fromUTF8 (raw.data() + runStart, (int) (i - runStart));
                value += juce::String::charToString ((juce::juce_wchar) character);
                i = runStart = end;
            }
            else
            {
                ++i;
            }
        }

        return value + juce::String::fromUTF8 (raw.data() + runStart, (int) (raw.size() - runStart));
    }

    /** Every attribute of the element and of the elements inside it, in the order of the text,
        as "name=value" (text elements carry none). */
    inline void attributesOf (const juce::XmlElement& e, juce::StringArray& out)
    {
        if (e.isTextElement())
            return;  // its text is held as an attribute

        for (int i = 0; i < e.getNumAttributes(); ++i)
            out.add (e.getAttributeName (i) + "=" + e.getAttributeValue (i));

        for (const auto* child : e.getChildIterator())
            attributesOf (*child, out);
    }

    /** The attributes the guard measures in a text, decoded, as attributesOf gives JUCE's. */
    inline juce::StringArray measuredAttributes (std::string_view text)
    {
        juce::StringArray out;
        measureXml (text, [&] (std::string_view name, std::string_view raw)
        {
            out.add (juce::String::fromUTF8 (name.data(), (int) name.size()) + "=" + decodedValue (raw));
        });
        return out;
    }

    /** A saved block in JUCE's binary form (copyXmlToBinary's) holding the text as it is. */
    inline juce::MemoryBlock blockOfText (const std::string& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.size());
        out.write (xml.data(), xml.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** Runs a job on a thread with a 256 kB stack and waits for it; false when the thread could
        not be started. */
    inline bool onSmallStack (std::function<void()> job)
    {
        struct SmallStackThread  : juce::Thread
        {
            explicit SmallStackThread (std::function<void()> j)
                : juce::Thread ("small stack", 256 * 1024), job (std::move (j)) {}

            void run() override { job(); }

            std::function<void()> job;
        };

        SmallStackThread thread (std::move (job));

        if (! thread.startThread())
            return false;

        thread.waitForThreadToExit (-1);
        return true;
    }
}
