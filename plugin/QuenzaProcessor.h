#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "VelmoraDsp.h"

#include <array>
#include <atomic>
#include <bitset>
#include <functional>
#include <optional>

//==============================================================================
/** The audio processor of the plug-in and the standalone program.

    It owns the engine and the kernel-designer thread, keeps the page's last state record
    (as the model and as its verbatim JSON text), merges it with the five host parameters in
    pushState and hands the result to the audio thread and the designer through the engine's
    two mailboxes.
*/
class QuenzaProcessor  : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    QuenzaProcessor();
    ~QuenzaProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::VST3ClientExtensions* getVST3ClientExtensions() override { return &savedStateReport; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processorLayoutsChanged() override;

    //==============================================================================
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The five host parameters in the order "bypass", "correction", "delayL", "delayR", "output";
        a set bit names one that a state record is to set. */
    using ParameterMask = std::bitset<5>;

    /** What to take of a state record: its room (the bands, phase mode, FIR quality, headroom
        switch and name, and the text itself as profileJson) and which host parameters. */
    struct StateChoice
    {
        bool room = true;
        ParameterMask parameters = ParameterMask().set();
    };

    /** Picks what to take of a parsed record; hasGlobals tells whether it carries the five host
        values at all (when it does not, no parameter is set whatever the choice). */
    using StateChooser = std::function<StateChoice (const EngineState& record, bool hasGlobals)>;

    /** Takes the page's state record as JSON text; a text that does not parse, or whose room
        would save into a block too large to be restored (savesWithinBounds), changes nothing.
        Without a chooser the room is taken and, when the record carries the five host values,
        each parameter whose value differs is set; given a chooser, only what it picks.

        The chooser runs, and what it picks is written, under stateLock: a restore or a save on
        another thread comes wholly before the choice or wholly after the writes. The chooser
        must not call out of the processor. The parameters' listeners, the host among them, hear
        of the new values only once the lock is released.
    */
    void applyStateJson (const juce::String& json, const StateChooser& choose = {});

    /** The value a host parameter holds now, in its own units (bypass 0 or 1), in the order of
        ParameterMask: what the last writer set, which its listeners may not have heard yet. */
    float getParameterValue (size_t index) const noexcept;

    /** Merges the model with the host parameters and publishes the result to the engine. */
    void pushState();

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Counts the saved states taken by setStateInformation, so that an open window learns of
        a state restored under it (a host's preset or undo, the standalone's state loader). */
    uint32_t getRestoreCount() const noexcept { return restoreCount.load(); }

    /** The sample rate of the last prepareToPlay (0 before the first) and the number of output
        channels of the current layout, safe to read on any thread (the window's timer reads
        them): JUCE's getSampleRate and getTotalNumOutputChannels read plain fields that a host
        thread writes as it prepares the processor or changes its layout. */
    double getPreparedSampleRate() const noexcept { return preparedSampleRate.load(); }
    int getOutputChannelCount() const noexcept { return outputChannelCount.load(); }

    //==============================================================================
    /** Runs design passes for the linear-phase kernels in the background. */
    class KernelDesigner  : public juce::Thread
    {
    public:
        explicit KernelDesigner (EqEngine& engineToDesignFor);
        ~KernelDesigner() override = default;

        void run() override;

        /** Asks the thread to end and waits for it, however long that takes on a busy machine:
            a pass gives up as soon as it is asked to. The thread is never killed, which could
            leave a lock or the allocator broken. */
        void stop();

    private:
        EqEngine& engine;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KernelDesigner)
    };

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    EqEngine engine;
    KernelDesigner designer;

    juce::CriticalSection modelLock;
    EngineState model;
    juce::String profileJson;
    juce::String profileName;

    std::atomic<bool> latencyDirty { true };

    /** Saved blocks larger than this are refused before they are parsed. */
    static constexpr int maxStateBlockBytes = 8 * 1024 * 1024;

private:
    void adoptParsedState (const StateParseResult& r, const juce::String& json, const juce::String& name);

    /** True when the tree, once restored with these texts, would be saved into a block that
        setStateInformation takes: no larger than maxStateBlockBytes, with no more elements and
        attributes than the saved-block guard admits. */
    bool savesWithinBounds (const juce::ValueTree& restored, const juce::String& json, const juce::String& name) const;

    /** The normalised values a restore or a page state wrote, by parameter; none where it
        wrote nothing. */
    using WrittenValues = std::array<std::optional<float>, 5>;

    /** Tells the parameters' listeners (JUCE's wrapper and through it the host, and this
        processor) of each value written that they have not heard yet, unless someone has
        written another one since. Called with no lock of ours held. */
    void tellListenersOfNewValues (const WrittenValues& written);
    void runEngine (juce::AudioBuffer<float>& buffer);
    double latencyInSamples() const noexcept;
    EngineState mergedState() const noexcept;
    EngineState mergeParameters (EngineState s) const noexcept;

    static constexpr std::array<const char*, 5> parameterIds { "bypass", "correction", "delayL", "delayR", "output" };

    // The raw values of the five parameters, looked up once so that pushState reads atomics only.
    // They follow what the parameters' listeners have heard.
    std::array<std::atomic<float>*, 5> rawParameters {};

    // The five parameters themselves.
    std::array<juce::RangedAudioParameter*, 5> parameterObjects {};

    // Set while the host bypasses the plug-in through the wrapper's own bypass parameter.
    std::atomic<bool> hostBypassed { false };

    // Held by a restore (setStateInformation) while it writes, by applyStateJson from its choice
    // to its last write, and by a save (getStateInformation) while it reads, so that none of them
    // sees half of another. Nothing under it calls out of the processor: the parameters' values
    // are written with setValue, and their listeners told only after it is released. Never taken
    // by the audio thread; taken before modelLock, never after it.
    juce::CriticalSection stateLock;

    // The tree a save is written into, guarded by stateLock: the root, its attributes and its
    // children as the last restore gave them (the parameters' own tree before any restore).
    // A save writes the parameters' values and the page's two texts into a copy of it; the
    // object itself is replaced, never changed.
    juce::ValueTree savedShape;

    std::atomic<uint32_t> restoreCount { 0 };

    // What JUCE's VST3 wrapper asks about saved states: the largest block setStateInformation
    // takes (no more of a host's stream is read), and whether the last call took its block (the
    // wrapper applies its own part of the state, the host's bypass, only with a block taken, and
    // tells the host whether the state was).
    struct SavedStateReport final : juce::VST3ClientExtensions
    {
        std::optional<size_t> getMaximumStateInformationSize() const override { return (size_t) maxStateBlockBytes; }
        bool wasLastStateInformationTaken() const override { return lastTaken.load(); }

        std::atomic<bool> lastTaken { false };
    };

    SavedStateReport savedStateReport;

    std::atomic<double> preparedSampleRate { 0.0 };
    std::atomic<int> outputChannelCount { 0 };

    // What the kernels in the engine were last designed for, to skip a new synchronous design
    // when a host re-activates the plug-in with nothing changed.
    struct PreparedRate
    {
        bool valid = false;
        double sampleRate = 0.0;
    };
    PreparedRate lastPrepared;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenzaProcessor)
};
