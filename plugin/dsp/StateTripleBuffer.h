#pragma once

#include "EngineState.h"

#include <array>
#include <atomic>
#include <cstdint>

//==============================================================================
/** Hands whole EngineState records from one writer thread to one reader thread without a
    lock, an allocation or any waiting. The reader always gets the newest record published
    since its last look; records published in between are dropped.

    Three slots change roles through one control byte:
    bits 0-1 the writer's slot, bits 2-3 the middle slot (the last record handed over),
    bits 4-5 the reader's slot, bit 6 set while the middle slot holds a record not yet read.

    At most one thread writes and at most one thread reads at a time.
*/
class StateTripleBuffer
{
public:
    StateTripleBuffer() = default;

    StateTripleBuffer (const StateTripleBuffer&) = delete;
    StateTripleBuffer& operator= (const StateTripleBuffer&) = delete;

    /** Publishes a copy of s. Never blocks. */
    void write (const EngineState& s) noexcept
    {
        auto c = control.load (std::memory_order_acquire);
        slots[(size_t) (c & indexMask)] = s;

        // The written slot becomes the middle one, the former middle slot the writer's next.
        while (! control.compare_exchange_weak (c, (uint8_t) (((c & indexMask) << 2) | ((c >> 2) & indexMask)
                                                              | (c & readerMask) | freshBit),
                                                std::memory_order_acq_rel, std::memory_order_acquire))
        {}
    }

    /** Copies the newest record published since the last read into out and returns true;
        returns false, leaving out untouched, when nothing new has been published.
    */
    bool read (EngineState& out) noexcept
    {
        auto c = control.load (std::memory_order_acquire);

        if ((c & freshBit) == 0)
            return false;

        // The middle slot becomes the reader's, the reader's former slot the middle one.
        uint8_t taken;

        do
        {
            taken = (uint8_t) (((c >> 2) & middleMask) | ((c & middleMask) << 2) | (c & indexMask));
        }
        while (! control.compare_exchange_weak (c, taken, std::memory_order_acq_rel, std::memory_order_acquire));

        out = slots[(size_t) (taken >> 4)];
        return true;
    }

private:
    static constexpr uint8_t indexMask  = 0x03;
    static constexpr uint8_t middleMask = 0x0c;
    static constexpr uint8_t readerMask = 0x30;
    static constexpr uint8_t freshBit   = 0x40;

    std::array<EngineState, 3> slots {};
    std::atomic<uint8_t> control { 0x24 };  // writer 0, middle 1, reader 2, nothing fresh

    static_assert (std::atomic<uint8_t>::is_always_lock_free, "the audio thread must never wait on this");
};
