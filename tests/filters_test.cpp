// The two address filters: deleting addresses that contain a suffix text, and leaving out
// addresses listed in an exclusion file.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.h"
#include "text/code_page.h"
#include "filters/exclusion_list.h"
#include "io/file_io.h"
#include "filters/suffix_filter.h"

namespace sortwell {
namespace {

using namespace std::string_literals;
using test_text::Escaped;

const std::string kEof = "\x1A";

// ---------------------------------------------------------------------------------------------
// Suffix deletion

struct SuffixCase {
    std::string address;
    std::string suffix;
    bool dropped;
};

std::string Describe(const SuffixCase& c, CodePage cp) {
    return Escaped(c.address) + " with " + Escaped(c.suffix) + " under " + CodePageName(cp);
}

// Plain ASCII behaves the same under both code pages.
TEST(SuffixFilterTest, AsciiContainmentAfterFirstByte) {
    const std::vector<SuffixCase> cases = {
        {"a@qq.com", "qq.com", true},
        {"A@QQ.COM", "qq.com", true},
        {"a@qq.com", "QQ.COM", true},
        {"a@Qq.CoM", "qQ.cOm", true},
        // Found at position 0 only: kept.
        {"qq.com", "qq.com", false},
        {"qq.com.cn", "qq.com", false},
        {"qq.com@163.com", "qq.com", false},
        {"ab", "a", false},
        {"aba", "a", true},
        {"ba", "a", true},
        // Containment, not an ending.
        {"a@qq.com.cn", "qq.com", true},
        {"xqq.com@163.com", "qq.com", true},
        {"a@qqq.com", "qq.com", true},
        {"a@qq.co", "qq.com", false},
        // Empty texts and a suffix longer than the address.
        {"a@qq.com", "", false},
        {"", "a", false},
        {"", "", false},
        {"a@b", "xa@b", false},
        // A space is part of the suffix.
        {"a@qq.com", "qq.com 163.com", false},
        {"a@163.com", "qq.com 163.com", false},
        {"x@qq.com 163.com", "qq.com 163.com", true},
        {"a@qq.com", " qq.com", false},
    };
    for (const CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
        for (const SuffixCase& c : cases) {
            SCOPED_TRACE(Describe(c, cp));
            EXPECT_EQ(MatchesDeletedSuffix(c.address, c.suffix, cp), c.dropped);
        }
    }
}

// "中文" in each encoding.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kZhongGbk = "\xD6\xD0";
const std::string kChineseGbk = kZhongGbk + "\xCE\xC4";
// GBK double-byte characters whose second byte is the letter 'A' or 'a'.
const std::string kGbkTrailA = "\x81\x41";
const std::string kGbkTrailLowerA = "\x81\x61";

struct CodePageSuffixCase {
    std::string address;
    std::string suffix;
    bool droppedGbk;
    bool droppedUtf8;
};

// Under GBK a match must start on a lead or single byte, and the second byte of a double-byte
// character is never lowered. Under UTF-8 the same bytes are a stray byte 0x81 followed by
// ASCII.
TEST(SuffixFilterTest, CharacterBoundariesDependOnCodePage) {
    const std::vector<CodePageSuffixCase> cases = {
        {"x" + kGbkTrailLowerA + "bc", "abc", false, true},
        {"x" + kGbkTrailA + "bc", "abc", false, true},
        {"x" + kGbkTrailA + "bc", "Abc", false, true},
        {"x" + kGbkTrailA, kGbkTrailLowerA, false, true},
        {"x" + kGbkTrailA, kGbkTrailA, true, true},
        // A later occurrence on a boundary still counts.
        {"x" + kGbkTrailLowerA + "bcabc", "abc", true, true},
        {"x" + kGbkTrailA + "bcABC", "abc", true, true},
        // GBK Chinese characters: matches inside a character are not matches. Read as
        // UTF-8, D6 has no continuation byte after it, so D0 starts a character there.
        {kChineseGbk, "\xD0\xCE", false, true},
        {kChineseGbk, "\xCE\xC4", true, true},
        {kChineseGbk + "@QQ.COM", "qq.com", true, true},
        // Found at position 0 only, in an address with double-byte characters.
        {kZhongGbk + "@x", kZhongGbk, false, false},
        {"qq.com" + kZhongGbk, "qq.com", false, false},
        {"x\xA3\xC1", "\xA3\xE1", false, false},  // full-width letters keep their case
    };
    for (const CodePageSuffixCase& c : cases) {
        SCOPED_TRACE(Escaped(c.address) + " with " + Escaped(c.suffix));
        EXPECT_EQ(MatchesDeletedSuffix(c.address, c.suffix, CodePage::Gbk), c.droppedGbk);
        EXPECT_EQ(MatchesDeletedSuffix(c.address, c.suffix, CodePage::Utf8), c.droppedUtf8);
    }
}

TEST(SuffixFilterTest, Utf8ChineseSuffix) {
    const std::string wen = "\xE6\x96\x87";  // 文
    const std::vector<SuffixCase> cases = {
        {"x@" + kChineseUtf8 + ".com", kChineseUtf8, true},
        {kChineseUtf8 + "@x.com", kChineseUtf8, false},
        {kChineseUtf8, wen, true},
        {wen + "@x", wen, false},
        {"a" + kChineseUtf8 + "@X.COM", "@x.com", true},
    };
    for (const SuffixCase& c : cases) {
        SCOPED_TRACE(Describe(c, CodePage::Utf8));
        EXPECT_EQ(MatchesDeletedSuffix(c.address, c.suffix, CodePage::Utf8), c.dropped);
    }
}

// One matcher serves a whole job; answers must not depend on the addresses tested before.
TEST(SuffixFilterTest, ReusedMatcherAnswersEachAddressAlone) {
    const SuffixMatcher matcher("ABC", CodePage::Gbk);
    const std::vector<std::pair<std::string, bool>> sequence = {
        {kChineseGbk + kChineseGbk + "xabc", true},
        {"x" + kGbkTrailLowerA + "bc", false},
        {"xabc", true},
        {"x" + kGbkTrailLowerA + "bc", false},
        {kZhongGbk + "ab", false},
        {kZhongGbk + "abc", true},
        {"abc", false},
    };
    for (const auto& [address, dropped] : sequence) {
        SCOPED_TRACE(Escaped(address));
        EXPECT_EQ(matcher.Matches(address), dropped);
    }
}

// ---------------------------------------------------------------------------------------------
// Exclusion list

struct ExclusionCase {
    std::string address;
    bool excluded;
};

struct ExclusionFileCase {
    std::string name;
    std::string file;
    std::vector<ExclusionCase> checks;
    size_t entries;
};

TEST(ExclusionListTest, MatchesWholeLinesByteForByte) {
    const std::vector<ExclusionFileCase> cases = {
        {"exact bytes",
         "a@qq.com\nB@163.com\nspace@x.com \n",
         {{"a@qq.com", true},
          {"A@qq.com", false},
          {"B@163.com", true},
          {"b@163.com", false},
          {"space@x.com ", true},
          {"space@x.com", false},
          {"a@qq.co", false},
          {"a@qq.com\n", false},
          {"", false}},
         3},
        {"CR LF lines",
         "a@qq.com\r\nb@x\r\n",
         {{"a@qq.com", true}, {"a@qq.com\r", false}, {"b@x", true}, {"", false}},
         2},
        {"lone CR stays in the entry", "a\rb\n", {{"a\rb", true}, {"a", false}, {"b", false}}, 1},
        {"empty line in the middle", "a\n\nb\n", {{"", true}, {"a", true}, {"b", true}}, 3},
        {"empty CR LF line", "a\r\n\r\nb", {{"", true}, {"b", true}}, 3},
        {"two line ends at the end", "a\n\n", {{"", true}, {"a", true}}, 2},
        {"one line end at the end", "a\n", {{"", false}, {"a", true}}, 1},
        {"no line end at the end", "a\nb", {{"", false}, {"b", true}}, 2},
        {"empty file", "", {{"", false}, {"a", false}}, 0},
        {"end of file byte",
         "a\nb" + kEof + "c\nd\n",
         {{"a", true}, {"b", true}, {"c", false}, {"d", false}, {"b" + kEof + "c", false}},
         2},
        {"NUL ends an entry",
         "a\0junk\nb\n"s,
         {{"a", true}, {"junk", false}, {"a\0junk"s, false}, {"b", true}},
         2},
        {"GBK entry", kChineseGbk + "@x.com\n", {{kChineseGbk + "@x.com", true}}, 1},
        {"repeated entries", "a\nb\na\nA\r\na\n", {{"a", true}, {"A", true}}, 3},
        {"an address with a LF equals no run of entries",
         "a\nb\nc\n",
         {{"a\nb", false}, {"b\nc", false}, {"a\nb\nc", false}, {"c", true}},
         3},
    };
    for (const ExclusionFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = ExclusionList::FromBytes(c.file);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size(), c.entries);
        for (const ExclusionCase& check : c.checks) {
            SCOPED_TRACE(Escaped(check.address));
            EXPECT_EQ(list->Contains(check.address), check.excluded);
            EXPECT_EQ(IsExcludedAddress(list.get(), check.address), check.excluded);
        }
    }
}

// Enough entries that the index grows many times and entries share their first slots: every
// entry is found, and no address one byte longer or shorter than an entry is.
TEST(ExclusionListTest, ManyEntriesAreEachFoundAndNothingNextToThem) {
    std::string file;
    std::vector<std::string> entries;
    for (int i = 0; i < 200000; ++i) {
        entries.push_back("user" + std::to_string(i * 7919 % 1000003) + "@x.com");
        file += entries.back() + "\n";
    }
    const auto read = ExclusionList::FromBytes(file);
    ExclusionList built;
    for (const std::string& e : entries) built.Add(e);
    for (const ExclusionList* list : {read.get(), static_cast<const ExclusionList*>(&built)}) {
        ASSERT_EQ(list->size(), entries.size());
        size_t found = 0, near = 0;
        for (const std::string& e : entries) {
            found += list->Contains(e);
            near += list->Contains(e + "m") + list->Contains(e.substr(0, e.size() - 1));
        }
        EXPECT_EQ(found, entries.size());
        EXPECT_EQ(near, 0u);
    }
}

TEST(ExclusionListTest, MissingListExcludesNothing) {
    EXPECT_FALSE(IsExcludedAddress(nullptr, "a@qq.com"));
    EXPECT_FALSE(IsExcludedAddress(nullptr, ""));
}

class ExclusionFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("sortwell_exclusion_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

TEST_F(ExclusionFileTest, LoadsAFileAndRefusesWhatCannotBeOpened) {
    const auto path = folder_ / "exclude.txt";
    std::ofstream(path, std::ios::binary) << "a@qq.com\r\n\r\nb@163.com";
    const auto fs = PosixFileSystem();

    int error = -1;
    const auto list = ExclusionList::Load(*fs, path.string(), error);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(list->size(), 3u);
    EXPECT_TRUE(list->Contains("a@qq.com"));
    EXPECT_TRUE(list->Contains(""));
    EXPECT_TRUE(list->Contains("b@163.com"));

    // What cannot be opened says why.
    EXPECT_EQ(ExclusionList::Load(*fs, (folder_ / "missing.txt").string(), error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(ExclusionList::Load(*fs, folder_.string(), error), nullptr);
    EXPECT_EQ(error, EISDIR);
}

}  // namespace
}  // namespace sortwell

namespace sortwell {
namespace {

// Folding for --ignore-case: ASCII letters only, and never the trail byte of a GBK character.
TEST(FoldCaseTest, FoldsSingleByteLettersOnly) {
    struct Case {
        std::string a, b;
        CodePage cp;
        bool equal;
    } cases[] = {
        {"Alice@Example.COM", "alice@example.com", CodePage::Gbk, true},
        {"alice@example.com", "alice@example.con", CodePage::Gbk, false},
        {"a", "ab", CodePage::Utf8, false},
        // 81 41 is one GBK character whose trail byte reads "A": it is not a letter.
        {"x\x81\x41", "x\x81\x61", CodePage::Gbk, false},
        {"X\x81\x41", "x\x81\x41", CodePage::Gbk, true},
        // In UTF-8 the same bytes are a stray byte and a letter.
        {"x\x81\x41", "x\x81\x61", CodePage::Utf8, true},
        {"\xE6\x9D\x8E@QQ.com", "\xE6\x9D\x8E@qq.com", CodePage::Utf8, true},
        {"\xC0\xEE@QQ.com", "\xC0\xEE@qq.com", CodePage::Gbk, true},
        {"", "", CodePage::Gbk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(EqualFolded(c.a, c.b, c.cp), c.equal);
        EXPECT_EQ(EqualFolded(c.b, c.a, c.cp), c.equal);
        std::string sa, sb;
        EXPECT_EQ(FoldCase(c.a, c.cp, sa) == FoldCase(c.b, c.cp, sb), c.equal);
        EXPECT_EQ(std::string(FoldCase(c.a, c.cp, sa)), LowerText(c.a, c.cp));
    }
}

TEST(FoldCaseTest, FoldedExclusionListMatchesAnyCase) {
    const auto list = ExclusionList::FromBytes("Boss@Example.com\nx\x81\x41\n");
    const auto folded = list->Folded(CodePage::Gbk);
    EXPECT_TRUE(folded->Contains("boss@example.com"));
    EXPECT_FALSE(folded->Contains("Boss@Example.com"));  // lookups fold the address first
    EXPECT_TRUE(folded->Contains("x\x81\x41"));
    EXPECT_FALSE(folded->Contains("x\x81\x61"));
}

// An entry that keeps a lone CR at its end (before a NUL, or at the end of the file) keeps it
// when folded; found by fuzzing.
TEST(FoldCaseTest, FoldedEntriesKeepALoneCarriageReturn) {
    const auto list = ExclusionList::FromBytes(std::string("A@x\r\0tail\nB@y\r", 14));
    ASSERT_TRUE(list->Contains("A@x\r"));
    ASSERT_TRUE(list->Contains("B@y\r"));
    const auto folded = list->Folded(CodePage::Utf8);
    EXPECT_TRUE(folded->Contains("a@x\r"));
    EXPECT_TRUE(folded->Contains("b@y\r"));
}

}  // namespace
}  // namespace sortwell
