#include "PageBridge.h"

juce::var makeParamsPayload (const EngineState& values, double sampleRate)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("correctionPct", values.correctionPct);
    payload->setProperty ("delayLeftMs",   values.delayLeftMs);
    payload->setProperty ("delayRightMs",  values.delayRightMs);
    payload->setProperty ("outputDb",      values.outputDb);
    payload->setProperty ("bypass",        values.bypass);

    if (sampleRate > 0.0)
        payload->setProperty ("sampleRate", sampleRate);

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
    }
}

void PageBridge::pageReady()
{
    ready = true;
    restoresSeen = processorRef.getRestoreCount();
    sendRestore();
    lastSentValid = false;
}

void PageBridge::stateReceived (const juce::var& payload)
{
    processorRef.applyStateJson (payload.toString());
}

void PageBridge::tick (bool viewShowing)
{
    if (! ready || ! viewShowing)
        return;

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

void PageBridge::sendParamsIfChanged()
{
    const auto values = currentHostValues();

    const bool unchanged = lastSentValid
                        && values.bypass == lastSentParams.bypass
                        && juce::approximatelyEqual (values.correctionPct, lastSentParams.correctionPct)
                        && juce::approximatelyEqual (values.delayLeftMs, lastSentParams.delayLeftMs)
                        && juce::approximatelyEqual (values.delayRightMs, lastSentParams.delayRightMs)
                        && juce::approximatelyEqual (values.outputDb, lastSentParams.outputDb);

    if (unchanged)
        return;

    emit ("params", makeParamsPayload (values, processorRef.getSampleRate()));
    lastSentParams = values;
    lastSentValid = true;
}
