// The model lock is the one lock the audio thread can wait for (pushState under automation), so
// whoever holds it only copies: no allocation and no release of memory, above all not the
// release of a profile text that can be a megabyte long.

#include <gtest/gtest.h>

#include "PageBridge.h"

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

//==============================================================================
// Every global operator new and delete of this test program goes through here. While a thread
// watches a lock, each allocation or release it makes asks another thread whether that lock is
// free at that moment; a lock it cannot take is held by the watching thread.
namespace
{
    class LockWatch
    {
    public:
        explicit LockWatch (juce::CriticalSection& lockToWatch)
            : lock (lockToWatch), prober ([this] { run(); })
        {
        }

        ~LockWatch()
        {
            {
                const std::lock_guard<std::mutex> g (mutex);
                request = quit;
            }

            changed.notify_all();
            prober.join();
        }

        /** True when the lock could not be taken from the prober thread just now. */
        bool heldNow()
        {
            std::unique_lock<std::mutex> g (mutex);
            request = asked;
            changed.notify_all();
            changed.wait (g, [this] { return request != asked; });
            return request == held;
        }

        std::atomic<int> heapOperationsUnderLock { 0 };

    private:
        enum { idle, asked, free, held, quit };

        void run()
        {
            std::unique_lock<std::mutex> g (mutex);

            for (;;)
            {
                changed.wait (g, [this] { return request == asked || request == quit; });

                if (request == quit)
                    return;

                const bool taken = lock.tryEnter();

                if (taken)
                    lock.exit();

                request = taken ? free : held;
                changed.notify_all();
            }
        }

        juce::CriticalSection& lock;
        std::mutex mutex;
        std::condition_variable changed;
        int request = idle;
        std::thread prober;
    };

    thread_local LockWatch* watching = nullptr;

    void noteHeapOperation() noexcept
    {
        // Cleared while asking, so that nothing the question does is counted in its turn.
        if (auto* w = std::exchange (watching, nullptr))
        {
            if (w->heldNow())
                w->heapOperationsUnderLock.fetch_add (1);

            watching = w;
        }
    }

    void* allocate (std::size_t size, std::size_t alignment = 0)
    {
        noteHeapOperation();

        if (size == 0)
            size = 1;

        void* p = alignment > alignof (std::max_align_t)
                    ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                    : std::malloc (size);

        if (p == nullptr)
            throw std::bad_alloc();

        return p;
    }

    void release (void* p) noexcept
    {
        if (p != nullptr)
            noteHeapOperation();

        std::free (p);
    }
}

void* operator new (std::size_t size)                                     { return allocate (size); }
void* operator new[] (std::size_t size)                                   { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)                 { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a)               { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept     { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                   { release (p); }
void operator delete[] (void* p) noexcept                                 { release (p); }
void operator delete (void* p, std::size_t) noexcept                      { release (p); }
void operator delete[] (void* p, std::size_t) noexcept                    { release (p); }
void operator delete (void* p, std::align_val_t) noexcept                 { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept               { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept    { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept  { release (p); }

namespace
{
    /** A state record of almost the largest size the processor takes. */
    juce::String largeState (const juce::String& name)
    {
        return R"({"version":1,"profileName":")" + name
             + R"(","bands":[{"id":"b1","freqHz":100,"gainDb":-6,"q":2,"type":"bell","stereo":"stereo","on":true}],"note":")"
             + juce::String::repeatedString ("x", (1 << 20) - 400) + "\"}";
    }

    juce::MemoryBlock savedBlockOf (const juce::String& json)
    {
        QuenzaProcessor other;
        other.applyStateJson (json);
        juce::MemoryBlock block;
        other.getStateInformation (block);
        return block;
    }

    /** Runs f on this thread with its heap operations watched; returns how many of them came
        while the processor's model lock was held. */
    template <typename Fn>
    int heapOperationsUnderModelLock (QuenzaProcessor& p, Fn&& f)
    {
        LockWatch watch (p.modelLock);
        watching = &watch;
        f();
        watching = nullptr;
        return watch.heapOperationsUnderLock.load();
    }
}

TEST (ModelLock, ItsHoldersNeitherAllocateNorReleaseAProfileText)
{
    QuenzaProcessor p;
    const auto first = savedBlockOf (largeState ("First"));
    const auto second = savedBlockOf (largeState ("Second"));
    std::vector<std::pair<juce::Identifier, juce::var>> sent;
    PageBridge bridge (p, [&] (const juce::Identifier& id, const juce::var& payload) { sent.emplace_back (id, payload); });

    // The processor holds the only copy of each text it replaces: the callers' copies are gone
    // by the time it does.
    const std::pair<const char*, std::function<void()>> steps[] {
        { "a page state over none",            [&] { p.applyStateJson (largeState ("Edited")); } },
        { "a page state over a long one",      [&] { p.applyStateJson (largeState ("Edited again")); } },
        { "a page state through the bridge",   [&] { bridge.stateReceived (largeState ("From the page")); } },
        { "a restore over a long state",       [&] { p.setStateInformation (first.getData(), (int) first.getSize()); } },
        { "a restore over a restored one",     [&] { p.setStateInformation (second.getData(), (int) second.getSize()); } },
        { "a page state over a restored one",  [&] { p.applyStateJson (largeState ("Edited last")); } },
        { "a save",                            [&] { juce::MemoryBlock b; p.getStateInformation (b); } },
        { "the page's ready and a tick",       [&] { bridge.pageReady(); bridge.tick (true); } },
        { "a push",                            [&] { p.pushState(); } },
    };

    for (const auto& [what, step] : steps)
        EXPECT_EQ (heapOperationsUnderModelLock (p, step), 0) << what;

    EXPECT_TRUE (p.profileJson.startsWith (R"({"version":1,"profileName":"Edited last")"));
    EXPECT_EQ (p.profileName, "Edited last");
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent.front().first.toString(), "restore");
}
