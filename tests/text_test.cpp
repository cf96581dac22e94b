// Reading text-mode lines, cutting lines into fields, deriving file names from paths, and the
// byte rules of the two code pages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/block_parser.h"
#include "byte_text.h"
#include "text/code_page.h"
#include "text/mail_record.h"
#include "text/text_lines.h"

namespace sortwell {
namespace {

using namespace std::string_literals;
using test_text::Escaped;

const std::string kEof = "\x1A";
// A GBK double-byte character whose second byte is the letter 'A'.
const std::string kGbkTrailA = "\x81\x41";

std::vector<std::string> ReadLines(std::string_view fileBytes) {
    TextLines lines(CutAtEndOfFile(fileBytes));
    std::vector<std::string> out;
    for (std::string_view line; lines.Next(line);) out.emplace_back(line);
    return out;
}

// The lines as a job reads them: one summary pass, then lines with their address lengths.
std::vector<std::string> ReadSummarized(std::string_view fileBytes) {
    const TextSummary summary = SummarizeText(fileBytes);
    TextLines lines(summary.text, summary.hasNul);
    std::vector<std::string> out;
    std::string_view line;
    size_t addressLength = 0;
    while (lines.Next(line, addressLength)) {
        EXPECT_EQ(addressLength, AddressLength(line)) << Escaped(line);
        out.emplace_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text-mode lines

struct LinesCase {
    std::string data;
    std::vector<std::string> lines;
};

TEST(TextLinesTest, SplitsLikeATextModeStream) {
    const std::vector<LinesCase> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb\n\n", {"a", "b", ""}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"\na", {"", "a"}},
        // CR LF is one line end; any other CR is a byte of the line.
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\rb\nc", {"a\rb", "c"}},
        {"a\r", {"a\r"}},
        {"\r", {"\r"}},
        {"a\r\r\n", {"a\r"}},
        {"\ra\r\n", {"\ra"}},
        // 0x1A ends the file.
        {"a\nb" + kEof + "c\nd\n", {"a", "b"}},
        {kEof + "abc\n", {}},
        {"a\n" + kEof + "b", {"a"}},
        {"a\r" + kEof + "\nb", {"a\r"}},
        // NUL ends the text of its line only.
        {"a\0b\nc"s, {"a", "c"}},
        {"\0abc\nd"s, {"", "d"}},
        {"a\0b\r\nc"s, {"a", "c"}},
        {"a\0\nb\0"s, {"a", "b"}},
        {"a\0\r\n"s, {"a"}},
        {"x\0"s + kEof + "y\nz", {"x"}},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(Escaped(c.data));
        EXPECT_EQ(ReadLines(c.data), c.lines);
        EXPECT_EQ(CountLines(CutAtEndOfFile(c.data)), c.lines.size());
        EXPECT_EQ(ReadSummarized(c.data), c.lines);
    }
}

// The one-pass summary and the line scanner work on blocks of 16 bytes, and the summary
// adds up its counts every 255 blocks: lines, commas, NULs and 0x1A bytes placed around
// those edges must read exactly as a byte-by-byte reading does.
TEST(TextLinesTest, BlockEdgesDoNotChangeWhatIsRead) {
    std::vector<std::string> datas;
    for (size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 33, 4079, 4080, 4081, 5000}) {
        std::string base;
        for (int i = 0; base.size() < at + 40; ++i)
            base += "user" + std::to_string(i) + "@x.com,Name\r\n";
        for (char mark : {'\n', ',', '\0', '\x1A', '\r'}) {
            std::string data = base;
            data[at] = mark;
            datas.push_back(data);
        }
        datas.push_back(std::string(at, 'a') + ",b,c\nd");  // a long first field
        datas.push_back(std::string(at, 'a') + "\n,b");     // the comma comes after the LF
    }
    for (const std::string& data : datas) {
        SCOPED_TRACE(Escaped(data.substr(0, 48)));
        // A plain reading: split at LF, drop the CR before it, stop at 0x1A, cut at NUL.
        std::vector<std::string> expected;
        const std::string text = data.substr(0, data.find('\x1A'));
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            std::string line =
                text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
            if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
            expected.push_back(line.substr(0, line.find('\0')));
            start = lf == std::string::npos ? text.size() : lf + 1;
        }
        EXPECT_EQ(ReadSummarized(data), expected);
        EXPECT_EQ(SummarizeText(data).lines, expected.size());
        EXPECT_EQ(SummarizeText(data).hasNul, text.find('\0') != std::string::npos);
    }
}

TEST(TextLinesTest, CrLfFileReadsLikeLfFile) {
    const std::vector<std::string> lfFiles = {
        "a@qq.com,Name,123\nb@163.com\n",
        "one\n\ntwo\n\n",
        "last line without end\nx",
        "\n\n\n",
    };
    for (const std::string& lf : lfFiles) {
        std::string crlf;
        for (const char c : lf) crlf += c == '\n' ? "\r\n" : std::string(1, c);
        SCOPED_TRACE(Escaped(crlf));
        EXPECT_EQ(ReadLines(crlf), ReadLines(lf));
        EXPECT_EQ(CountLines(crlf), CountLines(lf));
    }
}

TEST(TextLinesTest, CutAtEndOfFileKeepsBytesBeforeFirst1A) {
    EXPECT_EQ(CutAtEndOfFile("abc"), "abc");
    EXPECT_EQ(CutAtEndOfFile("ab" + kEof + "c" + kEof), "ab");
    EXPECT_EQ(CutAtEndOfFile(kEof), "");
    EXPECT_EQ(CutAtEndOfFile(""), "");
}

// ---------------------------------------------------------------------------------------------
// Fields

struct FieldsCase {
    std::string line;
    std::vector<std::string> fields;
    std::string address, name, contact;
};

// The streamed job's lines for the address layout: each line's first field and CR LF, the
// same wherever a line falls in its block (the block is scanned 64 bytes at a time, and a line
// longer than that, or near the block's end, takes another way).
TEST(TextLinesTest, AddressLinesOfABlockMatchTheLinesRead) {
    const std::vector<std::string> cases = {
        "a@b.c,name,contact\r\nx@y\r\n",
        "a\rb,c\nab\r\r\n\r\n\n\n\n",       // lone CRs stay; CR LF ends a line
        "no-end-of-line",
        "ends-with-cr\r",                         // a CR without LF stays in the last line
        ",starts-with-comma\n,\n,,\n",
        "a-long-address-" + std::string(60, 'x') + "@example.com,name\r\nnext\n",
        "a-long-line-without-comma-" + std::string(80, 'y') + "\r\nshort,z\n",
        "short,then-a-long-field-" + std::string(90, 'z') + "\nafter\n",
        kGbkTrailA + "\xB0\xA1@example.com,\xD5\xC5\xC8\xFD\r\n" + kGbkTrailA + "\n",
        "cr-before-comma\r,field\r\n",
        "a NUL\0ends the text,x\r\nof its line only\n"s,
    };
    // Lines of every length from 0 to 70, with and without fields, around each case.
    std::string filler;
    for (size_t n = 0; n <= 70; ++n) {
        filler += std::string(n, static_cast<char>('a' + n % 26));
        filler += n % 3 == 0 ? ",f\r\n" : (n % 3 == 1 ? "\r\n" : "\n");
    }
    for (const std::string& c : cases) {
        for (const std::string& text : {c, filler + c, filler.substr(0, 37) + c, c + "\n" + filler}) {
            std::string expected;
            for (const std::string& line : ReadLines(text)) {
                expected += line.substr(0, AddressLength(line)) + "\r\n";
            }
            auto bytes = std::make_shared<ByteBlock>(text.size());
            std::memcpy(bytes->data(), text.data(), text.size());
            bytes->SetSize(text.size());
            InputChunk chunk;
            chunk.bytes = bytes;
            BlockRules rules;
            rules.layout = Layout::Address;
            const FormattedBlock out = FormatBlock(chunk, rules);
            EXPECT_EQ(Escaped(out.lines.View()), Escaped(expected)) << Escaped(text);
            EXPECT_EQ(out.count, ReadLines(text).size()) << Escaped(text);
        }
    }
}

TEST(FieldsTest, CutsAtEveryCommaOnly) {
    const std::vector<FieldsCase> cases = {
        {"a@qq.com", {"a@qq.com"}, "a@qq.com", "", ""},
        {"a@qq.com,Name", {"a@qq.com", "Name"}, "a@qq.com", "Name", ""},
        {"a@qq.com,Name,Contact", {"a@qq.com", "Name", "Contact"}, "a@qq.com", "Name", "Contact"},
        {"a,b,c,d,e", {"a", "b", "c", "d", "e"}, "a", "b", "c"},
        {"a,,c", {"a", "", "c"}, "a", "", "c"},
        {",n,c", {"", "n", "c"}, "", "n", "c"},
        {"a,", {"a", ""}, "a", "", ""},
        {",,,", {"", "", "", ""}, "", "", ""},
        {"", {""}, "", "", ""},
        {" a@qq.com , N ", {" a@qq.com ", " N "}, " a@qq.com ", " N ", ""},
        // The GBK full-width comma (A3 AC), semicolon, tab and space are ordinary bytes.
        {"a@qq.com\xA3\xACName", {"a@qq.com\xA3\xACName"}, "a@qq.com\xA3\xACName", "", ""},
        {"a@qq.com;Name\tC D", {"a@qq.com;Name\tC D"}, "a@qq.com;Name\tC D", "", ""},
        // Quotes do not protect a comma.
        {"\"a,b\",c", {"\"a", "b\"", "c"}, "\"a", "b\"", "c"},
    };
    for (const FieldsCase& c : cases) {
        SCOPED_TRACE(Escaped(c.line));
        std::vector<std::string_view> fields = {"left over from an earlier line"};
        SplitFields(c.line, fields);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);

        const MailRecord record = MakeMailRecord(c.line);
        EXPECT_EQ(record.address, c.address);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.contact, c.contact);
        EXPECT_EQ(AddressLength(c.line), c.address.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Paths and output file names

struct PathCase {
    std::string path;
    std::string baseName;
    std::string folder;
};

TEST(PathTest, BaseNameAndFolder) {
    const std::vector<PathCase> cases = {
        {"C:\\lists\\a.txt", "a", "C:\\lists\\"},
        {"C:\\lists\\a.b.txt", "a", "C:\\lists\\"},
        {"/x/y/list", "", "/x/y/"},
        {"/x/.hidden.txt", "", "/x/"},
        {"data.old.txt", "data", ""},
        {"/a.b/c", "", "/a.b/"},
        {"C:\\a.b\\c", "", "C:\\a.b\\"},
        {"D:/mixed\\dir/x.txt", "x", "D:/mixed\\dir/"},
        {"/x/dir\\name.txt", "name", "/x/dir\\"},
        {"C:\\dir\\", "", "C:\\dir\\"},
        {"", "", ""},
        {"/lists/\xC3\xFB\xB5\xA5.txt", "\xC3\xFB\xB5\xA5", "/lists/"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(Escaped(c.path));
        EXPECT_EQ(ExtractBaseName(c.path), c.baseName);
        EXPECT_EQ(FolderPart(c.path), c.folder);
        EXPECT_EQ(DisplayName(c.path), c.baseName + ".txt");
    }
}

struct OutputNameCase {
    std::string path;
    int index;
    std::string expected;
};

TEST(PathTest, OutputFileNames) {
    const std::string longBase(300, 'b');
    const std::vector<OutputNameCase> cases = {
        {"D:\\data\\list.txt", 0, "D:\\data\\list.txt"},
        {"/tmp/out/noext", 0, "/tmp/out/noext"},
        {"D:\\data\\list.txt", 2, "D:\\data\\list2.txt"},
        {"D:\\data\\a.b.csv", 1, "D:\\data\\a1.txt"},
        // Without a dot the whole name is the base; a leading dot belongs to the name.
        {"/tmp/out/noext", 3, "/tmp/out/noext3.txt"},
        {"list", 1, "list1.txt"},
        {"/o/.hidden.txt", 1, "/o/.hidden1.txt"},
        {"/o/.hidden", 2, "/o/.hidden2.txt"},
        {"/o.d/x", 1, "/o.d/x1.txt"},
        {"/tmp/out/list.txt", 12, "/tmp/out/list12.txt"},
        {"list.txt", 1, "list1.txt"},
        {"/o/" + longBase + ".txt", 5, "/o/" + longBase + "5.txt"},
    };
    for (const OutputNameCase& c : cases) {
        SCOPED_TRACE(c.path + " #" + std::to_string(c.index));
        EXPECT_EQ(OutputFileName(c.path, c.index), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Code pages

// "中文" in each encoding.
const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";

TEST(CodePageTest, Utf8Validation) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii address@qq.com", true},
        {kChineseUtf8, true},
        {"\xC2\x80", true},
        {"\xE0\xA0\x80", true},  // U+0800, the first three-byte value
        {"\xEF\xBF\xBF", true},
        {"\xF0\x9F\x98\x80", true},        // U+1F600
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
        {"abcdefg" + kChineseUtf8, true},  // a character across an eight-byte step
        {"0123456789abcdef" + kChineseUtf8 + "xyz", true},
        // Overlongs.
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xF0\x80\x80\xAF", false},
        // Surrogates and values past U+10FFFF.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        // Truncated sequences and stray continuation bytes.
        {"\xC2", false},
        {"\xE4\xB8", false},
        {"\xF0\x9F\x98", false},
        {"\x80", false},
        {"a\xBFz", false},
        {"\xE4\xB8z", false},
        {kChineseGbk, false},
        // Invalid bytes after runs of ASCII.
        {"abcdefgh\xC0\xAF", false},
        {"0123456789abcde\xFF", false},
        {"abcdefghijklmnop\x80", false},
        {"abcdefgh\xE4\xB8", false},
    };
    for (const auto& [bytes, valid] : cases) {
        SCOPED_TRACE(Escaped(bytes));
        EXPECT_EQ(IsValidUtf8(bytes), valid);
    }
}

TEST(CodePageTest, DetectCodePage) {
    struct Case {
        std::vector<std::string_view> texts;
        CodePage expected;
    };
    const std::vector<Case> cases = {
        {{}, CodePage::Utf8},
        {{"a@qq.com\nb@163.com\n"}, CodePage::Utf8},
        {{"a@qq.com", kChineseUtf8}, CodePage::Utf8},
        {{"a@qq.com", kChineseGbk}, CodePage::Gbk},
        {{kChineseGbk, kChineseUtf8}, CodePage::Gbk},
        {{kChineseUtf8, "x", kChineseGbk}, CodePage::Gbk},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DetectCodePage(cases[i].texts), cases[i].expected);
    }
}

TEST(CodePageTest, CharLength) {
    struct Case {
        std::string text;
        size_t pos;
        CodePage cp;
        size_t length;
    };
    const std::vector<Case> cases = {
        {"a", 0, CodePage::Gbk, 1},
        {"\x81\x40", 0, CodePage::Gbk, 2},
        {kGbkTrailA, 0, CodePage::Gbk, 2},
        {"\xFE\xFE", 0, CodePage::Gbk, 2},
        {kChineseGbk, 2, CodePage::Gbk, 2},
        {"\x80z", 0, CodePage::Gbk, 1},
        {"\xFFz", 0, CodePage::Gbk, 1},
        {"x\x81", 1, CodePage::Gbk, 1},  // a lead byte at the end of the text
        {"a", 0, CodePage::Utf8, 1},
        {"\xC3\xA9", 0, CodePage::Utf8, 2},
        {kChineseUtf8, 3, CodePage::Utf8, 3},
        {"\xF0\x9F\x98\x80", 0, CodePage::Utf8, 4},
        {kGbkTrailA, 0, CodePage::Utf8, 1},
        {"\xBF", 0, CodePage::Utf8, 1},
        {"\xE4\xB8", 0, CodePage::Utf8, 2},
        {"x\xF0\x9F", 1, CodePage::Utf8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.text) + " at " + std::to_string(c.pos) +
                     (c.cp == CodePage::Gbk ? " GBK" : " UTF-8"));
        EXPECT_EQ(CharLength(c.text, c.pos, c.cp), c.length);
    }
}

TEST(CodePageTest, LowerTextLowersSingleByteLettersOnly) {
    struct Case {
        std::string text;
        CodePage cp;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ABC@QQ.COM", CodePage::Gbk, "abc@qq.com"},
        {"ABC@QQ.COM", CodePage::Utf8, "abc@qq.com"},
        {"AZaz@[`", CodePage::Gbk, "azaz@[`"},
        // A GBK trail byte that looks like a capital letter stays; the next letter is lowered.
        {kGbkTrailA + "A", CodePage::Gbk, kGbkTrailA + "a"},
        {kChineseGbk + "X", CodePage::Gbk, kChineseGbk + "x"},
        {"\xA3\xC1", CodePage::Gbk, "\xA3\xC1"},  // full-width A
        // Under UTF-8 0x81 is a character of its own, so the 'A' after it is a letter.
        {kGbkTrailA, CodePage::Utf8, "\x81\x61"},
        {kChineseUtf8 + "ABC", CodePage::Utf8, kChineseUtf8 + "abc"},
        {"\xC3\x89", CodePage::Utf8, "\xC3\x89"},  // É is not lowered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.text) + (c.cp == CodePage::Gbk ? " GBK" : " UTF-8"));
        EXPECT_EQ(LowerText(c.text, c.cp), c.expected);
    }
}

TEST(CodePageTest, ConvertTypedText) {
    struct Case {
        std::string text;
        std::string from;
        CodePage to;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {kChineseUtf8, "", CodePage::Gbk, kChineseGbk},  // empty means UTF-8
        {kChineseUtf8, "UTF-8", CodePage::Gbk, kChineseGbk},
        {kChineseGbk, "GBK", CodePage::Utf8, kChineseUtf8},
        {"\xF0\x9F\x98\x80", "UTF-8", CodePage::Gbk, std::nullopt},
        {"test@qq.com", "UTF-8", CodePage::Gbk, "test@qq.com"},
        {"test@qq.com", "GBK", CodePage::Utf8, "test@qq.com"},
        {kChineseUtf8, "UTF-8", CodePage::Utf8, kChineseUtf8},
        {kChineseUtf8, "utf8", CodePage::Utf8, kChineseUtf8},
        {kChineseGbk, "gbk", CodePage::Gbk, kChineseGbk},
        // Bytes that are not text in the source encoding.
        {kChineseGbk, "UTF-8", CodePage::Gbk, std::nullopt},
        {"\xD6", "GBK", CodePage::Utf8, std::nullopt},
        {kChineseUtf8, "NO-SUCH-ENCODING", CodePage::Gbk, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Escaped(c.text) + " from " + c.from + " to " + CodePageName(c.to));
        EXPECT_EQ(ConvertTypedText(c.text, c.from, c.to), c.expected);
    }
}

}  // namespace
}  // namespace sortwell
