// Reading the numeric option fields and the checks made before a job starts.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "job_options.h"

namespace sortwell {
namespace {

// Tables of inputs and expected results pin how field text becomes a number, how blanks are cut
// from its ends, and which message, if any, keeps a job from starting. The parsing rules of the
// first test show through in the messages of the third: text without a leading number reads as 0,
// so it gets the message for zero and none of its own. Rows run under a SCOPED_TRACE with
// non-fatal checks, so a failing row is named and the rows after it still run.
TEST(ReadIntegerTest, ReadsLikeAtoi) {
    // Numbers that do not fit an int stop at the end of the range: "2147483648" gives INT_MAX and
    // "-2147483649" gives INT_MIN. Reading ends at the first character that is not a digit, so "1
    // 2" is 1 and "0x1A" is 0. One sign is taken and a digit must follow it directly, which makes
    // both "+-5" and "- 5" read as 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"12", 12},
        {" 12 ", 12},
        {"\t\n\v\f\r42", 42},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"12abc", 12},
        {"1 2", 1},
        {"abc", 0},
        {"", 0},
        {"   ", 0},
        {"-", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"  -0", 0},
        {"0x1A", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& [text, value] : cases) {
        // The quotes make an empty or all-blank text visible in the trace.
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(ReadInteger(text), value);
    }
}

TEST(TrimWhitespaceTest, RemovesSpaceAtBothEndsOnly) {
    // Inner blanks must survive, since a path may contain them. \v and \f count as whitespace too,
    // so "\r\n\v\fx\f" leaves just "x".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"   ", ""},
        {"x", "x"},
        {"  a b \t\n", "a b"},
        {"\r\n\v\fx\f", "x"},
        {"/tmp/my list.txt", "/tmp/my list.txt"},
    };
    for (const auto& [text, trimmed] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(TrimWhitespace(text), trimmed);
    }
}

// The validator's results are compared with these exact texts, so a change of wording there has to
// be made here as well.
constexpr char kIntervalEmpty[] = "间隔行数不能为空!";
constexpr char kIntervalZero[] = "间隔行数不能为0!";
constexpr char kIntervalNegative[] = "间隔行数不能为负数!";
constexpr char kMaxLinesEmpty[] = "最大行数不能为空!";
constexpr char kMaxLinesZero[] = "最大行数不能为0!";
constexpr char kMaxLinesNegative[] = "最大行数不能为负数!";
constexpr char kExclusionEmpty[] = "排除文件不能为空!";

// The three texts in `fields` are, in order, the interval, the maximum lines and the exclusion
// path. A `message` of nullopt means that the job may start.
struct StartCase {
    std::string name;
    bool insertTestAddress;
    bool splitOutput;
    bool excludeListed;
    StartFields fields;
    std::optional<std::string> message;
};

TEST(ValidateJobStartTest, ChecksCheckedOptionsInOrder) {
    // A field that is not blank is judged by the number it reads as: "-0" and "abc" count as zero,
    // "5x" passes as 5, and "99999999999" must pass instead of wrapping round to a negative. Where
    // several fields fail, just the first failure is returned.
    const std::vector<StartCase> cases = {
        {"nothing checked", false, false, false, {"", "", ""}, std::nullopt},
        // Test-address interval.
        {"interval empty", true, false, false, {"", "", ""}, kIntervalEmpty},
        {"interval blank", true, false, false, {" \t ", "", ""}, kIntervalEmpty},
        {"interval zero", true, false, false, {"0", "", ""}, kIntervalZero},
        {"interval minus zero", true, false, false, {"-0", "", ""}, kIntervalZero},
        {"interval not a number", true, false, false, {"abc", "", ""}, kIntervalZero},
        {"interval negative", true, false, false, {"-5", "", ""}, kIntervalNegative},
        {"interval with trailing text", true, false, false, {"5x", "", ""}, std::nullopt},
        {"interval padded", true, false, false, {" 3 ", "", ""}, std::nullopt},
        // Maximum lines per file.
        {"max lines empty", false, true, false, {"", "", ""}, kMaxLinesEmpty},
        {"max lines blank", false, true, false, {"", "\t", ""}, kMaxLinesEmpty},
        {"max lines zero", false, true, false, {"", "0", ""}, kMaxLinesZero},
        {"max lines not a number", false, true, false, {"", "x", ""}, kMaxLinesZero},
        {"max lines negative", false, true, false, {"", "-1", ""}, kMaxLinesNegative},
        {"max lines huge", false, true, false, {"", "99999999999", ""}, std::nullopt},
        {"max lines valid", false, true, false, {"", "100", ""}, std::nullopt},
        // Exclusion file.
        {"exclusion empty", false, false, true, {"", "", ""}, kExclusionEmpty},
        {"exclusion blank", false, false, true, {"", "", "  "}, kExclusionEmpty},
        {"exclusion chosen", false, false, true, {"", "", "/tmp/ex.txt"}, std::nullopt},
        // Several failing: interval, then max lines, then exclusion.
        {"all three fail", true, true, true, {"", "", ""}, kIntervalEmpty},
        {"interval negative before max lines empty",
         true,
         true,
         true,
         {"-1", "", ""},
         kIntervalNegative},
        {"max lines before exclusion", true, true, true, {"10", "0", ""}, kMaxLinesZero},
        {"exclusion last", true, true, true, {"10", "100", " "}, kExclusionEmpty},
        {"all three pass", true, true, true, {"10", "100", "/tmp/ex.txt"}, std::nullopt},
        // Fields of unchecked options are not looked at.
        {"only split checked", false, true, false, {"", "10", ""}, std::nullopt},
        {"only test address checked", true, false, false, {"2", "-3", ""}, std::nullopt},
        {"only exclusion checked", false, false, true, {"0", "", "/tmp/ex.txt"}, std::nullopt},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each row keep one row's boxes from carrying over to the next.
        JobOptions options;
        options.insertTestAddress = c.insertTestAddress;
        options.splitOutput = c.splitOutput;
        options.excludeListed = c.excludeListed;
        EXPECT_EQ(ValidateJobStart(options, c.fields), c.message);
    }
}

// The boxes without a field never stop a job from starting.
TEST(ValidateJobStartTest, OptionsWithoutFieldsAreNotChecked) {
    // All three fields are empty, so a check tied to one of these four options would return a
    // message. The options that do have fields keep their defaults, which must be off for this to
    // pass.
    JobOptions options;
    options.layoutAddressNameContact = 1;
    options.deleteSuffix = 1;
    options.removeDuplicates = 1;
    options.orderOutput = 1;
    EXPECT_EQ(ValidateJobStart(options, {"", "", ""}), std::nullopt);
}

}  // namespace
}  // namespace sortwell
