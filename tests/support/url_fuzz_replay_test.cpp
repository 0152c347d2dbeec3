// Replays the fuzz target over its seed corpus, the differential table, and a fixed set of
// deterministic mutations of each seed, so the gcc build exercises it without libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    std::ifstream cases(QUORVALEN_URL_CASES);
    for (const auto& input : nlohmann::json::parse(cases)) out.push_back(input.get<std::string>());
    for (const auto& entry : std::filesystem::directory_iterator(QUORVALEN_URL_FUZZ_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        out.push_back(content.str());
    }
    return out;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Pieces that steer the parser into its less common states.
constexpr std::string_view kTokens[] = {
    "/", "\\", "//", ":", "@", "?", "#", "[", "]", "%", "%2e", "%2E%2e", ".", "..", "::", "0x", "xn--",
    "\t", "\n", " ", "\xC3\xBC", "\xE3\x80\x82", "\xFF", "\xC2\xAD", "C:", "|", "file:", "https://", "sc:", "1.2.3.4",
};

std::string mutate(std::string input, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
        switch (random() % 4) {
            case 0:
                input.insert(at, kTokens[random() % std::size(kTokens)]);
                break;
            case 1:
                if (at < input.size()) input.erase(at, 1 + random() % 3);
                break;
            case 2:
                if (at < input.size()) input[at] = static_cast<char>(random() % 256);
                break;
            default:
                if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
                break;
        }
    }
    return input;
}

TEST(UrlFuzzReplay, SeedsAndTheirMutationsKeepTheParserInvariants) {
    const auto corpus = seeds();
    ASSERT_GT(corpus.size(), 300u);
    std::mt19937 random(20261217);
    for (const auto& seed : corpus) {
        run(seed);
        for (int i = 0; i < 200; ++i) run(mutate(seed, random));
    }
}

}  // namespace
