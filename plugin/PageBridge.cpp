#include "PageBridge.h"

juce::var makeParamsPayload (const EngineState& values, double sampleRate, int channels)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("correctionPct", values.correctionPct);
    payload->setProperty ("delayLeftMs",   values.delayLeftMs);
    payload->setProperty ("delayRightMs",  values.delayRightMs);
    payload->setProperty ("outputDb",      values.outputDb);
    payload->setProperty ("bypass",        values.bypass);

    if (sampleRate > 0.0)
        payload->setProperty ("sampleRate", sampleRate);

    if (channels == 1 || channels == 2)
        payload->setProperty ("channels", channels);

    return juce::var (payload);
}

//==============================================================================
PageBridge::PageBridge (QuenzaProcessor& processor, Emit emitFunction)
    : processorRef (processor),
      emit (std::move (emitFunction)),
      restoresSeen (processor.getRestoreCount())
{
    const char* ids[] { "bypass", "correction", "delayL", "delayR", "output" };

    for (size_t i = 0; i < raw.size(); ++i)
    {
        raw[i] = processor.parameters.getRawParameterValue (ids[i]);
        jassert (raw[i] != nullptr);

        if (auto* p = processor.parameters.getParameter (ids[i]))
            halfSteps[i] = 0.5 * (double) p->getNormalisableRange().interval;
    }
}

void PageBridge::pageReady()
{
    ready = true;
    restoresSeen = processorRef.getRestoreCount();
    sendRestore();
    lastSentValid = false;

    // A page that loads anew holds what it booted with, or the state just restored.
    pageHoldsKnown = false;
    ticksSinceHeldBefore = heldBeforeTicks;
}

void PageBridge::stateReceived (const juce::var& payload)
{
    processorRef.applyStateJson (payload.toString(), [this] (const EngineState& record)
    {
        return parametersThePageChanged (record);
    });
}

QuenzaProcessor::ParameterMask PageBridge::parametersThePageChanged (const EngineState& record)
{
    const auto sent = valuesOf (record);
    QuenzaProcessor::ParameterMask changed;

    if (! pageHoldsKnown)
    {
        // Not told anything since it loaded: what it sends is what it means.
        pageHolds = sent;
        pageHoldsKnown = true;
        return changed.set();
    }

    const bool heldBeforeCounts = ticksSinceHeldBefore < heldBeforeTicks;
    const auto host = valuesOf (currentHostValues());

    for (size_t i = 0; i < sent.size(); ++i)
    {
        const bool asHeld = sameOnThePage (i, sent[i], pageHolds[i])
                         || (heldBeforeCounts && sameOnThePage (i, sent[i], pageHeldBefore[i]));

        if (asHeld)
        {
            // The host's value stays. Should the page show another one, it is told again.
            if (! sameOnThePage (i, sent[i], host[i]))
                lastSentValid = false;
        }
        else
        {
            changed.set (i);
            pageHolds[i] = sent[i];
        }
    }

    return changed;
}

void PageBridge::pageIsTold (const HostValues& told)
{
    bool moved = false;

    for (size_t i = 0; i < told.size(); ++i)
        moved = moved || ! sameOnThePage (i, told[i], pageHolds[i]);

    if (pageHoldsKnown && moved)
    {
        pageHeldBefore = pageHolds;
        ticksSinceHeldBefore = 0;
    }

    pageHolds = told;
    pageHoldsKnown = true;
}

bool PageBridge::sameOnThePage (size_t index, double a, double b) const
{
    return std::abs (a - b) < halfSteps[index];
}

PageBridge::HostValues PageBridge::valuesOf (const EngineState& s)
{
    return { s.bypass ? 1.0 : 0.0, s.correctionPct, s.delayLeftMs, s.delayRightMs, s.outputDb };
}

void PageBridge::tick (bool viewShowing)
{
    if (! ready || ! viewShowing)
        return;

    if (ticksSinceHeldBefore < heldBeforeTicks)
        ++ticksSinceHeldBefore;

    // A state restored while the page is open (a host's preset or undo, the standalone
    // program's saved-state loader) replaces what the page shows; otherwise its next edit
    // would send its old bands back over the restored ones.
    if (const auto restores = processorRef.getRestoreCount(); restores != restoresSeen)
    {
        restoresSeen = restores;
        sendRestore();
        lastSentValid = false;
    }

    sendParamsIfChanged();
}

void PageBridge::sendRestore()
{
    juce::String json;

    {
        const juce::ScopedLock sl (processorRef.modelLock);
        json = processorRef.profileJson;
    }

    if (json.isNotEmpty())
        emit ("restore", juce::var (json));
}

EngineState PageBridge::currentHostValues() const
{
    EngineState values;
    values.bypass        = raw[0]->load() > 0.5f;
    values.correctionPct = (double) raw[1]->load();
    values.delayLeftMs   = (double) raw[2]->load();
    values.delayRightMs  = (double) raw[3]->load();
    values.outputDb      = (double) raw[4]->load();
    return values;
}

int PageBridge::runningChannels() const
{
    // In mono only the left channel runs; its delay alone then sets the latency.
    return processorRef.getOutputChannelCount() == 1 ? 1 : 2;
}

void PageBridge::sendParamsIfChanged()
{
    const auto values = currentHostValues();
    const auto rate = processorRef.getPreparedSampleRate();
    const auto channels = runningChannels();

    // The page works the latency, the headroom and its curves out at the host's rate, for
    // the channels that run: a change of either is news too.
    const bool unchanged = lastSentValid
                        && values.bypass == lastSentParams.bypass
                        && juce::approximatelyEqual (values.correctionPct, lastSentParams.correctionPct)
                        && juce::approximatelyEqual (values.delayLeftMs, lastSentParams.delayLeftMs)
                        && juce::approximatelyEqual (values.delayRightMs, lastSentParams.delayRightMs)
                        && juce::approximatelyEqual (values.outputDb, lastSentParams.outputDb)
                        && juce::exactlyEqual (rate, lastSentRate)
                        && channels == lastSentChannels;

    if (unchanged)
        return;

    emit ("params", makeParamsPayload (values, rate, channels));
    lastSentParams = values;
    lastSentRate = rate;
    lastSentChannels = channels;
    lastSentValid = true;
    pageIsTold (valuesOf (values));
}
