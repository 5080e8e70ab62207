/*
 * Turns a web view request path into one of the embedded documents, matched by exact file name,
 * and labels it with a MIME type picked from the name's ending; a path that names no embedded
 * document gets no answer.
 */
#include "PageResources.h"

#include <BinaryData.h>

juce::String mimeTypeForDocument (const juce::String& name)
{
    static constexpr std::pair<const char*, const char*> types[] {
        { ".html", "text/html" },
        { ".css",  "text/css" },
        { ".js",   "text/javascript" },
        { ".json", "application/json" },
        { ".svg",  "image/svg+xml" },
        { ".mp3",  "audio/mpeg" },
    };

    for (const auto& [ending, type] : types)
        if (name.endsWithIgnoreCase (ending))
            return type;

    // An ending not in the table, such as "font.woff", falls back to the generic binary type.
    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path)
{
    // Everything after the first "/", without any query; the root is the page itself.
    auto name = path.contains ("/") ? path.fromFirstOccurrenceOf ("/", false, false) : juce::String();
    // For example "/plugin.js?v=3" becomes "plugin.js", and "/" becomes empty, which is then
    // served as "index.html".
    name = name.upToFirstOccurrenceOf ("?", false, false);

    if (name.isEmpty())
        name = "index.html";

    // Exact file names only: no case folding, no decoding, no sub-folders.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (name != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

        // A lookup that yields no data or a negative size is answered with nothing, not an empty
        // document.
        if (data == nullptr || size < 0)
            return std::nullopt;

        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + size),
                                                     mimeTypeForDocument (name) };
    }

    return std::nullopt;
}
