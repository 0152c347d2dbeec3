#pragma once
// What the fuzz targets share: the check that turns a broken invariant into a finding, and the cut
// of one input into the several texts a reader takes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace quorvalen::fuzz {

// abort() rather than an exception: libFuzzer and the replay tests both report it as a crash.
inline void require(bool condition) {
    if (!condition) std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first N - 1 lines, then the rest of the input as the last field; fields past the end of
// the input are empty and `present` counts those there were.
template <std::size_t N>
struct Fields {
    std::array<std::string_view, N> text{};
    std::size_t present = 0;
};

template <std::size_t N>
Fields<N> split_fields(std::string_view input) {
    Fields<N> fields;
    for (std::size_t i = 0; i < N; ++i) {
        const auto end = i + 1 == N ? std::string_view::npos : input.find('\n');
        fields.text[i] = input.substr(0, end);
        fields.present = i + 1;
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return fields;
}

// What a reader with a writer keeps: an accepted value writes to a text that reads back as an equal
// value, which writes again to the very same text.
template <class Value, class Read, class Write, class Equal = std::equal_to<>>
void require_round_trip(const Value& value, const Read& read, const Write& write, const Equal& equal = {}) {
    const std::string written = write(value);
    const auto again = read(written);
    require(again.has_value() && equal(*again, value));
    require(write(*again) == written);
}

}  // namespace quorvalen::fuzz
