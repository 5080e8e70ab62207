#include "QuenzaProcessor.h"
#include "QuenzaEditor.h"

#include "SavedTreeGuard.h"
#include "dsp/SavedStateGuard.h"

#include <optional>
#include <utility>

namespace
{
    // The saved tree is a root with one child per parameter; anything nested far deeper is not
    // ours and is refused before JUCE's recursive XML reader sees it.
    constexpr int maxSavedXmlDepth = 32;

    /* The saved tree: the parameters' state with the page's two texts on its root. */
    juce::ValueTree withTexts (juce::ValueTree tree, const juce::String& json, const juce::String& name)
    {
        tree.setProperty ("profileJson", json, nullptr);
        tree.setProperty ("profileName", name, nullptr);
        return tree;
    }

    /* A copy of the saved tree's shape with each parameter's value written by `write` into the
       last child whose "id" names it, or into a PARAM child added at the end: the children JUCE's
       parameter state connects the parameters to. */
    template <typename WriteValue>
    juce::ValueTree withParameterValues (const juce::ValueTree& shape, const std::array<const char*, 5>& ids, WriteValue&& write)
    {
        auto tree = shape.createCopy();

        for (size_t i = 0; i < ids.size(); ++i)
        {
            juce::ValueTree parameter;

            for (const auto& child : tree)
                if (child.getProperty ("id").toString() == ids[i])
                    parameter = child;

            if (! parameter.isValid())
            {
                parameter = juce::ValueTree ("PARAM");
                parameter.setProperty ("id", ids[i], nullptr);
                tree.appendChild (parameter, nullptr);
            }

            write (i, parameter);
        }

        return tree;
    }

    /* Counts what is written to it and keeps nothing. */
    struct ByteCounter final : juce::OutputStream
    {
        void flush() override {}
        bool setPosition (juce::int64) override                 { return false; }
        juce::int64 getPosition() override                      { return written; }
        bool write (const void*, size_t numBytes) override      { written += (juce::int64) numBytes; return true; }

        juce::int64 written = 0;
    };

    void countNodes (const juce::ValueTree& tree, size_t& elements, size_t& attributes)
    {
        ++elements;
        attributes += (size_t) tree.getNumProperties();

        for (const auto& child : tree)
            countNodes (child, elements, attributes);
    }

    bool sameBand (const EngineBand& a, const EngineBand& b) noexcept
    {
        using juce::exactlyEqual;
        return exactlyEqual (a.freqHz, b.freqHz) && exactlyEqual (a.gainDb, b.gainDb) && exactlyEqual (a.q, b.q)
            && a.type == b.type && a.onLeft == b.onLeft && a.onRight == b.onRight;
    }

    bool sameState (const EngineState& a, const EngineState& b) noexcept
    {
        using juce::exactlyEqual;

        if (a.bandCount != b.bandCount || ! exactlyEqual (a.correctionPct, b.correctionPct)
            || ! exactlyEqual (a.delayLeftMs, b.delayLeftMs) || ! exactlyEqual (a.delayRightMs, b.delayRightMs)
            || ! exactlyEqual (a.outputDb, b.outputDb) || a.safeHeadroom != b.safeHeadroom || a.bypass != b.bypass
            || a.phaseMode != b.phaseMode || a.firQuality != b.firQuality)
            return false;

        for (size_t j = 0; j < a.bands.size(); ++j)
            if (! sameBand (a.bands[j], b.bands[j]))
                return false;

        return true;
    }
}

//==============================================================================
QuenzaProcessor::QuenzaProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput  ("Input",  juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "QUENZA", createParameterLayout()),
      designer (engine)
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        rawParameters[i] = parameters.getRawParameterValue (parameterIds[i]);
        parameterObjects[i] = parameters.getParameter (parameterIds[i]);
        jassert (rawParameters[i] != nullptr && parameterObjects[i] != nullptr);
    }

    savedShape = parameters.copyState();

    for (auto* id : parameterIds)
        parameters.addParameterListener (id, this);

    outputChannelCount.store (getTotalNumOutputChannels());
}

QuenzaProcessor::~QuenzaProcessor()
{
    designer.stop();

    for (auto* id : parameterIds)
        parameters.removeParameterListener (id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout QuenzaProcessor::createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;

    auto floatParameter = [] (const char* id, const char* name, float lo, float hi, float step,
                              float defaultValue, const char* label)
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                            juce::NormalisableRange<float> (lo, hi, step),
                                                            defaultValue, Attributes().withLabel (label));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    layout.add (floatParameter ("correction", "Correction", 0.0f, 100.0f, 1.0f, 65.0f, "%"));
    layout.add (floatParameter ("delayL", "Delay L", 0.0f, 20.0f, 0.001f, 0.0f, "ms"));
    layout.add (floatParameter ("delayR", "Delay R", 0.0f, 20.0f, 0.001f, 0.0f, "ms"));
    layout.add (floatParameter ("output", "Output", -24.0f, 12.0f, 0.1f, 0.0f, "dB"));
    return layout;
}

//==============================================================================
const juce::String QuenzaProcessor::getName() const          { return "Halvane Quenza"; }
double QuenzaProcessor::getTailLengthSeconds() const         { return 0.0; }
bool QuenzaProcessor::acceptsMidi() const                    { return false; }
bool QuenzaProcessor::producesMidi() const                   { return false; }
bool QuenzaProcessor::hasEditor() const                      { return true; }
int QuenzaProcessor::getNumPrograms()                        { return 1; }
int QuenzaProcessor::getCurrentProgram()                     { return 0; }
void QuenzaProcessor::setCurrentProgram (int)                {}
const juce::String QuenzaProcessor::getProgramName (int)     { return "Default"; }
void QuenzaProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* QuenzaProcessor::createEditor()
{
    return new QuenzaEditor (*this);
}

bool QuenzaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

void QuenzaProcessor::processorLayoutsChanged()
{
    outputChannelCount.store (getTotalNumOutputChannels());
}

//==============================================================================
void QuenzaProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    designer.stop();

    // Many hosts re-activate the plug-in at every latency change. When the rate and the state
    // are those the kernels in the engine were designed for, keep them instead of paying a
    // full synchronous design again.
    const auto next = mergedState();
    const bool keepKernels = lastPrepared.valid
                          && juce::exactlyEqual (lastPrepared.sampleRate, sampleRate)
                          && ! engine.designerDirty
                          && sameState (engine.designerState, next);

    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, keepKernels);
    pushState();

    // The designer thread is stopped: this is the mailbox's only reader.
    EngineState published;

    if (keepKernels && engine.toDesigner.read (published) && ! sameState (published, engine.designerState))
    {
        // Something changed the parameters in between: design what was published after all.
        engine.designerState = sanitizeEngineState (published);
        engine.designerDirty = true;
    }

    if (! keepKernels || engine.designerDirty)
        engine.designNow();

    engine.snapToTargets();
    lastPrepared = { true, sampleRate };

    latencyDirty.store (true);
    preparedSampleRate.store (sampleRate);
    outputChannelCount.store (getTotalNumOutputChannels());
    designer.startThread (juce::Thread::Priority::low);
}

void QuenzaProcessor::releaseResources()
{
    designer.stop();
}

void QuenzaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (hostBypassed.exchange (false))
        pushState();

    runEngine (buffer);
}

void QuenzaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A host bypass must keep the reported latency, or bypassed audio would come out early:
    // the engine runs with its own bypass on, which keeps both channels at the larger delay
    // and the kernel's latency in linear phase.
    if (! hostBypassed.exchange (true))
        pushState();

    runEngine (buffer);
}

void QuenzaProcessor::runEngine (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // Taken before the engine reads its mailbox: a state published while this block runs
    // leaves the flag set for the next block, so its latency always reaches the host.
    const bool latencyToReport = latencyDirty.exchange (false);

    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

    if (latencyToReport)
        setLatencySamples (juce::roundToInt (latencyInSamples()));
}

double QuenzaProcessor::latencyInSamples() const noexcept
{
    double x = engine.reportedMaxDelayMs.load (std::memory_order_acquire) * 0.001 * engine.sampleRate + 15.0;

    if (engine.reportedPhaseMode.load (std::memory_order_acquire) == EngineState::linearPhase)
        x = x + (engine.targetKernelLength.load (std::memory_order_acquire) * 0.5 + 1024.0);

    return x;
}

//==============================================================================
void QuenzaProcessor::parameterChanged (const juce::String&, float)
{
    pushState();
}

EngineState QuenzaProcessor::mergedState() const noexcept
{
    EngineState s;

    {
        const juce::ScopedLock sl (modelLock);
        s = model;
    }

    return mergeParameters (s);
}

EngineState QuenzaProcessor::mergeParameters (EngineState s) const noexcept
{
    s.bypass        = rawParameters[0]->load() > 0.5f || hostBypassed.load();
    s.correctionPct = (double) rawParameters[1]->load();
    s.delayLeftMs   = (double) rawParameters[2]->load();
    s.delayRightMs  = (double) rawParameters[3]->load();
    s.outputDb      = (double) rawParameters[4]->load();
    return sanitizeEngineState (s);
}

void QuenzaProcessor::pushState()
{
    // The whole of it runs under the lock, so a slower caller can never publish an older
    // record after a newer one. Nothing under the lock allocates or calls into JUCE: the
    // parameters are read through the atomics looked up at construction.
    {
        const juce::ScopedLock sl (modelLock);
        const auto s = mergeParameters (model);
        engine.toAudio.write (s);
        engine.toDesigner.write (s);
    }

    latencyDirty.store (true);
}

//==============================================================================
void QuenzaProcessor::adoptParsedState (const StateParseResult& r, const juce::String& json, const juce::String& name)
{
    // The old texts leave through these, and are freed only once the lock is released: the
    // audio thread may be waiting for it (pushState under automation), and a text can be a
    // megabyte long.
    juce::String oldJson, oldName;

    const juce::ScopedLock sl (modelLock);
    model.bands        = r.state.bands;
    model.bandCount    = r.state.bandCount;
    model.phaseMode    = r.state.phaseMode;
    model.firQuality   = r.state.firQuality;
    model.safeHeadroom = r.state.safeHeadroom;
    oldJson.swapWith (profileJson);
    oldName.swapWith (profileName);
    profileJson = json;
    profileName = name;
}

void QuenzaProcessor::applyStateJson (const juce::String& json, const StateChooser& choose)
{
    const auto r = parseStateJson (json);

    if (! r.ok)
        return;

    bool roomTaken = false;
    WrittenValues written;

    {
        // A restore on a host thread must not land between the choice, made from what the host
        // holds now, and the writes; nor between the check of the save's size, made on the tree
        // a save writes into now, and the writes. A save sees all of the writes or none.
        const juce::ScopedLock sl (stateLock);

        // A text whose room would save into a block larger than the largest one taken back is
        // refused like one that does not parse.
        if (! savesWithinBounds (savedShape, json, r.profileName))
            return;

        const auto choice = choose != nullptr ? choose (r.state, r.hasGlobals) : StateChoice{};

        if (choice.room)
        {
            adoptParsedState (r, json, r.profileName);
            roomTaken = true;
        }

        if (r.hasGlobals)
        {
            const auto& s = r.state;
            const std::array<float, 5> values { s.bypass ? 1.0f : 0.0f, (float) s.correctionPct,
                                                (float) s.delayLeftMs, (float) s.delayRightMs, (float) s.outputDb };

            for (size_t i = 0; i < parameterObjects.size(); ++i)
            {
                if (! choice.parameters[i])
                    continue;

                auto* p = parameterObjects[i];
                const auto& range = p->getNormalisableRange();
                const auto v = range.convertTo0to1 (range.snapToLegalValue (values[i]));

                // Written, not yet told: the host may call back into us when it hears of it.
                if (std::abs (p->getValue() - v) > 0.000001f)
                {
                    p->setValue (v);
                    written[i] = p->getValue();
                }
            }
        }
    }

    if (roomTaken)
        designer.notify();

    tellListenersOfNewValues (written);
    pushState();
}

float QuenzaProcessor::getParameterValue (size_t index) const noexcept
{
    const auto* p = parameterObjects[index];
    return p->convertFrom0to1 (p->getValue());
}

void QuenzaProcessor::tellListenersOfNewValues (const WrittenValues& written)
{
    // A value that someone wrote after us (the host, from inside its call for an earlier one,
    // say) is theirs to tell. One whose listeners have heard it already (the raw values follow
    // what they heard) is not told again.
    for (size_t i = 0; i < parameterObjects.size(); ++i)
    {
        auto* p = parameterObjects[i];
        const auto now = p->getValue();

        if (written[i].has_value() && juce::approximatelyEqual (now, *written[i])
            && ! juce::approximatelyEqual (p->convertFrom0to1 (now), rawParameters[i]->load()))
            p->sendValueChangedMessageToListeners (now);
    }
}

void QuenzaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Only copies under the lock (they share the shape and the texts): building the tree allocates.
    juce::ValueTree shape;
    std::array<float, 5> values {};
    juce::String json, name;

    {
        const juce::ScopedLock sl (stateLock);
        shape = savedShape;

        for (size_t i = 0; i < values.size(); ++i)
            values[i] = getParameterValue (i);

        const juce::ScopedLock ml (modelLock);
        json = profileJson;
        name = profileName;
    }

    // Each value as JUCE's parameter state writes it: one that reads back as the value held
    // stays as it was written.
    const auto tree = withParameterValues (shape, parameterIds, [&values] (size_t i, juce::ValueTree& parameter)
    {
        const auto* written = parameter.getPropertyPointer ("value");

        if (written == nullptr || ! juce::approximatelyEqual ((float) *written, values[i]))
            parameter.setProperty ("value", values[i], nullptr);
    });

    if (auto xml = withTexts (tree, json, name).createXml())
        copyXmlToBinary (*xml, destData);
}

bool QuenzaProcessor::savesWithinBounds (const juce::ValueTree& restored, const juce::String& json,
                                         const juce::String& name) const
{
    // The tree as getStateInformation would write it once this one is restored: the parameters'
    // state writes each parameter's value into the last child whose "id" names it, or into a
    // PARAM child it adds at the end. Every value is counted as the longest a parameter's value
    // is written ("0.001000000047497451" is among the longest), so a saved block is counted
    // exactly as the block it was saved from: what is admitted saves into a block that is admitted again.
    static const juce::String longestValue ("-0.000000000000000000000000000000");

    const auto tree = withParameterValues (restored, parameterIds, [] (size_t, juce::ValueTree& parameter)
    {
        parameter.setProperty ("value", longestValue, nullptr);
    });

    size_t elements = 0, attributes = 0;
    countNodes (withTexts (tree, json, name), elements, attributes);

    if (elements > maxSavedXmlElements || attributes > maxSavedXmlAttributes)
        return false;

    // The block: magic number, length, the text on one line, a NUL (copyXmlToBinary).
    const auto xml = tree.createXml();
    ByteCounter text;

    if (xml == nullptr)
        return false;

    xml->writeTo (text, juce::XmlElement::TextFormat().singleLine());
    return 9 + text.written <= maxStateBlockBytes;
}

void QuenzaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Whatever JUCE's readers throw (std::bad_alloc for a size taken from the block, say) must
    // not leave this function: the host would abort. Everything that reads the block runs before
    // anything changes, so a block refused that way changes nothing.
    juce::ValueTree tree;
    juce::String json, name;
    StateParseResult parsed;
    std::array<std::optional<float>, 5> values;
    savedStateReport.lastTaken.store (false);

    try
    {
        if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxStateBlockBytes)
            return;

        // JUCE's XML reader only ever sees text our own writer could have produced: strict UTF-8,
        // no markup or references we never write, nesting no deeper than any saved tree.
        if (! savedBlockAdmissible (data, (size_t) sizeInBytes, maxSavedXmlDepth))
            return;

        const auto xml = getXmlFromBinary (data, sizeInBytes);

        if (xml == nullptr || ! savedXmlAdmissible (*xml))
            return;

        tree = juce::ValueTree::fromXml (*xml);

        if (! tree.isValid() || ! savedTreeAdmissible (tree))
            return;

        json = tree.getProperty ("profileJson").toString();
        name = tree.getProperty ("profileName").toString();

        if (json.isNotEmpty())
            parsed = parseStateJson (json);

        if (parsed.ok && name.isEmpty())
            name = parsed.profileName;

        // Only a state whose save this function takes again: JUCE's writer escapes a character
        // in up to ten bytes and writes the root's name twice, and a tree is saved with the
        // parameters and texts it lacked.
        juce::String savedJson, savedName;

        if (parsed.ok)
        {
            savedJson = json;
            savedName = name;
        }
        else
        {
            const juce::ScopedLock sl (modelLock);
            savedJson = profileJson;
            savedName = profileName;
        }

        if (! savesWithinBounds (tree, savedJson, savedName))
            return;

        // What the parameters take from the tree, as JUCE's parameter state takes it: each from
        // the last child whose "id" names it, its default where that child has no "value". One
        // that no child names keeps its value.
        for (size_t i = 0; i < parameterIds.size(); ++i)
            for (const auto& child : tree)
                if (child.getProperty ("id").toString() == parameterIds[i])
                    values[i] = (float) child.getProperty ("value", parameterObjects[i]->convertFrom0to1 (parameterObjects[i]->getDefaultValue()));
    }
    catch (...)
    {
        return;
    }

    // The old shape leaves through this, once the lock is released.
    juce::ValueTree oldShape;
    WrittenValues written;

    {
        // The values, the tree a save writes into and the room change in one step, counted in it,
        // so that a page state or a save, which also hold this lock, sees the restore either whole
        // or not at all. Nothing in it calls out of the processor or throws.
        const juce::ScopedLock sl (stateLock);

        for (size_t i = 0; i < values.size(); ++i)
        {
            if (values[i].has_value() && ! juce::approximatelyEqual (*values[i], getParameterValue (i)))
            {
                parameterObjects[i]->setValue (parameterObjects[i]->convertTo0to1 (*values[i]));
                written[i] = parameterObjects[i]->getValue();
            }
        }

        oldShape = std::exchange (savedShape, tree);

        if (parsed.ok)
            adoptParsedState (parsed, json, name);

        restoreCount.fetch_add (1);
    }

    tellListenersOfNewValues (written);
    pushState();
    savedStateReport.lastTaken.store (true);
}

//==============================================================================
QuenzaProcessor::KernelDesigner::KernelDesigner (EqEngine& engineToDesignFor)
    : juce::Thread ("Quenza kernel"), engine (engineToDesignFor)
{
}

void QuenzaProcessor::KernelDesigner::stop()
{
    // No time-out: JUCE kills a thread that outlives it.
    stopThread (-1);
}

void QuenzaProcessor::KernelDesigner::run()
{
    // A pass gives up as soon as an exit is requested, so that a stop does not wait long.
    const std::function<bool()> exitRequested = [this] { return threadShouldExit(); };

    while (! threadShouldExit())
        if (! engine.designNow (exitRequested))
            wait (25);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenzaProcessor();
}
