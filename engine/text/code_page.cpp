/*
 * Tells UTF-8 from GBK, and lowers or compares text without taking part of a wide character for a
 * letter. Only A to Z change, by adding 32, so a text keeps its length. The second byte of a GBK
 * character can have the value of a letter, so GBK text is walked by CharLength, while UTF-8 can
 * be folded byte by byte. Typed text is converted through iconv, and LocaleTextEncoding supplies
 * the name of the user's encoding.
 */
#include "text/code_page.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace sortwell {

const char* CodePageName(CodePage cp) { return cp == CodePage::Gbk ? "GBK" : "UTF-8"; }

namespace {

bool AllAscii8(const unsigned char* p) {
    // Copied because p may be unaligned. The mask keeps the top bit of each byte, so a single byte
    // of 0x80 or more makes the result nonzero.
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

std::string NormalizedEncodingName(std::string name) {
    std::string out;
    for (char c : name) {
        // Names that differ only in case, hyphens or underscores become equal: "utf-8" and "UTF_8"
        // both give "UTF8".
        if (c == '-' || c == '_') continue;
        out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (end - p >= 8 && AllAscii8(p)) {
            p += 8;
            continue;
        }
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        size_t len;
        uint32_t cp;
        // C0 and C1 could only start overlong forms, so they are refused by the range, and
        // two-byte characters need no overlong test below.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < len) return false;
        for (size_t i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // E0 80 80 gives 0, below 0x800 and so overlong; ED A0 80 gives 0xD800, a surrogate.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += len;
    }
    return true;
}

CodePage DetectCodePage(std::span<const std::string_view> texts) {
    for (auto t : texts) {
        // One failing text decides for all. GBK itself is not checked, and an empty list gives
        // UTF-8.
        if (!IsValidUtf8(t)) return CodePage::Gbk;
    }
    return CodePage::Utf8;
}

std::string LowerText(std::string_view text, CodePage cp) {
    std::string out(text);
    for (size_t pos = 0; pos < out.size();) {
        const size_t len = CharLength(out, pos, cp);
        if (len == 1 && out[pos] >= 'A' && out[pos] <= 'Z') out[pos] = char(out[pos] + 32);
        pos += len;
    }
    return out;
}

std::string_view FoldCase(std::string_view text, CodePage cp, std::string& scratch) {
    // In GBK this may stop at a trail byte that looks like a capital; that costs only a copy, as
    // the walk below leaves the byte alone. The view returned lasts no longer than the text or
    // scratch it points into.
    const auto capital = std::find_if(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (capital == text.end()) return text;
    scratch.assign(text);
    // In UTF-8 every byte below 0x80 is a character of its own; in GBK a trail byte may look
    // like a letter, so characters are walked.
    for (size_t pos = 0; pos < scratch.size();) {
        const size_t len = cp == CodePage::Utf8 ? 1 : CharLength(scratch, pos, cp);
        if (len == 1 && scratch[pos] >= 'A' && scratch[pos] <= 'Z') scratch[pos] = char(scratch[pos] + 32);
        pos += len;
    }
    return scratch;
}

bool EqualFolded(std::string_view a, std::string_view b, CodePage cp) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    for (size_t pos = 0; pos < a.size();) {
        // Every step so far matched characters of equal length, so pos starts a character in both
        // texts.
        const size_t len = cp == CodePage::Utf8 ? 1 : CharLength(a, pos, cp);
        if (len == 1) {
            // A double-byte character in b where a has a single byte differs after folding too.
            if (cp != CodePage::Utf8 && CharLength(b, pos, cp) != 1) return false;
            if (lower(a[pos]) != lower(b[pos])) return false;
        } else if (a.compare(pos, len, b, pos, len) != 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::optional<std::string> ConvertTypedText(std::string_view text, const std::string& from,
                                            CodePage to) {
    const std::string source = from.empty() ? "UTF-8" : from;
    if (NormalizedEncodingName(source) == NormalizedEncodingName(CodePageName(to)) ||
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return std::string(text);
    }
    iconv_t cd = iconv_open(CodePageName(to), source.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(text.size() * 4 + 8, '\0');
    std::string in(text);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // The second call, without input, writes whatever closing bytes a stateful encoding needs. The
    // output counts only when both calls succeed and no input is left.
    const bool ok = rc != static_cast<size_t>(-1) && inLeft == 0 &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    // iconv lowers outLeft as it writes: a text of 4 bytes gets a buffer of 24, and with 18 left
    // over the result is 6 bytes long.
    out.resize(out.size() - outLeft);
    return out;
}

std::string LocaleTextEncoding() {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied, because the next setlocale call may overwrite the string returned by this one.
    const std::string saved = previous ? previous : "C";
    const char* name = std::setlocale(LC_CTYPE, "");
    const std::string locale = name ? name : "C";
    // Read while the user's locale is in force, and copied before the former one is restored for
    // the rest of the process.
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    if (locale == "C" || locale == "POSIX" || codeset.empty()) return "UTF-8";
    return codeset;
}

}  // namespace sortwell
