#pragma once
// Update packages for tests: real programs of this machine (QUORVALEN_ELF_FIXTURES, built with the
// tests), as they are or made to say another machine, followed by a payload.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace quorvalen::testing {

// The first 64 bytes of this test program: a whole ELF header of this machine.
inline std::string own_elf_header() { return read_file_up_to("/proc/self/exe", 64).value_or(""); }

// One of the ELF files built for the tests: "pie", "fixed", "static", "static-pie", "library",
// "object".
inline std::string elf_fixture(std::string_view kind) {
    return read_whole_file(std::filesystem::path(QUORVALEN_ELF_FIXTURES) / kind, std::size_t{16} << 20).value_or("");
}

// A program of this machine that starts, with the payload after its last byte, where it changes
// nothing about how it runs.
inline std::string native_package(std::string_view payload) { return elf_fixture("pie") + std::string(payload); }

// The same program saying another word size, byte order and machine (e_machine in that order).
inline std::string foreign_package(std::uint8_t word_class, std::uint8_t byte_order, std::uint16_t machine,
                                   std::string_view payload) {
    std::string bytes = native_package(payload);
    bytes[4] = static_cast<char>(word_class);
    bytes[5] = static_cast<char>(byte_order);
    const auto low = static_cast<char>(machine & 0xff);
    const auto high = static_cast<char>(machine >> 8);
    bytes[18] = byte_order == 1 ? low : high;
    bytes[19] = byte_order == 1 ? high : low;
    return bytes;
}

}  // namespace quorvalen::testing
