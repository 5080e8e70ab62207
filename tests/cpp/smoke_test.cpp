/*
 * Checks that the tests build and link against JUCE's core module.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

TEST (Smoke, JuceCoreLinks)
{
    EXPECT_EQ (juce::String ("a") + "b", "ab");
}
