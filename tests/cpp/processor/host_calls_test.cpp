// What a host sees of the processor when it calls back from inside our call to it (JUCE's VST3
// wrapper calls the host's performEdit on the thread that sets a parameter), when it holds its
// own lock across a restore, and when it saves while it restores on another thread.

#include <gtest/gtest.h>

#include "QuenzaProcessor.h"
#include "../ThreadTestKit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace
{
    using thread_test_kit::finishOrAbort;

    juce::String roomState (const juce::String& name, double gainDb, double correction, double output)
    {
        return juce::String (R"({"version":1,"profileName":"$name","bypass":false,"correctionPct":$c,"delayLeftMs":0,"delayRightMs":0,"outputDb":$o,"bands":[{"id":"b1","freqHz":100,"gainDb":$gain,"q":2,"type":"bell","stereo":"stereo","on":true}]})")
            .replace ("$name", name)
            .replace ("$c", juce::String (correction))
            .replace ("$o", juce::String (output))
            .replace ("$gain", juce::String (gainDb));
    }

    /** A saved block holding that room with those values. */
    juce::MemoryBlock preset (const juce::String& name, double correction, double output)
    {
        QuenzaProcessor other;
        other.applyStateJson (roomState (name, -1, correction, output));
        juce::MemoryBlock block;
        other.getStateInformation (block);
        return block;
    }

    float valueOf (QuenzaProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    /** Room name, amount and trim of a saved block. */
    struct Saved
    {
        juce::String room;
        float correction = 0.0f, output = 0.0f;

        bool operator== (const Saved& o) const
        {
            return room == o.room && std::abs (correction - o.correction) < 1e-4f && std::abs (output - o.output) < 1e-4f;
        }
    };

    Saved readSaved (const juce::MemoryBlock& block)
    {
        Saved s;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        if (xml == nullptr)
            return s;

        s.room = xml->getStringAttribute ("profileName");

        for (auto* child : xml->getChildIterator())
        {
            if (child->getStringAttribute ("id") == "correction")
                s.correction = (float) child->getDoubleAttribute ("value");
            else if (child->getStringAttribute ("id") == "output")
                s.output = (float) child->getDoubleAttribute ("value");
        }

        return s;
    }

    std::ostream& operator<< (std::ostream& os, const Saved& s)
    {
        return os << s.room << ", " << s.correction << " %, " << s.output << " dB";
    }

    /** The host's side of JUCE's wrapper: each parameter change the processor reports reaches it,
        as performEdit would, on the thread that made it. */
    struct Host final : juce::AudioProcessorListener
    {
        explicit Host (QuenzaProcessor& p) : processor (p) { processor.addListener (this); }
        ~Host() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (onEdit != nullptr)
                onEdit();
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        QuenzaProcessor& processor;
        std::function<void()> onEdit;
    };
}

//==============================================================================
// The page moves the amount (65 → 70) and the trim (0 → −2) and edits the room; the host acts
// from inside the first performEdit that this brings. Whatever it does sees the page's state
// whole or not at all, and what it does last stands.
TEST (HostCalls, WhatTheHostDoesFromInsidePerformEditSeesAWholeStateAndStands)
{
    struct Case
    {
        const char* what;
        std::function<void (QuenzaProcessor&, juce::MemoryBlock& saved)> act;
        Saved expected;
    };

    const auto presetBlock = preset ("Preset", 30, -9);

    const Case cases[] {
        { "restores a preset",
          [&] (QuenzaProcessor& p, juce::MemoryBlock&) { p.setStateInformation (presetBlock.getData(), (int) presetBlock.getSize()); },
          { "Preset", 30, -9 } },
        { "writes the trim itself",
          [] (QuenzaProcessor& p, juce::MemoryBlock&)
          {
              auto* output = p.parameters.getParameter ("output");
              output->setValueNotifyingHost (output->convertTo0to1 (-9.0f));
          },
          { "Page", 70, -9 } },
        { "saves an undo point",
          [] (QuenzaProcessor& p, juce::MemoryBlock& saved) { p.getStateInformation (saved); },
          { "Page", 70, -2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuenzaProcessor p;
        p.applyStateJson (roomState ("Before", -6, 65, 0));

        Host host (p);
        juce::MemoryBlock saved;
        bool acted = false;

        host.onEdit = [&]
        {
            if (! std::exchange (acted, true))
                c.act (p, saved);
        };

        p.applyStateJson (roomState ("Page", -4, 70, -2));
        host.onEdit = nullptr;
        ASSERT_TRUE (acted);

        juce::MemoryBlock now;
        p.getStateInformation (now);
        EXPECT_EQ (readSaved (now), c.expected);
        EXPECT_EQ (p.profileName, c.expected.room);
        EXPECT_NEAR (valueOf (p, "correction"), c.expected.correction, 1e-4f);
        EXPECT_NEAR (valueOf (p, "output"), c.expected.output, 1e-4f);

        if (saved.getSize() > 0)
        {
            const auto undo = readSaved (saved);
            const Saved before { "Before", 65, 0 }, after { "Page", 70, -2 };
            EXPECT_TRUE (undo == before || undo == after) << undo;
        }
    }
}

// A host whose worker thread holds the host's own lock across a restore, and whose performEdit
// takes that lock: the page's state on the message thread waits in performEdit for the restore
// to end, and the restore, which comes after the page's state, stands.
TEST (ProcessorThreads, AHostHoldingItsOwnLockAcrossARestoreDoesNotDeadlockWithAPageState)
{
    QuenzaProcessor p;
    p.applyStateJson (roomState ("Before", -6, 65, 0));

    // The preset leaves the trim where the page puts it: a restore that changes the very
    // parameter the page is telling the host about waits on JUCE's own lock of that parameter.
    const auto presetBlock = preset ("Preset", 30, -2);

    Host host (p);
    std::recursive_mutex hostLock;
    std::atomic<bool> hostHoldsItsLock { false }, pageInPerformEdit { false };
    std::thread::id messageThread;

    host.onEdit = [&]
    {
        if (std::this_thread::get_id() == messageThread)
            pageInPerformEdit.store (true);

        const std::lock_guard<std::recursive_mutex> performEdit (hostLock);
    };

    finishOrAbort ("a page state against a restore under the host's lock", [&]
    {
        // This thread plays the message thread.
        messageThread = std::this_thread::get_id();

        std::thread worker ([&]
        {
            const std::lock_guard<std::recursive_mutex> instance (hostLock);
            hostHoldsItsLock.store (true);

            while (! pageInPerformEdit.load())
                std::this_thread::yield();

            p.setStateInformation (presetBlock.getData(), (int) presetBlock.getSize());
        });

        while (! hostHoldsItsLock.load())
            std::this_thread::yield();

        p.applyStateJson (roomState ("Page", -4, 65, -2));
        worker.join();
    });

    host.onEdit = nullptr;
    EXPECT_EQ (p.profileName, "Preset");
    EXPECT_NEAR (valueOf (p, "correction"), 30.0f, 1e-4f);
    EXPECT_NEAR (valueOf (p, "output"), -2.0f, 1e-4f);
}

// A host saves (an autosave, an undo point) while it loads presets on another thread: every
// save holds one preset's room with that preset's values.
TEST (ProcessorThreads, EverySaveDuringRestoresOnAnotherThreadIsOneWholeState)
{
    QuenzaProcessor p;
    const juce::MemoryBlock blocks[] { preset ("A", 10, -1), preset ("B", 20, -2) };
    const Saved states[] { { "A", 10, -1 }, { "B", 20, -2 } };
    p.setStateInformation (blocks[0].getData(), (int) blocks[0].getSize());

    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 1; i <= 2000; ++i)
            p.setStateInformation (blocks[i % 2].getData(), (int) blocks[i % 2].getSize());

        done.store (true);
    });

    int saves = 0, torn = 0;

    while (! done.load() || saves < 100)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        const auto s = readSaved (block);
        ++saves;

        if (! (s == states[0] || s == states[1]))
        {
            if (torn++ == 0)
                ADD_FAILURE() << "first torn save: " << s;
        }
    }

    host.join();
    std::printf ("%d saves during 2000 restores, %d torn\n", saves, torn);
    EXPECT_EQ (torn, 0) << "of " << saves << " saves";
}
