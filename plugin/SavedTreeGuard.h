#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** True when a restored tree can be taken as it is. Our writer never writes either of these:
    - a node holding two properties of one name: JUCE's XML reader keeps an element's
      attributes however often a name comes, and ValueTree::fromXml adds each of them (an
      attribute "base64:NAME" with a valid value becomes the binary property NAME), so the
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
