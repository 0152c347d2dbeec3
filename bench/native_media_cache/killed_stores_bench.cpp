// killed_stores: stores killed at random moments (SIGKILL, as a crash or a power cut of the program
// would end them) leave temporaries in the owner folders; the next store of each owner removes
// them. 60 rounds over three owners: a child process stores 64 MiB bodies, one after another, from
// memory or from a spool file as large bodies arrive, and is killed after a random 0-200 ms. Prints
// how many rounds left a temporary, what remains after the 60 rounds, and what remains after one
// more store per owner (goal: nothing).
// Run: build/bench/native_media_cache/killed_stores_bench (about a minute).
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "config/deployment_settings.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "native_media_cache/media_cache_file.hpp"
#include "native_media_cache/media_cache_paths.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvalen;

constexpr int kRounds = 60;
constexpr std::size_t kBodyBytes = std::size_t{64} << 20;
const char* const kOwners[] = {"owner a", "owner b", "owner c"};

MediaHeaders headers_of(const std::string& owner, int entry) {
    return {{"x-quorvalen-media-url",
             "https://" + std::string(deployment::host_main_app) + "/media/" + std::to_string(entry) + ".bin"},
            {"x-quorvalen-owner-id", owner}};
}

// Stores until killed; a spooled body is first written to its spool as the bridge writes it.
[[noreturn]] void store_until_killed(const MediaCacheContext& cache, const std::string& owner, bool spooled) {
    const std::string body(kBodyBytes, 'x');
    for (int entry = 0;; entry = (entry + 1) % 4) {
        RawBytes payload;
        if (spooled) {
            auto spool = SpoolFile::create(*open_media_cache(cache.paths));
            if (!spool || !(*spool)->append(body)) ::_exit(2);
            payload.spooled = std::move(*spool);
        } else {
            payload.bytes = body;
        }
        (void)store_media_cache_entry(cache, payload, headers_of(owner, entry));
    }
}

struct Leftovers {
    int temporaries = 0;
    std::uintmax_t bytes = 0;
    int other = 0;  // anything but entry files and temporaries
};

Leftovers leftovers(const fs::path& root) {
    Leftovers found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_directory()) continue;
        const auto name = item.path().filename().string();
        if (is_media_cache_temp_name(name)) {
            ++found.temporaries;
            found.bytes += item.file_size();
        } else if (!name.ends_with(".bin") && !name.ends_with(".json")) {
            ++found.other;
        }
    }
    return found;
}

std::set<std::string> temporary_names(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (is_media_cache_temp_name(item.path().filename().string())) names.insert(item.path().string());
    }
    return names;
}

}  // namespace

int main() {
    std::string scratch = (fs::current_path() / "killed-stores-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) return 1;
    const testing::TestPaths paths{scratch};
    const MediaCacheContext cache{paths, built_in_media_hosts()};
    const auto root = open_media_cache(paths);
    if (!root) return 1;

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 200);
    // Each round's store first removes what the last killed store of its owner left.
    int rounds_leaving_temporaries = 0;
    std::set<std::string> seen;
    for (int round = 0; round < kRounds; ++round) {
        const std::string owner = kOwners[round % 3];
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child == 0) store_until_killed(cache, owner, round % 2 == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto now = temporary_names(*root);
        for (const auto& name : now) {
            if (!seen.contains(name)) {
                ++rounds_leaving_temporaries;
                break;
            }
        }
        seen = std::move(now);
    }
    const auto after_kills = leftovers(*root);

    int failed = 0;
    for (const char* owner : kOwners) {
        if (!store_media_cache_entry(cache, RawBytes{"one more"}, headers_of(owner, 9))) ++failed;
    }
    const auto after_store = leftovers(*root);
    std::printf("killed_stores (seed %u): %d of %d stores killed at random left a temporary; after the last "
                "round %d temporaries (%.1f MiB) and %d other files remain; after one more store per owner (%d "
                "failed): %d temporaries, %d other files (goal: 0)\n",
                seed, rounds_leaving_temporaries, kRounds, after_kills.temporaries,
                static_cast<double>(after_kills.bytes) / (1 << 20), after_kills.other, failed, after_store.temporaries,
                after_store.other);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return after_store.temporaries == 0 ? 0 : 1;
}
