// The built "Halvane Quenza.vst3" as a host sees it: loaded through JUCE's VST3 hosting, driven
// only through the plug-in's VST3 interfaces (parameters, bus arrangements, process calls,
// component state and the latency it reports back to the host).

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace
{
    constexpr double defaultRate = 48000.0;
    constexpr int blockSize = 512;

    //==============================================================================
    // A host learns of a new latency from a restart request that the plug-in posts from its
    // own message thread; this one is the host's message thread, so it has to pump its queue.
    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    const juce::PluginDescription& pluginDescription()
    {
        static const auto description = []
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, QUENZA_VST3_BUNDLE);
            return types.isEmpty() ? juce::PluginDescription() : *types.getFirst();
        }();

        return description;
    }

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double rate = defaultRate)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (pluginDescription(), rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    //==============================================================================
    // The page's state record, as the plug-in keeps it verbatim in its saved block.
    juce::String stateJson (const char* phaseMode, const char* firQuality = "medium", bool safeHeadroom = true)
    {
        return juce::String (R"({"version":1,"profileName":"Host room","profileAt":"2026-06-18T19:40:00.000Z",)"
                             R"("bypass":false,"correctionPct":65,"delayLeftMs":0,"delayRightMs":0,"outputDb":0,)"
                             R"("phaseMode":"$phase","firQuality":"$quality","safeHeadroom":$headroom,"bands":[)"
                             R"({"id":"b1","freqHz":100,"gainDb":-6,"q":2,"type":"bell","stereo":"stereo","on":true},)"
                             R"({"id":"b2","freqHz":2500,"gainDb":-4,"q":1.5,"type":"bell","stereo":"stereo","on":true},)"
                             R"({"id":"b3","freqHz":8000,"gainDb":-3,"q":0.7,"type":"highshelf","stereo":"stereo","on":true}]})")
            .replace ("$phase", phaseMode)
            .replace ("$quality", firQuality)
            .replace ("$headroom", safeHeadroom ? "true" : "false");
    }

    // The plug-in's own saved block: JUCE's binary XML of the parameter tree with the record.
    juce::MemoryBlock processorBlock (const juce::String& profileJson, const juce::String& profileName = {})
    {
        juce::XmlElement root ("QUENZA");
        root.setAttribute ("profileJson", profileJson);
        root.setAttribute ("profileName", profileName);

        for (auto [id, value] : { std::pair { "bypass", "0.0" }, { "correction", "65.0" }, { "delayL", "0.0" },
                                  { "delayR", "0.0" }, { "output", "0.0" } })
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    // JUCE's VST3 hosting keeps a plug-in's state as binary XML holding the component's
    // stream, encoded with MemoryBlock's base-64 form, under "IComponent".
    juce::MemoryBlock hostBlock (const juce::MemoryBlock& componentState)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    }

    void restore (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
    {
        const auto block = hostBlock (componentState);
        plugin.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock saved, component;
        plugin.getStateInformation (saved);

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
            if (const auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        return component;
    }

    // The plug-in's block inside the component's stream; the wrapper's private data that
    // follows it lies past the length the block gives for its XML, so the reader ignores it.
    std::unique_ptr<juce::XmlElement> savedTree (juce::AudioPluginInstance& plugin)
    {
        const auto component = componentState (plugin);
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    juce::String savedText (juce::AudioPluginInstance& plugin)
    {
        const auto tree = savedTree (plugin);
        return tree != nullptr ? tree->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
    }

    // The host's bypass as the wrapper keeps it in the component's stream: its private data
    // (a ValueTree) before the data's 64-bit size and the identifier "JUCEPrivateData".
    bool wrapperBypassed (const juce::MemoryBlock& component)
    {
        const size_t identifier = 15;

        if (component.getSize() < identifier + 8)
            return false;

        juce::int64 size = 0;
        component.copyTo (&size, (int) (component.getSize() - identifier - 8), 8);

        if (size <= 0 || (size_t) size > component.getSize() - identifier - 8)
            return false;

        const auto* data = static_cast<const char*> (component.getData()) + component.getSize() - identifier - 8 - (size_t) size;
        return (bool) juce::ValueTree::readFromData (data, (size_t) size).getProperty ("Bypass", false);
    }

    juce::String savedParameter (const juce::XmlElement& tree, const char* id)
    {
        for (auto* child : tree.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child->getStringAttribute ("value");

        return {};
    }

    //==============================================================================
    class HostedPlugin  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_FALSE (pluginDescription().fileOrIdentifier.isEmpty()) << "no plug-in in " << QUENZA_VST3_BUNDLE;
            plugin = loadPlugin();
            ASSERT_NE (plugin, nullptr);
        }

        juce::AudioProcessorParameter& parameter (int index) { return *plugin->getParameters()[index]; }
        juce::AudioProcessorParameter& correction()          { return parameter (1); }
        juce::AudioProcessorParameter& delayL()              { return parameter (2); }
        juce::AudioProcessorParameter& delayR()              { return parameter (3); }

        // A host that knows no ranges sets a value through the plug-in's own text conversion.
        static void setText (juce::AudioProcessorParameter& p, const juce::String& text)
        {
            p.setValueNotifyingHost (p.getValueForText (text));
        }

        int channels() const { return juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()); }

        void prepare (double rate = defaultRate) { plugin->prepareToPlay (rate, blockSize); }

        void processSilence()
        {
            juce::AudioBuffer<float> buffer (channels(), blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
        }

        // Runs silence in short bursts with time in between, so that the plug-in's kernel
        // designer and its glides reach the state last set.
        void settle()
        {
            for (int i = 0; i < 50; ++i)
            {
                processSilence();
                pumpMessages (8);
            }
        }

        int reportedLatency (int expected)
        {
            for (int waited = 0; waited < 3000 && plugin->getLatencySamples() != expected; waited += 5)
                pumpMessages (5);

            return plugin->getLatencySamples();
        }

        // Output of every channel for a unit impulse at the first sample of the first block.
        std::vector<std::vector<float>> impulseResponse (int length)
        {
            const auto numChannels = channels();
            std::vector<std::vector<float>> out ((size_t) numChannels);
            juce::AudioBuffer<float> buffer (numChannels, blockSize);
            juce::MidiBuffer midi;

            for (int done = 0; done < length; done += blockSize)
            {
                buffer.clear();

                if (done == 0)
                    for (int ch = 0; ch < numChannels; ++ch)
                        buffer.setSample (ch, 0, 1.0f);

                plugin->processBlock (buffer, midi);

                for (int ch = 0; ch < numChannels; ++ch)
                    out[(size_t) ch].insert (out[(size_t) ch].end(), buffer.getReadPointer (ch),
                                             buffer.getReadPointer (ch) + blockSize);
            }

            return out;
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    void expectDelayedImpulse (const std::vector<float>& y, int delay)
    {
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR (y[n], n == (size_t) delay ? 1.0f : 0.0f, 1.0e-4f) << "sample " << n;
    }

    //==============================================================================
    TEST_F (HostedPlugin, ListsItsParametersWithNamesRangesDefaultsAndLabels)
    {
        struct Expected { const char* name; const char* label; const char* low; const char* high;
                          const char* byDefault; float defaultValue; bool discrete; };

        const Expected expected[] {
            { "Bypass",     "",   "Off",    "On",     "Off",   0.0f,          true },
            { "Correction", "%",  "0",      "100",    "65",    0.65f,         false },
            { "Delay L",    "ms", "0.000",  "20.000", "0.000", 0.0f,          false },
            { "Delay R",    "ms", "0.000",  "20.000", "0.000", 0.0f,          false },
            { "Output",     "dB", "-24.0",  "12.0",   "0.0",   24.0f / 36.0f, false },
        };

        const auto& params = plugin->getParameters();
        ASSERT_EQ (params.size(), 6);   // the five and the wrapper's own bypass

        for (int i = 0; i < 5; ++i)
        {
            const auto& e = expected[i];
            auto& p = *params[i];
            SCOPED_TRACE (e.name);
            EXPECT_EQ (p.getName (128), e.name);
            EXPECT_EQ (p.getLabel(), e.label);
            EXPECT_EQ (p.getText (0.0f, 128), e.low);
            EXPECT_EQ (p.getText (1.0f, 128), e.high);
            EXPECT_NEAR (p.getDefaultValue(), e.defaultValue, 1.0e-6f);
            EXPECT_EQ (p.getText (p.getDefaultValue(), 128), e.byDefault);
            EXPECT_NEAR (p.getValue(), e.defaultValue, 1.0e-6f);
            EXPECT_EQ (p.isDiscrete(), e.discrete);
            EXPECT_TRUE (p.isAutomatable());
        }

        // Values between the steps read back on the steps.
        EXPECT_EQ (correction().getText (correction().getValueForText ("42.4"), 128), "42");
        EXPECT_EQ (delayL().getText (delayL().getValueForText ("12.3456"), 128), "12.346");

        auto* hostBypass = plugin->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        EXPECT_EQ (hostBypass, params[5]);
        EXPECT_EQ (hostBypass->getName (128), "Bypass");
        EXPECT_EQ (hostBypass->getValue(), 0.0f);
    }

    //==============================================================================
    TEST_F (HostedPlugin, AcceptsMonoAndStereoAndRefusesOtherLayouts)
    {
        using Set = juce::AudioChannelSet;
        struct Case { const char* name; Set in, out; bool accepted; };

        const Case cases[] {
            { "mono to mono",          Set::mono(),     Set::mono(),     true },
            { "stereo to stereo",      Set::stereo(),   Set::stereo(),   true },
            { "mono to stereo",        Set::mono(),     Set::stereo(),   false },
            { "stereo to mono",        Set::stereo(),   Set::mono(),     false },
            { "5.1 to 5.1",            Set::create5point1(), Set::create5point1(), false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (c.in);
            layout.outputBuses.add (c.out);
            EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);
        }

        // VST3 lets a host switch any bus off, so a disabled input cannot be refused through it:
        // the wrapper keeps the processor's input (which refuses the layout) and feeds it silence.
        {
            juce::AudioProcessor::BusesLayout noInput;
            noInput.inputBuses.add (Set::disabled());
            noInput.outputBuses.add (Set::stereo());
            ASSERT_TRUE (plugin->setBusesLayout (noInput));
            prepare();
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (int i = 0; i < 40; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, blockSize);

                plugin->processBlock (buffer, midi);
            }

            EXPECT_EQ (buffer.getMagnitude (0, blockSize), 0.0f);
            plugin->releaseResources();
        }

        // An accepted layout runs: mono in and out delays by the delay line's 15 samples.
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (Set::mono());
        mono.outputBuses.add (Set::mono());
        ASSERT_TRUE (plugin->setBusesLayout (mono));
        prepare();
        ASSERT_EQ (channels(), 1);
        settle();
        expectDelayedImpulse (impulseResponse (blockSize)[0], 15);
    }

    //==============================================================================
    TEST_F (HostedPlugin, ReportsTheLatencyOfItsStateAfterTheFirstBlock)
    {
        struct Case { double rate; const char* phaseMode; const char* delayL; const char* delayR; int latency; };

        const Case cases[] {
            {  48000.0, "minimum", "0",     "0",  15 },
            {  48000.0, "minimum", "0",     "20", 975 },
            {  48000.0, "linear",  "0",     "0",  9231 },    // 15 + 16384 / 2 + 1024
            { 176400.0, "minimum", "18.75", "0",  3322 },    // 3322.5, rounded to even
            {  44100.0, "minimum", "15",    "0",  677 },     // 15 ms is 15.000000953674316 as a float
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.rate) + " Hz, " + c.phaseMode + ", " + c.delayL + " / " + c.delayR + " ms");
            plugin = loadPlugin (c.rate);
            ASSERT_NE (plugin, nullptr);
            restore (*plugin, processorBlock (stateJson (c.phaseMode)));
            setText (delayL(), c.delayL);
            setText (delayR(), c.delayR);
            prepare (c.rate);

            pumpMessages (50);
            EXPECT_EQ (plugin->getLatencySamples(), 0) << "before the first block";

            processSilence();
            EXPECT_EQ (reportedLatency (c.latency), c.latency);
        }
    }

    //==============================================================================
    TEST_F (HostedPlugin, AnImpulseComesOutAtTheReportedLatencyInBothPhaseModes)
    {
        for (const auto* phaseMode : { "minimum", "linear" })
        {
            SCOPED_TRACE (phaseMode);
            const bool linear = juce::String (phaseMode) == "linear";
            plugin = loadPlugin();
            ASSERT_NE (plugin, nullptr);
            restore (*plugin, processorBlock (stateJson (phaseMode)));
            prepare();
            settle();

            const auto latency = reportedLatency (linear ? 9231 : 15);
            ASSERT_EQ (latency, linear ? 9231 : 15);

            const auto y = impulseResponse (latency + 16384 + blockSize);

            for (const auto& channel : y)
            {
                const auto peak = std::max_element (channel.begin(), channel.end(),
                                                    [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ (peak - channel.begin(), latency);
                EXPECT_GT (std::abs (*peak), 0.3f);

                if (linear)
                {
                    // A linear-phase response is symmetric about the reported latency.
                    for (int k = 1; k < 8192; ++k)
                        ASSERT_NEAR (channel[(size_t) (latency - k)], channel[(size_t) (latency + k)], 1.0e-4f) << "k " << k;
                }
                else
                {
                    // A minimum-phase response starts at the reported latency, not before.
                    for (int n = 0; n < latency; ++n)
                        ASSERT_NEAR (channel[(size_t) n], 0.0f, 1.0e-6f) << "sample " << n;
                }
            }

            EXPECT_EQ (y[0], y[1]);
        }
    }

    //==============================================================================
    TEST_F (HostedPlugin, BypassKeepsTheLatencyAndTheDelay)
    {
        // The plug-in's own "bypass" and the host's bypass, through the wrapper's parameter.
        for (const bool byHost : { false, true })
        {
            for (const auto* phaseMode : { "minimum", "linear" })
            {
                SCOPED_TRACE (juce::String (byHost ? "host bypass, " : "plug-in bypass, ") + phaseMode);
                const bool linear = juce::String (phaseMode) == "linear";
                const int expected = 15 + 48 + (linear ? 9216 : 0);   // delay R 1 ms at 48 kHz

                plugin = loadPlugin();
                ASSERT_NE (plugin, nullptr);
                restore (*plugin, processorBlock (stateJson (phaseMode)));
                setText (delayR(), "1");
                prepare();
                processSilence();
                ASSERT_EQ (reportedLatency (expected), expected);

                auto& bypass = byHost ? *plugin->getBypassParameter() : parameter (0);
                bypass.setValueNotifyingHost (1.0f);
                settle();
                pumpMessages (100);
                EXPECT_EQ (plugin->getLatencySamples(), expected);

                // Both channels take the larger delay: the input comes out whole at the latency.
                const auto y = impulseResponse (expected + 4 * blockSize);
                expectDelayedImpulse (y[0], expected);
                expectDelayedImpulse (y[1], expected);
            }
        }
    }

    //==============================================================================
    TEST_F (HostedPlugin, SavedStateSurvivesARoundTripThroughTheHost)
    {
        const auto json = stateJson ("linear", "high", false);
        restore (*plugin, processorBlock (json, "Studio A"));
        setText (correction(), "80");
        setText (delayL(), "2.5");
        prepare();
        processSilence();

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);

        auto expectSavedState = [&] (juce::AudioPluginInstance& p)
        {
            const auto tree = savedTree (p);
            ASSERT_NE (tree, nullptr);
            EXPECT_EQ (tree->getStringAttribute ("profileJson"), json);
            EXPECT_EQ (tree->getStringAttribute ("profileName"), "Studio A");
            EXPECT_EQ (savedParameter (*tree, "correction").getFloatValue(), 80.0f);
            EXPECT_EQ (savedParameter (*tree, "delayL").getFloatValue(), 2.5f);
            EXPECT_EQ (savedParameter (*tree, "output").getFloatValue(), 0.0f);
        };

        expectSavedState (*plugin);

        // A second instance restored from the host's block runs the same state: linear phase
        // at the high quality (65536 taps) with the restored delay.
        auto second = loadPlugin();
        ASSERT_NE (second, nullptr);
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        expectSavedState (*second);
        EXPECT_NEAR (second->getParameters()[1]->getValue(), 0.8f, 1.0e-6f);

        plugin = std::move (second);
        prepare();
        processSilence();
        const int expected = 15 + 120 + 32768 + 1024;
        EXPECT_EQ (reportedLatency (expected), expected);
    }

    //==============================================================================
    // Component states to refuse, made from the text of the valid saved tree.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> hostileComponentStates (const juce::String& validTree)
    {
        std::vector<std::pair<juce::String, juce::MemoryBlock>> cases;
        juce::MemoryBlock valid;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (validTree), valid);
        std::mt19937 random (20260618);

        for (const size_t size : { (size_t) 1, (size_t) 8, (size_t) 9, (size_t) 64, (size_t) 4096, (size_t) 100000 })
        {
            juce::MemoryBlock garbage (size);

            for (size_t i = 0; i < size; ++i)
                garbage[i] = (char) (random() & 0xff);

            cases.emplace_back ("random " + juce::String ((int) size), garbage);

            // The same behind a valid header and a length that fits.
            juce::MemoryOutputStream headed;
            headed.writeInt (0x21324356);
            headed.writeInt ((int) size);
            headed.write (garbage.getData(), size);
            cases.emplace_back ("random after a header " + juce::String ((int) size), headed.getMemoryBlock());
        }

        for (const size_t size : { (size_t) 4, (size_t) 8, (size_t) 9, valid.getSize() / 2, valid.getSize() - 2 })
            cases.emplace_back ("truncated to " + juce::String ((int) size), juce::MemoryBlock (valid.getData(), size));

        for (const auto length : { 0x7fffffff, (int) 0x80000000, 0 })
        {
            auto bad = valid;
            bad.copyFrom (&length, 4, 4);
            cases.emplace_back ("length field " + juce::String (length), bad);
        }

        auto xmlBlock = [] (const juce::String& text)
        {
            juce::MemoryOutputStream out;
            out.writeInt (0x21324356);
            out.writeInt ((int) text.getNumBytesAsUTF8());
            out << text;
            out.writeByte (0);
            return out.getMemoryBlock();
        };

        const int depth = 100000;
        cases.emplace_back ("deeply nested XML", xmlBlock ("<QUENZA>" + juce::String::repeatedString ("<a>", depth)
                                                           + juce::String::repeatedString ("</a>", depth) + "</QUENZA>"));
        cases.emplace_back ("unclosed nested XML", xmlBlock (juce::String::repeatedString ("<a>", depth)));
        cases.emplace_back ("huge block", xmlBlock ("<QUENZA profileJson=\"" + juce::String::repeatedString ("x", 20 * 1024 * 1024) + "\"/>"));
        cases.emplace_back ("XML that is not a tree", xmlBlock ("<?xml version=\"1.0\"?>"));

        // The wrapper's private-data trailer with a size that reaches outside the block.
        for (const juce::int64 privateSize : { (juce::int64) 0x80000000, (juce::int64) 1000, (juce::int64) -1 })
        {
            juce::MemoryOutputStream out;
            out << "1234567";
            out.writeInt64 (privateSize);
            out << "JUCEPrivateData";
            cases.emplace_back ("private data size " + juce::String (privateSize), out.getMemoryBlock());
        }

        // The same trailer after a block long enough for its framing: no plug-in state, the
        // wrapper's zero and its private data as it writes them, and a size one byte more than
        // the private data holds (the block less the framing, plus one). Unpatched, the wrapper
        // read its private data from one byte early (an empty tree: the host's bypass went off)
        // and handed the plug-in a size of -1.
        {
            juce::MemoryOutputStream privateData;
            juce::ValueTree ("JUCEPrivateData").setProperty ("Bypass", true, nullptr).writeToStream (privateData);
            juce::MemoryOutputStream out;
            out.writeInt64 (0);
            out << privateData.getMemoryBlock();
            out.writeInt64 ((juce::int64) privateData.getDataSize() + 1);
            out << "JUCEPrivateData";
            cases.emplace_back ("private data size one byte more than the block holds", out.getMemoryBlock());
        }

        // Valid trees holding the parameters as they are, with "profileJson" texts to refuse.
        const auto withProfile = [&] (const juce::String& text)
        {
            auto tree = juce::parseXML (validTree);
            tree->setAttribute ("profileJson", text);
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*tree, block);
            return block;
        };

        cases.emplace_back ("profileJson garbage", withProfile ("{\"bands\": [1, 2"));
        cases.emplace_back ("profileJson not an object", withProfile ("[1, 2, 3]"));
        cases.emplace_back ("profileJson without bands", withProfile ("{\"version\": 1, \"phaseMode\": \"minimum\"}"));
        cases.emplace_back ("profileJson deeply nested", withProfile ("{\"bands\":" + juce::String::repeatedString ("[", 200000)
                                                                     + juce::String::repeatedString ("]", 200000) + "}"));
        cases.emplace_back ("profileJson huge", withProfile ("{\"version\":1,\"bands\":[],\"profileName\":\""
                                                             + juce::String::repeatedString ("y", 4 * 1024 * 1024) + "\"}"));
        return cases;
    }

    TEST_F (HostedPlugin, RefusesRandomAndHostileBlocksWithNothingChanged)
    {
        restore (*plugin, processorBlock (stateJson ("linear", "low"), "Kept"));
        setText (correction(), "72");
        setText (delayR(), "3");

        // The host bypasses the plug-in too, which the wrapper keeps in its private data.
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
        prepare();
        processSilence();
        const int expected = 15 + 144 + 2048 + 1024;
        ASSERT_EQ (reportedLatency (expected), expected);
        plugin->releaseResources();

        const auto before = savedText (*plugin);
        ASSERT_TRUE (before.contains ("Kept"));
        const auto beforeComponent = componentState (*plugin);
        ASSERT_TRUE (wrapperBypassed (beforeComponent));

        auto refused = [&] (const juce::String& name, const juce::MemoryBlock& hostState)
        {
            SCOPED_TRACE (name);
            plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
            EXPECT_EQ (savedText (*plugin), before);
            EXPECT_NEAR (correction().getValue(), 0.72f, 1.0e-6f);
            const auto component = componentState (*plugin);
            EXPECT_TRUE (component == beforeComponent) << "the wrapper's private data changed; bypassed: "
                                                       << wrapperBypassed (component);
        };

        // Blocks a host hands over as they are, and component states inside a host's block.
        juce::MemoryBlock garbage (4096);
        std::mt19937 random (7);
        for (auto& b : garbage) b = (char) (random() & 0xff);
        refused ("random host block", garbage);
        refused ("host block of another kind", hostBlock ({}));

        for (const auto& [name, component] : hostileComponentStates (before))
            refused (name, hostBlock (component));

        // The engine still runs the state it had.
        prepare();
        processSilence();
        EXPECT_EQ (reportedLatency (expected), expected);
    }

    //==============================================================================
    // The plug-in's window, as a host shows it: the host's window around the plug-in's view,
    // on a display with a window manager. What the page does is seen only from outside: the
    // window's pixels, the pointer (xdotool) and the plug-in's parameters, state and output.
    struct CommandResult
    {
        bool finished = false;
        int exitCode = -1;
        juce::String output;
    };

    CommandResult runCommand (const juce::StringArray& args, int timeoutMs = 10000)
    {
        juce::ChildProcess process;
        CommandResult result;

        if (! process.start (args))
            return result;

        result.output = process.readAllProcessOutput();
        result.finished = process.waitForProcessToFinish (timeoutMs);

        if (! result.finished)
            process.kill();
        else
            result.exitCode = (int) process.getExitCode();

        return result;
    }

    // ImageMagick's geometry of a rectangle of the screen.
    juce::String cropOf (juce::Rectangle<int> area)
    {
        return juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
             + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY());
    }

    // Writes part of the screen to a picture file.
    void grabScreen (juce::Rectangle<int> area, const juce::File& file)
    {
        runCommand ({ "import", "-silent", "-window", "root", "-crop", cropOf (area), "+repage", file.getFullPathName() });
    }

    // How many colours the screen shows in a rectangle: 1 for a blank area.
    int coloursOnScreen (juce::Rectangle<int> area)
    {
        const auto r = runCommand ({ "sh", "-c", "import -silent -window root -crop " + cropOf (area) + " +repage png:- | identify -format %k -" });
        return r.finished && r.exitCode == 0 ? r.output.trim().getIntValue() : 0;
    }

    // Keeps a screenshot of part of the screen in the test output folder.
    void saveScreenshot (juce::Rectangle<int> area, const juce::String& name)
    {
        const juce::File folder (QUENZA_HOST_OUTPUT_DIR);
        folder.createDirectory();
        grabScreen (area, folder.getChildFile (name));
    }

    // Where the page's controls lie in a window of each size (tests/host/page-layout.js reads
    // them from the same page in WebKitGTK's MiniBrowser), as offsets inside the plug-in's view.
    juce::var pageLayout (const juce::StringArray& sizes)
    {
        const juce::TemporaryFile out (".json");
        juce::StringArray args { "node", juce::String (QUENZA_HOST_SOURCE_DIR) + "/page-layout.js", out.getFile().getFullPathName() };
        args.addArray (sizes);
        const auto r = runCommand (args, 60000);
        EXPECT_TRUE (r.finished && r.exitCode == 0) << "page-layout.js: " << r.output;
        return juce::JSON::parse (out.getFile().loadFileAsString());
    }

    // The correction the page draws for a state record, at the given frequencies, from the
    // page's own response function (tests/host/page-response.js).
    juce::var pageResponse (const juce::String& stateJson, double rate, const std::vector<double>& freqs)
    {
        const juce::TemporaryFile state (".json");
        state.getFile().replaceWithText (stateJson);
        juce::StringArray args { "node", juce::String (QUENZA_HOST_SOURCE_DIR) + "/page-response.js",
                                 state.getFile().getFullPathName(), juce::String (rate) };
        for (auto f : freqs)
            args.add (juce::String (f, 6));
        const auto r = runCommand (args, 20000);
        EXPECT_TRUE (r.finished && r.exitCode == 0) << "page-response.js: " << r.output;
        return juce::JSON::parse (r.output);
    }

    // The magnitude in dB of a response at one frequency.
    double magnitudeDb (const std::vector<float>& h, double freqHz, double rate)
    {
        const auto w = juce::MathConstants<double>::twoPi * freqHz / rate;
        double re = 0.0, im = 0.0;

        for (size_t n = 0; n < h.size(); ++n)
        {
            re += h[n] * std::cos (w * (double) n);
            im -= h[n] * std::sin (w * (double) n);
        }

        return 10.0 * std::log10 (re * re + im * im);
    }

    // A fingerprint of part of the screen: the same pixels give the same text.
    juce::String pixelsOnScreen (juce::Rectangle<int> area)
    {
        return runCommand ({ "sh", "-c", "import -silent -window root -crop " + cropOf (area) + " +repage rgb:- | md5sum" }).output.trim();
    }

    // Processes of this host's web views: JUCE starts a helper per view (its command line names
    // the entry point it runs), and WebKit starts its own processes as the helper's children.
    struct ProcessInfo { int pid, parent; char state; juce::String args; };

    std::vector<ProcessInfo> processList()
    {
        std::vector<ProcessInfo> list;
        const auto r = runCommand ({ "ps", "-eo", "pid=,ppid=,stat=,args=" });

        for (const auto& line : juce::StringArray::fromLines (r.output))
        {
            auto fields = juce::StringArray::fromTokens (line.trim(), " ", {});
            fields.removeEmptyStrings();

            if (fields.size() >= 4)
                list.push_back ({ fields[0].getIntValue(), fields[1].getIntValue(), (char) fields[2][0],
                                  line.fromFirstOccurrenceOf (fields[2], false, false).trim() });
        }

        return list;
    }

    // A variable of a process's environment, or nothing when it cannot be read.
    juce::String environmentOf (int pid, const std::string& name)
    {
        std::ifstream environment ("/proc/" + std::to_string (pid) + "/environ", std::ios::binary);

        for (std::string entry; std::getline (environment, entry, '\0');)
            if (entry.size() > name.size() && entry.compare (0, name.size(), name) == 0 && entry[name.size()] == '=')
                return juce::String (entry.substr (name.size() + 1));

        return {};
    }

    // Only the helpers of this run count (they have its home folder, see main, as its child hosts
    // do): window tests of the same build may run side by side.
    std::set<int> webViewProcesses()
    {
        std::set<int> helpers, found;
        const auto list = processList();
        const juce::String home (std::getenv ("HOME"));

        for (const auto& p : list)
            if (p.args.contains ("juce_gtkWebkitMain") && p.args.contains (QUENZA_VST3_BUNDLE) && environmentOf (p.pid, "HOME") == home)
                helpers.insert (p.pid);

        for (const auto& p : list)
            if (p.state != 'Z' && (helpers.count (p.pid) > 0 || helpers.count (p.parent) > 0))
                found.insert (p.pid);

        return found;
    }

    juce::String describe (const std::set<int>& pids)
    {
        juce::String text;

        for (const auto& p : processList())
            if (pids.count (p.pid) > 0)
                text << p.pid << " (parent " << p.parent << ", " << p.state << "): " << p.args << "\n";

        return text;
    }

    // Those of the given processes that still run (a reaped or zombie process does not).
    std::set<int> stillRunning (const std::set<int>& pids)
    {
        std::set<int> running;

        for (const auto& p : processList())
            if (p.state != 'Z' && pids.count (p.pid) > 0)
                running.insert (p.pid);

        return running;
    }

    // What the helpers could leave behind: their copies in the temporary folder, and the cache
    // and storage folders that WebKit names after the program it runs in.
    juce::StringArray helperFiles()
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        juce::StringArray paths;

        for (const auto& folder : { juce::File::getSpecialLocation (juce::File::tempDirectory),
                                    home.getChildFile (".cache"), home.getChildFile (".local/share") })
            for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*juce_linux_subprocess*"))
                paths.add (f.getFullPathName());

        paths.sort (false);
        return paths;
    }

    // The web-view helpers that this process started itself (WebKit's own processes are their
    // children), not those of a child host.
    std::set<int> ownHelpers()
    {
        std::set<int> pids;

        for (const auto& p : processList())
            if (p.parent == (int) getpid() && p.state != 'Z' && p.args.contains ("juce_gtkWebkitMain"))
                pids.insert (p.pid);

        return pids;
    }

    // A field of a process's /proc/<pid>/stat, counted from 1 as proc(5) does (3 is its state,
    // 4 its parent), or nothing when it has gone.
    juce::String statField (int pid, int field)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        return field >= 3 && field - 3 < fields.size() ? fields[field - 3] : juce::String();
    }

    // A web-view helper that this process started itself and has not been reaped.
    bool isOwnHelper (int pid)
    {
        // Its arguments, each ended by a NUL.
        std::ifstream file ("/proc/" + std::to_string (pid) + "/cmdline", std::ios::binary);
        std::string commandLine ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');

        const auto state = statField (pid, 3);
        return state.isNotEmpty() && state != "Z" && statField (pid, 4).getIntValue() == (int) getpid()
            && commandLine.find ("juce_gtkWebkitMain") != std::string::npos;
    }

    // A process of this run: it has this run's home folder, as every helper and WebKit process of
    // this host and of its child hosts has (see main).
    bool isOfThisRun (int pid)
    {
        return environmentOf (pid, "HOME") == juce::String (std::getenv ("HOME"));
    }

    // A process held from the moment it is found, by a pidfd: a signal sent through it reaches
    // that process or none, also once it has ended, been reaped (the plug-in reaps its helpers at
    // any moment) and its id given to another process, which happens within minutes on a busy
    // machine. It is held only when `isTheOne` still says yes once it is open (the id may have
    // changed hands between the finding and the opening). Where the kernel has no pidfds, the
    // process is known by its id and start time, both checked before every signal.
    class HeldProcess
    {
    public:
        HeldProcess() = default;

        HeldProcess (int pidToHold, std::function<bool (int)> isTheOne)
            : pid (pidToHold), check (std::move (isTheOne))
        {
            fd = (int) syscall (SYS_pidfd_open, pid, 0);
            startTime = statField (pid, 22);

            if (fd < 0 && errno != ENOSYS)
                return;

            if (! check (pid) || startTime.isEmpty())
            {
                release();
                return;
            }

            held = true;
        }

        HeldProcess (HeldProcess&& other) noexcept { swap (other); }
        HeldProcess& operator= (HeldProcess&& other) noexcept { swap (other); return *this; }
        HeldProcess (const HeldProcess&) = delete;
        HeldProcess& operator= (const HeldProcess&) = delete;
        ~HeldProcess() { release(); }

        bool isHeld() const { return held; }

        // Sends the signal to the held process; false when it has ended (or was never held).
        bool signal (int sig) const
        {
            if (! held)
                return false;

            if (fd >= 0)
                return syscall (SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;

            return statField (pid, 22) == startTime && check (pid) && ::kill (pid, sig) == 0;
        }

        // True once the held process has ended (a zombie has), waiting for it up to `timeoutMs`.
        bool hasEnded (int timeoutMs = 0) const
        {
            if (! held)
                return true;

            if (fd >= 0)
            {
                pollfd p { fd, POLLIN, 0 };
                return ::poll (&p, 1, timeoutMs) > 0;
            }

            for (const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;;)
            {
                const auto state = statField (pid, 3);

                if (state.isEmpty() || state == "Z" || statField (pid, 22) != startTime)
                    return true;

                if (juce::Time::getMillisecondCounterHiRes() >= end)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        }

    private:
        void release()
        {
            if (fd >= 0)
                ::close (fd);

            fd = -1;
            held = false;
        }

        void swap (HeldProcess& other) noexcept
        {
            std::swap (pid, other.pid);
            std::swap (fd, other.fd);
            std::swap (held, other.held);
            std::swap (startTime, other.startTime);
            std::swap (check, other.check);
        }

        int pid = -1, fd = -1;
        bool held = false;
        juce::String startTime;
        std::function<bool (int)> check;
    };

    // One of this process's own helpers, held (see ownHelpers).
    HeldProcess holdOwnHelper (int pid)
    {
        return { pid, isOwnHelper };
    }

    // The X window of a JUCE window, as xwininfo and xdotool take it.
    juce::String xWindowId (juce::ComponentPeer& peer)
    {
        return "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer.getNativeHandle());
    }

    // True when a window of the process has been taken into another one's (the host embeds its
    // helper's window in its own).
    bool hasAWindowInsideAnother (int pid)
    {
        for (auto window : juce::StringArray::fromLines (runCommand ({ "xdotool", "search", "--pid", juce::String (pid) }).output))
        {
            window = window.trim();

            if (window.isEmpty() || ! window.containsOnly ("0123456789"))
                continue;

            const auto info = runCommand ({ "xwininfo", "-children", "-id", window }).output;
            const auto parent = info.fromFirstOccurrenceOf ("Parent window id:", false, false).upToFirstOccurrenceOf ("\n", false, false);

            if (parent.isNotEmpty() && ! parent.contains ("(the root window)") && ! parent.contains ("(none)"))
                return true;
        }

        return false;
    }

    // This process's open file descriptors and what each refers to. A pipe or socket is taken by
    // its kind, without its own number: one closed and opened again at the same descriptor is
    // the same descriptor.
    std::vector<std::string> openDescriptors()
    {
        std::vector<std::string> list;
        std::error_code error;

        for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", error))
        {
            auto target = std::filesystem::read_symlink (entry.path(), error).string();

            if (const auto bracket = target.find (":["); bracket != std::string::npos)
                target.resize (bracket);

            list.push_back (entry.path().filename().string() + " -> " + target);
        }

        std::sort (list.begin(), list.end());
        return list;
    }

    // One of the DISABLED_ window tests below, run in a host process of its own, since what it
    // does may end or block that process. Its status is the shell's: 128 plus the signal's
    // number for a host that a signal ended, 137 for one still running after timeoutSeconds.
    // The redirections give the host its standard descriptors (its output goes to the result).
    CommandResult runChildHost (const juce::String& test, int timeoutSeconds, const juce::String& redirections = "2>&1")
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const auto script = "timeout -s KILL " + juce::String (timeoutSeconds) + " \"$0\" --gtest_also_run_disabled_tests"
                            " --gtest_filter=PluginWindow.DISABLED_" + test + " " + redirections + "; echo \"host exit status $?\"";
        auto result = runCommand ({ "sh", "-c", script, self }, (timeoutSeconds + 20) * 1000);
        const auto status = result.output.fromLastOccurrenceOf ("host exit status ", false, false).trim();
        result.exitCode = status.isEmpty() ? -1 : status.getIntValue();
        return result;
    }

    // The lines of a child host's output that report what it measured.
    juce::String measured (const juce::String& output)
    {
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("measured: "))
                lines.add (line);

        return lines.joinIntoString ("\n");
    }

    //==============================================================================
    // On a busy machine a thread that could run may wait a long time for a CPU, and the time a
    // step takes by the clock then says little about what our code did. Linux counts that wait
    // for each thread (the second field of its schedstat, in ns): a span by the clock less the
    // waits for a CPU of the threads it waited on is what the code itself took.

    // The time, in ms, that the thread of a schedstat file has waited for a CPU; -1 when it
    // cannot be read (the thread has gone).
    double waitedForACpuMs (const std::string& schedstat)
    {
        std::ifstream in (schedstat);
        long long onCpuNs = 0, waitingNs = 0;
        return (in >> onCpuNs >> waitingNs) ? (double) waitingNs / 1.0e6 : -1.0;
    }

    double thisThreadWaitedForACpuMs()
    {
        const auto waited = waitedForACpuMs ("/proc/self/task/" + std::to_string ((long) syscall (SYS_gettid)) + "/schedstat");
        return std::max (0.0, waited);
    }

    // A span of the calling thread (the host's message thread in the tests below): how long it
    // took by the clock, and how long apart from the time the thread waited for a CPU.
    struct Span
    {
        double byTheClockMs() const  { return juce::Time::getMillisecondCounterHiRes() - startedAt; }
        double ownMs() const         { return byTheClockMs() - (thisThreadWaitedForACpuMs() - waitedAtStart); }

        double startedAt = juce::Time::getMillisecondCounterHiRes();
        double waitedAtStart = thisThreadWaitedForACpuMs();
    };

    // How long the threads of some processes waited for a CPU while this exists: every few ms it
    // reads the schedstat of each of their threads, keeping the first and last figure of each
    // (a thread's last one is from just before it ended). The thread that makes this is left
    // out, when one of the processes is this one: it counts its own waits with a Span.
    class CpuWaitsOf
    {
    public:
        explicit CpuWaitsOf (std::set<int> pids)
            : processes (std::move (pids)), exceptTask ((int) syscall (SYS_gettid))
        {
            sample();
            sampler = std::thread ([this]
            {
                samplerTask = (int) syscall (SYS_gettid);

                while (! stop)
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                    sample();
                }
            });
        }

        ~CpuWaitsOf()
        {
            stop = true;
            sampler.join();
        }

        // The longest wait of any one of their threads: the threads of a process that ends
        // end side by side, so the process waited about as long as the one that waited most.
        double longestMs()
        {
            const std::lock_guard lock (mutex);
            double longest = 0.0;

            for (const auto& [task, waits] : seen)
                longest = std::max (longest, waits.second - waits.first);

            return longest;
        }

    private:
        void sample()
        {
            for (auto pid : processes)
            {
                std::error_code error;
                const auto tasks = "/proc/" + std::to_string (pid) + "/task";

                for (const auto& entry : std::filesystem::directory_iterator (tasks, error))
                {
                    const auto task = std::atoi (entry.path().filename().c_str());
                    const auto waited = waitedForACpuMs (entry.path().string() + "/schedstat");

                    if (task == exceptTask || task == samplerTask || waited < 0.0)
                        continue;

                    const std::lock_guard lock (mutex);
                    seen.try_emplace (task, waited, waited).first->second.second = waited;
                }
            }
        }

        const std::set<int> processes;
        const int exceptTask;
        std::atomic<int> samplerTask { 0 };
        std::mutex mutex;
        std::map<int, std::pair<double, double>> seen;
        std::atomic<bool> stop { false };
        std::thread sampler;
    };

    class PluginWindow  : public HostedPlugin
    {
    protected:
        void SetUp() override
        {
            HostedPlugin::SetUp();
            ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display";

            // Each test meets a page that has never been opened: no window-size choice left by
            // the one before (the home folder is this run's own, see main).
            const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
            if (home.getFileName().startsWith ("quenza-host-home-"))
                for (const auto* folder : { ".local/share/Halvane Quenza", ".cache/Halvane Quenza" })
                    home.getChildFile (folder).deleteRecursively();
        }

        void TearDown() override { close(); }

        // The host's window is built off the desktop and sized before it is put on screen: a
        // window mapped at JUCE's initial 1 x 1 can be handed that size back by the window
        // manager, and the embedded view then gets a 0 x 0 resize, which X refuses (BadValue).
        juce::AudioProcessorEditor* open()
        {
            auto* editor = plugin->createEditorIfNeeded();

            if (editor == nullptr)
                return nullptr;

            window = std::make_unique<juce::DocumentWindow> ("Plug-in host", juce::Colours::black,
                                                             juce::DocumentWindow::allButtons, false);
            window->setUsingNativeTitleBar (true);
            window->setContentNonOwned (editor, true);
            window->setTopLeftPosition (40, 40);
            window->addToDesktop();
            window->setVisible (true);
            return editor;
        }

        // The window of a host that plays through a room with bands.
        juce::AudioProcessorEditor* openOnARunningRoom()
        {
            restore (*plugin, processorBlock (stateJson ("minimum")));
            prepare();
            settle();
            return open();
        }

        void close()
        {
            if (window != nullptr)
            {
                auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window->getContentComponent());
                window->clearContentComponent();
                window = nullptr;

                delete editor;
            }
        }

        template <typename Condition>
        bool pumpUntil (Condition&& condition, int timeoutMs)
        {
            for (int waited = 0; waited < timeoutMs; waited += 50)
            {
                if (condition())
                    return true;

                pumpMessages (50);
            }

            return condition();
        }

        // Where X shows the host's window (with a native title bar the editor fills it): JUCE's
        // own idea of it misses the frame that the window manager puts around it.
        juce::Rectangle<int> editorOnScreen (const juce::AudioProcessorEditor& editor)
        {
            auto* peer = window->getPeer();

            if (peer == nullptr)
                return editor.getScreenBounds();

            const auto info = runCommand ({ "xwininfo", "-id", xWindowId (*peer) }).output;
            auto field = [&] (const char* name)
            {
                return info.fromFirstOccurrenceOf (name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue();
            };

            if (! info.contains ("Absolute upper-left X:"))
                return editor.getScreenBounds();

            return { field ("Absolute upper-left X:"), field ("Absolute upper-left Y:"), editor.getWidth(), editor.getHeight() };
        }

        // Waits until the window shows the editor at its size and the picture of it holds still.
        bool settledOnScreen (juce::AudioProcessorEditor& editor, juce::Rectangle<int>& onScreen, int timeoutMs = 20000)
        {
            juce::String previous;
            return pumpUntil ([&]
            {
                onScreen = editorOnScreen (editor);
                const auto now = pixelsOnScreen (onScreen);
                const bool same = now == previous && coloursOnScreen (onScreen) > 50;
                previous = now;
                return same;
            }, timeoutMs);
        }

        // A click that opens a panel sends nothing, so it is seen on screen: the picture must
        // come to differ from the one before the click by more than the pointer's hover (which
        // shades a control by a few levels), then hold still. A picture that merely holds still
        // may be one the page has not yet redrawn on a busy machine. The pointer goes there
        // first so that its hover is in the picture before.
        bool clickAndSeeItDrawn (juce::AudioProcessorEditor& editor, juce::Rectangle<int>& onScreen, juce::Point<int> at)
        {
            runCommand ({ "xdotool", "mousemove", juce::String (at.x), juce::String (at.y) });

            if (! settledOnScreen (editor, onScreen))
                return false;

            const juce::TemporaryFile before (".png"), now (".png");
            grabScreen (onScreen, before.getFile());

            if (! click (at))
                return false;

            // Only a click that was lost, or a page that hangs, takes a minute.
            return pumpUntil ([&]
            {
                grabScreen (onScreen, now.getFile());
                const auto compared = runCommand ({ "compare", "-metric", "AE", "-fuzz", "10%", before.getFile().getFullPathName(),
                                                    now.getFile().getFullPathName(), "null:" });
                return compared.finished && compared.output.trim().getDoubleValue() > 200.0;
            }, 60000) && settledOnScreen (editor, onScreen);
        }

        // The page's state record as the plug-in holds it.
        juce::var pageState()
        {
            const auto tree = savedTree (*plugin);
            return tree != nullptr ? juce::JSON::parse (tree->getStringAttribute ("profileJson")) : juce::var();
        }

        static juce::var bandWithId (const juce::var& state, const juce::String& id)
        {
            if (const auto* bands = state["bands"].getArray())
                for (const auto& b : *bands)
                    if (b["id"].toString() == id)
                        return b;

            return {};
        }

        static bool click (juce::Point<int> at)
        {
            const auto r = runCommand ({ "xdotool", "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" });
            return r.finished && r.exitCode == 0;
        }

        // The page's Bypass button, at the right end of its top bar, at a window scale of 1.
        static juce::Rectangle<int> bypassButton (juce::Rectangle<int> editorOnScreen)
        {
            return { editorOnScreen.getRight() - 110, editorOnScreen.getY() + 14, 86, 30 };
        }

        // The waits on the page below end as soon as what they wait for shows, and give up only
        // after a minute, which only a hang takes, however busy the machine.

        // The page is up in the window: it has drawn its Bypass button.
        bool pageDrawn (juce::AudioProcessorEditor& editor, int timeoutMs = 60000)
        {
            return pumpUntil ([&] { return editor.isShowing() && coloursOnScreen (bypassButton (editorOnScreen (editor))) > 8; }, timeoutMs);
        }

        // The page comes back after its helper was replaced. The old page's picture may stay on
        // screen until the new helper's window covers it: the page is back once its place has been
        // blank and then drawn again (or drawn, when no blank picture was caught within 10 s).
        bool pageComesBack (juce::AudioProcessorEditor& editor)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            bool blankSeen = false;

            return pumpUntil ([&]
            {
                const auto colours = coloursOnScreen (bypassButton (editorOnScreen (editor)));
                blankSeen = blankSeen || colours <= 2;
                return colours > 8 && (blankSeen || juce::Time::getMillisecondCounterHiRes() - start > 10000.0);
            }, 70000);
        }

        // The page answers: a click on its Bypass button switches the plug-in's bypass.
        bool pageAnswersAClick (juce::AudioProcessorEditor& editor)
        {
            const auto before = parameter (0).getValue() > 0.5f;
            return click (bypassButton (editorOnScreen (editor)).getCentre())
                && pumpUntil ([&] { return (parameter (0).getValue() > 0.5f) != before; }, 60000);
        }

        // The page's state once it has the host's correction. A page that came back sends its
        // state when its Bypass is clicked; a click that lands before the host's values have
        // reached the new page (they follow its room by a tick, later on a busy machine) sends the
        // room's own, which the processor keeps only as text. So the page is clicked again until
        // its state carries the host's value, for a minute at most.
        juce::var pageStateOnceItHasTheCorrection (juce::AudioProcessorEditor& editor, double pct)
        {
            juce::var state;
            pumpUntil ([&]
            {
                state = pageState();

                if ((double) state["correctionPct"] == pct)
                    return true;

                pageAnswersAClick (editor);
                return false;
            }, 60000);
            return state;
        }

        // The window shows the editor's message where the page would be: words in the middle,
        // and no page around them.
        bool showsAMessageInsteadOfThePage (juce::AudioProcessorEditor& editor, const juce::String& screenshot,
                                            int timeoutMs = 60000)
        {
            juce::Rectangle<int> onScreen;
            const bool shown = pumpUntil ([&]
            {
                onScreen = editorOnScreen (editor);
                return coloursOnScreen (onScreen.withSizeKeepingCentre (560, 72)) > 8
                    && coloursOnScreen (bypassButton (onScreen)) <= 2;
            }, timeoutMs);

            saveScreenshot (onScreen, screenshot);
            return shown;
        }

        // After a child host: none of the helpers it started are left. Any that are get ended,
        // so that they do not disturb the tests that follow.
        void expectNoHelperLeft()
        {
            EXPECT_TRUE (pumpUntil ([&] { return webViewProcesses().empty(); }, 60000))
                << "left running:\n" << describe (webViewProcesses());

            for (auto pid : webViewProcesses())
                HeldProcess (pid, isOfThisRun).signal (SIGKILL);
        }

        // The same child host once for each value of an environment variable it reads.
        void expectChildHostPassesWithEach (const char* variable, std::initializer_list<const char*> values,
                                            const juce::String& test, int timeoutSeconds)
        {
            for (const auto* value : values)
            {
                SCOPED_TRACE (value);
                setenv (variable, value, 1);
                expectChildHostPasses (test, timeoutSeconds);
                unsetenv (variable);
            }
        }

        // Runs one of the DISABLED_ tests below as a host of its own, which must end well and
        // leave no helper behind; what it measured goes to the output.
        void expectChildHostPasses (const juce::String& test, int timeoutSeconds)
        {
            const auto run = runChildHost (test, timeoutSeconds);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("[  PASSED  ] 1 test.")) << run.output;

            if (const auto lines = measured (run.output); lines.isNotEmpty())
                std::cout << lines << std::endl;

            expectNoHelperLeft();
        }

        // How long past its time a run of the message loop was held up (by a message that took
        // that long): by the clock, and by our code, which is the same less the time the message
        // thread waited for a CPU (a busy machine holds it up so, whatever our code does).
        struct HeldUp
        {
            double byTheClockMs = 0.0, byOurCodeMs = 0.0;

            HeldUp& atLeast (const HeldUp& other)
            {
                byTheClockMs = std::max (byTheClockMs, other.byTheClockMs);
                byOurCodeMs = std::max (byOurCodeMs, other.byOurCodeMs);
                return *this;
            }
        };

        // Runs the host's message loop for the given time; returns how long past it the loop was
        // held up.
        static HeldUp pumpHeldUpFor (int milliseconds)
        {
            const Span span;
            pumpMessages (milliseconds);
            return { span.byTheClockMs() - milliseconds, span.ownMs() - milliseconds };
        }

        std::unique_ptr<juce::DocumentWindow> window;
    };

    TEST_F (PluginWindow, ThePageComesUpFollowsTheHostAndItsBypassButtonChangesTheOutput)
    {
        // A room with bands, and a correction set by the host: the page hears of both ("restore"
        // on its "ready", then "params"), and its next state carries them back.
        restore (*plugin, processorBlock (stateJson ("minimum")));
        setText (correction(), "40");
        prepare();
        settle();
        const auto corrected = impulseResponse (2 * blockSize);
        ASSERT_FALSE (parameter (0).getValue() > 0.5f);

        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 1120);
        EXPECT_EQ (editor->getHeight(), 860);

        juce::Rectangle<int> onScreen;
        const bool drawn = pumpUntil ([&]
        {
            onScreen = editorOnScreen (*editor);
            return editor->isShowing() && coloursOnScreen (bypassButton (onScreen)) > 8;
        }, 60000);
        ASSERT_TRUE (drawn) << "the page drew no Bypass button within a minute";

        // "restore" and "params" follow the page's "ready" within a tick or two.
        pumpMessages (1500);
        EXPECT_FALSE (parameter (0).getValue() > 0.5f) << "the page sent nothing by itself";
        saveScreenshot (onScreen, "plugin-window.png");

        const auto target = bypassButton (onScreen).getCentre();
        const auto click = runCommand ({ "xdotool", "mousemove", juce::String (target.x), juce::String (target.y),
                                         "click", "1" });
        ASSERT_TRUE (click.finished && click.exitCode == 0) << "xdotool: " << click.output;

        ASSERT_TRUE (pumpUntil ([&] { return parameter (0).getValue() > 0.5f; }, 10000))
            << "the plug-in's bypass did not turn on after a click on the page's Bypass button";

        // The page's state carried the restored room and the host's correction back.
        const auto tree = savedTree (*plugin);
        ASSERT_NE (tree, nullptr);
        const auto saved = juce::JSON::parse (tree->getStringAttribute ("profileJson"));
        EXPECT_EQ (saved["profileName"].toString(), "Host room");
        EXPECT_EQ (saved["bands"].size(), 3);
        EXPECT_TRUE ((bool) saved["bypass"]);
        EXPECT_EQ ((double) saved["correctionPct"], 40.0);
        EXPECT_NEAR (correction().getValue(), 0.4f, 1.0e-6f);

        // The output changed: bypassed, the impulse comes out whole at the delay line's latency.
        settle();
        const auto bypassed = impulseResponse (2 * blockSize);
        EXPECT_NE (corrected[0], bypassed[0]);
        expectDelayedImpulse (bypassed[0], 15);
        expectDelayedImpulse (bypassed[1], 15);

        // A state the host restores while the window is open (a preset, an undo) reaches the
        // page: its next edit carries the restored room, not the one it showed before.
        restore (*plugin, processorBlock (stateJson ("minimum").replace ("Host room", "Restored room")));
        ASSERT_FALSE (parameter (0).getValue() > 0.5f);
        pumpMessages (1000);

        const auto again = runCommand ({ "xdotool", "click", "1" });
        ASSERT_TRUE (again.finished && again.exitCode == 0) << "xdotool: " << again.output;
        ASSERT_TRUE (pumpUntil ([&] { return parameter (0).getValue() > 0.5f; }, 10000));

        const auto restoredTree = savedTree (*plugin);
        ASSERT_NE (restoredTree, nullptr);
        const auto edited = juce::JSON::parse (restoredTree->getStringAttribute ("profileJson"));
        EXPECT_EQ (edited["profileName"].toString(), "Restored room");
        EXPECT_EQ (edited["bands"].size(), 3);
        EXPECT_TRUE ((bool) edited["bypass"]);
        EXPECT_EQ ((double) edited["correctionPct"], 65.0);
    }

    // What the user sees is what the user hears: the demo room, loaded through the page in the
    // real window, reaches the plug-in, whose output follows the curve the page draws; a handle
    // dragged at a window scale of 1.25 puts its band where the pointer went.
    TEST_F (PluginWindow, TheDemoRoomSoundsAsThePageDrawsItAndAHandleFollowsThePointer)
    {
        const auto layout = pageLayout ({ "--road=sizes", "1120x860", "1400x1075" });
        const auto& at100 = layout["1120x860"];
        const auto& at125 = layout["1400x1075"];
        ASSERT_TRUE (at100.isObject() && at125.isObject()) << juce::JSON::toString (layout);
        ASSERT_EQ ((double) at125["ui"], 1.25);

        prepare();
        settle();
        auto* editor = open();
        ASSERT_NE (editor, nullptr);

        juce::Rectangle<int> onScreen;
        ASSERT_TRUE (pumpUntil ([&] { onScreen = editorOnScreen (*editor);
                                      return editor->isShowing() && coloursOnScreen (bypassButton (onScreen)) > 8; }, 60000))
            << "the page drew no Bypass button within a minute";

        // "Try the demo room" in the rail, clicked where MiniBrowser lays it out. The page may
        // still be wiring itself up when it first shows: a click that came too early is repeated.
        const juce::Point<int> demo { onScreen.getX() + juce::roundToInt ((double) at100["demo"]["x"]),
                                      onScreen.getY() + juce::roundToInt ((double) at100["demo"]["y"]) };
        const auto expected = at100["state"];
        const auto bandCount = expected["bands"].size();
        ASSERT_GT (bandCount, 3);
        bool loaded = false;

        for (int attempt = 0; attempt < 3 && ! loaded; ++attempt)
        {
            ASSERT_TRUE (click (demo));
            loaded = pumpUntil ([&] { return pageState()["bands"].size() == bandCount; }, 5000);
        }

        if (! loaded)
            saveScreenshot (onScreen, "plugin-demo-room-not-loaded.png");

        ASSERT_TRUE (loaded) << "no demo room reached the plug-in after clicks on \"Try the demo room\"; it holds "
                             << savedText (*plugin);

        const auto received = pageState();
        EXPECT_EQ (received["profileName"].toString(), expected["profileName"].toString());
        EXPECT_EQ (received["phaseMode"].toString(), "minimum");
        EXPECT_FALSE ((bool) received["bypass"]);

        for (int i = 0; i < bandCount; ++i)
        {
            const auto& got = received["bands"][i];
            const auto& want = expected["bands"][i];
            SCOPED_TRACE (want["id"].toString());
            EXPECT_EQ (got["id"].toString(), want["id"].toString());
            EXPECT_EQ ((double) got["freqHz"], (double) want["freqHz"]);
            EXPECT_EQ ((double) got["gainDb"], (double) want["gainDb"]);
            EXPECT_EQ ((double) got["q"], (double) want["q"]);
            EXPECT_EQ (got["stereo"].toString(), want["stereo"].toString());
        }

        // The plug-in's magnitude response against the page's curve at 61 points (sixth
        // octaves from 20 Hz to 20 kHz) and at every band's own frequency. The page's plot
        // leaves out the flat gains: the safe-headroom attenuation and the output trim.
        std::vector<double> freqs;
        for (int i = 0; i <= 60; ++i)
            freqs.push_back (20.0 * std::pow (1000.0, i / 60.0));
        for (int i = 0; i < bandCount; ++i)
            freqs.push_back ((double) received["bands"][i]["freqHz"]);

        const auto receivedText = juce::JSON::toString (received, true);
        const auto page = pageResponse (receivedText, defaultRate, freqs);
        ASSERT_EQ (page["left"].size(), (int) freqs.size()) << juce::JSON::toString (page);
        const auto flatDb = (double) page["headroomDb"] + (double) page["outputDb"];

        settle();
        settle();
        const auto h = impulseResponse (1 << 16);
        ASSERT_EQ (h.size(), 2u);

        double worst = 0.0, worstAt = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& curve = page[ch == 0 ? "left" : "right"];

            for (size_t i = 0; i < freqs.size(); ++i)
            {
                const auto heard = magnitudeDb (h[ch], freqs[i], defaultRate);
                const auto drawn = (double) curve[(int) i] + flatDb;
                EXPECT_NEAR (heard, drawn, 0.1) << (ch == 0 ? "left" : "right") << " at " << freqs[i] << " Hz";

                if (std::abs (heard - drawn) > std::abs (worst))
                {
                    worst = heard - drawn;
                    worstAt = freqs[i];
                }
            }
        }

        std::cout << "demo room, minimum phase: plug-in vs page within " << std::abs (worst) << " dB (largest at "
                  << worstAt << " Hz; flat gain " << flatDb << " dB)" << std::endl;
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));
        saveScreenshot (onScreen, "plugin-demo-room.png");

        // At 1400 x 1075 the console fits at a scale of 1.25: a handle dragged by 60 x 36 window
        // pixels moves its band by 48 x 28.8 of the plot's own.
        editor->setSize (1400, 1075);
        ASSERT_TRUE (pumpUntil ([&] { return window->getContentComponent()->getWidth() == 1400 && editorOnScreen (*editor).getHeight() == 1075; }, 5000));
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));

        const auto& drag = at125["drag"];
        const auto id = drag["id"].toString();
        const auto before = bandWithId (pageState(), id);
        ASSERT_EQ ((double) before["freqHz"], (double) drag["from"]["freqHz"]);
        ASSERT_EQ ((double) before["gainDb"], (double) drag["from"]["gainDb"]);

        const juce::Point<int> press { onScreen.getX() + (int) drag["press"]["x"], onScreen.getY() + (int) drag["press"]["y"] };
        const auto release = press + juce::Point<int> ((int) drag["release"]["x"] - (int) drag["press"]["x"],
                                                       (int) drag["release"]["y"] - (int) drag["press"]["y"]);
        juce::StringArray moves { "xdotool", "mousemove", juce::String (press.x), juce::String (press.y), "sleep", "0.2",
                                  "mousedown", "1", "sleep", "0.2" };
        for (int step = 1; step <= 6; ++step)
            moves.addArray ({ "mousemove", juce::String (press.x + (release.x - press.x) * step / 6),
                              juce::String (press.y + (release.y - press.y) * step / 6), "sleep", "0.05" });
        moves.addArray ({ "sleep", "0.2", "mouseup", "1" });
        const auto dragged = runCommand (moves);
        ASSERT_TRUE (dragged.finished && dragged.exitCode == 0) << dragged.output;

        const auto wantFreq = (double) drag["freqHz"], wantGain = (double) drag["gainDb"];
        const auto freqTolerance = std::log ((double) drag["pixelFreqRatio"]);
        const auto gainTolerance = (double) drag["pixelDb"] + 0.05;   // the page keeps tenths of a dB
        juce::var after;
        const bool landed = pumpUntil ([&]
        {
            after = bandWithId (pageState(), id);
            return std::abs (std::log ((double) after["freqHz"] / wantFreq)) <= freqTolerance
                && std::abs ((double) after["gainDb"] - wantGain) <= gainTolerance;
        }, 10000);

        const auto pixelsOff = std::max (std::abs (std::log ((double) after["freqHz"] / wantFreq)) / std::log ((double) drag["pixelFreqRatio"]),
                                         std::abs ((double) after["gainDb"] - wantGain) / (double) drag["pixelDb"]);
        std::cout << "drag at scale 1.25: band " << id << " at " << (double) after["freqHz"] << " Hz, "
                  << (double) after["gainDb"] << " dB; the pointer's target " << wantFreq << " Hz, " << wantGain
                  << " dB (" << pixelsOff << " window pixels off)" << std::endl;
        EXPECT_TRUE (landed) << "band " << id << " is at " << juce::JSON::toString (after, true);

        runCommand ({ "xdotool", "mousemove", "0", "0" });   // no tooltip in the picture
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));
        saveScreenshot (onScreen, "plugin-demo-room-dragged-1400x1075.png");

        // Back at 1120 x 860, each window size choice of the Output panel, then 720 x 520.
        editor->setSize (1120, 860);
        ASSERT_TRUE (pumpUntil ([&] { return editorOnScreen (*editor).getHeight() == 860; }, 5000));
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));

        for (const auto& step : *at100["road"].getArray())
        {
            const auto name = step["name"].toString();
            SCOPED_TRACE (name);
            ASSERT_TRUE (click ({ onScreen.getX() + (int) step["x"], onScreen.getY() + (int) step["y"] }));
            runCommand ({ "xdotool", "mousemove", "0", "0" });
            ASSERT_TRUE (settledOnScreen (*editor, onScreen));

            if (name.endsWith ("%") || name == "Fit")
                saveScreenshot (onScreen, "plugin-window-size-" + name.replace ("%", "") + ".png");
        }

        editor->setSize (720, 520);
        ASSERT_TRUE (pumpUntil ([&] { return editorOnScreen (*editor).getHeight() == 520; }, 5000));
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));
        saveScreenshot (onScreen, "plugin-demo-room-720x520.png");
    }

    // The whole road through the plug-in's window: the demo room, linear phase at each FIR
    // length (the host hears of each latency), the amount, a speaker delay, bypass on and off;
    // then the host's saved state, restored into a second instance, shows the same console.
    TEST_F (PluginWindow, TheRoadThroughTheSettingsReachesTheHostAndASecondInstanceShowsTheSame)
    {
        const auto layout = pageLayout ({ "--road=settings", "1120x860" })["1120x860"];
        const auto* road = layout["road"].getArray();
        ASSERT_TRUE (road != nullptr && ! road->isEmpty()) << juce::JSON::toString (layout);

        prepare();
        settle();
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        juce::Rectangle<int> onScreen;
        ASSERT_TRUE (pumpUntil ([&] { onScreen = editorOnScreen (*editor);
                                      return editor->isShowing() && coloursOnScreen (bypassButton (onScreen)) > 8; }, 30000));

        const auto inWindow = [&] (const juce::var& p)
        {
            return juce::Point<int> { onScreen.getX() + (int) p["x"], onScreen.getY() + juce::roundToInt ((double) p["y"]) };
        };
        const auto bandCount = layout["state"]["bands"].size();
        bool loaded = false;

        for (int attempt = 0; attempt < 3 && ! loaded; ++attempt)
        {
            ASSERT_TRUE (click (inWindow (layout["demo"])));
            loaded = pumpUntil ([&] { return pageState()["bands"].size() == bandCount; }, 5000);
        }

        ASSERT_TRUE (loaded) << "no demo room reached the plug-in";

        const auto sameSettings = [] (const juce::var& a, const juce::var& b)
        {
            for (const auto* key : { "phaseMode", "firQuality", "correctionPct", "delayLeftMs", "delayRightMs", "bypass", "outputDb" })
                if (a[key] != b[key])
                    return false;

            return true;
        };

        for (const auto& step : *road)
        {
            const auto name = step["name"].toString();
            SCOPED_TRACE (name);
            const auto previous = pageState();
            const auto& want = step["state"];

            if (! want.isObject())
            {
                ASSERT_TRUE (clickAndSeeItDrawn (*editor, onScreen, inWindow (step))) << "the page did not draw the click";
                EXPECT_TRUE (sameSettings (pageState(), previous));
                continue;
            }

            ASSERT_TRUE (click (inWindow (step)));

            ASSERT_TRUE (pumpUntil ([&] { return sameSettings (pageState(), want); }, 10000))
                << "the plug-in holds " << juce::JSON::toString (pageState(), true)
                << "\nMiniBrowser's page sent " << juce::JSON::toString (want, true);

            // The parameters the host sees, and the latency it learns after the next block.
            const bool bypassed = (bool) want["bypass"];
            EXPECT_EQ (parameter (0).getValue() > 0.5f, bypassed);
            EXPECT_NEAR (correction().getValue(), (float) (double) want["correctionPct"] / 100.0f, 1.0e-4f);
            EXPECT_NEAR (delayL().getValue(), (float) (double) want["delayLeftMs"] / 20.0f, 1.0e-4f);

            const auto pageLatency = (double) want["latency"];
            processSilence();
            const auto latency = reportedLatency (juce::roundToInt (pageLatency));
            EXPECT_LE (std::abs (latency - pageLatency), 0.5) << "the page shows " << pageLatency << " samples";
            std::cout << name << ": " << want["phaseMode"].toString() << " " << want["firQuality"].toString()
                      << ", latency " << latency << " (page " << pageLatency << ")" << std::endl;
        }

        // The first window as the road left it, the pointer out of the way.
        runCommand ({ "xdotool", "mousemove", "0", "0" });
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));
        saveScreenshot (onScreen, "plugin-road-first.png");
        const auto firstState = pageState();
        const auto firstParameters = [&]
        {
            std::vector<float> values;
            for (auto* p : plugin->getParameters())
                values.push_back (p->getValue());
            return values;
        }();

        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        close();
        plugin->releaseResources();

        auto first = std::move (plugin);
        plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        prepare();
        processSilence();
        const auto expectedLatency = juce::roundToInt ((double) (*road)[road->size() - 2]["state"]["latency"]);
        EXPECT_EQ (reportedLatency (expectedLatency), expectedLatency);

        for (size_t i = 0; i < firstParameters.size(); ++i)
            EXPECT_NEAR (plugin->getParameters()[(int) i]->getValue(), firstParameters[i], 1.0e-6f) << "parameter " << i;

        editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { onScreen = editorOnScreen (*editor);
                                      return editor->isShowing() && coloursOnScreen (bypassButton (onScreen)) > 8; }, 30000));
        ASSERT_TRUE (settledOnScreen (*editor, onScreen));
        saveScreenshot (onScreen, "plugin-road-second.png");

        const juce::File folder (QUENZA_HOST_OUTPUT_DIR);
        const auto compared = runCommand ({ "compare", "-metric", "AE", "-fuzz", "2%",
                                            folder.getChildFile ("plugin-road-first.png").getFullPathName(),
                                            folder.getChildFile ("plugin-road-second.png").getFullPathName(),
                                            folder.getChildFile ("plugin-road-difference.png").getFullPathName() });
        const auto differing = compared.output.trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        std::cout << "second instance: " << differing << " pixels differ from the first window" << std::endl;
        EXPECT_TRUE (compared.finished) << compared.output;
        EXPECT_LT (differing, 1120 * 860 / 200) << "see " << folder.getChildFile ("plugin-road-difference.png").getFullPathName();

        // Its page's next state carries the same room and settings: a click on Bypass shows it.
        ASSERT_TRUE (click (bypassButton (onScreen).getCentre()));
        ASSERT_TRUE (pumpUntil ([&] { return parameter (0).getValue() > 0.5f; }, 10000));
        auto second = pageState();
        EXPECT_TRUE ((bool) second["bypass"]);
        second.getDynamicObject()->setProperty ("bypass", false);
        EXPECT_EQ (juce::JSON::toString (second), juce::JSON::toString (firstState));
        first = nullptr;
    }

    TEST_F (PluginWindow, OpeningAndClosingItTwentyTimesLeavesNoHelperBehind)
    {
        const auto filesBefore = helperFiles();
        const auto descriptorsBefore = openDescriptors();
        std::set<int> seen;

        // Meanwhile, any copy of a helper on disk as it comes and goes: the folder it lies in, as
        // first seen.
        std::map<std::string, struct stat> folders;
        std::atomic<bool> watching { true };
        std::thread watcher ([&]
        {
            const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString();

            while (watching)
            {
                if (auto* dir = opendir (temp.c_str()))
                {
                    while (const auto* entry = readdir (dir))
                    {
                        struct stat info {};

                        if (std::string_view (entry->d_name).starts_with ("juce_linux_subprocess")
                            && lstat ((temp + "/" + entry->d_name).c_str(), &info) == 0)
                            folders.emplace (entry->d_name, info);
                    }

                    closedir (dir);
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        for (int i = 0; i < 20; ++i)
        {
            SCOPED_TRACE (i);
            auto* editor = open();
            ASSERT_NE (editor, nullptr);

            // Half of the windows close before their page is up, half after.
            if (i % 2 == 0)
                pumpMessages (100);
            else
                ASSERT_TRUE (pumpUntil ([&] { return coloursOnScreen (bypassButton (editorOnScreen (*editor))) > 8; }, 30000));

            const auto running = webViewProcesses();
            EXPECT_FALSE (running.empty()) << "no helper process seen for an open window";
            seen.insert (running.begin(), running.end());
            close();
            pumpMessages (50);

            // A host may unload the plug-in once its last instance is gone, and load it again.
            if (i % 5 == 4)
            {
                plugin = nullptr;
                pumpMessages (1000);
                plugin = loadPlugin();
                ASSERT_NE (plugin, nullptr);
            }
        }

        watching = false;
        watcher.join();

        // Closing a window ends its helper (and so WebKit's processes) at once.
        EXPECT_TRUE (pumpUntil ([&] { return stillRunning (seen).empty(); }, 60000))
            << stillRunning (seen).size() << " of " << seen.size() << " helper processes still running:\n"
            << describe (stillRunning (seen));
        EXPECT_TRUE (webViewProcesses().empty());
        EXPECT_EQ (helperFiles(), filesBefore);

        // Nothing stays open in the host: no channel to a helper, no pipe of its reader thread.
        EXPECT_EQ (openDescriptors(), descriptorsBefore);

        // The helpers ran from memory: no copy of one was ever on disk, for a host that dies to
        // leave behind.
        EXPECT_TRUE (folders.empty()) << "a helper's copy was put on disk, in " << folders.begin()->first;
    }

    // Run only as a child of the test below: a host with the plug-in's window open, which the
    // test then kills.
    TEST_F (PluginWindow, DISABLED_HostThatIsKilledWithItsWindowOpen)
    {
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pumpUntil ([&] { return coloursOnScreen (bypassButton (editorOnScreen (*editor))) > 8; }, 30000));
        pumpMessages (60000);
    }

    TEST_F (PluginWindow, AHostThatDiesTakesItsHelperWithIt)
    {
        const auto filesBefore = helperFiles();
        juce::ChildProcess host;
        ASSERT_TRUE (host.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                   "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=PluginWindow.DISABLED_HostThatIsKilledWithItsWindowOpen" }, 0));

        std::set<int> helpers;
        ASSERT_TRUE (pumpUntil ([&] { helpers = webViewProcesses(); return helpers.size() >= 2; }, 30000))
            << "the child host's window started no helper";
        pumpMessages (1000);
        helpers = webViewProcesses();

        ASSERT_TRUE (host.kill());
        EXPECT_TRUE (pumpUntil ([&] { return stillRunning (helpers).empty(); }, 60000))
            << stillRunning (helpers).size() << " of " << helpers.size() << " still running:\n" << describe (stillRunning (helpers));
        EXPECT_EQ (helperFiles(), filesBefore) << "a host that could not clean up left its helper's files";
    }

    //==============================================================================
    // The web view's helper ends while the window is open (an out-of-memory killer, a crash in
    // WebKit): the host goes on, the window gets a new helper with the page, and nothing is lost.
    // Run only as a child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperKilledWithTheWindowOpen)
    {
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));
        pumpMessages (1000);   // "restore" and "params" have reached the page

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto killedAt = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (holdOwnHelper (*helpers.begin()).signal (SIGKILL));

        // The host moves parameters, which the editor's next ticks send on.
        for (const auto* value : { "50", "55", "50" })
        {
            setText (correction(), value);
            setText (delayL(), "1.5");
            processSilence();
            pumpMessages (100);
        }

        // The same window gets a new helper, and the page again: its "ready" brings it the room
        // ("restore") and the host's values ("params"), which its next state carries back.
        std::set<int> replacement;
        ASSERT_TRUE (pumpUntil ([&] { replacement = ownHelpers(); return replacement.size() == 1 && replacement != helpers; }, 20000))
            << "no new helper; running: " << describe (ownHelpers());
        const auto restartedAt = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pageComesBack (*editor)) << "the page did not come back";
        const auto drawnAt = juce::Time::getMillisecondCounterHiRes();
        std::cout << "measured: helper killed; a new one ran after " << juce::roundToInt (restartedAt - killedAt)
                  << " ms, the page was drawn again after " << juce::roundToInt (drawnAt - killedAt) << " ms" << std::endl;

        ASSERT_TRUE (pageAnswersAClick (*editor)) << "the page that came back does not answer";
        auto state = pageStateOnceItHasTheCorrection (*editor, 50.0);
        EXPECT_EQ (state["profileName"].toString(), "Host room");
        EXPECT_EQ (state["bands"].size(), 3);
        EXPECT_EQ ((bool) state["bypass"], parameter (0).getValue() > 0.5f);
        EXPECT_EQ ((double) state["correctionPct"], 50.0);
        EXPECT_NEAR ((double) state["delayLeftMs"], 1.5, 1.0e-6);

        // Closed and opened again, the window shows the page, which answers as before.
        close();
        editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor)) << "the reopened window shows no page";
        ASSERT_TRUE (pageAnswersAClick (*editor)) << "the reopened page does not answer";
        close();

        // The host saves it all.
        const auto tree = savedTree (*plugin);
        ASSERT_NE (tree, nullptr);
        state = juce::JSON::parse (tree->getStringAttribute ("profileJson"));
        EXPECT_EQ (state["profileName"].toString(), "Host room");
        EXPECT_FALSE ((bool) state["bypass"]);
        EXPECT_EQ (savedParameter (*tree, "correction").getDoubleValue(), 50.0);
        EXPECT_NEAR (savedParameter (*tree, "delayL").getDoubleValue(), 1.5, 1.0e-4);
    }

    TEST_F (PluginWindow, AHelperThatIsKilledTakesNothingWithItAndThePageComesBack)
    {
        expectChildHostPasses ("HelperKilledWithTheWindowOpen", 180);
    }

    // The helper stops answering (stopped, or hung in WebKit): while the host keeps sending to it
    // (a parameter moved all along), once its page is up and nothing is sent to it ("idle", as a
    // program left alone), or once it has made its window, before its page is up ("started").
    // Whatever the traffic, the host notices within seconds, without being held up for long,
    // ends it and shows the page again with a new one. Run only as a child host of the tests
    // below, with QUENZA_HOST_TEST_ACTION saying when the helper is stopped (moving when unset).
    TEST_F (PluginWindow, DISABLED_HelperStoppedWithTheWindowOpen)
    {
        const juce::String when (std::getenv ("QUENZA_HOST_TEST_ACTION"));
        const bool moving = when.isEmpty();
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);

        if (when == "started")
        {
            // The helper sends the host its window's id as soon as it has made it, and the host
            // then takes the window into its own, well before the page is up.
            ASSERT_TRUE (pumpUntil ([&]
            {
                const auto helpers = ownHelpers();
                return helpers.size() == 1 && hasAWindowInsideAnother (*helpers.begin());
            }, 60000)) << "the host took no window of its helper";
        }
        else
        {
            ASSERT_TRUE (moving || when == "idle") << when;
            ASSERT_TRUE (pageDrawn (*editor));
            pumpMessages (1000);
        }

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto stopped = holdOwnHelper (*helpers.begin());
        ASSERT_TRUE (stopped.signal (SIGSTOP));
        const Span sinceStopped;

        // The helper, once ended, must get a CPU to go: that wait is not the host's.
        CpuWaitsOf helperWaits ({ *helpers.begin() });

        // When moving, every tick of the editor sends the moved parameter on.
        HeldUp longest;
        bool ended = false;

        for (int i = 0; ! ended && sinceStopped.byTheClockMs() < 60000.0; ++i)
        {
            if (moving)
                setText (correction(), i % 2 == 0 ? "40" : "60");

            longest.atLeast (pumpHeldUpFor (40));
            ended = stopped.hasEnded();
        }

        // The host's watch gives a helper 3 s to answer, by the clock: one ended within some 8 s,
        // apart from its own wait for a CPU once killed, was noticed by the watch, and not by a
        // later wait or time-out.
        const auto endedAfter = sinceStopped.byTheClockMs();
        const auto endedAfterByOurCode = endedAfter - helperWaits.longestMs();
        stopped.signal (SIGKILL);
        std::cout << "measured: helper stopped (" << (moving ? "moving a parameter" : when) << "); ended after "
                  << juce::roundToInt (endedAfter) << " ms (" << juce::roundToInt (endedAfterByOurCode)
                  << " ms apart from the helper's waits for a CPU), the host's message thread held up for at most "
                  << juce::roundToInt (longest.byTheClockMs) << " ms at a time (by our code "
                  << juce::roundToInt (longest.byOurCodeMs) << " ms)" << std::endl;
        ASSERT_TRUE (ended) << "the stopped helper was not ended within 60 s";
        EXPECT_LT (endedAfterByOurCode, 8000.0) << "the stopped helper was noticed late";
        EXPECT_LT (longest.byOurCodeMs, 5000.0) << "the host was held up by its helper";

        setText (correction(), "50");
        ASSERT_TRUE (pumpUntil ([&] { const auto now = ownHelpers(); return now.size() == 1 && now != helpers; }, 60000))
            << "no new helper";
        ASSERT_TRUE (pageComesBack (*editor)) << "the page did not come back";
        ASSERT_TRUE (pageAnswersAClick (*editor)) << "the page that came back does not answer";
        const auto state = pageStateOnceItHasTheCorrection (*editor, 50.0);
        EXPECT_EQ (state["profileName"].toString(), "Host room");
        EXPECT_EQ ((double) state["correctionPct"], 50.0);
        close();
    }

    TEST_F (PluginWindow, AHelperThatStopsReadingIsEndedAndReplacedWithoutHangingTheHost)
    {
        expectChildHostPasses ("HelperStoppedWithTheWindowOpen", 180);
    }

    TEST_F (PluginWindow, AHelperThatStopsAnsweringIsNoticedWithinSecondsWhileNothingIsSent)
    {
        expectChildHostPassesWithEach ("QUENZA_HOST_TEST_ACTION", { "started", "idle" }, "HelperStoppedWithTheWindowOpen", 120);
    }


    // A helper that cannot be started: no program can be started from a process whose
    // environment holds a string longer than the system takes (E2BIG), and so execv fails in the
    // forked child. Run only as a child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperThatCannotStart)
    {
        prepare();
        settle();

        ASSERT_EQ (setenv ("QUENZA_HOST_TEST_PADDING", std::string (256 * 1024, 'x').c_str(), 1), 0);
        auto* editor = open();
        unsetenv ("QUENZA_HOST_TEST_PADDING");
        ASSERT_NE (editor, nullptr);

        // The window says what happened instead of staying empty, and the host goes on.
        EXPECT_TRUE (showsAMessageInsteadOfThePage (*editor, "plugin-window-helper-did-not-start.png"));
        EXPECT_TRUE (ownHelpers().empty()) << describe (ownHelpers());
        setText (correction(), "30");
        processSilence();
        pumpMessages (200);
        close();

        const auto tree = savedTree (*plugin);
        ASSERT_NE (tree, nullptr);
        EXPECT_EQ (savedParameter (*tree, "correction").getDoubleValue(), 30.0);

        // As the message says, a window closed and opened again shows the page.
        editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor)) << "the reopened window shows no page";
        ASSERT_TRUE (pageAnswersAClick (*editor));
        close();
    }

    TEST_F (PluginWindow, AHelperThatCannotStartLeavesAMessageInTheWindow)
    {
        expectChildHostPasses ("HelperThatCannotStart", 120);
    }

    /** An X display that takes connections and never answers: a socket listening on the first
        free display port from 100 on. Returns the display's number, or -1 when none is free;
        the socket (to be closed by the caller) in listener. */
    int silentXDisplay (int& listener)
    {
        listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (listener < 0)
            return -1;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

        for (int n = 100; n < 200; ++n)
        {
            address.sin_port = htons ((uint16_t) (6000 + n));

            if (bind (listener, (const sockaddr*) &address, sizeof (address)) == 0 && listen (listener, 8) == 0)
                return n;
        }

        return -1;
    }

    // A helper that starts but never answers: its X display takes the connection and never
    // replies, so it hangs before it has a window. Run only as a child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperThatDoesNotAnswerAtStart)
    {
        prepare();
        settle();

        int listener = -1;
        const auto display = silentXDisplay (listener);
        ASSERT_GE (display, 0) << "no free X display port";

        const juce::String realDisplay (std::getenv ("DISPLAY"));
        setenv ("DISPLAY", ("127.0.0.1:" + juce::String (display)).toRawUTF8(), 1);
        const Span opening;
        auto* editor = open();
        const auto waited = opening.byTheClockMs(), waitedByOurCode = opening.ownMs();
        setenv ("DISPLAY", realDisplay.toRawUTF8(), 1);
        const juce::ScopeGuard closeListener { [listener] { ::close (listener); } };
        ASSERT_NE (editor, nullptr);

        // The host's waits on its helpers come to 20 s at most in all: more than that, apart
        // from the message thread's waits for a CPU, is a wait that no time-out ends.
        std::cout << "measured: a helper that did not answer held the window's opening up for "
                  << juce::roundToInt (waited) << " ms (" << juce::roundToInt (waitedByOurCode)
                  << " ms apart from waits for a CPU)" << std::endl;
        EXPECT_LT (waitedByOurCode, 30000.0) << "the host hung on its helper";

        // The host gives up on it 10 s after its start (its display stays silent until then).
        EXPECT_TRUE (showsAMessageInsteadOfThePage (*editor, "plugin-window-helper-did-not-answer.png"));
        EXPECT_TRUE (ownHelpers().empty()) << "the helper that did not answer still runs: " << describe (ownHelpers());
        close();

        editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor)) << "the reopened window shows no page";
        close();
    }

    TEST_F (PluginWindow, AHelperThatDoesNotAnswerAtStartDoesNotHangTheHost)
    {
        expectChildHostPasses ("HelperThatDoesNotAnswerAtStart", 120);
    }

    //==============================================================================
    // A helper that hangs again after each start, and so slowly that no single wait on it runs
    // out: it reads a few bytes every 3 s once its channel is full. The host's message thread
    // loses a bounded time to it in all, after which the window shows its message. Run only as a
    // child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperThatHangsAfterEachStart)
    {
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));

        // Each helper of this host is stopped 3 s after it is first seen, then let read for a
        // moment every 3 s, until the test ends (however long each start takes on a loaded
        // machine, every helper hangs, until the host gives up on them).
        std::atomic<bool> running { true };
        std::thread hangs ([&]
        {
            std::map<int, double> firstSeen;
            std::map<int, HeldProcess> stopped;
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto lastDrip = start;

            while (running)
            {
                const auto now = juce::Time::getMillisecondCounterHiRes();

                for (auto pid : ownHelpers())
                {
                    firstSeen.emplace (pid, now);

                    if (now - firstSeen[pid] > 3000.0 && stopped.count (pid) == 0)
                        stopped.emplace (pid, holdOwnHelper (pid)).first->second.signal (SIGSTOP);
                }

                if (now - lastDrip > 3000.0)
                {
                    lastDrip = now;

                    for (const auto& [pid, helper] : stopped)
                    {
                        helper.signal (SIGCONT);
                        std::this_thread::sleep_for (std::chrono::milliseconds (2));
                        helper.signal (SIGSTOP);
                    }
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            for (const auto& [pid, helper] : stopped)
                helper.signal (SIGKILL);
        });

        // The host moves a parameter all along; every tick of the editor sends it on.
        // What the host loses is counted as our code held its message thread, apart from the
        // thread's waits for a CPU (the host's waits on its helpers come to 20 s at most).
        const auto start = juce::Time::getMillisecondCounterHiRes();
        double lost = 0.0, lostByTheClock = 0.0;
        HeldUp longest;
        int quietChecks = 0;

        for (int i = 0; juce::Time::getMillisecondCounterHiRes() - start < 210000.0; ++i)
        {
            setText (correction(), i % 2 == 0 ? "40" : "60");
            const auto held = pumpHeldUpFor (40);
            longest.atLeast (held);
            lost += std::max (0.0, held.byOurCodeMs - 10.0);
            lostByTheClock += std::max (0.0, held.byTheClockMs - 10.0);

            // Done once no helper has run for 3 s, some time after the first has been stopped.
            if (i % 25 == 0 && juce::Time::getMillisecondCounterHiRes() - start > 20000.0)
            {
                quietChecks = ownHelpers().empty() ? quietChecks + 1 : 0;

                if (quietChecks >= 3)
                    break;
            }
        }

        running = false;
        hangs.join();

        std::cout << "measured: a helper that hangs after each start held the message thread for "
                  << juce::roundToInt (lostByTheClock) << " ms in all (by our code " << juce::roundToInt (lost)
                  << " ms), at most " << juce::roundToInt (longest.byTheClockMs) << " ms at a time (by our code "
                  << juce::roundToInt (longest.byOurCodeMs) << " ms), over "
                  << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;
        EXPECT_LT (lost, 25000.0) << "the host lost too much time to its helper";
        EXPECT_TRUE (showsAMessageInsteadOfThePage (*editor, "plugin-window-helper-hangs.png"));
        EXPECT_TRUE (ownHelpers().empty()) << describe (ownHelpers());

        // The last helper was not waited for once the time was used up: it is reaped all the same.
        const auto zombies = [&]
        {
            std::set<int> pids;

            for (const auto& p : processList())
                if (p.parent == (int) getpid() && p.state == 'Z')
                    pids.insert (p.pid);

            return pids;
        };
        EXPECT_TRUE (pumpUntil ([&] { return zombies().empty(); }, 60000)) << "left unreaped:\n" << describe (zombies());
        close();

        // As the message says, a window closed and opened again shows the page.
        editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor)) << "the reopened window shows no page";
        close();
    }

    TEST_F (PluginWindow, AHelperThatHangsAfterEachStartHoldsTheHostForABoundedTime)
    {
        expectChildHostPasses ("HelperThatHangsAfterEachStart", 300);
    }

    //==============================================================================
    // The helper has just been killed, and the host acts on the window before it has read the
    // news of that (the helper's window has gone, its DestroyNotify not handled yet): the view
    // then makes requests on a window that no longer exists. Inside a plug-in, JUCE leaves the
    // host's X error handler in place, here Xlib's default one, which ends the process on the
    // first error. Run only as a child host of the test below, with QUENZA_HOST_TEST_ACTION
    // naming what the host does.
    static juce::Component* findEmbeddedView (juce::Component& c)
    {
        if (dynamic_cast<juce::XEmbedComponent*> (&c) != nullptr)
            return &c;

        for (auto* child : c.getChildren())
            if (auto* found = findEmbeddedView (*child))
                return found;

        return nullptr;
    }

    // Waits, without handling any message, until a killed child of ours has ended (up to a
    // minute, which only a hang takes): its X connection is closed then, and the server destroys
    // its windows.
    static bool waitUntilEnded (const HeldProcess& child)
    {
        if (! child.hasEnded (60000))
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        return true;
    }

    TEST_F (PluginWindow, DISABLED_WindowChangedRightAfterItsHelperIsKilled)
    {
        const juce::String action (std::getenv ("QUENZA_HOST_TEST_ACTION"));
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));
        pumpMessages (500);

        if (action == "focus")
        {
            window->toFront (true);
            pumpUntil ([&] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }, 5000);
            juce::Component::unfocusAllComponents();
            pumpMessages (200);
        }

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto helper = holdOwnHelper (*helpers.begin());
        ASSERT_TRUE (helper.signal (SIGKILL));
        ASSERT_TRUE (waitUntilEnded (helper));

        if (action == "resize")
        {
            window->setSize (window->getWidth() - 60, window->getHeight() - 40);
        }
        else if (action == "move")
        {
            // The host lays its window out afresh: the plug-in's view moves inside it, and takes
            // its new size.
            editor->setBounds (editor->getBounds().translated (12, 8).withSizeKeepingCentre (editor->getWidth() - 30, editor->getHeight() - 20));
        }
        else if (action == "focus")
        {
            editor->grabKeyboardFocus();

            if (auto* view = findEmbeddedView (*editor))
                view->grabKeyboardFocus();
        }
        else
        {
            FAIL() << "unknown action " << action;
        }

        std::cout << "measured: " << action << " made while the killed helper's window had gone" << std::endl;

        // The host lives, and the window gets its page back.
        ASSERT_TRUE (pageComesBack (*editor)) << "the page did not come back";
        close();
    }

    TEST_F (PluginWindow, AHostActingOnTheWindowRightAfterItsHelperIsKilledLives)
    {
        expectChildHostPassesWithEach ("QUENZA_HOST_TEST_ACTION", { "resize", "move", "focus" }, "WindowChangedRightAfterItsHelperIsKilled", 120);
    }

    //==============================================================================
    // The size X has now for the host's window, and those of the windows inside it but the
    // 1 x 1 ones that take the keyboard focus: the host's window for the plug-in's, the
    // plug-in's, the view's, and the helper's inside that one (while there is a helper).
    struct WindowSizes { juce::Rectangle<int> topLevel; juce::Array<juce::Rectangle<int>> inside; };

    WindowSizes windowSizes (juce::Component& topLevel)
    {
        WindowSizes found;
        auto* peer = topLevel.getPeer();

        if (peer == nullptr)
            return found;

        const auto info = runCommand ({ "xwininfo", "-tree", "-stats", "-id", xWindowId (*peer) }).output;
        found.topLevel = { info.fromFirstOccurrenceOf ("Width:", false, false).getIntValue(),
                           info.fromFirstOccurrenceOf ("Height:", false, false).getIntValue() };

        // The tree has a line for each window inside: "0x... name: (class)  WxH+X+Y  +X+Y".
        for (const auto& line : juce::StringArray::fromLines (info))
        {
            if (! line.trimStart().startsWith ("0x"))
                continue;

            const auto size = line.fromLastOccurrenceOf (")", false, false).trim().upToFirstOccurrenceOf ("+", false, false);
            const juce::Rectangle<int> area { size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                                              size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };

            if (area.getWidth() > 1 || area.getHeight() > 1)
                found.inside.add (area);
        }

        return found;
    }

    // The user resizes the host's window a few hundred times while the view's helper is stopped
    // or being replaced (each helper is stopped once its window is up, and ended by the view
    // within seconds). After each resize, once the host has nothing left to do, the plug-in's
    // window and every window inside it have the size of the host's window (a resize left behind
    // stays so until the next one: a few seconds tell it from a slow machine). Run only as a child
    // host of the test below.
    TEST_F (PluginWindow, DISABLED_WindowResizedWhileItsHelperIsStopped)
    {
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));
        pumpMessages (500);

        const auto seed = juce::Time::currentTimeMillis();
        juce::Random random (seed);
        const auto windowId = xWindowId (*window->getPeer());
        std::map<int, HeldProcess> stopped;
        juce::StringArray missed;
        constexpr int resizes = 300;

        for (int i = 0; i < resizes; ++i)
        {
            if (i % 10 == 0)
                for (auto pid : ownHelpers())
                    if (stopped.count (pid) == 0)
                        stopped.emplace (pid, holdOwnHelper (pid)).first->second.signal (SIGSTOP);

            // As when the user drags the window's edge: the window manager resizes the window.
            runCommand ({ "xdotool", "windowsize", windowId, juce::String (760 + random.nextInt (500)),
                          juce::String (560 + random.nextInt (300)) });
            pumpMessages (random.nextInt (40));

            WindowSizes x;
            const auto settled = pumpUntil ([&]
            {
                x = windowSizes (*window);
                const auto size = editor->getLocalBounds();
                return x.topLevel == size && std::all_of (x.inside.begin(), x.inside.end(), [&] (auto r) { return r == size; });
            }, 3000);

            if (! settled)
            {
                juce::StringArray inside;

                for (auto r : x.inside)
                    inside.add (juce::String (r.getWidth()) + "x" + juce::String (r.getHeight()));

                missed.add ("resize " + juce::String (i) + ": window " + juce::String (x.topLevel.getWidth()) + "x"
                            + juce::String (x.topLevel.getHeight()) + ", its content " + juce::String (editor->getWidth())
                            + "x" + juce::String (editor->getHeight()) + ", the windows inside " + inside.joinIntoString (" "));
            }
        }

        for (const auto& [pid, helper] : stopped)
            helper.signal (SIGKILL);

        std::cout << "measured: " << resizes << " resizes of the window with its helpers stopped (seed " << seed << ", "
                  << stopped.size() << " helpers): " << missed.size() << " left its content at another size" << std::endl;
        EXPECT_TRUE (missed.isEmpty()) << missed.joinIntoString ("\n");
        close();
    }

    TEST_F (PluginWindow, AResizeWhileTheHelperIsStoppedReachesItsWindow)
    {
        expectChildHostPasses ("WindowResizedWhileItsHelperIsStopped", 300);
    }

    //==============================================================================
    // A host opens the window, shows it for a moment and deletes it, 30 times over, as a user
    // clicking through plug-in windows does, or a host that opens and closes editors itself:
    // nothing the window left queued on the message thread may outlive it. Each window is shown
    // for QUENZA_HOST_TEST_SHOWN_MS milliseconds ("random": from 0 to 300 ms each). A window closed
    // while its helper still starts has the helper quit as soon as it can: the host does not wait
    // out the grace it gives a helper that does not quit (1.5 s) and then end it. Afterwards a
    // window shows the page as ever. Run only as a child host of the test below.
    TEST_F (PluginWindow, DISABLED_WindowOpenedAndClosedQuickly)
    {
        const juce::String shown (std::getenv ("QUENZA_HOST_TEST_SHOWN_MS"));
        const auto seed = juce::Time::currentTimeMillis();
        juce::Random random (seed);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<double> closes, closesByOurCode;

        for (int i = 0; i < 30; ++i)
        {
            ASSERT_NE (open(), nullptr);
            pumpMessages (shown == "random" ? random.nextInt (301) : shown.getIntValue());

            const Span closing;
            close();
            closes.push_back (closing.byTheClockMs());
            closesByOurCode.push_back (closing.ownMs());
        }

        // What the last windows left queued runs now.
        pumpMessages (1000);
        std::sort (closes.begin(), closes.end());
        std::sort (closesByOurCode.begin(), closesByOurCode.end());

        // A close that waits out the grace sleeps through it, 1.5 s by the clock however busy
        // the machine, and the message thread's waits for a CPU come on top of that: a close
        // that took 1.5 s apart from them waited it out, or waited as long for a helper that was
        // slow to end. The helper's own waits for a CPU are not taken off: while it starts, they
        // overlap the grace.
        const auto graceWaitedOut = std::count_if (closesByOurCode.begin(), closesByOurCode.end(),
                                                   [] (double ms) { return ms >= 1500.0; });
        std::cout << "measured: 30 windows shown for " << shown << " ms each (seed " << seed << ") in "
                  << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms; closes took "
                  << juce::roundToInt (closes[closes.size() / 2]) << " ms (median), " << juce::roundToInt (closes.back())
                  << " ms at most (apart from waits for a CPU " << juce::roundToInt (closesByOurCode[closesByOurCode.size() / 2])
                  << " and " << juce::roundToInt (closesByOurCode.back()) << " ms), "
                  << graceWaitedOut << " waited out the helper's grace" << std::endl;
        EXPECT_LT (graceWaitedOut, 15) << "closing the window waited out its helper's grace: the helper did not quit";

        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor)) << "the window shows no page after the quick ones";
        close();
    }

    TEST_F (PluginWindow, AHostOpeningAndClosingTheWindowQuicklyLives)
    {
        expectChildHostPassesWithEach ("QUENZA_HOST_TEST_SHOWN_MS", { "0", "10", "100", "random" }, "WindowOpenedAndClosedQuickly", 300);
    }

    //==============================================================================
    // The host's own X error handler stays the one installed while the plug-in's windows open
    // and close and their helpers are replaced, also when another thread of the host swaps
    // handlers meanwhile (as a library's own error trap does). Run only as a child host of the
    // test below.
    // Xlib's error handler, int (Display*, XErrorEvent*), without Xlib's headers and their macros.
    using XErrorHandlerFunction = int (*) (void*, void*);
    std::atomic<int> hostXErrors { 0 };
    int hostErrorHandler (void*, void*)   { ++hostXErrors; return 0; }
    int otherErrorHandler (void*, void*)  { return 0; }

    TEST_F (PluginWindow, DISABLED_HostsErrorHandlerAroundTheWindow)
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW);
        ASSERT_NE (x11, nullptr);
        const auto setErrorHandler = reinterpret_cast<XErrorHandlerFunction (*) (XErrorHandlerFunction)> (dlsym (x11, "XSetErrorHandler"));
        ASSERT_NE (setErrorHandler, nullptr);
        setErrorHandler (hostErrorHandler);

        std::atomic<bool> swapping { true };
        std::thread other ([&]
        {
            while (swapping)
            {
                const auto previous = setErrorHandler (otherErrorHandler);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
                setErrorHandler (previous);
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            }
        });
        const auto stopSwapping = [&]
        {
            swapping = false;

            if (other.joinable())
                other.join();
        };
        const juce::ScopeGuard joinAtTheEnd { stopSwapping };

        for (int i = 0; i < 2; ++i)
        {
            auto* editor = open();
            ASSERT_NE (editor, nullptr);
            ASSERT_TRUE (pageDrawn (*editor));
            pumpMessages (500);

            const auto helpers = ownHelpers();
            ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
            ASSERT_TRUE (holdOwnHelper (*helpers.begin()).signal (SIGKILL));
            ASSERT_TRUE (pageComesBack (*editor)) << "the page did not come back; helpers: " << describe (ownHelpers());
            close();
            pumpMessages (500);
        }

        stopSwapping();
        EXPECT_EQ (setErrorHandler (hostErrorHandler), hostErrorHandler) << "another handler was left installed";
        std::cout << "measured: the host's handler was handed " << hostXErrors.load() << " X errors" << std::endl;
    }

    TEST_F (PluginWindow, TheHostsXErrorHandlerStaysInstalled)
    {
        expectChildHostPasses ("HostsErrorHandlerAroundTheWindow", 180);
    }

    //==============================================================================
    // The helper holds nothing of the host's but its standard streams and its own channels: not
    // a file, pipe or socket that the host opened without close-on-exec, nor any of JUCE's. Run
    // only as a child host of the test below.
    static std::map<int, std::string> descriptorsOf (const juce::String& pid)
    {
        std::map<int, std::string> list;
        std::error_code error;

        for (const auto& entry : std::filesystem::directory_iterator (("/proc/" + pid + "/fd").toStdString(), error))
            list[std::stoi (entry.path().filename().string())] = std::filesystem::read_symlink (entry.path(), error).string();

        return list;
    }

    TEST_F (PluginWindow, DISABLED_HelperOfAHostWithOpenDescriptors)
    {
        const juce::TemporaryFile file;
        const auto fileDescriptor = ::open (file.getFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
        int pipeEnds[2], socketEnds[2];
        ASSERT_GE (fileDescriptor, 0);
        ASSERT_EQ (pipe (pipeEnds), 0);
        ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);

        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto inHelper = descriptorsOf (juce::String (*helpers.begin()));
        const auto inHost = descriptorsOf ("self");
        ASSERT_FALSE (inHelper.empty());

        // What the host has open, but for the standard streams, which the helper shares.
        std::set<std::string> hostOwn;

        for (const auto& [fd, target] : inHost)
            if (fd > 2)
                hostOwn.insert (target);

        for (const auto& [fd, target] : inHost)
            if (fd <= 2)
                hostOwn.erase (target);

        juce::StringArray shared;

        for (const auto& [fd, target] : inHelper)
            if (fd > 2 && hostOwn.count (target) > 0)
                shared.add (juce::String (fd) + " -> " + target);

        std::cout << "measured: the helper has " << inHelper.size() << " descriptors open, the host "
                  << inHost.size() << std::endl;
        EXPECT_TRUE (shared.isEmpty()) << "open in the helper too: " << shared.joinIntoString (", ");
        EXPECT_EQ (inHost.count (fileDescriptor), 1u);

        close();

        for (auto fd : { fileDescriptor, pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1] })
            ::close (fd);
    }

    TEST_F (PluginWindow, TheHelperHoldsNoDescriptorOfTheHost)
    {
        expectChildHostPasses ("HelperOfAHostWithOpenDescriptors", 120);
    }

    //==============================================================================
    // A host killed while its helper starts: the helper hangs at its start (its X display takes
    // the connection and never answers), and the host, waiting for it, is killed. Run only as a
    // child of the test below.
    TEST_F (PluginWindow, DISABLED_HostKilledWhileItsHelperStarts)
    {
        int listener = -1;
        const auto display = silentXDisplay (listener);
        ASSERT_GE (display, 0) << "no free X display port";
        setenv ("DISPLAY", ("127.0.0.1:" + juce::String (display)).toRawUTF8(), 1);
        open();
        pumpMessages (60000);
    }

    TEST_F (PluginWindow, AHostKilledWhileItsHelperStartsLeavesNoFolderBehind)
    {
        const auto filesBefore = helperFiles();
        juce::ChildProcess host;
        ASSERT_TRUE (host.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                   "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=PluginWindow.DISABLED_HostKilledWhileItsHelperStarts" }, 0));

        std::set<int> helpers;
        ASSERT_TRUE (pumpUntil ([&] { helpers = webViewProcesses(); return ! helpers.empty(); }, 30000))
            << "the child host's window started no helper";
        pumpMessages (2000);   // well inside the 10 s that the host waits for its helper's window

        ASSERT_TRUE (host.kill());
        EXPECT_TRUE (pumpUntil ([&] { return stillRunning (helpers).empty(); }, 60000))
            << "still running:\n" << describe (stillRunning (helpers));
        EXPECT_EQ (helperFiles(), filesBefore) << "the killed host left its helper's files: " << helperFiles().joinIntoString (", ");

        for (const auto& f : helperFiles())
            if (! filesBefore.contains (f))
                juce::File (f).deleteRecursively();
    }

    //==============================================================================
    // The helper stops answering while the host moves a parameter, and every helper started
    // after it stops as soon as it runs: no single wait on them holds the host's message thread
    // for more than a few seconds, and the window ends up saying that it cannot show its page.
    // Run only as a child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperThatStopsAtEachStart)
    {
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));

        std::atomic<bool> running { true };
        std::thread stopper ([&]
        {
            std::map<int, HeldProcess> stopped;

            while (running)
            {
                for (auto pid : ownHelpers())
                    if (stopped.count (pid) == 0)
                        stopped.emplace (pid, holdOwnHelper (pid)).first->second.signal (SIGSTOP);

                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

            for (const auto& [pid, helper] : stopped)
                helper.signal (SIGKILL);
        });

        const auto start = juce::Time::getMillisecondCounterHiRes();
        HeldUp longest;
        int quietChecks = 0;

        for (int i = 0; juce::Time::getMillisecondCounterHiRes() - start < 150000.0; ++i)
        {
            setText (correction(), i % 2 == 0 ? "40" : "60");
            longest.atLeast (pumpHeldUpFor (40));

            // Done once no helper has run for 3 s.
            if (i % 25 == 0)
            {
                quietChecks = ownHelpers().empty() ? quietChecks + 1 : 0;

                if (quietChecks >= 3)
                    break;
            }
        }

        running = false;
        stopper.join();

        std::cout << "measured: helpers that stop at each start held the message thread for at most "
                  << juce::roundToInt (longest.byTheClockMs) << " ms at a time (by our code "
                  << juce::roundToInt (longest.byOurCodeMs) << " ms), over "
                  << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;
        EXPECT_LT (longest.byOurCodeMs, 5000.0) << "the host's message thread was held up too long in one piece";
        EXPECT_TRUE (showsAMessageInsteadOfThePage (*editor, "plugin-window-helper-stops-at-each-start.png"));
        EXPECT_TRUE (ownHelpers().empty()) << describe (ownHelpers());
        close();
    }

    TEST_F (PluginWindow, HelpersThatStopAtEachStartHoldTheHostAFewSecondsAtATimeAtMost)
    {
        expectChildHostPasses ("HelperThatStopsAtEachStart", 240);
    }

    //==============================================================================
    // A host started with one of its standard descriptors closed (QUENZA_HOST_TEST_ACTION names
    // it): the first socket pair it makes (JUCE's message queue) takes that number. The helper
    // has /dev/null there instead, and none of the host's other descriptors. Run only as a child
    // host of the test below, which reads its result from the report file (the host may have no
    // output of its own).
    TEST_F (PluginWindow, DISABLED_HelperOfAHostStartedWithoutAStandardDescriptor)
    {
        const auto closed = juce::String (std::getenv ("QUENZA_HOST_TEST_ACTION")).getIntValue();
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto inHelper = descriptorsOf (juce::String (*helpers.begin()));
        const auto inHost = descriptorsOf ("self");

        for (int fd = 0; fd < 3; ++fd)
        {
            SCOPED_TRACE (fd);
            ASSERT_EQ (inHelper.count (fd), 1u);

            if (fd == closed)
                EXPECT_EQ (inHelper.at (fd), "/dev/null") << "the host holds " << inHost.at (fd);
            else
                EXPECT_EQ (inHelper.at (fd), inHost.at (fd)) << "the host's standard stream is not shared";
        }

        close();
    }

    TEST_F (PluginWindow, TheHelperOfAHostStartedWithoutAStandardDescriptorHasDevNullThere)
    {
        const std::map<juce::String, juce::String> redirections { { "0", "2>&1 0<&-" }, { "1", "2>&1 1>&-" }, { "2", "2>&-" } };

        for (const auto& [closed, redirection] : redirections)
        {
            SCOPED_TRACE ("closed: " + closed);
            const juce::TemporaryFile report (".json");
            setenv ("QUENZA_HOST_TEST_ACTION", closed.toRawUTF8(), 1);
            setenv ("GTEST_OUTPUT", ("json:" + report.getFile().getFullPathName()).toRawUTF8(), 1);
            const auto run = runChildHost ("HelperOfAHostStartedWithoutAStandardDescriptor", 120, redirection);
            unsetenv ("GTEST_OUTPUT");
            unsetenv ("QUENZA_HOST_TEST_ACTION");

            const auto result = juce::JSON::parse (report.getFile());
            EXPECT_EQ (run.exitCode, 0) << run.output << report.getFile().loadFileAsString();
            EXPECT_EQ ((int) result["tests"], 1) << report.getFile().loadFileAsString();
            EXPECT_EQ ((int) result["failures"], 0) << report.getFile().loadFileAsString();
            expectNoHelperLeft();
        }
    }

    //==============================================================================
    // What a helper sends its host, and closing the window on a helper that cannot answer.

    // This process's resident memory, in kB.
    long residentKb()
    {
        std::ifstream in ("/proc/self/status");
        std::string line;

        while (std::getline (in, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::atol (line.c_str() + 6);

        return 0;
    }

    // How much a host's memory may grow while a helper sends it what it likes: the bounded queue
    // and message take a few tens of MB at most. AddressSanitizer keeps what is freed in its
    // quarantine (256 MB by default) before it reuses it, so a host that allocates and frees
    // grows by that much more there.
    long memoryBoundKb()
    {
        long bound = 256L * 1024;
       #if defined (__SANITIZE_ADDRESS__)
        bound += 512L * 1024;
       #elif defined (__has_feature)
        #if __has_feature (address_sanitizer)
         bound += 512L * 1024;
        #endif
       #endif
        return bound;
    }

    // Sends a signal to a child of this process through a descriptor of its own: the signal
    // cannot reach another process that took the number of one that has ended.
    bool signalOwnChild (int pid, int signal)
    {
        const auto fd = (int) syscall (SYS_pidfd_open, pid, 0);

        if (fd < 0)
            return false;

        const bool sent = syscall (SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
        close (fd);
        return sent;
    }

    // The helper's messages as the host takes them: a helper (tests/host/crafted_helper.cpp,
    // loaded into it) sends the crafted frames that QUENZA_CRAFTED_FRAMES names once its page is
    // up. The host must live, its message thread never be held up long, its memory stay within
    // a bound, and it must end that helper and bring the page back with a new one. Run only as a
    // child host of the test below.
    TEST_F (PluginWindow, DISABLED_HelperSendingCraftedFrames)
    {
        const juce::File dir (juce::String (std::getenv ("QUENZA_CRAFTED_DIR")));
        ASSERT_TRUE (dir.isDirectory());
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (pageDrawn (*editor));
        pumpMessages (1000);

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto before = residentKb();
        ASSERT_TRUE (dir.getChildFile ("go").create());
        const auto start = juce::Time::getMillisecondCounterHiRes();

        HeldUp longest;
        long peak = before;
        bool ended = false;

        while (! ended && juce::Time::getMillisecondCounterHiRes() - start < 60000.0)
        {
            longest.atLeast (pumpHeldUpFor (40));
            peak = std::max (peak, residentKb());
            ended = dir.getChildFile ("sent").exists() && stillRunning (helpers).empty();
        }

        const auto endedAfter = juce::Time::getMillisecondCounterHiRes() - start;
        std::cout << "measured: " << std::getenv ("QUENZA_CRAFTED_FRAMES") << ": helper ended after "
                  << juce::roundToInt (endedAfter) << " ms; message thread held up for at most "
                  << juce::roundToInt (longest.byTheClockMs) << " ms at a time (by our code "
                  << juce::roundToInt (longest.byOurCodeMs) << " ms); memory grew by at most "
                  << (peak - before) / 1024 << " MB" << std::endl;
        ASSERT_TRUE (ended) << "the helper was not ended within 60 s";
        EXPECT_LT (longest.byOurCodeMs, 5000.0) << "the host's message thread was held up by its helper";
        EXPECT_LT (peak - before, memoryBoundKb()) << "the host's memory grew without bound";

        ASSERT_TRUE (pumpUntil ([&] { const auto now = ownHelpers(); return now.size() == 1 && now != helpers; }, 60000))
            << "no new helper";
        ASSERT_TRUE (pageComesBack (*editor)) << "the page did not come back";
        ASSERT_TRUE (pageAnswersAClick (*editor)) << "the page that came back does not answer";
        close();
    }

    TEST_F (PluginWindow, AHelperSendingCraftedFramesIsEndedAndReplacedAndTheHostLives)
    {
        // Each row: the frames, and what the host's log must give as the reason it ended the
        // helper (the log never holds the helper's bytes).
        const struct { const char* frames; const char* reason; } rows[] {
            { "brackets",          "nested too deeply or holding too many keys and elements" },   // [ x 100,000, ] x 100,000
            { "nested-keys",       "nested too deeply or holding too many keys and elements" },   // {"a": x 100,000
            { "nested-page-event", "page event nested too deeply" },                               // the same in a page event's text
            { "keys-200000",       "nested too deeply or holding too many keys and elements" },   // one object, 2.3 MB
            { "keys-1000000",      "longer than any it may send" },                                // one object, 11.9 MB
            { "keys-page-event",   "page event nested too deeply or holding too many keys" },     // 200,000 keys in a page event
            { "resource-requests", "more than the host takes" },                                   // "/index.html" x 100,000
            { "small-messages",    "more than the host takes" },                                   // 5,000,000 valid messages
            { "page-events",       "more than the host takes" },                                   // 2,000,000 page events
            { "length-2^31",       "longer than any it may send" },                                // then 2 GiB
            { "length-2^33",       "longer than any it may send" },                                // streaming 8 GiB
            { "length-max",        "longer than any it may send" },                                // SIZE_MAX, then nothing
            { "body-cut-short",    "within 3 s" },                                                 // 10 bytes of 1,000, then nothing
        };

        for (const auto& row : rows)
        {
            SCOPED_TRACE (row.frames);
            const juce::TemporaryFile dir;
            ASSERT_TRUE (dir.getFile().createDirectory());
            setenv ("QUENZA_CRAFTED_FRAMES", row.frames, 1);
            setenv ("QUENZA_CRAFTED_DIR", dir.getFile().getFullPathName().toRawUTF8(), 1);
            setenv ("LD_PRELOAD", QUENZA_CRAFTED_HELPER, 1);
            const auto run = runChildHost ("HelperSendingCraftedFrames", 240);
            unsetenv ("LD_PRELOAD");
            unsetenv ("QUENZA_CRAFTED_DIR");
            unsetenv ("QUENZA_CRAFTED_FRAMES");
            dir.getFile().deleteRecursively();

            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("[  PASSED  ] 1 test.")) << run.output;
            EXPECT_EQ (run.output.indexOf ("Web view: the helper process "), run.output.lastIndexOf ("Web view: the helper process "))
                << "a helper's end was logged more than once:\n" << run.output;
            EXPECT_TRUE (run.output.contains (row.reason)) << run.output;
            std::cout << measured (run.output) << std::endl;
            expectNoHelperLeft();
        }
    }

    // The window is closed while its helper is stopped and never continued: before it has sent
    // its window's id ("before") or once its page is up ("after"). Closing must not wait for a
    // helper that cannot answer. Run only as a child host of the test below, with
    // QUENZA_HOST_TEST_ACTION saying when.
    TEST_F (PluginWindow, DISABLED_WindowClosedWithItsHelperStopped)
    {
        const juce::String when (std::getenv ("QUENZA_HOST_TEST_ACTION"));
        ASSERT_TRUE (when == "before" || when == "after") << when;
        auto* editor = openOnARunningRoom();
        ASSERT_NE (editor, nullptr);

        if (when == "after")
        {
            ASSERT_TRUE (pageDrawn (*editor));
            pumpMessages (500);
        }

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u) << describe (helpers);
        const auto helper = *helpers.begin();
        ASSERT_TRUE (signalOwnChild (helper, SIGSTOP));

        // A stopped helper is noticed by its host within a few seconds: the window is closed
        // well before that.
        pumpMessages (700);

        if (when == "before")
        {
            EXPECT_FALSE (hasAWindowInsideAnother (helper)) << "the helper had sent its window's id";
        }

        // The helper, once killed, must get a CPU to end: that wait is the machine's. A stopped
        // helper waits for none, so the grace and SIGTERM's second, were they given it, would
        // count in full.
        CpuWaitsOf waits ({ helper });
        const Span closing;
        close();
        const auto tookMs = closing.byTheClockMs();
        const auto tookByOurCodeMs = closing.ownMs() - waits.longestMs();

        std::cout << "measured: window closed with its helper stopped " << when << " its window's id in "
                  << juce::roundToInt (tookMs) << " ms (" << juce::roundToInt (tookByOurCodeMs)
                  << " ms apart from waits for a CPU)" << std::endl;
        EXPECT_TRUE (stillRunning ({ helper }).empty()) << "the stopped helper was left running";

        // Well under a second on a quiet machine, and still so apart from waits for a CPU on a
        // busy one; a close that gave the helper its grace (1.5 s) and then SIGTERM's (1 s) takes
        // longer than this, since a stopped helper uses neither.
        EXPECT_LT (tookByOurCodeMs, 2000.0) << "closing waited on a helper that cannot answer";
    }

    TEST_F (PluginWindow, AHostClosingTheWindowOfAStoppedHelperDoesNotWaitForIt)
    {
        expectChildHostPassesWithEach ("QUENZA_HOST_TEST_ACTION", { "before", "after", "before", "after" }, "WindowClosedWithItsHelperStopped", 120);
    }
}

int main (int argc, char** argv)
{
    // The plug-in's page keeps its storage (the window-size choice) under the home folder: a home
    // of its own makes every run start from a page that has never been opened, and leaves the
    // user's own alone. So does a temporary folder of its own inside it, where the web view's
    // helpers put their copies, away from those of any other run. A child host started by a test
    // inherits both.
    char home[] = "/tmp/quenza-host-home-XXXXXX";
    const auto* inherited = std::getenv ("HOME");
    const bool isChildHost = inherited != nullptr && juce::String (inherited).startsWith ("/tmp/quenza-host-home-");
    const bool ownHome = ! isChildHost && mkdtemp (home) != nullptr && setenv ("HOME", home, 1) == 0
                      && juce::File (home).getChildFile ("tmp").createDirectory()
                      && setenv ("TMPDIR", (juce::String (home) + "/tmp").toRawUTF8(), 1) == 0;

    // A host started without standard output prints nothing: the number is another of its
    // descriptors once it has opened any (a child host of the standard descriptors' test).
    const bool hasStandardOutput = fcntl (STDOUT_FILENO, F_GETFD) != -1;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);

        if (! hasStandardOutput)
        {
            auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
            delete listeners.Release (listeners.default_result_printer());
        }

        result = RUN_ALL_TESTS();

        if (ownHome)
            juce::File (home).deleteRecursively();
    }
    return result;
}
