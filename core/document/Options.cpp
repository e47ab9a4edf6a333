/*
 * Turns the masking and render settings into JSON text and back, and hashes them. Writing builds a
 * JSON value member by member and dumps it; reading parses the text, checks that every expected
 * member is present with the right type, and only then fills a settings value. One bad member or
 * list entry makes the whole read return nothing, so a caller never gets partly read settings.
 * Enum values travel as their raw-value strings, and UTF-16 text is converted to UTF-8 on the way
 * out and back on the way in.
 */
#include "core/document/Options.hpp"

#include <nlohmann/json.hpp>

#include "core/document/Records.hpp"
#include "core/document/Unicode.hpp"

namespace tarnwick {

using nlohmann::json;

// Only the text is lower-cased. "Report" and "REPORT" in one category share a key, while the same
// word in two categories gets two keys because the category's raw value leads.
std::u16string CustomTerm::key(std::u16string_view text, EntityCategory category) {
    std::u16string out = unicode::ascii(rawValue(category));
    out.push_back(u':');
    out += unicode::lowercased(text);
    return out;
}

const MaskingOptions& MaskingOptions::defaultOptions() {
    static const MaskingOptions options{};
    return options;
}

// Anything other than blackBox is written as "blur", so a further style needs its own case both
// here and in imageRedactionStyleFromRawValue, or it would come back as blur.
std::string_view rawValue(RenderOptions::ImageRedactionStyle style) {
    return style == RenderOptions::ImageRedactionStyle::blackBox ? "blackBox" : "blur";
}

std::optional<RenderOptions::ImageRedactionStyle> imageRedactionStyleFromRawValue(std::string_view raw) {
    if (raw == "blackBox") return RenderOptions::ImageRedactionStyle::blackBox;
    if (raw == "blur") return RenderOptions::ImageRedactionStyle::blur;
    return std::nullopt;
}

namespace {

json termJson(const CustomTerm& term) {
    return json{{"text", unicode::toUtf8(term.text)}, {"category", std::string(rawValue(term.category))}};
}

// The type tests must come before get_ref, which throws when the value holds another type. Members
// other than the two looked up are ignored.
std::optional<CustomTerm> termFrom(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto text = value.find("text");
    const auto category = value.find("category");
    if (text == value.end() || !text->is_string() || category == value.end() || !category->is_string())
        return std::nullopt;
    const auto parsed = entityCategoryFromRawValue(std::string_view(category->get_ref<const std::string&>()));
    if (!parsed) return std::nullopt;
    return CustomTerm{unicode::fromUtf8(text->get_ref<const std::string&>()), *parsed};
}

// The false argument turns off parse exceptions, so malformed text gives a discarded value. That,
// and valid JSON that is no object, such as "[1]", becomes null, which the callers' is_object
// tests turn into an absent result.
json parseObject(std::string_view text) {
    json value = json::parse(text, nullptr, false);
    return value.is_object() ? value : json();
}

}  // namespace

std::string toJson(const CustomTerm& term) { return termJson(term).dump(); }

std::string toJson(const MaskingOptions& options) {
    json categories = json::array();
    options.enabledCategories.forEach([&](EntityCategory c) { categories.push_back(std::string(rawValue(c))); });
    json terms = json::array();
    for (const auto& t : options.alwaysMask) terms.push_back(termJson(t));
    json never = json::array();
    for (const auto& w : options.neverMask) never.push_back(unicode::toUtf8(w));
    // The library's default object type sorts its keys, so alwaysMask is dumped first whatever
    // order the members are listed in here.
    return json{{"enabledCategories", categories}, {"alwaysMask", terms}, {"neverMask", never}}.dump();
}

std::string toJson(const RenderOptions& options) {
    return json{{"removeMetadata", options.removeMetadata},
                {"imageRedactionStyle", std::string(rawValue(options.imageRedactionStyle))},
                {"removeUnreadableAttachments", options.removeUnreadableAttachments}}
        .dump();
}

std::optional<CustomTerm> customTermFromJson(std::string_view text) { return termFrom(parseObject(text)); }

std::optional<MaskingOptions> maskingOptionsFromJson(std::string_view text) {
    const json value = parseObject(text);
    if (!value.is_object()) return std::nullopt;
    const auto categories = value.find("enabledCategories");
    const auto terms = value.find("alwaysMask");
    const auto never = value.find("neverMask");
    if (categories == value.end() || !categories->is_array() || terms == value.end() || !terms->is_array() ||
        never == value.end() || !never->is_array())
        return std::nullopt;
    MaskingOptions options;
    // A new MaskingOptions starts with CategorySet::all(), and the loop below only inserts.
    // Without this reset, a category the user had switched off would come back on after a reload.
    options.enabledCategories = CategorySet{};
    for (const auto& c : *categories) {
        if (!c.is_string()) return std::nullopt;
        const auto parsed = entityCategoryFromRawValue(std::string_view(c.get_ref<const std::string&>()));
        if (!parsed) return std::nullopt;
        options.enabledCategories.insert(*parsed);
    }
    for (const auto& t : *terms) {
        auto term = termFrom(t);
        if (!term) return std::nullopt;
        options.alwaysMask.push_back(std::move(*term));
    }
    for (const auto& w : *never) {
        if (!w.is_string()) return std::nullopt;
        options.neverMask.push_back(unicode::fromUtf8(w.get_ref<const std::string&>()));
    }
    return options;
}

std::optional<RenderOptions> renderOptionsFromJson(std::string_view text) {
    const json value = parseObject(text);
    if (!value.is_object()) return std::nullopt;
    const auto metadata = value.find("removeMetadata");
    const auto style = value.find("imageRedactionStyle");
    const auto attachments = value.find("removeUnreadableAttachments");
    if (metadata == value.end() || !metadata->is_boolean() || style == value.end() || !style->is_string() ||
        attachments == value.end() || !attachments->is_boolean())
        return std::nullopt;
    const auto parsedStyle = imageRedactionStyleFromRawValue(style->get_ref<const std::string&>());
    if (!parsedStyle) return std::nullopt;
    // The values are positional and must follow the member order of RenderOptions. Swapping the
    // two booleans would still compile.
    return RenderOptions{metadata->get<bool>(), *parsedStyle, attachments->get<bool>()};
}

}  // namespace tarnwick

using tarnwick::hashCombine;

// Hashes the exact text, in step with operator== and not with id(): terms differing only in case
// share an id but are unequal.
std::size_t std::hash<tarnwick::CustomTerm>::operator()(const tarnwick::CustomTerm& t) const noexcept {
    std::size_t h = std::hash<std::u16string>{}(t.text);
    hashCombine(h, std::hash<tarnwick::EntityCategory>{}(t.category));
    return h;
}

std::size_t std::hash<tarnwick::MaskingOptions>::operator()(const tarnwick::MaskingOptions& o) const noexcept {
    std::size_t h = std::hash<std::uint32_t>{}(o.enabledCategories.bits());
    // Mixing in each list's length marks where the terms end and the never-mask words begin.
    // Entries are hashed in order, as vector equality also depends on order.
    hashCombine(h, o.alwaysMask.size());
    for (const auto& t : o.alwaysMask) hashCombine(h, std::hash<tarnwick::CustomTerm>{}(t));
    hashCombine(h, o.neverMask.size());
    for (const auto& w : o.neverMask) hashCombine(h, std::hash<std::u16string>{}(w));
    return h;
}

std::size_t std::hash<tarnwick::RenderOptions>::operator()(const tarnwick::RenderOptions& o) const noexcept {
    std::size_t h = std::hash<bool>{}(o.removeMetadata);
    hashCombine(h, std::hash<std::string_view>{}(tarnwick::rawValue(o.imageRedactionStyle)));
    hashCombine(h, std::hash<bool>{}(o.removeUnreadableAttachments));
    return h;
}
