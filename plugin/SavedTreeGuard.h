#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** True when no element of a restored XML document carries an attribute "base64:NAME". Our
    writer never writes binary properties, and ValueTree::fromXml decodes such a value with
    MemoryBlock::fromBase64Encoding, which allocates as many bytes as the value's own length
    prefix asks for ("-2.AAAA" asked for 2^64 - 2 and threw std::bad_alloc). It would also give
    a second property NAME next to an attribute NAME. Nesting is bounded by the block's guard.
*/
inline bool savedXmlAdmissible (const juce::XmlElement& xml)
{
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        if (xml.getAttributeName (i).startsWith ("base64:"))
            return false;

    for (const auto* child : xml.getChildIterator())
        if (! savedXmlAdmissible (*child))
            return false;

    return true;
}

/** True when a restored tree can be taken as it is. Our writer never writes either of these:
    - a node holding two properties of one name: JUCE's XML reader keeps an element's
      attributes however often a name comes, and ValueTree::fromXml adds each of them, so the
      processor would set the first, the writer write the last, and a restored project would
      not save as it was restored;
    - a "value" (what JUCE's parameter state reads a parameter from) that reads as
      not-a-number ("nan"): JUCE would set the parameter to NaN, report NaN to the host, and
      convert NaN to int (undefined behaviour) when the project is saved again.
*/
inline bool savedTreeAdmissible (const juce::ValueTree& tree)
{
    if (const auto* value = tree.getPropertyPointer ("value"); value != nullptr && std::isnan ((double) *value))
        return false;

    // Identifiers are pooled: equal names share one text, so their addresses can be compared.
    std::vector<const void*> names;
    names.reserve ((size_t) tree.getNumProperties());

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

    std::sort (names.begin(), names.end());

    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return false;

    for (const auto& child : tree)
        if (! savedTreeAdmissible (child))
            return false;

    return true;
}
