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
QuenzaEditor::QuenzaEditor (QuenzaProcessor& p)
    : AudioProcessorEditor (&p),
      bridge (p, [this] (const juce::Identifier& eventId, const juce::var& payload)
                 {
                     webView.emitEventIfBrowserIsVisible (eventId, payload);
                 }),
      webView (webViewOptions (bridge))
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
}

void QuenzaEditor::resized()
{
    webView.setBounds (getLocalBounds());
}

void QuenzaEditor::timerCallback()
{
    bridge.tick (webView.isShowing());
}
