#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "PageBridge.h"
#include "QuenzaProcessor.h"

//==============================================================================
/** The plug-in window of both deliverables: a web view showing the console page, which it
    serves from the embedded documents, and the page events between that page and the
    processor (carried by a PageBridge).
*/
class QuenzaEditor  : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit QuenzaEditor (QuenzaProcessor&);
    ~QuenzaEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int defaultWidth = 1120, defaultHeight = 860;
    static constexpr int minWidth = 720, minHeight = 520, maxWidth = 2400, maxHeight = 1600;

private:
    void timerCallback() override;

    PageBridge bridge;
    juce::WebBrowserComponent webView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenzaEditor)
};
