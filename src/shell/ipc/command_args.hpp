#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// The named arguments of one command: members of the JSON payload object, keyed as the page
// sends them. Every failure is the invalid-argument text of that key, naming the command as the
// page called it (a plugin's commands by their bare name).
class CommandArgs {
public:
    explicit CommandArgs(const Invocation& invocation) : invocation_(invocation), command_(invocation.command) {}
    CommandArgs(const Invocation& invocation, std::string_view command) : invocation_(invocation), command_(command) {}

    Result<std::string> text(std::string_view key) const;
    // Absent or null: none.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    // Any finite JSON number.
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;
    // An array of strings.
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    // The same, refused with `too_many` when the array holds more than `max_count` items, counted
    // before any of them is read.
    Result<std::vector<std::string>> text_list(std::string_view key, std::size_t max_count,
                                               std::string_view too_many) const;
    // Any JSON value, null included.
    Result<Json> any(std::string_view key) const;
    // The member itself, for a command that reads it with a reader of its own; present, null
    // included. Report that reader's failure with invalid().
    Result<const Json*> member(std::string_view key) const;
    // The same, null when absent or null.
    Result<const Json*> optional_member(std::string_view key) const;

    // "invalid args `<key>` for command `<command>`: <cause>"
    std::string invalid(std::string_view key, std::string_view cause) const;

private:
    // Null when absent; fails for a bytes payload.
    Result<const Json*> find(std::string_view key) const;
    Result<const Json*> required(std::string_view key) const;

    const Invocation& invocation_;
    std::string command_;
};

// "invalid type: <what the value is>, expected <expected>"
std::string type_mismatch_text(const Json& value, std::string_view expected);

// The shell's text for a command whose managed state was never registered.
std::string state_missing_text(std::string_view command);

template <class T>
Result<std::shared_ptr<T>> command_state(const Shell& app, std::string_view command) {
    auto state = app.state<T>();
    if (!state) return fail(state_missing_text(command));
    return state;
}

}  // namespace quorvalen
