/*
 * Checks how BPETokenizer loads a tokenizer.json and turns UTF-16 text into tokens, where a token
 * is an id with the start and exclusive end of its source text in UTF-16 units. The tests build on
 * the JSON from fixtures::tokenizerJson, edited or given extra vocabulary, merges and special
 * tokens, and compare the outcome of loading or encoding it with hand-written values. Those values
 * rest on the numbering of the fixture: a plain byte has its own value as id, extra vocabulary
 * entries count up from 1000, and special tokens take the id passed to addedToken. The last tests
 * cover the piece cache, parallel encoding and the cost of many special tokens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "model/BPETokenizer.hpp"
#include "tests/model/ModelFixtures.hpp"

using namespace tarnwick;
using fixtures::Json;
using Token = BPETokenizer::Token;

namespace {

// Goes through the serialised text, so a test exercises the same parsing as a real file would.
BPETokenizer load(const Json& json) { return BPETokenizer(json.dump()); }

// Plain byte tokens of ASCII text starting at `offset`.
std::vector<Token> bytes(const std::string& text, std::int64_t offset = 0) {
    // One char stands for one UTF-16 unit here, which holds for ASCII only; other text needs its
    // tokens written out, as one character then gives several bytes with the same offsets.
    std::vector<Token> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        out.push_back(Token{static_cast<unsigned char>(text[i]), offset + static_cast<std::int64_t>(i),
                            offset + static_cast<std::int64_t>(i) + 1});
    return out;
}

// Offsets are taken as they are, so the caller must pass the right start to bytes() for a part
// that does not begin the text.
std::vector<Token> join(std::initializer_list<std::vector<Token>> parts) {
    std::vector<Token> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(BPETokenizer, RefusesUnsupportedOrBrokenFiles) {
    // The file text comes from a function, not a string, so that it is built inside the loop's try
    // block for its own case only.
    struct Case {
        const char* name;
        std::function<std::string()> data;
        std::string description;
    };
    // Every call starts from a fresh fixture, so edits cannot pile up between cases. The returned
    // lambda holds its own copy of the edit, because it runs long after edited() has returned.
    auto edited = [](std::function<void(Json&)> edit) {
        return [edit] {
            Json json = fixtures::tokenizerJson();
            edit(json);
            return json.dump();
        };
    };
    // Each case spoils one thing and leaves the rest of the fixture intact, so the message names
    // the part that was spoilt. "Unreadable" stands for missing or malformed data, "not supported"
    // for well-formed settings that the tokenizer does not implement.
    const Case cases[] = {
        {"not JSON", [] { return std::string("{\"model\":"); }, "tokenizer.json unreadable: not a JSON object"},
        {"array", [] { return std::string("[1]"); }, "tokenizer.json unreadable: not a JSON object"},
        {"model not object", edited([](Json& j) { j["model"] = "BPE"; }), "tokenizer.json unreadable: not a JSON object"},
        {"model type", edited([](Json& j) { j["model"]["type"] = "WordPiece"; }),
         "tokenizer.json not supported: model type"},
        {"model type absent", edited([](Json& j) { j["model"].erase("type"); }),
         "tokenizer.json not supported: model type"},
        {"normalizer", edited([](Json& j) { j["normalizer"] = Json{{"type", "NFC"}}; }),
         "tokenizer.json not supported: normalizer"},
        {"no byte level", edited([](Json& j) { j["pre_tokenizer"]["pretokenizers"].erase(1); }),
         "tokenizer.json not supported: pre-tokenizer"},
        {"removed behaviour", edited([](Json& j) { j["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "Removed"; }),
         "tokenizer.json not supported: pre-tokenizer"},
        {"string pattern", edited([](Json& j) { j["pre_tokenizer"]["pretokenizers"][0]["pattern"] = Json{{"String", " "}}; }),
         "tokenizer.json not supported: pre-tokenizer"},
        {"no vocab", edited([](Json& j) { j["model"].erase("vocab"); }), "tokenizer.json unreadable: vocab"},
        {"id beyond 32 bits", edited([](Json& j) { j["model"]["vocab"]["big"] = 4294967296LL; }),
         "tokenizer.json unreadable: vocab"},
        {"missing newline byte", edited([](Json& j) { j["model"]["vocab"].erase(fixtures::byteChar(10)); }),
         "tokenizer.json not supported: missing byte token 10"},
        {"no merges", edited([](Json& j) { j["model"].erase("merges"); }), "tokenizer.json unreadable: merges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BPETokenizer tokenizer(c.data());
            // Reached only when the constructor did not throw; without it, a file wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const BPETokenizer::LoadError& error) {
            EXPECT_EQ(error.description(), c.description);
            EXPECT_STREQ(error.what(), c.description.c_str());
        }
    }

    // Kept out of the table because the end of the message explains the pattern error in words
    // that are not fixed here: only the kind, the prefix and the presence of some explanation are
    // checked.
    Json badPattern = fixtures::tokenizerJson();
    badPattern["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(unclosed";
    try {
        load(badPattern);
        ADD_FAILURE() << "loaded";
    } catch (const BPETokenizer::LoadError& error) {
        EXPECT_EQ(error.kind(), BPETokenizer::LoadError::Kind::unsupported);
        EXPECT_EQ(error.detail().rfind("split pattern: ", 0), 0u) << error.detail();
        EXPECT_GT(error.detail().size(), std::string("split pattern: ").size());
    }

    // The reason in the message is the system's own text for a missing file.
    try {
        BPETokenizer::fromFile("/nonexistent-folder/tokenizer.json");
        ADD_FAILURE() << "loaded";
    } catch (const BPETokenizer::LoadError& error) {
        EXPECT_EQ(error.description(), "tokenizer.json unreadable: No such file or directory");
    }
}

TEST(BPETokenizer, SplitsOutSpecialTokensWithTheirOffsets) {
    // The specials overlap on purpose: the first is a prefix of the second, and "zz" lacks the
    // "<|" that the others begin with.
    const Json added = Json::array({fixtures::addedToken("<|x|>", 900), fixtures::addedToken("<|x|>y", 901),
                                    fixtures::addedToken("<|long|>", 902), fixtures::addedToken("zz", 903)});
    const BPETokenizer tokenizer = load(fixtures::tokenizerJson({}, Json::array(), added));
    struct Case {
        std::u16string text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a<|x|>b", join({bytes("a"), {{900, 1, 6}}, bytes("b", 6)})},
        // The longer of two specials starting at one place wins.
        {u"<|x|>y!", join({{{901, 0, 6}}, bytes("!", 6)})},
        // A special further on never hides an earlier one.
        {u"<|x|><|long|>", {{900, 0, 5}, {902, 5, 13}}},
        // A special without "<|" is found only while "<|" lies ahead.
        {u"a zz", bytes("a zz")},
        {u"zz<|x|>", {{903, 0, 2}, {900, 2, 7}}},
        {u"<|x|>zz", join({{{900, 0, 5}}, bytes("zz", 5)})},
        // Offsets count UTF-16 units.
        {u"\U0001F600<|x|>", {{0xF0, 0, 2}, {0x9F, 0, 2}, {0x98, 0, 2}, {0x80, 0, 2}, {900, 2, 7}}},
    };
    for (const Case& c : cases) {
        // Narrowing to char garbles the emoji, but only in the label shown on failure; the text
        // that is encoded stays UTF-16.
        SCOPED_TRACE(testing::PrintToString(std::string(c.text.begin(), c.text.end())));
        EXPECT_EQ(tokenizer.encode(c.text), c.tokens);
    }
}

TEST(BPETokenizer, ByteTokensOfACharacterCoverTheWholeCharacter) {
    // "é" is C3 A9; a merge joins its bytes, while the emoji stays four byte tokens.
    const std::string e = fixtures::byteChar(0xC3) + fixtures::byteChar(0xA9);
    // The joined pair is the only extra entry, hence id 1000.
    const BPETokenizer tokenizer = load(fixtures::tokenizerJson(
        {e}, Json::array({Json::array({fixtures::byteChar(0xC3), fixtures::byteChar(0xA9)})})));
    // The emoji takes two UTF-16 units, so its four byte tokens all span 2 to 4 and 'y' starts at
    // 4.
    const std::vector<Token> expected{
        {'x', 0, 1},     {1000, 1, 2},                                    // x é
        {0xF0, 2, 4},    {0x9F, 2, 4}, {0x98, 2, 4}, {0x80, 2, 4},      // emoji, one piece
        {'y', 4, 5},
    };
    EXPECT_EQ(tokenizer.encode(u"x\u00E9\U0001F600y"), expected);
}

TEST(BPETokenizer, MergesApplyLowestRankFirstThenLeftmost) {
    using fixtures::bytesText;
    // The position of a merge in the list is its rank, and entries may be written as "a b" or as a
    // pair.
    struct Case {
        const char* name;
        Json merges;
        std::vector<std::string> extra;  // ids 1000, 1001, ...
        std::u16string text;
        std::vector<Token> tokens;
    };
    // In the first case "b c" has rank 0 and joins before "a b" can, leaving 'a' and id 1001, the
    // second extra entry. In the chained case "a b" gives "ab", then "ab c" at rank 1 beats "c d"
    // at rank 2, so 'd' stays alone.
    const Case cases[] = {
        {"lower rank wins", Json::array({"b c", "a b"}), {"ab", "bc"}, u"abc", {{'a', 0, 1}, {1001, 1, 3}}},
        // A repeated pair keeps its first rank.
        {"first rank kept", Json::array({Json::array({"a", "b"}), "b c", "a b"}), {"ab", "bc"}, u"abc",
         {{1000, 0, 2}, {'c', 2, 3}}},
        {"leftmost of equal ranks", Json::array({"a a"}), {"aa"}, u"aaa", {{1000, 0, 2}, {'a', 2, 3}}},
        {"leftmost of many equal ranks", Json::array({"a a"}), {"aa"}, u"aaaaa",
         {{1000, 0, 2}, {1000, 2, 4}, {'a', 4, 5}}},
        {"chained merges", Json::array({"a b", "ab c", "c d"}), {"ab", "abc", "cd"}, u"abcd",
         {{1001, 0, 3}, {'d', 3, 4}}},
        {"merge without its joined token", Json::array({"x y", "a b"}), {"ab"}, u"xyab",
         {{'x', 0, 1}, {'y', 1, 2}, {1000, 2, 4}}},
        {"byte-alphabet blank", Json::array({bytesText(" ") + " " + "a"}), {bytesText(" a")}, u"x a",
         {{'x', 0, 1}, {1000, 1, 3}}},
        // Merges never cross the pieces of the split pattern.
        {"not across pieces", Json::array({"a " + bytesText(" ")}), {bytesText("a ")}, u"a b",
         {{'a', 0, 1}, {' ', 1, 2}, {'b', 2, 3}}},
        // The text before a special is split as if it were the whole text: its trailing blanks
        // stay one piece although a non-blank follows.
        {"segment ends at a special", Json::array({bytesText(" ") + " " + bytesText(" ")}), {bytesText("  ")},
         u"a  <|x|>", {{'a', 0, 1}, {1000, 1, 3}, {900, 3, 8}}},
        {"blanks before a letter", Json::array({bytesText(" ") + " " + bytesText(" ")}), {bytesText("  ")}, u"a   b",
         {{'a', 0, 1}, {1000, 1, 3}, {' ', 3, 4}, {'b', 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json added = Json::array({fixtures::addedToken("<|x|>", 900)});
        EXPECT_EQ(load(fixtures::tokenizerJson(c.extra, c.merges, added)).encode(c.text), c.tokens);
    }
}

TEST(BPETokenizer, IgnoreMergesTakesAWholePieceFromTheVocabulary) {
    // "hello" gets id 1000 and "he" 1001. While the flag is unset the vocabulary entry for the
    // whole word is not used, since no chain of merges leads to it.
    Json json = fixtures::tokenizerJson({"hello", "he"}, Json::array({"h e"}));
    EXPECT_EQ(load(json).encode(u"hello"), join({{{1001, 0, 2}}, bytes("llo", 2)}));
    json["model"]["ignore_merges"] = true;
    EXPECT_EQ(load(json).encode(u"hello"), (std::vector<Token>{{1000, 0, 5}}));
    // "help" is not in the vocabulary as a whole, so even with the flag set its merges still
    // apply.
    EXPECT_EQ(load(json).encode(u"help"), join({{{1001, 0, 2}}, bytes("lp", 2)}));
}

TEST(BPETokenizer, PieceCacheEmptiesWhenFull) {
    const BPETokenizer tokenizer = load(fixtures::tokenizerJson());
    std::u16string text;
    // Writes i as four base-26 letters, lowest digit first, so 27 becomes "bbaa". Four letters
    // allow 456,976 words, so all 50,000 differ, and the blank before each makes it a separate
    // piece.
    for (int i = 0; i < 50'000; ++i) {
        text += u' ';
        for (int n = i, d = 0; d < 4; ++d, n /= 26) text += static_cast<char16_t>(u'a' + n % 26);
    }
    const auto tokens = tokenizer.encode(text);
    // Without merges each ASCII character stays one token: 50,000 times 5 gives 250,000.
    ASSERT_EQ(tokens.size(), text.size());
    EXPECT_EQ(tokenizer.cachedPieces(), 50'000u);
    // One new piece on top of the full cache empties it, and only this piece remains.
    tokenizer.encode(u"zzzzz");
    EXPECT_EQ(tokenizer.cachedPieces(), 1u);
}

TEST(BPETokenizer, EncodesFromSeveralThreadsAlike) {
    const BPETokenizer tokenizer = load(fixtures::tokenizerJson({"ab"}, Json::array({"a b"})));
    const std::u16string text = u"ab cab abab \U0001F600 ab<|x|>";
    const auto expected = tokenizer.encode(text);
    std::vector<std::thread> threads;
    std::vector<std::vector<Token>> results(4);
    // Each thread writes only its own element of the presized vector, so the results need no lock;
    // t is captured by value because the loop goes on changing it.
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) results[t] = tokenizer.encode(text);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(BPETokenizer, ManySpecialsCostOnePassOverTheText) {
    // Every "zz" is found while a single "<|" waits at the very end; rescanning the rest of
    // the text for each of them would take minutes here.
    const Json added = Json::array({fixtures::addedToken("<|x|>", 900), fixtures::addedToken("zz", 903)});
    const BPETokenizer tokenizer = load(fixtures::tokenizerJson({}, Json::array(), added));
    std::u16string text;
    for (int i = 0; i < 100'000; ++i) text += u"zz ";
    text += u"<|x|>";
    const auto tokens = tokenizer.encode(text);
    // Each of the 100,000 rounds gives a special and a blank, and the closing special adds one.
    // The text before it is 300,000 units long, which is where the last token starts.
    ASSERT_EQ(tokens.size(), 200'001u);
    EXPECT_EQ(tokens[0], (Token{903, 0, 2}));
    EXPECT_EQ(tokens[1], (Token{' ', 2, 3}));
    EXPECT_EQ(tokens.back(), (Token{900, 300'000, 300'005}));
}
