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

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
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

        /** Hands a host's stream over as one component state. */
        Steinberg::tresult setState (Steinberg::IBStream& stream)
        {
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

    /** How a host's stream hands its bytes out. */
    struct StreamBehaviour
    {
        /** At most this many bytes a read (0: as many as asked). */
        Steinberg::int32 maxPerRead = 0;

        /** Offers ISizeableStream, with the true size or the one given here. */
        bool sizeable = false;
        std::optional<Steinberg::int64> claimedSize;

        /** The read that would hand out the byte at this position (or that starts there, at the
            stream's end too) fails; with keepsBytes it still hands out the bytes before it. */
        std::optional<Steinberg::int64> errorAt;
        bool keepsBytes = false;
    };

    /** A host's IBStream over the given bytes, followed by generated ones up to its length (so
        that the host holds none of a long stream), behaving as told. It counts the bytes it has
        handed out in all reads, and fails every read once that count passes failPast: a reader
        that reads far too much then fails the test instead of the machine. Lives on the stack:
        its references are counted but never free it. */
    class Stream  : public Steinberg::IBStream,
                    public Steinberg::ISizeableStream
    {
    public:
        Stream (Bytes bytes, StreamBehaviour b, Steinberg::int64 totalLength = -1)
            : data (std::move (bytes)), behaviour (b),
              length (totalLength >= 0 ? totalLength : (Steinberg::int64) data.size())
        {
        }

        Steinberg::int64 handedOut = 0;
        Steinberg::int64 failPast = std::numeric_limits<Steinberg::int64>::max();

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
        {
            using namespace Steinberg;

            if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            {
                addRef();
                *obj = static_cast<IBStream*> (this);
                return kResultOk;
            }

            if (behaviour.sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            {
                addRef();
                *obj = static_cast<ISizeableStream*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
        Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }

        Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
        {
            using namespace Steinberg;

            if (numBytesRead != nullptr)
                *numBytesRead = 0;

            if (numBytes < 0 || buffer == nullptr || handedOut > failPast)
                return kInvalidArgument;

            auto n = std::min ((int64) numBytes, std::max ((int64) 0, length - position));

            if (behaviour.maxPerRead > 0)
                n = std::min (n, (int64) behaviour.maxPerRead);

            auto status = kResultOk;

            if (const auto e = behaviour.errorAt; e.has_value() && (position == *e || (position < *e && position + n > *e)))
            {
                status = kResultFalse;
                n = behaviour.keepsBytes ? std::max ((int64) 0, *e - position) : 0;
            }

            auto* out = static_cast<char*> (buffer);
            const auto fromData = std::clamp ((int64) data.size() - position, (int64) 0, n);
            std::memcpy (out, data.data() + std::min ((int64) data.size(), position), (size_t) fromData);
            std::memset (out + fromData, 'x', (size_t) (n - fromData));

            position += n;
            handedOut += n;

            if (numBytesRead != nullptr)
                *numBytesRead = (int32) n;

            return status;
        }

        Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override  { return Steinberg::kNotImplemented; }

        Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
        {
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : length;
            const auto next = base + pos;

            if (next < 0)
                return Steinberg::kInvalidArgument;

            position = next;

            if (result != nullptr)
                *result = position;

            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
        {
            if (pos == nullptr)
                return Steinberg::kInvalidArgument;

            *pos = position;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
        {
            size = behaviour.claimedSize.value_or (length);
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override  { return Steinberg::kNotImplemented; }

        JUCE_DECLARE_NON_COPYABLE (Stream)

    private:
        Bytes data;
        StreamBehaviour behaviour;
        Steinberg::int64 length = 0;
        Steinberg::int64 position = 0;
        int references = 1;
    };
}
