// The Registered Games file, loaded from a file as the service start loads it (bounds and
// migration included). A record the load accepts encodes to a document that loads as the same
// record, now without migration.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_input.hpp"
#include "game_activity/registered_games_load.hpp"
#include "game_activity/registered_games_texts.hpp"

using namespace quorvalen;
using namespace quorvalen::game_activity;
using fuzz::require;

namespace {

// One file in memory for the whole run, reached by a path as the load needs.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("registered-games-v1.json", MFD_CLOEXEC)) { require(fd_ >= 0); }
    ~MemoryFile() { ::close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    void hold(std::string_view bytes) const {
        require(::ftruncate(fd_, 0) == 0);
        require(::pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    }

private:
    int fd_;
};

Result<Configuration> load(std::string_view bytes) {
    static const MemoryFile file;
    file.hold(bytes);
    return load_registered_games(file.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    auto record = load(text);
    if (!record) return 0;
    require(record->version == 2 && record->ignoredCatalog.empty() && record->nextManualId > 0);
    record->migratedOnLoad = false;

    const auto encoded = encode_configuration(*record);
    require(encoded.has_value());
    const auto decoded = json_stream_read_configuration(*encoded);
    require(decoded && *decoded == *record);
    const auto reloaded = load(*encoded);
    require(reloaded ? *reloaded == *record : encoded->size() > kMaxRegisteredGamesBytes);
    return 0;
}
