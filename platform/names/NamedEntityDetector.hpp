#pragma once
// Names of people, organisations and places found by a name tagger, weighed beside the rules.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/DetectorContracts.hpp"
#include "core/document/InternedText.hpp"
#include "platform/names/NameTagger.hpp"

namespace tarnwick {

class NamedEntityDetector final : public Detector {
public:
    static constexpr std::u16string_view defaultIdentifier = u"apple.naturalLanguage";
    // Given to a name whose tagger says nothing about how sure it is.
    static constexpr double unratedConfidence = 0.8;
    static constexpr double minimumConfidence = 0.3;

    // The word-list tagger when none is given.
    explicit NamedEntityDetector(std::shared_ptr<const NameTagger> tagger = nullptr,
                                 std::u16string identifier = std::u16string(defaultIdentifier),
                                 CategorySet categories = {EntityCategory::person, EntityCategory::organization,
                                                           EntityCategory::location});

    std::u16string_view identifier() const override { return identifier_; }
    CategorySet categories() const override { return categories_; }
    // The tagger's names in its order, without one-character and all-lower-case ones.
    std::vector<Detection> detect(std::u16string_view text) const override;

private:
    std::shared_ptr<const NameTagger> tagger_;
    std::u16string identifier_;
    // Interned once: a table of many cells yields a name in nearly every row.
    InternedText source_;
    CategorySet categories_;
};

}  // namespace tarnwick
