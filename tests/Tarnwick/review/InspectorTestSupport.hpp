/*
 * Builds scan results by hand and puts them on a real FileItem, so that a test decides which
 * entities, ids and confidences the views see. A test lists EntityFixture values, scanOf turns
 * them into a ScanResult, and readyFile installs that in place of the file's own scan.
 */
#pragma once
// Ready files with hand-made detections, for the inspector and popover tests.

#include <memory>
#include <string>
#include <vector>

#include "tests/Tarnwick/DesktopTestSupport.hpp"

namespace tarnwick::testing {

// Tests fill this by position, so the order of the fields matters. The default confidence is high
// enough for an item to count as sure; tests pass 0.6 for an unsure one.
struct EntityFixture {
    std::u16string text;
    EntityCategory category = EntityCategory::person;
    double confidence = 0.95;
    std::int64_t occurrences = 1;
    // Left empty, the entity gets its own text as the single variant.
    std::vector<std::u16string> variants = {};
    std::vector<std::u16string> details = {};
};

// Entities in document order, with ids "e0", "e1", … and one finding id per occurrence.
inline std::shared_ptr<const ScanResult> scanOf(const std::vector<EntityFixture>& fixtures) {
    auto scan = std::make_shared<ScanResult>();
    // Runs on across entities and never restarts, so each finding id is unique within a scan.
    std::int64_t finding = 100;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const EntityFixture& fixture = fixtures[i];
        Entity entity;
        // The number is one character counted up from "0", which gives digits for up to ten
        // fixtures.
        entity.id = u"e" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        entity.category = fixture.category;
        entity.text = fixture.text;
        if (fixture.variants.empty()) entity.variants = {fixture.text};
        else entity.variants.assign(fixture.variants.begin(), fixture.variants.end());
        entity.occurrenceCount = fixture.occurrences;
        entity.confidence = fixture.confidence;
        entity.details.assign(fixture.details.begin(), fixture.details.end());
        for (std::int64_t n = 0; n < fixture.occurrences; ++n) entity.findingIDs.push_back(finding++);
        entity.firstPosition = static_cast<std::int64_t>(i);
        scan->entities.push_back(std::move(entity));
    }
    return scan;
}

// A selected, ready file of the model whose scan holds exactly `fixtures`.
inline std::shared_ptr<FileItem> readyFile(DesktopHarness& harness, const std::vector<EntityFixture>& fixtures,
                                           const std::string& name = "notes.txt") {
    harness.model->add({harness.file(name, "nothing to see")});
    const auto item = harness.model->files().back();
    EXPECT_TRUE(harness.pump([&] { return isReady(*item); }));
    // The file's own scan has to be over before the hand-made one is set, so that it cannot
    // replace it.
    harness.settle();
    item->setScan(scanOf(fixtures));
    return item;
}

// Finds the first descendant of the given type whose text matches exactly, hidden ones included,
// or null. "Mask" therefore does not find a button that says "Don't Mask".
template <typename Widget>
Widget* childWithText(QWidget& parent, const QString& text) {
    for (Widget* child : parent.findChildren<Widget*>())
        if (child->text() == text) return child;
    return nullptr;
}

}  // namespace tarnwick::testing
