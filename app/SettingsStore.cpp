#include "app/SettingsStore.hpp"

#include <algorithm>

#include "core/document/Unicode.hpp"

namespace tarnwick {

namespace {

template <typename Record>
std::optional<Record> decoded(const std::optional<nlohmann::json>& stored,
                              std::optional<Record> (*fromJson)(std::string_view)) {
    if (!stored) return std::nullopt;
    return fromJson(stored->dump());
}

nlohmann::json encoded(const std::string& json) { return nlohmann::json::parse(json); }

nlohmann::json categoryNames(CategorySet categories) {
    nlohmann::json names = nlohmann::json::array();
    categories.forEach([&](EntityCategory c) { names.push_back(std::string(rawValue(c))); });
    return names;
}

}  // namespace

CategorySet SettingsStore::defaultKnownCategories() {
    CategorySet known = CategorySet::all();
    known.erase(EntityCategory::date);
    known.erase(EntityCategory::accountNumber);
    return known;
}

SettingsStore::SettingsStore(DefaultsStore& defaults) : defaults_(defaults) {
    std::optional<std::filesystem::path> keptAside = defaults_.takeUnreadable();

    const std::optional<nlohmann::json> storedOptions = defaults_.value(maskingOptionsKey);
    const std::optional<nlohmann::json> storedRender = defaults_.value(renderOptionsKey);
    const std::optional<MaskingOptions> options = decoded(storedOptions, &maskingOptionsFromJson);
    const std::optional<RenderOptions> render = decoded(storedRender, &renderOptionsFromJson);
    // A record that is there but unreadable would be overwritten by the defaults at the next
    // change, and with it the user's terms: keep the file aside first and say so.
    const bool optionsUnreadable = storedOptions && !options;
    const bool renderUnreadable = storedRender && !render;
    bool keptRecords = false;
    if (optionsUnreadable || renderUnreadable) {
        if (std::optional<std::filesystem::path> aside = defaults_.keepAside()) {
            keptAside = aside;
            keptRecords = true;
        }
    }
    options_ = options.value_or(MaskingOptions::defaultOptions());
    renderOptions_ = render.value_or(RenderOptions{});

    CategorySet known;
    const std::optional<nlohmann::json> storedKnown = defaults_.value(knownCategoriesKey);
    if (storedKnown && storedKnown->is_array() &&
        std::all_of(storedKnown->begin(), storedKnown->end(), [](const nlohmann::json& n) { return n.is_string(); })) {
        for (const nlohmann::json& name : *storedKnown)
            if (std::optional<EntityCategory> c = entityCategoryFromRawValue(name.get<std::string>())) known.insert(*c);
    } else {
        known = defaultKnownCategories();
    }
    bool enabledNew = false;
    for (EntityCategory c : allEntityCategories()) {
        if (known.contains(c)) continue;
        options_.enabledCategories.insert(c);
        enabledNew = true;
    }

    // The known list and the options it switched on are stored together: stored apart, the new
    // categories would be known but off at the next launch.
    std::vector<std::pair<std::string, nlohmann::json>> start{{std::string(knownCategoriesKey),
                                                               categoryNames(CategorySet::all())}};
    // Once kept aside, an unreadable record gives way to the defaults, so it is reported once.
    if (enabledNew || (keptRecords && optionsUnreadable))
        start.emplace_back(std::string(maskingOptionsKey), encoded(toJson(options_)));
    if (keptRecords && renderUnreadable) start.emplace_back(std::string(renderOptionsKey), encoded(toJson(renderOptions_)));
    defaults_.set(start);

    if (keptAside)
        notice_ = "Your settings couldn't be read, so Tarnwick started with the standard settings. The unreadable "
                  "settings were kept in " + keptAside->string() + ".";
}

void SettingsStore::storeOptions() { defaults_.set({{std::string(maskingOptionsKey), encoded(toJson(options_))}}); }

void SettingsStore::storeRenderOptions() {
    defaults_.set({{std::string(renderOptionsKey), encoded(toJson(renderOptions_))}});
}

void SettingsStore::setOptions(MaskingOptions options) {
    owner_.check();
    const bool changed = options != options_;
    options_ = std::move(options);
    storeOptions();
    if (changed) observers_.notify(Field::options);
}

void SettingsStore::setRenderOptions(RenderOptions options) {
    owner_.check();
    const bool changed = options != renderOptions_;
    renderOptions_ = options;
    storeRenderOptions();
    if (changed) observers_.notify(Field::renderOptions);
}

void SettingsStore::editOptions(const std::function<void(MaskingOptions&)>& edit) {
    owner_.check();
    MaskingOptions edited = options_;
    edit(edited);
    if (edited == options_) return;
    options_ = std::move(edited);
    storeOptions();
    observers_.notify(Field::options);
}

void SettingsStore::addAlways(std::u16string_view text, EntityCategory category) {
    owner_.check();
    const std::u16string term = unicode::trimmed(text);
    if (term.empty()) return;
    const std::u16string key = CustomTerm::key(term, category);
    for (const CustomTerm& existing : options_.alwaysMask)
        if (existing.id() == key) return;
    options_.alwaysMask.push_back(CustomTerm{term, category});
    storeOptions();
    observers_.notify(Field::options);
}

void SettingsStore::addNever(std::u16string_view text) {
    owner_.check();
    const std::u16string word = unicode::trimmed(text);
    if (word.empty()) return;
    const std::u16string key = unicode::lowercased(word);
    for (const std::u16string& existing : options_.neverMask)
        if (unicode::lowercased(existing) == key) return;
    options_.neverMask.push_back(word);
    storeOptions();
    observers_.notify(Field::options);
}

void SettingsStore::setCategory(EntityCategory category, bool enabled) {
    owner_.check();
    if (enabled)
        options_.enabledCategories.insert(category);
    else
        options_.enabledCategories.erase(category);
    storeOptions();
    observers_.notify(Field::options);
}

void SettingsStore::clearNotice() {
    owner_.check();
    if (!notice_) return;
    notice_.reset();
    observers_.notify(Field::notice);
}

}  // namespace tarnwick
