/*
 * Follows masked previews from scan to clean-up. Two files are scanned and previewed, the first
 * preview is built into a canvas and its placeholder cut back out, then one file is removed and
 * finally the whole model. The scans must settle before a preview is asked for, and paths are
 * copied out before the step that deletes what they name.
 */
#include "app/CanvasBuilder.hpp"
#include "tests/app/AppModelTestSupport.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Asks for the masked preview of a ready file and waits until it is shown.
bool showPreview(ModelHarness& h, const std::shared_ptr<FileItem>& item) {
    h.model->maskedPreviews().request(item, h.model->settings().renderOptions());
    // The request waits on a manual timer; without this step the pump below would run into its
    // time limit.
    h.timers.advance(MaskedPreviews::delay);
    return h.pumpUntil([&] { return item->maskedPreviewURL() && !item->isPreparingMaskedPreview(); });
}

TEST(AppPreview, MaskedTextShowsPlaceholdersAndPreviewsGoWithTheirFiles) {
    auto h = std::make_unique<ModelHarness>();
    h->model->add({h->file("letter.txt", "Dear Alice,\nregards\n"), h->file("note.txt", "Bob was here\n")});
    ASSERT_TRUE(h->settle());
    const auto letter = h->item(0);
    const auto note = h->item(1);
    ASSERT_TRUE(isReady(*letter) && isReady(*note));
    ASSERT_TRUE(showPreview(*h, letter));
    ASSERT_TRUE(showPreview(*h, note));

    const fs::path url = *letter->maskedPreviewURL();
    std::vector<std::u16string> placeholders;
    const MaskPlan plan = *letter->maskPlan();
    for (const auto& [entity, placeholder] : plan.placeholders) placeholders.push_back(placeholder);
    // The plan belongs to the letter alone, so Bob from the other file adds no placeholder.
    ASSERT_EQ(placeholders, std::vector<std::u16string>{u"[PERSON_1]"});
    const CanvasContent masked =
        CanvasBuilder::makeMasked(url, h->model->tarnwick(), placeholders, "masked-" + url.string());
    const auto* text = std::get_if<CanvasContent::Text>(&masked.body);
    ASSERT_TRUE(text);
    ASSERT_EQ(masked.placeholders.size(), 1u);
    const auto& [segment, spans] = *masked.placeholders.begin();
    ASSERT_EQ(spans.size(), 1u);
    // Spans count from the start of their segment, so this maps one to its place in the whole
    // canvas string before cutting.
    const auto shown = text->text.firstRange(segment, spans[0]);
    ASSERT_TRUE(shown);
    EXPECT_EQ(text->text.string.substr(static_cast<std::size_t>(shown->location), static_cast<std::size_t>(shown->length)),
              u"[PERSON_1]");

    const fs::path launch = h->model->previewFiles().sessionDirectory();
    h->model->remove(letter);
    EXPECT_FALSE(fs::exists(launch / letter->id()));
    EXPECT_TRUE(fs::exists(*note->maskedPreviewURL()));

    // Copied now, because the model that owns the preview files is destroyed on the next line.
    const fs::path root = h->model->previewFiles().root();
    h->model.reset();  // quitting
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.path().filename().string().ends_with(".lock")) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(launch));
}

}  // namespace
}  // namespace tarnwick
