#pragma once

#include <juce_core/juce_core.h>

#include "QuenzaProcessor.h"

#include <functional>

/** The "params" payload: the five host values, the sample rate when known, and the channels
    that run ("channels": 1 in a mono instance, where only the left channel runs, or 2).
*/
juce::var makeParamsPayload (const EngineState& values, double sampleRate, int channels);

//==============================================================================
/** The native side of the page events, apart from the window that shows the page.

    The editor feeds it the page's "ready" and "state" events and one tick per timer call; it
    answers through the emit function it was given ("restore" and "params"). It runs on the
    message thread only.
*/
class PageBridge
{
public:
    using Emit = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    PageBridge (QuenzaProcessor& processor, Emit emitFunction);

    /** The page's "ready": sends "restore" when the processor holds a state record, and makes
        the next tick send "params" whatever changed. */
    void pageReady();

    /** The page's "state": the state record goes to the processor; nothing is sent back. Of the
        five host values it carries, only those the page changed are set: one the page still
        holds as it was last told (or as it sent it itself) keeps the host's current value,
        which may have moved since the page heard of it. */
    void stateReceived (const juce::var& payload);

    /** One timer tick. Once the page is ready and while the view is showing, sends a state
        restored since the page last heard of one, then "params" when a host value, the sample
        rate or the channel count changed. */
    void tick (bool viewShowing);

    bool isPageReady() const noexcept { return ready; }

private:
    // The five host values in the order of the parameters, bypass as 0 or 1.
    using HostValues = std::array<double, 5>;

    void sendRestore();
    void sendParamsIfChanged();
    EngineState currentHostValues() const;
    int runningChannels() const;
    QuenzaProcessor::ParameterMask parametersThePageChanged (const EngineState& record);
    void pageIsTold (const HostValues& told);
    bool sameOnThePage (size_t index, double a, double b) const;
    static HostValues valuesOf (const EngineState& s);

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

    // What the page holds of the five values, as far as this side knows: what "params" last
    // told it, or what it sent itself since. Unknown from "ready" until it is told or sends.
    HostValues pageHolds {};
    bool pageHoldsKnown = false;

    // What it held before the last "params" that changed that: a state the page made before
    // it took those in may still be on its way. Counts for a couple of ticks.
    static constexpr int heldBeforeTicks = 2;
    HostValues pageHeldBefore {};
    int ticksSinceHeldBefore = heldBeforeTicks;

    // The processor's restore count that the page has seen the state of.
    uint32_t restoresSeen = 0;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
