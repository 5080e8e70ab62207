#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** The MIME type served for a document, chosen by the ending of its name (case-insensitive). */
juce::String mimeTypeForDocument (const juce::String& name);

/** The web view's resource provider: answers a request path ("/", "/plugin.js?v=...") with the
    embedded document of that exact file name, or with nothing when no document has that name.
*/
std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);
