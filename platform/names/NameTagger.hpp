#pragma once
// What the named-entity detector asks of a tagger: the names in a text, each as a span with its kind
// and, when the tagger knows one, how sure it is.

#include <optional>
#include <string_view>
#include <vector>

#include "core/document/Span.hpp"

namespace tarnwick {

struct TaggedName {
    enum class Kind { personalName, organizationName, placeName };

    Span span;  // UTF-16 units of the tagged text
    Kind kind = Kind::personalName;
    std::optional<double> probability;

    friend bool operator==(const TaggedName&, const TaggedName&) = default;
};

// May be called from several threads at once.
class NameTagger {
public:
    virtual ~NameTagger() = default;
    // In text order; a joined name (first and last name) is one span.
    virtual std::vector<TaggedName> tag(std::u16string_view text) const = 0;
};

}  // namespace tarnwick
