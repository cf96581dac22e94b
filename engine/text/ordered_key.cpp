/*
 * Turns keys into their held form and back. PairOf serves the way in and FromPair the way out, so
 * their tables must stay exact inverses and agree with IsKeyEscaped and IsKeyLead. Both appenders
 * add to what `out` already holds.
 */
#include "text/ordered_key.h"

namespace sortwell {

namespace {

// The lead byte of a byte written as a pair, and whether it is the higher of its two.
struct Pair {
    char lead;
    char which;
};

Pair PairOf(char c) {
    switch (c) {
        case '\0': return {'\x01', '0'};
        case '\x01': return {'\x01', '1'};
        case '\n': return {'\x0B', '0'};
        case '\x0B': return {'\x0B', '1'};
        case '\r': return {'\x0E', '0'};
        case '\x0E': return {'\x0E', '1'};
        case '\x1A': return {'\x1B', '0'};
        case '\x1B': return {'\x1B', '1'};
        // The comma sits above its lead byte.
        case '+': return {'+', '0'};
        case ',': return {'+', '1'};
        // AppendHeldKey asks IsKeyEscaped first, so this empty pair is never written.
        default: return {0, 0};
    }
}

char FromPair(char lead, char which) {
    const bool high = which == '1';
    switch (lead) {
        case '\x01': return high ? '\x01' : '\0';
        case '\x0B': return high ? '\x0B' : '\n';
        case '\x0E': return high ? '\x0E' : '\r';
        case '\x1B': return high ? '\x1B' : '\x1A';
        // The lead is '+' here, as the caller has already tested IsKeyLead.
        default: return high ? ',' : '+';
    }
}

}  // namespace

void AppendHeldKey(std::string& out, std::string_view key) {
    size_t start = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        if (!IsKeyEscaped(key[i])) continue;
        const Pair pair = PairOf(key[i]);
        // Ordinary bytes are copied in runs: "a,b" appends "a", then "+1", then "b".
        out.append(key, start, i - start);
        out += pair.lead;
        out += pair.which;
        start = i + 1;
    }
    out.append(key, start, key.size() - start);
}

void AppendKeyFromHeld(std::string& out, std::string_view held) {
    for (size_t i = 0; i < held.size(); ++i) {
        const char c = held[i];
        // A lead in last place has no second byte and is copied as it stands, which also keeps the
        // read inside `held`.
        if (IsKeyLead(c) && i + 1 < held.size()) {
            out += FromPair(c, held[++i]);
        } else {
            out += c;
        }
    }
}

}  // namespace sortwell
