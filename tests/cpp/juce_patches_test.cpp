// JUCE's readers as our patches (scripts/patches/) leave them, on inputs that the unpatched
// readers mishandle.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (JucePatches, Base64LengthIsCheckedAgainstTheText)
{
    // Every block JUCE writes reads back as itself, the length at the most its characters hold.
    for (size_t size = 0; size < 40; ++size)
    {
        juce::MemoryBlock written (size);

        for (size_t i = 0; i < size; ++i)
            written[i] = (char) (i * 37 + 11);

        juce::MemoryBlock read;
        ASSERT_TRUE (read.fromBase64Encoding (written.toBase64Encoding())) << size;
        ASSERT_EQ (read.getSize(), size);

        // (JUCE compares two empty blocks with memcmp on null pointers, which UBSan reports.)
        if (size > 0)
            EXPECT_EQ (read, written) << size;
    }

    // A length that is negative, wraps to a negative int, or is more than the characters after
    // the dot can fill is refused before anything is allocated: the block keeps what it held.
    // Unpatched, the first three ask for 2^64 - 2 bytes (std::bad_alloc) and the last two
    // allocate what they ask for.
    for (const auto* text : { "-2.AAAA", "4294967294.AAAA", "18446744073709551614.AAAA", "100000.AA", "4.AAAAA" })
    {
        const juce::MemoryBlock kept ("kept", 4);
        auto block = kept;
        EXPECT_FALSE (block.fromBase64Encoding (text)) << text;
        EXPECT_EQ (block, kept) << text;
    }
}
