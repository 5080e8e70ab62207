#pragma once

#include <juce_core/juce_core.h>

#include "QuenzaProcessor.h"

#include <functional>
#include <optional>

/** The "params" payload: the five host values, the sample rate when known, and the channels
    that run ("channels": 1 in a mono instance, where only the left channel runs, or 2).
*/
juce::var makeParamsPayload (const EngineState& values, double sampleRate, int channels);

//==============================================================================
/** The native side of the page events, apart from the window that shows the page.

    The editor feeds it the page's "ready" and "state" events and one tick per timer call; it
    answers through the emit function it was given ("restore" and "params"). It runs on the
    message thread only.

    Each "params" carries a "serial", counted up from 1 over the bridge's life. The page echoes,
    with each state, the serial of the last "params" it took in and how many "restore"s it took
    in after that, so this side knows exactly which host values and which room the state was
    made from (see stateReceived).
*/
class PageBridge
{
public:
    using Emit = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    PageBridge (QuenzaProcessor& processor, Emit emitFunction);

    /** The page's "ready": sends "restore" when the processor holds a state record, and makes
        the next tick send "params" whatever changed. */
    void pageReady();

    /** The page's "state": the state record, as its JSON text or as an object holding that text
        under "state" with "paramsSerial" (the last "params" the page had taken in, 0 for none
        since it loaded) and "restoresSince" (the "restore"s it took in after that). Only the
        text goes to the processor; nothing is sent back.

        A state made before the latest restore (one sent to the page after what it echoes, or
        one the page has not been sent yet) leaves the room alone. Of the five host values,
        only those the page changed are set: changed from what it had been told (or, for its
        next states, from what its previous state carried), and only where the host still holds
        what the page last set itself since it was told, or else what it was told. Where the
        host keeps a value the page shows otherwise, the page is told again.

        A state whose "params" or "restore" has left the rings (a page far behind) sets no host
        value, and takes the room only where it provably came after the latest restore;
        otherwise the page is sent the room again, once: not again until a state shows that it
        took that one. A state whose serials cannot be read sets nothing at all, and the page is
        sent the room and the host's values again.

        A plain text, which says nothing of what the page had heard, is compared with what the
        page was last told or sent itself; it sets everything when the page was told nothing
        since it loaded.
    */
    void stateReceived (const juce::var& payload);

    /** One timer tick. Once the page is ready and while the view is showing, sends a state
        restored since the page last heard of one, then "params" when a host value, the sample
        rate or the channel count changed. */
    void tick (bool viewShowing);

    bool isPageReady() const noexcept { return ready; }

private:
    // The five host values in the order of the parameters, bypass as 0 or 1.
    using HostValues = std::array<double, 5>;
    static const HostValues pageDefaults;

    // What a state says the page had taken in when it made it.
    struct Heard
    {
        uint32_t paramsSerial = 0;
        uint32_t restoresSince = 0;

        bool operator== (const Heard&) const = default;
    };

    // The five values one "params" told the page, the serial of the last "restore" before it,
    // and its place among all the events sent.
    struct Told
    {
        uint32_t serial = 0;
        HostValues values {};
        uint32_t restoreSerial = 0;
        uint32_t position = 0;
    };

    // The five values of the text a "restore" carried (the page shows them until "params"
    // come), the serial of the last "params" before it, and its place among all the events sent.
    struct Restored
    {
        uint32_t serial = 0;
        HostValues values {};
        uint32_t paramsSerial = 0;
        uint32_t position = 0;
    };

    // What the bridge can tell of a state's Heard: the restore the page had taken in last, and
    // the values it had been told with the place of that telling. Either may be lost.
    struct Placed
    {
        std::optional<uint32_t> restoreTaken;
        std::optional<HostValues> toldValues;
        uint32_t position = 0;
    };

    // A value a page state set, and how many events had been sent when it did.
    struct OwnSetting
    {
        double value = 0.0;
        uint32_t eventsSentBefore = 0;
    };

    void sendRestore (bool evenEmpty);
    void sendRoomAgain();
    void sendParamsIfChanged();
    EngineState currentHostValues() const;
    HostValues heldHostValues() const;
    int runningChannels() const;
    bool restorePending() const;
    Placed place (const Heard& heard) const;
    std::optional<uint32_t> restoresBefore (uint32_t paramsSerialHeard) const;
    QuenzaProcessor::StateChoice chooseFromHeard (const EngineState& record, bool hasGlobals, const Heard& heard);
    QuenzaProcessor::StateChoice chooseFromPlain (const EngineState& record, bool hasGlobals);
    QuenzaProcessor::StateChoice chooseNothing();
    bool sameOnThePage (size_t index, double a, double b) const;
    bool differsFromThePage (const HostValues& values) const;
    static HostValues valuesOf (const EngineState& s);
    static std::optional<Heard> heardOf (const juce::var& payload);

    QuenzaProcessor& processorRef;
    Emit emit;

    // Raw values of "bypass", "correction", "delayL", "delayR" and "output", looked up once.
    std::array<std::atomic<float>*, 5> raw {};

    // Half a step of each of them: the page rounds what it is told to the steps.
    HostValues halfSteps {};

    bool ready = false;
    EngineState lastSentParams;
    double lastSentRate = 0.0;
    int lastSentChannels = 0;
    bool lastSentValid = false;

    // The serials of the last "params" and "restore" sent, and that of the last "restore" sent
    // before the page's "ready" (the page counts its restores from there until "params" come).
    uint32_t paramsSerial = 0;
    uint32_t restoreSerial = 0;
    uint32_t restoreSerialAtReady = 0;

    // Every "params" and "restore" sent, counted together, and their count at the last "ready".
    uint32_t eventsSent = 0;
    uint32_t eventsSentAtReady = 0;

    // The latest "params" and "restore"s, each in the slot of its serial. A state that echoes
    // one older than these (over four seconds of ticks that all sent "params", or nine
    // restores) keeps the host's values: which ones the page had been told is lost.
    std::array<Told, 128> told {};
    std::array<Restored, 8> restored {};

    // Set when a state showed a page that cannot be placed after the latest restore: the next
    // tick sends it the room again, an empty one included.
    bool restoreDue = false;

    // The serial of the "restore" sent for that, until a state shows the page took it or one
    // after it: no other is sent again meanwhile.
    std::optional<uint32_t> resendAwaited;

    // The page's last state since "ready" that said what it had heard, and its five values:
    // the page's next state made from the same knowledge is compared with these.
    std::optional<Heard> lastHeard;
    HostValues lastStateValues {};

    // The last value of each that the page's states set since "ready". While the page has not
    // been told anything sent after it, that value, not the one it was told, is what the host
    // holds unless something else moved it.
    std::array<std::optional<OwnSetting>, 5> setByPage {};

    // What the page holds of the five values as far as this side knows, that is what "params"
    // last told it or what it sent itself since; unknown from "ready" on until it is told or
    // sends. Plain texts are compared with it, and a host value that differs from it is sent.
    HostValues pageHolds {};
    bool pageHoldsKnown = false;

    // The processor's restore count that the page has been sent the state of.
    uint32_t restoresSeen = 0;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
