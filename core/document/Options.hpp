#pragma once
// The user's masking and render settings and their stored JSON form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/EntityCategory.hpp"

namespace tarnwick {

// A word or phrase the user always wants masked, with its placeholder's category.
struct CustomTerm {
    std::u16string text;
    EntityCategory category = EntityCategory::custom;

    // "<category raw value>:<lower-cased text>"; terms differing only in case share it.
    std::u16string id() const { return key(text, category); }
    static std::u16string key(std::u16string_view text, EntityCategory category);

    friend bool operator==(const CustomTerm&, const CustomTerm&) = default;
};

struct MaskingOptions {
    CategorySet enabledCategories = CategorySet::all();
    std::vector<CustomTerm> alwaysMask;
    std::vector<std::u16string> neverMask;

    // Every category enabled, no terms.
    static const MaskingOptions& defaultOptions();

    friend bool operator==(const MaskingOptions&, const MaskingOptions&) = default;
};

struct RenderOptions {
    enum class ImageRedactionStyle : std::uint8_t { blackBox, blur };

    bool removeMetadata = true;
    ImageRedactionStyle imageRedactionStyle = ImageRedactionStyle::blackBox;
    bool removeUnreadableAttachments = true;

    friend bool operator==(const RenderOptions&, const RenderOptions&) = default;
};

std::string_view rawValue(RenderOptions::ImageRedactionStyle style);
std::optional<RenderOptions::ImageRedactionStyle> imageRedactionStyleFromRawValue(std::string_view raw);

// JSON forms (stored under "maskingOptions.v1" and "renderOptions.v1"). Every member is
// written; reading needs every member and fails as a whole on anything malformed.
std::string toJson(const CustomTerm& term);
std::string toJson(const MaskingOptions& options);
std::string toJson(const RenderOptions& options);
std::optional<CustomTerm> customTermFromJson(std::string_view json);
std::optional<MaskingOptions> maskingOptionsFromJson(std::string_view json);
std::optional<RenderOptions> renderOptionsFromJson(std::string_view json);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::CustomTerm> {
    std::size_t operator()(const tarnwick::CustomTerm& t) const noexcept;
};
template <>
struct std::hash<tarnwick::MaskingOptions> {
    std::size_t operator()(const tarnwick::MaskingOptions& o) const noexcept;
};
template <>
struct std::hash<tarnwick::RenderOptions> {
    std::size_t operator()(const tarnwick::RenderOptions& o) const noexcept;
};
