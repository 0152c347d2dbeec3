// Update packages as the install judges them, named machine taken as this one's so that every ELF
// input reaches the header checks: a refusal is one of the install's sentences, and a package it
// accepts is an executable or position-independent program whose whole ELF header is there.
#include "fuzz_input.hpp"
#include "shell/plugins/updater/program_elf.hpp"

using namespace quorvalen;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto package = fuzz::as_text(data, size);
    const auto named = elf_target(package);
    const auto judged = check_package_runs_on(package, named.value_or(ElfTarget{2, 1, 62}));
    if (!judged) {
        require(judged.error().starts_with("the package") && judged.error().ends_with("."));
        return 0;
    }
    require(named.has_value());
    require(package.size() >= (named->word_class == 2 ? 64u : 52u));
    const auto type = static_cast<unsigned char>(package[named->byte_order == 1 ? 16 : 17]);
    require(type == 2 || type == 3);
    return 0;
}
