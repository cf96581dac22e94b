// The check of an address's form (--drop-invalid): the table of examples that the README shows,
// the quick check against the plain one of mailbox_reference.h, and reading only the address.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "filters/address_form.h"
#include "byte_text.h"
#include "text/code_page.h"
#include "mailbox_reference.h"

namespace sortwell {
namespace {

using test_text::Escaped;

// Runs IsPlausibleMailbox over one table of written examples, under both GBK and UTF-8. The table
// is first held against the README as undecoded text, so the two cannot drift apart. The other
// tests turn each example into bytes with Decode and take the expected answer for a code page from
// ExpectKept. From those bytes they check the example itself, its one-byte edits against the
// reference, and the example with more text behind it.
enum class Verdict { Kept, Dropped, KeptInGbkOnly, KeptInUtf8Only };

// A verdict for one code page means dropped in the other: KeptInGbkOnly gives true for Gbk and
// false for Utf8.
bool ExpectKept(Verdict v, CodePage cp) {
    return v == Verdict::Kept || (v == Verdict::KeptInGbkOnly && cp == CodePage::Gbk) ||
           (v == Verdict::KeptInUtf8Only && cp == CodePage::Utf8);
}

// As the README writes them: "\xHH" is the byte HH, "<TEXT*N>" is TEXT N times.
std::string Decode(std::string_view written) {
    std::string out;
    for (size_t i = 0; i < written.size();) {
        if (written[i] == '<') {
            // A '<' must open a complete group, since a missing star or count makes stoi throw.
            // The first '*' after it ends the text, so the repeated text cannot itself hold a star
            // or another group.
            const size_t star = written.find('*', i);
            const size_t close = written.find('>', star);
            // The text is decoded before it is repeated, so the count is of decoded text, not of
            // written characters: "<\xD5\xC5*32>" gives 64 bytes.
            const std::string body = Decode(written.substr(i + 1, star - i - 1));
            // In "<a*64>" the star is at 2 and the '>' at 5, so the two characters from 3 are read
            // as 64.
            const int times = std::stoi(std::string(written.substr(star + 1, close - star - 1)));
            for (int n = 0; n < times; ++n) out += body;
            i = close + 1;
        } else if (written.substr(i, 2) == "\\x" && i + 4 <= written.size() &&
                   std::isxdigit(static_cast<unsigned char>(written[i + 2])) &&
                   std::isxdigit(static_cast<unsigned char>(written[i + 3]))) {
            // Both digits were checked above, so stoi cannot throw here; "D5" becomes the byte
            // 213. A backslash that starts no such escape is copied as it stands by the branch
            // below, which is how the quoted local parts keep theirs.
            out += static_cast<char>(std::stoi(std::string(written.substr(i + 2, 2)), nullptr, 16));
            i += 4;
        } else {
            out += written[i++];
        }
    }
    return out;
}

struct FormCase {
    // Comparing this pointer with a std::string in EXPECT_EQ compares the text, not the address.
    const char* written;  // as in the README
    Verdict verdict;
};

constexpr Verdict K = Verdict::Kept;
constexpr Verdict D = Verdict::Dropped;
constexpr Verdict Gbk = Verdict::KeptInGbkOnly;
constexpr Verdict Utf8 = Verdict::KeptInUtf8Only;

// The README's table, row for row.
const FormCase kCases[] = {
    // What list owners find in their lists.
    {"john.smith@gmail.com", K},
    {"john.smith@gmail", D},
    {"ann@@qq.com", D},
    {"bob @163.com", D},
    {"bob@163.com\\x20", D},
    {".amy@x.com", D},
    {"amy.@x.com", D},
    {"a..my@x.com", D},
    {"tom@-x.com", D},
    {"tom@x-.com", D},
    {"tom@x--y.com", K},
    {"Zhang San", D},
    {"\\xD5\\xC5\\xC8\\xFD", D},
    {"@x.com", D},
    {"tom@", D},
    {"tom@.x.com", D},
    {"tom@x..com", D},
    {"tom@x.com.", D},
    {"tom@x_y.com", D},
    {"tom@x.123", D},
    {"tom@163.com1", K},
    {"tom@x.com,Tom", D},
    {"tom@x\\x09.com", D},
    {"tom@x.com\\x7F", D},
    // RFC 5321 and RFC 5322 (their examples and grammar).
    {"jdoe@one.test", K},
    {"john.q.public@example.com", K},
    {"\"Joe Q. Public\"@example.com", K},
    {"pete(his account)@silly.test", D},
    {"jdoe@machine.example", K},
    {"a\\x60b\\x7Cc{d}~^_=?/+*'&%$#!@x.com", K},
    {"user@[192.0.2.1]", K},
    {"user@[192.0.2.256]", D},
    {"user@[192.0.2]", D},
    {"user@[192.0.2.01]", D},
    {"user@[IPv6:2001:db8::1]", K},
    {"user@[ipv6:2001:DB8:0:0:0:0:0:1]", K},
    {"user@[IPv6:::ffff:192.0.2.1]", K},
    {"user@[IPv6:2001:db8::1::2]", D},
    {"user@[IPv6:1:2:3:4:5:6:7:8:9]", D},
    {"user@[2001:db8::1]", D},
    {"user@[x-tag:content]", D},
    {"user@192.0.2.1", D},
    // Quoted local parts (RFC 3696's examples among them).
    {"\"Abc@def\"@example.com", K},
    {"\"Fred Bloggs\"@example.com", K},
    {"\"Joe.\\\\Blow\"@example.com", K},
    {"\"a\\\"b\"@x.com", K},
    {"\"\"@x.com", K},
    {"\"a\"b@x.com", D},
    {"\"a\\\"@x.com", D},
    {"\"a\\x09b\"@x.com", D},
    {"Abc\\@def@example.com", D},
    {"Fred\\ Bloggs@example.com", D},
    {"customer/department=shipping@example.com", K},
    {"!def!xyz%abc@example.com", K},
    // RFC 6531: UTF-8 mailboxes.
    {"\\xE7\\x94\\xA8\\xE6\\x88\\xB7@\\xE4\\xBE\\x8B\\xE5\\xAD\\x90.\\xE5\\xB9\\xBF\\xE5\\x91\\x8A", K},
    {"D\\xC3\\xB6rte@S\\xC3\\xB6rensen.example.com", K},
    {"\\xE7\\x94\\xA8@x.com", Utf8},
    {"\"\\xE7\\x94\\xA8 \\xE6\\x88\\xB7\"@x.com", K},
    // GBK: a trail byte that reads as @ or \ belongs to its character.
    {"\\xD5\\xC5\\xC8\\xFD@\\xB9\\xAB\\xCB\\xBE.\\xD6\\xD0\\xB9\\xFA", K},
    {"\\xB0\\x40@x.com", Gbk},
    {"\\xB0\\x40x.com", Utf8},
    {"tom@\\xB0\\x5C.com", Gbk},
    {"\"\\xB0\\x5C\"@x.com", Gbk},
    // Lengths at their limits.
    {"<a*64>@x.com", K},
    {"<a*65>@x.com", D},
    {"\"<a*62>\"@x.com", K},
    {"\"<a*63>\"@x.com", D},
    {"<\\xD5\\xC5*32>@x.com", K},
    {"<\\xD5\\xC5*32>a@x.com", D},
    {"a@<b*63>.com", K},
    {"a@<b*64>.com", D},
    {"a@<b*63>.<c*63>.<d*63>.<e*60>", K},
    {"a@<b*63>.<c*63>.<d*63>.<e*61>", D},
    {"a@<b*63>.<c*63>.<d*63>.<e*62>", D},
    {"<a*64>@<b*63>.<c*63>.<d*61>", K},
    {"<a*64>@<b*63>.<c*63>.<d*62>", D},
};

// The wording must match exactly. An unknown one fails the test at once but still returns a
// verdict, so the row keeps its place and the later rows stay lined up with the table.
Verdict ReadVerdict(std::string_view text) {
    if (text == "kept") return Verdict::Kept;
    if (text == "dropped") return Verdict::Dropped;
    if (text == "kept in GBK, dropped in UTF-8") return Verdict::KeptInGbkOnly;
    if (text == "kept in UTF-8, dropped in GBK") return Verdict::KeptInUtf8Only;
    ADD_FAILURE() << "unknown verdict in the README: " << text;
    return Verdict::Dropped;
}

// Strips spaces alone, not tabs or carriage returns; a string of nothing but spaces comes back
// empty.
std::string Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

TEST(MailboxForm, ReadmeTableIsTheTestTable) {
    std::ifstream readme(SORTWELL_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::vector<std::pair<std::string, Verdict>> rows;
    bool inTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "<!-- mailbox-form-table -->") inTable = true;
        if (line == "<!-- /mailbox-form-table -->") inTable = false;
        // The table's heading and ruler lines lack the backtick after the bar and are passed over,
        // as are the two markers.
        if (!inTable || !line.starts_with("| `")) continue;
        // The address starts at 3, after the bar, space and backtick. For "| `tom@` | dropped |"
        // close is 7, so the address is the 4 characters from 3, and the verdict cell runs from 10
        // up to the bar at 19, with its spaces still to trim.
        const size_t close = line.find("` |", 3);
        ASSERT_NE(close, std::string::npos) << line;
        const size_t verdictEnd = line.find('|', close + 3);
        rows.emplace_back(line.substr(3, close - 3),
                          ReadVerdict(Trim(line.substr(close + 3, verdictEnd - close - 3))));
    }
    // This has to stop the test on a mismatch: the loop below counts by the README's rows and
    // would read past the end of kCases if there were more of them.
    ASSERT_EQ(rows.size(), std::size(kCases));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, kCases[i].written) << "row " << i + 1;
        EXPECT_EQ(rows[i].second, kCases[i].verdict) << "row " << i + 1 << ": " << rows[i].first;
    }
}

TEST(MailboxForm, Examples) {
    for (const FormCase& c : kCases) {
        const std::string address = Decode(c.written);
        for (const CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
            const bool kept = ExpectKept(c.verdict, cp);
            EXPECT_EQ(IsPlausibleMailbox(address, cp), kept)
                << c.written << " under " << CodePageName(cp);
            // The reference is held to the table too, so that agreeing with it in the next test
            // means something.
            EXPECT_EQ(reference::IsPlausibleMailbox(address, cp), kept)
                << "reference: " << c.written << " under " << CodePageName(cp);
        }
    }
}

// Bytes that change how an address is cut: the check must agree with the plain reading around
// every example.
constexpr char kEditByteList[] = "a1-.@\"\\[]: \t\x7F\x80\xB0\x40\xFE\xFF<\0";
// The length comes from sizeof, less one for the terminator, because the list ends in a zero byte
// of its own that a view built from the pointer alone would lose.
constexpr std::string_view kEditBytes{kEditByteList, sizeof kEditByteList - 1};

TEST(MailboxForm, AgreesWithTheReferenceAroundEveryExample) {
    size_t compared = 0;
    for (const FormCase& c : kCases) {
        const std::string address = Decode(c.written);
        std::vector<std::string> variants;
        // The index runs one past the last byte so that insertion also happens at the end;
        // removing and replacing need a byte at i. With 20 edit bytes, an address of n bytes gives
        // n removals, 20(n+1) insertions and 20n replacements: 184 variants for "tom@".
        for (size_t i = 0; i <= address.size(); ++i) {
            if (i < address.size()) variants.push_back(address.substr(0, i) + address.substr(i + 1));
            for (const char b : kEditBytes) {
                variants.push_back(address.substr(0, i) + b + address.substr(i));
                if (i < address.size()) {
                    std::string replaced = address;
                    replaced[i] = b;
                    variants.push_back(replaced);
                }
            }
        }
        for (const std::string& v : variants) {
            for (const CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
                // Stops at the first disagreement, where the escaped variant shows the exact
                // bytes.
                ASSERT_EQ(IsPlausibleMailbox(v, cp), reference::IsPlausibleMailbox(v, cp))
                    << Escaped(v) << " under " << CodePageName(cp);
                ++compared;
            }
        }
    }
    // Guards against a pass that compared next to nothing, as an emptied table or edit list would
    // give.
    EXPECT_GT(compared, 10000u);
}

// The address is a view into the line: what follows it is never looked at.
TEST(MailboxForm, LooksOnlyAtTheAddress) {
    for (const FormCase& c : kCases) {
        const std::string address = Decode(c.written);
        // Endings that could change the answer if they were read: "john.smith@gmail" is dropped,
        // but with ".com" behind it the line holds an address that the table keeps.
        for (const std::string_view after : {"@", ".com", "]", "\"@x.com", "\x40", ",Tom"}) {
            const std::string line = address + std::string(after);
            for (const CodePage cp : {CodePage::Gbk, CodePage::Utf8}) {
                // The view is cut from the longer line, so the extra bytes really do follow it in
                // memory; passing the address string itself would not show a read past the end.
                EXPECT_EQ(IsPlausibleMailbox(std::string_view(line).substr(0, address.size()), cp),
                          ExpectKept(c.verdict, cp))
                    << c.written << " followed by " << Escaped(after);
            }
        }
    }
}

}  // namespace
}  // namespace sortwell
