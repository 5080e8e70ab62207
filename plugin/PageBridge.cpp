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
// The five values of the page's default state: what a page that loaded shows until a "restore"
// or "params" tells it otherwise.
const PageBridge::HostValues PageBridge::pageDefaults { 0.0, 65.0, 0.0, 0.0, 0.0 };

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
    restoreSerialAtReady = restoreSerial;
    eventsSentAtReady = eventsSent;
    restoreDue = false;
    resendAwaited.reset();

    // A page that loads shows no room until told one: an empty room is not sent.
    sendRestore (false);
    lastSentValid = false;

    // A page that loads anew holds what it booted with, or the state just restored.
    lastHeard.reset();
    setByPage = {};
    pageHoldsKnown = false;
}

void PageBridge::stateReceived (const juce::var& payload)
{
    // The page sends its record's text alone, or with what it had heard; serials that cannot be
    // read say nothing that places the state.
    const bool saysWhatItHeard = payload.isObject() && payload["state"].isString();
    const auto text = saysWhatItHeard ? payload["state"].toString() : payload.toString();
    const auto heard = saysWhatItHeard ? heardOf (payload) : std::nullopt;

    processorRef.applyStateJson (text, [this, saysWhatItHeard, &heard] (const EngineState& record, bool hasGlobals)
    {
        if (! saysWhatItHeard)
            return chooseFromPlain (record, hasGlobals);

        return heard.has_value() ? chooseFromHeard (record, hasGlobals, *heard)
                                 : chooseNothing();
    });
}

std::optional<PageBridge::Heard> PageBridge::heardOf (const juce::var& payload)
{
    const auto serial = [] (const juce::var& v) -> std::optional<uint32_t>
    {
        if (! (v.isInt() || v.isInt64() || v.isDouble()))
            return std::nullopt;

        const auto d = (double) v;

        if (! (d >= 0.0 && d <= (double) std::numeric_limits<uint32_t>::max()) || ! juce::exactlyEqual (d, std::floor (d)))
            return std::nullopt;

        return (uint32_t) d;
    };

    const auto params = serial (payload["paramsSerial"]);
    const auto restores = serial (payload["restoresSince"]);

    if (! params.has_value() || ! restores.has_value())
        return std::nullopt;

    return Heard { *params, *restores };
}

bool PageBridge::restorePending() const
{
    return processorRef.getRestoreCount() != restoresSeen;
}

std::optional<uint32_t> PageBridge::restoresBefore (uint32_t paramsSerialHeard) const
{
    // Before any "params" since it loaded, the page counts from the restores sent before "ready".
    if (paramsSerialHeard == 0)
        return restoreSerialAtReady;

    if (paramsSerialHeard > paramsSerial)
        return std::nullopt;

    if (const auto& t = told[paramsSerialHeard % told.size()]; t.serial == paramsSerialHeard)
        return t.restoreSerial;

    // That "params" has left its ring: the restores' ring says how many came before it, as long
    // as it reaches back to one of them, or holds every restore sent.
    for (auto k = restoreSerial; k > 0 && restoreSerial - k < restored.size(); --k)
        if (restored[k % restored.size()].paramsSerial < paramsSerialHeard)
            return k;

    return restoreSerial <= restored.size() ? std::optional<uint32_t> (0) : std::nullopt;
}

PageBridge::Placed PageBridge::place (const Heard& heard) const
{
    Placed placed;
    const auto base = restoresBefore (heard.paramsSerial);

    if (! base.has_value() || (uint64_t) *base + heard.restoresSince > restoreSerial)
        return placed;   // long gone, or never sent

    placed.restoreTaken = *base + heard.restoresSince;

    // What the page had been told last: the restore it took in after the "params", or those
    // "params", or, before any since it loaded, the state it boots with.
    if (heard.restoresSince > 0)
    {
        if (const auto& r = restored[*placed.restoreTaken % restored.size()]; r.serial == *placed.restoreTaken)
        {
            placed.toldValues = r.values;
            placed.position = r.position;
        }
    }
    else if (heard.paramsSerial == 0)
    {
        placed.toldValues = pageDefaults;
        placed.position = eventsSentAtReady;
    }
    else if (const auto& t = told[heard.paramsSerial % told.size()]; t.serial == heard.paramsSerial)
    {
        placed.toldValues = t.values;
        placed.position = t.position;
    }

    return placed;
}

QuenzaProcessor::StateChoice PageBridge::chooseNothing()
{
    QuenzaProcessor::StateChoice choice;
    choice.room = false;
    choice.parameters.reset();

    // The page is sent the room and the host's values again.
    sendRoomAgain();
    lastHeard.reset();
    lastSentValid = false;
    return choice;
}

void PageBridge::sendRoomAgain()
{
    // Not while a room sent again is still on its way: a page slower than the host would get a
    // new one for each state it sends before it takes the last, and never catch up.
    if (! resendAwaited.has_value())
        restoreDue = true;
}

QuenzaProcessor::StateChoice PageBridge::chooseFromHeard (const EngineState& record, bool hasGlobals, const Heard& heard)
{
    const auto placed = place (heard);

    if (resendAwaited.has_value() && placed.restoreTaken.has_value() && *placed.restoreTaken >= *resendAwaited)
        resendAwaited.reset();

    // The room is the page's only when it was made from the latest restore, and no other is on
    // its way. A page that cannot be placed is sent the room again; one placed before a later
    // restore gets that one in any case.
    QuenzaProcessor::StateChoice choice;
    choice.room = placed.restoreTaken == restoreSerial && ! restorePending();
    choice.parameters.reset();

    if (! placed.restoreTaken.has_value())
        sendRoomAgain();

    if (! hasGlobals)
        return choice;

    const auto sent = valuesOf (record);
    const auto host = heldHostValues();

    if (! placed.toldValues.has_value())
    {
        // Which values it had been told is lost: none of its values is known to be its change.
        // The host keeps them all, and the page is told them again.
        lastHeard.reset();
        lastSentValid = false;
        return choice;
    }

    const auto& toldValues = *placed.toldValues;
    const auto& before = lastHeard == heard ? lastStateValues : toldValues;

    for (size_t i = 0; i < sent.size(); ++i)
    {
        if (sameOnThePage (i, sent[i], before[i]))
        {
            // Not the page's change: the host's value stays. Should the page show another one,
            // it is told again.
            if (! sameOnThePage (i, sent[i], host[i]))
                lastSentValid = false;

            continue;
        }

        // A change of the page's. It stands unless the host has moved the value since: away
        // from what the page last set itself after it was told, or else from what it was told.
        // A value back at what the page was told has moved all the same when the page had set
        // another one since.
        const auto& own = setByPage[i];
        const auto expected = own.has_value() && own->eventsSentBefore >= placed.position ? own->value
                                                                                          : toldValues[i];

        if (! sameOnThePage (i, host[i], expected))
        {
            lastSentValid = false;
        }
        else
        {
            choice.parameters.set (i);
            setByPage[i] = OwnSetting { sent[i], eventsSent };
        }
    }

    lastHeard = heard;
    lastStateValues = sent;

    pageHolds = sent;
    pageHoldsKnown = true;
    return choice;
}

QuenzaProcessor::StateChoice PageBridge::chooseFromPlain (const EngineState& record, bool hasGlobals)
{
    // A text that does not say what the page had heard: its room is taken unless a restore is
    // still on its way to the page, which the page cannot have seen.
    QuenzaProcessor::StateChoice choice;
    choice.room = ! restorePending();
    lastHeard.reset();

    if (! hasGlobals)
        return choice;

    const auto sent = valuesOf (record);

    if (! pageHoldsKnown)
    {
        // Not told anything since it loaded: what it sends is what it means.
        pageHolds = sent;
        pageHoldsKnown = true;
        return choice;
    }

    const auto host = heldHostValues();
    choice.parameters.reset();

    for (size_t i = 0; i < sent.size(); ++i)
    {
        if (sameOnThePage (i, sent[i], pageHolds[i]))
        {
            if (! sameOnThePage (i, sent[i], host[i]))
                lastSentValid = false;
        }
        else
        {
            choice.parameters.set (i);
            pageHolds[i] = sent[i];
        }
    }

    return choice;
}

bool PageBridge::sameOnThePage (size_t index, double a, double b) const
{
    return std::abs (a - b) < halfSteps[index];
}

bool PageBridge::differsFromThePage (const HostValues& values) const
{
    for (size_t i = 0; i < values.size(); ++i)
        if (! sameOnThePage (i, values[i], pageHolds[i]))
            return true;

    return false;
}

PageBridge::HostValues PageBridge::valuesOf (const EngineState& s)
{
    return { s.bypass ? 1.0 : 0.0, s.correctionPct, s.delayLeftMs, s.delayRightMs, s.outputDb };
}

void PageBridge::tick (bool viewShowing)
{
    if (! ready || ! viewShowing)
        return;

    // A state restored while the page is open (a host's preset or undo, the standalone
    // program's saved-state loader) replaces what the page shows; otherwise its next edit
    // would send its old bands back over the restored ones.
    if (const auto restores = processorRef.getRestoreCount(); restores != restoresSeen || restoreDue)
    {
        const bool again = std::exchange (restoreDue, false);
        restoresSeen = restores;
        sendRestore (again);
        lastSentValid = false;

        if (again)
            resendAwaited = restoreSerial;
    }

    sendParamsIfChanged();
}

void PageBridge::sendRestore (bool evenEmpty)
{
    juce::String json;

    {
        const juce::ScopedLock sl (processorRef.modelLock);
        json = processorRef.profileJson;
    }

    // An empty text gives the page its default state: no room, as the processor holds.
    if (json.isEmpty() && ! evenEmpty)
        return;

    // The page shows the text's five values until the "params" that follow it.
    const auto parsed = parseStateJson (json);
    const auto values = parsed.ok && parsed.hasGlobals ? valuesOf (parsed.state)
                                                       : pageDefaults;

    ++restoreSerial;
    ++eventsSent;
    restored[restoreSerial % restored.size()] = { restoreSerial, values, paramsSerial, eventsSent };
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

PageBridge::HostValues PageBridge::heldHostValues() const
{
    HostValues values;

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (double) processorRef.getParameterValue (i);

    values[0] = values[0] > 0.5 ? 1.0 : 0.0;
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

    // A host value back at what was last sent is news all the same when the page has set
    // another one since: the page shows its own.
    const auto hostValues = valuesOf (values);

    if (unchanged && ! (pageHoldsKnown && differsFromThePage (hostValues)))
        return;

    ++paramsSerial;
    ++eventsSent;
    told[paramsSerial % told.size()] = { paramsSerial, hostValues, restoreSerial, eventsSent };

    auto payload = makeParamsPayload (values, rate, channels);

    if (auto* object = payload.getDynamicObject())
        object->setProperty ("serial", (juce::int64) paramsSerial);

    emit ("params", payload);
    lastSentParams = values;
    lastSentRate = rate;
    lastSentChannels = channels;
    lastSentValid = true;

    pageHolds = hostValues;
    pageHoldsKnown = true;
}
