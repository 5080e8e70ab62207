// libFuzzer target: whole component states through the plug-in's VST3 door, as a host hands them
// over: JUCE's VST3 wrapper (IComponent::setState, with the processor behind it) takes the
// input as it is, our block and whatever trailer and framing it carries.
//
// For every input:
//   1. A fresh component takes it and is saved (getState): S1.
//   2. Another fresh component takes S1 and is saved: that must be S1 again. Whatever the door
//      admits is saved so that it reopens unchanged.
// A crash, a sanitizer report, a hang (libFuzzer's -timeout), memory past -rss_limit_mb or an
// exception leaving setState (the host would terminate) is a finding too.

#include "../cpp/vst3/Vst3Door.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
    [[noreturn]] void finding (const char* what)
    {
        std::fprintf (stderr, "\n*** VST3 door fuzz finding: %s\n", what);
        std::abort();
    }

    vst3door::Bytes restoredAndSaved (const vst3door::Bytes& state)
    {
        vst3door::Component component;

        if (! component.isValid())
            finding ("the factory made no component");

        component.setState (state);
        return component.getState();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // One component lives for the whole run, as in a host with the plug-in on a track: JUCE and
    // the wrapper's message thread stay up between the fresh ones.
    static auto* host = new vst3door::Component();
    juce::ignoreUnused (host);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const vst3door::Bytes input (reinterpret_cast<const char*> (data), size);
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
