// The native side of the window that runs without one: the document table and its resource
// provider, the "params" payload, and the page events ("ready", "state", "restore", "params").

#include <gtest/gtest.h>

#include "PageBridge.h"
#include "PageResources.h"
#include "QuenzaEditor.h"

#include <BinaryData.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <thread>

namespace
{
    const juce::File sourceRoot { QUENZA_SOURCE_DIR };

    // Where each document of the table lives in the source tree, in the table's order.
    const std::pair<const char*, const char*> documents[] {
        { "app.css",          "research/app/app.css" },
        { "arrival.js",       "ui/js/arrival.js" },
        { "biquad.js",        "ui/js/biquad.js" },
        { "demo-profile.js",  "plugin/ui/demo-profile.js" },
        { "eq-fit.js",        "ui/js/eq-fit.js" },
        { "fabfilter-ffp.js", "ui/js/fabfilter-ffp.js" },
        { "index.html",       "plugin/ui/index.html" },
        { "iso226.js",        "ui/js/iso226.js" },
        { "plugin.css",       "plugin/ui/plugin.css" },
        { "plugin.js",        "plugin/ui/plugin.js" },
        { "profile.js",       "ui/js/profile.js" },
        { "protocol.js",      "ui/js/protocol.js" },
        { "runtime.js",       "plugin/ui/runtime.js" },
    };

    juce::MemoryBlock sourceBytes (const char* fileName)
    {
        for (const auto& [name, path] : documents)
            if (juce::String (name) == fileName)
            {
                juce::MemoryBlock bytes;
                sourceRoot.getChildFile (path).loadFileAsData (bytes);
                return bytes;
            }

        return {};
    }

    // The table's lookup key: hash × 31 + each byte as a signed 8-bit value, in 32 bits.
    uint32_t nameHash (const char* name)
    {
        uint32_t hash = 0;

        for (auto* c = name; *c != 0; ++c)
            hash = hash * 31u + (uint32_t) (int32_t) (int8_t) *c;

        return hash;
    }
}

//==============================================================================
TEST (DocumentTable, HoldsTheThirteenDocumentsInFileNameOrderWithTheirBytesAndANul)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 13);

    for (int i = 0; i < 13; ++i)
    {
        const juce::String fileName (BinaryData::originalFilenames[i]);
        const juce::String resourceName (BinaryData::namedResourceList[i]);
        SCOPED_TRACE (fileName);

        EXPECT_EQ (fileName, documents[i].first);
        EXPECT_EQ (resourceName, fileName.removeCharacters ("-").replaceCharacter ('.', '_'));

        int size = -1;
        const auto* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
        ASSERT_NE (data, nullptr);

        const auto onDisk = sourceBytes (documents[i].first);
        ASSERT_GT (onDisk.getSize(), 0u);
        ASSERT_EQ ((size_t) size, onDisk.getSize());
        EXPECT_EQ (std::memcmp (data, onDisk.getData(), onDisk.getSize()), 0);
        EXPECT_EQ (data[size], 0) << "a NUL follows the bytes";
    }
}

TEST (DocumentTable, LooksNamesUpByTheirHashOnly)
{
    EXPECT_EQ (nameHash ("app_css"), 0xD0B232E5u);
    EXPECT_EQ (nameHash ("index_html"), 0x2C834AF8u);

    // A different name with the same hash (one more in the last but one byte, 31 less in the
    // last) finds the same document: the table is keyed by this hash.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const std::string name (BinaryData::namedResourceList[i]);
        auto twin = name;
        twin[twin.size() - 2] = (char) (twin[twin.size() - 2] + 1);
        twin[twin.size() - 1] = (char) (twin[twin.size() - 1] - 31);
        SCOPED_TRACE (name + " / " + twin);
        ASSERT_EQ (nameHash (twin.c_str()), nameHash (name.c_str()));

        int size = 0, twinSize = 0;
        EXPECT_EQ (BinaryData::getNamedResource (twin.c_str(), twinSize), BinaryData::getNamedResource (name.c_str(), size));
        EXPECT_EQ (twinSize, size);
    }

    for (const char* name : { "index.html", "", "INDEX_HTML", static_cast<const char*> (nullptr) })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

//==============================================================================
TEST (ServeResource, AnswersEachDocumentByItsFileNameWithoutTheQuery)
{
    struct Case { const char* path; const char* document; const char* mimeType; };

    std::vector<Case> cases {
        { "/",                           "index.html", "text/html" },
        { "",                            "index.html", "text/html" },
        { "/?v=abf898b0d5ab",            "index.html", "text/html" },
        { "/?",                          "index.html", "text/html" },
        { "/index.html?v=abf898b0d5ab",  "index.html", "text/html" },
        { "/plugin.js?v=abf898b0d5ab",   "plugin.js",  "text/javascript" },
        { "/app.css?a=1?b=2",            "app.css",    "text/css" },
    };

    for (const auto& [name, path] : documents)
    {
        const auto ext = juce::String (name).fromLastOccurrenceOf (".", false, false);
        cases.push_back ({ nullptr, name, ext == "css" ? "text/css" : ext == "html" ? "text/html" : "text/javascript" });
    }

    for (const auto& c : cases)
    {
        const auto path = c.path != nullptr ? juce::String (c.path) : "/" + juce::String (c.document);
        SCOPED_TRACE ("\"" + path + "\"");
        const auto resource = serveResource (path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mimeType);

        const auto expected = sourceBytes (c.document);
        ASSERT_EQ (resource->data.size(), expected.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
    }
}

TEST (ServeResource, PathsThatNameNoDocumentGetNothing)
{
    for (const char* path : { "/Index.html", "/INDEX.HTML", "/../index.html", "//index.html", "/./index.html",
                              "/app_css", "/index_html", "/favicon.ico", "/index.html/", "/plugin.js/",
                              "/ui/plugin.js", "/js/profile.js", "/%69ndex.html", "/index.html%3Fv=1",
                              "/index.html#top", "/ index.html", "/index.html ", "/index", "/.js" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (serveResource (path).has_value());
    }
}

TEST (ServeResource, TheMimeTypeFollowsTheEndingInAnyCase)
{
    const std::pair<const char*, const char*> cases[] {
        { "a.html", "text/html" },        { "A.HTML", "text/html" },
        { "a.css",  "text/css" },         { "a.Css",  "text/css" },
        { "a.js",   "text/javascript" },  { "a.JS",   "text/javascript" },
        { "a.json", "application/json" }, { "a.svg",  "image/svg+xml" },
        { "a.mp3",  "audio/mpeg" },       { "a.htm",  "application/octet-stream" },
        { "a.jsx",  "application/octet-stream" }, { "js", "application/octet-stream" },
        { "",       "application/octet-stream" },
    };

    for (const auto& [name, type] : cases)
        EXPECT_EQ (mimeTypeForDocument (name), type) << name;
}

//==============================================================================
TEST (ParamsPayload, HoldsTheFiveValuesInOrderThenTheRateWhenKnownAndTheChannels)
{
    EngineState values;
    values.correctionPct = 72.0;
    values.delayLeftMs   = (double) 1.234f;
    values.delayRightMs  = 0.0;
    values.outputDb      = -3.5;
    values.bypass        = true;

    const juce::StringArray fiveKeys { "correctionPct", "delayLeftMs", "delayRightMs", "outputDb", "bypass" };

    for (const double rate : { 44100.0, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        for (const int channels : { 2, 1, 0 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            const auto payload = makeParamsPayload (values, rate, channels);
            auto* object = payload.getDynamicObject();
            ASSERT_NE (object, nullptr);

            juce::StringArray keys;
            for (const auto& property : object->getProperties())
                keys.add (property.name.toString());

            auto expectedKeys = fiveKeys;
            if (rate > 0.0)
                expectedKeys.add ("sampleRate");
            if (channels > 0)
                expectedKeys.add ("channels");
            EXPECT_EQ (keys, expectedKeys);

            EXPECT_TRUE (payload["correctionPct"].isDouble());
            EXPECT_TRUE (payload["delayLeftMs"].isDouble());
            EXPECT_TRUE (payload["delayRightMs"].isDouble());
            EXPECT_TRUE (payload["outputDb"].isDouble());
            EXPECT_TRUE (payload["bypass"].isBool());
            EXPECT_EQ ((double) payload["delayLeftMs"], (double) 1.234f);
            EXPECT_EQ ((double) payload["outputDb"], -3.5);
            EXPECT_TRUE ((bool) payload["bypass"]);

            if (rate > 0.0)
            {
                EXPECT_TRUE (payload["sampleRate"].isDouble());
                EXPECT_EQ ((double) payload["sampleRate"], rate);
            }

            if (channels > 0)
            {
                EXPECT_EQ (payload["channels"], juce::var (channels));
            }
        }
    }

    // The page reads it as JSON: the keys come out in that order.
    EXPECT_EQ (juce::JSON::toString (makeParamsPayload (EngineState{}, 48000.0, 2), true),
               R"({"correctionPct": 100.0, "delayLeftMs": 0.0, "delayRightMs": 0.0, "outputDb": 0.0, "bypass": false, "sampleRate": 48000.0, "channels": 2})");
}

//==============================================================================
namespace
{
    juce::String roomJson (const juce::String& name, double gainDb)
    {
        return juce::String (R"({"version":1,"profileName":"$name","bands":[{"id":"b1","freqHz":100,"gainDb":$gain,"q":2,"type":"bell","stereo":"stereo","on":true}]})")
            .replace ("$name", name)
            .replace ("$gain", juce::String (gainDb));
    }

    class PageEvents  : public ::testing::Test
    {
    public:
        struct Event { juce::String id; juce::var payload; };

    protected:

        QuenzaProcessor processor;
        std::vector<Event> sent;
        std::unique_ptr<PageBridge> bridge;

        void SetUp() override { openWindow(); }

        void openWindow()
        {
            sent.clear();
            bridge = std::make_unique<PageBridge> (processor, [this] (const juce::Identifier& id, const juce::var& payload)
            {
                sent.push_back ({ id.toString(), payload });
            });
        }

        std::vector<Event> take() { return std::exchange (sent, {}); }

        std::vector<Event> tick (bool showing = true)
        {
            bridge->tick (showing);
            return take();
        }

        void setRaw (const char* id, float value) { processor.parameters.getRawParameterValue (id)->store (value); }

        void setParameter (const char* id, float value)
        {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        juce::MemoryBlock savedBlock (const juce::String& json, float correction)
        {
            QuenzaProcessor other;
            if (json.isNotEmpty())
                other.applyStateJson (json);
            auto* p = other.parameters.getParameter ("correction");
            p->setValueNotifyingHost (p->convertTo0to1 (correction));
            juce::MemoryBlock block;
            other.getStateInformation (block);
            return block;
        }

        void restoreState (const juce::MemoryBlock& block)
        {
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }

        static void expectRestore (const Event& e, const juce::String& json)
        {
            EXPECT_EQ (e.id, "restore");
            EXPECT_TRUE (e.payload.isString()) << "restore carries the text, not a parsed object";
            EXPECT_EQ (e.payload.toString(), json);
        }

        static void expectParams (const Event& e, double correction, bool bypass, bool hasRate)
        {
            EXPECT_EQ (e.id, "params");
            EXPECT_EQ ((double) e.payload["correctionPct"], correction);
            EXPECT_EQ ((bool) e.payload["bypass"], bypass);
            EXPECT_EQ (e.payload.hasProperty ("sampleRate"), hasRate);
        }
    };
}

TEST_F (PageEvents, NothingGoesOutBeforeReadyThenParamsOnTheFirstShowingTick)
{
    // A state that arrives before "ready" is applied all the same, and answered by nothing.
    const auto json = roomJson ("Early", -4);
    bridge->stateReceived (json);
    EXPECT_EQ (processor.profileJson, json);
    EXPECT_TRUE (tick().empty());
    EXPECT_FALSE (bridge->isPageReady());

    bridge->pageReady();
    auto events = take();
    ASSERT_EQ (events.size(), 1u);
    expectRestore (events[0], json);

    EXPECT_TRUE (tick (false).empty()) << "nothing while the view is not showing";

    events = tick();
    ASSERT_EQ (events.size(), 1u);
    expectParams (events[0], 65.0, false, false);   // no rate set up yet
    EXPECT_EQ ((double) events[0].payload["delayLeftMs"], 0.0);
    EXPECT_EQ ((double) events[0].payload["outputDb"], 0.0);

    EXPECT_TRUE (tick().empty()) << "nothing moved";
}

TEST_F (PageEvents, ANewProcessorSendsNoRestoreAndEveryReadyBringsAFullAnswer)
{
    bridge->pageReady();
    EXPECT_TRUE (take().empty());
    ASSERT_EQ (tick().size(), 1u);

    const auto json = roomJson ("Room", -6);
    bridge->stateReceived (json);
    EXPECT_TRUE (take().empty()) << "a page edit is never answered";

    for (int i = 0; i < 2; ++i)
    {
        bridge->pageReady();
        auto events = take();
        ASSERT_EQ (events.size(), 1u);
        expectRestore (events[0], json);

        events = tick();
        ASSERT_EQ (events.size(), 1u) << "params again although nothing changed";
        expectParams (events[0], 65.0, false, false);
    }
}

TEST_F (PageEvents, ParamsFollowHostValuesAndTheSampleRate)
{
    bridge->pageReady();
    ASSERT_EQ (tick().size(), 1u);

    // The page works its latency, headroom and curves out at the rate the host prepared the
    // processor for: a new rate alone sends "params".
    for (const double rate : { 48000.0, 96000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        processor.prepareToPlay (rate, 512);
        auto events = tick();
        ASSERT_EQ (events.size(), 1u);
        expectParams (events[0], 65.0, false, true);
        EXPECT_EQ ((double) events[0].payload["sampleRate"], rate);
        EXPECT_TRUE (tick().empty());
    }

    setParameter ("correction", 66.0f);
    auto events = tick();
    ASSERT_EQ (events.size(), 1u);
    expectParams (events[0], 66.0, false, true);
    EXPECT_EQ ((double) events[0].payload["sampleRate"], 44100.0);
    EXPECT_TRUE (tick().empty());

    // Each of the other numbers counts too, down to one step of the delay.
    for (auto [id, value] : { std::pair { "delayL", 0.001f }, { "delayR", 19.999f }, { "output", -0.1f } })
    {
        SCOPED_TRACE (id);
        setParameter (id, value);
        ASSERT_EQ (tick().size(), 1u);
        EXPECT_TRUE (tick().empty());
    }

    // A value changed while the view is hidden goes out on the first tick that shows it.
    setParameter ("correction", 20.0f);
    EXPECT_TRUE (tick (false).empty());
    events = tick();
    ASSERT_EQ (events.size(), 1u);
    expectParams (events[0], 20.0, false, true);
}

TEST_F (PageEvents, ParamsTellWhichChannelsRun)
{
    const auto channelsOf = [] (const Event& e) { return e.payload.getProperty ("channels", juce::var()); };

    bridge->pageReady();
    auto events = tick();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (channelsOf (events[0]), juce::var (2));

    // A mono instance runs its left channel only, so the page must take the left delay alone
    // for the latency the host is told. A new layout alone sends "params".
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.prepareToPlay (96000.0, 512);
    setParameter ("delayR", 5.0f);

    events = tick();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (channelsOf (events[0]), juce::var (1));
    EXPECT_TRUE (tick().empty());

    // The key comes after those the page already reads, which keep their order; the serial of
    // the "params" comes last.
    EXPECT_EQ (juce::JSON::toString (events[0].payload, true),
               R"({"correctionPct": 65.0, "delayLeftMs": 0.0, "delayRightMs": 5.0, "outputDb": 0.0, "bypass": false, "sampleRate": 96000.0, "channels": 1, "serial": 2})");

    // A window opened on a mono instance hears it at once.
    openWindow();
    bridge->pageReady();
    events = tick();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (channelsOf (events[0]), juce::var (1));
}

TEST_F (PageEvents, BypassIsOnOnlyAboveOneHalf)
{
    bridge->pageReady();
    ASSERT_EQ (tick().size(), 1u);

    setRaw ("bypass", 0.5f);
    EXPECT_TRUE (tick().empty()) << "exactly 0.5 is off, as before";

    setRaw ("bypass", 0.50001f);
    auto events = tick();
    ASSERT_EQ (events.size(), 1u);
    expectParams (events[0], 65.0, true, false);

    setRaw ("bypass", 1.0f);
    EXPECT_TRUE (tick().empty()) << "still on";

    setRaw ("bypass", 0.5f);
    events = tick();
    ASSERT_EQ (events.size(), 1u);
    expectParams (events[0], 65.0, false, false);
}

TEST_F (PageEvents, AStateRestoredWhileThePageIsOpenReachesIt)
{
    bridge->stateReceived (roomJson ("Edited", -6));
    bridge->pageReady();
    take();
    ASSERT_EQ (tick().size(), 1u);

    // A host's preset or undo, or the standalone program's saved-state loader.
    const auto restored = roomJson ("Saved", -2);
    restoreState (savedBlock (restored, 65.0f));
    auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    expectRestore (events[0], restored);
    expectParams (events[1], 65.0, false, false);   // sent again although no host value moved
    EXPECT_TRUE (tick().empty()) << "once";

    // The same with host values that differ: the page gets both.
    restoreState (savedBlock (roomJson ("Other", -1), 30.0f));
    events = tick();
    ASSERT_EQ (events.size(), 2u);
    expectRestore (events[0], roomJson ("Other", -1));
    expectParams (events[1], 30.0, false, false);

    // The page's own edits are not echoed.
    bridge->stateReceived (roomJson ("Edited again", -5));
    EXPECT_TRUE (tick().empty());

    // A room named outside ASCII goes out as the text that was saved.
    const auto named = roomJson (juce::CharPointer_UTF8 ("Demo room \u2014 \u00e9t\u00e9, \U0001F3A7"), -4);
    restoreState (savedBlock (named, 30.0f));
    events = tick();
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events[0].id, "restore");
    EXPECT_EQ (events[0].payload.toString(), named);

    // A restore that happened while the view was hidden goes out when it shows again.
    restoreState (savedBlock (roomJson ("Hidden", -3), 30.0f));
    EXPECT_TRUE (tick (false).empty());
    events = tick();
    ASSERT_FALSE (events.empty());
    expectRestore (events[0], roomJson ("Hidden", -3));

    // A block the processor refuses restores nothing.
    const char garbage[] = "not a saved state at all";
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    EXPECT_TRUE (tick().empty());
}

TEST_F (PageEvents, AStateRestoredBeforeReadyGoesOutOnceWithReady)
{
    const auto restored = roomJson ("Saved", -2);
    restoreState (savedBlock (restored, 65.0f));
    EXPECT_TRUE (tick().empty());

    bridge->pageReady();
    auto events = take();
    ASSERT_EQ (events.size(), 1u);
    expectRestore (events[0], restored);

    events = tick();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].id, "params");

    // A new window on the same processor starts from the processor's current state.
    openWindow();
    EXPECT_TRUE (tick().empty());
    bridge->pageReady();
    events = take();
    ASSERT_EQ (events.size(), 1u);
    expectRestore (events[0], restored);
}

TEST_F (PageEvents, AStatePayloadThatIsNotAStateChangesNothing)
{
    const auto json = roomJson ("Kept", -6);
    bridge->stateReceived (json);

    for (const auto& payload : { juce::var (5), juce::var(), juce::var ("{"), juce::var (new juce::DynamicObject()) })
    {
        bridge->stateReceived (payload);
        EXPECT_EQ (processor.profileJson, json);
    }

    EXPECT_TRUE (take().empty());
}

//==============================================================================
// The page sends all five host values with every state, and says which "params" and how many
// "restore"s after them it had taken in when it made it. The host may have moved any value
// since, and may have restored another room.
namespace
{
    struct Globals { bool bypass; double correction, delayL, delayR, output; };

    juce::String pageState (const Globals& g, double gainDb = -6, const juce::String& name = "Room")
    {
        return juce::String (R"({"version":1,"profileName":"$name","profileAt":null,"bypass":$bypass,"correctionPct":$c,"delayLeftMs":$l,"delayRightMs":$r,"outputDb":$o,"phaseMode":"minimum","firQuality":"medium","safeHeadroom":true,"bands":[{"id":"b1","freqHz":100,"gainDb":$gain,"q":2,"type":"bell","stereo":"stereo","on":true}]})")
            .replace ("$name", name)
            .replace ("$bypass", g.bypass ? "true" : "false")
            .replace ("$c", juce::String (g.correction))
            .replace ("$l", juce::String (g.delayL))
            .replace ("$r", juce::String (g.delayR))
            .replace ("$o", juce::String (g.output))
            .replace ("$gain", juce::String (gainDb));
    }

    class HostValueRule  : public PageEvents
    {
    protected:
        void automate (const Globals& g)
        {
            setParameter ("bypass", g.bypass ? 1.0f : 0.0f);
            setParameter ("correction", (float) g.correction);
            setParameter ("delayL", (float) g.delayL);
            setParameter ("delayR", (float) g.delayR);
            setParameter ("output", (float) g.output);
        }

        void expectHost (const Globals& g)
        {
            const auto raw = [this] (const char* id) { return (double) processor.parameters.getRawParameterValue (id)->load(); };
            EXPECT_EQ (raw ("bypass") > 0.5, g.bypass);
            EXPECT_NEAR (raw ("correction"), g.correction, 1e-6);
            EXPECT_NEAR (raw ("delayL"), g.delayL, 1e-6);
            EXPECT_NEAR (raw ("delayR"), g.delayR, 1e-6);
            EXPECT_NEAR (raw ("output"), g.output, 1e-6);
        }

        double gainInModel() const { return processor.model.bands[0].gainDb; }

        /** The page's state as it comes through the page bridge: the record's text, and the
            serial of the last "params" it had taken in with the "restore"s it took in since. */
        void send (const juce::String& text, juce::int64 paramsSerial, juce::int64 restoresSince = 0)
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("state", text);
            object->setProperty ("paramsSerial", paramsSerial);
            object->setProperty ("restoresSince", restoresSince);
            bridge->stateReceived (juce::JSON::parse (juce::JSON::toString (juce::var (object))));
        }

        /** One tick that must send "params" (after a "restore" when one is due): its serial. */
        juce::int64 tickParams()
        {
            const auto events = tick();
            EXPECT_FALSE (events.empty());
            EXPECT_EQ (events.empty() ? juce::String() : events.back().id, "params");
            return events.empty() ? -1 : (juce::int64) events.back().payload["serial"];
        }

        /** After a state the host overruled: the next tick tells the page the host's value.
            Returns that "params"' serial. */
        juce::int64 expectToldAgain (const char* key, double value)
        {
            const auto events = tick();
            EXPECT_EQ (events.size(), 1u) << "the page is told again";

            if (events.size() != 1 || events[0].id != "params")
                return -1;

            EXPECT_NEAR ((double) events[0].payload[key], value, 1e-6) << key;
            return (juce::int64) events[0].payload["serial"];
        }

        static constexpr Globals told { false, 65, 0, 0, 0 };
    };
}

TEST_F (HostValueRule, ParamsCountUpAndRestoresStayTheText)
{
    const auto json = roomJson ("Room", -3);
    processor.applyStateJson (json);
    bridge->pageReady();
    auto events = take();
    ASSERT_EQ (events.size(), 1u);
    expectRestore (events[0], json);

    const auto first = tickParams();
    EXPECT_GE (first, 1);

    setParameter ("output", -1.0f);
    EXPECT_EQ (tickParams(), first + 1);

    bridge->pageReady();
    take();
    EXPECT_EQ (tickParams(), first + 2) << "a new page does not start them again";
}

TEST_F (HostValueRule, AStateTwoParamsBehindKeepsTheAutomatedValues)
{
    bridge->pageReady();
    const auto p1 = tickParams();

    // Automation takes the trim 0 → −1 → −2, one tick each.
    setParameter ("output", -1.0f);
    tickParams();
    setParameter ("output", -2.0f);
    tickParams();

    // A band edit from the page that still holds 0: the band is taken, the trim stays, and the
    // page, which shows 0, is told again.
    send (pageState (told, -4), p1);
    expectHost ({ false, 65, 0, 0, -2 });
    EXPECT_EQ (gainInModel(), -4.0);
    expectToldAgain ("outputDb", -2.0);

    // The same page moves the trim itself: the host moved it after the values the page had, so
    // the host's newer value wins. The amount, which the host left alone, is the user's.
    send (pageState ({ false, 70, 0, 0, 3 }, -4), p1);
    expectHost ({ false, 70, 0, 0, -2 });
    const auto p4 = expectToldAgain ("outputDb", -2.0);

    // Once the page has heard of −2, moving the trim is the user's.
    send (pageState ({ false, 70, 0, 0, 3 }, -4), p4);
    expectHost ({ false, 70, 0, 0, 3 });
}

TEST_F (HostValueRule, AStateBeforeTheFirstParamsAfterReadyCarriesTheRestoresValues)
{
    // The saved room's text has no globals of its own (the page's default amount, 65), the
    // host's parameter is at 80.
    restoreState (savedBlock (roomJson ("Saved", -2), 80.0f));
    bridge = nullptr;
    openWindow();
    bridge->pageReady();
    ASSERT_EQ (take().size(), 1u);

    // An edit made from the restored room before any "params": the band is the user's, the
    // amount it carries is the text's.
    send (pageState (told, -4, "Saved"), 0, 1);
    expectHost ({ false, 80, 0, 0, 0 });
    EXPECT_EQ (gainInModel(), -4.0);

    // A value the user did change from what the restore showed is taken where the host has
    // it as the restore said; the amount the host holds otherwise stays the host's.
    send (pageState ({ true, 66, 0, 0, 0 }, -4, "Saved"), 0, 1);
    expectHost ({ true, 80, 0, 0, 0 });

    // A new page on a processor with no room boots with the default state.
    QuenzaProcessor fresh;
    auto* p = fresh.parameters.getParameter ("correction");
    p->setValueNotifyingHost (p->convertTo0to1 (80.0f));
    PageBridge other (fresh, [] (const juce::Identifier&, const juce::var&) {});
    other.pageReady();
    other.stateReceived (juce::JSON::parse (R"({"state":)" + juce::JSON::toString (pageState (told, -1)) + R"(,"paramsSerial":0,"restoresSince":0})"));
    EXPECT_NEAR ((double) fresh.parameters.getRawParameterValue ("correction")->load(), 80.0, 1e-6);
    EXPECT_EQ (fresh.model.bands[0].gainDb, -1.0);
}

TEST_F (HostValueRule, AnEditBackToThePreviousValueIsTaken)
{
    bridge->pageReady();
    tickParams();

    // The host switches bypass on; the page takes that in and the user clicks it off at once.
    setParameter ("bypass", 1.0f);
    const auto p2 = tickParams();
    send (pageState (told), p2);
    expectHost (told);
    expectToldAgain ("bypass", 0.0);

    // A drag of the trim to the value automation had one tick before.
    setParameter ("output", -1.0f);
    tickParams();
    setParameter ("output", -2.0f);
    const auto p5 = tickParams();
    send (pageState ({ false, 65, 0, 0, -1 }), p5);
    expectHost ({ false, 65, 0, 0, -1 });

    // On and back within one tick, made from the same "params": the page's last value wins,
    // the one it was told included.
    send (pageState ({ false, 65, 0, 0, -1.5 }), p5);
    send (pageState ({ false, 65, 0, 0, -2 }), p5);
    expectHost ({ false, 65, 0, 0, -2 });
}

TEST_F (HostValueRule, AStateInFlightAcrossARestoreLeavesTheRestoredRoom)
{
    processor.applyStateJson (pageState (told, -5, "Edited"));
    bridge->pageReady();
    take();
    const auto p1 = tickParams();

    // The host restores a preset; before the bridge has sent it, an edit of the old room arrives,
    // then another one made before the page took the restore in.
    const auto saved = roomJson ("Saved", -2);
    restoreState (savedBlock (saved, 30.0f));
    send (pageState (told, -6, "Edited"), p1);
    EXPECT_EQ (processor.profileJson, saved);
    EXPECT_EQ (gainInModel(), -2.0);
    expectHost ({ false, 30, 0, 0, 0 });

    auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    expectRestore (events[0], saved);
    expectParams (events[1], 30.0, false, false);
    const auto p2 = (juce::int64) events[1].payload["serial"];

    // Its change of a value the restore did not move is kept.
    send (pageState ({ true, 65, 0, 0, 0 }, -7, "Edited"), p1);
    EXPECT_EQ (processor.profileJson, saved);
    expectHost ({ true, 30, 0, 0, 0 });

    // Saving now stores the restored room.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->getStringAttribute ("profileJson"), saved);

    // A state made from the restored room, before and after its "params", is the user's.
    send (pageState ({ false, 65, 0, 0, 0 }, -8, "Saved"), p1, 1);
    EXPECT_EQ (gainInModel(), -8.0);
    expectHost ({ true, 30, 0, 0, 0 });
    send (pageState ({ false, 30, 0, 0, 0 }, -9, "Saved"), p2);
    EXPECT_EQ (gainInModel(), -9.0);
    expectHost ({ true, 30, 0, 0, 0 });   // the page had not heard of bypass on: not its change

    // A plain text says nothing of what the page had heard: it too leaves a restore the page
    // has not been sent yet alone.
    tick();
    restoreState (savedBlock (roomJson ("Later", -1), 30.0f));
    bridge->stateReceived (pageState ({ false, 30, 0, 0, 0 }, -10, "Saved"));
    EXPECT_EQ (processor.profileJson, roomJson ("Later", -1));
    EXPECT_TRUE (tick()[0].payload.toString().contains ("Later"));
}

TEST_F (HostValueRule, ThePageMovesOnlyTheValuesItChanged)
{
    // The page rounds what it is told to its steps (1 %, 0.001 ms, 0.1 dB); the host holds
    // single-precision values.
    automate ({ false, 37, 1.234, 0.567, -3.5 });
    bridge->pageReady();
    const auto p1 = tickParams();

    // The user turns the amount while automation moves the right delay and the trim.
    setParameter ("delayR", 4.0f);
    setParameter ("output", -7.0f);
    send (pageState ({ false, 38, 1.234, 0.567, -3.5 }), p1);
    expectHost ({ false, 38, 1.234, 4.0, -7.0 });

    // One step of each is a change; the Bypass button too.
    const auto p2 = tickParams();
    send (pageState ({ true, 38, 1.235, 3.999, -7.1 }), p2);
    expectHost ({ true, 38, 1.235, 3.999, -7.1 });

    // A "params" never sent places the page nowhere: the host keeps its values and its room,
    // and the page is sent both again.
    send (pageState ({ false, 39, 1.235, 3.999, -7.1 }, -3), p2 + 1000);
    expectHost ({ true, 38, 1.235, 3.999, -7.1 });
    EXPECT_EQ (gainInModel(), -6.0);
    const auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].id, "restore");
    expectParams (events[1], 38.0, true, false);

    // A page that loads anew and says nothing of what it heard holds what it booted with until
    // it hears the host: its states set what they carry, as before any "params".
    bridge->pageReady();
    bridge->stateReceived (pageState (told));
    expectHost (told);
}

TEST_F (HostValueRule, APageBehindTheRingsKeepsTheHostValuesAndARoomItCannotPlaceAfterTheRestores)
{
    processor.applyStateJson (pageState (told, -5, "Edited"));
    bridge->pageReady();
    take();
    const auto p1 = tickParams();

    // Nine restores, one per tick, while the page takes in only the first: an edit of that room
    // leaves the ninth, which the page is still to take in, and the values it restored.
    for (int i = 1; i <= 9; ++i)
    {
        restoreState (savedBlock (roomJson ("Saved " + juce::String (i), -i), 10.0f + (float) i));
        tickParams();
    }

    send (pageState (told, -4, "Saved 1"), p1, 1);
    EXPECT_EQ (processor.profileJson, roomJson ("Saved 9", -9));
    expectHost ({ false, 19, 0, 0, 0 });

    // The page catches up; automation then moves the trim over 130 ticks while the page holds
    // the first of them. Its band edit is taken, as no restore came in between, but not the
    // trim it still shows.
    const auto caughtUp = tickParams();

    for (int i = 1; i <= 130; ++i)
    {
        setParameter ("output", -0.1f * (float) i);
        tickParams();
    }

    send (pageState ({ false, 19, 0, 0, 0 }, -7, "Saved 9"), caughtUp);
    EXPECT_EQ (gainInModel(), -7.0);
    expectHost ({ false, 19, 0, 0, -13 });
    expectToldAgain ("outputDb", -13.0);

    // A restore after that "params": the page's room is older than it.
    restoreState (savedBlock (roomJson ("Later", -1), 40.0f));
    tickParams();
    send (pageState ({ false, 19, 0, 0, 0 }, -8, "Saved 9"), caughtUp);
    EXPECT_EQ (processor.profileJson, roomJson ("Later", -1));
    expectHost ({ false, 40, 0, 0, 0 });

    // Eight more, and the bridge can no longer tell which of them the page had taken in: the
    // room stays and the page is sent it again.
    for (int i = 0; i < 8; ++i)
    {
        restoreState (savedBlock (roomJson ("Last", -3), 50.0f));
        tickParams();
    }

    send (pageState ({ false, 19, 0, 0, 0 }, -9, "Saved 9"), caughtUp);
    EXPECT_EQ (processor.profileJson, roomJson ("Last", -3));
    expectHost ({ false, 50, 0, 0, 0 });

    const auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    expectRestore (events[0], roomJson ("Last", -3));
    expectParams (events[1], 50.0, false, false);

    // Once it has taken that in, its edits are its own again.
    send (pageState ({ false, 50, 0, 0, -1 }, -10, "Last"), (juce::int64) events[1].payload["serial"]);
    EXPECT_EQ (gainInModel(), -10.0);
    expectHost ({ false, 50, 0, 0, -1 });
}

TEST_F (HostValueRule, AHostValueBackAtWhatThePageWasToldHasMovedAllTheSame)
{
    bridge->pageReady();
    const auto p0 = tickParams();

    // The page was told trim 0; the user drags to −3 and lets go, and automation writes 0 before
    // the next tick: the page, which shows −3, is told 0.
    send (pageState ({ false, 65, 0, 0, -3 }), p0);
    expectHost ({ false, 65, 0, 0, -3 });
    setParameter ("output", 0.0f);
    const auto p1 = expectToldAgain ("outputDb", 0.0);

    // The user drags to −3 again, automation writes 0, then the drag's next step (−4) arrives:
    // automation's 0 stays, and the page is told it again.
    send (pageState ({ false, 65, 0, 0, -3 }), p1);
    expectHost ({ false, 65, 0, 0, -3 });
    setParameter ("output", 0.0f);
    send (pageState ({ false, 65, 0, 0, -4 }), p1);
    expectHost (told);
    const auto p2 = expectToldAgain ("outputDb", 0.0);

    // The same with "params" of −3 and then of 0 on the way, which the page has not taken in.
    send (pageState ({ false, 65, 0, 0, -3 }), p2);
    tickParams();
    setParameter ("output", 0.0f);
    tickParams();
    send (pageState ({ false, 65, 0, 0, -4 }), p2);
    expectHost (told);

    // A drag that nothing else moves goes on step by step, from either "params".
    const auto p5 = expectToldAgain ("outputDb", 0.0);
    send (pageState ({ false, 65, 0, 0, -3 }), p5);
    send (pageState ({ false, 65, 0, 0, -4 }), p5);
    const auto p6 = tickParams();
    send (pageState ({ false, 65, 0, 0, -5 }), p5);
    send (pageState ({ false, 65, 0, 0, -6 }), p6);
    expectHost ({ false, 65, 0, 0, -6 });

    // An undo restores the amount the page was told while a step of its drag is on the way,
    // before and after the restore has gone out to the page.
    for (const bool restoreSent : { false, true })
    {
        SCOPED_TRACE (restoreSent ? "restore sent" : "restore not sent yet");
        bridge->pageReady();
        take();
        const auto p7 = tickParams();
        send (pageState ({ false, 70, 0, 0, -6 }, -6), p7);
        expectHost ({ false, 70, 0, 0, -6 });

        const auto undo = roomJson (restoreSent ? "Undo 2" : "Undo 1", -2);
        auto block = savedBlock (undo, 65.0f);
        restoreState (block);
        setParameter ("output", -6.0f);

        if (restoreSent)
            tick();

        send (pageState ({ false, 71, 0, 0, -6 }, -6), p7);
        EXPECT_EQ (processor.profileJson, undo);
        expectHost ({ false, 65, 0, 0, -6 });
    }
}

TEST_F (HostValueRule, AProjectSavedBeforeTheSerialsLoadsAsBefore)
{
    // Saved by the plug-in as it was before the page said what it had heard: the room of
    // full.page.json, then bypass on, 72 %, 1.25 / 0.5 ms and −6 dB set by the host.
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (QUENZA_FIXTURES_DIR "/saved/full-before-serials.bin").loadFileAsData (block));
    const auto text = juce::File (QUENZA_FIXTURES_DIR "/states/full.page.json").loadFileAsString().trimEnd();

    restoreState (block);
    EXPECT_EQ (processor.profileJson, text);
    expectHost ({ true, 72, 1.25, 0.5, -6 });
    EXPECT_EQ (processor.model.bandCount, 8) << "the bands that are on";

    juce::MemoryBlock again;
    processor.getStateInformation (again);
    EXPECT_EQ (again, block) << "saved again byte for byte";

    // The page gets the text as it was saved; what it sends back is kept as its record's text,
    // and nothing of what it heard reaches the next save.
    bridge->pageReady();
    auto events = take();
    ASSERT_EQ (events.size(), 1u);
    expectRestore (events[0], text);
    const auto p = tickParams();

    const auto edited = pageState ({ true, 72, 1.25, 0.5, -6 }, -4);
    send (edited, p);
    EXPECT_EQ (processor.profileJson, edited);
    processor.getStateInformation (again);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("profileJson"), edited);

    for (const auto* word : { "serial", "Serial", "restoresSince" })
        EXPECT_FALSE (xml->toString().contains (word)) << word;
}

//==============================================================================
// A page as the console and its runtime handle the native events: it shows the room of the last
// "restore" with that text's values until "params" tell it the host's, counts what it has taken
// in as runtime.js does, and says so with each state it sends.
namespace
{
    struct SimulatedPage
    {
        struct Queued { juce::String id; juce::var payload; bool resend = false; };

        std::deque<Queued> queue;
        juce::int64 paramsSerial = 0, restoresSince = 0;
        juce::String name;
        std::optional<double> gain;
        Globals values { false, 65, 0, 0, 0 };
        int restoresTaken = 0;

        void receive (const std::vector<PageEvents::Event>& events, bool restoresAreResends = false)
        {
            for (const auto& e : events)
                queue.push_back ({ e.id, e.payload, e.id == "restore" && restoresAreResends });
        }

        int resendsQueued() const
        {
            return (int) std::count_if (queue.begin(), queue.end(), [] (const Queued& q) { return q.resend; });
        }

        void handle (size_t count)
        {
            for (; count > 0 && ! queue.empty(); --count)
            {
                const auto e = queue.front();
                queue.pop_front();

                if (e.id == "restore")
                    takeRestore (e.payload.toString());
                else
                    takeParams (e.payload);
            }
        }

        void handleAll() { handle (queue.size()); }

        /** The user sets the band's gain: the state the page sends, through JSON as the page's
            message is. */
        juce::var edit (double newGain)
        {
            gain = newGain;
            auto* object = new juce::DynamicObject();
            object->setProperty ("state", pageState (values, newGain, name));
            object->setProperty ("paramsSerial", paramsSerial);
            object->setProperty ("restoresSince", restoresSince);
            return juce::JSON::parse (juce::JSON::toString (juce::var (object)));
        }

        /** The page shows what the processor holds: its room and the host's five values. */
        ::testing::AssertionResult agreesWith (QuenzaProcessor& p) const
        {
            const auto raw = [&p] (const char* id) { return (double) p.parameters.getRawParameterValue (id)->load(); };
            const std::optional<double> heldGain = p.model.bandCount > 0 ? std::optional<double> (p.model.bands[0].gainDb) : std::nullopt;

            if (p.profileName != name || heldGain.has_value() != gain.has_value() || (gain && std::abs (*heldGain - *gain) > 1e-9))
                return ::testing::AssertionFailure() << "the page shows room \"" << name << "\" with "
                                                     << (gain ? juce::String (*gain) : "no band") << ", the processor holds \""
                                                     << p.profileName << "\" with " << (heldGain ? juce::String (*heldGain) : "no band");

            if ((raw ("bypass") > 0.5) != values.bypass || std::abs (raw ("correction") - values.correction) > 1e-4
                || std::abs (raw ("delayL") - values.delayL) > 1e-6 || std::abs (raw ("delayR") - values.delayR) > 1e-6
                || std::abs (raw ("output") - values.output) > 1e-4)
                return ::testing::AssertionFailure() << "the page shows " << values.correction << " % and " << values.output
                                                     << " dB, the host holds " << raw ("correction") << " % and " << raw ("output") << " dB";

            return ::testing::AssertionSuccess();
        }

    private:
        void takeRestore (const juce::String& text)
        {
            ++restoresSince;
            ++restoresTaken;

            // A text that does not parse gives the page's default state: no room.
            const auto record = juce::JSON::parse (text);
            name = record["profileName"].toString();
            const auto* bands = record["bands"].getArray();
            gain = bands != nullptr && ! bands->isEmpty() ? std::optional<double> ((double) (*bands)[0]["gainDb"]) : std::nullopt;
            values = record.hasProperty ("correctionPct")
                       ? Globals { (bool) record["bypass"], (double) record["correctionPct"], (double) record["delayLeftMs"],
                                   (double) record["delayRightMs"], (double) record["outputDb"] }
                       : Globals { false, 65, 0, 0, 0 };
        }

        void takeParams (const juce::var& p)
        {
            paramsSerial = (juce::int64) p["serial"];
            restoresSince = 0;

            // Rounded to the page's steps.
            const auto roundTo = [] (double v, double scale) { return std::round (v * scale) / scale; };
            values = { (bool) p["bypass"], roundTo (p["correctionPct"], 1), roundTo (p["delayLeftMs"], 1000),
                       roundTo (p["delayRightMs"], 1000), roundTo (p["outputDb"], 10) };
        }
    };
}

// A state whose serials are not what the page sends cannot be placed: it sets nothing, neither
// room nor values, and the page is sent both again, after which it agrees with the processor.
TEST_F (HostValueRule, AStateWhoseSerialsCannotBeReadSetsNothingAndThePageIsSentTheRoomAgain)
{
    struct Case { const char* paramsSerial; const char* restoresSince; };

    const Case cases[] {
        { "4294967296", "0" }, { "9007199254740992", "0" }, { "9223372036854775807", "0" }, { "-1", "0" },
        { "1.5", "0" }, { "\"1\"", "0" }, { "true", "0" }, { "null", "0" },
        { "1", "-1" }, { "1", "1e300" }, { nullptr, "0" }, { "1", nullptr }, { nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("paramsSerial ") + (c.paramsSerial ? c.paramsSerial : "missing")
                      + ", restoresSince " + (c.restoresSince ? c.restoresSince : "missing"));

        // The page shows the room "Page" and has been told the host's values; then the host
        // restores "Saved" at 30 %, which the page has not taken in.
        QuenzaProcessor p;
        std::vector<Event> events;
        PageBridge b (p, [&events] (const juce::Identifier& id, const juce::var& payload) { events.push_back ({ id.toString(), payload }); });
        p.applyStateJson (pageState (told, -6, "Page"));
        SimulatedPage page;
        b.pageReady();
        b.tick (true);
        page.receive (std::exchange (events, {}));
        page.handleAll();
        ASSERT_TRUE (page.agreesWith (p));

        const auto saved = roomJson ("Saved", -2);
        {
            QuenzaProcessor other;
            other.applyStateJson (saved);
            auto* correction = other.parameters.getParameter ("correction");
            correction->setValueNotifyingHost (correction->convertTo0to1 (30.0f));
            juce::MemoryBlock block;
            other.getStateInformation (block);
            p.setStateInformation (block.getData(), (int) block.getSize());
        }

        // The page's edit of its older room, with the amount it moved, and broken serials.
        juce::String message = "{\"state\":" + juce::JSON::toString (pageState ({ false, 70, 0, 0, 0 }, -4, "Page"));

        if (c.paramsSerial != nullptr)
            message << ",\"paramsSerial\":" << c.paramsSerial;

        if (c.restoresSince != nullptr)
            message << ",\"restoresSince\":" << c.restoresSince;

        b.stateReceived (juce::JSON::parse (message + "}"));
        EXPECT_EQ (p.profileJson, saved);
        EXPECT_NEAR (p.parameters.getRawParameterValue ("correction")->load(), 30.0f, 1e-4f);

        b.tick (true);
        ASSERT_GE (events.size(), 2u);
        EXPECT_EQ (events[0].id, "restore");
        EXPECT_EQ (events.back().id, "params");
        page.receive (std::exchange (events, {}));
        page.handleAll();
        EXPECT_TRUE (page.agreesWith (p));

        // Its next edit, with serials it can be placed by, is the user's.
        b.stateReceived (page.edit (-5));
        EXPECT_TRUE (page.agreesWith (p));
    }
}

// A state that cannot be placed while the processor holds no room at all: the page is sent that
// empty room, which it shows as its default state.
TEST_F (HostValueRule, APageThatCannotBePlacedIsSentTheEmptyRoomTheProcessorHolds)
{
    SimulatedPage page;
    bridge->pageReady();
    page.receive (tick());
    page.handleAll();
    EXPECT_TRUE (page.agreesWith (processor));

    // The page adds a band, echoing a "params" that was never sent.
    page.name = "Page";
    auto state = page.edit (-4);
    state.getDynamicObject()->setProperty ("paramsSerial", page.paramsSerial + 1000);
    bridge->stateReceived (state);
    EXPECT_EQ (processor.model.bandCount, 0);
    EXPECT_TRUE (processor.profileJson.isEmpty());

    const auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    expectRestore (events[0], {});
    EXPECT_EQ (events[1].id, "params");
    page.receive (events);
    page.handleAll();
    EXPECT_TRUE (page.agreesWith (processor));
}

// The page stalls for 200 ticks while the host automates the trim and restores ten presets;
// then it handles 1.9 events a tick while the user keeps dragging a band. The bridge sends the
// room again only once the page has taken the last one it was sent again, so the page's queue
// drains, its edits land once it has caught up, and it ends agreeing with the processor.
TEST_F (HostValueRule, APageSlowerThanTheHostDrainsItsQueueAndItsEditsLand)
{
    processor.applyStateJson (pageState (told, -5, "Start"));
    SimulatedPage page;
    bridge->pageReady();
    page.receive (tick());
    page.handleAll();

    constexpr int stallFrom = 100, stallTo = 300, userStops = 2800, ticks = 3000;
    int maxResendsQueued = 0, hostRestores = 0;
    size_t longestQueueLate = 0;
    int editsLate = 0, landedLate = 0;
    double credit = 0.0;

    for (int t = 0; t < ticks; ++t)
    {
        const bool stalled = t >= stallFrom && t < stallTo;
        bool restoredNow = false;

        if (stalled && t % 20 == 0)
        {
            ++hostRestores;
            restoreState (savedBlock (roomJson ("Preset " + juce::String (hostRestores), -hostRestores), 30.0f + (float) hostRestores));
            restoredNow = true;
        }

        if (t < userStops)
            setParameter ("output", t % 2 == 0 ? -1.0f : -2.0f);

        page.receive (tick(), ! restoredNow);
        maxResendsQueued = std::max (maxResendsQueued, page.resendsQueued());

        if (stalled)
            continue;

        credit += 1.9;
        page.handle ((size_t) credit);
        credit -= std::floor (credit);

        if (t >= userStops - 1000)
            longestQueueLate = std::max (longestQueueLate, page.queue.size());

        if (t < userStops)
        {
            bridge->stateReceived (page.edit (-3.0 - 0.01 * (t % 100)));

            if (t >= userStops - 1000)
            {
                ++editsLate;
                landedLate += processor.profileName == page.name && std::abs (processor.model.bands[0].gainDb - *page.gain) < 1e-9 ? 1 : 0;
            }
        }
    }

    std::printf ("%d host restores; the page took %d restores; at most %d sent again in its queue; longest queue in the "
                 "last 1000 ticks of edits %d; %d of %d edits landed there\n",
                 hostRestores, page.restoresTaken, maxResendsQueued, (int) longestQueueLate, landedLate, editsLate);

    EXPECT_LE (maxResendsQueued, 1) << "the room is sent again only once the page took the last one sent again";
    EXPECT_LE (longestQueueLate, 3u) << "the queue drained";
    EXPECT_EQ (landedLate, editsLate) << "every edit lands once the page has caught up";
    EXPECT_LE (page.restoresTaken, hostRestores + 2);
    EXPECT_TRUE (page.agreesWith (processor));
}

//==============================================================================
// A host restores on a thread of its own while the message thread takes a page state made
// before that restore: whichever starts first, the restored room and values are what stays.
TEST (ProcessorThreads, ARestoreOnAHostThreadOutlastsAPageStateMadeBeforeIt)
{
    QuenzaProcessor processor;
    juce::int64 lastSerial = 0;
    PageBridge bridge (processor, [&] (const juce::Identifier& id, const juce::var& payload)
    {
        if (id.toString() == "params")
            lastSerial = (juce::int64) payload["serial"];
    });

    const auto setCorrection = [&processor] (float value)
    {
        auto* p = processor.parameters.getParameter ("correction");
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };

    // The host's block: a room at 30 %.
    const auto saved = roomJson ("Saved", -2);
    juce::MemoryBlock block;
    {
        QuenzaProcessor other;
        other.applyStateJson (saved);
        auto* p = other.parameters.getParameter ("correction");
        p->setValueNotifyingHost (p->convertTo0to1 (30.0f));
        other.getStateInformation (block);
    }

    // Before each try the host's amount is 50, the page has been told it, and its state moves
    // the amount to 70 and edits another room.
    const auto pageStateNow = [&]
    {
        setCorrection (50.0f);
        bridge.tick (true);
        auto* object = new juce::DynamicObject();
        object->setProperty ("state", pageState ({ false, 70, 0, 0, 0 }, -7, "Page"));
        object->setProperty ("paramsSerial", lastSerial);
        object->setProperty ("restoresSince", 0);
        return juce::var (object);
    };

    const auto restore = [&] { processor.setStateInformation (block.getData(), (int) block.getSize()); };
    bridge.pageReady();

    // How long each side takes alone, to spread the two starts over both.
    using Clock = std::chrono::steady_clock;
    const auto timed = [] (auto&& f)
    {
        const auto start = Clock::now();
        f();
        return Clock::now() - start;
    };

    std::vector<Clock::duration> restoreTimes, stateTimes;

    for (int i = 0; i < 21; ++i)
    {
        const auto state = pageStateNow();
        restoreTimes.push_back (timed (restore));
        stateTimes.push_back (timed ([&] { bridge.stateReceived (state); }));
    }

    // The medians: a loaded machine stretches a few of them.
    std::sort (restoreTimes.begin(), restoreTimes.end());
    std::sort (stateTimes.begin(), stateTimes.end());
    const auto restoreTime = restoreTimes[10], stateTime = stateTimes[10];

    const auto waitUntil = [] (Clock::time_point t) { while (Clock::now() < t) {} };

    std::atomic<int> started { 0 }, finished { 0 };
    std::atomic<Clock::time_point> hostStart {};
    std::atomic<bool> quit { false };

    std::thread host ([&]
    {
        for (int n = 1;; ++n)
        {
            while (started.load() < n)
                if (quit.load())
                    return;

            waitUntil (hostStart.load());
            restore();
            finished.store (n);
        }
    });

    std::mt19937 rng (7);
    const auto offset = [&rng] (Clock::duration range)
    {
        return Clock::duration (std::uniform_int_distribution<Clock::rep> (0, range.count()) (rng));
    };

    constexpr int tries = 3000;
    int roomsLost = 0, amountsLost = 0;

    for (int n = 1; n <= tries; ++n)
    {
        const auto state = pageStateNow();
        const auto start = Clock::now() + std::chrono::microseconds (100);
        hostStart.store (start + offset (stateTime));
        started.store (n);
        waitUntil (start + offset (restoreTime));
        bridge.stateReceived (state);

        while (finished.load() < n)
            std::this_thread::yield();

        roomsLost += processor.profileJson != saved ? 1 : 0;
        amountsLost += std::abs (processor.parameters.getRawParameterValue ("correction")->load() - 30.0f) > 1e-4f ? 1 : 0;
    }

    quit.store (true);
    host.join();

    EXPECT_EQ (roomsLost, 0) << "of " << tries;
    EXPECT_EQ (amountsLost, 0) << "of " << tries;
}

//==============================================================================
// The window gives up its view only for the web view's own report that it has no browser
// process; a load the browser failed or cancelled (it cancels the console page itself when it
// blanks a hidden view) leaves the page where it is. The reports are worded in our patch to
// JUCE's Linux web view: each of them must be recognised.
TEST (PageWindow, OnlyTheWebViewsHelperReportTakesThePageAway)
{
    const juce::File patches (juce::String (QUENZA_SOURCE_DIR) + "/scripts/patches");
    juce::StringArray reports;

    for (const auto& patch : patches.findChildFiles (juce::File::findFiles, false, "*.patch"))
    {
        juce::StringArray lines;
        lines.addLines (patch.loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith ("+") && line.contains ("reportHelperUnavailable (\""))
                reports.add (line.fromFirstOccurrenceOf ("(\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }

    ASSERT_GE (reports.size(), 2) << "no helper reports found in " << patches.getFullPathName();

    for (const auto& report : reports)
        EXPECT_TRUE (QuenzaEditor::isHelperUnavailableReport (report)) << report;

    for (const auto* ordinary : { "Load request cancelled", "Frame load was interrupted",
                                  "Error resolving \xe2\x80\x9c" "example.org\xe2\x80\x9d: Name or service not known", "" })
        EXPECT_FALSE (QuenzaEditor::isHelperUnavailableReport (juce::String::fromUTF8 (ordinary))) << ordinary;
}
