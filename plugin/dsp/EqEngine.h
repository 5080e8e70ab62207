#pragma once

#include "Biquad.h"
#include "Convolver.h"
#include "DelayLine.h"
#include "EngineState.h"
#include "StateTripleBuffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

//==============================================================================
/** One channel of the engine: its delay line, its 24 band sections and the smoothed values
    that drive them, and its linear-phase convolution with the two kernel slots.
    Frequencies in Hz, gains in dB, delays in ms.
*/
struct ChannelChain
{
    static constexpr int numBands = EngineState::maxBands;
    using BandValues = std::array<double, (size_t) numBands>;

    std::array<BiquadSection, (size_t) numBands> sections {};  // section j filters band j; the cascade runs 0 to 23
    BandValues targetFreqHz {};
    BandValues targetGainDb {};    // the gain in force; 0 for an inactive band
    BandValues targetQ {};
    BandValues currentFreqHz {};
    BandValues currentGainDb {};
    BandValues currentQ {};
    std::array<int32_t, (size_t) numBands> bandType {};        // type code in force; not smoothed

    /** What each section was last designed from, and the design: a section whose glided values
        have not moved since (bit for bit) keeps its coefficients instead of being designed again
        to the same result.
    */
    struct LastDesign
    {
        int32_t type = -1;   // none yet
        double freqHz = 0.0, q = 0.0, gainDb = 0.0, sampleRate = 0.0;
        BiquadCoefficients coefficients;
    };
    std::array<LastDesign, (size_t) numBands> lastDesigns {};
    FractionalDelayLine delay;
    double targetDelayMs = 0.0;
    double currentDelayMs = 0.0;

    PartitionedConvolver convolver;                // input window, transform, accumulators, history
    std::array<KernelSpectrum, 2> kernelSlots {};  // [activeKernelSlot] runs; the other is the designer's
    std::vector<float> inputBlock;                 // delayed input gathered for the next block step
    std::vector<float> activeBlock;                // the last block step's output through the active slot
    std::vector<float> incomingBlock;              // the same through the incoming slot, during a hand-over
    std::vector<float> outputRing;                 // convolved samples waiting to be played
    int32_t inputFill = 0;                         // samples in inputBlock
    int32_t ringRead = 0;                          // next sample of outputRing to play
    int32_t ringLead = 0;                          // samples written ahead of ringRead

    /** A block whose delay differs from the previous block's reads the history at both and
        crossfades from the old read to the new one over the block, so a delay change never
        jumps. These hold the old read's taps and whole-sample delay; fadeLength is the block's
        length while it fades, else 0.
    */
    std::array<double, (size_t) FractionalDelayLine::numTaps> fadeFromTaps {};
    int32_t fadeFromIntegerDelay = 0;
    int32_t fadeLength = 0;
};

//==============================================================================
/** The two channels' cascades of the minimum-phase path run as one, a channel in each lane of
    a pair of doubles: each lane computes exactly what BiquadSection::process computes for its
    channel, so the output is the channel-by-channel cascade's.

    A section that is flat in both channels (b0 = 1, b1 = a1, b2 = a2: an inactive band at
    0 dB) and settled (its last outputs equal its last inputs to within 1e-12 of their size)
    passes its input unchanged, up to rounding; it is skipped for the block, and its state is
    set to the settled one it would hold (the last two values of its input as both inputs and
    outputs), so that it resumes from there once its band comes back. The output then differs
    from running it by that section's rounding alone, far below -140 dB.
*/
namespace stereo_cascade
{
   #if defined (__SSE2__) || defined (_M_X64)
    struct Lanes
    {
        __m128d v;

        static Lanes of (double l, double r) noexcept  { return { _mm_set_pd (r, l) }; }
        friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
        friend Lanes operator- (Lanes a, Lanes b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
        friend Lanes operator* (Lanes a, Lanes b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
        double left() const noexcept  { return _mm_cvtsd_f64 (v); }
        double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    };
   #else
    struct Lanes
    {
        double l, r;

        static Lanes of (double left, double right) noexcept { return { left, right }; }
        friend Lanes operator+ (Lanes a, Lanes b) noexcept { return { a.l + b.l, a.r + b.r }; }
        friend Lanes operator- (Lanes a, Lanes b) noexcept { return { a.l - b.l, a.r - b.r }; }
        friend Lanes operator* (Lanes a, Lanes b) noexcept { return { a.l * b.l, a.r * b.r }; }
        double left() const noexcept  { return l; }
        double right() const noexcept { return r; }
    };
   #endif

    struct Section
    {
        Lanes b0, b1, b2, a1, a2, x1, x2, y1, y2;
    };

    inline bool flat (const BiquadSection& s) noexcept
    {
        const auto bits = [] (double x) noexcept { return std::bit_cast<uint64_t> (x); };
        return bits (s.b0) == bits (1.0) && bits (s.b1) == bits (s.a1) && bits (s.b2) == bits (s.a2);
    }

    inline bool settled (const BiquadSection& s) noexcept
    {
        const double size = std::abs (s.x1) + std::abs (s.x2);
        return std::abs (s.x1 - s.y1) + std::abs (s.x2 - s.y2) <= 1e-12 * size;
    }

    /** Both channels' 24 sections over a block: left and right hold the delayed input and
        receive the output, the float nearest y * gain.
    */
    template <size_t numSections>
    void runBlock (std::array<BiquadSection, numSections>& leftSections, std::array<BiquadSection, numSections>& rightSections,
                   float* left, float* right, int32_t numSamples, double gain) noexcept
    {
        std::array<Section, numSections> running;
        std::array<bool, numSections> skipped {};
        size_t count = 0;

        for (size_t j = 0; j < numSections; ++j)
        {
            const auto& l = leftSections[j];
            const auto& r = rightSections[j];

            if (flat (l) && flat (r) && settled (l) && settled (r))
            {
                skipped[j] = true;
                continue;
            }

            running[count++] = { Lanes::of (l.b0, r.b0), Lanes::of (l.b1, r.b1), Lanes::of (l.b2, r.b2),
                                 Lanes::of (l.a1, r.a1), Lanes::of (l.a2, r.a2),
                                 Lanes::of (l.x1, r.x1), Lanes::of (l.x2, r.x2),
                                 Lanes::of (l.y1, r.y1), Lanes::of (l.y2, r.y2) };
        }

        if (numSamples < 1)
            return;

        // The delayed input's last two values, for the states of skipped sections at the front:
        // before the block, the newest one is what section 0 took last.
        const Lanes inputLast1 = Lanes::of ((double) left[numSamples - 1], (double) right[numSamples - 1]);
        const Lanes inputLast2 = numSamples >= 2 ? Lanes::of ((double) left[numSamples - 2], (double) right[numSamples - 2])
                                                 : Lanes::of (leftSections[0].x1, rightSections[0].x1);
        const Lanes gains = Lanes::of (gain, gain);

        for (int32_t n = 0; n < numSamples; ++n)
        {
            Lanes y = Lanes::of ((double) left[n], (double) right[n]);

            for (size_t j = 0; j < count; ++j)
            {
                auto& s = running[j];
                const Lanes out = ((s.b1 * s.x1 + s.b0 * y) + s.b2 * s.x2) - s.a1 * s.y1 - s.a2 * s.y2;
                s.x2 = s.x1;
                s.x1 = y;
                s.y2 = s.y1;
                s.y1 = out;
                y = out;
            }

            const Lanes scaled = y * gains;
            left[n] = (float) scaled.left();
            right[n] = (float) scaled.right();
        }

        // The states back, walking down the cascade: a skipped section settles on the last two
        // values of its input, the last outputs of the section that ran before it.
        Lanes last1 = inputLast1, last2 = inputLast2;
        size_t k = 0;

        for (size_t j = 0; j < numSections; ++j)
        {
            auto& l = leftSections[j];
            auto& r = rightSections[j];

            if (skipped[j])
            {
                l.x1 = l.y1 = last1.left();
                l.x2 = l.y2 = last2.left();
                r.x1 = r.y1 = last1.right();
                r.x2 = r.y2 = last2.right();
                continue;
            }

            const auto& s = running[k++];
            l.x1 = s.x1.left();  r.x1 = s.x1.right();
            l.x2 = s.x2.left();  r.x2 = s.x2.right();
            l.y1 = s.y1.left();  r.y1 = s.y1.right();
            l.y2 = s.y2.left();  r.y2 = s.y2.right();
            last1 = s.y1;
            last2 = s.y2;
        }
    }
}

//==============================================================================
/** The real-time signal path: per channel a fractional delay, then either the 24-band biquad
    cascade (minimum phase) or a partitioned FIR convolution (linear phase), then the output
    gain. States arrive through toAudio; the designer thread reads toDesigner and hands over
    linear-phase kernels through kernelSwapPending and activeKernelSlot.

    prepare and snapToTargets run while no audio runs and the designer is stopped; process runs
    on the audio thread and never allocates, locks or waits.
*/
struct EqEngine
{
    static constexpr int numBands = ChannelChain::numBands;
    static constexpr int32_t blockSize = 1024;       // samples per convolution block step
    static constexpr int32_t ringSize = 2 * blockSize;
    static constexpr double glideTimeConstantSeconds = 0.03;

    std::array<ChannelChain, 2> chains {};  // 0 left, 1 right; a mono buffer uses 0 only
    StateTripleBuffer toAudio;              // states for the audio thread
    double sampleRate = 48000.0;
    int32_t maxBlock = 512;                 // largest block announced to prepare
    /** The glide step of one block of maxBlock samples (30 ms time constant), as prepare sets
        it; smoothTowardTargets() uses it. process does not: it glides each call by the step
        for the samples that call actually covers (glideStepFor), so a host that announces
        large blocks and sends small ones still gets a 30 ms glide.
    */
    double smoothing = 0.1;
    double targetOutputDb = 0.0;   // trim (0 in bypass), plus the automatic headroom in minimum phase
    double currentOutputDb = 0.0;
    double bypassDelayMs = 0.0;    // the delay both channels take in bypass
    int32_t phaseModeInForce = EngineState::minimumPhase;

    std::atomic<int32_t> activeKernelSlot { 0 };     // the slot the convolution uses
    std::atomic<bool> kernelSwapPending { false };   // the other slot of both channels waits to be taken over

    StateTripleBuffer toDesigner;              // states for the designer
    EngineState designerState;                 // the designer's sanitised copy of the last state it read
    std::vector<double> kernelScratch;         // the designer's buffer for one kernel
    bool designerDirty = false;                // designerState needs kernels other than those designed last

    /** The state the last completed pass designed (its kernels are in force or pending), and
        whether there is one: prepare without kept kernels puts the identity kernel in the slots
        and clears it. A newer state that would design the same kernels (only the trim, the
        delays or the phase mode moved) leaves designerDirty down, so it costs no pass and no
        hand-over. Designer side only.
    */
    EngineState designedState;
    bool hasDesignedState = false;

    std::atomic<double> reportedMaxDelayMs { 0.0 };  // delay in ms of the channels that run, last applied state
    std::atomic<int32_t> reportedPhaseMode { EngineState::minimumPhase };
    std::atomic<int32_t> targetKernelLength { 16384 };

    //==============================================================================
    // Audio-side bookkeeping beyond the signal path.

    /** Channels of the last block processed with a supported layout (1 or 2). In mono only the
        left channel runs, so its delay alone sets the latency and the bypass delay.
    */
    int32_t runningChannels = 2;
    bool hasAppliedState = false;
    EngineState appliedState;                  // the last state applied, sanitised

    /** The section (slot) each band of the state runs in, the same in both chains. A band
        switched off in the page leaves the state's list and the bands after it move up one
        place; they keep their sections here, and the section of the band that left glides to
        silence where it is. Without this, every later section would glide from its band to
        the next one's frequency and gain, sweeping the response far outside both the old and
        the new one. A band switched back on takes the quietest free section.
    */
    std::array<int32_t, (size_t) EngineState::maxBands> slotOfBand { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23 };

    /** The headroom figure of the inputs it was last computed for (bands in use, band count,
        correction, bypass, rate); recomputed only when those change.
    */
    struct HeadroomCache
    {
        bool valid = false;
        double sampleRate = 0.0;
        EngineState inputs;
        double headroomDb = 0.0;
    };
    HeadroomCache headroomCache;

    /** Where the automatic headroom is applied. In minimum phase it is part of the output
        target, since the sections glide along with it. In linear phase a correction is heard
        only once the designer's kernel for it is handed over, so the headroom travels with the
        kernel instead: each block step's output is scaled by the headroom of the kernel that
        made it, and a hand-over crossfades from the old kernel at its headroom to the new one
        at the adopted state's. An attenuation that moved ahead of its kernel would let a
        removed boost sound up to its full height until the hand-over.
    */
    double headroomOfLatestDb = 0.0;     // the last adopted state's figure (0 when off or bypassed)
    double kernelHeadroomDb = 0.0;       // the figure of the state in force when the active slot was taken over
    double outputHeadroomPartDb = 0.0;   // the part of targetOutputDb that is headroom (0 in linear phase)

    //==============================================================================
    /** Sizes and clears everything for the given rate (a rate that is not a positive finite
        number becomes 48000; a block size below 1 becomes 1). Allocates: called while no audio
        runs and the designer is stopped.

        With keepDesignedKernels, the kernel slots, activeKernelSlot, kernelSwapPending,
        designerState, designedState and designerDirty stay as they are (for a re-prepare at the
        same rate whose state is already designed); otherwise both slots of both channels get the
        identity kernel, the hand-over starts again from slot 0 and the next state is designed
        whatever it holds.
    */
    void prepare (double newSampleRate, int32_t newMaxBlock, bool keepDesignedKernels = false)
    {
        sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
        maxBlock = newMaxBlock > 1 ? newMaxBlock : 1;

        // Slots that were never sized hold no kernel to keep.
        for (const auto& chain : chains)
            for (const auto& slot : chain.kernelSlots)
                if (slot.re.size() != kernelSlotEntries() || slot.im.size() != kernelSlotEntries())
                    keepDesignedKernels = false;

        for (auto& chain : chains)
        {
            chain.delay.prepare (sampleRate);

            for (auto& section : chain.sections)
                section.resetState();

            chain.convolver.init();

            if (! keepDesignedKernels)
                for (auto& slot : chain.kernelSlots)
                    chain.convolver.prepareSpectrum (slot);

            chain.inputBlock.assign ((size_t) blockSize, 0.0f);
            chain.activeBlock.assign ((size_t) blockSize, 0.0f);
            chain.incomingBlock.assign ((size_t) blockSize, 0.0f);
            chain.outputRing.assign ((size_t) ringSize, 0.0f);
            chain.inputFill = 0;
            chain.ringRead = 0;
            chain.ringLead = blockSize;
        }

        if (! keepDesignedKernels)
        {
            activeKernelSlot.store (0, std::memory_order_release);
            kernelSwapPending.store (false, std::memory_order_release);
            designerDirty = false;
            hasDesignedState = false;
            kernelHeadroomDb = 0.0;   // the identity kernel is flat

            // The identity kernel: a unit impulse at the centre of a medium-quality kernel.
            const int32_t length = kernelLengthFor (EngineState::firMedium, sampleRate);
            std::vector<double> identity ((size_t) length, 0.0);
            identity[(size_t) (length / 2)] = 1.0;

            for (auto& chain : chains)
                for (auto& slot : chain.kernelSlots)
                    chain.convolver.partition (identity.data(), length, slot);
        }

        headroomCache.valid = false;
        smoothing = std::clamp (glideStepFor (maxBlock), 0.005, 1.0);

        snapToTargets();
        updateCoefficients();
    }

    /** Processes one block in place: adopts a new state if one arrived, glides one step, then
        runs each channel (mono: the left chain only). A channel count other than 1 or 2, or an
        empty block, leaves the samples as they are. Audio thread only; requires prepare.
    */
    void process (float* const* channels, int32_t numChannels, int32_t numSamples) noexcept
    {
        const bool supportedLayout = numChannels == 1 || numChannels == 2;

        if (supportedLayout && numChannels != runningChannels)
        {
            runningChannels = numChannels;

            if (hasAppliedState)
                applyDelays (appliedState);
        }

        EngineState fresh;

        if (toAudio.read (fresh))
            applyState (fresh);

        smoothTowardTargets (glideStepFor (numSamples));
        updateCoefficients();

        if (! supportedLayout || numSamples < 1 || channels == nullptr)
            return;

        const double gain = std::pow (10.0, currentOutputDb / 20.0);
        const bool linear = phaseModeInForce == EngineState::linearPhase;
        const bool handOverPending = linear && kernelSwapPending.load (std::memory_order_acquire);
        bool crossfaded = false;

        // A stereo block runs both channels' delay lines side by side and, in minimum phase, the
        // two cascades in one pass, a channel in each lane. Every value is computed as the
        // channel on its own would compute it.
        const bool stereo = numChannels == 2 && channels[0] != nullptr && channels[1] != nullptr;

        // Should the signal path itself have overflowed, clear what holds the bad values
        // rather than let them ring on.
        const auto clearIfOverflowed = [this, numSamples] (float* samples, int32_t c) noexcept
        {
            if (! allFinite (samples, numSamples))
            {
                zeroNonFinite (samples, numSamples);
                clearSignalState (chains[(size_t) c]);
            }
        };

        for (int32_t c = 0; c < numChannels; ++c)
        {
            float* samples = channels[c];

            if (samples == nullptr)
                continue;

            auto& chain = chains[(size_t) c];

            // A sample that is not finite enters as silence, so it reaches no filter state.
            if (! allFinite (samples, numSamples))
                zeroNonFinite (samples, numSamples);

            setBlockDelay (chain, chain.currentDelayMs * 0.001 * sampleRate, numSamples);

            if (stereo)
                continue;

            if (linear)
                crossfaded = processLinearPhaseChannel (chain, samples, numSamples, handOverPending, gain) || crossfaded;
            else
                processMinimumPhaseChannel (chain, samples, numSamples, gain);

            clearIfOverflowed (samples, c);
        }

        if (stereo)
        {
            delayBothChannels (channels[0], channels[1], numSamples);

            if (linear)
            {
                for (int32_t c = 0; c < 2; ++c)
                    crossfaded = processLinearPhaseChannel (chains[(size_t) c], channels[c], numSamples, handOverPending, gain, true)
                                 || crossfaded;
            }
            else
            {
                stereo_cascade::runBlock (chains[0].sections, chains[1].sections, channels[0], channels[1], numSamples, gain);
            }

            clearIfOverflowed (channels[0], 0);
            clearIfOverflowed (channels[1], 1);
        }

        if (handOverPending && crossfaded)
        {
            activeKernelSlot.store (1 - activeKernelSlot.load (std::memory_order_acquire), std::memory_order_release);
            kernelSwapPending.store (false, std::memory_order_release);

            kernelHeadroomDb = headroomOfLatestDb;
        }
    }

    /** Turns a state into targets: delays, band targets by the band rule, output gain with the
        automatic headroom; publishes the latency terms. Audio thread (through process).
    */
    void applyState (const EngineState& state) noexcept
    {
        const EngineState s = sanitizeEngineState (state);

        if (hasAppliedState)
            followBandsToTheirSections (appliedState, s);

        appliedState = s;
        hasAppliedState = true;

        applyDelays (s);
        reportedPhaseMode.store (s.phaseMode, std::memory_order_release);
        targetKernelLength.store (kernelLengthFor (s.firQuality, sampleRate), std::memory_order_release);

        const bool phaseChanged = s.phaseMode != phaseModeInForce;

        if (phaseChanged)
        {
            phaseModeInForce = s.phaseMode;

            if (phaseModeInForce == EngineState::linearPhase)
            {
                resetConvolution();
            }
            else
            {
                // The cascade resumes from silence, not from the states of its last run.
                for (auto& chain : chains)
                    for (auto& section : chain.sections)
                        section.resetState();
            }
        }

        for (int c = 0; c < 2; ++c)
        {
            auto& chain = chains[(size_t) c];

            for (int32_t j = 0; j < numBands; ++j)
            {
                const auto jj = (size_t) slotOfBand[(size_t) j];   // band j's section
                double g = 0.0, f = chain.targetFreqHz[jj], q = chain.targetQ[jj];
                int32_t t = chain.bandType[jj];
                bool active = false;

                if (j < s.bandCount)
                {
                    const auto& band = s.bands[(size_t) j];
                    const double inForce = gainInForce (s.correctionPct, band.gainDb);
                    const bool onChannel = c == 0 ? band.onLeft : band.onRight;

                    if (! s.bypass && onChannel && std::abs (inForce) >= 0.05)
                    {
                        g = inForce;
                        f = band.freqHz > 0.0 ? band.freqHz : 1000.0;
                        q = band.q > 0.0 ? band.q : 1.0;
                        t = band.type;
                        active = true;
                    }
                }

                // A pass type filters whatever its gain, so an inactive one would keep filtering
                // (switched off, beyond the count, in bypass) where the kernel and the headroom
                // leave it out: it becomes a flat peaking section at once.
                if (! active && t >= EngineBand::lowPass && t <= EngineBand::bandPass)
                {
                    t = EngineBand::peaking;
                    chain.currentGainDb[jj] = 0.0;
                }

                chain.targetGainDb[jj] = g;
                chain.bandType[jj] = t;

                if (std::abs (chain.currentGainDb[jj]) < 0.01)
                {
                    chain.currentFreqHz[jj] = f;
                    chain.currentQ[jj] = q;
                }

                chain.targetFreqHz[jj] = f > 0.0 ? f : 1000.0;
                chain.targetQ[jj] = q > 0.0 ? q : 1.0;
            }
        }

        headroomOfLatestDb = s.safeHeadroom && ! s.bypass ? cachedHeadroomDbFor (s) : 0.0;

        // The headroom moves between the output gain and the blocks with a change of phase
        // mode; the path it enters starts from silence, so it moves at once.
        const double previousPart = outputHeadroomPartDb;
        outputHeadroomPartDb = phaseModeInForce == EngineState::linearPhase ? 0.0 : headroomOfLatestDb;

        if (phaseChanged)
            currentOutputDb += outputHeadroomPartDb - previousPart;

        targetOutputDb = (s.bypass ? 0.0 : s.outputDb) + outputHeadroomPartDb;
    }

    /** Clears both channels' convolution input history, gathered input and output ring; the
        kernel slots, the hand-over, the delay lines and the sections are left alone.
    */
    void resetConvolution() noexcept
    {
        for (auto& chain : chains)
            resetConvolution (chain);
    }

    /** Sets every smoothed value to its target and recomputes the coefficients. */
    void snapToTargets() noexcept
    {
        for (auto& chain : chains)
        {
            chain.currentDelayMs = chain.targetDelayMs;
            chain.currentFreqHz = chain.targetFreqHz;
            chain.currentGainDb = chain.targetGainDb;
            chain.currentQ = chain.targetQ;
        }

        currentOutputDb = targetOutputDb;
        updateCoefficients();
    }

    /** Runs one channel of one block in linear phase: delay line, then 1024-sample block steps
        of the partitioned convolution (each step's output scaled by its kernel's headroom) into
        the output ring, from which the samples are played with the given linear gain. While
        handOverPending, the first block step of the call crossfades from the active kernel slot
        to the incoming one over its 1024 samples, and the rest of the call runs the incoming
        slot alone. Returns true when it crossfaded. With alreadyDelayed the samples have been
        through the delay line already (both channels' lines ran side by side).
    */
    bool processLinearPhaseChannel (ChannelChain& chain, float* samples, int32_t numSamples,
                                    bool handOverPending, double gain, bool alreadyDelayed = false) noexcept
    {
        int32_t a = activeKernelSlot.load (std::memory_order_acquire);
        bool fading = handOverPending;
        bool result = false;
        float activeGain = headroomGain (kernelHeadroomDb);
        const float incomingGain = headroomGain (headroomOfLatestDb);

        float* ring = chain.outputRing.data();
        float* gathered = chain.inputBlock.data();

        for (int32_t n = 0; n < numSamples; ++n)
        {
            gathered[chain.inputFill] = alreadyDelayed ? samples[n] : delayedSample (chain, samples[n], n);

            if (++chain.inputFill == blockSize)
            {
                chain.inputFill = 0;
                auto& convolver = chain.convolver;
                convolver.storeInputBlock (gathered);
                convolver.convolveBlock (chain.kernelSlots[(size_t) a], convolver.accRe, convolver.accIm, chain.activeBlock.data());

                if (fading)
                    convolver.convolveBlock (chain.kernelSlots[(size_t) (1 - a)], convolver.fadeAccRe, convolver.fadeAccIm,
                                             chain.incomingBlock.data());

                convolver.advanceHistory();

                if (fading)
                    crossfadeInto (chain.activeBlock.data(), activeGain, chain.incomingBlock.data(), incomingGain);
                else
                    scale (chain.activeBlock.data(), activeGain);

                writeToRing (chain, chain.activeBlock.data());

                if (fading)
                {
                    // One hand-over crossfades once; the rest of the call runs the new kernel.
                    result = true;
                    fading = false;
                    a = 1 - a;
                    activeGain = incomingGain;
                }
            }

            samples[n] = (float) ((double) ring[chain.ringRead] * gain);
            chain.ringRead = chain.ringRead + 1 < ringSize ? chain.ringRead + 1 : 0;
            --chain.ringLead;
        }

        return result;
    }

    /** The FIR length for a quality tier (0 low, 2 high, anything else medium) at a rate: the
        tier's length at 48 kHz scaled by the rate, kept between that length and 65536, cut to
        whole samples and rounded up to a multiple of 1024. Pure.
    */
    static int32_t kernelLengthFor (int32_t firQuality, double rate) noexcept
    {
        const double base = firQuality == EngineState::firLow ? 4096.0
                          : (firQuality == EngineState::firHigh ? 65536.0 : 16384.0);
        double x = base * rate / 48000.0;

        if (x > 65536.0)
            x = 65536.0;
        else if (! (x >= base))   // below the base, or not a number
            x = base;

        const auto n = (int32_t) x;
        return ((n + 1023) / 1024) * 1024;
    }

    /** The one-pole step that closes a 30 ms glide over numSamples samples at the prepared rate:
        1 - exp (-(numSamples / sampleRate) / 0.03); 0 for an empty block.
    */
    double glideStepFor (int32_t numSamples) const noexcept
    {
        if (numSamples <= 0)
            return 0.0;

        return 1.0 - std::exp (-((double) numSamples / sampleRate) / glideTimeConstantSeconds);
    }

    //==============================================================================
    // Designer side, defined with the kernel design.

    /** Linear magnitude of channel `channel`'s bands in force in designerState at hz. */
    double cascadeMagnitude (int channel, double hz) const;

    /** One design pass: adopts the newest state and, when it is not yet designed and no
        hand-over is pending, designs both channels into the idle slots and raises
        kernelSwapPending. A pass abandoned because shouldExit returned true returns false and
        leaves the hand-over and designerDirty as they were.
    */
    bool designNow (const std::function<bool()>& shouldExit = {});

    //==============================================================================
    //==============================================================================
    /** Moves every band's frequency, gain and Q, both channel delays and the output gain one
        step of the one-pole glide toward their targets, by the step `smoothing`.
    */
    void smoothTowardTargets() noexcept
    {
        smoothTowardTargets (smoothing);
    }

    /** The same glide by a step s of its own (process passes the step for its block's length). */
    void smoothTowardTargets (double s) noexcept
    {
        const auto glide = [s] (double& current, double target) noexcept { current = ((target - current) * s) + current; };

        for (auto& chain : chains)
        {
            glide (chain.currentDelayMs, chain.targetDelayMs);

            for (size_t j = 0; j < (size_t) numBands; ++j)
            {
                glide (chain.currentFreqHz[j], chain.targetFreqHz[j]);
                glide (chain.currentGainDb[j], chain.targetGainDb[j]);
                glide (chain.currentQ[j], chain.targetQ[j]);
            }
        }

        glide (currentOutputDb, targetOutputDb);
    }

    /** Redesigns all 48 sections from the glided values, keeping their states. Once per block.
        A section whose type, limited frequency and Q, gain and rate are bit for bit those of its
        last design, and whose coefficients are still that design's, would get the same
        coefficients again: it keeps them without the design's trigonometry.
    */
    void updateCoefficients() noexcept
    {
        for (auto& chain : chains)
        {
            for (size_t j = 0; j < (size_t) numBands; ++j)
            {
                const int32_t type = chain.bandType[j];
                const double f = limitFreqHz (chain.currentFreqHz[j]);
                const double q = limitQ (chain.currentQ[j]);
                const double g = chain.currentGainDb[j];
                auto& last = chain.lastDesigns[j];
                auto& section = chain.sections[j];
                const auto& c = last.coefficients;

                if (last.type == type && same (last.freqHz, f) && same (last.q, q) && same (last.gainDb, g)
                    && same (last.sampleRate, sampleRate) && same (section.b0, c.b0) && same (section.b1, c.b1)
                    && same (section.b2, c.b2) && same (section.a1, c.a1) && same (section.a2, c.a2))
                    continue;

                last = { type, f, q, g, sampleRate, designBiquad (type, f, sampleRate, q, g) };
                section.setCoefficients (last.coefficients);
            }
        }
    }

    /** The automatic headroom for state s: minus its headroomPeakDb rounded to 0.01 dB, or 0
        when that peak is not positive. Allocation-free; runs on the audio thread whenever a
        state is adopted.
    */
    double headroomDbFor (const EngineState& s) const noexcept
    {
        const double peak = headroomPeakDb (s);
        return peak > 0.0 ? -(std::floor (peak * 100.0 + 0.5) / 100.0) : 0.0;
    }

    /** The largest summed level in dB of the correction's bands in force, over both channels,
        on the 128 points 20 Hz * r^k (r = 1000^(1/127), k = 0 to 127) below half the sample
        rate; 0 when no sum is above 0. Every band in force counts with its own type, its
        frequency limited to 0.49 of the sample rate and its Q to 0.05 .. 40.

        The figure is exactly that of summing each band's level in dB, band by band, at every
        point; it is reached with far fewer logarithms. Every band is designed once, ahead of the
        grid. A first pass takes each point's sum as one logarithm of the product of the bands'
        power ratios, which differs from the band-by-band sum by rounding only (far less than
        screenMarginDb). Only the points that this puts within two margins of the largest sum
        can hold the peak; they alone are summed band by band. A point where a band's terms are
        too large or too small for a safe product is always summed band by band, and a right
        channel with the same bands in force as the left has the same sums and is skipped.
    */
    double headroomPeakDb (const EngineState& s) const noexcept
    {
        std::array<BiquadCoefficients, (size_t) numBands> designs;
        std::array<bool, (size_t) numBands> countsLeft {}, countsRight {};

        for (int32_t j = 0; j < numBands; ++j)
        {
            const auto& band = s.bands[(size_t) j];
            const double g = gainInForce (s.correctionPct, band.gainDb);

            if (j >= s.bandCount || s.bypass || ! (std::abs (g) >= 0.05))
                continue;

            countsLeft[(size_t) j] = band.onLeft;
            countsRight[(size_t) j] = band.onRight;

            if (band.onLeft || band.onRight)
                designs[(size_t) j] = designBiquad (band.type,
                                                    limitFreqHz (band.freqHz > 0.0 ? band.freqHz : 1000.0),
                                                    sampleRate,
                                                    limitQ (band.q > 0.0 ? band.q : 1.0),
                                                    g);
        }

        const auto anyCounts = [] (const auto& counts) { return std::find (counts.begin(), counts.end(), true) != counts.end(); };
        const std::array<const std::array<bool, (size_t) numBands>*, 2> channels {
            anyCounts (countsLeft) ? &countsLeft : nullptr,
            anyCounts (countsRight) && countsRight != countsLeft ? &countsRight : nullptr
        };

        if (channels[0] == nullptr && channels[1] == nullptr)
            return 0.0;

        // The grid, below half the sample rate.
        std::array<GridPoint, numGridPoints> grid;
        const double r = std::pow (1000.0, 1.0 / 127.0);
        const double nyquist = sampleRate * 0.5;
        size_t numPoints = 0;

        for (double f = 20.0; numPoints < grid.size() && f < nyquist; f *= r)
        {
            const double w = (f * biquad_detail::twoPi) / sampleRate;
            grid[numPoints++] = { std::cos (w), std::sin (w), std::cos (2.0 * w), std::sin (2.0 * w) };
        }

        // First pass: each point's sum from one logarithm; +infinity where the product is unsafe.
        std::array<std::array<double, numGridPoints>, 2> screened;
        double largest = -std::numeric_limits<double>::infinity();

        for (size_t c = 0; c < 2; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            for (size_t k = 0; k < numPoints; ++k)
            {
                double numerator = 1.0, denominator = 1.0, smallest = 1.0, biggest = 1.0;

                for (size_t j = 0; j < (size_t) numBands; ++j)
                {
                    if ((*channels[c])[j])
                    {
                        const auto p = powerTerms (designs[j], grid[k]);
                        numerator *= p.numerator;
                        denominator *= p.denominator;
                        smallest = std::min (smallest, std::min (p.numerator, p.denominator));
                        biggest = std::max (biggest, std::max (p.numerator, p.denominator));
                    }
                }

                // With every factor within 1e-12 .. 1e12, no partial product of 24 leaves the
                // normal range of a double.
                const double sum = 10.0 * std::log10 (numerator / denominator);
                const bool safe = smallest >= 1e-12 && biggest <= 1e12 && std::isfinite (sum);
                screened[c][k] = safe ? sum : std::numeric_limits<double>::infinity();

                if (safe && screened[c][k] > largest)
                    largest = screened[c][k];
            }
        }

        // Second pass: the band-by-band sums at the points that can hold the peak.
        const double threshold = std::max (largest - 2.0 * screenMarginDb, -screenMarginDb);
        double peak = 0.0;

        for (size_t c = 0; c < 2; ++c)
        {
            if (channels[c] == nullptr)
                continue;

            for (size_t k = 0; k < numPoints; ++k)
            {
                if (! (screened[c][k] >= threshold))
                    continue;

                double sum = 0.0;

                for (size_t j = 0; j < (size_t) numBands; ++j)
                {
                    if ((*channels[c])[j])
                    {
                        const auto p = powerTerms (designs[j], grid[k]);
                        sum += 10.0 * std::log10 (p.numerator / p.denominator);
                    }
                }

                if (sum > peak)
                    peak = sum;
            }
        }

        return peak;
    }

    //==============================================================================
    /** A band's gain in force: its gain scaled by the correction, rounded to 0.01 dB. */
    static double gainInForce (double correctionPct, double gainDb) noexcept
    {
        return std::floor (correctionPct / 100.0 * gainDb * 100.0 + 0.5) / 100.0;
    }

private:
    static constexpr size_t kernelSlotEntries() noexcept  { return (size_t) 64 * (size_t) PartitionedConvolver::spectrumStride; }

    /** The delay targets and the published delay term of state s. Only the channels that run
        count: in mono the left delay alone, else the larger of the two; bypass puts every
        channel at that delay, so the latency stays.
    */
    void applyDelays (const EngineState& s) noexcept
    {
        const double m = runningChannels == 1 ? s.delayLeftMs : std::max (s.delayRightMs, s.delayLeftMs);
        bypassDelayMs = m;
        reportedMaxDelayMs.store (m, std::memory_order_release);
        chains[0].targetDelayMs = s.bypass ? m : s.delayLeftMs;
        chains[1].targetDelayMs = s.bypass ? m : s.delayRightMs;
    }

    static bool sameBand (const EngineBand& a, const EngineBand& b) noexcept
    {
        return same (a.freqHz, b.freqHz) && same (a.gainDb, b.gainDb) && same (a.q, b.q)
            && a.type == b.type && a.onLeft == b.onLeft && a.onRight == b.onRight;
    }

    /** Updates slotOfBand when `next`'s bands are `previous`'s with exactly one band taken out
        or put in; any other change keeps every band in the section of its place.
    */
    void followBandsToTheirSections (const EngineState& previous, const EngineState& next) noexcept
    {
        const int32_t before = previous.bandCount, after = next.bandCount;
        const int32_t shorter = std::min (before, after);

        if (std::abs (after - before) != 1)
            return;

        int32_t k = 0;   // the place where the lists part

        while (k < shorter && sameBand (previous.bands[(size_t) k], next.bands[(size_t) k]))
            ++k;

        // The rest must be the same bands one place further on (in the longer list).
        const auto& longer = after > before ? next : previous;
        const auto& other = after > before ? previous : next;

        for (int32_t j = k; j < shorter; ++j)
            if (! sameBand (other.bands[(size_t) j], longer.bands[(size_t) (j + 1)]))
                return;

        std::array<int32_t, (size_t) numBands> slots {};
        size_t n = 0;
        const auto take = [&] (int32_t place) { slots[n++] = slotOfBand[(size_t) place]; };

        if (after < before)
        {
            // Band k left: the bands after it keep their sections; its own section follows
            // them, first of the unused ones, and glides to silence.
            for (int32_t j = 0; j < before; ++j)
                if (j != k)
                    take (j);

            take (k);

            for (int32_t j = before; j < numBands; ++j)
                take (j);
        }
        else
        {
            // A band came in at k: it takes the quietest unused section.
            int32_t quietest = before;

            for (int32_t j = before; j < numBands; ++j)
                if (loudness (slotOfBand[(size_t) j]) < loudness (slotOfBand[(size_t) quietest]))
                    quietest = j;

            for (int32_t j = 0; j < k; ++j)
                take (j);

            take (quietest);

            for (int32_t j = k; j < before; ++j)
                take (j);

            for (int32_t j = before; j < numBands; ++j)
                if (j != quietest)
                    take (j);
        }

        slotOfBand = slots;
    }

    /** How loud a section still is: its larger current gain in size over the two chains. */
    double loudness (int32_t slot) const noexcept
    {
        return std::max (std::abs (chains[0].currentGainDb[(size_t) slot]), std::abs (chains[1].currentGainDb[(size_t) slot]));
    }

    /** headroomDbFor (s), computed again only when what it depends on changed. */
    double cachedHeadroomDbFor (const EngineState& s) noexcept
    {
        auto& cache = headroomCache;

        if (! (cache.valid && same (cache.sampleRate, sampleRate) && sameHeadroomInputs (cache.inputs, s)))
        {
            cache.headroomDb = headroomDbFor (s);
            cache.inputs = s;
            cache.sampleRate = sampleRate;
            cache.valid = true;
        }

        return cache.headroomDb;
    }

    /** Bit-for-bit equality: the same input gives the same figure. */
    static bool same (double x, double y) noexcept
    {
        return std::bit_cast<uint64_t> (x) == std::bit_cast<uint64_t> (y);
    }

    static bool sameHeadroomInputs (const EngineState& a, const EngineState& b) noexcept
    {
        if (a.bandCount != b.bandCount || ! same (a.correctionPct, b.correctionPct) || a.bypass != b.bypass)
            return false;

        for (size_t j = 0; j < (size_t) a.bandCount; ++j)
        {
            const auto& x = a.bands[j];
            const auto& y = b.bands[j];

            if (! same (x.freqHz, y.freqHz) || ! same (x.gainDb, y.gainDb) || ! same (x.q, y.q) || x.type != y.type
                || x.onLeft != y.onLeft || x.onRight != y.onRight)
                return false;
        }

        return true;
    }

    static void processMinimumPhaseChannel (ChannelChain& chain, float* samples, int32_t numSamples, double gain) noexcept
    {
        for (int32_t n = 0; n < numSamples; ++n)
        {
            double y = delayedSample (chain, samples[n], n);

            for (auto& section : chain.sections)
                y = section.process (y);

            samples[n] = (float) (y * gain);
        }
    }

    /** The delay lines of both channels over a block, in place. Without a fade (the delay did
        not move) and with both histories sized, two samples of each channel are computed at
        once, each sum in the line's own order, so the four sums proceed side by side; that is
        safe since a line's history keeps more than two samples beyond its longest read.
        Otherwise each channel runs sample by sample.
    */
    void delayBothChannels (float* left, float* right, int32_t numSamples) noexcept
    {
        auto& a = chains[0];
        auto& b = chains[1];

        if (a.fadeLength != 0 || b.fadeLength != 0 || a.delay.buffer.empty() || b.delay.buffer.empty())
        {
            for (int32_t n = 0; n < numSamples; ++n)
                left[n] = delayedSample (a, left[n], n);

            for (int32_t n = 0; n < numSamples; ++n)
                right[n] = delayedSample (b, right[n], n);

            return;
        }

        auto& la = a.delay;
        auto& lb = b.delay;
        const auto sizeA = (int64_t) la.buffer.size(), sizeB = (int64_t) lb.buffer.size();
        float* da = la.buffer.data();
        float* db = lb.buffer.data();

        // Writes x and returns where the sum of its output starts (the line's read position).
        const auto write = [] (FractionalDelayLine& line, float* data, int64_t size, float x) noexcept
        {
            const auto w = (int64_t) line.writePos;
            data[w] = x;
            auto r = w - line.integerDelay;
            line.writePos = w + 1 == size ? 0 : (uint64_t) (w + 1);
            return r < 0 ? r + size : r;
        };

        // Two samples of each channel, four sums side by side, each in the line's own order.
        const auto pairStep = [&] (int32_t i) noexcept
        {
            auto a0 = write (la, da, sizeA, left[i]);
            auto a1 = write (la, da, sizeA, left[i + 1]);
            auto b0 = write (lb, db, sizeB, right[i]);
            auto b1 = write (lb, db, sizeB, right[i + 1]);
            double sa0 = 0.0, sa1 = 0.0, sb0 = 0.0, sb1 = 0.0;

            for (int k = 0; k < FractionalDelayLine::numTaps; ++k)
            {
                sa0 += (double) da[a0] * la.taps[k];
                sa1 += (double) da[a1] * la.taps[k];
                sb0 += (double) db[b0] * lb.taps[k];
                sb1 += (double) db[b1] * lb.taps[k];
                a0 = a0 > 0 ? a0 - 1 : sizeA - 1;
                a1 = a1 > 0 ? a1 - 1 : sizeA - 1;
                b0 = b0 > 0 ? b0 - 1 : sizeB - 1;
                b1 = b1 > 0 ? b1 - 1 : sizeB - 1;
            }

            left[i] = (float) sa0;
            left[i + 1] = (float) sa1;
            right[i] = (float) sb0;
            right[i + 1] = (float) sb1;
        };

        int32_t n = 0;

       #if defined (__SSE2__) || defined (_M_X64)
        // Four samples at a time when the reads stay clear of the four writes (the delay is more
        // than three samples short of the longest the history holds), each pair of neighbouring
        // samples in the two lanes of a register: their reads are neighbours too, and the taps
        // are the same. Steps whose reads would wrap around the history take the pair steps.
        const auto fourFit = [] (const FractionalDelayLine& line, int64_t size) noexcept
        {
            return (int64_t) line.integerDelay + FractionalDelayLine::numTaps + 3 < size;
        };

        if (fourFit (la, sizeA) && fourFit (lb, sizeB))
        {
            const auto sums = [] (const float* data, int64_t r, const double* taps, float* out) noexcept
            {
                __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();

                for (int k = 0; k < FractionalDelayLine::numTaps; ++k)
                {
                    const float* p = data + (r - k);
                    const __m128d t = _mm_set1_pd (taps[k]);
                    const __m128d x01 = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
                    const __m128d x23 = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p + 2))));
                    s01 = _mm_add_pd (s01, _mm_mul_pd (x01, t));
                    s23 = _mm_add_pd (s23, _mm_mul_pd (x23, t));
                }

                out[0] = (float) _mm_cvtsd_f64 (s01);
                out[1] = (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (s01, s01));
                out[2] = (float) _mm_cvtsd_f64 (s23);
                out[3] = (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (s23, s23));
            };

            for (; n + 4 <= numSamples; n += 4)
            {
                // The read of the first sample, and whether all four runs lie without a wrap.
                const auto firstRead = [] (const FractionalDelayLine& line, int64_t size) noexcept
                {
                    const auto r = (int64_t) line.writePos - line.integerDelay;
                    return r < 0 ? r + size : r;
                };

                const auto ra = firstRead (la, sizeA), rb = firstRead (lb, sizeB);
                const bool plainA = ra >= FractionalDelayLine::numTaps - 1 && ra + 3 < sizeA;
                const bool plainB = rb >= FractionalDelayLine::numTaps - 1 && rb + 3 < sizeB;

                if (! (plainA && plainB))
                {
                    pairStep (n);
                    pairStep (n + 2);
                    continue;
                }

                for (int i = 0; i < 4; ++i)
                {
                    write (la, da, sizeA, left[n + i]);
                    write (lb, db, sizeB, right[n + i]);
                }

                sums (da, ra, la.taps, left + n);
                sums (db, rb, lb.taps, right + n);
            }
        }
       #endif

        for (; n + 2 <= numSamples; n += 2)
            pairStep (n);

        for (; n < numSamples; ++n)
        {
            left[n] = la.process (left[n]);
            right[n] = lb.process (right[n]);
        }
    }

    /** Sets the delay for the coming block of numSamples samples; when it differs from the
        last block's, the block fades from a read at the old delay to one at the new.
    */
    static void setBlockDelay (ChannelChain& chain, double delaySamples, int32_t numSamples) noexcept
    {
        auto& line = chain.delay;
        std::copy (std::begin (line.taps), std::end (line.taps), chain.fadeFromTaps.begin());
        chain.fadeFromIntegerDelay = line.integerDelay;
        const double fromFraction = line.lastFraction;

        line.setDelay (delaySamples);

        const bool moved = line.integerDelay != chain.fadeFromIntegerDelay || ! same (line.lastFraction, fromFraction);
        chain.fadeLength = moved ? numSamples : 0;
    }

    /** One sample through the channel's delay line: sample n of the block, with the block's
        fade from the old delay when there is one.
    */
    static float delayedSample (ChannelChain& chain, float x, int32_t n) noexcept
    {
        auto& line = chain.delay;
        const auto written = line.writePos;
        const float y = line.process (x);

        if (chain.fadeLength == 0 || line.buffer.empty())
            return y;

        // The same read as the line's own, at the old delay with the old taps.
        const auto size = (int64_t) line.buffer.size();
        auto r = (int64_t) written - chain.fadeFromIntegerDelay;

        if (r < 0)
            r += size;

        double old = 0.0;

        for (const double tap : chain.fadeFromTaps)
        {
            old += (double) line.buffer[(size_t) r] * tap;
            r = r > 0 ? r - 1 : size - 1;
        }

        const double w = (double) (n + 1) / (double) chain.fadeLength;
        return (float) (old + ((double) y - old) * w);
    }

    static void resetConvolution (ChannelChain& chain) noexcept
    {
        chain.convolver.reset();
        std::fill (chain.inputBlock.begin(), chain.inputBlock.end(), 0.0f);
        std::fill (chain.outputRing.begin(), chain.outputRing.end(), 0.0f);
        chain.inputFill = 0;
        chain.ringRead = 0;
        chain.ringLead = blockSize;
    }

    /** Silences everything of a channel that holds signal (delay history, section states,
        convolution history, gathered input and ring), keeping its positions so that its block
        steps stay in step with the other channel's.
    */
    static void clearSignalState (ChannelChain& chain) noexcept
    {
        std::fill (chain.delay.buffer.begin(), chain.delay.buffer.end(), 0.0f);

        for (auto& section : chain.sections)
            section.resetState();

        chain.convolver.reset();

        for (auto* v : { &chain.inputBlock, &chain.activeBlock, &chain.incomingBlock, &chain.outputRing })
            std::fill (v->begin(), v->end(), 0.0f);
    }

    /** True when no sample is an infinity or not a number (all exponent bits set). */
    static bool allFinite (const float* samples, int32_t numSamples) noexcept
    {
        constexpr uint32_t exponentMask = 0x7f800000u;
        uint32_t largest = 0;

        for (int32_t n = 0; n < numSamples; ++n)
            largest = std::max (largest, std::bit_cast<uint32_t> (samples[n]) & exponentMask);

        return largest != exponentMask;
    }

    static void zeroNonFinite (float* samples, int32_t numSamples) noexcept
    {
        for (int32_t n = 0; n < numSamples; ++n)
            if (! std::isfinite (samples[n]))
                samples[n] = 0.0f;
    }

    static float headroomGain (double headroomDb) noexcept
    {
        return (float) std::pow (10.0, headroomDb / 20.0);
    }

    static void scale (float* block, float gain) noexcept
    {
        for (int32_t k = 0; k < blockSize; ++k)
            block[k] *= gain;
    }

    /** active[k] = (1 - w) (activeGain active[k]) + w (incomingGain incoming[k]) with
        w = (k + 1) / 1024, in single precision.
    */
    static void crossfadeInto (float* active, float activeGain, const float* incoming, float incomingGain) noexcept
    {
        for (int32_t k = 0; k < blockSize; ++k)
        {
            const float w = (float) (k + 1) / (float) blockSize;
            active[k] = (1.0f - w) * (activeGain * active[k]) + w * (incomingGain * incoming[k]);
        }
    }

    /** Appends one block step's output to the ring, behind the samples still to be played. */
    static void writeToRing (ChannelChain& chain, const float* block) noexcept
    {
        int32_t start = chain.ringRead + chain.ringLead;

        if (start >= ringSize)
            start -= ringSize;

        const int32_t firstRun = std::min (blockSize, ringSize - start);
        float* ring = chain.outputRing.data();
        std::copy (block, block + firstRun, ring + start);
        std::copy (block + firstRun, block + blockSize, ring);
        chain.ringLead += blockSize;
    }

    static constexpr size_t numGridPoints = 128;
    /** Bounds the rounding difference between a point's screened sum and its band-by-band sum
        (about 1e-10 dB in the worst case), with a wide margin.
    */
    static constexpr double screenMarginDb = 1e-6;

    struct GridPoint { double cosW, sinW, cos2W, sin2W; };
    struct PowerTerms { double numerator, denominator; };

    /** |N|^2 and |D|^2 of a section's response at one grid point; their ratio is its power gain. */
    static PowerTerms powerTerms (const BiquadCoefficients& c, const GridPoint& p) noexcept
    {
        const double reN = c.b0 + c.b1 * p.cosW + c.b2 * p.cos2W;
        const double imN = -(c.b1 * p.sinW + c.b2 * p.sin2W);
        const double reD = 1.0 + c.a1 * p.cosW + c.a2 * p.cos2W;
        const double imD = -(c.a1 * p.sinW + c.a2 * p.sin2W);
        return { imN * imN + reN * reN, imD * imD + reD * reD };
    }

    /** Clamps a band frequency to 1 Hz .. 0.49 of the sample rate. */
    double limitFreqHz (double f) const noexcept
    {
        const double hi = 0.49 * sampleRate;
        return f < 1.0 ? 1.0 : (f > hi ? hi : f);
    }

    static double limitQ (double q) noexcept
    {
        return q < 0.05 ? 0.05 : (q > 40.0 ? 40.0 : q);
    }
};
