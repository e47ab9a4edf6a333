#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/detection/GuidedSearch.hpp"
#include "core/detection/SecretDetector.hpp"
#include "tests/detection/DetectionExpectations.hpp"
#include "tests/detection/TestSupport.hpp"

namespace tarnwick {
namespace {

using tarnwick::testing::summaries;
using ::testing::ElementsAreArray;

// Fake credentials of a given shape, built here so that no real key appears in the sources.
std::string run(std::string_view alphabet, std::size_t length, std::size_t seed = 7) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += alphabet[(i * 7 + seed * 13 + i / 3) % alphabet.size()];
    return out;
}
const std::string kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kBase64URL = kAlnum + "_-";

struct SecretCase {
    std::string input;
    std::vector<std::string> expected;
};

void expectDetections(const std::vector<SecretCase>& cases) {
    const SecretDetector detector;
    for (const auto& c : cases) {
        const std::u16string input = u(c.input);
        EXPECT_THAT(summaries(detector.detect(input), input), ElementsAreArray(c.expected)) << c.input;
    }
}

std::string known(std::size_t location, const std::string& value, const char* detail) {
    return std::to_string(location) + "+" + std::to_string(value.size()) + " '" + value + "' 0.97 validated " + detail;
}

TEST(SecretDetector, KnownFormatsEachWithACaseThatIsNot) {
    const std::string rsa = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nx9f2+abc==\n-----END RSA PRIVATE KEY-----";
    const std::string bare = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----";
    const std::string pgp = "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF\n-----END PGP PRIVATE KEY BLOCK-----";
    const std::string aws = "AKIA" + run(kUpperDigits, 16);
    const std::string github = "ghp_" + run(kAlnum, 36);
    const std::string fineGrained = "github_pat_" + run(kAlnum + "_", 40);
    const std::string gitlab = "glpat-" + run(kBase64URL, 20);
    const std::string slack = "xoxb-1234567890-" + run(kAlnum, 24);
    const std::string webhook = "https://hooks.slack.com/services/T0000/B0000/" + run(kAlnum, 24);
    const std::string stripe = "sk_live_" + run(kAlnum, 24);
    const std::string anthropic = "sk-ant-api03-" + run(kBase64URL, 40);
    const std::string openai = "sk-proj-" + run(kBase64URL, 40);
    const std::string google = "AIza" + run(kBase64URL, 35);
    const std::string sendgrid = "SG." + run(kBase64URL, 22) + "." + run(kBase64URL, 43, 3);
    const std::string twilio = "SK" + run("0123456789abcdef", 32);
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9." + run(kBase64URL, 20);
    const std::string bearer = run(kAlnum, 32);
    expectDetections({
        {"key:\n" + rsa + "\n", {known(5, rsa, "Private key")}},
        {bare, {known(0, bare, "Private key")}},  // no label words before the key words
        {pgp, {known(0, pgp, "Private key")}},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n", {}},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END EC PRIVATE KEY-----", {}},
        {"id " + aws, {known(3, aws, "AWS access key")}},
        {"AKIA" + run(kUpperDigits, 15), {}},
        {aws + "X", {}},
        {github, {known(0, github, "GitHub token")}},
        {fineGrained, {known(0, fineGrained, "GitHub token")}},
        {"ghp_" + run(kAlnum, 35), {}},
        {"ghx_" + run(kAlnum, 36), {}},
        {gitlab, {known(0, gitlab, "GitLab token")}},
        {"glpat-" + run(kBase64URL, 19), {}},
        {slack, {known(0, slack, "Slack token")}},
        {"xoxz-1234567890-abc", {}},
        {webhook, {known(0, webhook, "Slack webhook")}},
        {"https://hooks-slack.com/services/T0000/B0000/abc", {}},
        {stripe, {known(0, stripe, "Stripe key")}},
        {"sk_prod_" + run(kAlnum, 24), {}},
        // An Anthropic key also has the general form of the other vendor's keys.
        {anthropic, {known(0, anthropic, "Anthropic API key"), known(0, anthropic, "OpenAI API key")}},
        {"sk-ant-" + run(kBase64URL, 10), {}},
        {openai, {known(0, openai, "OpenAI API key")}},
        {"sk-" + run(kBase64URL, 19), {}},
        {google, {known(0, google, "Google API key")}},
        {"AIza" + run(kBase64URL, 34), {}},
        {sendgrid, {known(0, sendgrid, "SendGrid key")}},
        {"SG." + run(kBase64URL, 21) + "." + run(kBase64URL, 43), {}},
        {twilio, {known(0, twilio, "Twilio key")}},
        {"SK" + run("0123456789ABCDEF", 32), {}},
        {jwt, {known(0, jwt, "JSON Web Token")}},
        {"eyJhbGciOiJIUzI1NiJ9.abcdefghijklmn." + run(kBase64URL, 20), {}},
        {"Authorization: Bearer " + bearer, {known(22, bearer, "Bearer token")}},
        {"Authorization: Bearer " + run(kAlnum, 19), {}},
        {"https://admin:s3cr3tPw@db.example.com/x", {known(14, "s3cr3tPw", "Password in URL")}},
        {"https://admin:pw@db.example.com/x", {}},
    });
}

TEST(SecretDetector, AssignedValuesByKeyEntropyAndPlaceholder) {
    const std::string random40 = run(kAlnum, 40);
    const std::string github = "ghp_" + run(kAlnum, 36);
    const auto value = [](std::size_t location, const std::string& v, const char* detail) {
        return std::to_string(location) + "+" + std::to_string(v.size()) + " '" + v + "' 0.85 pattern " + detail;
    };
    expectDetections({
        {"password = \"hunter\"", {value(12, "hunter", "Password")}},
        {"api_key = hunter", {}},  // short, and only six different characters
        {"The password is hunter2", {value(16, "hunter2", "Password")}},
        {"hasło: tajne123", {value(7, "tajne123", "Password")}},
        {"PASSWORT=geheim1", {value(9, "geheim1", "Password")}},
        {"token: aaaaaaaaaaaaaaaa", {value(7, "aaaaaaaaaaaaaaaa", "Secret value")}},  // 16 characters
        {"token: aaaaaaaaaaaaaaa", {}},                                             // 15, low entropy
        {"token: abcdefgh1234567", {value(7, "abcdefgh1234567", "Secret value")}},  // 15, high entropy
        {"{\"client_secret\": \"" + random40 + "\"}", {value(19, random40, "Secret value")}},
        {"password: changeme123", {}},
        {"password=MyPassword1", {}},
        {"token: EXAMPLE-1234567890abcdef", {}},
        {"pwd=xxxxxxxx", {}},
        {"pwd=******secret", {}},
        {"pwd=<REDACTED>1", {}},
        {"password=abcde", {}},
        {"mytoken = abcdefghijklmnopq", {}},
        {"my token = abcdefghijklmnopq", {value(11, "abcdefghijklmnopq", "Secret value")}},
        // A key that ends in a key name after an underscore is one too; one that goes on is none.
        {"my_token = abcdefghijklmnopq", {value(11, "abcdefghijklmnopq", "Secret value")}},
        {"DB_PASSWORD=UyxF7D0o9pCH", {value(12, "UyxF7D0o9pCH", "Password")}},
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCY", {value(22, "wJalrXUtnFEMI/K7MDENG/bPxRfiCY", "Secret value")}},
        {"export GITHUB_TOKEN=\"" + github + "\"", {known(21, github, "GitHub token"), value(21, github, "Secret value")}},
        {"DB_PASSWORD_FILE=/run/secrets/db", {}},
        {"PASSWORD_hint = abcdefghijklmnopq", {}},
        // A known format assigned to a key is reported by both passes; the engine decides.
        {"token: " + github, {known(7, github, "GitHub token"), value(7, github, "Secret value")}},
    });
}

TEST(SecretDetector, EntropyInBitsPerCharacter) {
    EXPECT_DOUBLE_EQ(SecretDetector::entropy(u""), 0.0);
    EXPECT_DOUBLE_EQ(SecretDetector::entropy(u"aaaa"), 0.0);
    EXPECT_DOUBLE_EQ(SecretDetector::entropy(u"abab"), 1.0);
    EXPECT_DOUBLE_EQ(SecretDetector::entropy(u"abcdefgh"), 3.0);
    // Characters are clusters and compare by canonical equivalence: é twice, in two spellings.
    EXPECT_DOUBLE_EQ(SecretDetector::entropy(u"\u00e9e\u0301"), 0.0);
}

TEST(SecretDetector, TableAndFields) {
    const SecretDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.secret");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::secret});
    EXPECT_EQ(detector.known().size(), 15u);
    EXPECT_EQ(SecretDetector::passwordKeys().size(), 9u);
    EXPECT_EQ(SecretDetector::placeholderValues().size(), 6u);
}

// Three rows search only where a match can start; a plain search must agree on any text.
TEST(SecretDetector, GuidedRowsFindWhatAPlainSearchFinds) {
    const SecretDetector detector;
    const struct {
        std::size_t row;
        std::vector<std::string> pieces;
    } rows[] = {
        {0,
         {"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----",
          "-----END PRIVATE KEY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----END PGP PRIVATE KEY BLOCK-----",
          "-----BEGIN ", "-----END ", "PRIVATE KEY", "RSA ", "\n", "x", "-", " "}},
        {12, {"eyJabcdefghij", "eyJabcdefghij.", ".eyJabcdefghij", "abcdefghij", "eyJ", "-", "_", ".", " ", "é"}},
        {14, {"http://", "user:", "pw1@", "a.b", "+", "-", ":", "@", "/", " ", "user", "x://u:pwd@", "é"}},
    };
    std::mt19937 random(99);
    for (const auto& [row, pieces] : rows) {
        const SecretDetector::Known& known = detector.known()[row];
        const Pattern plainPattern(known.pattern.expression());
        const auto group = static_cast<std::size_t>(known.group);
        std::size_t found = 0;
        for (int round = 0; round < 1000; ++round) {
            std::string sample;
            const int count = 1 + static_cast<int>(random() % 30);
            for (int i = 0; i < count; ++i) sample += pieces[random() % pieces.size()];
            const std::u16string input = u(sample);
            std::vector<Span> plain, guided;
            for (const auto& m : plainPattern.allMatches(input))
                if (m.participated(group)) plain.push_back(m.group(group));
            for (const auto& d : detector.detect(input))
                if (d.detail == known.detail && d.strength == DetectionStrength::validated) guided.push_back(d.span);
            ASSERT_EQ(guided, plain) << sample << " / " << unicode::toUtf8(known.detail);
            found += plain.size();
        }
        EXPECT_GT(found, 100u) << unicode::toUtf8(known.detail);
    }
}

// A row is skipped for a text shorter than its shortest match, and the assigned values for a text
// with no ':', '=' or "is": each shortest match alone must still be found, and lines of them, of
// near misses and of the word "is" in its case variants must give what plain searches give.
TEST(SecretDetector, ShortcutsBySizeAndSeparatorFindWhatPlainSearchesFind) {
    const SecretDetector detector;
    const std::vector<std::string> shortest = {
        "-----BEGIN PRIVATE KEY----------END PRIVATE KEY-----",
        "AKIA" + run(kUpperDigits, 16),
        "github_pat_" + run(kAlnum, 22),
        "glpat-" + run(kAlnum, 20),
        "xoxb-" + run(kAlnum, 10),
        "https://hooks.slack.com/services/T",
        "sk_live_" + run(kAlnum, 16),
        "sk-ant-" + run(kAlnum, 20),
        "sk-" + run(kAlnum, 20),
        "AIza" + run(kBase64URL, 35),
        "SG." + run(kBase64URL, 22) + "." + run(kBase64URL, 43),
        "SK" + run("0123456789abcdef", 32),
        "eyJ" + run(kAlnum, 10) + ".eyJ" + run(kAlnum, 10) + "." + run(kAlnum, 10),
        "Bearer " + run(kAlnum, 20),
        "a://u:pwd@",
        "pwd:abcdef",
    };
    for (const std::string& text : shortest) EXPECT_FALSE(detector.detect(u(text)).empty()) << text;
    const std::vector<std::string> keys = {"token", "password", "API_KEY", "pwd", "secret", "Pa\u00DFwort", "this",
                                           "x", "Bearer", ""};
    const std::vector<std::string> separators = {" is ", " IS ", " iS ", " \u0131s ", " i\u017F ", "is", " =>", ": ",
                                                 "=", " ", "\n", "\u00E9"};
    const std::vector<std::string> values = {"Zx9kk22llQ", "abcdef", "qwertyuiop", run(kAlnum, 19), run(kAlnum, 20),
                                             "AKIA" + run(kUpperDigits, 15), "x", ""};
    std::mt19937 random(5);
    std::size_t found = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string sample;
        for (int i = 0, count = 1 + static_cast<int>(random() % 3); i < count; ++i)
            sample += keys[random() % keys.size()] + separators[random() % separators.size()] +
                      values[random() % values.size()] + separators[random() % separators.size()];
        const std::u16string input = u(sample);
        const auto fast = detector.detect(input);
        std::vector<Detection> plain;
        {
            guided::PlainSearchScope scope;
            plain = detector.detect(input);
        }
        ASSERT_EQ(fast, plain) << sample;
        found += fast.size();
    }
    EXPECT_GT(found, 300u);
}

// A key name is tried only where what follows its run of word units may lead to a separator:
// every key, next to near misses, before each kind of follower and at the text's start and end,
// must give what the plain search gives.
TEST(SecretDetector, KeysTriedByWhatFollowsThemFindWhatAPlainSearchFinds) {
    const SecretDetector detector;
    const std::vector<std::string> keys = {
        "token", "TOKEN", "tokens", "access-token", "auth_token", "author", "api-key", "ApiKey", "DB_PASSWORD",
        "secret_access_key", "has\u0142o", "HAS\u0141O", "haslo", "has", "mot de passe", "Mot de passe",
        "contrase\u00F1a", "pwd", "\u017Fecret", "Pa\u00DFwort", "tokentoken", "pwd-pwd"};
    const std::vector<std::string> followers = {
        "",   ":",      " = ",   "=>",   " is ",   " IS ", "is",   " isn't", " is", " i\u017F ", " \u0131s ",
        "\"", "\" : ", "'=",    " '=",  "\"'=",   "-",    "-:",   "_:",     "\u00A0:", "\t\n:", "\v=",
        " ghp_", "\u00E9", "\u2028=", " \"is", " is\u00E9", " is_"};
    const std::vector<std::string> values = {"Zx9kk22llQ", ""};
    std::size_t found = 0;
    for (const std::string& before : {"", "x ", "_", "a"})
        for (const std::string& key : keys)
            for (const std::string& follower : followers)
                for (const std::string& value : values) {
                    const std::u16string input = u(before + key + follower + value);
                    const auto fast = detector.detect(input);
                    std::vector<Detection> plain;
                    {
                        guided::PlainSearchScope scope;
                        plain = detector.detect(input);
                    }
                    ASSERT_EQ(fast, plain) << before + key + follower + value;
                    found += fast.size();
                }
    EXPECT_GT(found, 200u);
}

// What one read of a text tells (the units it holds, beside each other or not, and whether a unit
// may fold to ASCII) lets most texts skip a row or the assigned values. Texts where such a test is
// just met or just missed, alone and padded to either side of the length from which the read
// also notes which units stand side by side, must give what the plain searches give.
TEST(SecretDetector, TestsFromOneReadFindWhatPlainSearchesFind) {
    const SecretDetector detector;
    const std::string value = run(kAlnum, 20);
    const std::vector<std::string> texts = {
        // The word "is" in each case, beside word units or not, and spelled with units that fold.
        "token is " + value, "token IS " + value, "token iS " + value, "token Is " + value,
        "tokenis " + value, "token isZ" + value, "token i s " + value, "token si " + value,
        "token i\u017F " + value, "token \u0131s " + value, "Stra\u00DFe token " + value, "is token " + value,
        "token_is_" + value, "token: is", "pwd is abcdef", "pwd is abcde",
        // One separator and nothing else.
        "API_KEY=" + value, "API_KEY:" + value, "API_KEY;" + value, "API_KEY " + value,
        // Bearer tokens as long as the row needs and a unit short, in each case, and lacking a letter.
        "Bearer " + run(kAlnum, 20), "Bearer " + run(kAlnum, 19), "BEARER " + run(kAlnum, 20),
        "bEaReR " + run(kAlnum, 20), "Beaxex " + run(kAlnum, 20), "b e a r e r " + run(kAlnum, 20),
        // Literal rows whose units all occur, side by side or apart.
        "xoxb-" + run(kAlnum, 10), "x o xb-" + run(kAlnum, 10), "AKIA" + run(kUpperDigits, 16),
        "AKIA" + run(kUpperDigits, 15), "A K I A" + run(kUpperDigits, 16), "a://u:pwd@", "a://u:pw@",
        "eyJ" + run(kAlnum, 10) + ".eyJ" + run(kAlnum, 10) + "." + run(kAlnum, 10), "e y J" + run(kAlnum, 40),
    };
    std::vector<std::u16string> inputs;
    for (const std::string& text : texts) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{47}, std::size_t{48}, std::size_t{49}}) {
            std::u16string input = u(text);
            if (input.size() < length) input.insert(0, length - input.size(), u'.');
            inputs.push_back(std::move(input));
        }
    }
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, inputs), 60u);
}

}  // namespace
}  // namespace tarnwick
