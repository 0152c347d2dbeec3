#pragma once
// Update packages for tests: the running test program's own ELF header, as it is or made to say
// another machine, followed by a payload.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace quorvalen::testing {

// The first 64 bytes of this test program: a whole ELF header of this machine.
inline std::string own_elf_header() { return read_file_up_to("/proc/self/exe", 64).value_or(""); }

// A "program" of this machine.
inline std::string native_package(std::string_view payload) { return own_elf_header() + std::string(payload); }

// The same header saying another word size, byte order and machine (e_machine in that order).
inline std::string foreign_package(std::uint8_t word_class, std::uint8_t byte_order, std::uint16_t machine,
                                   std::string_view payload) {
    std::string bytes = own_elf_header();
    bytes[4] = static_cast<char>(word_class);
    bytes[5] = static_cast<char>(byte_order);
    const auto low = static_cast<char>(machine & 0xff);
    const auto high = static_cast<char>(machine >> 8);
    bytes[18] = byte_order == 1 ? low : high;
    bytes[19] = byte_order == 1 ? high : low;
    return bytes + std::string(payload);
}

}  // namespace quorvalen::testing
