// LIST parsing and sorting of 100,000 listing lines, in process. Side by side:
// a parse with std::regex using the same Unix pattern, the usual way to write
// such a parser; the figure that matters is ns per line (target < 100).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/json_text.hpp"
#include "remote/ftp/list_parser.hpp"

namespace {

std::vector<std::string> makeLines(int n) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> lines;
    lines.reserve(n + 1);
    lines.push_back("total " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
        std::string name = "file_" + std::to_string((i * 7919) % n) + (i % 3 ? ".txt" : "");
        if (i % 10 == 0) {
            lines.push_back("drwxr-xr-x   2 owner group     4096 " + std::string(months[i % 12]) + " 1" +
                            std::to_string(i % 9) + "  2021 Dir_" + name);
        } else {
            lines.push_back("-rw-r--r--   1 owner group " + std::to_string(1000 + i) + " " + months[i % 12] +
                            " 0" + std::to_string(1 + i % 9) + " 1" + std::to_string(i % 10) + ":3" +
                            std::to_string(i % 10) + " " + name);
        }
    }
    return lines;
}

const std::int64_t kNow = 1'718'452'800'000;

// The machine is shared: with --benchmark_repetitions, the fastest run is the
// one least disturbed by others, so it is reported beside mean and median.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The bytes of the data connection as a server sends them.
std::string streamOf(const std::vector<std::string>& lines) {
    std::string data;
    for (const auto& l : lines) data += l + "\r\n";
    return data;
}

// What a listing costs after its last byte has arrived: split into lines,
// parse, build the entries and sort them. Names arrive in a scrambled order
// (as from a server that lists in directory order), or already sorted (as
// vsftpd sends them).
void BM_ParseAndSort(benchmark::State& state) {
    auto lines = makeLines(static_cast<int>(state.range(0)));
    if (state.range(1))
        std::sort(lines.begin() + 1, lines.end(), [](const std::string& a, const std::string& b) {
            return a.substr(a.rfind(' ')) < b.substr(b.rfind(' '));
        });
    std::string data = streamOf(lines);
    for (auto _ : state) {
        auto listing = vt::ftp::buildListingFromStream("/bench", data, kNow);
        benchmark::DoNotOptimize(listing.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseAndSort)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"lines", "sorted"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
    auto lines = makeLines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& l : lines) parsed += vt::ftp::parseListLine(l, kNow).has_value();
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseOnly)->ComputeStatistics("min", fastest)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same folder as MLSD lines (RFC 3659), as pyftpdlib writes them, and
// as LIST lines of other shapes: German months, ACL marks, no group.
std::string mlsdOf(const std::vector<std::string>& lines) {
    std::string data;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::string name = l.substr(l.rfind(' ') + 1);
        data += l[0] == 'd' ? "type=dir;sizd=4096;" : "type=file;size=" + std::to_string(1000 + i) + ";";
        data += "modify=20210305102030;perm=r;unique=801U" + std::to_string(i) + "; " + name + "\r\n";
    }
    return data;
}

std::string otherShapesOf(const std::vector<std::string>& lines) {
    std::string data;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string l = lines[i];
        l.replace(0, 10, l.substr(0, 10) + (i % 2 ? "+" : ""));  // ACL mark on every other line
        if (auto may = l.find(" May "); may != std::string::npos) l.replace(may, 5, " Mai ");
        if (auto oct = l.find(" Oct "); oct != std::string::npos) l.replace(oct, 5, " Okt ");
        if (i % 3 == 0) l.replace(l.find(" group "), 6, "");  // no group
        data += l + "\r\n";
    }
    return data;
}

void BM_ParseAndSortShapes(benchmark::State& state) {
    const auto lines = makeLines(static_cast<int>(state.range(0)));
    const bool mlsd = state.range(1) != 0;
    const std::string data = mlsd ? mlsdOf(lines) : otherShapesOf(lines);
    const auto format = mlsd ? vt::ftp::ListFormat::Mlsd : vt::ftp::ListFormat::List;
    std::size_t entries = 0;
    for (auto _ : state) {
        auto listing = vt::ftp::buildListingFromStream("/bench", data, kNow, format);
        entries = listing.entries.size();
        benchmark::DoNotOptimize(listing.entries.data());
    }
    if (entries + 1 != lines.size()) state.SkipWithError("lines were dropped");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseAndSortShapes)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"lines", "mlsd"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_RegexPeer(benchmark::State& state) {
    auto lines = makeLines(static_cast<int>(state.range(0)));
    const std::regex unix(
        R"(^([\-ld])([\-rwxsStT]{9})\s+(\d+)\s+([^ ]+)\s+([^ ]+)\s+(\d+)\s+([^ ]+\s+\d{1,2}\s+(?:\d{1,2}:\d{1,2}|\d{4}))\s+(.+)$)");
    for (auto _ : state) {
        std::size_t parsed = 0;
        std::smatch m;
        for (const auto& l : lines) parsed += std::regex_match(l, m, unix);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_RegexPeer)->ComputeStatistics("min", fastest)->Arg(100000)->Unit(benchmark::kMillisecond);

// What remote_list adds once the listing is built: the reply record (the
// listing handed over, as the registry does) and its text, as the window
// (ASCII only) and the bridge write it. Copying the listing is not timed.
// The text by the host's writer, which remote_list uses, beside the library's
// own dump of the same record (the writer's bytes must equal the dump's).
enum class Text { None, Dump, Writer };

// Page faults so far: a 10 MB text is mostly fresh memory, and on a virtual
// machine its first touch can cost more than writing it.
long pageFaults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

std::string textOf(const vt::Json& record, Text how, bool asciiOnly) {
    if (how == Text::Dump) return record.dump(-1, ' ', asciiOnly, vt::Json::error_handler_t::replace);
    return vt::jsonText(record, asciiOnly);
}

void BM_ListingJson(benchmark::State& state, Text how) {
    auto lines = makeLines(100000);
    const auto listing = vt::ftp::buildListingFromStream("/bench", streamOf(lines), kNow);
    const bool asciiOnly = state.range(0) != 0;
    std::size_t bytes = 0;
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        state.PauseTiming();
        vt::Listing copy = listing;
        state.ResumeTiming();
        vt::Json record = vt::toJson(std::move(copy));
        if (how != Text::None) {
            std::string text = textOf(record, how, asciiOnly);
            bytes = text.size();
            benchmark::DoNotOptimize(text.data());
        }
        benchmark::DoNotOptimize(&record);
    }
    state.counters["faults"] =
        static_cast<double>(pageFaults() - faultsBefore) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(listing.entries.size()));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_ListingJson, record_only, Text::None)
    ->ComputeStatistics("min", fastest)
    ->ArgName("ascii")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListingJson, dump_peer, Text::Dump)
    ->ComputeStatistics("min", fastest)
    ->ArgName("ascii")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListingJson, writer, Text::Writer)
    ->ComputeStatistics("min", fastest)
    ->ArgName("ascii")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The text alone, of a record built once, so the ratio of the two writers is
// read straight off. Its text goes to memory the allocator has handed out
// before; BM_ListingJson, with a new record each time, is nearer what a reply
// pays. With accented=1 every fourth name carries an accented word and an
// emoji, which leave the writer's plain-text scan.
void BM_ListingText(benchmark::State& state, Text how) {
    auto lines = makeLines(100000);
    if (state.range(1)) {
        for (std::size_t i = 1; i < lines.size(); i += 4) {
            const auto at = lines[i].rfind(' ') + 1;
            lines[i].insert(at, "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x81 ");
        }
    }
    const vt::Json record = vt::toJson(vt::ftp::buildListingFromStream("/bench", streamOf(lines), kNow));
    const bool asciiOnly = state.range(0) != 0;
    if (textOf(record, Text::Writer, asciiOnly) != textOf(record, Text::Dump, asciiOnly)) {
        state.SkipWithError("the writer's text differs from the dump's");
        return;
    }
    std::size_t bytes = 0;
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        std::string text = textOf(record, how, asciiOnly);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["faults"] =
        static_cast<double>(pageFaults() - faultsBefore) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_ListingText, dump_peer, Text::Dump)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"ascii", "accented"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListingText, writer, Text::Writer)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"ascii", "accented"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
