// LIST parsing and sorting of 100,000 listing lines, in process. Side by side:
// a parse with std::regex using the same Unix pattern, the usual way to write
// such a parser; the figure that matters is ns per line (target < 100).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "remote/ftp/list_parser.hpp"

namespace {

std::vector<std::string> makeLines(int n) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> lines;
    lines.reserve(n + 1);
    lines.push_back("total " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
        std::string name = "file_" + std::to_string((i * 7919) % n) + (i % 3 ? ".txt" : "");
        if (i % 10 == 0) {
            lines.push_back("drwxr-xr-x   2 owner group     4096 " + std::string(months[i % 12]) + " 1" +
                            std::to_string(i % 9) + "  2021 Dir_" + name);
        } else {
            lines.push_back("-rw-r--r--   1 owner group " + std::to_string(1000 + i) + " " + months[i % 12] + " 0" +
                            std::to_string(1 + i % 9) + " 1" + std::to_string(i % 10) + ":3" + std::to_string(i % 10) +
                            " " + name);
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
    if (state.range(1)) std::sort(lines.begin() + 1, lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.rfind(' ')) < b.substr(b.rfind(' '));
    });
    std::string data = streamOf(lines);
    for (auto _ : state) {
        auto listing = vt::ftp::buildListingFromStream("/bench", data, kNow);
        benchmark::DoNotOptimize(listing.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}
BENCHMARK(BM_ParseAndSort)->ComputeStatistics("min", fastest)->ArgNames({"lines", "sorted"})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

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
void BM_ListingJson(benchmark::State& state) {
    auto lines = makeLines(100000);
    const auto listing = vt::ftp::buildListingFromStream("/bench", streamOf(lines), kNow);
    const bool asciiOnly = state.range(1) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vt::Listing copy = listing;
        state.ResumeTiming();
        vt::Json record = vt::toJson(std::move(copy));
        if (state.range(0)) {
            std::string text = record.dump(-1, ' ', asciiOnly, vt::Json::error_handler_t::replace);
            bytes = text.size();
            benchmark::DoNotOptimize(text.data());
        }
        benchmark::DoNotOptimize(&record);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(listing.entries.size()));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListingJson)->ComputeStatistics("min", fastest)->ArgNames({"text", "ascii"})->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
