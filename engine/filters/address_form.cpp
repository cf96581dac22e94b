#include "address_form.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sortwell {

namespace {

using Byte = unsigned char;

// What a byte may be, one bit per place; the table keeps the loops to one load a byte.
enum : uint8_t {
    kAtom = 1,   // in a dot-atom local part
    kLabel = 2,  // in a domain label
    kDigit = 4,
    kQuoted = 8,  // in a quoted string as it stands (no escape needed)
    kHex = 16,
};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (int b = 0; b < 256; ++b) {
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool digit = b >= '0' && b <= '9';
        uint8_t v = 0;
        if (letter || digit || b >= 0x80) v |= kAtom | kLabel;
        if (digit) v |= kDigit;
        if ((b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') || b >= 0x80) v |= kQuoted;
        if (digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F')) v |= kHex;
        c[b] = v;
    }
    for (const char* p = "!#$%&'*+-/=?^_`{|}~"; *p; ++p) c[static_cast<Byte>(*p)] |= kAtom;
    c['-'] |= kLabel;
    return c;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

constexpr size_t kMaxAddress = 254;
constexpr size_t kMaxLocal = 64;
constexpr size_t kMaxDomain = 253;
constexpr size_t kMaxLabel = 63;

// Bytes the character at p takes: 2 for a GBK double-byte character, else 1.
inline size_t Width(const Byte* p, const Byte* end, bool gbk) {
    if (!gbk || p[0] < 0x81 || p[0] == 0xFF || end - p < 2) return 1;
    return p[1] >= 0x40 && p[1] != 0x7F && p[1] != 0xFF ? 2 : 1;
}

// The local part's length when it is a dot-atom followed by @, else 0.
size_t DotAtomLength(const Byte* s, const Byte* end, bool gbk) {
    const Byte* p = s;
    bool afterAtom = false;  // a dot may follow
    while (p < end) {
        const Byte b = *p;
        if (kClasses[b] & kAtom) {
            p += b >= 0x81 ? Width(p, end, gbk) : 1;
            afterAtom = true;
        } else if (b == '.' && afterAtom) {
            afterAtom = false;
            ++p;
        } else {
            return b == '@' && afterAtom ? static_cast<size_t>(p - s) : 0;
        }
    }
    return 0;
}

// The local part's length when it is a quoted string followed by @, else 0.
size_t QuotedLength(const Byte* s, const Byte* end, bool gbk) {
    const Byte* p = s + 1;
    while (p < end) {
        const Byte b = *p;
        if (b == '"') return p + 1 < end && p[1] == '@' ? static_cast<size_t>(p + 1 - s) : 0;
        if (b == '\\') {
            if (end - p < 2 || p[1] < 0x20 || p[1] > 0x7E) return 0;
            p += 2;
        } else if (kClasses[b] & kQuoted) {
            p += b >= 0x81 ? Width(p, end, gbk) : 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// A decimal number 0-255 without a leading zero, from p; advances p past it.
bool Octet(const Byte*& p, const Byte* end) {
    const Byte* start = p;
    unsigned value = 0;
    while (p < end && (kClasses[*p] & kDigit) && p - start < 3) value = value * 10 + (*p++ - '0');
    const size_t digits = static_cast<size_t>(p - start);
    if (digits == 0 || value > 255 || (digits > 1 && *start == '0')) return false;
    return p == end || !(kClasses[*p] & kDigit);
}

bool Ipv4(const Byte* p, const Byte* end) {
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (p == end || *p++ != '.')) return false;
        if (!Octet(p, end)) return false;
    }
    return p == end;
}

// The text form of an IPv6 address: eight groups of 1-4 hex digits joined by colons, a run of
// them replaced by :: once, the last two as a dotted IPv4 address.
bool Ipv6(const Byte* p, const Byte* end) {
    int groups = 0;
    bool compressed = false;
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
        compressed = true;
        p += 2;
        if (p == end) return true;
    }
    for (;;) {
        const Byte* start = p;
        while (p < end && (kClasses[*p] & kHex) && p - start < 5) ++p;
        if (p < end && *p == '.') {
            if (!Ipv4(start, end)) return false;
            groups += 2;
            break;
        }
        const size_t digits = static_cast<size_t>(p - start);
        if (digits == 0 || digits > 4) return false;
        ++groups;
        if (p == end) break;
        if (*p++ != ':' || p == end) return false;
        if (*p == ':') {
            if (compressed) return false;
            compressed = true;
            if (++p == end) break;
        }
    }
    return compressed ? groups <= 7 : groups == 8;
}

bool AddressLiteral(const Byte* s, const Byte* end) {
    if (end - s < 2 || end[-1] != ']') return false;
    const Byte* p = s + 1;
    const Byte* inner = end - 1;
    if (inner - p >= 5 && (p[0] | 0x20) == 'i' && (p[1] | 0x20) == 'p' && (p[2] | 0x20) == 'v' &&
        p[3] == '6' && p[4] == ':')
        return Ipv6(p + 5, inner);
    return Ipv4(p, inner);
}

bool DomainName(const Byte* s, const Byte* end, bool gbk) {
    const Byte* p = s;
    int labels = 0;
    for (;;) {
        const Byte* start = p;
        bool digits = true;
        if (p < end && *p == '-') return false;
        while (p < end) {
            const uint8_t c = kClasses[*p];
            if (!(c & kLabel)) break;
            digits = digits && (c & kDigit);
            p += *p >= 0x81 ? Width(p, end, gbk) : 1;
        }
        const size_t length = static_cast<size_t>(p - start);
        if (length == 0 || length > kMaxLabel || p[-1] == '-') return false;
        ++labels;
        if (p == end) return labels >= 2 && !digits;
        if (*p++ != '.') return false;
    }
}

}  // namespace

bool IsPlausibleMailbox(std::string_view address, CodePage cp) {
    if (address.empty() || address.size() > kMaxAddress) return false;
    const bool gbk = cp == CodePage::Gbk;
    const Byte* s = reinterpret_cast<const Byte*>(address.data());
    const Byte* end = s + address.size();
    const size_t local = *s == '"' ? QuotedLength(s, end, gbk) : DotAtomLength(s, end, gbk);
    if (local == 0 || local > kMaxLocal) return false;
    const Byte* domain = s + local + 1;
    const size_t domainLength = static_cast<size_t>(end - domain);
    if (domainLength == 0 || domainLength > kMaxDomain) return false;
    return *domain == '[' ? AddressLiteral(domain, end) : DomainName(domain, end, gbk);
}

}  // namespace sortwell
