#pragma once

#include <juce_core/juce_core.h>

#include "QuenzaProcessor.h"

#include <functional>

/** The "params" payload: the five host values and, when known, the sample rate. */
juce::var makeParamsPayload (const EngineState& values, double sampleRate);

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

    /** The page's "state": the state record goes to the processor; nothing is sent back. */
    void stateReceived (const juce::var& payload);

    /** One timer tick. Once the page is ready and while the view is showing, sends a state
        restored since the page last heard of one, then "params" when a host value changed. */
    void tick (bool viewShowing);

    bool isPageReady() const noexcept { return ready; }

private:
    void sendRestore();
    void sendParamsIfChanged();
    EngineState currentHostValues() const;

    QuenzaProcessor& processorRef;
    Emit emit;

    // Raw values of "bypass", "correction", "delayL", "delayR" and "output", looked up once.
    std::array<std::atomic<float>*, 5> raw {};

    bool ready = false;
    EngineState lastSentParams;
    bool lastSentValid = false;

    // The processor's restore count that the page has seen the state of.
    uint32_t restoresSeen = 0;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
