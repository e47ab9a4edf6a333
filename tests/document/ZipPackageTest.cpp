/*
 * Tests reading, writing and refusing ZIP packages against archives assembled byte by byte. Small
 * encoders produce deflate streams, RawEntry holds what the headers will claim, and buildZip lays
 * out local headers, payloads, central directory and end record; since the claims are independent
 * of the payload, an archive can lie about its sizes. Written packages are checked twice, by
 * reading them back and by listZip, which parses the raw headers itself. The refusal tests compare
 * exact error texts and, for the zero bomb, also time and peak memory.
 */
#include "core/document/ZipPackage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// ---- Archive bytes built by hand, so the reader is tested on archives it did not write. ----

std::uint32_t crc32(const Bytes& data) {
    // Built once, on first use. Each entry is the effect of one byte value after eight shifts of
    // the reflected polynomial, so the loop below handles a byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; from zero they would leave the
    // register unchanged.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Deflate's bit order: fields least significant bit first, Huffman codes most significant first.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) put((value >> i) & 1);
    }
    void code(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
    }
    // Zero bits cost nothing to write: the buffer is zero-filled.
    void zeros(std::uint64_t count) {
        // Skips ahead without visiting each bit, which matters for the tens of millions of bits a
        // bomb needs. It relies on put only ever setting bits in bytes that start as zero.
        bit_ += count;
        out_.resize((bit_ + 7) / 8, 0);
    }
    // Call this last: the buffer moves out but the bit position stays, so a later put would index
    // into bytes that are gone.
    Bytes take() { return std::move(out_); }

private:
    void put(std::uint32_t bit) {
        if (bit_ % 8 == 0) out_.push_back(0);
        if (bit) out_[bit_ / 8] |= static_cast<std::uint8_t>(1u << (bit_ % 8));
        ++bit_;
    }
    Bytes out_;
    std::uint64_t bit_ = 0;
};

// One fixed-Huffman block of literals.
Bytes deflateLiterals(const Bytes& data) {
    BitWriter w;
    // The first bit marks the final block, the next two choose the fixed Huffman tables.
    w.bits(1, 1);
    w.bits(1, 2);
    for (std::uint8_t b : data) {
        // Fixed codes are 8 bits for values 0 to 143 and 9 bits from 144 up. The letter a (97)
        // becomes 0x30 + 97 = 0x91 in 8 bits.
        if (b < 144) w.code(0x30 + b, 8);
        else w.code(0x190 + (b - 144), 9);
    }
    // Seven zero bits are the end-of-block code, without which a decoder would run on past the
    // data.
    w.code(0, 7);
    return w.take();
}

// A dynamic block of one zero literal and then `repeats` copies of (length 258, distance 1),
// each coded in two bits: 1 + 258 * repeats zero bytes at deflate's best ratio.
Bytes deflateZeros(std::uint64_t repeats) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // The three counts are sent minus their smallest legal value: 286 literal and length codes, 2
    // distance codes and 18 code-length codes.
    w.bits(286 - 257, 5);
    w.bits(2 - 1, 5);
    w.bits(18 - 4, 4);
    // Code-length code lengths in their transmission order: 18 -> 1 bit, 1 and 2 -> 2 bits.
    const int order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order) w.bits(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    // Canonical code assignment goes by length, then symbol: 18 gets 0, symbol 1 gets 10 and
    // symbol 2 gets 11, hence the values 2 and 3 here.
    const auto length = [&](int n) { w.code(n == 1 ? 2 : 3, 2); };
    // Symbol 18 stands for 11 to 138 zero lengths, with the count less 11 in seven extra bits. A
    // longer gap needs several runs.
    const auto zeroRun = [&](int n) {
        w.code(0, 1);
        w.bits(n - 11, 7);
    };
    // Literal 0 and end-of-block get 2 bits, length code 285 gets 1; two 1-bit distance codes.
    length(2);
    // 138 + 117 = 255 skips literals 1 to 255, and the 28 below skips length codes 257 to 284.
    // With the coded ones that makes the 286 announced.
    zeroRun(138);
    zeroRun(117);
    length(2);
    zeroRun(28);
    length(1);
    length(1);
    length(1);
    w.code(2, 2);             // literal 0
    // Neither code has extra bits, so a copy is two zero bits for 258 bytes, about 1032 to 1. The
    // literal before it is needed because distance 1 must have a byte to copy.
    w.zeros(2 * repeats);     // code 285 ("0") and distance code 0 ("0")
    w.code(3, 2);             // end of block
    return w.take();
}

// The Unix mode sits in the upper 16 bits of the external attributes. The low 0x10 on directories
// is the DOS directory flag.
constexpr std::uint32_t unixFile = 0100644u << 16;
constexpr std::uint32_t unixDir = (0040755u << 16) | 0x10;
constexpr std::uint32_t unixLink = 0120777u << 16;

// Header values are taken as given and never checked against the payload, so a test can set a
// false size or CRC. The fields keep the order that the braced initialisers below depend on.
struct RawEntry {
    std::string name;
    std::uint16_t method = 0;
    Bytes payload;  // as stored in the archive
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint32_t external = unixFile;
    // The default date and time differ from those the writer must produce, so a timestamp copied
    // through from the source archive would be noticed.
    std::uint16_t time = 0x6000;  // 12:00:00
    std::uint16_t date = (19 << 9) | (7 << 5) | 4;  // 1999-07-04
};

RawEntry stored(std::string name, std::string_view content) {
    Bytes data = bytesOf(content);
    return {std::move(name), 0, data, crc32(data), data.size()};
}

RawEntry deflated(std::string name, std::string_view content) {
    Bytes data = bytesOf(content);
    return {std::move(name), 8, deflateLiterals(data), crc32(data), data.size()};
}

RawEntry directory(std::string name) { return {std::move(name), 0, {}, 0, 0, unixDir}; }

// A link is stored like a file whose content is the target path; only the mode tells them apart.
RawEntry symlink(std::string name, std::string_view target) {
    RawEntry e = stored(std::move(name), target);
    e.external = unixLink;
    return e;
}

void le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes buildZip(const std::vector<RawEntry>& entries) {
    Bytes out;
    Bytes central;
    for (const RawEntry& e : entries) {
        // Sizes that do not fit 32 bits move to a ZIP64 extra field, uncompressed size first, and
        // the ordinary fields hold 0xFFFFFFFF to point there.
        const bool big = e.size >= 0xFFFFFFFFu || e.payload.size() >= 0xFFFFFFFFu;
        Bytes extra;
        if (big) {
            le(extra, 1, 2);
            le(extra, 16, 2);
            le(extra, e.size, 8);
            le(extra, e.payload.size(), 8);
        }
        // Taken before the local header is appended, because the central record must point at that
        // header's first byte.
        const std::uint64_t offset = out.size();
        const auto header = [&](Bytes& h, bool isCentral) {
            le(h, isCentral ? 0x02014b50 : 0x04034b50, 4);
            // The upper byte 3 declares a Unix origin, which is what gives the upper half of the
            // external attributes its meaning as a mode.
            if (isCentral) le(h, (3 << 8) | 45, 2);
            le(h, big ? 45 : 20, 2);
            le(h, 0, 2);
            le(h, e.method, 2);
            le(h, e.time, 2);
            le(h, e.date, 2);
            le(h, e.crc, 4);
            le(h, big ? 0xFFFFFFFFu : e.payload.size(), 4);
            le(h, big ? 0xFFFFFFFFu : e.size, 4);
            le(h, e.name.size(), 2);
            le(h, extra.size(), 2);
            if (isCentral) {
                le(h, 0, 2);
                le(h, 0, 2);
                le(h, 0, 2);
                le(h, e.external, 4);
                le(h, offset, 4);
            }
            h.insert(h.end(), e.name.begin(), e.name.end());
            h.insert(h.end(), extra.begin(), extra.end());
        };
        header(out, false);
        out.insert(out.end(), e.payload.begin(), e.payload.end());
        header(central, true);
    }
    const std::uint64_t cdOffset = out.size();
    out.insert(out.end(), central.begin(), central.end());
    const std::uint64_t count = entries.size();
    // The plain end record counts entries in 16 bits. Larger archives get a ZIP64 end record and a
    // locator that gives its offset, both ahead of the plain record.
    if (count > 0xFFFF) {
        const std::uint64_t record = out.size();
        le(out, 0x06064b50, 4);
        // The record's size leaves out its first 12 bytes, the signature and this field itself: 56
        // - 12 = 44.
        le(out, 44, 8);
        le(out, 45, 2);
        le(out, 45, 2);
        le(out, 0, 4);
        le(out, 0, 4);
        le(out, count, 8);
        le(out, count, 8);
        le(out, central.size(), 8);
        le(out, cdOffset, 8);
        le(out, 0x07064b50, 4);
        le(out, 0, 4);
        le(out, record, 8);
        le(out, 1, 4);
    }
    le(out, 0x06054b50, 4);
    le(out, 0, 4);
    le(out, count > 0xFFFF ? 0xFFFF : count, 2);
    le(out, count > 0xFFFF ? 0xFFFF : count, 2);
    le(out, central.size(), 4);
    le(out, cdOffset, 4);
    le(out, 0, 2);
    return out;
}

// What a plain reader sees in an archive's central directory and local headers.
struct Listing {
    std::string name;
    std::uint16_t method, time, date, localMethod, localTime, localDate;
    std::uint64_t size;
    std::uint32_t external;
};

// Little-endian read, highest byte first into v. The checked at() throws on a bad offset, so a
// malformed archive cannot cause a read past the end.
std::uint64_t rd(const Bytes& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

std::vector<Listing> listZip(const Bytes& zip) {
    // Assumes an archive without a trailing comment, so the end record is exactly the last 22
    // bytes. Counts and offsets are read from the plain fields only; ZIP64 archives are outside
    // what this listing handles.
    const std::size_t eocd = zip.size() - 22;
    EXPECT_EQ(rd(zip, eocd, 4), 0x06054b50u);
    std::vector<Listing> list;
    std::size_t at = rd(zip, eocd + 16, 4);
    for (std::uint64_t i = 0, n = rd(zip, eocd + 10, 2); i < n; ++i) {
        EXPECT_EQ(rd(zip, at, 4), 0x02014b50u);
        const std::size_t nameLength = rd(zip, at + 28, 2);
        const std::size_t local = rd(zip, at + 42, 4);
        EXPECT_EQ(rd(zip, local, 4), 0x04034b50u);
        list.push_back({std::string(zip.begin() + at + 46, zip.begin() + at + 46 + nameLength),
                        static_cast<std::uint16_t>(rd(zip, at + 10, 2)), static_cast<std::uint16_t>(rd(zip, at + 12, 2)),
                        static_cast<std::uint16_t>(rd(zip, at + 14, 2)), static_cast<std::uint16_t>(rd(zip, local + 8, 2)),
                        static_cast<std::uint16_t>(rd(zip, local + 10, 2)), static_cast<std::uint16_t>(rd(zip, local + 12, 2)),
                        rd(zip, at + 24, 4), static_cast<std::uint32_t>(rd(zip, at + 38, 4))});
        // Central records are 46 fixed bytes followed by name, extra field and comment, so all
        // three lengths are needed to reach the next one.
        at += 46 + nameLength + rd(zip, at + 30, 2) + rd(zip, at + 32, 2);
    }
    return list;
}

// Returns the error's detail, or a marker if the archive opened, so that one comparison covers
// both outcomes. Exceptions of another type pass through and fail the test.
std::string readError(const Bytes& archive) {
    try {
        ZipPackage package(archive);
    } catch (const DocumentError& e) {
        EXPECT_EQ(e.kind(), DocumentError::Kind::unreadable);
        return e.payload();
    }
    return "(opened)";
}

const std::string xml = "<?xml version=\"1.0\"?><doc><p>Varu Smith, 12 Elm Road</p><p>Varu Smith</p></doc>";

// The order matters: tests refer to these entries by position, such as 1 for content.xml, and the
// table of expected methods follows it.
std::vector<RawEntry> officeLike() {
    return {stored("mimetype", "application/vnd.oasis.opendocument.text"),
            deflated("content.xml", xml),
            directory("Pictures/"),
            directory("Thumbnails"),  // a directory only by its Unix mode
            symlink("latest", "content.xml"),
            deflated("empty.xml", ""),
            stored("META-INF/manifest.xml", "<manifest/>")};
}

using Entry = ZipPackage::Entry;

// ---- Reading ----

TEST(ZipPackage, ReadsEveryEntryInDirectoryOrderWithItsKindAndMethod) {
    const ZipPackage package(buildZip(officeLike()));
    // Fields are path, data, whether it is a directory and whether it was deflated. The link keeps
    // its place in the list with no data, not even its target path.
    const std::vector<Entry> expected = {
        {"mimetype", bytesOf("application/vnd.oasis.opendocument.text"), false, false},
        {"content.xml", bytesOf(xml), false, true},
        {"Pictures/", {}, true, false},
        {"Thumbnails", {}, true, false},
        {"latest", {}, false, false},  // a symbolic link is not followed or kept
        {"empty.xml", {}, false, true},
        {"META-INF/manifest.xml", bytesOf("<manifest/>"), false, false},
    };
    EXPECT_EQ(package.entries, expected);
}

TEST(ZipPackage, LooksUpAndReplacesOnlyExactPaths) {
    ZipPackage package(buildZip(officeLike()));
    ASSERT_NE(package.dataAtPath("content.xml"), nullptr);
    EXPECT_EQ(*package.dataAtPath("content.xml"), bytesOf(xml));
    EXPECT_EQ(package.dataAtPath("Content.xml"), nullptr);
    EXPECT_EQ(package.dataAtPath("content.xml/"), nullptr);

    const std::vector<Entry> before = package.entries;
    package.replaceData(bytesOf("x"), "CONTENT.XML");
    // A path that differs only in case must neither replace content.xml nor add a new entry.
    EXPECT_EQ(package.entries, before);

    package.replaceData(bytesOf("<doc>[PERSON_1]</doc>"), "content.xml");
    std::vector<Entry> expected = before;
    expected[1].data = bytesOf("<doc>[PERSON_1]</doc>");
    EXPECT_EQ(package.entries, expected);
}

// ---- Writing ----

TEST(ZipPackage, WritesTheSameEntriesBackWithTheFixedDate) {
    ZipPackage package(buildZip(officeLike()));
    package.replaceData(bytesOf(std::string(100000, 'a')), "META-INF/manifest.xml");  // large but stored
    const Bytes written = package.write();

    const ZipPackage reread(written);
    EXPECT_EQ(reread.entries, package.entries);

    // DOS dates count years from 1980, so 40 with month 1 and day 1 is 1 January 2020.
    const std::uint16_t date2020 = (40 << 9) | (1 << 5) | 1;
    const std::vector<Listing> listing = listZip(written);
    ASSERT_EQ(listing.size(), package.entries.size());
    // The method follows how the entry was read and not its size: the last one stays stored even
    // with 100000 bytes.
    const std::uint16_t methods[] = {0, 8, 0, 0, 0, 8, 0};
    for (std::size_t i = 0; i < listing.size(); ++i) {
        SCOPED_TRACE(listing[i].name);
        const Entry& entry = package.entries[i];
        EXPECT_EQ(listing[i].name, entry.path);
        EXPECT_EQ(listing[i].method, methods[i]);
        EXPECT_EQ(listing[i].localMethod, methods[i]);
        EXPECT_EQ(listing[i].date, date2020);
        EXPECT_EQ(listing[i].time, 0);
        EXPECT_EQ(listing[i].localDate, date2020);
        EXPECT_EQ(listing[i].localTime, 0);
        EXPECT_EQ(listing[i].size, entry.data.size());
        // The mask leaves only the file type bits. The former link must come out as a regular
        // file, since it is no longer one in the package.
        EXPECT_EQ((listing[i].external >> 16) & 0170000, entry.isDirectory ? 0040000u : 0100000u);
    }
}

TEST(ZipPackage, WritesDirectoriesEmptyAndStoredWhateverTheirFields) {
    // The first entry contradicts itself, a directory with data and the deflate flag set. The
    // directory flag wins and the data is dropped.
    ZipPackage package;
    package.entries = {{"a/", bytesOf("ignored"), true, true}, {"a/b.txt", bytesOf("b"), false, true}};
    const Bytes written = package.write();
    const std::vector<Listing> listing = listZip(written);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].method, 0);
    EXPECT_EQ(listing[0].size, 0u);
    EXPECT_EQ(ZipPackage(written).entries,
              (std::vector<Entry>{{"a/", {}, true, false}, {"a/b.txt", bytesOf("b"), false, true}}));
}

TEST(ZipPackage, WritesAnEmptyPackageAsAnEmptyArchive) {
    const Bytes written = ZipPackage().write();
    // 22 bytes is an end record and nothing else.
    EXPECT_EQ(written.size(), 22u);
    EXPECT_TRUE(ZipPackage(written).entries.empty());
}

TEST(ZipPackage, FailsToWriteAnEntryTheArchiveCannotHold) {
    ZipPackage package;
    package.entries = {{"same.txt", bytesOf("1"), false, false}, {"same.txt", bytesOf("2"), false, false}};
    try {
        (void)package.write();
        FAIL() << "wrote two entries with one path";
    } catch (const DocumentError& e) {
        // The message must name the path that could not be added.
        EXPECT_EQ(e, DocumentError::renderFailed("could not write same.txt"));
    }
}

// ---- Refusing ----

Bytes flippedDataByte(std::vector<RawEntry> entries, std::size_t entry) {
    Bytes zip = buildZip(entries);
    std::size_t at = 0;
    // Skips whole entries: a local header is 30 bytes plus name and payload, and these small
    // entries have no extra field. The chosen payload must be longer than five bytes or the flip
    // would land beyond it.
    for (std::size_t i = 0; i < entry; ++i) at += 30 + entries[i].name.size() + entries[i].payload.size();
    zip[at + 30 + entries[entry].name.size() + 5] ^= 0x01;
    return zip;
}

TEST(ZipPackage, RefusesWhatIsNoPackageOrIsDamaged) {
    std::vector<RawEntry> twice = officeLike();
    twice.push_back(stored("content.xml", "second"));
    const Bytes good = buildZip(officeLike());
    // Cutting 30 bytes removes the whole 22-byte end record and 8 bytes of the directory, so no
    // directory can be located. The flipped bytes leave the structure intact and are found only
    // when the entry's data is read.
    const struct {
        const char* name;
        Bytes archive;
        std::string detail;
    } cases[] = {
        {"empty file", {}, "not a valid ZIP package"},
        {"plain text", bytesOf("Dear Varu Smith,\nplease find the report attached.\n"), "not a valid ZIP package"},
        {"cut short", Bytes(good.begin(), good.end() - 30), "not a valid ZIP package"},
        {"stored byte flipped", flippedDataByte(officeLike(), 0), "damaged entry mimetype"},
        {"deflated byte flipped", flippedDataByte(officeLike(), 1), "damaged entry content.xml"},
        {"duplicate path", buildZip(twice), "duplicate entry content.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.archive), c.detail);
    }
}

// Declared sizes alone decide these; the payload is never inflated.
RawEntry declared(std::string name, std::uint64_t size, std::size_t compressedSize) {
    return {std::move(name), 8, Bytes(compressedSize, 0), 0, size};
}

TEST(ZipPackage, RefusesEntriesAndArchivesBeyondTheMemoryLimits) {
    constexpr std::uint64_t MiB = 1 << 20;
    std::vector<RawEntry> parts;
    // Each part passes alone, at 500 MiB and a ratio of about 853, but five add up to 2500 MiB and
    // cross the total limit.
    for (int i = 0; i < 5; ++i) parts.push_back(declared("part" + std::to_string(i), 500 * MiB, 600 * 1024));
    std::vector<RawEntry> many;
    // The inclusive bound gives 100001 entries, one over the limit. It also exceeds 65535, so the
    // count must be read from the ZIP64 end record.
    for (int i = 0; i <= 100000; ++i) many.push_back(directory(std::to_string(i).append("/")));
    const struct {
        const char* name;
        std::vector<RawEntry> entries;
        std::string detail;
    } cases[] = {
        {"10 GB entry", {stored("ok", "ok"), declared("huge.bin", 10'000'000'000ull, 10'000'000)}, "too large when unpacked"},
        {"entry over 512 MiB", {declared("big.bin", 513 * MiB, 1 * MiB)}, "too large when unpacked"},
        {"ratio over 1000", {declared("dense.bin", 2 * MiB, 2 * MiB / 1001)}, "too large when unpacked"},
        {"compressed beyond the archive", {{"short.bin", 0, bytesOf("abc"), 0, 3}}, "(damaged)"},
        {"over 2 GiB in all", parts, "too large when unpacked"},
        {"over 100000 entries", many, "too many entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes zip = buildZip(c.entries);
        std::string detail = c.detail;
        if (detail == "(damaged)") {
            // Claim more compressed bytes than the whole archive has.
            const std::size_t central = zip.size() - 22 - (46 + 9);
            // Little-endian 0x7FFFFFFF: far beyond the archive, yet not 0xFFFFFFFF, which would
            // mean a ZIP64 size.
            zip[central + 20] = zip[central + 21] = zip[central + 22] = 0xFF;
            zip[central + 23] = 0x7F;
            detail = "damaged entry short.bin";
        }
        EXPECT_EQ(readError(zip), detail);
    }
}

// This is a high-water mark for the whole process and never falls, so a difference shows only
// growth past the earlier peak. Linux reports it in KiB.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ZipPackage, RefusesA10GBZeroBombQuicklyWithBoundedMemory) {
    // The generator is sound: half a MiB of zeros inflates and passes its CRC.
    const std::uint64_t smallRepeats = 2032;
    const Bytes zeros(1 + 258 * smallRepeats, 0);
    const ZipPackage fine(buildZip({{"zeros.bin", 8, deflateZeros(smallRepeats), crc32(zeros), zeros.size()}}));
    ASSERT_EQ(fine.entries.size(), 1u);
    EXPECT_EQ(fine.entries[0].data, zeros);

    // Rounds down to 38,759,689 copies, or 9,999,999,763 bytes with the first literal. At two bits
    // a copy the stream is only about 9.7 MB.
    const std::uint64_t repeats = 10'000'000'000ull / 258;
    const Bytes stream = deflateZeros(repeats);
    ASSERT_LT(stream.size(), 12'000'000u);
    const struct {
        const char* name;
        std::uint64_t size;
        const char* error;
    } claims[] = {
        {"honest size", 1 + 258 * repeats, "too large when unpacked"},
        // Small enough to pass every check on the directory; inflating finds more than it said.
        {"lying size", 1 << 20, "damaged entry zeros.bin"},
    };
    for (const auto& [name, size, error] : claims) {
        SCOPED_TRACE(name);
        const Bytes bomb = buildZip({{"zeros.bin", 8, stream, 0, size}});
        // Taken after the archive is built, so that its own buffers are not charged to the reader.
        const long peakBefore = peakResidentKiB();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readError(bomb), error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // At most 128 MiB of growth, far below the 10 GB that full inflation would need.
        EXPECT_LT(peakResidentKiB() - peakBefore, 128 * 1024);
    }
}

// A few hundred random, truncated and bit-flipped inputs: each opens or fails cleanly.
TEST(ZipPackage, SurvivesArbitraryBytes) {
    ZipPackage package(buildZip(officeLike()));
    const Bytes good = package.write();
    // The fixed seed makes each run use the same inputs, so a failure can be repeated.
    std::mt19937 random(20200101);
    std::vector<Bytes> inputs;
    // Prefixes at even steps, starting with the empty input; the added 1 keeps the step from being
    // zero.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 150) inputs.emplace_back(good.begin(), good.begin() + cut);
    for (int i = 0; i < 150; ++i) {
        Bytes flipped = good;
        // One to four changes per copy. The mask lies in 1 to 255, since XOR with 0 would change
        // nothing.
        for (int k = 0; k < 1 + i % 4; ++k) flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        inputs.push_back(std::move(flipped));
    }
    for (int i = 0; i < 100; ++i) {
        Bytes noise(random() % 600);
        for (auto& b : noise) b = static_cast<std::uint8_t>(random());
        // Half the noise starts with a local header signature, to get past a check of the first
        // bytes. The size test keeps the copy inside short buffers.
        if (i % 2 == 0 && noise.size() >= 4) std::memcpy(noise.data(), "PK\x03\x04", 4);
        // An end record pointing into the noise.
        if (i % 3 == 0) noise.insert(noise.end(), good.end() - 22, good.end());
        inputs.push_back(std::move(noise));
    }
    ASSERT_GE(inputs.size(), 300u);
    const auto start = std::chrono::steady_clock::now();
    int opened = 0;
    for (const Bytes& input : inputs) {
        try {
            // Whatever opens must also survive being written. A DocumentError from either step is
            // an accepted outcome, while another exception ends the test as a failure.
            const ZipPackage read(input);
            (void)read.write();
            ++opened;
        } catch (const DocumentError&) {
        }
    }
    // If nothing opened, the write step would never have been tried and the test would prove less
    // than it seems to.
    EXPECT_GT(opened, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tarnwick
