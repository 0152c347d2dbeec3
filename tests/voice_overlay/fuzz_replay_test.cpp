// Replays the seed corpus, and deterministic mutations of it, through the fuzz target, so the
// normal build checks the readers against malformed input without a fuzzing toolchain.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/voice_overlay_fuzz_target.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {
namespace {

std::vector<std::string> load_corpus() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(VOICE_OVERLAY_FUZZ_CORPUS)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> seeds;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        seeds.push_back(bytes.str());
    }
    return seeds;
}

// Small edits that keep much of the JSON structure, so mutants reach the readers.
std::string mutate(std::string text, const std::vector<std::string>& seeds, std::mt19937& random) {
    static const std::vector<std::string> tokens = {
        "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-1", "1e2", "100.0", "256", "65536",
        "18446744073709551616", "\"manual:1\"", "\"catalog:a\"", "\"large\"", "{\"large\":null}", "\"\\u202e\"",
        "\"data:image/png;base64,iVBORw0KGgoAAAAN\"", "\"lease\"", "\"avatar\"", "\"\\t\"", "\"\xE4\xB8\xAD\""};
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = pick(text.size() + 1);
        switch (pick(6)) {
            case 0:
                if (!text.empty()) text[pick(text.size())] = static_cast<char>(pick(256));
                break;
            case 1: text.insert(at, tokens[pick(tokens.size())]); break;
            case 2: text.erase(at, pick(16)); break;
            case 3: {
                const std::size_t from = pick(text.size() + 1);
                text.insert(at, text.substr(from, pick(32)));
                break;
            }
            case 4: {
                const std::string& other = seeds[pick(seeds.size())];
                const std::size_t from = pick(other.size() + 1);
                text.insert(at, other.substr(from, pick(64)));
                break;
            }
            default: text.resize(at); break;
        }
    }
    return text;
}

TEST(VoiceOverlayFuzzReplay, SeedCorpusAndMutantsReadWithoutCrashing) {
    const auto seeds = load_corpus();
    ASSERT_GE(seeds.size(), 10u);
    for (const auto& seed : seeds) fuzz_voice_overlay_input(seed);
    std::mt19937 random(20261217);
    for (const auto& seed : seeds) {
        std::string current = seed;
        for (int i = 0; i < 400; ++i) {
            current = (i % 8 == 0) ? seed : mutate(current, seeds, random);
            fuzz_voice_overlay_input(current);
        }
    }
}

void collect_nodes(Json& node, std::vector<Json*>& out) {
    out.push_back(&node);
    if (node.is_structured()) {
        for (auto& child : node) collect_nodes(child, out);
    }
}

// Edits of the parsed value (replace a node, drop or add a member or element), so that nearly
// every mutant is valid JSON and reaches the record readers.
std::string mutate_value(const std::string& seed, std::mt19937& random) {
    static const std::vector<Json> values = {
        Json(nullptr), Json(true), Json(false), Json(0), Json(-1), Json(1.5), Json(255), Json(256), Json(65536),
        Json(18446744073709551615u), Json(""), Json(" "), Json("manual:01"), Json("catalog:A"), Json("large"),
        Json("never"), Json::parse(R"({"large":null})"), Json::array(), Json::object(),
        Json("data:image/png;base64,iVBORw0KGgoAAAAN"), Json("\u202e"), Json::parse(R"([0,0])"),
        Json::parse(R"(["a","b",null,true,false,false])")};
    static const std::vector<std::string> keys = {"lease", "revision", "connected", "participants", "id", "name",
                                                  "avatar", "enabled", "position", "x", "opacity", "extra"};
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto parsed = parse_strict_json(seed);
    if (!parsed) return seed;
    Json root = std::move(*parsed);
    const int edits = 1 + static_cast<int>(pick(3));
    for (int e = 0; e < edits; ++e) {
        std::vector<Json*> nodes;
        collect_nodes(root, nodes);
        Json& node = *nodes[pick(nodes.size())];
        switch (pick(4)) {
            case 0: node = values[pick(values.size())]; break;
            case 1:
                if (node.is_array() && !node.empty()) node.erase(pick(node.size()));
                if (node.is_object() && !node.empty()) node.erase(std::next(node.begin(), static_cast<long>(pick(node.size()))));
                break;
            case 2:
                if (node.is_array()) node.push_back(values[pick(values.size())]);
                if (node.is_object()) node[keys[pick(keys.size())]] = values[pick(values.size())];
                break;
            default:
                if (node.is_array() && !node.empty()) node.push_back(node[pick(node.size())]);
                break;
        }
    }
    return root.dump();
}

// How many inputs each reader accepted as a record.
struct ReachCounts {
    int inputs = 0;
    int json = 0;
    int settings = 0;
    int preference = 0;
    int snapshot = 0;
    int participant = 0;

    void add(const OverlayFuzzReach& reach) {
        ++inputs;
        json += reach.json;
        settings += reach.settings;
        preference += reach.preference;
        snapshot += reach.snapshot;
        participant += reach.participant;
    }
};

TEST(VoiceOverlayFuzzReplay, StructuredMutantsReachTheReaders) {
    const auto seeds = load_corpus();
    ASSERT_GE(seeds.size(), 10u);
    std::mt19937 random(1217);
    ReachCounts reached;
    for (const auto& seed : seeds) {
        for (int i = 0; i < 1000; ++i) reached.add(fuzz_voice_overlay_input(mutate_value(seed, random)));
    }
    // Most mutants are JSON, and every reader accepts a share of them (a participant stands alone
    // only in a few seeds): mutants that stop at the parser, or that no reader takes, would test
    // nothing beyond it.
    EXPECT_GE(reached.json, reached.inputs * 3 / 4);
    EXPECT_GE(reached.settings, reached.inputs / 20);
    EXPECT_GE(reached.preference, reached.inputs / 100);
    EXPECT_GE(reached.snapshot, reached.inputs / 20);
    EXPECT_GE(reached.participant, reached.inputs / 400);
    std::printf("of %d mutants: %d JSON, %d settings, %d preferences, %d snapshots, %d with participants\n",
                reached.inputs, reached.json, reached.settings, reached.preference, reached.snapshot,
                reached.participant);
}

TEST(VoiceOverlayFuzzReplay, DeepAndLargeInputs) {
    fuzz_voice_overlay_input(std::string(100000, '['));
    fuzz_voice_overlay_input(std::string(100000, '[') + std::string(100000, ']'));
    std::string wide = "[1,1,true,[";
    for (int i = 0; i < 300; ++i) wide += "[\"id" + std::to_string(i) + "\",\"n\",null,false,false,false],";
    wide.back() = ']';
    wide += ']';
    fuzz_voice_overlay_input(wide);
}

}  // namespace
}  // namespace quorvalen
