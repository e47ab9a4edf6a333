#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detection/NetworkDetectors.hpp"
#include "tests/detection/DetectionExpectations.hpp"

using namespace tarnwick;
using tarnwick::testing::checkSummaries;

TEST(EmailDetector, Cases) {
    const EmailDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.email");
    EXPECT_EQ(detector.categories(), CategorySet{EntityCategory::email});
    checkSummaries(detector, EntityCategory::email,
          {
              {"Write to john.smith@mail.example.co.uk today", {"9+29 'john.smith@mail.example.co.uk' 0.99 validated"}},
              {"a@b.cd, x+tag@sub-domain.example.org", {"0+6 'a@b.cd' 0.99 validated", "8+28 'x+tag@sub-domain.example.org' 0.99 validated"}},
              {"zoë@exämple.de", {"0+14 'zoë@exämple.de' 0.99 validated"}},
              {".john@example.com", {}},       // the leading dot belongs to the match, which is dropped
              {"john.@example.com", {}},
              {"jo..hn@example.com", {}},
              {"john@example.abcdefghijklmnopqrstuvwxy", {}},  // 25-letter top-level label
              {"john@example.abcdefghijklmnopqrstuvwx", {"0+37 'john@example.abcdefghijklmnopqrstuvwx' 0.99 validated"}},
              {"john@example.com1", {}},
              {"john@example.com-x", {}},
              {"john@-example.com", {}},
              {"no at sign here.example.com", {}},
              {"", {}},
          });
}

TEST(URLDetector, Cases) {
    const URLDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.url");
    checkSummaries(detector, EntityCategory::url,
          {
              {"See https://example.com/path.", {"4+24 'https://example.com/path' 0.90 pattern"}},
              {"(see https://en.wikipedia.org/wiki/Foo_(bar)).",
               {"5+39 'https://en.wikipedia.org/wiki/Foo_(bar)' 0.90 pattern"}},
              {"(https://example.com/a).", {"1+21 'https://example.com/a' 0.90 pattern"}},  // no '(' inside
              {"go www.abc now", {}},                                                      // 7 units
              {"go www.abcd now", {"3+8 'www.abcd' 0.90 pattern"}},
              {"HTTPS://EXAMPLE.COM and WWW.Example.org", {"0+19 'HTTPS://EXAMPLE.COM' 0.90 pattern", "24+15 'WWW.Example.org' 0.90 pattern"}},
              {"<ftp://files.example.org/a>\"", {"1+25 'ftp://files.example.org/a' 0.90 pattern"}},
              {"link: http://x?!", {"6+8 'http://x' 0.90 pattern"}},
              {"xhttp://example.com", {}},
              {"plain text without links", {}},
          });
}

TEST(IPAddressDetector, Cases) {
    const IPAddressDetector detector;
    EXPECT_EQ(detector.identifier(), u"rules.ip");
    checkSummaries(detector, EntityCategory::ipAddress,
          {
              {"ip 192.168.1.10", {"3+12 '192.168.1.10' 0.90 pattern IPv4"}},
              {"300.1.1.1", {}},
              {"01.2.3.4", {}},
              {"1.2.3.4.5", {}},
              {"v1.2.3.4", {"1+7 '1.2.3.4' 0.90 pattern IPv4"}},
              {"9.9.9.9", {"0+7 '9.9.9.9' 0.90 pattern IPv4"}},  // no digit but the last one
              {"host 2001:db8::1 up", {"5+11 '2001:db8::1' 0.90 pattern IPv6"}},
              {"::", {}},
              {"at 12:30:45", {}},
              {"fe80::1%en0 down", {"0+11 'fe80::1%en0' 0.90 pattern IPv6"}},
              // An embedded dotted quad gives both addresses, IPv4 first; the IPv6 one is whole.
              {"::ffff:192.0.2.128", {"7+11 '192.0.2.128' 0.90 pattern IPv4", "0+18 '::ffff:192.0.2.128' 0.90 pattern IPv6"}},
              {"to 2001:db8::192.0.2.1.", {"13+9 '192.0.2.1' 0.90 pattern IPv4", "3+19 '2001:db8::192.0.2.1' 0.90 pattern IPv6"}},
              // A dotted tail that is no IPv4 address leaves the groups before it.
              {"::ffff:300.1.1.1", {"0+10 '::ffff:300' 0.90 pattern IPv6"}},
              {"v6 ::1 before 10.0.0.1", {"14+8 '10.0.0.1' 0.90 pattern IPv4", "3+3 '::1' 0.90 pattern IPv6"}},
          });
}

// IPv6 addresses are tried only within four hexadecimal digits before a colon that a second one
// follows as closely, and a text is searched for either kind only when it holds the units they need.
// Runs of hexadecimal digits one short of, at and one past four before a colon, lone and far-apart
// colons, non-hexadecimal letters, units beyond ASCII and texts that just lack a digit, a full stop
// or a second colon must give what the patterns alone give.
TEST(IPAddressDetector, TriedOnlyWhereAnAddressCanStart) {
    const IPAddressDetector detector;
    const char16_t* const texts[] = {
        u"abc:def:1", u"abcd:ef01::1", u"abcde:f::1", u"x 12345:6789:a", u"fe80::1%en0", u"::1", u"a::",
        u"g::1", u"G0:1:2", u"1:2", u"1: 2: 3", u"at 12:30:45", u"::ffff:192.0.2.128", u"2001:db8::1 and ::2",
        u"\u00E9a:b:c", u"a:\u00E9:b::1", u"\U0001D7D9:1::2", u"10.0.0.1", u"10 0 0 1", u"one.two.three",
        u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8:9", u":::", u"abcd:",
    };
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 8u);
}

// Links are tried only at word starts that begin like "http", "ftp://" or "www." in some letter
// case; the search must find what the pattern alone finds, with word characters of any script
// before, letters that case folding maps onto ASCII ones, and links back to back.
TEST(URLDetector, TriedOnlyWhereALinkCanStart) {
    const URLDetector detector;
    const char16_t* const texts[] = {
        u"see https://example.com/a", u"xhttps://example.com/a", u"_www.example.org/x", u"\u00E9www.example.org/x",
        u"HTTP://EXAMPLE.COM/X", u"Www.Example.org", u"hTtPs://a.example.com", u"FTP://files.example.com/a",
        u"ftp:/x.example.com", u"http:/example.com/a", u"(www.example.org/path)", u"1www.example.org",
        u"\u1E96ttp://example.com/a", u"\uFB00tp://example.com/a", u"w\u0301ww.example.org",
        u"https://a.example.com/x,https://b.example.com/y www.c.example.org",
    };
    EXPECT_GE(tarnwick::testing::expectSameAsPlainSearch(detector, texts), 8u);
}
