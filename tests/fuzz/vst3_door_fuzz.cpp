// libFuzzer target: whole component states through the plug-in's VST3 door, as a host hands them
// over: JUCE's VST3 wrapper (IComponent::setState, with the processor behind it) takes the
// input as it is, our block and whatever trailer and framing it carries.
//
// An input is a component state, handed over whole in a memory stream; or "RD", six bytes that
// choose how a host's stream hands the rest over, and the state:
//   byte 0     bit 0: the stream offers ISizeableStream; bit 1: the size it gives is the number
//              in bytes 3-5, not its own; bit 2: the read that reaches the position in bytes 3-5
//              fails; bit 3: that read still gives the bytes before it
//   bytes 1-2  the most bytes a read gives (little-endian; 0: as many as asked)
//   bytes 3-5  a position (little-endian)
//
// For every input:
//   1. An instance holding a known state (a room, values, not bypassed) takes it through that
//      stream. A refused state (kResultFalse) leaves its save as it was; a stream whose read fails
//      before its end is refused; otherwise the result and the save are those of the same
//      instance taking the same bytes in one read.
//   2. A fresh component takes the bytes and is saved (getState): S1. Another fresh component
//      takes S1 and is saved: that must be S1 again. Whatever the door admits is saved so that
//      it reopens unchanged.
// A crash, a sanitizer report, a hang (libFuzzer's -timeout), memory past -rss_limit_mb or an
// exception leaving setState (the host would terminate) is a finding too.

#include "../cpp/vst3/Vst3Door.h"
#include "QuenzaProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
    using vst3door::Bytes;

    [[noreturn]] void finding (const char* what)
    {
        std::fprintf (stderr, "\n*** VST3 door fuzz finding: %s\n", what);
        std::abort();
    }

    Bytes restoredAndSaved (const Bytes& state)
    {
        vst3door::Component component;

        if (! component.isValid())
            finding ("the factory made no component");

        component.setState (state);
        return component.getState();
    }

    /** The state an instance holds before each input: a room, "correction" at 42, not bypassed. */
    Bytes makeHeldState()
    {
        QuenzaProcessor p;
        p.applyStateJson (R"({"version":1,"profileName":"Held room","bypass":false,"correctionPct":42,)"
                          R"("delayLeftMs":0.5,"delayRightMs":0,"outputDb":-2,"phaseMode":"minimum","firQuality":"low",)"
                          R"("safeHeadroom":true,"bands":[{"id":"b0","freqHz":90,"gainDb":-6,"q":3,"type":"bell",)"
                          R"("stereo":"stereo","on":true}]})");
        juce::MemoryBlock block;
        p.getStateInformation (block);

        juce::MemoryOutputStream privateData;
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", false, nullptr);
        tree.writeToStream (privateData);

        return vst3door::withTrailer ({ static_cast<const char*> (block.getData()), block.getSize() },
                                      { static_cast<const char*> (privateData.getData()), privateData.getDataSize() });
    }

    /** A component that holds the known state again before each input. */
    struct Holder
    {
        explicit Holder (const Bytes& s) : state (s)
        {
            if (! component.isValid())
                finding ("the factory made no component");

            hold();
            saved = component.getState();

            if (saved.find ("Held room") == Bytes::npos)
                finding ("the held state did not restore");
        }

        void hold()
        {
            if (component.setState (state) != Steinberg::kResultOk || (! saved.empty() && component.getState() != saved))
                finding ("the held state did not restore as before");
        }

        Bytes state;
        vst3door::Component component;
        Bytes saved;
    };

    Holder* held = nullptr;
    Holder* reference = nullptr;

    uint32_t littleEndian (const uint8_t* p, int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (uint32_t) p[i] << (8 * i);
        return v;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // These components live for the whole run, as in a host with the plug-in on a track: JUCE and
    // the wrapper's message thread stay up between the fresh ones.
    static auto* host = new vst3door::Component();
    juce::ignoreUnused (host);

    const auto state = makeHeldState();
    held = new Holder (state);
    reference = new Holder (state);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const bool chosenStream = size >= 8 && data[0] == 'R' && data[1] == 'D';
    const vst3door::Bytes input (reinterpret_cast<const char*> (data) + (chosenStream ? 8 : 0), size - (chosenStream ? 8 : 0));

    // 1. Into an instance that holds a known state.
    held->hold();
    Steinberg::tresult result;
    bool mustRefuse = false;

    if (chosenStream)
    {
        const auto flags = data[2];
        const auto position = (Steinberg::int64) littleEndian (data + 5, 3);
        const auto length = (Steinberg::int64) input.size();

        vst3door::StreamBehaviour b;
        b.maxPerRead = (Steinberg::int32) littleEndian (data + 3, 2);
        b.sizeable = (flags & 1) != 0;

        if ((flags & 2) != 0)
            b.claimedSize = position;

        if ((flags & 4) != 0)
        {
            b.errorAt = position;
            b.keepsBytes = (flags & 8) != 0;

            // A read that fails before the end refuses the state; one at the end is the end only
            // when the stream gave that size.
            const auto givenSize = b.sizeable ? b.claimedSize.value_or (length) : (Steinberg::int64) -1;
            mustRefuse = position < length || (position == length && givenSize != length);
        }

        vst3door::Stream stream (input, b);
        result = held->component.setState (stream);
    }
    else
    {
        result = held->component.setState (input);
    }

    const auto heldSave = held->component.getState();

    if (result == Steinberg::kResultFalse && heldSave != held->saved)
        finding ("a refused state changed the instance that held a known state");

    if (mustRefuse && result != Steinberg::kResultFalse)
        finding ("a stream whose read failed before its end was not refused");

    if (chosenStream && ! mustRefuse)
    {
        reference->hold();
        const auto referenceResult = reference->component.setState (input);

        if (referenceResult != result || reference->component.getState() != heldSave)
            finding ("the state read through the host's stream differs from the same bytes read at once");
    }

    // 2. Into fresh components, and their save into another.
    const auto first = restoredAndSaved (input);

    if (first.empty())
        finding ("a component saved nothing");

    const auto second = restoredAndSaved (first);

    if (second != first)
    {
        std::fprintf (stderr, "first save:  %zu bytes\n%.*s\nsecond save: %zu bytes\n%.*s\n",
                      first.size(), (int) std::min (first.size(), (size_t) 4096), first.data(),
                      second.size(), (int) std::min (second.size(), (size_t) 4096), second.data());
        finding ("restoring a saved state into a fresh component and saving again gives another state");
    }

    return 0;
}
