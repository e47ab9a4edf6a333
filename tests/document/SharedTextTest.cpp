#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/document/SharedText.hpp"

using namespace tarnwick;

namespace {

// Lengths around the old short-string limit, a lone pair, a zero unit inside, and a long text.
std::vector<std::u16string> sharedTextSamples() {
    std::u16string withZero = u"ab";
    withZero += u'\0';
    withZero += u"cd";
    std::u16string longText;
    for (int i = 0; i < 500; ++i) longText += static_cast<char16_t>(u'a' + i % 26);
    longText += u"\U0001F600";
    return {u"", u"x", u"1234567", u"12345678", u"\U0001F600", u"Zo\u00EB \U0001F600!", withZero, longText};
}

void expectSharedHolds(const SharedText& s, const std::u16string& text, const std::string& name) {
    EXPECT_EQ(s.view(), text) << name;
    EXPECT_EQ(std::u16string_view(s), text) << name;
    EXPECT_EQ(s.string(), text) << name;
    EXPECT_EQ(s.size(), text.size()) << name;
    EXPECT_EQ(s.empty(), text.empty()) << name;
    EXPECT_EQ(std::u16string(s.begin(), s.end()), text) << name;
    EXPECT_EQ(std::u16string(s.data(), s.size()), text) << name;
    EXPECT_TRUE(s == text) << name;
    EXPECT_EQ(std::hash<SharedText>{}(s), std::hash<std::u16string>{}(text)) << name;
    if (text.empty()) return;
    EXPECT_EQ(s.front(), text.front()) << name;
    EXPECT_EQ(s.back(), text.back()) << name;
    EXPECT_EQ(s[text.size() / 2], text[text.size() / 2]) << name;
    EXPECT_EQ(s.substr(1), text.substr(1)) << name;
    EXPECT_EQ(s.find(text.back()), text.find(text.back())) << name;
    EXPECT_EQ(s.rfind(text.front()), text.rfind(text.front())) << name;
}

}  // namespace

TEST(SharedText, CopiesMovesAndAssignmentsKeepTheText) {
    for (const std::u16string& text : sharedTextSamples()) {
        const std::string name = "length " + std::to_string(text.size());
        SharedText held(std::u16string_view{text});
        expectSharedHolds(held, text, name);

        // A copy reads the same stored units; the original outlives nothing.
        SharedText copy = held;
        if (!text.empty()) EXPECT_EQ(copy.data(), held.data()) << name;
        held = SharedText(u"replaced");
        expectSharedHolds(copy, text, name);

        SharedText moved = std::move(copy);
        EXPECT_TRUE(copy.empty()) << name;
        expectSharedHolds(moved, text, name);

        SharedText& alias = moved;
        moved = alias;
        expectSharedHolds(moved, text, name);

        // Equal texts held apart are equal, and a std::u16string gives the same text.
        EXPECT_TRUE(SharedText(text) == moved) << name;
        EXPECT_EQ(SharedText(text) <=> moved, std::strong_ordering::equal) << name;
    }
    // Built from a pointer, the text ends at the first zero unit; no text at all is the empty text.
    EXPECT_EQ(SharedText(u"ab\0cd").view(), u"ab");
    EXPECT_TRUE(SharedText(u"") == SharedText());
    EXPECT_NE(SharedText().data(), nullptr);
}

// A borrowed text reads the units where they stand, as do its copies, until it is made owned;
// one too long to be told in a word is copied at once.
TEST(SharedText, BorrowedReadsInPlaceUntilMadeOwned) {
    for (const std::u16string& text : sharedTextSamples()) {
        const std::string name = "length " + std::to_string(text.size());
        std::u16string source = text;
        const SharedText borrowed = SharedText::borrowed(source);
        expectSharedHolds(borrowed, text, name);
        EXPECT_EQ(borrowed.isBorrowed(), !text.empty()) << name;
        const SharedText copy = borrowed;
        const SharedText owned = copy.owned();
        EXPECT_FALSE(owned.isBorrowed()) << name;
        EXPECT_TRUE(owned == borrowed) << name;
        std::fill(source.begin(), source.end(), u'#');
        expectSharedHolds(owned, text, name);
        expectSharedHolds(copy, source, name);
        if (!text.empty()) EXPECT_EQ(copy.data(), source.data()) << name;
    }
    std::u16string longText(0x10000, u'a');
    const SharedText copied = SharedText::borrowed(longText);
    EXPECT_FALSE(copied.isBorrowed());
    longText[0] = u'b';
    EXPECT_EQ(copied.view(), std::u16string(0x10000, u'a'));
}

TEST(SharedText, OrdersAsItsText) {
    const auto texts = sharedTextSamples();
    for (const auto& a : texts)
        for (const auto& b : texts) {
            EXPECT_EQ(SharedText(a) <=> SharedText(b), a <=> b);
            EXPECT_EQ(SharedText(a) == SharedText(b), a == b);
        }
}

TEST(SharedText, CopiesDroppedOnOtherThreads) {
    // Each thread makes and drops its own copies of every text while the others do the same; the
    // last copy of a text goes on whichever thread drops it last, and a text freed too early is a
    // read after free under the sanitizer.
    const auto texts = sharedTextSamples();
    std::vector<SharedText> originals(texts.begin(), texts.end());
    std::atomic<int> ready{0};
    constexpr int threadCount = 4;
    std::vector<std::vector<SharedText>> handed(threadCount, originals);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threadCount) std::this_thread::yield();
            for (int round = 0; round < 2000; ++round) {
                std::vector<SharedText> copies(handed[t]);
                for (std::size_t i = 0; i < copies.size(); ++i)
                    if (copies[i].view() != texts[i]) ADD_FAILURE() << "text " << i;
            }
            handed[t].clear();
        });
    originals.clear();
    for (auto& thread : threads) thread.join();
    for (const auto& left : handed) EXPECT_TRUE(left.empty());
}
