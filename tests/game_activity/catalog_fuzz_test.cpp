// Random and mutated catalog documents never crash the reader; every outcome is one of the two texts
// or a state.
#include <gtest/gtest.h>

#include <random>

#include "game_activity/bundled_catalog.hpp"
#include "game_activity/catalog_cache.hpp"

namespace quorvalen::game_activity {
namespace {

// Gives the same bytes to both readers. Only the document reader's error text is checked; for the
// cache reader it is enough that it returns.
void read_any(std::string_view document) {
    const auto state = parse_catalog_document(document, "server", 1);
    if (!state) {
        EXPECT_TRUE(state.error() == kCatalogInvalidText || state.error() == kCatalogSizeText);
    }
    (void)read_catalog_cache(document);
}

TEST(CatalogFuzz, MutatedDocumentsReplay) {
    const std::string seeds[] = {
        std::string(bundled_catalog_document()),
        R"({"version":1,"revision":"r","games":[["g","G",["\\a\\g.exe"],null,"/images/game-activity/a.png"]]})",
        R"([1,null,[{"id":"g","name":"G","executableSuffixes":["\\a\\g.exe"]}]])",
        R"({"version":1,"lastUpdatedAt":5,"catalog":{"version":1,"games":[]}})",
    };
    // Mostly characters with a meaning in JSON, plus a zero byte and bytes that can break UTF-8.
    // The zero byte is why the picks below use sizeof less one for the closing terminator, not the
    // string length.
    const char tokens[] = "{}[]\",:\\0123456789-.eE truefalsnul\x00\xff\xc3\xa9";
    // A fixed seed gives the same sequence of numbers on every run, so a failure can be repeated.
    std::mt19937 random(20261217);
    for (const auto& seed : seeds) {
        for (int round = 0; round < 400; ++round) {
            std::string document = seed;
            const int edits = 1 + static_cast<int>(random() % 8);
            // Erasing can empty the document, and the loop must then stop, since the remainder by
            // a size of zero is undefined.
            for (int e = 0; e < edits && !document.empty(); ++e) {
                const std::size_t at = random() % document.size();
                switch (random() % 4) {
                    case 0: document[at] = tokens[random() % (sizeof tokens - 1)]; break;
                    // Removes 1 to 16 bytes; erase stops at the end if fewer are left.
                    case 1: document.erase(at, 1 + random() % 16); break;
                    case 2: document.insert(at, 1, tokens[random() % (sizeof tokens - 1)]); break;
                    // Copies up to 63 bytes of the document to another place in it, which can
                    // repeat members or nest parts.
                    default: document.insert(at, document.substr(random() % document.size(), random() % 64));
                }
            }
            read_any(document);
        }
    }
}

TEST(CatalogFuzz, HostileShapes) {
    // Deep nesting could exhaust the stack of a reader that calls itself for each level. The
    // shapes cover balanced brackets, brackets inside a member and brackets left open. The long
    // string comes to 262144 bytes with its quotes.
    read_any(std::string(200000, '[') + std::string(200000, ']'));
    read_any("{\"version\":1,\"games\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    read_any(std::string(262144, ' '));
    read_any("\"" + std::string(262142, 'a') + "\"");
    read_any("[1,null,[" + std::string(50000, '[') + "]]");
}

}  // namespace
}  // namespace quorvalen::game_activity
