#pragma once

#include <cstddef>
#include <string_view>

/** Saved plug-in blocks come from project files, which travel between machines. JUCE's XML
    reader descends one level of recursion per element, so a block nested thousands of levels
    deep would overflow the stack of the host. This scan finds how deep the elements of an XML
    text go, without building anything, so such a block can be refused before it is parsed.

    Returns true when no element lies deeper than maxDepth (the root counts as depth 1).
    Comments, processing instructions, declarations, CDATA sections and quoted attribute values
    are skipped; malformed text is left for the XML reader to refuse.
*/
inline bool xmlNestingWithin (std::string_view text, int maxDepth) noexcept
{
    int depth = 0;
    const auto n = text.size();

    auto skipPast = [&] (size_t from, std::string_view terminator) -> size_t
    {
        const auto end = text.find (terminator, from);
        return end == std::string_view::npos ? n : end + terminator.size();
    };

    for (size_t i = 0; i < n;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        const auto rest = text.substr (i);

        if (rest.starts_with ("<!--"))            { i = skipPast (i + 4, "-->"); continue; }
        if (rest.starts_with ("<![CDATA["))       { i = skipPast (i + 9, "]]>"); continue; }
        if (rest.starts_with ("<?"))              { i = skipPast (i + 2, "?>");  continue; }
        if (rest.starts_with ("<!"))              { i = skipPast (i + 2, ">");   continue; }

        if (rest.starts_with ("</"))
        {
            if (depth > 0)
                --depth;

            i = skipPast (i + 2, ">");
            continue;
        }

        // An opening tag: walk to its end, stepping over quoted attribute values.
        size_t j = i + 1;
        char quote = 0;

        for (; j < n; ++j)
        {
            const auto c = text[j];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        const bool selfClosing = j < n && j > i + 1 && text[j - 1] == '/';

        if (! selfClosing && ++depth > maxDepth)
            return false;

        i = j + 1;
    }

    return true;
}

/** True when an XML text carries a document type declaration. Saved blocks never do; JUCE's
    XML reader expands the entities such a declaration defines recursively and without limit,
    so a self-referencing entity would overflow the stack of the host.
*/
inline bool xmlDeclaresDocumentType (std::string_view text) noexcept
{
    constexpr std::string_view marker { "<!doctype" };

    for (size_t i = 0; i + marker.size() <= text.size(); ++i)
    {
        size_t k = 0;

        while (k < marker.size())
        {
            auto c = text[i + k];

            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');

            if (c != marker[k])
                break;

            ++k;
        }

        if (k == marker.size())
            return true;
    }

    return false;
}
