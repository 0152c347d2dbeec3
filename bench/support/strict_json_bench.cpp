// The strict reader against nlohmann-json's plain parse (sorted objects) of the same bytes in the
// same run, for the three shapes it must read quickly: a page's object of many short keys, the
// bundled catalog and a long array of small records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "collected_times.hpp"
#include "game_activity/bundled_catalog.hpp"
#include "support/strict_json.hpp"

namespace {

constexpr std::size_t kMiB = 1 << 20;

// {"a0":0,"a1":1,...} up to 1 MiB.
std::string object_of_short_keys() {
    std::string text = "{";
    for (std::size_t i = 0; text.size() < kMiB - 32; ++i) {
        if (i > 0) text += ',';
        text += "\"a" + std::to_string(i) + "\":" + std::to_string(i % 1000);
    }
    return text + "}";
}

// [{"id":0,"name":"item 0","on":true,"score":0.5},...] up to 16 MiB.
std::string array_of_small_objects() {
    std::string text = "[";
    for (std::size_t i = 0; text.size() < 16 * kMiB - 128; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) + R"(","on":)" +
                (i % 2 == 0 ? "true" : "false") + R"(,"score":)" + std::to_string(i % 100) + ".5}";
    }
    return text + "]";
}

const std::string& shape(int which) {
    static const std::string keys = object_of_short_keys();
    static const std::string catalog(quorvalen::game_activity::bundled_catalog_document());
    static const std::string records = array_of_small_objects();
    return which == 0 ? keys : which == 1 ? catalog : records;
}

void Strict(benchmark::State& state) {
    const std::string& text = shape(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto value = quorvalen::parse_strict_json(text);
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Plain(benchmark::State& state) {
    const std::string& text = shape(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Strict)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Plain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto times = quorvalen::bench::run_and_collect_times(argc, argv);
    const char* labels[] = {"1 MiB object of short keys", "bundled catalog", "16 MiB array of small objects"};
    for (int i = 0; i < 3; ++i) {
        const double ours = times["Strict/" + std::to_string(i)];
        const double plain = times["Plain/" + std::to_string(i)];
        if (ours > 0 && plain > 0) {
            std::printf("ratio %s (strict / plain parse): %.3f (goal <= 3)\n", labels[i], ours / plain);
        }
    }
    return 0;
}
