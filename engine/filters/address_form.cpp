#include "filters/address_form.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    kGbkLead = 32,  // may start a GBK double-byte character
    // The same places for a byte that is a character of its own in GBK (the scans stop at a
    // lead byte there and take its character whole).
    kAtomOne = 64,
    kLabelOne = 128,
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
    for (int b = 0; b < 256; ++b) {
        const bool lead = b >= 0x81 && b <= 0xFE;
        if (lead) c[b] |= kGbkLead;
        if ((c[b] & kAtom) && !lead) c[b] |= kAtomOne;
        if ((c[b] & kLabel) && !lead) c[b] |= kLabelOne;
    }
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

// Moves p past the bytes of class `one` (characters of one byte) and, in GBK, past double-byte
// characters; every byte >= 0x80 is a character in the classes used here.
inline const Byte* SkipRun(const Byte* p, const Byte* end, uint8_t one, bool gbk) {
    for (;;) {
        while (p < end && (kClasses[*p] & one)) ++p;
        if (!gbk || p == end || !(kClasses[*p] & kGbkLead)) return p;
        p += Width(p, end, true);
    }
}

// The local part's length when it is a dot-atom followed by @, else 0.
size_t DotAtomLength(const Byte* s, const Byte* end, bool gbk) {
    const uint8_t one = gbk ? kAtomOne : kAtom;
    for (const Byte* p = s;;) {
        const Byte* atom = p;
        p = SkipRun(p, end, one, gbk);
        if (p == atom || p == end) return 0;
        if (*p == '@') return static_cast<size_t>(p - s);
        if (*p++ != '.') return 0;
    }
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
    const uint8_t one = gbk ? kLabelOne : kLabel;
    const Byte* label = s;
    for (int labels = 1;; ++labels) {
        const Byte* p = SkipRun(label, end, one, gbk);
        if (p == label || p - label > static_cast<ptrdiff_t>(kMaxLabel)) return false;
        if (*label == '-' || p[-1] == '-') return false;
        if (p == end) {
            if (labels < 2) return false;
            for (const Byte* d = label; d < end; ++d) {
                if (!(kClasses[*d] & kDigit)) return true;
            }
            return false;  // the last label all digits
        }
        if (*p != '.') return false;
        label = p + 1;
    }
}

#if defined(__SSE2__)

// Most addresses are short and plain: letters, digits and . - _ + around one @. For them the
// form is decided from bit masks of the bytes, 16 at a time, without a branch per byte (the
// ends of atoms and labels are what a byte-wise scan mispredicts). Anything else is left to
// the full reading.
enum class Quick { Kept, Dropped, Undecided };

constexpr size_t kQuickMax = 64;  // all lengths are within their limits up to here

inline unsigned Mask(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

inline __m128i InRange(__m128i v, char low, uint8_t span) {
    const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(off, _mm_set1_epi8(static_cast<char>(span))), off);
}

// The bytes of one 16-byte load, one bit each.
struct ChunkBits {
    unsigned at, dot, hyphen, digit, localOnly, known;
};

inline ChunkBits Classify(__m128i v, bool gbk) {
    ChunkBits b;
    b.at = Mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('@')));
    b.dot = Mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    b.hyphen = Mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    b.digit = Mask(InRange(v, '0', 9));
    const unsigned letters = Mask(InRange(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 25));
    b.localOnly = Mask(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
    // In UTF-8 every byte >= 0x80 is a character for both parts; in GBK a pair may hide an @
    // or a \, so such addresses take the full reading.
    const unsigned high = gbk ? 0 : Mask(v);
    b.known = b.at | b.dot | b.hyphen | b.digit | letters | b.localOnly | high;
    return b;
}

Quick QuickForm(const Byte* s, size_t n, bool gbk) {
    uint64_t at = 0, dot = 0, hyphen = 0, digit = 0, localOnly = 0, known = 0;
    auto add = [&](const ChunkBits& b, size_t k, unsigned drop) {
        at |= uint64_t{b.at >> drop} << k;
        dot |= uint64_t{b.dot >> drop} << k;
        hyphen |= uint64_t{b.hyphen >> drop} << k;
        digit |= uint64_t{b.digit >> drop} << k;
        localOnly |= uint64_t{b.localOnly >> drop} << k;
        known |= uint64_t{b.known >> drop} << k;
    };
    if (n < 16) {
        alignas(16) Byte copy[16] = {};
        std::memcpy(copy, s, n);
        add(Classify(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)), gbk), 0, 0);
    } else {
        size_t k = 0;
        for (; n - k >= 16; k += 16)
            add(Classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)), gbk), k, 0);
        // The rest as the last 16 bytes of the address, their first bits (seen already) dropped.
        if (k < n) {
            const unsigned seen = static_cast<unsigned>(16 - (n - k));
            add(Classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)), gbk), k,
                seen);
        }
    }
    const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    if ((known & all) != all) return Quick::Undecided;
    if (__builtin_popcountll(at) != 1) return Quick::Dropped;
    const unsigned a = static_cast<unsigned>(__builtin_ctzll(at));
    if (a == 0 || a + 1 >= n) return Quick::Dropped;
    const uint64_t domain = all & ~((uint64_t{2} << a) - 1);
    const bool dotsOk = !(dot & 1) && !((dot >> (a - 1)) & 1) && !((dot >> (a + 1)) & 1) &&
                        !((dot >> (n - 1)) & 1) && !(dot & (dot >> 1));
    const uint64_t domainDots = dot & domain;
    if (!dotsOk || (localOnly & domain) || !domainDots) return Quick::Dropped;
    const uint64_t labelStarts = ((dot << 1) | (uint64_t{1} << (a + 1))) & domain;
    const uint64_t labelEnds = ((dot >> 1) | (uint64_t{1} << (n - 1))) & domain;
    if (hyphen & (labelStarts | labelEnds)) return Quick::Dropped;
    const unsigned lastDot = 63u - static_cast<unsigned>(__builtin_clzll(domainDots));
    const uint64_t lastLabel = domain & ~((uint64_t{2} << lastDot) - 1);
    return (lastLabel & ~digit) ? Quick::Kept : Quick::Dropped;
}

#endif

}  // namespace

bool IsPlausibleMailbox(std::string_view address, CodePage cp) {
    if (address.empty() || address.size() > kMaxAddress) return false;
    const bool gbk = cp == CodePage::Gbk;
    const Byte* s = reinterpret_cast<const Byte*>(address.data());
    const Byte* end = s + address.size();
#if defined(__SSE2__)
    if (address.size() <= kQuickMax) {
        const Quick quick = QuickForm(s, address.size(), gbk);
        if (quick != Quick::Undecided) return quick == Quick::Kept;
    }
#endif
    const size_t local = *s == '"' ? QuotedLength(s, end, gbk) : DotAtomLength(s, end, gbk);
    if (local == 0 || local > kMaxLocal) return false;
    const Byte* domain = s + local + 1;
    const size_t domainLength = static_cast<size_t>(end - domain);
    if (domainLength == 0 || domainLength > kMaxDomain) return false;
    return *domain == '[' ? AddressLiteral(domain, end) : DomainName(domain, end, gbk);
}

}  // namespace sortwell
