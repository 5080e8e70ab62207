#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

/** What a scan of an XML text finds, without building anything: how deep its elements go (the
    root counts as depth 1, an empty element "<a/>" counts too), how many elements it opens and
    how many attributes they carry. Comments, processing instructions, declarations and CDATA
    sections are skipped; texts that hold them are refused elsewhere (xmlTextAdmissible).

    Opening tags are read as JUCE's XmlDocument reads them: a name, then attributes of the form
    name = "value" or name = 'value' (a quote opens a value only after "="), then ">" or "/>".
    Anything else in a tag sets `refused`, and the scan stops there:
    - whatever JUCE's reader calls an error: a character that starts no attribute (a stray
      quote, "=", "/" not before ">"), a name not followed by "=", a value whose quote is never
      closed, a tag without its name;
    - whatever it reads otherwise than a tag: an "=" followed by no quote ends the element there
      and the rest of the tag is read on as text, whitespace between "<" and the name;
    - a tag cut off by the end of the text, a closing tag with no element open, and any
      character outside ASCII in a tag outside its values (whether JUCE's reader takes it for a
      letter or a space depends on the locale).
    Names are JUCE's identifier characters: letters, digits, "_", ":", "." and "-".
    On a text whose tags all read that way, JUCE's reader builds no more elements and attributes,
    and nests no deeper, than measured here: the scan never misses a tag the reader sees.

    onAttribute, when given, is called with the name and the raw value (between its quotes,
    references not decoded) of every attribute, in the order of the text.
*/
struct XmlShape
{
    int maxDepth = 0;
    size_t elements = 0;
    size_t attributes = 0;
    bool refused = false;
};

template <typename OnAttribute>
XmlShape measureXml (std::string_view text, OnAttribute&& onAttribute)
{
    XmlShape shape;
    int depth = 0;
    const auto n = text.size();

    auto skipPast = [&] (size_t from, std::string_view terminator) -> size_t
    {
        const auto end = text.find (terminator, from);
        return end == std::string_view::npos ? n : end + terminator.size();
    };

    auto isNameChar = [] (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == ':' || c == '.' || c == '-';
    };

    // JUCE's whitespace among the ASCII characters: space, tab, line feed, vertical tab, form
    // feed and carriage return.
    auto isSpace = [] (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };

    auto refuse = [&shape]
    {
        shape.refused = true;
        return shape;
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
            // JUCE's reader takes everything up to the next ">" as the closing tag of the
            // innermost open element, whatever its name.
            if (depth == 0)
                return refuse();

            --depth;
            i = skipPast (i + 2, ">");
            continue;
        }

        // An opening tag: its name, its attributes, its end.
        size_t j = i + 1;

        if (j >= n || ! isNameChar (text[j]))
            return refuse();

        while (j < n && isNameChar (text[j]))
            ++j;

        bool selfClosing = false;

        for (;;)
        {
            while (j < n && isSpace (text[j]))
                ++j;

            if (j >= n)
                return refuse();

            if (text[j] == '>')
            {
                ++j;
                break;
            }

            if (text[j] == '/')
            {
                if (j + 1 >= n || text[j + 1] != '>')
                    return refuse();

                selfClosing = true;
                j += 2;
                break;
            }

            if (! isNameChar (text[j]))
                return refuse();

            const auto nameStart = j;

            while (j < n && isNameChar (text[j]))
                ++j;

            const auto name = text.substr (nameStart, j - nameStart);

            while (j < n && isSpace (text[j]))
                ++j;

            if (j >= n || text[j] != '=')
                return refuse();

            ++j;

            while (j < n && isSpace (text[j]))
                ++j;

            if (j >= n || (text[j] != '"' && text[j] != '\''))
                return refuse();

            const auto closingQuote = text.find (text[j], j + 1);

            if (closingQuote == std::string_view::npos)
                return refuse();

            ++shape.attributes;
            onAttribute (name, text.substr (j + 1, closingQuote - j - 1));
            j = closingQuote + 1;
        }

        ++shape.elements;

        if (depth + 1 > shape.maxDepth)
            shape.maxDepth = depth + 1;

        if (! selfClosing)
            ++depth;

        i = j;
    }

    return shape;
}

inline XmlShape measureXml (std::string_view text) noexcept
{
    return measureXml (text, [] (std::string_view, std::string_view) noexcept {});
}

/** Bounds on the elements and attributes of a saved block. The processor's tree has six
    elements and twelve attributes; JUCE's reader pools every attribute name it meets (a sorted
    pool, so a block of 600,000 distinct names keeps it busy for minutes) and a tree of two
    million elements takes seconds to restore and save. A restored tree saves with up to five
    more elements (the parameters it lacked) and twelve more attributes than it came with: the
    processor takes a tree only when its save stays within these bounds too.
*/
constexpr size_t maxSavedXmlElements = 1024;
constexpr size_t maxSavedXmlAttributes = 4096;

/** True when the bytes are UTF-8 in the strict sense (RFC 3629): every lead byte is followed by
    the right number of continuation bytes (10xxxxxx), no character is written in more bytes than
    it needs (overlong forms), no UTF-16 surrogate (U+D800 to U+DFFF) is encoded, nothing lies
    above U+10FFFF, and no sequence is cut off by the end of the text.

    JUCE's own CharPointer_UTF8::isValidString is no such check: it never looks at the
    continuation bytes, and JUCE's UTF-8 pointer steps over a string's terminator when a lead
    byte is followed by bytes that are not continuation bytes (E6 E6 E6, say).
*/
inline bool isStrictUtf8 (std::string_view text) noexcept
{
    const auto n = text.size();
    size_t i = 0;

    auto byteAt = [&] (size_t k) { return (uint8_t) text[k]; };
    auto continuationAt = [&] (size_t k, uint8_t low = 0x80, uint8_t high = 0xbf)
    {
        return k < n && byteAt (k) >= low && byteAt (k) <= high;
    };

    while (i < n)
    {
        const auto b = byteAt (i);

        if (b < 0x80)
        {
            ++i;
            continue;
        }

        // The second byte's range excludes overlong forms (E0, F0), surrogates (ED) and code
        // points above U+10FFFF (F4); C0, C1 and F5 to FF never start a sequence.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xbf;

        if (b >= 0xc2 && b <= 0xdf)       length = 2;
        else if (b == 0xe0)               { length = 3; low = 0xa0; }
        else if (b == 0xed)               { length = 3; high = 0x9f; }
        else if (b >= 0xe1 && b <= 0xef)  length = 3;
        else if (b == 0xf0)               { length = 4; low = 0x90; }
        else if (b >= 0xf1 && b <= 0xf3)  length = 4;
        else if (b == 0xf4)               { length = 4; high = 0x8f; }
        else                              return false;

        if (! continuationAt (i + 1, low, high))
            return false;

        for (size_t k = 2; k < length; ++k)
            if (! continuationAt (i + k))
                return false;

        i += length;
    }

    return true;
}

/** True when the text at `from` starts one of the character references that JUCE's XML writer
    produces: the five predefined entities, or a decimal or hexadecimal character reference to a
    Unicode scalar value other than 0 (a surrogate or anything above U+10FFFF has no character).
    Sets `end` past the closing semicolon and `character` to the character it stands for.

    Character references are read as JUCE's XmlDocument reads them, which takes at most eight
    hexadecimal or twelve decimal digits before the semicolon: with more, it reports an error,
    skips a character and reads on ("&#x000000041;" would give U+0004 and a stray ";").
*/
inline bool xmlReferenceAt (std::string_view text, size_t from, size_t& end, uint32_t& character) noexcept
{
    const auto rest = text.substr (from);

    for (auto [name, named] : { std::pair<std::string_view, uint32_t> { "&amp;", '&' }, { "&quot;", '"' },
                                { "&apos;", '\'' }, { "&lt;", '<' }, { "&gt;", '>' } })
    {
        if (rest.starts_with (name))
        {
            end = from + name.size();
            character = named;
            return true;
        }
    }

    if (! rest.starts_with ("&#"))
        return false;

    const bool hex = rest.size() > 2 && rest[2] == 'x';
    size_t k = hex ? 3 : 2;
    const size_t firstDigit = k;
    const size_t maxDigits = hex ? 8 : 12;
    uint32_t value = 0;

    for (; k < rest.size() && rest[k] != ';'; ++k)
    {
        if (k - firstDigit == maxDigits)
            return false;

        const auto c = rest[k];
        int digit = -1;

        if (c >= '0' && c <= '9')                 digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')     digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')     digit = c - 'A' + 10;
        else                                      break;

        value = value * (hex ? 16u : 10u) + (uint32_t) digit;

        if (value > 0x10ffff)
            return false;
    }

    if (k == firstDigit || k >= rest.size() || rest[k] != ';')
        return false;

    if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
        return false;

    end = from + k + 1;
    character = value;
    return true;
}

inline bool xmlReferenceAt (std::string_view text, size_t from, size_t& end) noexcept
{
    uint32_t character = 0;
    return xmlReferenceAt (text, from, end, character);
}

/** True when an XML text could have come from our own writer (JUCE's XmlElement::writeTo, as
    copyXmlToBinary uses it), so that JUCE's XML reader only ever sees text of that kind:
    - strictly valid UTF-8 without a NUL character;
    - at most one XML declaration, at the very start ("<?xml ... ?>");
    - no other processing instruction, no comment, no CDATA section and no document type
      declaration (nothing that starts "<?" or "<!"): when text follows a processing
      instruction inside an element, JUCE's reader goes back before the instruction, skips it
      again and never gets further ("<a><?p?>t</a>" hangs it), and it expands the entities of a
      document type without limit;
    - every "&" starts a reference that our writer writes (xmlReferenceAt); JUCE's reader steps
      past the end of the text on a reference cut short ("&#x" at the end);
    - every tag read as JUCE's reader reads it (measureXml): after a stray quote in a tag, say,
      that reader records an error and, as JUCE releases it, reads on element after element,
      unseen by a scan that took the quote for a value's;
    - elements nested no deeper than maxDepth, at most maxSavedXmlElements elements and
      maxSavedXmlAttributes attributes (measureXml).
*/
inline bool xmlTextAdmissible (std::string_view text, int maxDepth) noexcept
{
    if (text.find ('\0') != std::string_view::npos || ! isStrictUtf8 (text))
        return false;

    size_t bodyStart = 0;

    if (text.starts_with ("<?xml") && text.size() > 5 && (text[5] == ' ' || text[5] == '?'))
    {
        const auto end = text.find ("?>", 5);

        if (end == std::string_view::npos || text.substr (0, end).find ('<', 1) != std::string_view::npos)
            return false;

        bodyStart = end + 2;
    }

    const auto body = text.substr (bodyStart);

    if (body.find ("<?") != std::string_view::npos || body.find ("<!") != std::string_view::npos)
        return false;

    for (auto amp = text.find ('&'); amp != std::string_view::npos; amp = text.find ('&', amp))
        if (! xmlReferenceAt (text, amp, amp))
            return false;

    const auto shape = measureXml (text);
    return ! shape.refused && shape.maxDepth <= maxDepth && shape.elements <= maxSavedXmlElements
        && shape.attributes <= maxSavedXmlAttributes;
}

/** The same check on a saved block in JUCE's binary XML format (as copyXmlToBinary writes it:
    the magic number 0x21324356, the text's length, the text): true when JUCE's getXmlFromBinary
    would read a text and that text passes xmlTextAdmissible. A block that JUCE would not read
    at all (too short, another magic number, a length that is not positive) is refused too.
*/
inline bool savedBlockAdmissible (const void* data, size_t sizeInBytes, int maxDepth) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    auto littleEndian = [bytes] (size_t at)
    {
        return (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8)
             | ((uint32_t) bytes[at + 2] << 16) | ((uint32_t) bytes[at + 3] << 24);
    };

    const auto length = (int32_t) littleEndian (4);

    if (littleEndian (0) != 0x21324356u || length <= 0)
        return false;

    const auto available = sizeInBytes - 8 < (size_t) length ? sizeInBytes - 8 : (size_t) length;
    return xmlTextAdmissible ({ reinterpret_cast<const char*> (bytes + 8), available }, maxDepth);
}
