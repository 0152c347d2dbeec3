// Parse + validate + revision of a 256 KiB catalog, against nlohmann-json's plain parse of the same
// bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "collected_times.hpp"
#include "game_activity/catalog_validation.hpp"

namespace {

using quorvalen::game_activity::parse_catalog_document;

// 256 games with four long suffixes each, padded with white space to exactly 256 KiB.
std::string large_catalog() {
    std::string document = R"({"version":1,"games":[)";
    for (int i = 0; i < 256; ++i) {
        if (i > 0) document += ',';
        document += R"({"id":"game-)" + std::to_string(i) + R"(","name":"Game )" + std::to_string(i) +
                    R"(","executableSuffixes":[)";
        for (int s = 0; s < 4; ++s) {
            if (s > 0) document += ',';
            document += "\"\\\\" + std::string(180, 'a') + std::to_string(i) + "\\\\bin" + std::to_string(s) +
                        "\\\\game.exe\"";
        }
        document += R"(],"icon":"/images/game-activity/game-icon.webp","logo":null})";
    }
    document += "]}";
    if (document.size() > quorvalen::game_activity::kCatalogDocumentMaxBytes) std::abort();
    document.append(quorvalen::game_activity::kCatalogDocumentMaxBytes - document.size(), ' ');
    return document;
}

const std::string& document() {
    static const std::string text = large_catalog();
    return text;
}

void ParseValidateRevision(benchmark::State& state) {
    for (auto _ : state) {
        auto result = parse_catalog_document(document(), "server", 1);
        if (!result) state.SkipWithError("catalog refused");
        benchmark::DoNotOptimize(result);
    }
}

void NlohmannPlainParse(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(document());
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(ParseValidateRevision);
BENCHMARK(NlohmannPlainParse);

}  // namespace

int main(int argc, char** argv) {
    auto times = quorvalen::bench::run_and_collect_times(argc, argv);
    const double ours = times["ParseValidateRevision"], baseline = times["NlohmannPlainParse"];
    if (baseline > 0) std::printf("ratio (ours / plain parse): %.3f\n", ours / baseline);
    return 0;
}
