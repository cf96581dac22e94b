// The mailbox form written the slow and plain way, rule by rule, on characters cut out first:
// what the quick check of address_form.h is compared with, by its tests and its fuzzer.
#pragma once

#include <arpa/inet.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/code_page.h"

namespace sortwell::reference {

using Chars = std::vector<std::string>;

// Each element is one whole character, so a Gbk trail byte equal to an ASCII sign, such as 0x5C or
// 0x40, stays inside its two-byte element and never compares equal to a backslash or an @ later.
// No byte is dropped or changed.
inline Chars CutCharacters(std::string_view text, CodePage cp) {
    Chars chars;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t width = 1;
        // A lead byte that is last in the text or has no valid trail is cut alone: 0x81 0x20 gives
        // two elements, 0x81 0x40 gives one.
        if (cp == CodePage::Gbk && lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) width = 2;
        }
        chars.emplace_back(text.substr(i, width));
        i += width;
    }
    return chars;
}

inline size_t ByteCount(const Chars& chars) {
    size_t n = 0;
    for (const std::string& c : chars) n += c.size();
    return n;
}

inline std::string Join(const Chars& chars) {
    std::string s;
    for (const std::string& c : chars) s += c;
    return s;
}

// Empty parts are kept, so "a..b" gives three parts and empty input gives one empty part. DotAtom
// and DomainName depend on this to refuse leading, trailing and doubled dots.
inline std::vector<Chars> SplitAt(const Chars& chars, const std::string& separator) {
    std::vector<Chars> parts(1);
    for (const std::string& c : chars) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

// The first byte is enough, since a two-byte character starts with 0x81 or above.
inline bool NonAscii(const std::string& c) { return static_cast<unsigned char>(c[0]) >= 0x80; }
inline bool OneOf(const std::string& c, std::string_view set) {
    return c.size() == 1 && set.find(c[0]) != std::string_view::npos;
}
inline bool LetterOrDigit(const std::string& c) {
    return OneOf(c, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}
inline bool PrintableAscii(const std::string& c) {
    // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
    // 0x7E).
    return c.size() == 1 && c[0] >= 0x20 && c[0] <= 0x7E;
}

inline bool DotAtom(const Chars& local) {
    for (const Chars& atom : SplitAt(local, ".")) {
        if (atom.empty()) return false;
        for (const std::string& c : atom) {
            if (!LetterOrDigit(c) && !NonAscii(c) && !OneOf(c, "!#$%&'*+-/=?^_`{|}~"))
                return false;
        }
    }
    return true;
}

// What lies between the quotes: printable ASCII but " and \, non-ASCII, or \ and printable ASCII.
inline bool QuotedContent(const Chars& inner) {
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == "\\") {
            // The backslash consumes the next character, so an escaped quote passes here, while a
            // backslash at the very end has nothing to escape and fails.
            if (i + 1 == inner.size() || !PrintableAscii(inner[i + 1])) return false;
            ++i;
        } else if (inner[i] == "\"") {
            return false;
        } else if (!PrintableAscii(inner[i]) && !NonAscii(inner[i])) {
            return false;
        }
    }
    return true;
}

inline bool LocalPart(const Chars& local) {
    // A lone quote is both front and back; the size test keeps the range below from running
    // backwards and leaves that quote to DotAtom, which refuses it. Two quotes with nothing
    // between them pass.
    if (local.size() >= 2 && local.front() == "\"" && local.back() == "\"")
        return QuotedContent(Chars(local.begin() + 1, local.end() - 1));
    return DotAtom(local);
}

inline bool DomainName(const Chars& domain) {
    const std::vector<Chars> labels = SplitAt(domain, ".");
    if (labels.size() < 2) return false;
    for (const Chars& label : labels) {
        // The empty test must come first, because front() and back() below need an element. The
        // limit is in bytes: 32 two-byte characters make 64 and fail.
        if (label.empty() || ByteCount(label) > 63) return false;
        if (label.front() == "-" || label.back() == "-") return false;
        for (const std::string& c : label) {
            if (!LetterOrDigit(c) && !NonAscii(c) && c != "-") return false;
        }
    }
    // One non-digit in the last label is enough: "a.1b" passes, "a.12" fails.
    for (const std::string& c : labels.back()) {
        if (!OneOf(c, "0123456789")) return true;
    }
    return false;
}

// The address literal's forms are those the C library reads as addresses.
inline bool AddressLiteral(const std::string& inner) {
    // Sized for an IPv6 address, the larger of the two; only the return value of inet_pton is
    // used.
    unsigned char buffer[16];
    const std::string tag = inner.substr(0, 5);
    std::string lowered;
    for (char c : tag) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    // A matching tag proves that inner has at least five characters, so substr(5) cannot throw.
    if (lowered == "ipv6:") return inet_pton(AF_INET6, inner.substr(5).c_str(), buffer) == 1;
    return inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

inline bool IsPlausibleMailbox(std::string_view address, CodePage cp) {
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        // Refusing NUL here also means that c_str() in AddressLiteral cannot end the text early.
        if (b < 0x20 || b == 0x7F) return false;  // tab and NUL among them
    }
    if (address.size() > 254) return false;
    const Chars chars = CutCharacters(address, cp);
    // A domain never holds an @, so the last one ends the local part.
    size_t at = chars.size();
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == "@") at = i;
    }
    if (at == chars.size()) return false;
    const Chars local(chars.begin(), chars.begin() + at);
    const Chars domain(chars.begin() + at + 1, chars.end());
    if (ByteCount(local) < 1 || ByteCount(local) > 64) return false;
    // A non-empty domain is what allows front() and back() below.
    if (ByteCount(domain) < 1 || ByteCount(domain) > 253) return false;
    if (!LocalPart(local)) return false;
    if (domain.front() == "[" && domain.back() == "]" && domain.size() >= 2)
        return AddressLiteral(Join(Chars(domain.begin() + 1, domain.end() - 1)));
    return DomainName(domain);
}

}  // namespace sortwell::reference
