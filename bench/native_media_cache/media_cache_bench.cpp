// Store and read of 1 MiB and 64 MiB bodies through the cache command bodies (a read streamed in
// the engine's 8 KiB pieces), against plain write(2)/read(2) of the same bytes into a file in the
// same folder, in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "collected_times.hpp"
#include "config/deployment_settings.hpp"
#include "native_media_cache/media_cache_commands.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvalen;

// On the disk of the working folder rather than in /tmp, which may be memory.
struct Scratch {
    Scratch() {
        std::string pattern = (fs::current_path() / "media-cache-bench-XXXXXX").string();
        // mkdtemp replaces the six X's inside pattern itself, so path is taken from it only
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    // The error_code overload reports a failed removal without throwing, which from a destructor
    // would end the program.
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

Scratch& scratch() {
    // Made on first use and removed at normal exit; std::abort skips static destructors, so an
    // aborted run leaves the folder behind.
    static Scratch folder;
    return folder;
}

const MediaCacheContext& cache() {
    // Calling scratch() here completes that folder before paths, so at exit the context goes
    // first, then paths, then the folder.
    static const testing::TestPaths paths(scratch().path);
    static const MediaCacheContext context{paths, built_in_media_hosts()};
    return context;
}

const std::string& body(std::size_t bytes) {
    static std::map<std::size_t, std::string> bodies;
    // A std::map keeps references to its elements valid when others are added, so a body handed
    // out earlier survives a request for another size.
    auto& text = bodies[bytes];
    if (text.size() != bytes) {
        text.resize(bytes);
        // Varied but repeatable bytes: index 0 gives 0, index 1 gives 2654435761 >> 13 = 324027,
        // whose low byte is 187.
        for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    return text;
}

std::string media_url(std::size_t bytes) {
    return "https://" + std::string(deployment::host_main_app) + "/media/" + std::to_string(bytes) + ".bin";
}

void plain_write(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each turn continues at done. A failed open leaves
    // fd at -1, and the first write then fails and aborts.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string plain_read(const fs::path& path, std::size_t bytes) {
    std::string out(bytes, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd, out.data() + done, bytes - done);
        // Zero means the file ended early; aborting on it guarantees that a returned string was
        // filled completely.
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return out;
}

void StoreCommand(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // Built before the loop, so making the payload is not part of the measured time.
    const InvokePayload payload = RawBytes{body(bytes)};
    // The size is part of the URL, so the 1 MiB and 64 MiB runs use different URLs, while the
    // iterations of one run repeat the same one.
    const MediaHeaders headers = {{"x-quorvalen-media-url", media_url(bytes)},
                                  {"x-quorvalen-owner-id", "bench"},
                                  {"x-quorvalen-expected-size", std::to_string(bytes)}};
    for (auto _ : state) {
        auto entry = store_media_cache_entry(cache(), payload, headers);
        if (!entry) state.SkipWithError(entry.error().c_str());
        benchmark::DoNotOptimize(entry);
    }
    // Total over all iterations, from which the library derives throughput: 10 iterations of 1 MiB
    // count as 10 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void PlainWrite(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto path = scratch().path / ("plain-" + std::to_string(bytes));
    for (auto _ : state) plain_write(path, body(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void ReadCommand(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const MediaHeaders headers = {{"x-quorvalen-media-url", media_url(bytes)}, {"x-quorvalen-owner-id", "bench"}};
    // Stored outside the timed loop under the same URL and owner that the loop looks up; without
    // it there would be nothing of this run to read.
    if (!store_media_cache_entry(cache(), RawBytes{body(bytes)}, headers)) std::abort();
    for (auto _ : state) {
        // The lookup and the opening, then every byte as the engine takes them from the stream.
        auto file = read_media_cache_entry(cache(), media_url(bytes), "bench", bytes);
        // A failed lookup becomes a failed Result of the same type, so one check below covers both
        // lookup and streaming.
        auto read = file ? testing::streamed_bytes(*file) : Result<std::string>(fail(file.error()));
        // The size check keeps a truncated stream from counting as a fast read.
        if (!read || read->size() != bytes) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void PlainRead(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto path = scratch().path / ("plain-read-" + std::to_string(bytes));
    // Writes the whole file before timing starts, since plain_read aborts if it finds fewer than
    // the requested bytes.
    plain_write(path, body(bytes));
    for (auto _ : state) {
        auto read = plain_read(path, bytes);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

constexpr std::int64_t kMiB = 1 << 20;
// The library names each run after its function and argument, here StoreCommand/1048576 and
// StoreCommand/67108864; main looks the times up by these names, so a changed size must be changed
// there too.
BENCHMARK(StoreCommand)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWrite)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCommand)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRead)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto times = quorvalen::bench::run_and_collect_times(argc, argv);
    const auto ratio = [&](const char* label, const std::string& ours, const std::string& baseline) {
        const double a = times[ours], b = times[baseline];
        // Both times must be positive, which also rules out dividing by zero. A result of 1.5
        // means the command took half as long again as the plain calls.
        if (a > 0 && b > 0) std::printf("ratio %s (command / plain): %.3f\n", label, a / b);
    };
    for (const std::string size : {"1048576", "67108864"}) {
        const std::string label = size == "1048576" ? "1 MiB" : "64 MiB";
        ratio(("store " + label).c_str(), "StoreCommand/" + size, "PlainWrite/" + size);
        ratio(("read " + label).c_str(), "ReadCommand/" + size, "PlainRead/" + size);
    }
    return 0;
}
