// sortwell-genlists: writes realistic, reproducible e-mail list files for the
// Sortwell benchmarks.
//
//   sortwell-genlists --out-dir DIR [--files 4] [--lines 10000000]
//                     [--exclusion-lines 1000000] [--encoding gbk|utf-8]
//                     [--seed 42] [--repeat-percent 20] [--case-percent 10]
//                     [--lf-percent 1] [--terminate-last-line]
//
// Output: DIR/list1.txt ... DIR/listK.txt (the lines split evenly across the
// files) and DIR/exclude.txt (one address per line).
//
// Input lines look like "address,name,contact". Some lines carry fewer fields
// ("a@b.com", "a@b.com,Zhang Wei"), some carry an empty name or contact
// ("a@b.com,,Li"), a few carry an extra trailing field. Names are ASCII or
// Chinese (GBK or UTF-8 bytes). About --repeat-percent of the lines reuse an
// address written earlier (possibly in an earlier file); --case-percent of
// those repeats change only the letter case, which makes them a different
// address for Sortwell. Lines end in CR LF; --lf-percent of them end in a
// plain LF. Unless --terminate-last-line is given, the very last line of the
// last file has no line end at all.
//
// The exclusion file holds mostly addresses that occur in the lists, a few
// case variants of such addresses and some addresses that occur nowhere.
//
// The same options and seed always give the same bytes.

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Random numbers

// Small, fast generator for the per-address streams: an address is a pure
// function of (seed, index), so a repeat can rebuild any earlier address
// without the generator having to remember millions of strings.
class SplitMix64 {
  public:
    using result_type = std::uint64_t;
    // Any start value works, zero included, because the first call adds the increment before it
    // mixes.
    explicit SplitMix64(std::uint64_t state) : state_(state) {}
    // Together with result_type these bounds give the class the form of a standard random bit
    // generator. The full 64-bit range matters to below(), whose results would be skewed by a
    // generator with a narrower one.
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
    result_type operator()() {
        // The increment is odd, so the state passes through all 2^64 values before it repeats. The
        // lines after it only scramble a copy; the state itself advances by plain addition.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

// Joins two numbers into one well-scrambled value. Multiplying by an odd constant loses nothing
// modulo 2^64, so for one `a` different `b` values give different start states, and the other way
// round. The first output is thrown away and the second returned.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    SplitMix64 g(a * 0xD1B54A32D192ED03ULL ^ b);
    g();
    return g();
}

// Uniform value in [0, n). Written out here rather than using
// std::uniform_int_distribution so the output does not depend on the
// standard library in use.
// (Multiply-high: the top 64 bits of the 128-bit product r * n.)
template <class G>
std::uint64_t below(G& g, std::uint64_t n) {
    // Splitting both factors into 32-bit halves gets the high word without a 128-bit type. For r =
    // 2^63 and n = 10, rHi is 2^31 and hilo is 5 * 2^32, so the result is 5. An n of 0 gives 0,
    // which callers must not use as an index into something empty.
    const std::uint64_t r = g();
    const std::uint64_t rLo = r & 0xFFFFFFFFu, rHi = r >> 32;
    const std::uint64_t nLo = n & 0xFFFFFFFFu, nHi = n >> 32;
    const std::uint64_t lolo = rLo * nLo;
    const std::uint64_t hilo = rHi * nLo;
    const std::uint64_t lohi = rLo * nHi;
    // Collects the parts that land in bits 32 to 63 of the product. Three values below 2^32 cannot
    // overflow 64 bits, and what rises above bit 31 of the sum is the carry into the high word.
    const std::uint64_t mid = (lolo >> 32) + (hilo & 0xFFFFFFFFu) + (lohi & 0xFFFFFFFFu);
    return rHi * nHi + (hilo >> 32) + (lohi >> 32) + (mid >> 32);
}

// True with the given probability in percent (resolution 0.0001 %).
template <class G>
bool chance(G& g, double percent) {
    // 3.0 percent becomes a threshold of 30,000 out of 1,000,000; 0 is never true and 100 is true
    // for each draw. One number is drawn whatever the percentage is, so changing it does not by
    // itself shift the draws that follow.
    return below(g, 1'000'000) < static_cast<std::uint64_t>(percent * 10'000.0);
}

// Picks an index according to integer weights.
template <class G>
std::size_t weighted(G& g, const std::vector<unsigned>& weights, unsigned total) {
    // `total` must be the sum of the weights. With the common domains, r = 460 passes qq.com (300,
    // leaving 160) and 163.com (150, leaving 10) and stops at 126.com, since 10 is below 80. The
    // return after the loop is reached only if `total` is larger than the sum.
    std::uint64_t r = below(g, total);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (r < weights[i]) return i;
        r -= weights[i];
    }
    return weights.size() - 1;
}

template <class G, class T>
const T& pick(G& g, const std::vector<T>& v) {
    // The list must not be empty: below() would return 0 and the index would lie outside it.
    return v[below(g, v.size())];
}

// ---------------------------------------------------------------------------
// Word tables

// Common Chinese surname characters, then common given-name characters.
constexpr std::string_view kSurnameChars =
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶"
    "程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾"
    "毛郝龚邵万钱严覃武戴莫孔向汤";
// Two characters each, so they cannot be part of the string that splitChars cuts into single
// characters; makeTables adds each one whole.
constexpr std::string_view kCompoundSurnames[] = {"欧阳", "司马", "上官", "诸葛", "东方", "慕容"};
constexpr std::string_view kGivenChars =
    "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超霞平刚桂兰华红志建国玉凤春梅文辉俊峰婷鑫宇浩然欣"
    "怡子涵晨雪琳佳慧颖婉晓博飞鹏宏斌亮健波云龙海燕萍琴莉丹玲倩雨轩思嘉诗睿泽昊天一可心诺铭"
    "阳振东荣成晶彬鸿翔慧凯瑶琪";
constexpr std::string_view kTitles[] = {"先生", "女士", "经理", "老师",
                                        "总",   "主任", "小姐", "总监"};

const std::vector<std::string> kPinyinSurnames = {
    "wang", "li",   "zhang", "liu",   "chen", "yang",   "huang", "zhao",  "wu",    "zhou",  "xu",
    "sun",  "ma",   "zhu",   "hu",    "guo",  "he",     "gao",   "lin",   "luo",   "zheng", "liang",
    "xie",  "song", "tang",  "han",   "feng", "deng",   "cao",   "peng",  "zeng",  "xiao",  "tian",
    "dong", "yuan", "pan",   "jiang", "cai",  "yu",     "du",    "ye",    "cheng", "su",    "wei",
    "lv",   "ding", "ren",   "shen",  "yao",  "lu",     "cui",   "zhong", "tan",   "fan",   "jin",
    "shi",  "liao", "jia",   "xia",   "fu",   "fang",   "bai",   "zou",   "meng",  "xiong", "qin",
    "qiu",  "yin",  "xue",   "yan",   "duan", "lei",    "hou",   "long",  "tao",   "gu",    "mao",
    "hao",  "gong", "shao",  "wan",   "qian", "ouyang", "situ"};
const std::vector<std::string> kPinyinGiven = {
    "wei",     "fang",   "na",      "xiuying", "min",   "jing",     "li",       "qiang",   "lei",
    "jun",     "yang",   "yong",    "yan",     "jie",   "juan",     "tao",      "ming",    "chao",
    "xia",     "ping",   "gang",    "guilan",  "hua",   "hong",     "zhiqiang", "jianguo", "yumei",
    "chunmei", "wenhui", "junjie",  "feng",    "ting",  "xin",      "yu",       "hao",     "ran",
    "yiyi",    "zihan",  "chen",    "xue",     "lin",   "jiahui",   "ying",     "xiaoyu",  "bo",
    "fei",     "peng",   "hongbin", "liang",   "jian",  "yun",      "long",     "haiyan",  "qin",
    "yuxuan",  "haoran", "zimo",    "shiyu",   "ruoxi", "mingyang", "kai",      "yao",     "qi"};
const std::vector<std::string> kEnglishFirst = {
    "james",  "john",    "robert", "michael",  "william",  "david", "richard",   "joseph",
    "thomas", "charles", "mary",   "patricia", "jennifer", "linda", "elizabeth", "barbara",
    "susan",  "jessica", "sarah",  "karen",    "lisa",     "nancy", "emma",      "olivia",
    "sophia", "anna",    "peter",  "kevin",    "jason",    "eric",  "tony",      "alice",
    "grace",  "helen",   "amy",    "lucy",     "jack",     "tom",   "vincent",   "cindy",
    "frank",  "annie",   "leo",    "ivy",      "sam",      "coco",  "jerry",     "echo"};
const std::vector<std::string> kEnglishLast = {
    "smith",    "johnson", "williams", "brown",  "jones",  "miller",  "davis", "wilson",
    "anderson", "taylor",  "thomas",   "moore",  "martin", "jackson", "white", "harris",
    "clark",    "lewis",   "lee",      "walker", "hall",   "allen",   "young", "king",
    "wright",   "scott",   "green",    "baker",  "adams",  "nelson",  "hill",  "campbell",
    "wong",     "chan",    "ng",       "lam",    "cheung", "ho",      "tsang", "leung"};
const std::vector<std::string> kEnglishHonorifics = {"Mr.", "Ms.", "Mrs.", "Dr.", "Miss"};

// `names` and `weights` run in parallel, and `total` is the sum that weighted() needs. Adding a
// domain means updating all three.
struct Domains {
    std::vector<std::string> names;
    std::vector<unsigned> weights;
    unsigned total = 0;
};

Domains makeCommonDomains() {
    Domains d;
    const std::pair<const char*, unsigned> table[] = {
        {"qq.com", 300},     {"163.com", 150},    {"126.com", 80},     {"gmail.com", 80},
        {"sina.com", 50},    {"hotmail.com", 40}, {"outlook.com", 30}, {"yahoo.com", 30},
        {"sohu.com", 30},    {"foxmail.com", 30}, {"139.com", 30},     {"aliyun.com", 20},
        {"yeah.net", 20},    {"icloud.com", 20},  {"vip.qq.com", 10},  {"vip.163.com", 10},
        {"21cn.com", 10},    {"live.com", 10},    {"sina.cn", 10},     {"msn.com", 10},
        {"189.cn", 10},      {"tom.com", 10},     {"vip.sina.com", 5}, {"hotmail.co.uk", 5},
        {"yahoo.com.cn", 5}, {"263.net", 5},      {"wo.cn", 5},        {"protonmail.com", 5},
    };
    // Summing here keeps `total` right when the table changes. The weights need not reach a round
    // number: they add up to 1020 now, so qq.com is drawn 300 times in 1020.
    for (const auto& [name, w] : table) {
        d.names.emplace_back(name);
        d.weights.push_back(w);
        d.total += w;
    }
    return d;
}

const std::vector<std::string> kRareTlds = {"com", "cn",   "com.cn", "net", "org",    "net.cn",
                                            "cc",  "info", "co.uk",  "de",  "com.hk", "biz"};
const std::vector<std::string> kCompanyWords = {
    "trade", "tech",   "group", "global", "china", "sino", "star", "bright",
    "east",  "united", "smart", "green",  "sun",   "gold", "hua",  "tai",
    "xin",   "da",     "feng",  "long",   "mei",   "kang"};

// Splits a UTF-8 string into its characters and converts each to the target
// encoding.
std::vector<std::string> splitChars(std::string_view utf8) {
    // The pieces are still UTF-8 here; makeTables passes each of them through the Converter.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone gives the length: 王 starts with 0xE7, which is below 0xF0, so it
        // takes 3 bytes. This relies on valid UTF-8, since continuation bytes are not checked and
        // a stray one would be taken for a lead.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.emplace_back(utf8.substr(i, len));
        i += len;
    }
    return out;
}

class Converter {
  public:
    explicit Converter(bool toGbk) : toGbk_(toGbk) {
        if (toGbk_) {
            // The target comes first in iconv_open. If it fails, the constructor throws and the
            // destructor does not run, so the invalid handle is never closed.
            cd_ = iconv_open("GBK", "UTF-8");
            if (cd_ == reinterpret_cast<iconv_t>(-1))
                throw std::runtime_error("iconv cannot convert UTF-8 to GBK on this system");
        }
    }
    ~Converter() {
        if (toGbk_) iconv_close(cd_);
    }
    // A copy would share the iconv handle, and both destructors would close it.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string operator()(std::string_view utf8) {
        if (!toGbk_) return std::string(utf8);
        // iconv takes a pointer to non-const characters and moves it forward, so it works on a
        // copy of the input.
        std::string in(utf8);
        // GBK needs at most 2 bytes for a character, so twice the input's size is more than enough
        // and running out of room is not an expected failure.
        std::string out(in.size() * 2 + 8, '\0');
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        // Null arguments put the handle back into its initial state, so nothing from an earlier
        // call carries over into this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            throw std::runtime_error("iconv failed on \"" + in + "\": " + std::strerror(errno));
        // `outLeft` is now the unused room; cutting it off removes the zero bytes that the string
        // was filled with.
        out.resize(out.size() - outLeft);
        return out;
    }

  private:
    bool toGbk_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Holds text already in the output encoding, so writing a line only appends bytes. Both encodings
// give tables of the same length, and therefore the same draws: the encoding changes the bytes of
// Chinese text but not which entries are chosen.
struct Tables {
    std::vector<std::string> surnames;  // single characters plus a few compounds
    std::vector<std::string> given;
    std::vector<std::string> titles;
    Domains common = makeCommonDomains();
};

Tables makeTables(bool gbk) {
    Converter conv(gbk);
    Tables t;
    for (const auto& c : splitChars(kSurnameChars)) t.surnames.push_back(conv(c));
    // The compounds must be added after the single characters. appendChineseName and appendContact
    // find the singles by subtracting the number of compounds from the end.
    for (auto c : kCompoundSurnames) t.surnames.push_back(conv(c));
    for (const auto& c : splitChars(kGivenChars)) t.given.push_back(conv(c));
    for (auto c : kTitles) t.titles.push_back(conv(c));
    return t;
}

// ---------------------------------------------------------------------------
// Text pieces

void appendDigits(std::string& s, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so 24 characters suffice. Digits are written from
    // the back: for 42 first the 2, then the 4 before it, and `p` ends at the start of the text.
    char buf[24];
    char* p = buf + sizeof buf;
    // The test comes after the body so that 0 gives "0" instead of an empty text.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    s.append(p, buf + sizeof buf);
}

// A number of exactly `digits` digits, the first one non-zero.
template <class G>
void appendNumber(std::string& s, G& g, unsigned digits) {
    // '1' plus 0 to 8 gives 1 to 9, so the number cannot lose length through a leading zero. At
    // least this one digit is written, even if `digits` is 0.
    s.push_back(static_cast<char>('1' + below(g, 9)));
    for (unsigned i = 1; i < digits; ++i) s.push_back(static_cast<char>('0' + below(g, 10)));
}

template <class G>
void appendLetters(std::string& s, G& g, unsigned count) {
    for (unsigned i = 0; i < count; ++i) s.push_back(static_cast<char>('a' + below(g, 26)));
}

void appendCapitalised(std::string& s, const std::string& word) {
    s += word;
    // After the append, the size of `s` less that of the word is where the word starts. The word
    // must not be empty and must start with an ASCII character; the cast is there because toupper
    // is undefined for negative values.
    s[s.size() - word.size()] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
}

template <class G>
void appendRareDomain(std::string& s, G& g) {
    // Three equally likely forms: 3 to 10 random letters, two company words run together as in
    // "sunstar", or a word, a hyphen and 2 to 7 letters.
    switch (below(g, 3)) {
        case 0:
            appendLetters(s, g, 3 + static_cast<unsigned>(below(g, 8)));
            break;
        case 1:
            s += pick(g, kCompanyWords);
            s += pick(g, kCompanyWords);
            break;
        default:
            s += pick(g, kCompanyWords);
            s.push_back('-');
            appendLetters(s, g, 2 + static_cast<unsigned>(below(g, 6)));
            break;
    }
    s.push_back('.');
    s += pick(g, kRareTlds);
}

// The address with the given index. Index 0, 1, 2 ... are the distinct
// addresses of the lists in order of first appearance; indexes past that are
// used for exclusion entries that match nothing.
void appendAddress(std::string& s, const Tables& t, std::uint64_t seed, std::uint64_t index) {
    // The generator starts anew from seed and index, and nothing else feeds it, so a repeat gets
    // exactly the text of the first appearance. Adding, dropping or reordering a draw below
    // changes the addresses that a given seed produces.
    SplitMix64 g(mix(seed ^ 0xA11CE5ULL, index));
    // Shop and office mailboxes (sales@, info@ ...) live on company domains.
    const bool roleMailbox = chance(g, 3.0);
    // The domain is settled before the local part because the form of the local part depends on
    // it. It is kept aside, since in the address it comes second. A role mailbox skips the 5
    // percent draw and gets a rare domain at once.
    std::string domain;
    if (roleMailbox || chance(g, 5.0))
        appendRareDomain(domain, g);
    else
        domain = t.common.names[weighted(g, t.common.weights, t.common.total)];

    // `s` is the output file's whole buffer with earlier lines in it, so the start of this address
    // has to be remembered for the capital letter further down.
    const std::size_t localStart = s.size();
    const bool qqLike = domain == "qq.com" || domain == "vip.qq.com" || domain == "foxmail.com";
    if (roleMailbox) {
        static const std::vector<std::string> kRoles = {"sales",   "info",   "service", "admin",
                                                        "hr",      "market", "office",  "support",
                                                        "contact", "export", "purchase"};
        s += pick(g, kRoles);
        if (chance(g, 30.0)) appendDigits(s, below(g, 100));
    } else if (qqLike && chance(g, 65.0)) {
        appendNumber(s, g, 5 + static_cast<unsigned>(below(g, 7)));  // 5..11 digits
    } else if ((domain == "139.com" || domain == "189.cn") && chance(g, 80.0)) {
        // Eleven digits in the form of a mobile number: 1, then 3 to 9, then nine free digits.
        s.push_back('1');
        s.push_back(static_cast<char>('3' + below(g, 7)));
        for (int i = 0; i < 9; ++i) s.push_back(static_cast<char>('0' + below(g, 10)));
    } else {
        static const char kSeparators[] = {'.', '_', '-'};
        // The case labels set the shares: four in ten pinyin, three in ten western, and the
        // remaining three a random handle.
        switch (below(g, 10)) {
            case 0:
            case 1:
            case 2:
            case 3: {  // pinyin: zhangwei, wang.fang88, liu_yang1990
                s += pick(g, kPinyinSurnames);
                if (chance(g, 25.0)) s.push_back(kSeparators[below(g, 3)]);
                s += pick(g, kPinyinGiven);
                // Of 20 values, 6 add a year from 1960 to 2009, 13 add a number below 100,000 and
                // one adds nothing. The numbers make it rarer that two indexes end up with the
                // same address.
                const auto r = below(g, 20);
                if (r < 6)
                    appendDigits(s, 1960 + below(g, 50));
                else if (r < 19)
                    appendDigits(s, below(g, 100000));
                break;
            }
            case 4:
            case 5:
            case 6: {  // western: john.smith, jsmith42, emma_lee
                const auto& first = pick(g, kEnglishFirst);
                const auto& last = pick(g, kEnglishLast);
                // The forms are john.smith, jsmith, john_smith and johnsmith. Both names are drawn
                // before the choice, so each form uses up the same number of draws.
                switch (below(g, 4)) {
                    case 0:
                        s += first;
                        s.push_back('.');
                        s += last;
                        break;
                    case 1:
                        s.push_back(first[0]);
                        s += last;
                        break;
                    case 2:
                        s += first;
                        s.push_back('_');
                        s += last;
                        break;
                    default:
                        s += first;
                        s += last;
                        break;
                }
                if (chance(g, 96.0)) appendDigits(s, below(g, 100000));
                break;
            }
            default:  // random handle
                appendLetters(s, g, 4 + static_cast<unsigned>(below(g, 6)));
                appendDigits(s, below(g, 100000));
                break;
        }
    }
    // A few people type their address with capitals themselves.
    if (chance(g, 2.0))
        s[localStart] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[localStart])));
    // The capital has to be set before this point only in the sense that it touches the local
    // part; a local part that starts with a digit stays as it is, because toupper leaves digits
    // alone.
    s.push_back('@');
    s += domain;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// In ASCII the two cases differ only in bit 0x20: 'a' is 0x61 and 'A' is 0x41. Other characters
// would turn into something else, so callers check isLetter first.
char flipCase(char c) { return static_cast<char>(c ^ 0x20); }

// Changes only the letter case of the address in s[from, end); the result
// always differs from the input.
template <class G>
void makeCaseVariant(std::string& s, std::size_t from, G& g) {
    // The address must be the last thing in `s`, as the change runs to the end of the string.
    // Called after the name was appended, it would alter that text too.
    const std::size_t at = s.find('@', from);
    const std::size_t end = s.size();
    // Kept for comparison, because some of the changes below can leave the address as it was.
    const std::string before = s.substr(from);
    switch (below(g, 4)) {
        case 0:  // first letter of the local part in capitals
            for (std::size_t i = from; i < at; ++i)
                if (isLetter(s[i])) {
                    s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
                    break;
                }
            break;
        case 1:  // whole address in capitals
            for (std::size_t i = from; i < end; ++i)
                s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
            break;
        case 2:  // domain in capitals
            for (std::size_t i = at + 1; i < end; ++i)
                s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
            break;
        default:  // a couple of random letters flipped
            for (int n = 0; n < 2; ++n) {
                // The position may fall on a digit or the '@', which is left alone. If both rounds
                // hit the same letter, the second flip undoes the first.
                const std::size_t i = from + below(g, end - from);
                if (isLetter(s[i])) s[i] = flipCase(s[i]);
            }
            break;
    }
    if (s.compare(from, std::string::npos, before) == 0) {
        for (std::size_t i = end; i-- > from;)
            if (isLetter(s[i])) {
                s[i] = flipCase(s[i]);
                break;
            }
    }
}

template <class G>
void appendChineseName(std::string& s, const Tables& t, G& g) {
    // Compound surnames are the last few entries; keep them rare.
    const std::size_t singles = t.surnames.size() - std::size(kCompoundSurnames);
    // One name in a hundred gets a compound surname. The index then starts at `singles`, where the
    // compounds begin; the other branch stays below it.
    s += chance(g, 1.0) ? t.surnames[singles + below(g, std::size(kCompoundSurnames))]
                        : t.surnames[below(g, singles)];
    s += pick(g, t.given);
    // 60 percent of the names get a second given-name character, which may be the same as the
    // first.
    if (chance(g, 60.0)) s += pick(g, t.given);
}

template <class G>
void appendAsciiName(std::string& s, G& g) {
    switch (below(g, 4)) {
        case 0:  // "Zhang Wei"
            // Each draw stands in a statement of its own. C++ does not fix the order in which
            // function arguments are evaluated, so two draws in one call could give different
            // output with another compiler.
            appendCapitalised(s, pick(g, kPinyinSurnames));
            s.push_back(' ');
            appendCapitalised(s, pick(g, kPinyinGiven));
            break;
        case 1:  // "Wei Zhang"
            appendCapitalised(s, pick(g, kPinyinGiven));
            s.push_back(' ');
            appendCapitalised(s, pick(g, kPinyinSurnames));
            break;
        case 2:  // "Mary"
            appendCapitalised(s, pick(g, kEnglishFirst));
            break;
        default:  // "John Smith"
            appendCapitalised(s, pick(g, kEnglishFirst));
            s.push_back(' ');
            appendCapitalised(s, pick(g, kEnglishLast));
            break;
    }
}

template <class G>
void appendName(std::string& s, const Tables& t, G& g) {
    if (chance(g, 55.0))
        appendChineseName(s, t, g);
    else
        appendAsciiName(s, g);
}

// The contact is how the mail greets the person: "王先生", "Ms. Chen", "Li",
// a full name, or a mobile number.
template <class G>
void appendContact(std::string& s, const Tables& t, G& g) {
    switch (below(g, 6)) {
        case 0:
        case 1:
            // The compounds at the end of the table are left out of the range, so a title follows
            // a single-character surname. Two of the six cases lead here, a third of the contacts.
            s += t.surnames[below(g, t.surnames.size() - std::size(kCompoundSurnames))];
            s += pick(g, t.titles);
            break;
        case 2:
            s += pick(g, kEnglishHonorifics);
            s.push_back(' ');
            // The condition is evaluated before the chosen branch, so the order of the two draws
            // is fixed, and only one of the lists is drawn from.
            appendCapitalised(s, below(g, 2) ? pick(g, kPinyinSurnames) : pick(g, kEnglishLast));
            break;
        case 3:
            appendCapitalised(s, below(g, 2) ? pick(g, kPinyinSurnames) : pick(g, kEnglishFirst));
            break;
        case 4:
            appendChineseName(s, t, g);
            break;
        default:
            s.push_back('1');
            s.push_back(static_cast<char>('3' + below(g, 7)));
            for (int i = 0; i < 9; ++i) s.push_back(static_cast<char>('0' + below(g, 10)));
            break;
    }
}

// ---------------------------------------------------------------------------
// Output

class BufferedFile {
  public:
    explicit BufferedFile(const std::filesystem::path& path) : path_(path) {
        // Binary mode keeps the line ends as written; text mode would turn LF into CR LF on
        // Windows.
        file_ = std::fopen(path.string().c_str(), "wb");
        if (!file_)
            throw std::runtime_error("cannot create " + path.string() + ": " +
                                     std::strerror(errno));
        // The class gathers large blocks itself, so a second buffer in the C library would only
        // add a copy. setvbuf has to come before any other operation on the file.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        // The size is checked only after a line was added, so the buffer can pass the flush mark
        // by one line. The extra 4096 bytes leave room for that without a reallocation.
        buffer_.reserve(kFlushAt + 4096);
    }
    // Serves the path where an exception leaves the scope: the file is closed, but text still in
    // the buffer is not written. A finished file needs close().
    ~BufferedFile() {
        if (file_) std::fclose(file_);
    }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Callers append straight to the string. The reference stays valid over a flush, which clears
    // the same object, but positions inside it do not.
    std::string& buffer() { return buffer_; }

    void maybeFlush() {
        if (buffer_.size() >= kFlushAt) flush();
    }

    // Writes the rest, closes the file and returns the bytes written. The result of fclose is
    // checked because a write error may show up only there. No other call may follow, as the file
    // pointer is gone.
    std::uint64_t close() {
        flush();
        if (std::fclose(file_) != 0) {
            // Cleared before the throw as well, since fclose ends the stream even when it fails
            // and the destructor must not close it again.
            file_ = nullptr;
            throw std::runtime_error("cannot write " + path_.string() + ": " +
                                     std::strerror(errno));
        }
        file_ = nullptr;
        return written_;
    }

  private:
    static constexpr std::size_t kFlushAt = 4u << 20;

    void flush() {
        if (buffer_.empty()) return;
        // A short write counts as a failure; `written_` grows only once the whole block has gone
        // out.
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("cannot write " + path_.string() + ": " +
                                     std::strerror(errno));
        written_ += buffer_.size();
        buffer_.clear();
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

struct Options {
    std::filesystem::path outDir;
    unsigned files = 4;
    std::uint64_t lines = 1'000'000;
    std::uint64_t exclusionLines = 100'000;
    // Tells an explicit value from the default, so that a given count, 0 included, is not replaced
    // by a tenth of `lines`.
    bool exclusionLinesGiven = false;
    bool gbk = true;
    std::uint64_t seed = 42;
    double repeatPercent = 20.0;
    double casePercent = 10.0;
    double lfPercent = 1.0;
    bool terminateLastLine = false;
};

void usage(std::FILE* to) {
    std::fputs(
        "usage: sortwell-genlists --out-dir DIR [options]\n"
        "  --files K               number of list files (default 4)\n"
        "  --lines N               total lines over all list files (default 1000000)\n"
        "  --exclusion-lines E     lines in exclude.txt (default N/10)\n"
        "  --encoding gbk|utf-8    encoding of Chinese names (default gbk)\n"
        "  --seed S                random seed (default 42)\n"
        "  --repeat-percent P      share of lines repeating an earlier address (default 20)\n"
        "  --case-percent P        share of repeats differing only in letter case (default 10)\n"
        "  --lf-percent P          share of lines ending in plain LF instead of CR LF (default 1)\n"
        "  --terminate-last-line   end the last line of the last file with a line end too\n",
        to);
}

std::uint64_t parseCount(const std::string& opt, const std::string& v) {
    try {
        std::size_t used = 0;
        const unsigned long long n = std::stoull(v, &used, 10);
        // stoull stops at the first character it cannot use, so comparing `used` with the length
        // refuses "10k". It also accepts "-5" and wraps it to a huge number, hence the test for a
        // minus sign. Its own exceptions, overflow among them, lead to the same message below.
        if (used == v.size() && !v.empty() && v[0] != '-') return n;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(opt + " needs a non-negative whole number, got \"" + v + "\"");
}

double parsePercent(const std::string& opt, const std::string& v) {
    try {
        std::size_t used = 0;
        const double p = std::stod(v, &used);
        // "20%" fails the length test. A NaN, which stod can parse, fails both range comparisons
        // and is refused as well.
        if (used == v.size() && p >= 0.0 && p <= 100.0) return p;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(opt + " needs a percentage between 0 and 100, got \"" + v + "\"");
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read the value as an
        // option. `i` and `a` are captured by reference and belong to the current round.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--out-dir") {
            o.outDir = value();
        } else if (a == "--files") {
            const auto n = parseCount(a, value());
            if (n == 0 || n > 100000)
                throw std::runtime_error("--files must be between 1 and 100000");
            o.files = static_cast<unsigned>(n);
        } else if (a == "--lines") {
            o.lines = parseCount(a, value());
        } else if (a == "--exclusion-lines") {
            o.exclusionLines = parseCount(a, value());
            o.exclusionLinesGiven = true;
        } else if (a == "--encoding") {
            const auto e = value();
            if (e == "gbk" || e == "GBK")
                o.gbk = true;
            else if (e == "utf-8" || e == "utf8" || e == "UTF-8")
                o.gbk = false;
            else
                throw std::runtime_error("--encoding must be gbk or utf-8");
        } else if (a == "--seed") {
            o.seed = parseCount(a, value());
        } else if (a == "--repeat-percent") {
            o.repeatPercent = parsePercent(a, value());
        } else if (a == "--case-percent") {
            o.casePercent = parsePercent(a, value());
        } else if (a == "--lf-percent") {
            o.lfPercent = parsePercent(a, value());
        } else if (a == "--terminate-last-line") {
            o.terminateLastLine = true;
        } else {
            throw std::runtime_error("unknown option " + a + " (see --help)");
        }
    }
    if (o.outDir.empty()) throw std::runtime_error("--out-dir is required (see --help)");
    // Has to wait until all arguments are read, because --lines may come after other options. With
    // 1,000,000 lines the exclusion file gets 100,000.
    if (!o.exclusionLinesGiven) o.exclusionLines = o.lines / 10;
    return o;
}

int run(const Options& o) {
    const auto started = std::chrono::steady_clock::now();
    // Comes before the directory is made, so a system without the GBK conversion fails with
    // nothing created.
    const Tables t = makeTables(o.gbk);
    std::filesystem::create_directories(o.outDir);

    // This generator makes the choices about lines: repeats, shapes, line ends and exclusion
    // entries. The C++ standard fixes its sequence, so a seed means the same on each platform.
    // Address texts come from their own generators instead.
    std::mt19937_64 rng(o.seed);
    // Counts the indexes handed out so far and carries over from file to file, which lets a later
    // file repeat an address of an earlier one. The texts themselves are not compared.
    std::uint64_t distinct = 0;  // addresses with index < distinct have been written
    std::uint64_t repeats = 0;
    std::uint64_t caseVariants = 0;
    std::uint64_t totalBytes = 0;

    for (unsigned f = 0; f < o.files; ++f) {
        // The first files take one line more when the division leaves a rest: 10 lines over 4
        // files give 3, 3, 2 and 2.
        const std::uint64_t count = o.lines / o.files + (f < o.lines % o.files ? 1 : 0);
        const auto path = o.outDir / ("list" + std::to_string(f + 1) + ".txt");
        BufferedFile out(path);
        std::string& s = out.buffer();
        const bool lastFile = f + 1 == o.files;

        for (std::uint64_t n = 0; n < count; ++n) {
            // Flushing happens only between lines, so this position holds until the line is
            // complete.
            const std::size_t lineStart = s.size();
            std::uint64_t index;
            // The very first line cannot repeat anything; the test on `distinct` also keeps its
            // draw from being made.
            bool isRepeat = distinct > 0 && chance(rng, o.repeatPercent);
            if (isRepeat) {
                // Each earlier index is equally likely, so one address can turn up many times.
                index = below(rng, distinct);
                ++repeats;
            } else {
                index = distinct++;
            }
            // The address is rebuilt from its index, then changed in case if drawn so, and only
            // then come the other fields, since makeCaseVariant works up to the end of the buffer.
            appendAddress(s, t, o.seed, index);
            if (isRepeat && chance(rng, o.casePercent)) {
                makeCaseVariant(s, lineStart, rng);
                ++caseVariants;
            }

            // Most lines of the same person carry the same name and contact;
            // some carry a different one, so keeping the first record matters.
            SplitMix64 own(mix(o.seed ^ 0xBEEFULL, index));
            // `own` starts from the same state whenever the index returns, so shapes that begin
            // with a name repeat that name. `fresh` is seeded from the line generator on each
            // line, used or not, which keeps the number of draws the same. The constant in `own`
            // sets its stream apart from the one that built the address.
            SplitMix64 fresh(rng());
            SplitMix64& who = chance(rng, 75.0) ? own : fresh;

            // The limits are cumulative, so a branch's share is the distance from the one before:
            // 68 percent have all three fields, 8 lack the name, and 9 (85 to 93) are a bare
            // address that needs no code.
            const auto shape = below(rng, 100);
            if (shape < 68) {  // address,name,contact
                s.push_back(',');
                appendName(s, t, who);
                s.push_back(',');
                appendContact(s, t, who);
            } else if (shape < 76) {  // address,,contact
                s += ",,";
                appendContact(s, t, who);
            } else if (shape < 82) {  // address,name
                s.push_back(',');
                appendName(s, t, who);
            } else if (shape < 85) {  // address,name,
                s.push_back(',');
                appendName(s, t, who);
                s.push_back(',');
            } else if (shape < 94) {  // address
            } else if (shape < 96) {  // address,,
                s += ",,";
            } else if (shape < 98) {  // address,name,contact,extra
                s.push_back(',');
                appendName(s, t, who);
                s.push_back(',');
                appendContact(s, t, who);
                // Drawn from the line generator, not from `who`, so the extra field does not
                // belong to the person.
                s += below(rng, 2) ? ",VIP" : ",2023-05";
            } else {  // address,,contact with an ASCII contact
                s += ",,";
                appendCapitalised(s, pick(who, kEnglishFirst));
            }

            // Leaving out the line end also leaves out its draw, so --terminate-last-line shifts
            // the draws behind the exclusion file as well.
            const bool finalLine = lastFile && n + 1 == count;
            if (finalLine && !o.terminateLastLine) {
                // left without a line end on purpose
            } else if (chance(rng, o.lfPercent)) {
                s.push_back('\n');
            } else {
                s += "\r\n";
            }
            out.maybeFlush();
        }
        // Closing here, not in the destructor, is what writes the last part of the buffer and
        // reports a failure.
        totalBytes += out.close();
    }

    {
        BufferedFile out(o.outDir / "exclude.txt");
        std::string& s = out.buffer();
        for (std::uint64_t n = 0; n < o.exclusionLines; ++n) {
            const std::size_t lineStart = s.size();
            // 0 to 2 give a case variant of a listed address, 3 to 84 the address as first built,
            // and 85 to 99 one from an unused index. With no list lines there is nothing to pick
            // from, so each entry takes the unused kind.
            const auto kind = below(rng, 100);
            if (distinct == 0 || kind >= 85) {
                // Most likely nowhere in the lists.
                appendAddress(s, t, o.seed, distinct + 1 + below(rng, o.exclusionLines * 4 + 16));
            } else {
                appendAddress(s, t, o.seed, below(rng, distinct));
                if (kind < 3) makeCaseVariant(s, lineStart, rng);
            }
            s += "\r\n";
            out.maybeFlush();
        }
        totalBytes += out.close();
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The casts match %llu, because std::uint64_t is unsigned long on some platforms. The summary
    // goes to stderr, as do the error messages.
    std::fprintf(stderr,
                 "sortwell-genlists: %llu lines in %u files (%llu distinct by construction, "
                 "%llu repeats, %llu case variants), %llu exclusion lines, %.1f MiB, %.2f s\n",
                 static_cast<unsigned long long>(o.lines), o.files,
                 static_cast<unsigned long long>(distinct),
                 static_cast<unsigned long long>(repeats),
                 static_cast<unsigned long long>(caseVariants),
                 static_cast<unsigned long long>(o.exclusionLines),
                 static_cast<double>(totalBytes) / (1024.0 * 1024.0), seconds);
    return 0;
}

}  // namespace

// Failures in the options, the conversion and the files arrive here as exceptions and end in one
// message and exit code 1. By then the open file has been closed by its destructor, while files
// already written stay on disk.
int main(int argc, char** argv) {
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sortwell-genlists: %s\n", e.what());
        return 1;
    }
}
