/*
 * Checks typed fields before a job starts and turns numeric text into an int. ValidateJobStart
 * tests the interval, then the line limit, then the exclusion path, each only when its option is
 * set, and returns the first message. Both numbers go through CheckCount, which uses
 * TrimWhitespace to spot blanks and ReadInteger for the value.
 */
#include "job_options.h"

#include <climits>

#include "messages.h"

namespace sortwell {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Empty, zero and negative checks of one numeric field.
std::optional<std::string> CheckCount(std::string_view text, const char* empty, const char* zero,
                                      const char* negative) {
    // Must come before the zero check, because ReadInteger gives 0 for blank text too. Text such
    // as "abc" gets the zero message, while "12abc" passes as 12.
    if (TrimWhitespace(text).empty()) return empty;
    const int value = ReadInteger(text);
    if (value == 0) return zero;
    if (value < 0) return negative;
    return std::nullopt;
}

}  // namespace

std::string_view TrimWhitespace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

int ReadInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps the next multiplication far from overflow. The cap is
        // INT_MAX + 1, so that "-2147483648" still yields INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

std::optional<std::string> ValidateJobStart(const JobOptions& options, const StartFields& fields) {
    if (options.insertTestAddress) {
        if (auto message = CheckCount(fields.interval, text::kIntervalEmpty, text::kIntervalZero,
                                      text::kIntervalNegative)) {
            return message;
        }
    }
    if (options.splitOutput) {
        if (auto message = CheckCount(fields.maxLines, text::kMaxLinesEmpty, text::kMaxLinesZero,
                                      text::kMaxLinesNegative)) {
            return message;
        }
    }
    if (options.excludeListed && TrimWhitespace(fields.exclusionPath).empty()) {
        return text::kExclusionFileEmpty;
    }
    return std::nullopt;
}

}  // namespace sortwell
