// Minisign keys and signatures as the updater reads them: the first line is the configured key,
// the rest a signature file. A signature that verifies was made with the key's own id.
#include "fuzz_input.hpp"
#include "shell/plugins/updater/minisign.hpp"

using namespace quorvalen;
using fuzz::require;

// What the seed signatures sign.
constexpr std::string_view kMessage = "quorvalen fuzz package\n";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = fuzz::split_fields<2>(fuzz::as_text(data, size));
    const auto key = parse_minisign_public_key(fields.text[0]);
    const auto signature = parse_minisign_signature(fields.text[1]);
    if (key) require(minisign_key_id_text(key->key_id).size() == 16);
    if (!key || !signature) return 0;
    if (verify_minisign(*key, *signature, kMessage)) require(signature->key_id == key->key_id);
    return 0;
}
