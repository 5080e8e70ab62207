#pragma once

// The plug-in's VST3 door as a host meets it: JUCE's VST3 wrapper with the processor behind it,
// built into the program that uses it (the tests, the fuzz target) instead of loaded from the
// plug-in's module. A host creates the component through the module's factory, initialises it
// and hands it whole component states as streams (IComponent::setState); getState gives what
// it would save in a project.

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <cstring>
#include <string>

namespace vst3door
{
    using Bytes = std::string;

    /** One component of the plug-in, created through the module's factory and initialised as
        a host does; terminated and released when it goes. */
    class Component
    {
    public:
        Component()
        {
            auto* factory = GetPluginFactory();

            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                Steinberg::PClassInfo info;

                if (factory->getClassInfo (i, &info) == Steinberg::kResultOk
                    && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    void* object = nullptr;

                    if (factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) == Steinberg::kResultOk)
                        component = static_cast<Steinberg::Vst::IComponent*> (object);

                    break;
                }
            }

            factory->release();

            if (component != nullptr)
                component->initialize (nullptr);
        }

        ~Component()
        {
            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        bool isValid() const noexcept { return component != nullptr; }

        /** Hands the bytes over as one component state. */
        Steinberg::tresult setState (const Bytes& state)
        {
            Steinberg::MemoryStream stream (const_cast<char*> (state.data()), (Steinberg::TSize) state.size());
            return component->setState (&stream);
        }

        /** The component state the wrapper writes (the processor's block and JUCE's trailer). */
        Bytes getState()
        {
            Steinberg::MemoryStream stream;

            if (component->getState (&stream) != Steinberg::kResultOk)
                return {};

            return { stream.getData(), (size_t) stream.getSize() };
        }

        JUCE_DECLARE_NON_COPYABLE (Component)

    private:
        Steinberg::Vst::IComponent* component = nullptr;
    };

    /** A component state as JUCE's wrapper frames it: the plug-in's block, a 64-bit zero, the
        private data, the private data's 64-bit size and "JUCEPrivateData". */
    inline Bytes withTrailer (const Bytes& block, const Bytes& privateData)
    {
        juce::MemoryOutputStream out;
        out.write (block.data(), block.size());
        out.writeInt64 (0);
        out.write (privateData.data(), privateData.size());
        out.writeInt64 ((juce::int64) privateData.size());
        out << "JUCEPrivateData";
        return { static_cast<const char*> (out.getData()), out.getDataSize() };
    }
}
