// Calls the exported functions of the server module directly, as the server
// does: every argument by reference, text arguments in heap blocks of
// exactly their declared space (AddressSanitizer reports any write past
// them), blobs through a fake blob record.
#include "halvex.h"
#include "win1251.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using halvextest::cp;
using halvextest::utf;

namespace {

// A text argument in a heap block of exactly `space` bytes (at least the
// text and its terminator).
class Arg {
public:
    explicit Arg(const std::string &text, size_t space = 0)
    {
        // The block is never smaller than the text plus its terminator, so a space of 0 gives a
        // tight fit: Arg("abc") mallocs 4 bytes, while Arg("", 256) mallocs 256 with only the
        // first byte set.
        space_ = std::max(space, text.size() + 1);
        p_ = static_cast<char *>(std::malloc(space_));
        // The terminator is copied too, so str() ends where the text does even when the block is
        // larger.
        std::memcpy(p_, text.c_str(), text.size() + 1);
    }
    ~Arg() { std::free(p_); }
    Arg(const Arg &) = delete;
    Arg &operator=(const Arg &) = delete;
    char *get() { return p_; }
    // str reads up to the first zero byte, so it shows what a function wrote in place, not the
    // whole block.
    std::string str() const { return p_; }

private:
    char *p_;
    size_t space_;
};

// Day number (days since 1858-11-17) of a civil date, computed through the
// C library, apart from the module's own calendar code.
int dayNumber(int y, int m, int d)
{
    // Noon keeps the timestamp inside the wanted day, and timegm reads the fields as UTC so no
    // time zone moves it. floor makes days before 1970 round down: 1969-12-31 noon is -43200 s,
    // floor(-0.5) is -1, and adding 40587 (the day number of 1970-01-01) gives 40586.
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    const time_t secs = timegm(&t);
    return static_cast<int>(std::floor(static_cast<double>(secs) / 86400.0)) + 40587;
}

ISC_TIMESTAMP ts(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int units = 0)
{
    ISC_TIMESTAMP t;
    t.timestamp_date = dayNumber(y, m, d);
    // The time of day counts ten-thousandths of a second: 13:45:07 with 1234 units is
    // ((13*60+45)*60+7)*10000+1234 = 495071234.
    t.timestamp_time = static_cast<ISC_TIME>(((h * 60 + mi) * 60 + s) * 10000 + units);
    return t;
}

std::string show(const ISC_TIMESTAMP &t)
{
    // Inverse of ts for printing. The day number less 40587 gives days since 1970, and gmtime_r
    // splits them into a civil date. The time field splits into hours (36000000 units), minutes
    // (600000), seconds (10000) and the remaining ten-thousandths, as in "2024-03-01
    // 10:00:00.1240".
    const time_t secs = static_cast<time_t>(t.timestamp_date - 40587) * 86400;
    tm g{};
    gmtime_r(&secs, &g);
    char buf[64];
    const unsigned u = t.timestamp_time;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u.%04u", g.tm_year + 1900, g.tm_mon + 1, g.tm_mday,
                  u / 36000000, u / 600000 % 60, u / 10000 % 60, u % 10000);
    return buf;
}

// --- fake blob record ----------------------------------------------------

struct FakeBlob {
    // The bytes the fake hands out, segment by segment; pos counts how many have gone out so far.
    std::string data;
    size_t pos = 0;
    // The size of every get request, so a test can bound the buffer sizes the module asks for.
    std::vector<unsigned> asks;
    // One string per segment the module wrote, in order.
    std::vector<std::string> puts;
    // Makes fakeGet throw before reading anything, to see how the module copes with an exception
    // from the callback.
    bool throwOnGet = false;
    bool overReport = false;  // claims more bytes than it was asked for
    // The record passed to the module; attach fills it so that blob_handle points back at this
    // FakeBlob.
    blobcallback cb{};
};

short fakeGet(void *h, ISC_UCHAR *buf, ISC_USHORT size, ISC_USHORT *len)
{
    // Copies at most size bytes from pos. It returns 1 while bytes remain, and 0 with *len = 0 at
    // the end. For example, 200 bytes asked for in 80s come out as 80, 80 and 40, then 0. With
    // overReport the reported length is 50 more than was copied.
    auto *f = static_cast<FakeBlob *>(h);
    f->asks.push_back(size);
    if (f->throwOnGet)
        throw std::runtime_error("server failure");
    if (f->pos >= f->data.size()) {
        *len = 0;
        return 0;
    }
    const size_t n = std::min<size_t>(size, f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    *len = static_cast<ISC_USHORT>(f->overReport ? n + 50 : n);
    return 1;
}

void fakePut(void *h, const ISC_UCHAR *buf, ISC_USHORT len)
{
    // Each written segment is kept as its own string, so a test can count and size them.
    static_cast<FakeBlob *>(h)->puts.emplace_back(reinterpret_cast<const char *>(buf), len);
}

blobcallback *attach(FakeBlob &f, int segments = 1, int maxSegment = 0)
{
    // Lengths are read from data at this moment, so data must be set before attach. Without
    // maxSegment the largest segment is reported as the whole data length, and the segment count
    // defaults to 1. No seek function is offered.
    f.cb.blob_get_segment = fakeGet;
    f.cb.blob_put_segment = fakePut;
    f.cb.blob_lseek = nullptr;
    f.cb.blob_handle = &f;
    f.cb.blob_number_segments = segments;
    f.cb.blob_max_segment = maxSegment ? maxSegment : static_cast<ISC_LONG>(f.data.size());
    f.cb.blob_total_length = static_cast<ISC_LONG>(f.data.size());
    return &f.cb;
}

}  // namespace

// ============================================================== bits, numbers

TEST(HalvexBits, OperationsAndAccessTests)
{
    struct Case {
        const char *name;
        int got, want;
    };
    // Named ints, because every function takes its arguments by pointer, as the server passes
    // them.
    int a = 0x0F0F, b = 0x00FF, m1 = -1, n28 = 28, n33 = 33, zero = 0, seven = 7, four = 4, two = 2, eight = 8,
        one = 1, big = 0x70000000;
    // andex ORs its first three arguments and masks the result with the fourth: 1|2|4 = 7, and 7&7
    // = 7, while 1|2|8 = 11 and 11&7 = 3. shr by 28 turns -1 into 15, so the sign bit is not
    // copied.
    const Case cases[] = {
        {"and", g_b_and(&a, &b), 0x000F},
        {"or", g_b_or(&a, &b), 0x0FFF},
        {"xor", g_b_xor(&a, &b), 0x0FF0},
        {"not", g_b_not(&a), ~0x0F0F},
        {"shl by 33 shifts by 1", g_b_shl(&a, &n33), 0x1E1E},
        {"shl out of the word", g_b_shl(&big, &four), 0},
        {"shr is logical", g_b_shr(&m1, &n28), 15},
        {"shr by 33 shifts by 1", g_b_shr(&m1, &n33), 0x7FFFFFFF},
        {"andex", g_b_andex(&one, &two, &four, &seven), 7},
        {"andex masks", g_b_andex(&one, &two, &eight, &seven), 3},
        {"sec_test bit 0 always", g_sec_test(&zero, &seven), 1},
        {"sec_test grants", g_sec_test(&four, &seven), 5},
        {"sec_testall", g_sec_testall(&two, &zero, &four, &seven), 7},
        {"sec_testall none", g_sec_testall(&zero, &zero, &zero, &eight), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // A missing argument is never read.
    EXPECT_EQ(g_b_and(nullptr, &b), 0);
    EXPECT_EQ(g_sec_test(nullptr, &seven), 1);
    // A null shift count leaves the value unshifted.
    EXPECT_EQ(g_b_shl(&a, nullptr), a);
}

TEST(HalvexNumbers, Rounding)
{
    struct Case {
        double x;
        int64_t want;
    };
    // Halves go away from zero (2.5 -> 3, -2.5 -> -3). The last two rows show a tolerance:
    // 0.4999999999998 stays 0 while 0.49999999999995 rounds to 1, so a value less than about 1e-13
    // below a half counts as the half.
    const Case rounds[] = {{0.5, 1},       {-0.5, -1}, {1.4999999, 1}, {2.5, 3},        {-2.5, -3}, {1.5, 2},
                           {0.49, 0},      {-0.49, 0}, {0.0, 0},       {123456.5, 123457}, {-7.5, -8},
                           {1048576.5, 1048577}, {-1048576.5, -1048577}, {123456789012.5, 123456789013},
                           {-4503599627370495.5, -4503599627370496}, {0.4999999999998, 0}, {0.49999999999995, 1}};
    for (const Case &c : rounds)
        EXPECT_EQ(g_m_round(&c.x), c.want) << c.x;
    // Values with no int64 result saturate: NaN gives 0, 1e300 the largest int64 and -1e300 the
    // smallest.
    const double nan = std::nan(""), huge = 1e300, tiny = -1e300;
    EXPECT_EQ(g_m_round(&nan), 0);
    EXPECT_EQ(g_m_round(&huge), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(g_m_round(&tiny), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(g_m_round(nullptr), 0);

    struct Step {
        double x, step, want;
    };
    // With a step, x/step is rounded with halves away from zero and multiplied back: 1.25 by 0.5
    // is 2.5, which rounds to 3 and gives 1.5. With a step of 0 the rows show halves going to the
    // even neighbour instead: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
    const Step nn[] = {{7, 5, 5},     {7.5, 5, 10}, {-7.5, 5, -10}, {12, 0, 12}, {2.5, 0, 2},
                       {3.5, 0, 4},   {-2.5, 0, -2}, {1.25, 0.5, 1.5}, {0.7, 0.1, 0.7},
                       {250.25, 0.5, 250.5}, {1234567.5, 1, 1234568}};
    for (const Step &c : nn)
        EXPECT_DOUBLE_EQ(g_m_roundnn(&c.x, &c.step), c.want) << c.x << " by " << c.step;
    // The sign test looks at x, not at the quotient.
    const double x = 7.5, negStep = -5;
    // The rounded quotient -1 times the step -5 gives 5.
    EXPECT_DOUBLE_EQ(g_m_roundnn(&x, &negStep), 5);  // -1.5 + 1e-13 gives -1

    // Here an exact half rounds down while anything above it rounds up: 7.5 by 5 is 1.5 -> 5, 12.5
    // by 5 is 2.5 -> 10, 7.6 -> 10 and 12.6 -> 15. A step of 0 gives 0, and the two middle
    // arguments are passed null.
    const Step compl_[] = {{7.5, 5, 5}, {7.6, 5, 10}, {12.4999, 5, 10}, {12.5, 5, 10}, {12.6, 5, 15}, {3, 0, 0}};
    for (const Step &c : compl_)
        EXPECT_DOUBLE_EQ(g_m_complround(&c.x, nullptr, nullptr, &c.step), c.want) << c.x << " by " << c.step;
}

TEST(HalvexNumbers, NumberText)
{
    struct Case {
        double x;
        const char *want;
    };
    // The texts have two decimals, a decimal comma and space-grouped thousands. A negative value
    // that rounds to zero prints without a sign (-0.001 -> "0,00"). 1e22 and -1.5e25 switch to
    // exponent form, still with a comma.
    const Case cases[] = {
        {1234.5, "1 234,50"},
        {0, "0,00"},
        {-0.001, "0,00"},
        {-1234567.891, "-1 234 567,89"},
        {999.999, "1 000,00"},
        {1.125, "1,13"},  // an exact half goes away from zero
        {2.675, "2,67"},  // 2.67499999... in binary
        {0.005, "0,01"},
        {100, "100,00"},
        {123456789012345678.0, "123 456 789 012 346 000,00"},  // 15 significant digits
        {12345678901234.56, "12 345 678 901 234,60"},
        {1e20, "100 000 000 000 000 000 000,00"},
        {1e22, "1E22"},
        {-1.5e25, "-1,5E25"},
        {std::nan(""), "NAN"},
        {INFINITY, "INF"},
    };
    for (const Case &c : cases) {
        const char *s = g_s_float2str(&c.x);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.want) << c.x;
        // Every result, the exponent forms included, stays under 32 bytes.
        EXPECT_LT(std::strlen(s), 32u);
    }
    EXPECT_EQ(g_s_float2str(nullptr), nullptr);
}

namespace {
// g_m_random(-1) gives the new seed less one: upper half of seed * (2^32 - 1).
uint32_t nextSeed() { int all = -1; return static_cast<uint32_t>(g_m_random(&all)) + 1u; }
// One step of the generator: seed times 134775813 plus 1, wrapping modulo 2^32 as uint32_t
// arithmetic does.
uint32_t lcg(uint32_t s) { return s * 134775813u + 1u; }
}  // namespace

TEST(HalvexNumbers, RandomFollowsItsGenerator)
{
    // Reads the module's current seed, so the expected sequence can be stepped alongside it.
    uint32_t s = nextSeed();
    for (int i = 0; i < 100; ++i) {
        const uint32_t want = lcg(s);
        int n = 1000;
        const int r = g_m_random(&n);
        // A result for n is the upper 32 bits of new seed * n. For example, a seed of 2^31 with n
        // = 1000 gives 500, which is always below n.
        EXPECT_EQ(static_cast<uint32_t>(r), static_cast<uint32_t>((uint64_t(want) * 1000u) >> 32));
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1000);
        s = want;
    }
    int zero = 0;
    // n = 0 gives 0.
    EXPECT_EQ(g_m_random(&zero), 0);
}

TEST(HalvexNumbers, RandomSeedUpdatedAtomically)
{
    // Every call takes exactly one step of the generator: the seeds seen by
    // all threads together are the next steps, each once.
    const uint32_t start = nextSeed();
    constexpr int kThreads = 8, kCalls = 20000;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Every thread spins until go, so their calls overlap as much as possible.
            while (!go)
                ;
            for (int i = 0; i < kCalls; ++i)
                seen[t].push_back(nextSeed());
        });
    go = true;
    for (auto &th : threads)
        th.join();
    // Merging into sets ignores the order the threads ran in. If two calls saw the same seed, one
    // expected step would be missing and the sets would differ.
    std::set<uint32_t> all;
    for (auto &v : seen)
        all.insert(v.begin(), v.end());
    std::set<uint32_t> want;
    uint32_t s = start;
    for (int i = 0; i < kThreads * kCalls; ++i)
        want.insert(s = lcg(s));
    EXPECT_EQ(all, want);
}

TEST(HalvexModule, ExportsAndFreshLoad)
{
    // The built module, as the server loads it: every function is found by
    // its name, and the first random number after loading is always the same.
    for (int load = 0; load < 2; ++load) {
        // Each load runs in a forked child, so whatever it does to the loaded module ends with the
        // child, and both rounds start alike.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            void *h = dlopen(HALVEX_MODULE, RTLD_NOW | RTLD_LOCAL);
            // Exit codes tell the parent which step failed: 100 the load, 101 a missing name, 102
            // unexpected random numbers (0 and then 3 are wanted for n = 100).
            if (!h)
                _exit(100);
            static const char *const kNames[] = {
                "g_blob_cstringtoblob", "g_blob_blobtocstring", "g_blob_search",      "g_blob_size",
                "g_blob_info",          "g_ais_inarray",        "g_ais_getitembyindex", "g_ais_getitemscount",
                "g_s_delchar",          "g_s_fuzzymatch",       "g_s_comparename",    "g_s_delete",
                "g_s_length",           "g_s_ternary",          "g_s_like",           "g_s_trim",
                "g_s_copy",             "g_s_pos",              "g_s_ansiposreg",     "g_s_ansipos",
                "g_s_ansilowercase",    "g_s_ansiuppercase",    "g_s_ansicomparetext", "g_s_boolean2str",
                "g_s_float2str",        "g_d_month",            "g_d_quarter",        "g_d_year",
                "g_d_workdaysbetween",  "g_d_date2int",         "g_d_monthname",      "g_d_serverdate",
                "g_d_formatdatetime",   "g_d_date2str_ymd",     "g_d_date2str",       "g_d_getdayofweek",
                "g_d_gettimeparam",     "g_d_getdateparam",     "g_d_incmonth",       "g_d_inchours",
                "g_d_encodedate",       "g_m_complround",       "g_m_roundnn",        "g_m_round",
                "g_m_random",           "g_b_shr",              "g_b_shl",            "g_b_andex",
                "g_b_not",              "g_b_xor",              "g_b_or",             "g_b_and",
                "g_sec_testall",        "g_sec_test"};
            // Keeps the name list at the 54 exports expected; dropping or adding a name breaks the
            // build.
            static_assert(sizeof kNames / sizeof kNames[0] == 54);
            for (const char *n : kNames)
                if (!dlsym(h, n))
                    _exit(101);
            auto rnd = reinterpret_cast<int (*)(const int *)>(dlsym(h, "g_m_random"));
            int n = 100;
            const int first = rnd(&n), second = rnd(&n);
            _exit(first == 0 && second == 3 ? 0 : 102);
        }
        int status = 0;
        // waitpid reaps the child; a child ended by a signal fails WIFEXITED instead of passing on
        // a stale code.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "load " << load;
    }
}

// With null arguments each function gives a neutral result: 0, an empty text, a null pointer, -1
// for g_b_not (the complement of 0), or "Нет" for g_s_boolean2str. g_d_serverdate takes no
// argument and still gives a timestamp.
TEST(HalvexModule, NullArgumentsAreNeverRead)
{
    // Every function with every pointer argument null: nothing is read or
    // written through them; pointer results are null or a buffer of ours.
    EXPECT_NO_FATAL_FAILURE({
        g_blob_cstringtoblob(nullptr, nullptr);
        g_blob_blobtocstring(nullptr, nullptr);
        EXPECT_EQ(g_blob_search(nullptr, nullptr), 0);
        EXPECT_EQ(g_blob_size(nullptr), 0);
        EXPECT_EQ(g_blob_info(nullptr, nullptr), nullptr);
        EXPECT_EQ(g_ais_inarray(nullptr, nullptr), 0);
        EXPECT_EQ(g_ais_getitembyindex(nullptr, nullptr), 0);
        EXPECT_EQ(g_ais_getitemscount(nullptr), 0);
        EXPECT_EQ(g_s_delchar(nullptr), 0);
        EXPECT_EQ(g_s_fuzzymatch(nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_s_comparename(nullptr, nullptr), 0);
        EXPECT_EQ(g_s_delete(nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(g_s_length(nullptr), 0);
        EXPECT_EQ(g_s_ternary(nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(g_s_like(nullptr, nullptr), 0);
        EXPECT_EQ(g_s_trim(nullptr, nullptr), nullptr);
        EXPECT_EQ(g_s_copy(nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(g_s_pos(nullptr, nullptr), 0);
        EXPECT_EQ(g_s_ansiposreg(nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_s_ansipos(nullptr, nullptr), 0);
        EXPECT_EQ(g_s_ansilowercase(nullptr), nullptr);
        EXPECT_EQ(g_s_ansiuppercase(nullptr), nullptr);
        EXPECT_EQ(g_s_ansicomparetext(nullptr, nullptr), 0);
        EXPECT_EQ(std::string(g_s_boolean2str(nullptr)), cp("Нет"));
        EXPECT_EQ(g_s_float2str(nullptr), nullptr);
        EXPECT_EQ(g_d_month(nullptr), 0);
        EXPECT_EQ(g_d_quarter(nullptr), 0);
        EXPECT_EQ(g_d_year(nullptr), 0);
        EXPECT_EQ(g_d_workdaysbetween(nullptr, nullptr), 0);
        EXPECT_EQ(g_d_date2int(nullptr), 0);
        EXPECT_STREQ(g_d_monthname(nullptr), "");
        EXPECT_NE(g_d_serverdate(), nullptr);
        EXPECT_EQ(g_d_formatdatetime(nullptr, nullptr), nullptr);
        EXPECT_EQ(g_d_date2str_ymd(nullptr), nullptr);
        EXPECT_EQ(g_d_date2str(nullptr), nullptr);
        EXPECT_EQ(g_d_getdayofweek(nullptr), 0);
        EXPECT_EQ(g_d_gettimeparam(nullptr, nullptr), 0);
        EXPECT_EQ(g_d_getdateparam(nullptr, nullptr), 0);
        EXPECT_EQ(g_d_incmonth(nullptr, nullptr), nullptr);
        EXPECT_EQ(g_d_inchours(nullptr, nullptr), nullptr);
        EXPECT_EQ(g_d_encodedate(nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(g_m_complround(nullptr, nullptr, nullptr, nullptr), 0.0);
        EXPECT_EQ(g_m_roundnn(nullptr, nullptr), 0.0);
        EXPECT_EQ(g_m_round(nullptr), 0);
        EXPECT_EQ(g_m_random(nullptr), 0);
        EXPECT_EQ(g_b_shr(nullptr, nullptr), 0);
        EXPECT_EQ(g_b_shl(nullptr, nullptr), 0);
        EXPECT_EQ(g_b_andex(nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_b_not(nullptr), -1);
        EXPECT_EQ(g_b_xor(nullptr, nullptr), 0);
        EXPECT_EQ(g_b_or(nullptr, nullptr), 0);
        EXPECT_EQ(g_b_and(nullptr, nullptr), 0);
        EXPECT_EQ(g_sec_testall(nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(g_sec_test(nullptr, nullptr), 0);
    });
}

// ====================================================================== dates

TEST(HalvexDates, EncodeDate)
{
    struct Case {
        short y, m, d;
        bool valid;
    };
    // The rows cover a leap day in a leap and a common year, months 0 and 13, day 0, day 31 in a
    // 30-day month, and both ends of years 1 to 9999; year 0 is invalid.
    const Case cases[] = {{2024, 2, 29, true}, {2023, 2, 29, false}, {2024, 13, 1, false}, {2024, 0, 1, false},
                          {2024, 4, 31, false}, {2024, 4, 30, true},  {1, 1, 1, true},       {9999, 12, 31, true},
                          {0, 1, 1, false},    {1850, 6, 15, true},   {2024, 1, 0, false}};
    // The result goes over argument 4; a date that does not exist gives the
    // day after 9999-12-31, which the server refuses.
    const ISC_DATE pastRange = dayNumber(9999, 12, 31) + 1;
    for (const Case &c : cases) {
        // Starting from a nonzero date and time shows that both fields get written; the time must
        // come back as 0.
        ISC_TIMESTAMP out{12345, 678};
        // The date is written into the fourth argument, and that same pointer is returned.
        EXPECT_EQ(g_d_encodedate(&c.y, &c.m, &c.d, &out), &out);
        EXPECT_EQ(out.timestamp_date, c.valid ? dayNumber(c.y, c.m, c.d) : pastRange)
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(out.timestamp_time, 0u);
    }
}

TEST(HalvexDates, PartsOfADate)
{
    for (int m = 1; m <= 12; ++m) {
        const ISC_DATE d = dayNumber(2024, m, 15);
        EXPECT_EQ(g_d_month(&d), m);
        EXPECT_EQ(g_d_quarter(&d), (m - 1) / 3 + 1) << m;
        EXPECT_EQ(g_d_year(&d), 2024);
    }
    // A timestamp read as a date: only the day number counts.
    ISC_TIMESTAMP t = ts(1999, 12, 31, 23, 59, 59, 9999);
    EXPECT_EQ(g_d_year(&t.timestamp_date), 1999);

    const ISC_TIMESTAMP x = ts(2024, 8, 9, 13, 45, 7, 1234);
    struct Case {
        int mode, want;
    };
    // Date parts by mode: 0 day, 1 month, 4 quarter (August is 3) and 2 year; -1 also gives the
    // year.
    for (const Case &c : {Case{0, 9}, Case{1, 8}, Case{4, 3}, Case{2, 2024}, Case{-1, 2024}})
        EXPECT_EQ(g_d_getdateparam(&x, &c.mode), c.want) << c.mode;
    // Time parts by mode: 0 hour, 1 minute, 2 second and 3 milliseconds (1234 units is 123 ms); 4
    // and negative modes give -1.
    for (const Case &c : {Case{0, 13}, Case{1, 45}, Case{2, 7}, Case{3, 123}, Case{4, -1}, Case{-7, -1}})
        EXPECT_EQ(g_d_gettimeparam(&x, &c.mode), c.want) << c.mode;
    const ISC_TIMESTAMP t2 = ts(2024, 1, 1, 12, 0, 0, 1236);
    int ms = 3;
    // 1236 units is 123.6 ms, and the fraction is dropped, not rounded up to 124.
    EXPECT_EQ(g_d_gettimeparam(&t2, &ms), 123);  // truncated
    // A day before 1899-12-30 with a time of day keeps its own day.
    const ISC_TIMESTAMP old = ts(1899, 12, 28, 6, 0, 0);
    int day = 0;
    EXPECT_EQ(g_d_getdateparam(&old, &day), 28);

    EXPECT_EQ(g_d_month(nullptr), 0);
    EXPECT_EQ(g_d_getdateparam(nullptr, &day), 0);
}

TEST(HalvexDates, DayOfWeekDayCountAndWorkdays)
{
    const ISC_TIMESTAMP sunday = ts(2024, 6, 2, 10);
    // Days are numbered from Sunday = 1 to Saturday = 7.
    EXPECT_EQ(g_d_getdayofweek(&sunday), 1);
    const ISC_TIMESTAMP saturday = ts(2024, 6, 8);
    EXPECT_EQ(g_d_getdayofweek(&saturday), 7);
    // Day number 0 itself, and a date before it with a negative day number, still give the right
    // weekday.
    const ISC_TIMESTAMP origin = ts(1858, 11, 17);  // a Wednesday
    EXPECT_EQ(g_d_getdayofweek(&origin), 4);
    const ISC_TIMESTAMP before = ts(1700, 3, 1);  // a Monday
    EXPECT_EQ(g_d_getdayofweek(&before), 2);

    struct Count {
        ISC_TIMESTAMP t;
        int want;
    };
    // The count is days since 1899-12-30 plus the time as a fraction of a day, truncated toward
    // zero. For example, 1899-12-28 06:00 is -2 + 0.25 = -1.75 -> -1, 1899-12-29 12:00 is -0.5 ->
    // 0, and 1900-01-01 15:00 is 2.625 -> 2.
    const Count counts[] = {{ts(1900, 1, 1, 15), 2},   {ts(1899, 12, 30), 0},  {ts(1899, 12, 29, 12), 0},
                            {ts(1899, 12, 28), -2},    {ts(1899, 12, 28, 6), -1}, {ts(2024, 6, 2, 23, 59), 45445}};
    for (const Count &c : counts)
        EXPECT_EQ(g_d_date2int(&c.t), c.want) << show(c.t);

    struct Span {
        ISC_TIMESTAMP from, to;
        int want;
    };
    // Both ends count and their times of day are ignored, and an end before the start gives 0.
    // From Saturday 18:00 to Monday 01:00 only the Monday counts, giving 1.
    const Span spans[] = {
        {ts(2024, 6, 8, 18), ts(2024, 6, 10, 1), 1},  // Saturday .. Monday
        {ts(2024, 6, 10), ts(2024, 6, 9), 0},         // Monday .. the Sunday before
        {ts(2024, 6, 10), ts(2024, 6, 10), 1},
        {ts(2024, 6, 9), ts(2024, 6, 9), 0},
        {ts(2024, 6, 3), ts(2024, 6, 30), 20},
        {ts(2024, 1, 1), ts(2024, 12, 31), 262},
        {ts(1858, 11, 1), ts(1858, 11, 30), 22},
        {ts(1, 1, 1), ts(9999, 12, 31), 2608615},  // 521722 weeks and Monday .. Friday
    };
    for (const Span &s : spans)
        EXPECT_EQ(g_d_workdaysbetween(&s.from, &s.to), s.want) << show(s.from) << " .. " << show(s.to);
}

TEST(HalvexDates, MovingByHoursAndMonths)
{
    struct Move {
        int by;
        ISC_TIMESTAMP from;
        const char *want;
    };
    // Hour moves cross day, leap-day and year boundaries and dates before 1858-11-17. The 0-hour
    // row shows the time is rounded to whole milliseconds, 1236 units becoming 1240.
    const Move hours[] = {
        {-1, ts(2024, 3, 1, 0, 30), "2024-02-29 23:30:00.0000"},
        {25, ts(2024, 12, 31, 23), "2025-01-02 00:00:00.0000"},
        {-49, ts(2024, 3, 1, 0, 30), "2024-02-27 23:30:00.0000"},
        {0, ts(2024, 3, 1, 10, 0, 0, 1236), "2024-03-01 10:00:00.1240"},  // whole milliseconds
        {1, ts(1850, 1, 1, 23, 30), "1850-01-02 00:30:00.0000"},
        {-3, ts(1850, 1, 1, 1), "1849-12-31 22:00:00.0000"},
    };
    for (const Move &m : hours) {
        ISC_TIMESTAMP t = m.from;
        // The timestamp is changed in place and the same pointer comes back.
        ASSERT_EQ(g_d_inchours(&m.by, &t), &t);
        EXPECT_EQ(show(t), m.want) << m.by << " h from " << show(m.from);
    }
    // A day past the end of the target month is clamped to its last day: January 31 plus one month
    // is February 29 in 2024 and February 28 in 1850. The time of day is kept down to single
    // units.
    const Move months[] = {
        {1, ts(2024, 1, 31, 10), "2024-02-29 10:00:00.0000"},
        {-12, ts(2024, 2, 29), "2023-02-28 00:00:00.0000"},
        {13, ts(2023, 12, 15, 8, 0, 0, 1), "2025-01-15 08:00:00.0001"},
        {-1, ts(2024, 3, 31, 23, 59, 59, 9999), "2024-02-29 23:59:59.9999"},
        {1, ts(1850, 1, 31, 10), "1850-02-28 10:00:00.0000"},
    };
    for (const Move &m : months) {
        ISC_TIMESTAMP t = m.from;
        ASSERT_EQ(g_d_incmonth(&m.by, &t), &t);
        EXPECT_EQ(show(t), m.want) << m.by << " months from " << show(m.from);
    }
    // Beyond the server's dates the result is NULL and the argument stays.
    ISC_TIMESTAMP t = ts(9999, 12, 1);
    const ISC_TIMESTAMP keep = t;
    // 2000000000 hours reaches far beyond year 9999.
    int one = 1, lots = 2000000000;
    EXPECT_EQ(g_d_incmonth(&one, &t), nullptr);
    EXPECT_EQ(g_d_inchours(&lots, &t), nullptr);
    EXPECT_EQ(t.timestamp_date, keep.timestamp_date);
    EXPECT_EQ(g_d_inchours(&one, nullptr), nullptr);
}

TEST(HalvexDates, Texts)
{
    const ISC_TIMESTAMP t = ts(2024, 6, 2, 13, 5, 7, 1234);
    EXPECT_STREQ(g_d_date2str(&t), "02.06.2024");
    EXPECT_STREQ(g_d_date2str_ymd(&t), "2024.06.02");
    const ISC_TIMESTAMP early = ts(987, 1, 9);
    // Years under 1000 are zero-padded to four digits.
    EXPECT_STREQ(g_d_date2str(&early), "09.01.0987");

    const char *names[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                           "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
    for (short m = 1; m <= 12; ++m)
        EXPECT_EQ(std::string(g_d_monthname(&m)), cp(names[m - 1]));
    // Month numbers outside 1..12 give an empty text rather than null.
    for (short m : {0, 13, -1})
        EXPECT_STREQ(g_d_monthname(&m), "");

    struct Format {
        const char *pattern, *want;  // UTF-8
    };
    // mm right after an hour means minutes and zzz means milliseconds. Quoted text is copied
    // without its quotes. am/pm, AMPM and a/p switch to a 12-hour clock, keeping the case of the
    // marker. Characters that form no pattern, such as the Cyrillic words, pass through.
    const Format formats[] = {
        {"dd.mm.yyyy hh:nn:ss", "02.06.2024 13:05:07"},
        {"d/m/yy", "2.6.24"},
        {"yyyy-mm-dd hh:mm", "2024-06-02 13:05"},  // mm after hh: minutes
        {"hh:mm:ss.zzz", "13:05:07.123"},
        {"h:n:s z", "13:5:7 123"},
        {"ddd dddd", "Вс воскресенье"},
        {"mmm mmmm", "июн Июнь"},
        {"ddddd", "02.06.2024"},
        {"dddddd", "2 июня 2024 г."},
        {"c", "02.06.2024 13:05:07"},
        {"t | tt", "13:05 | 13:05:07"},
        {"h:nn am/pm", "1:05 pm"},
        {"hh AMPM", "01 PM"},
        {"h a/p", "1 p"},
        {"'dd' \"mm\" dd", "dd mm 02"},
        {"Отчёт за yyyy", "Отчёт за 2024"},
        {"", ""},
    };
    for (const Format &f : formats) {
        // The result is written over the pattern, so each pattern sits in a block of the
        // argument's full declared space.
        Arg pattern(cp(f.pattern), halvex::kFormatDateTimeSpace);
        EXPECT_EQ(g_d_formatdatetime(pattern.get(), &t), pattern.get());
        EXPECT_EQ(utf(pattern.str()), f.want) << f.pattern;
    }
    // At midnight "c" leaves out the time, and the 12-hour clock shows midnight as 12 with "a".
    const ISC_TIMESTAMP midnight = ts(2024, 6, 2);
    Arg c("c", halvex::kFormatDateTimeSpace);
    g_d_formatdatetime(c.get(), &midnight);
    EXPECT_EQ(c.str(), "02.06.2024");
    Arg h12("hh:nn a/p", halvex::kFormatDateTimeSpace);
    g_d_formatdatetime(h12.get(), &midnight);
    EXPECT_EQ(h12.str(), "12:00 a");
}

TEST(HalvexDates, FormattedTextStaysInItsSpace)
{
    // Every "dddd" gives 11 characters: the result would be far longer than
    // the 255 characters the pattern argument holds.
    std::string pattern;
    for (int i = 0; i < 50; ++i)
        pattern += "dddd ";
    Arg arg(pattern, halvex::kFormatDateTimeSpace);
    const ISC_TIMESTAMP t = ts(2024, 6, 2);
    ASSERT_EQ(g_d_formatdatetime(arg.get(), &t), arg.get());
    // Each "dddd " becomes 11 characters plus a space, so 50 copies would need 600; the result is
    // cut at the declared space less its terminator.
    EXPECT_EQ(arg.str().size(), static_cast<size_t>(halvex::kFormatDateTimeSpace - 1));
    EXPECT_EQ(arg.str().substr(0, 12), cp("воскресенье "));
    EXPECT_EQ(g_d_formatdatetime(nullptr, &t), nullptr);
    EXPECT_EQ(g_d_formatdatetime(arg.get(), nullptr), nullptr);
}

TEST(HalvexDates, ServerDateIsNow)
{
    const time_t before = time(nullptr);
    const ISC_TIMESTAMP *now = g_d_serverdate();
    const time_t after = time(nullptr);
    ASSERT_NE(now, nullptr);
    tm lb{}, la{};
    localtime_r(&before, &lb);
    localtime_r(&after, &la);
    const auto localSecs = [](const tm &t) {
        // Local wall-clock time as seconds on the day-number scale, to compare directly with the
        // module's timestamp, which the checks expect in local time.
        return (static_cast<int64_t>(dayNumber(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)) * 86400 + t.tm_hour * 3600 +
                t.tm_min * 60 + t.tm_sec);
    };
    // Whole seconds of the result: date * 86400 plus time / 10000, which must lie between the
    // local times read just before and just after the call.
    const int64_t got = static_cast<int64_t>(now->timestamp_date) * 86400 + now->timestamp_time / 10000;
    EXPECT_GE(got, localSecs(lb));
    EXPECT_LE(got, localSecs(la));
    // The time of day stays below one day, which is 24*3600*10000 = 864000000 units.
    EXPECT_LT(now->timestamp_time, 864000000u);
}

TEST(HalvexDates, EachThreadGetsItsOwnText)
{
    constexpr int kThreads = 4, kRounds = 20000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i, &wrong] {
            // Each thread has its own date, so a text shared between threads would show up as
            // another thread's date.
            const ISC_TIMESTAMP t = ts(2000 + i, i + 1, i + 10);
            char want[64];
            std::snprintf(want, sizeof want, "%02d.%02d.%04d", i + 10, i + 1, 2000 + i);
            for (int r = 0; r < kRounds; ++r) {
                const char *s = g_d_date2str(&t);
                // Yielding between the call and the comparison lets other threads call in between,
                // where an overwritten text would show.
                std::this_thread::yield();
                if (std::strcmp(s, want) != 0)
                    ++wrong;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

// ==================================================================== strings

TEST(HalvexStrings, CaseTablesCoverTheCodePage)
{
    const std::string upper = cp("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯABCXYZ");
    const std::string lower = cp("абвгдеёжзийклмнопрстуфхцчшщъыьэюяabcxyz");
    // u holds the lowercase letters to be uppercased, and l the uppercase ones to be lowercased.
    Arg u(lower), l(upper);
    EXPECT_EQ(g_s_ansiuppercase(u.get()), u.get());
    EXPECT_EQ(u.str(), upper);
    EXPECT_EQ(g_s_ansilowercase(l.get()), l.get());
    EXPECT_EQ(l.str(), lower);
    // Ukrainian and Serbian letters of the code page, both ways.
    Arg ou(cp("ЂЃЉЊЌЋЏЎЈҐЄЇІЅ")), ol(cp("ђѓљњќћџўјґєїіѕ"));
    g_s_ansilowercase(ou.get());
    EXPECT_EQ(ou.str(), cp("ђѓљњќћџўјґєїіѕ"));
    g_s_ansiuppercase(ol.get());
    EXPECT_EQ(ol.str(), cp("ЂЃЉЊЌЋЏЎЈҐЄЇІЅ"));
    // Every other byte stays as it is.
    const std::string letters = upper + lower + cp("ЂЃЉЊЌЋЏЎЈҐЄЇІЅђѓљњќћџўјґєїіѕ") +
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string others;
    // Every byte value except 0 and the letters above.
    for (int c = 1; c < 256; ++c)
        if (letters.find(static_cast<char>(c)) == std::string::npos)
            others += static_cast<char>(c);
    // 255 nonzero bytes less 52 Latin letters, 66 Russian ones (33 in each case) and 28 Ukrainian
    // and Serbian ones leaves 109.
    ASSERT_EQ(others.size(), 255u - 52u - 66u - 28u);
    Arg o1(others), o2(others);
    EXPECT_EQ(std::string(g_s_ansiuppercase(o1.get())), others);
    EXPECT_EQ(std::string(g_s_ansilowercase(o2.get())), others);
    EXPECT_EQ(g_s_ansilowercase(nullptr), nullptr);
}

TEST(HalvexStrings, CopyDeleteTrim)
{
    struct Cut {
        const char *s;
        short index, count;
        const char *want;
    };
    // The index is 1-based, and an index below 1 starts at the first character. An index past the
    // end, or a count of 0 or less, gives an empty text, and a count past the end stops there.
    const Cut copies[] = {{"abcdef", 0, 2, "ab"},  {"abcdef", 7, 2, ""},    {"abcdef", 3, 2, "cd"},
                          {"abcdef", 5, 10, "ef"}, {"abcdef", 2, 0, ""},    {"abcdef", 2, -1, ""},
                          {"abcdef", -3, 3, "abc"}, {"abcdef", 6, 1, "f"},  {"", 1, 1, ""}};
    for (const Cut &c : copies) {
        Arg s(c.s);
        EXPECT_EQ(g_s_copy(s.get(), &c.index, &c.count), s.get());
        EXPECT_EQ(s.str(), c.want) << c.s << " " << c.index << " " << c.count;
    }
    // Unlike g_s_copy, an index below 1 changes nothing here, as do an index past the end or a
    // count of 0 or less. A count past the end deletes to the end.
    const Cut deletes[] = {{"abcdef", 2, 2, "adef"}, {"abcdef", 0, 2, "abcdef"}, {"abcdef", 7, 1, "abcdef"},
                           {"abcdef", 5, 10, "abcd"}, {"abcdef", 1, 6, ""},      {"abcdef", 3, 0, "abcdef"},
                           {"abcdef", 3, -2, "abcdef"}, {"abcdef", 6, 1, "abcde"}};
    for (const Cut &c : deletes) {
        Arg s(c.s);
        EXPECT_EQ(g_s_delete(s.get(), &c.index, &c.count), s.get());
        EXPECT_EQ(s.str(), c.want) << c.s << " " << c.index << " " << c.count;
    }
    Arg cyr(cp("Привет, мир!"));
    // Cyrillic characters count one each: "мир" starts at character 9 of "Привет, мир!".
    const short i = 9, n = 3;
    g_s_copy(cyr.get(), &i, &n);
    EXPECT_EQ(cyr.str(), cp("мир"));

    struct Trim {
        const char *s, *chars, *want;  // UTF-8
    };
    // Every occurrence of each listed character is removed, not only at the ends, and case counts:
    // "Ёлка ёлка" with "Ёё " loses its Ё, its ё and the space. An empty set changes nothing.
    const Trim trims[] = {{"a-b-c", "-", "abc"},          {"(495) 123-45-67", "() -", "4951234567"},
                          {"Ёлка ёлка", "Ёё ", "лкалка"}, {"abc", "", "abc"},
                          {"---", "-", ""},               {"", "x", ""}};
    for (const Trim &t : trims) {
        Arg s(cp(t.s)), chars(cp(t.chars));
        EXPECT_EQ(g_s_trim(s.get(), chars.get()), s.get());
        EXPECT_EQ(utf(s.str()), t.want) << t.s;
    }
    Arg keep("abc");
    // A null set leaves the text as it is and still returns it.
    EXPECT_EQ(g_s_trim(keep.get(), nullptr), keep.get());
    EXPECT_EQ(keep.str(), "abc");
    EXPECT_EQ(g_s_copy(nullptr, &i, &n), nullptr);
    EXPECT_EQ(g_s_delete(nullptr, &i, &n), nullptr);
}

TEST(HalvexStrings, SearchCompareAndSmallFunctions)
{
    struct Pos {
        const char *sub, *s;  // UTF-8
        int pos, ansi;
    };
    // Positions are 1-based, and 0 means absent. g_s_pos matches case exactly, while g_s_ansipos
    // ignores it, Cyrillic included; ё matches Ё but not Е. An empty substring gives 0.
    const Pos positions[] = {{"cd", "abcdef", 3, 3},      {"CD", "abcdef", 0, 3},  {"", "abc", 0, 0},
                             {"abc", "", 0, 0},           {"x", "abc", 0, 0},      {"мир", "Привет, МИР", 0, 9},
                             {"ёж", "ЕЖ ЁЖ", 0, 4},       {"abcdef", "abc", 0, 0}, {"a", "a", 1, 1}};
    for (const Pos &p : positions) {
        const std::string sub = cp(p.sub), s = cp(p.s);
        EXPECT_EQ(g_s_pos(sub.c_str(), s.c_str()), p.pos) << p.sub << " in " << p.s;
        EXPECT_EQ(g_s_ansipos(sub.c_str(), s.c_str()), p.ansi) << p.sub << " in " << p.s;
        // A third argument of 1 selects the case-blind search and 2 the exact one.
        const short one = 1, two = 2;
        EXPECT_EQ(g_s_ansiposreg(sub.c_str(), s.c_str(), &one), p.ansi);
        EXPECT_EQ(g_s_ansiposreg(sub.c_str(), s.c_str(), &two), p.pos);
    }
    EXPECT_EQ(g_s_pos(nullptr, "abc"), 0);
    EXPECT_EQ(g_s_ansipos("a", nullptr), 0);

    struct Compare {
        const char *a, *b;
        int want;
    };
    // Results are -1, 0 or 1 and ignore case. Ё sorts between Е and Ж, Latin sorts before
    // Cyrillic, and digits compare as text, so "10" < "9".
    const Compare compares[] = {{"abc", "ABC", 0},          {"abc", "abd", -1},        {"b", "A", 1},
                                {"ab", "abc", -1},          {"", "", 0},               {"Иванов", "иванов", 0},
                                {"Иванов", "Петров", -1},   {"яблоко", "Арбуз", 1},    {"Zebra", "Акация", -1},
                                {"ель", "ёлка", -1},        {"ёж", "жук", -1},         {"10", "9", -1}};
    for (const Compare &c : compares)
        EXPECT_EQ(g_s_ansicomparetext(cp(c.a).c_str(), cp(c.b).c_str()), c.want) << c.a << " / " << c.b;

    struct Mask {
        const char *s, *mask;
        int want;
    };
    // A mask is case-sensitive and must cover the whole name, with * standing for any run. An
    // empty mask matches nothing, and "*" against an empty name gives 0.
    const Mask masks[] = {{"ABCDEF", "A*C", 1}, {"ABCDEF", "a*c", 0}, {"ABCDEF", "ABCDEFG", 0},
                          {"ABCDEF", "", 0},    {"ABC", "***", 1},    {"", "*", 0},
                          {"ABCDEF", "ABCDEF", 1}};
    for (const Mask &m : masks)
        EXPECT_EQ(g_s_comparename(m.s, m.mask), m.want) << m.s << " / " << m.mask;

    struct Num {
        std::string s;
        int want;
    };
    // The leading digits are read as an int, with leading zeros dropped. A value above 2147483647,
    // a sign, a letter first, or a run of 1031 digits (though its value is 5) gives 0.
    const Num nums[] = {{"123abc", 123},          {"99999999999", 0}, {"2147483647", 2147483647},
                        {"2147483648", 0},        {"abc123", 0},      {"", 0},
                        {"-5", 0},                {"007", 7},         {std::string(1030, '0') + "5", 0}};
    for (const Num &n : nums)
        EXPECT_EQ(g_s_delchar(n.s.c_str()), n.want) << n.s;
    EXPECT_EQ(g_s_delchar(nullptr), 0);

    const std::string text = cp("нет");
    EXPECT_EQ(g_s_length(text.c_str()), 3);
    EXPECT_EQ(g_s_length(""), 0);
    EXPECT_EQ(g_s_length(nullptr), 0);

    char a[] = "first", b[] = "second";
    const short yes = 1, no = 0, neg = -1;
    // Any nonzero condition picks the first text, and zero or null picks the second. The argument
    // pointers themselves come back.
    EXPECT_EQ(g_s_ternary(&yes, a, b), a);
    EXPECT_EQ(g_s_ternary(&neg, a, b), a);
    EXPECT_EQ(g_s_ternary(&no, a, b), b);
    EXPECT_EQ(g_s_ternary(nullptr, a, b), b);

    // Any nonzero value, negative included, gives "Да".
    EXPECT_EQ(std::string(g_s_boolean2str(&no)), cp("Нет"));
    EXPECT_EQ(std::string(g_s_boolean2str(&yes)), cp("Да"));
    EXPECT_EQ(std::string(g_s_boolean2str(&neg)), cp("Да"));
}

TEST(HalvexNames, Like)
{
    struct Case {
        const char *a, *b;  // UTF-8
        int want;
        const char *why;
    };
    const Case cases[] = {
        {"ООО Ромашка", "ромашка", 1, "the shorter occurs in the longer"},
        {"ромашка", "ООО Ромашка", 1, "either order"},
        {"ООО \"Ромашка\"", "Ромашка-Сервис", 1, "legal form, quotes, hyphen and vowels dropped"},
        {"ООО", "АО Звезда", 0, "nothing left of the shorter"},
        {"", "", 0, "two empty names"},
        {"ЗАО Вега", "ОАО Вега", 1, "only the legal forms differ"},
        {"Вега", "Омега", 0, "too short after the vowels go"},
        {"Ромашка", "Лютик", 0, "different firms"},
        {"ИП Ромашкин", "Ромашка", 1, "РМШК occurs in ПРМШКН once the vowels go"},
        {"Ромашкин", "Лютик", 0, "nothing in common"},
        {"Завод Кристалл", "Кристал", 1, "the shorter as a whole occurs"},
        {"АО \"Кристалл-Плюс\"", "Кристалл плюс", 1, "noise characters"},
        {"Кристалл", "Крястолл торговый дом", 0, "twice the shorter is less than the longer"},
        {"Кристалл", "Крястолл дом", 1, "the same without the length test"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(g_s_like(cp(c.a).c_str(), cp(c.b).c_str()), c.want) << c.a << " / " << c.b << ": " << c.why;
    EXPECT_EQ(g_s_like(nullptr, "abc"), 0);
}

TEST(HalvexNames, FuzzyMatch)
{
    const std::string word = cp("Ромашка");
    // A text compared with itself scores 100 for every substring length from 1 up to its 7
    // characters.
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(g_s_fuzzymatch(&n, word.c_str(), word.c_str()), 100) << n;
    const std::string lower = cp("ромашка");
    int three = 3, zero = 0, one = 1, two = 2, big = 2147483647;
    EXPECT_EQ(g_s_fuzzymatch(&three, word.c_str(), lower.c_str()), 100);  // case is ignored
    EXPECT_EQ(g_s_fuzzymatch(&three, "abc", "xyz"), 0);
    EXPECT_EQ(g_s_fuzzymatch(&zero, "abc", "abc"), 0);
    EXPECT_EQ(g_s_fuzzymatch(&three, "", "abc"), 0);
    // AB / AC: length 1: A found, B not; A found, C not -> 2 of 4.
    EXPECT_EQ(g_s_fuzzymatch(&one, "AB", "AC"), 50);
    // length 2 adds two tries without a find -> 2 of 6.
    EXPECT_EQ(g_s_fuzzymatch(&two, "AB", "AC"), 33);
    // A length far beyond the texts costs nothing and changes nothing.
    EXPECT_EQ(g_s_fuzzymatch(&big, "AB", "AC"), 33);
    // A null length gives 0.
    EXPECT_EQ(g_s_fuzzymatch(nullptr, "AB", "AC"), 0);
}

// ====================================================================== lists

TEST(HalvexLists, CountItemAndMembership)
{
    struct Count {
        const char *list;
        int want;
    };
    // Items are split at ';'. A lone ';' holds two empty items, and a trailing ';' adds an empty
    // last item, but an empty list holds none.
    for (const Count &c : {Count{"1;2;3", 3}, Count{";", 2}, Count{"", 0}, Count{"5", 1}, Count{"1;2;", 3}})
        EXPECT_EQ(g_ais_getitemscount(c.list), c.want) << c.list;
    EXPECT_EQ(g_ais_getitemscount(nullptr), 0);

    struct Item {
        const char *list;
        short index;
        bool ok;
        int value;
    };
    // The index is 0-based, and a negative index gives the first item. An item must be a whole int
    // with an optional sign; a space, a letter, an overflow or a lone '-' gives 0.
    const Item items[] = {
        {"10;20;30", 1, true, 20},
        {"10;20;30", -5, true, 10},
        {"10;20;30", 0, true, 10},
        {"10;20;30", 2, true, 30},
        {"10;20;30", 3, false, 0},
        {"10;x;30", 1, false, 0},
        {"-2147483648;+7", 0, true, -2147483648},
        {"-2147483648;+7", 1, true, 7},
        {"2147483648", 0, false, 0},
        {"1; 2", 1, false, 0},
        {"", 0, false, 0},
        {"-", 0, false, 0},
    };
    // An item that is no integer, an empty one and one past the end give 0.
    for (const Item &it : items)
        EXPECT_EQ(g_ais_getitembyindex(it.list, &it.index), it.ok ? it.value : 0)
            << it.list << " [" << it.index << "]";
    const std::string longItem(300, '1');
    const short zero = 0, one = 1;
    // A 300-digit item gives 0, as does a Cyrillic item.
    EXPECT_EQ(g_ais_getitembyindex(longItem.c_str(), &zero), 0);
    EXPECT_EQ(g_ais_getitembyindex(cp("1;два").c_str(), &one), 0);

    struct In {
        const char *list;
        int value;
        short want;
    };
    // The search stops at an item that is no integer.
    const In ins[] = {{"10;x;30", 10, 1}, {"10;x;30", 30, 0}, {"10;20;30", 30, 1}, {"10;20;30", 40, 0},
                      {"", 5, 0},         {"1;2;", 2, 1},      {"1;2;", 3, 0},       {"-1", -1, 1}};
    for (const In &in : ins)
        EXPECT_EQ(g_ais_inarray(in.list, &in.value), in.want) << in.list << " / " << in.value;
    const int ten = 10;
    EXPECT_EQ(g_ais_inarray(nullptr, &ten), 0);
}

// ====================================================================== blobs

TEST(HalvexBlobs, SizeAndInfo)
{
    FakeBlob f;
    f.data = std::string(1000, 'x');
    // The reported 13 segments of at most 80 bytes only fill the info text; the size is 1000, the
    // total length.
    blobcallback *b = attach(f, 13, 80);
    EXPECT_EQ(g_blob_size(b), 1000);
    Arg info("", halvex::kBlobInfoSpace);
    EXPECT_EQ(g_blob_info(b, info.get()), info.get());
    EXPECT_EQ(info.str(), "number of segments:13  max. segment length:80  total length:1000");

    blobcallback nullBlob{};  // what the server passes for a NULL blob
    EXPECT_EQ(g_blob_size(&nullBlob), 0);
    EXPECT_EQ(g_blob_size(nullptr), 0);
    EXPECT_EQ(g_blob_info(&nullBlob, info.get()), info.get());
    EXPECT_EQ(info.str(), "<empty BLOb>");
    EXPECT_EQ(g_blob_info(nullptr, info.get()), info.get());
    EXPECT_EQ(info.str(), "<empty BLOb>");
    EXPECT_EQ(g_blob_info(b, nullptr), nullptr);

    // The longest possible text still fits the 256 bytes of the argument.
    f.cb.blob_number_segments = f.cb.blob_max_segment = f.cb.blob_total_length = -2147483647 - 1;
    // With -2147483648 in all three fields, each prints 11 characters, the longest an ISC_LONG can
    // take.
    g_blob_info(b, info.get());
    EXPECT_LT(info.str().size(), 256u);
}

TEST(HalvexBlobs, ReadIntoText)
{
    FakeBlob f;
    for (int i = 0; i < 40000; ++i)
        f.data += static_cast<char>('a' + i % 26);
    Arg out("", halvex::kBlobToCStringSpace);
    // attach(f) reports all 40000 bytes as one segment, yet every request stays at 80 bytes or
    // fewer, and the text ends after 32766 bytes.
    g_blob_blobtocstring(attach(f), out.get());
    EXPECT_EQ(out.str(), f.data.substr(0, 32766));
    for (unsigned ask : f.asks)
        EXPECT_LE(ask, 80u);

    FakeBlob small;
    small.data = cp("Привет, мир");
    g_blob_blobtocstring(attach(small), out.get());
    EXPECT_EQ(out.str(), small.data);

    // A callback that claims more than it was asked for cannot push the
    // text past the argument.
    FakeBlob liar;
    liar.data = std::string(40000, 'z');
    liar.overReport = true;
    g_blob_blobtocstring(attach(liar), out.get());
    EXPECT_LE(out.str().size(), 32766u);

    // A failing server function ends the read; nothing escapes.
    FakeBlob failing;
    failing.data = "abc";
    failing.throwOnGet = true;
    g_blob_blobtocstring(attach(failing), out.get());
    EXPECT_EQ(out.str(), "");

    blobcallback nullBlob{};
    Arg keep("previous", halvex::kBlobToCStringSpace);
    // A NULL blob empties whatever text was there before.
    g_blob_blobtocstring(&nullBlob, keep.get());
    EXPECT_EQ(keep.str(), "");
    g_blob_blobtocstring(nullptr, keep.get());
    g_blob_blobtocstring(attach(small), nullptr);
}

TEST(HalvexBlobs, WriteFromText)
{
    FakeBlob f;
    const std::string text(200, 'q');
    // f.data is empty, so the reported largest segment is 0, yet the text still goes out in
    // 80-byte segments: 80, 80 and 40 for 200 bytes.
    g_blob_cstringtoblob(text.c_str(), attach(f));
    ASSERT_EQ(f.puts.size(), 3u);
    EXPECT_EQ(f.puts[0].size(), 80u);
    EXPECT_EQ(f.puts[1].size(), 80u);
    EXPECT_EQ(f.puts[2].size(), 40u);
    EXPECT_EQ(f.puts[0] + f.puts[1] + f.puts[2], text);

    FakeBlob empty;
    // An empty text writes no segment at all.
    g_blob_cstringtoblob("", attach(empty));
    EXPECT_TRUE(empty.puts.empty());
    blobcallback nullBlob{};
    g_blob_cstringtoblob("abc", &nullBlob);
    g_blob_cstringtoblob("abc", nullptr);
    g_blob_cstringtoblob(nullptr, attach(empty));
    EXPECT_TRUE(empty.puts.empty());
}

TEST(HalvexBlobs, Search)
{
    // A 100-byte pattern across the end of the first 32768-byte fill.
    std::string pattern;
    for (int i = 0; i < 100; ++i)
        pattern += static_cast<char>('A' + i % 26);
    FakeBlob straddle;
    // The pattern starts 40 bytes before byte 32768, so it is found only when matches that span
    // two fills are checked.
    straddle.data = std::string(32768 - 40, '.') + pattern + std::string(5000, '.');
    EXPECT_EQ(g_blob_search(attach(straddle), pattern.c_str()), 1);

    // A zero byte before the pattern in the same fill hides it.
    FakeBlob zero;
    zero.data = std::string("abc") + '\0' + "needle";
    EXPECT_EQ(g_blob_search(attach(zero), "needle"), 0);

    struct Case {
        std::string data, pattern;
        int want;
    };
    // An empty pattern gives 0, and the 100000-byte runs put the match, or its absence, several
    // fills in.
    const Case cases[] = {
        {"hello world", "world", 1},
        {"hello world", "worlds", 0},
        {"hello world", "", 0},
        {"", "x", 0},
        {std::string(100000, 'a') + "b", "ab", 1},
        {std::string(100000, 'a'), "ab", 0},
        {"ab", "abc", 0},
        {cp("Договор №15 от 01.02.2024"), cp("№15"), 1},
    };
    for (const Case &c : cases) {
        FakeBlob f;
        f.data = c.data;
        EXPECT_EQ(g_blob_search(attach(f), c.pattern.c_str()), c.want) << c.pattern;
    }

    FakeBlob any;
    any.data = "abc";
    const std::string tooLong(32769, 'a');
    // A pattern of 32769 bytes gives -2, while one of 32768 bytes is still searched; it is longer
    // than the data, so it gives 0.
    EXPECT_EQ(g_blob_search(attach(any), tooLong.c_str()), -2);
    EXPECT_EQ(g_blob_search(attach(any), std::string(32768, 'a').c_str()), 0);
    blobcallback nullBlob{};
    EXPECT_EQ(g_blob_search(&nullBlob, "a"), 0);
    EXPECT_EQ(g_blob_search(nullptr, "a"), 0);
    EXPECT_EQ(g_blob_search(attach(any), nullptr), 0);
    FakeBlob failing;
    failing.data = "abc";
    failing.throwOnGet = true;
    // An exception from the callback ends the search with 0.
    EXPECT_EQ(g_blob_search(attach(failing), "abc"), 0);
}
