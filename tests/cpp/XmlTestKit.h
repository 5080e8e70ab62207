#pragma once

// What the saved-block tests and the processor's fuzz target share: long texts, the shape of the
// tree JUCE's XML reader builds (to compare with what the guard measured), and a thread with a
// small stack, as some hosts restore state on.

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
