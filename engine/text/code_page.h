// The job's code page: which bytes start characters and which are letters.
// Bytes are never converted except for texts that a user types (ConvertTypedText).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sortwell {

enum class CodePage { Gbk, Utf8 };

// How a job picks its code page.
enum class EncodingChoice { Auto, Gbk, Utf8 };

const char* CodePageName(CodePage cp);  // "GBK" or "UTF-8", also the iconv name

// True when every byte sequence is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF). Pure ASCII is valid.
bool IsValidUtf8(std::string_view bytes);

// UTF-8 when every text is valid UTF-8, GBK otherwise.
CodePage DetectCodePage(std::span<const std::string_view> texts);

// Length in bytes of the character that starts at `pos` (1 or 2 for GBK; 1 to 4 for UTF-8,
// where a stray continuation byte is a character of its own).
inline size_t CharLength(std::string_view text, size_t pos, CodePage cp) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) return 1;
    size_t len = 1;
    if (cp == CodePage::Gbk) {
        len = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
        return pos + len <= text.size() ? len : text.size() - pos;
    }
    // UTF-8: a lead byte takes only the continuation bytes that really follow it.
    const size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    while (len < want && pos + len < text.size() &&
           (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80) {
        ++len;
    }
    return len;
}

// Lowers the single-byte letters A-Z of a text; bytes inside double-byte characters stay.
std::string LowerText(std::string_view text, CodePage cp);

// The same into `scratch`, for texts compared often: the text itself when it holds no
// capital letter.
std::string_view FoldCase(std::string_view text, CodePage cp, std::string& scratch);

// Equality of two texts with their single-byte letters A-Z lowered.
bool EqualFolded(std::string_view a, std::string_view b, CodePage cp);

// Converts a typed text from the user's encoding (an iconv name; empty means UTF-8) to the
// job's code page. nullopt when the code page cannot hold the text.
std::optional<std::string> ConvertTypedText(std::string_view text, const std::string& from,
                                            CodePage to);

// The encoding of texts typed on the command line: the locale's, UTF-8 when it names none.
std::string LocaleTextEncoding();

}  // namespace sortwell
