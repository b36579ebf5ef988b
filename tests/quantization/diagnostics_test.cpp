/*
 * Checks the text that quantization writes and reads back: call keys, number forms, the JSON dump
 * of a T-mesh, export files, stored inputs and the slow log. File tests work in a TempDir, and the
 * stored-input tests compare both the value a reader returns and what it prints, because a missing
 * file is silent while one with unfit contents gives a warning and no value. StoredInput builds
 * its paths from the call key of one rectangle, the same key the readers derive from the mesh. Two
 * tests start several threads on one folder or one file and join them before reading the result.
 */
#include "quantization/diagnostics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "quantization/hand_tmesh.hpp"
#include "support/json_check.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::JsonCheck;

// A fresh folder under the test temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        // The process id separates test processes and the counter separates folders within one
        // process, so several objects can be alive together.
        path_ = fs::temp_directory_path() /
                ("quorvane-diag-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error code form reports a failure instead of throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    // Shared by the whole process and not atomic, so folders must be made from one thread; the
    // tests with threads make theirs before starting them.
    static inline int counter_ = 0;
    fs::path path_;
};

// Makes missing parent folders first, since a stream does not, and replaces a file already there.
// The temporary stream closes the file at the end of its statement, so a reader called next sees
// all of it.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Binary mode keeps line ends as they were written. A missing file reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives nodes and arcs values that differ from one another, so a swapped or dropped field shows in
// the dump. Raising node 2 to 0.5 also gives the midpoints of arcs 1 and 2 a height of 0.25.
TMesh rectangle_with_places() {
    TMesh t = testing::single_rectangle();
    t.nodes[0].at = {0, 0, 0};
    t.nodes[1].at = {4, 0, 0};
    t.nodes[2].at = {4, 3, 0.5};
    t.nodes[3].at = {0, 3, 0};
    t.nodes[2].kind = kSingularityNode;
    t.nodes[2].vertex = 17;
    t.arcs[1].border = 1;
    t.arcs[2].feature = 1;
    t.arcs[0].trace = 5;
    return t;
}

TEST(CallKey, NamesArcsPatchesAndSummedLength) {
    TMesh t;
    t.arcs.resize(120);
    t.patches.resize(40);
    for (auto& arc : t.arcs) arc.length = 2.0;
    // The other 119 arcs add up to 238, so the sum is 345.6789. The key holds it in thousandths:
    // 345678.9 rounds to 345679.
    t.arcs[0].length = 345.6789 - 2.0 * 119;
    EXPECT_EQ(call_key(t), "call-120-40-345679");
    EXPECT_EQ(call_key_value(t), "120-40-345679");
    // Round half away from zero, saturated, and NaN gives 0.
    t.arcs[0].length = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(call_key(t), "call-120-40-0");
    // Overwrites the NaN of the same arc, so the sum is now infinite and is held at the largest
    // signed 64-bit value.
    t.arcs[0].length = std::numeric_limits<double>::infinity();
    EXPECT_EQ(call_key(t), "call-120-40-9223372036854775807");
    EXPECT_EQ(call_key(TMesh{}), "call-0-0-0");
}

// The two forms differ on purpose. export_number writes plain decimals without an exponent and
// null for values JSON cannot hold; spaced_float shows a point or an exponent and spells out inf
// and NaN. So 1e-5 becomes 0.00001 in one and 1e-5 in the other, while 0.0001 is the same in both.
TEST(ExportForms, NumbersAndSpacedLists) {
    const struct {
        double value;
        const char* number;
        const char* spaced;
    } cases[] = {
        {3.0, "3", "3.0"},
        {0.25, "0.25", "0.25"},
        {-0.0, "-0", "-0.0"},
        {0.0, "0", "0.0"},
        {1e-5, "0.00001", "1e-5"},
        {1.5e-7, "0.00000015", "1.5e-7"},
        {0.0001, "0.0001", "0.0001"},
        {1e16, "10000000000000000", "1e16"},
        {-2.5e17, "-250000000000000000", "-2.5e17"},
        {123456.5, "123456.5", "123456.5"},
        {std::numeric_limits<double>::infinity(), "null", "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "null", "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(export_number(c.value), c.number) << c.number;
        EXPECT_EQ(spaced_float(c.value), c.spaced) << c.spaced;
    }
    const std::vector<double> floats{2.0, 0.5};
    EXPECT_EQ(spaced_floats(floats), "[2.0, 0.5]");
    const std::vector<int64_t> wholes{3, -1, 0};
    EXPECT_EQ(spaced_wholes(std::span<const int64_t>(wholes)), "[3, -1, 0]");
    EXPECT_EQ(spaced_wholes(std::span<const int64_t>()), "[]");
}

TEST(TMeshDump, IsJsonWithKeysInOrderAndTheRectangleTables) {
    const TMesh t = rectangle_with_places();
    // The dump writes members without the outer braces, so a caller can place them among members
    // of its own; here the test adds the braces to get a whole object.
    std::string text = "{";
    write_tmesh_json(text, t);
    text += "}";
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto members = JsonCheck(text).object_members();
    ASSERT_TRUE(members) << text;
    ASSERT_EQ(members->size(), 5u);
    const char* keys[] = {"stations", "arcs_at", "nodes", "arcs", "patches"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*members)[i].first, keys[i]);
    // Boundary 6, 0, 2, 4 with every position a corner: side 0 starts at
    // position 1, so arcs 0 and 2 are one pair of opposite sides.
    EXPECT_EQ((*members)[0].second, "[[[0,1],[2,-1]],[[3,-1],[1,1]]]");
    // These are the midpoints of the arcs: (4,0,0) to (4,3,0.5) gives (4,1.5,0.25). The first 30
    // characters cover arcs 0 and 1 and most of arc 2.
    EXPECT_EQ((*members)[1].second.substr(0, 30), "[[2,0,0],[4,1.5,0.25],[2,3,0.2");
    EXPECT_NE((*members)[2].second.find(
                  "{\"at\":[4,3,0.5],\"kind\":\"singularity\",\"vertex\":17,\"halves\":[3, 4],\"angle\":1}"),
              std::string::npos);
    // Half h belongs to arc h / 2, the even one at its start. Node 0 starts arc 0 and ends arc 3,
    // hence halves 0 and 7; node 2 ends arc 1 and starts arc 2, hence 3 and 4.
    EXPECT_NE((*members)[2].second.find("\"kind\":\"corner\",\"vertex\":-1,\"halves\":[0, 7],\"angle\":1}"),
              std::string::npos);
    // An arc of a lone rectangle has a patch on one side; the free side is written as 4294967295,
    // the largest unsigned 32-bit value, and so is a trace that was not set. A missing side is -1
    // instead.
    const std::string arcs = (*members)[3].second;
    EXPECT_NE(arcs.find("{\"nodes\":[0, 1],\"length\":4,\"patches\":[0, 4294967295],\"border\":false,"
                        "\"feature\":false,\"trace\":5,\"span\":[0.0, 4.0],\"sides\":[0, -1]}"),
              std::string::npos)
        << arcs;
    EXPECT_NE(arcs.find("\"border\":true,\"feature\":false,\"trace\":4294967295,\"span\":[0.0, 3.0],\"sides\":[1, -1]"),
              std::string::npos);
    EXPECT_NE(arcs.find("\"border\":false,\"feature\":true"), std::string::npos);
    EXPECT_EQ((*members)[4].second, "[[[0,0],[2,1],[4,2],[6,3]]]");
}

TEST(TMeshDump, PatchWithoutWalkIsNull) {
    TMesh t = testing::single_rectangle();
    // With tag 0 the patch has no walk. It keeps its place in the list as null, there are no
    // stations, and its arcs get -1 for both sides.
    t.patches[0].tag = 0;
    std::string text = "{";
    write_tmesh_json(text, t);
    text += "}";
    auto members = JsonCheck(text).object_members();
    ASSERT_TRUE(members);
    EXPECT_EQ((*members)[0].second, "[]");
    EXPECT_EQ((*members)[4].second, "[null]");
    EXPECT_NE((*members)[3].second.find("\"sides\":[-1, -1]"), std::string::npos);
}

TEST(ExportFile, CreatesFoldersAndReplacesTheFile) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "a" / "b";
    write_export_file(dir, "x.json", "{\"old\":1}");
    // Shorter than the first text, so any rest of the old contents would show in the comparison.
    write_export_file(dir, "x.json", "{}");
    EXPECT_EQ(read_file(dir / "x.json"), "{}");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ExportFile, AFolderThatCannotBeMadeIsReportedOncePerFile) {
    TempDir tmp;
    // A plain file stands where a folder is needed, so making "sub" below it fails for any user,
    // even one whom permissions would not stop.
    write_file(tmp.path() / "plain", "not a folder");
    const fs::path dir = tmp.path() / "plain" / "sub";
    ::testing::internal::CaptureStderr();
    write_export_file(dir, "call-1-1-1.json", "{}");
    write_export_file(dir, "call-1-1-1.txt", "1\n1\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string first = "QUORVANE_EXPORT_TURNS: could not write call-1-1-1.json in " + dir.string() + ": ";
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The system's
    // reason after the colon is left open.
    EXPECT_EQ(err.rfind(first, 0), 0u) << err;
    EXPECT_NE(err.find("could not write call-1-1-1.txt in"), std::string::npos);
    // One line for each of the two files: a failure on the first does not silence the second, and
    // neither call throws.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(ExportFile, JobsCreatingTheSameFolderAtOnceAllSucceed) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "call-9-9-9";
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> jobs;
    // Each thread gets its own n by value, since the loop goes on changing it. The file names
    // differ but the folder is shared, so a thread that finds the folder just made by another must
    // carry on.
    for (int n = 0; n < 8; ++n)
        jobs.emplace_back([&, n] { write_export_file(dir, "way-" + std::to_string(n) + ".json", std::to_string(n)); });
    // Joined before the captured output and the files are read, so every write has finished by
    // then.
    for (auto& job : jobs) job.join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (int n = 0; n < 8; ++n) EXPECT_EQ(read_file(dir / ("way-" + std::to_string(n) + ".json")), std::to_string(n));
}

TEST(StoredText, WordsNumbersAndRounding) {
    // The no-break space and the wide space U+3000 also separate words. Both take several bytes in
    // UTF-8, so a test byte by byte for blanks would miss them.
    const auto words = stored_text::split_words("  1\t2\u00a03\u30004\r\n5 ");
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[2], "3");
    EXPECT_EQ(words[3], "4");
    // The whole word must be a decimal number: 1.2.3 fails, and so do 0x10 and nan(1), which
    // strtod would take. Values out of range are no failure: 1e400 becomes infinity and 1e-400
    // becomes 0.
    const struct {
        const char* word;
        std::optional<double> value;
    } floats[] = {{"1.5", 1.5},  {"+2", 2.0},      {"-2e3", -2000.0}, {".5", 0.5},       {"5.", 5.0},
                  {"1E-2", 0.01}, {"1e400", HUGE_VAL}, {"1e-400", 0.0}, {"x", std::nullopt}, {"1.2.3", std::nullopt},
                  {"0x10", std::nullopt}, {"", std::nullopt}, {"e5", std::nullopt}, {"nan(1)", std::nullopt},
                  {"Infinity", HUGE_VAL}, {"-INF", -HUGE_VAL}};
    for (const auto& c : floats) EXPECT_EQ(stored_text::parse_float(c.word), c.value) << c.word;
    // NaN is not equal to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(*stored_text::parse_float("NaN")));
    EXPECT_EQ(stored_text::parse_whole("+7"), 7u);
    // The largest unsigned 64-bit value still parses; one more gives no value instead of wrapping
    // round to 0.
    EXPECT_EQ(stored_text::parse_whole("18446744073709551615"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(stored_text::parse_whole("18446744073709551616"), std::nullopt);
    EXPECT_EQ(stored_text::parse_whole("-1"), std::nullopt);
    EXPECT_EQ(stored_text::parse_whole("1.0"), std::nullopt);
    // Halves go away from zero on both sides, NaN becomes 0, and a value too large is held at the
    // end of the range.
    EXPECT_EQ(stored_text::round_length(2.5), 3);
    EXPECT_EQ(stored_text::round_length(-2.5), -3);
    EXPECT_EQ(stored_text::round_length(std::nan("")), 0);
    EXPECT_EQ(stored_text::round_length(1e30), std::numeric_limits<int64_t>::max());
}

// The stored inputs of the four-arc rectangle (key call-4-1-14000).
class StoredInput : public ::testing::Test {
protected:
    TMesh tmesh = testing::single_rectangle();
    TempDir tmp;
    QuantizeSwitches switches;
    void SetUp() override {
        // Four arcs, one patch and (4 + 3 + 4 + 3) * 1000 = 14000. The paths below spell this key
        // out, so a change of the key must stop the tests here.
        ASSERT_EQ(call_key(tmesh), "call-4-1-14000");
        switches.lengths_dir = tmp.path() / "lengths";
        switches.aimed_dir = tmp.path() / "aimed";
    }
    // Needs SetUp to have set the folder. The scale file carries the key in its own name, while
    // way and aimed files lie in a folder of that name.
    fs::path lengths_file() const { return *switches.lengths_dir / "call-4-1-14000.txt"; }
    fs::path way_file(int n) const {
        return *switches.lengths_dir / "call-4-1-14000" / ("way-" + std::to_string(n) + "-integer.txt");
    }
    fs::path aimed_file(int n) const {
        return *switches.aimed_dir / "call-4-1-14000" / ("aimed-" + std::to_string(n) + ".txt");
    }
};

TEST_F(StoredInput, NothingWithoutADirectoryOrAFile) {
    EXPECT_FALSE(read_stored_scale(QuantizeSwitches{}, tmesh));
    EXPECT_FALSE(read_stored_way_lengths(QuantizeSwitches{}, tmesh, 0));
    EXPECT_FALSE(read_stored_aimed(QuantizeSwitches{}, tmesh, 0));
    ::testing::internal::CaptureStderr();
    // The folders are now named but were never created, and that must stay as quiet as having none
    // set.
    EXPECT_FALSE(read_stored_scale(switches, tmesh));
    EXPECT_FALSE(read_stored_way_lengths(switches, tmesh, 3));
    EXPECT_FALSE(read_stored_aimed(switches, tmesh, 3));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(StoredInput, ChosenLengthsTextReadsBack) {
    const std::vector<int64_t> lengths{4, 3, 4, 3};
    write_file(lengths_file(), chosen_lengths_text(1.25, lengths));
    EXPECT_EQ(read_file(lengths_file()), "1.25\n4 3 4 3\n");
    const auto stored = read_stored_scale(switches, tmesh);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scale, 1.25);
    EXPECT_EQ(stored->lengths, lengths);
}

TEST_F(StoredInput, ScaleFileTable) {
    // The first line is the scale alone and lengths are gathered from all the lines after it, so
    // "1 2 3 4" has none. Words that are no numbers are skipped and the rest rounded: "2.5 x 3.49
    // 4 0.5" gives 3, 3, 4, 1. An unreadable scale is left empty and the lengths still count, but
    // there must be exactly four.
    const struct {
        const char* text;
        bool counts;
        std::optional<double> scale;
        std::vector<int64_t> lengths;
    } cases[] = {
        {"  2.5 \r\n4 3\n4 3\n", true, 2.5, {4, 3, 4, 3}},
        {"scale\n4 3 4 3", true, std::nullopt, {4, 3, 4, 3}},
        {"inf\n2.5 x 3.49 4 0.5\n", true, HUGE_VAL, {3, 3, 4, 1}},
        {"1\n4 3 4\n", false, std::nullopt, {}},
        {"1\n4 3 4 3 3\n", false, std::nullopt, {}},
        {"1 2 3 4\n", false, std::nullopt, {}},
        // Lengths a result cannot hold are passed over.
        {"1\n4 3 4 -2.5\n", false, std::nullopt, {}},
        {"1\n4 3 4 4294967296\n", false, std::nullopt, {}},
    };
    // Each case overwrites the same file. The last two have four lengths but fail on range: -2.5
    // rounds to -3, and 4294967296 is 2^32, one more than 32 unsigned bits hold.
    for (const auto& c : cases) {
        write_file(lengths_file(), c.text);
        ::testing::internal::CaptureStderr();
        const auto stored = read_stored_scale(switches, tmesh);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(stored.has_value(), c.counts) << c.text;
        if (stored) {
            EXPECT_EQ(stored->scale, c.scale) << c.text;
            EXPECT_EQ(stored->lengths, c.lengths) << c.text;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind("QUORVANE_LENGTHS: ignoring " + lengths_file().string() + ": ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        }
    }
}

TEST_F(StoredInput, FileThatIsNotTextCountsAsAbsent) {
    // Skipping the bad bytes as a word would leave the four lengths 4 3 4 3 and the file would
    // count. They are not valid UTF-8, so the file is refused as a whole.
    write_file(lengths_file(), "1\n4 3 4 \xff\xfe 3\n");
    EXPECT_FALSE(read_stored_scale(switches, tmesh));
}

TEST_F(StoredInput, WayLengthsTable) {
    // There is no scale line here, so the first line already holds lengths. Rounding is as above:
    // 4.4 gives 4, 2.5 gives 3 and 3.5 gives 4.
    const struct {
        const char* text;
        std::optional<std::vector<int64_t>> lengths;
    } cases[] = {
        {"4 3\n4 3", std::vector<int64_t>{4, 3, 4, 3}},
        {"4.4 2.5 word 4 3.5\r\n", std::vector<int64_t>{4, 3, 4, 4}},
        {"4 3 4", std::nullopt},
        {"4 -3 4 3", std::nullopt},
        {"4 3 4 1e12", std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(way_file(2), c.text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(read_stored_way_lengths(switches, tmesh, 2), c.lengths) << c.text;
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A warning comes exactly when no lengths do.
        EXPECT_EQ(err.empty(), c.lengths.has_value()) << err;
    }
    // Files were written for way 2, so way 1 finds nothing although the folder exists.
    EXPECT_FALSE(read_stored_way_lengths(switches, tmesh, 1));
}

TEST_F(StoredInput, AimedTable) {
    // The first line holds real lengths, kept unrounded, and the rest are turn numbers. A first
    // line without numbers means no lengths, and the turns still count; one with numbers must have
    // four of usable size, so nan, inf and 1e300 refuse the file. Words that are no unsigned
    // 64-bit number are skipped: "+1 -2 18446744073709551616 2" leaves 1 and 2.
    const struct {
        const char* text;
        bool counts;
        std::optional<std::vector<double>> lengths;
        std::vector<uint64_t> turns;
    } cases[] = {
        {"\n4 0 x 7\n", true, std::nullopt, {4, 0, 7}},
        {"4 3.5 4 3.25\r\n+1 -2 18446744073709551616 2\n", true, std::vector<double>{4, 3.5, 4, 3.25}, {1, 2}},
        {"4 3.5 4 3.25", true, std::vector<double>{4, 3.5, 4, 3.25}, {}},
        {"word\n3\n", true, std::nullopt, {3}},
        {"4 3.5 4\n1\n", false, std::nullopt, {}},
        {"4 nan 4 3\n1\n", false, std::nullopt, {}},
        {"4 inf 4 3\n1\n", false, std::nullopt, {}},
        {"4 1e300 4 3\n1\n", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        write_file(aimed_file(5), c.text);
        ::testing::internal::CaptureStderr();
        const auto stored = read_stored_aimed(switches, tmesh, 5);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(stored.has_value(), c.counts) << c.text;
        if (stored) {
            EXPECT_EQ(stored->lengths, c.lengths) << c.text;
            EXPECT_EQ(stored->turns, c.turns) << c.text;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind("QUORVANE_AIMED: ignoring " + aimed_file(5).string() + ": ", 0), 0u) << err;
        }
    }
}

TEST(CpuSeconds, GrowsWithWork) {
    const double before = cpu_seconds();
    EXPECT_GE(before, 0.0);
    // Volatile keeps the compiler from dropping the loop, whose result is otherwise unused.
    volatile double sink = 0;
    for (int i = 0; i < 10'000'000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    const double after = cpu_seconds();
    EXPECT_GE(after, before);
    // The strict check runs only where this file exists; elsewhere the time need only not go back.
    if (fs::exists("/proc/self/stat")) {
        EXPECT_GT(after, 0.0);
    }
}

TEST(SlowLog, AppendsWholeLinesWithTheProcessId) {
    TempDir tmp;
    const fs::path file = tmp.path() / "slow.log";
    const char* saved = std::getenv("QUORVANE_SLOW_LOG");
    // Copied before the first setenv, because changing the variable may invalidate the text that
    // getenv returned.
    const std::string restore = saved ? saved : "";
    ::setenv("QUORVANE_SLOW_LOG", "", 1);
    // An empty variable means no log, so the call must write nothing.
    append_slow_log("nothing");
    EXPECT_FALSE(fs::exists(file));
    ::setenv("QUORVANE_SLOW_LOG", file.c_str(), 1);
    // The variable is set before the threads start and changed again after they are joined, since
    // changing the environment while other threads read it is a data race.
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([n] {
            for (int k = 0; k < 25; ++k) append_slow_log("ring " + std::to_string(n) + " line " + std::to_string(k));
        });
    for (auto& t : threads) t.join();
    ::setenv("QUORVANE_SLOW_LOG", (tmp.path() / "missing" / "slow.log").c_str(), 1);
    // Must neither throw nor make the folder; the line is lost.
    append_slow_log("into a missing folder is ignored");
    // The pointer is used just to tell an unset variable from an empty one, and the copied text
    // puts the value back.
    if (saved) {
        ::setenv("QUORVANE_SLOW_LOG", restore.c_str(), 1);
    } else {
        ::unsetenv("QUORVANE_SLOW_LOG");
    }

    std::istringstream lines(read_file(file));
    const std::string pid = std::to_string(::getpid());
    std::string line;
    int count = 0;
    // The order of lines from different threads is open, so only the start of each is checked; a
    // line broken up by another thread would fail here or change the count.
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind(pid + " ring ", 0), 0u) << line;
    }
    // Four threads write 25 lines each, and neither the call with the empty variable nor the one
    // into the missing folder adds to them.
    EXPECT_EQ(count, 100);
}

}  // namespace
}  // namespace quorvane
