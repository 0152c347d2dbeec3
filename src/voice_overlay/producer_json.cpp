#include "voice_overlay/producer_json.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace quorvalen {
namespace {

constexpr std::array<std::string_view, 4> kSnapshotKeys = {"lease", "revision", "connected", "participants"};
constexpr std::array<std::string_view, 6> kParticipantKeys = {"id", "name", "avatar", "speaking", "muted", "deafened"};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string unexpected_key(std::string_view key, std::span<const std::string_view> keys) {
    std::string message = "unexpected key " + in_quotes(key) + "; the keys are ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) message += ", ";
        message += in_quotes(keys[i]);
    }
    return message;
}

std::string missing_key(std::string_view key) { return "missing key " + in_quotes(key); }

std::string wrong_type(const Json& found, std::string_view expected) {
    return "wrong type: found " + json_type_phrase(found) + ", expected " + std::string(expected);
}

std::string wrong_length(std::size_t found, std::string_view expected) {
    return "wrong length: found " + std::to_string(found) + " elements, expected " + std::string(expected);
}

Result<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return fail("wrong value: found " + json_type_phrase(value) + ", expected u64");
    return fail(wrong_type(value, "u64"));
}

Result<bool> read_bool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return fail(wrong_type(value, "a boolean"));
}

Result<std::string> read_string(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return fail(wrong_type(value, "a string"));
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    auto text = read_string(value);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<std::vector<Participant>> read_participants(const Json& value) {
    if (!value.is_array()) return fail(wrong_type(value, "a sequence"));
    std::vector<Participant> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto participant = participant_from_json(element);
        if (!participant) return fail(participant.error());
        out.push_back(std::move(*participant));
    }
    return out;
}

// Object members in ascending byte order of their keys, the order in which the first offending
// member is found.
std::vector<std::pair<const std::string*, const Json*>> members_by_key(const Json& object) {
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return members;
}

std::optional<std::size_t> key_index(std::span<const std::string_view> keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// Reads field `index` of a ProducerSnapshot into `out`; returns the error text or nothing.
std::optional<std::string> read_snapshot_field(std::size_t index, const Json& value, ProducerSnapshot& out) {
    switch (index) {
        case 0: {
            auto v = read_u64(value);
            if (!v) return v.error();
            out.lease = *v;
            return std::nullopt;
        }
        case 1: {
            auto v = read_u64(value);
            if (!v) return v.error();
            out.revision = *v;
            return std::nullopt;
        }
        case 2: {
            auto v = read_bool(value);
            if (!v) return v.error();
            out.connected = *v;
            return std::nullopt;
        }
        default: {
            auto v = read_participants(value);
            if (!v) return v.error();
            out.participants = std::move(*v);
            return std::nullopt;
        }
    }
}

std::optional<std::string> read_participant_field(std::size_t index, const Json& value, Participant& out) {
    switch (index) {
        case 0:
        case 1: {
            auto v = read_string(value);
            if (!v) return v.error();
            (index == 0 ? out.id : out.name) = std::move(*v);
            return std::nullopt;
        }
        case 2: {
            auto v = read_optional_string(value);
            if (!v) return v.error();
            out.avatar = std::move(*v);
            return std::nullopt;
        }
        default: {
            auto v = read_bool(value);
            if (!v) return v.error();
            (index == 3 ? out.speaking : index == 4 ? out.muted : out.deafened) = *v;
            return std::nullopt;
        }
    }
}

// The shared shape of both records: object form with sorted-key examination and required keys,
// or array form with an exact length. `optional_index` names the one key that may be absent.
template <class Record, class ReadField>
Result<Record> read_record(const Json& value, std::span<const std::string_view> keys, std::string_view record_name,
                           std::optional<std::size_t> optional_index, ReadField read_field) {
    Record out{};
    if (value.is_object()) {
        std::vector<bool> present(keys.size(), false);
        for (const auto& [key, member] : members_by_key(value)) {
            const auto index = key_index(keys, *key);
            if (!index) return fail(unexpected_key(*key, keys));
            if (auto error = read_field(*index, *member, out)) return fail(std::move(*error));
            present[*index] = true;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!present[i] && i != optional_index) return fail(missing_key(keys[i]));
        }
        return out;
    }
    if (value.is_array()) {
        const std::size_t count = std::min(value.size(), keys.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (auto error = read_field(i, value[i], out)) return fail(std::move(*error));
        }
        if (value.size() < keys.size()) {
            return fail(wrong_length(value.size(), std::string(record_name) + " with " + std::to_string(keys.size()) +
                                                       " elements"));
        }
        if (value.size() > keys.size()) return fail(wrong_length(value.size(), "fewer elements in array"));
        return out;
    }
    return fail(wrong_type(value, record_name));
}

}  // namespace

Result<ProducerSnapshot> producer_snapshot_from_json(const Json& value) {
    return read_record<ProducerSnapshot>(value, kSnapshotKeys, "struct ProducerSnapshot", std::nullopt,
                                         read_snapshot_field);
}

Result<Participant> participant_from_json(const Json& value) {
    return read_record<Participant>(value, kParticipantKeys, "struct Participant", std::size_t{2},
                                    read_participant_field);
}

}  // namespace quorvalen
