// A record's key as the job holds it inside its lines: the key's bytes, with the few that would
// end or cut a line written as two bytes. The form keeps the keys' byte order and equality, so
// the job sorts, merges, joins and finds repeats on it exactly as on the keys themselves, in
// memory and on disk alike.
//
// Each byte that may not stand in a line (NUL, LF, CR, 0x1A, the comma) shares a lead byte with
// its neighbour: the pair is the lead byte, then '0' for the lower byte or '1' for the higher.
// Every other byte stands as it is. Between two keys the first differing byte of their forms
// therefore orders them as their own first differing byte does, and a key that is a proper
// prefix of another still comes first.
#pragma once

#include <string>
#include <string_view>

namespace sortwell {

// The lead bytes: each stands for itself ('1') and for the byte beside it ('0').
inline bool IsKeyLead(char c) {
    return c == '\x01' || c == '\x0B' || c == '\x0E' || c == '\x1B' || c == '+';
}
// The bytes written as a pair: the lead bytes and the bytes they stand for.
inline bool IsKeyEscaped(char c) {
    return IsKeyLead(c) || c == '\0' || c == '\n' || c == '\r' || c == '\x1A' || c == ',';
}
// Whether `key` is held as it is.
inline bool KeyHeldAsIs(std::string_view key) {
    for (const char c : key) {
        if (IsKeyEscaped(c)) return false;
    }
    return true;
}

void AppendHeldKey(std::string& out, std::string_view key);
// The key that `held` holds.
void AppendKeyFromHeld(std::string& out, std::string_view held);

}  // namespace sortwell
