#pragma once
// The user's masking and render options, loaded at start and stored on every change.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/MainQueue.hpp"
#include "app/Observers.hpp"
#include "app/SettingsFile.hpp"
#include "core/document/Options.hpp"

namespace tarnwick {

class SettingsStore {
public:
    enum class Field : std::uint8_t { options, renderOptions, notice };

    inline static constexpr std::string_view maskingOptionsKey = "maskingOptions.v1";
    inline static constexpr std::string_view renderOptionsKey = "renderOptions.v1";
    inline static constexpr std::string_view knownCategoriesKey = "knownCategories.v1";

    // Loads the stored options and switches on categories this version knows and the stored ones
    // did not; `defaults` must outlive the store.
    explicit SettingsStore(DefaultsStore& defaults);

    const MaskingOptions& options() const { return options_; }
    const RenderOptions& renderOptions() const { return renderOptions_; }
    // Stored every time; observers hear of it only when the value differs.
    void setOptions(MaskingOptions options);
    void setRenderOptions(RenderOptions options);
    // In-place change of the options (removing one term, say); stored and announced when it
    // changed anything.
    void editOptions(const std::function<void(MaskingOptions&)>& edit);

    // Trimmed; ignored when empty or when a term with the same key is stored.
    void addAlways(std::u16string_view text, EntityCategory category);
    // Trimmed; ignored when empty or equal to a stored word ignoring case.
    void addNever(std::u16string_view text);
    // Stored and announced also when the category already was in that state.
    void setCategory(EntityCategory category, bool enabled);

    // A message for the user about settings that could not be read, until `clearNotice`.
    const std::optional<std::string>& notice() const { return notice_; }
    void clearNotice();

    Observers<Field>& observers() { return observers_; }

    // The categories switched on when no list of known ones is stored: all but date and
    // accountNumber, which came later.
    static CategorySet defaultKnownCategories();

private:
    void storeOptions();
    void storeRenderOptions();

    OwningThread owner_;
    DefaultsStore& defaults_;
    MaskingOptions options_;
    RenderOptions renderOptions_;
    std::optional<std::string> notice_;
    Observers<Field> observers_;
};

}  // namespace tarnwick
