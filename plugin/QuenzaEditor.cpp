#include "QuenzaEditor.h"

#include "PageResources.h"

namespace
{
    juce::WebBrowserComponent::Options webViewOptions (PageBridge& bridge)
    {
        using Options = juce::WebBrowserComponent::Options;

        return Options{}
           #if JUCE_WINDOWS
            .withBackend (Options::Backend::webview2)
            .withWinWebView2Options (Options::WinWebView2{}
                                         .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory)))
           #endif
            .withNativeIntegrationEnabled()
            .withResourceProvider (serveResource)
            .withEventListener ("state", [&bridge] (const juce::var& payload) { bridge.stateReceived (payload); })
            .withEventListener ("ready", [&bridge] (const juce::var&) { bridge.pageReady(); });
    }
}

//==============================================================================
QuenzaEditor::PageView::PageView (const Options& options, std::function<void()> onPageLost)
    : juce::WebBrowserComponent (options), pageLost (std::move (onPageLost))
{
}

// Called on the message thread when a load failed. A failed load can be harmless (the web view
// also reports loads it cancelled itself, such as the console page replaced by a blank one
// while the window was hidden), so only the report that JUCE's Linux web view makes when it has
// no browser process, and cannot start one, takes the view away: there is nothing to show then,
// not even an error page. No error page is shown over the console for any other failure.
bool QuenzaEditor::PageView::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    if (isHelperUnavailableReport (errorInfo) && pageLost != nullptr)
        pageLost();

    return false;
}

bool QuenzaEditor::isHelperUnavailableReport (const juce::String& errorInfo)
{
    return errorInfo.startsWith ("The web view's helper process");
}

//==============================================================================
QuenzaEditor::QuenzaEditor (QuenzaProcessor& p)
    : AudioProcessorEditor (&p),
      bridge (p, [this] (const juce::Identifier& eventId, const juce::var& payload)
                 {
                     webView.emitEventIfBrowserIsVisible (eventId, payload);
                 }),
      webView (webViewOptions (bridge), [this] { showPageLostMessage(); })
{
    addAndMakeVisible (webView);
    webView.goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (defaultWidth, defaultHeight);
    startTimer (33);
}

QuenzaEditor::~QuenzaEditor()
{
    stopTimer();
}

void QuenzaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe9e7e1));

    if (! pageLost)
        return;

    const auto standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const auto area = getLocalBounds().reduced (32).withSizeKeepingCentre (juce::jmin (560, getWidth() - 64), 72);

    g.setColour (juce::Colour (0xff1a1815));
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawFittedText ("This window could not show its page.", area.withHeight (30), juce::Justification::centred, 1);

    g.setFont (juce::FontOptions (15.0f));
    g.drawFittedText (standalone ? "Quit the program and start it again to bring it back."
                                 : "Close this window and open it again to bring it back.",
                      area.withTrimmedTop (36), juce::Justification::centred, 2);
}

void QuenzaEditor::resized()
{
    webView.setBounds (getLocalBounds());
}

void QuenzaEditor::showPageLostMessage()
{
    pageLost = true;
    webView.setVisible (false);
    repaint();
}

void QuenzaEditor::timerCallback()
{
    bridge.tick (webView.isShowing());
}
