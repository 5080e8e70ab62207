#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor's parameters and threads expect JUCE to be initialised, with this thread as
// the message thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
