#include <gtest/gtest.h>

#include "VelmoraDsp.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
    /** A record whose every field is derived from k, so that a mix of two records shows. */
    EngineState recordFor (int k)
    {
        EngineState s;
        s.bandCount     = k % 25;
        s.correctionPct = k;
        s.delayLeftMs   = k * 0.5;
        s.delayRightMs  = -k;
        s.outputDb      = k * 2.0;
        s.safeHeadroom  = (k & 1) != 0;
        s.bypass        = (k & 2) != 0;
        s.phaseMode     = k;
        s.firQuality    = -k;

        for (size_t j = 0; j < s.bands.size(); ++j)
            s.bands[j] = { k + (double) j, -k - (double) j, (double) k * 3, k ^ (int) j, (k & 4) != 0, (k & 8) != 0 };

        return s;
    }

    /** The k the record was made from, or -1 when it is not whole. */
    int wholeRecordNumber (const EngineState& s)
    {
        const auto k = s.phaseMode;
        const auto expected = recordFor (k);

        const auto same = [] (double a, double b) { return juce::exactlyEqual (a, b); };

        for (size_t j = 0; j < s.bands.size(); ++j)
        {
            const auto& b = s.bands[j];
            const auto& e = expected.bands[j];

            if (! (same (b.freqHz, e.freqHz) && same (b.gainDb, e.gainDb) && same (b.q, e.q)
                   && b.type == e.type && b.onLeft == e.onLeft && b.onRight == e.onRight))
                return -1;
        }

        const bool whole = s.bandCount == expected.bandCount && same (s.correctionPct, expected.correctionPct)
                        && same (s.delayLeftMs, expected.delayLeftMs) && same (s.delayRightMs, expected.delayRightMs)
                        && same (s.outputDb, expected.outputDb) && s.safeHeadroom == expected.safeHeadroom
                        && s.bypass == expected.bypass && s.firQuality == expected.firQuality;

        return whole ? k : -1;
    }
}

//==============================================================================
TEST (StateTripleBuffer, DeliversTheNewestRecordOnce)
{
    // "W3" writes record 3, "R3" reads expecting record 3, "R-" reads expecting nothing new.
    const char* sequences[] = {
        "R-",
        "W1 W2 R2 R-",
        "W1 R1 W2 R2",
        "W1 R1 R- R- W2 R2 R-",
        "W1 W2 W3 R3 W4 R4 W5 W6 R6 R-",
        "W1 R1 W2 W3 R3 W4 R4 R- W5 R5",
    };

    for (auto* sequence : sequences)
    {
        SCOPED_TRACE (sequence);
        auto buffer = std::make_unique<StateTripleBuffer>();
        EngineState out = recordFor (999);
        int lastDelivered = 999;

        for (const auto& step : juce::StringArray::fromTokens (sequence, false))
        {
            if (step[0] == 'W')
            {
                buffer->write (recordFor (step.substring (1).getIntValue()));
            }
            else if (step == "R-")
            {
                EXPECT_FALSE (buffer->read (out)) << step;
                EXPECT_EQ (wholeRecordNumber (out), lastDelivered) << "nothing new leaves the destination as it was";
            }
            else
            {
                ASSERT_TRUE (buffer->read (out)) << step;
                lastDelivered = step.substring (1).getIntValue();
                EXPECT_EQ (wholeRecordNumber (out), lastDelivered) << step;
            }
        }
    }
}

TEST (StateTripleBuffer, ReaderAwayForThousandsOfWritesGetsOnlyTheLast)
{
    auto buffer = std::make_unique<StateTripleBuffer>();

    for (int k = 1; k <= 5000; ++k)
        buffer->write (recordFor (k));

    EngineState out;
    ASSERT_TRUE (buffer->read (out));
    EXPECT_EQ (wholeRecordNumber (out), 5000);
    EXPECT_FALSE (buffer->read (out));
}

TEST (StateTripleBuffer, ConcurrentWriterAndReaderSeeWholeRecordsInOrder)
{
    constexpr int numRecords = 200000;
    constexpr int checkEvery = 64;

    auto buffer = std::make_unique<StateTripleBuffer>();
    std::atomic<bool> writerDone { false };
    std::atomic<int> newestSeen { 0 };
    int lostWrite = 0;

    // Every checkEvery records the writer waits until the reader has seen its newest one, so
    // a write that the hand-over drops shows up here and not only at the very end.
    std::thread writer ([&]
    {
        for (int k = 1; k <= numRecords && lostWrite == 0; ++k)
        {
            buffer->write (recordFor (k));

            if (k % checkEvery == 0)
            {
                // A reader that has not seen it within a minute never will: a busy machine
                // delays it by seconds at most.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

                while (newestSeen.load (std::memory_order_acquire) < k)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                    {
                        lostWrite = k;
                        break;
                    }

                    std::this_thread::yield();
                }
            }
        }

        writerDone.store (true, std::memory_order_release);
    });

    int reads = 0, torn = 0, wentBack = 0, last = 0;
    EngineState out;

    for (;;)
    {
        // Looking at the flag before reading makes the read after the writer's end the last one.
        const auto done = writerDone.load (std::memory_order_acquire);

        if (buffer->read (out))
        {
            ++reads;
            const auto k = wholeRecordNumber (out);

            if (k < 0)          ++torn;
            else if (k <= last) ++wentBack;
            else                newestSeen.store (last = k, std::memory_order_release);
        }

        if (done)
            break;
    }

    writer.join();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (wentBack, 0) << "a record was delivered twice or an older one after a newer";
    EXPECT_EQ (lostWrite, 0) << "the newest write was never delivered";
    EXPECT_EQ (last, numRecords) << "the last write was never delivered";
    EXPECT_GT (reads, numRecords / checkEvery);
    EXPECT_FALSE (buffer->read (out));
}
