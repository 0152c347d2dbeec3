// Replays one fuzz target over its seed corpus, then over deterministic mutants of each seed
// (bytes changed, cut or repeated, dictionary words and pieces of other seeds put in), so the
// normal build checks the target's invariants without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> seeds() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVALEN_FUZZ_CORPUS)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(file_bytes(path));
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The quoted word of each `name="word"` line of libFuzzer's dictionary format.
std::vector<std::string> dictionary_words() {
    std::vector<std::string> words;
    std::string list = QUORVALEN_FUZZ_DICTS;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::istringstream lines(file_bytes(list.substr(0, comma)));
        list.erase(0, comma == std::string::npos ? list.size() : comma + 1);
        for (std::string line; std::getline(lines, line);) {
            const auto open = line.find('"');
            const auto close = line.rfind('"');
            if (line.starts_with('#') || open == std::string::npos || close <= open) continue;
            std::string word;
            for (std::size_t i = open + 1; i < close; ++i) {
                if (line[i] != '\\' || i + 1 >= close) {
                    word += line[i];
                } else if (line[i + 1] == 'x' && i + 3 < close) {
                    word += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
                    i += 3;
                } else {
                    word += line[++i];
                }
            }
            words.push_back(word);
        }
    }
    return words;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string input, const std::vector<std::string>& seeds, const std::vector<std::string>& words,
                   std::mt19937& random) {
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = pick(input.size() + 1);
        switch (pick(6)) {
            case 0:
                if (!input.empty()) input[pick(input.size())] = static_cast<char>(pick(256));
                break;
            case 1:
                if (!words.empty()) input.insert(at, words[pick(words.size())]);
                break;
            case 2: input.erase(at, 1 + pick(16)); break;
            case 3: input.insert(at, input.substr(pick(input.size() + 1), 1 + pick(32))); break;
            case 4: {
                const std::string& other = seeds[pick(seeds.size())];
                input.insert(at, other.substr(pick(other.size() + 1), 1 + pick(64)));
                break;
            }
            default: input.resize(at); break;
        }
    }
    return input;
}

TEST(QUORVALEN_FUZZ_SUITE, SeedsAndTheirMutantsKeepTheReadersInvariants) {
    const auto corpus = seeds();
    ASSERT_GE(corpus.size(), 3u) << "the seed corpus is missing: " << QUORVALEN_FUZZ_CORPUS;
    const auto words = dictionary_words();
    std::mt19937 random(20261217);
    for (const auto& seed : corpus) {
        run(seed);
        std::string current = seed;
        for (int i = 0; i < 300; ++i) {
            current = i % 8 == 0 ? seed : mutate(current, corpus, words, random);
            run(current);
        }
    }
}

}  // namespace
