// Job settings built from what a front end collects: reading the numeric fields, the checks
// made before a job starts and the typed values that come out.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "model/job_settings.h"
#include "job_texts.h"

namespace sortwell {
namespace {

// Leading white space is skipped, one sign may follow, and digits are read up to the first other
// character: "12abc" gives 12, while "+-5", "- 5" and "abc" give 0. Unlike atoi, whose result is
// undefined out of range, values are held at the int limits: 2147483648 becomes INT_MAX and
// -2147483649 becomes INT_MIN.
TEST(ReadIntegerTest, ReadsLikeAtoi) {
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
        // The quotes make empty and blank texts visible in a failure message.
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_EQ(ReadInteger(text), value);
    }
}

// White space here covers space, tab, LF, CR, vertical tab and form feed. Blanks inside the text
// stay, so a path such as "/tmp/my list.txt" is kept whole.
TEST(TrimWhitespaceTest, RemovesSpaceAtBothEndsOnly) {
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

// The expected messages are written out here, so a change to the wording shown to users fails
// these tests. Each numeric field has one text for empty, one for zero and one for negative; the
// exclusion path has only the one for empty.
constexpr char kIntervalEmpty[] = "间隔行数不能为空!";
constexpr char kIntervalZero[] = "间隔行数不能为0!";
constexpr char kIntervalNegative[] = "间隔行数不能为负数!";
constexpr char kMaxLinesEmpty[] = "最大行数不能为空!";
constexpr char kMaxLinesZero[] = "最大行数不能为0!";
constexpr char kMaxLinesNegative[] = "最大行数不能为负数!";
constexpr char kExclusionEmpty[] = "排除文件不能为空!";

// The three fields that are checked at job start.
struct StartFields {
    std::string interval;
    std::string maxLines;
    std::string exclusionPath;
};

// The three flags are the boxes ticked on the form. A case without a message expects the job to be
// allowed to start.
struct StartCase {
    std::string name;
    bool insertTestAddress;
    bool splitOutput;
    bool excludeListed;
    StartFields fields;
    std::optional<std::string> message;
};

// The message BuildJobSettings gives for a form with one input file, or nullopt.
std::optional<std::string> Check(const JobOptions& options, const StartFields& fields,
                                 size_t inputs = 1) {
    JobForm form;
    // With inputs at 0 the list stays empty, which is how the missing-files check is reached.
    form.inputFiles.assign(inputs, "in.txt");
    form.options = options;
    form.fields.intervalText = fields.interval;
    form.fields.maxLinesText = fields.maxLines;
    form.exclusionPath = fields.exclusionPath;
    const SettingsResult built = BuildJobSettings(form);
    // The error is turned into text only when no settings came back; settings that are present
    // mean that every check passed.
    if (built.settings) return std::nullopt;
    return front::SettingsErrorText(built.error);
}

// A number field is first tested for being blank and then judged by the integer read from it. So
// "abc" and "-0" both read as 0 and get the zero message, "5x" reads as 5 and passes, and
// 99999999999 is held at INT_MAX and passes as a positive number. The first failing check decides
// the message: with "10", "0" and an empty path, the interval passes and the maximum of lines is
// reported, not the exclusion file.
TEST(ValidateJobStartTest, ChecksCheckedOptionsInOrder) {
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
    // Each case is checked twice, with one input file and with none. The second must give the
    // missing-files message whatever the fields hold, even for cases that would otherwise pass.
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        JobOptions options;
        options.insertTestAddress = c.insertTestAddress;
        options.splitOutput = c.splitOutput;
        options.excludeListed = c.excludeListed;
        EXPECT_EQ(Check(options, c.fields), c.message);
        // Without input files, that check comes first.
        EXPECT_EQ(Check(options, c.fields, 0), "请添加文件!");
    }
}

// The boxes without a field never stop a job from starting.
TEST(ValidateJobStartTest, OptionsWithoutFieldsAreNotChecked) {
    // All the fields are left empty, so a check wrongly tied to one of these boxes would show up
    // as a message.
    JobOptions options;
    options.layoutAddressNameContact = 1;
    options.deleteSuffix = 1;
    options.removeDuplicates = 1;
    options.orderOutput = 1;
    EXPECT_EQ(Check(options, {"", "", ""}), std::nullopt);
}

// The check states and choices become typed values; the first layout ticked wins.
TEST(BuildJobSettingsTest, MapsTheFormOntoTypedSettings) {
    struct Case {
        std::string name;
        JobOptions options;
        OrderKind kind;
        Layout layout;
        bool ascending;
        bool streamed;
    };
    // Builds options by applying a change to a default JobOptions, so each case spells out only
    // what differs from the defaults.
    auto with = [](auto change) {
        JobOptions o;
        change(o);
        return o;
    };
    // The address layout is ticked by default: "no layout" has to clear it, and "two layouts
    // ticked" adds a second one and still gets Layout::Address. Ascending needs both the order
    // kind and the ordering box, so the kind alone leaves the job streamed. Ordering, removing
    // duplicates and deleting by suffix each turn streaming off.
    const std::vector<Case> cases = {
        {"defaults", {}, OrderKind::Random, Layout::Address, false, true},
        {"three columns", with([](JobOptions& o) { o.layoutAddress = 0, o.layoutAddressNameContact = 1; }),
         OrderKind::Random, Layout::AddressNameContact, false, true},
        {"two layouts ticked", with([](JobOptions& o) { o.layoutAddressContact = 1; }),
         OrderKind::Random, Layout::Address, false, true},
        {"no layout",
         with([](JobOptions& o) { o.layoutAddress = 0; }), OrderKind::Random, Layout::None, false,
         true},
        {"ascending", with([](JobOptions& o) { o.orderOutput = 1; }), OrderKind::Ascending,
         Layout::Address, true, false},
        {"ascending kind without ordering", {}, OrderKind::Ascending, Layout::Address, false, true},
        {"dedupe", with([](JobOptions& o) { o.removeDuplicates = 1; }), OrderKind::Random,
         Layout::Address, false, false},
        {"suffix", with([](JobOptions& o) { o.deleteSuffix = 1; }), OrderKind::Random,
         Layout::Address, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobForm form;
        form.inputFiles = {"a.txt", "b.txt"};
        form.outputPath = "out.txt";
        form.options = c.options;
        form.orderKind = c.kind;
        form.encoding = EncodingChoice::Utf8;
        const SettingsResult built = BuildJobSettings(form);
        // Stops the test before the optional is dereferenced, which would be undefined behaviour
        // if the form had been refused.
        ASSERT_TRUE(built.settings.has_value());
        const JobSettings& s = *built.settings;
        EXPECT_EQ(s.layout, c.layout);
        EXPECT_EQ(s.Ascending(), c.ascending);
        EXPECT_EQ(s.Streamed(), c.streamed);
        EXPECT_EQ(s.inputFiles, form.inputFiles);
        EXPECT_EQ(s.outputPath, "out.txt");
        EXPECT_EQ(s.encoding, EncodingChoice::Utf8);
    }
}

// The exclusion list travels with the settings only when the box is ticked.
TEST(BuildJobSettingsTest, ExclusionListOnlyWhenTicked) {
    JobForm form;
    form.inputFiles = {"a.txt"};
    // The path is needed as well as the list: once the box is ticked, an empty path is refused and
    // there would be no settings to look at.
    form.exclusionPath = "ex.txt";
    form.exclusionList = ExclusionList::FromBytes("a@x.com\n");
    // The form carries both a path and a loaded list here, so it is the unticked box alone that
    // keeps the list out.
    EXPECT_EQ(BuildJobSettings(form).settings->exclusionList, nullptr);
    form.options.excludeListed = 1;
    // This compares pointers, not contents: the settings must refer to the very list held by the
    // form, not to a second one with equal entries.
    EXPECT_EQ(BuildJobSettings(form).settings->exclusionList, form.exclusionList);
}

// While a job runs the fields are read as numbers the way atoi does, a negative one as its
// magnitude; texts stay as typed.
// Dropping invalid addresses is the form's own choice: it turns the job away from streaming
// (records are dropped), and the success box counts them only for such a job.
TEST(BuildJobSettingsTest, DropInvalidDropsAndIsCountedOnlyWhenOn) {
    JobForm form;
    form.inputFiles = {"a.txt"};
    form.outputPath = "out.txt";
    // The same form streams before the choice is turned on, which shows that dropInvalid alone
    // causes the change checked below.
    EXPECT_TRUE(BuildJobSettings(form).settings->Streamed());
    form.dropInvalid = true;
    const SettingsResult built = BuildJobSettings(form);
    ASSERT_TRUE(built.settings.has_value());
    EXPECT_TRUE(built.settings->dropInvalid);
    EXPECT_FALSE(built.settings->Streamed());

    // An empty optional means that invalid addresses were not counted, and the text then has no
    // line for them.
    JobCounts counts{.linesRead = 9, .suffixDropped = 1, .testLines = 2, .invalid = std::nullopt};
    const std::string without = front::CountsText(counts);
    EXPECT_EQ(without.find("无效邮址"), std::string::npos);
    counts.invalid = 4;
    // Searching for three lines joined by line feeds checks the order as well as the values: the
    // invalid count of 4 stands directly between the suffix count and the test line count.
    EXPECT_NE(front::CountsText(counts).find("删除后缀邮址：1\n无效邮址：4\n测试邮址行数：2"),
              std::string::npos)
        << front::CountsText(counts);
}

// No field is refused here, unlike at job start: "-3" becomes 3 and "abc" becomes 0, where the
// start check would report a negative or zero value.
TEST(ParseLiveFieldsTest, ReadsFieldsAsTheJobUsesThem) {
    struct Case {
        LiveFields fields;
        LiveSettings expected;
    };
    // The two structs order their members differently: the fields alternate text and number, while
    // the settings hold both texts first and then both numbers. INT_MIN has no positive
    // counterpart in an int, so "-2147483648" is expected as INT_MAX. The blanks around " t@x "
    // are kept.
    const std::vector<Case> cases = {
        {{"qq.com", "3", " t@x ", "100"}, {"qq.com", " t@x ", 3, 100}},
        {{"", "-3", "", "-2"}, {"", "", 3, 2}},
        {{"", "", "", "abc"}, {"", "", 0, 0}},
        {{"", "-2147483648", "", "12x"}, {"", "", INT_MAX, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.intervalText + "/" + c.fields.maxLinesText);
        EXPECT_EQ(ParseLiveFields(c.fields), c.expected);
    }
}

}  // namespace
}  // namespace sortwell
