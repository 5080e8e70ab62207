#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "PageBridge.h"
#include "QuenzaProcessor.h"

//==============================================================================
/** The plug-in window of both deliverables: a web view showing the console page, which it
    serves from the embedded documents, and the page events between that page and the
    processor (carried by a PageBridge). When the web view cannot show the page at all (its
    browser process could not be started, or ended and could not be started again), the window
    says so in plain words instead of staying empty.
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

    /** True for the failure JUCE's Linux web view reports when it has no browser process and
        cannot start one (our patch to it words that report so); false for an ordinary failed
        or cancelled load, which leaves the page as it is. */
    static bool isHelperUnavailableReport (const juce::String& errorInfo);

private:
    // The web view, telling the editor when its page could not be shown.
    struct PageView final : public juce::WebBrowserComponent
    {
        PageView (const Options&, std::function<void()> onPageLost);
        bool pageLoadHadNetworkError (const juce::String&) override;

        std::function<void()> pageLost;
    };

    void timerCallback() override;
    void showPageLostMessage();

    PageBridge bridge;
    PageView webView;
    bool pageLost = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenzaEditor)
};
