#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/shell.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// The named arguments of one own command: members of the JSON payload object, keyed as the
// page sends them. Every failure is the invalid-argument text of that key.
class CommandArgs {
public:
    explicit CommandArgs(const Invocation& invocation) : invocation_(invocation) {}

    Result<std::string> text(std::string_view key) const;
    // Absent or null: none.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    // Any JSON value, null included.
    Result<Json> any(std::string_view key) const;
    // The member itself, for a command that reads it with a reader of its own; present, null
    // included. Report that reader's failure with invalid().
    Result<const Json*> member(std::string_view key) const;

    // "invalid args `<key>` for command `<command>`: <cause>"
    std::string invalid(std::string_view key, std::string_view cause) const;

private:
    // Null when absent; fails for a bytes payload.
    Result<const Json*> find(std::string_view key) const;
    Result<const Json*> required(std::string_view key) const;

    const Invocation& invocation_;
};

// The shell's text for a command whose managed state was never registered.
std::string state_missing_text(std::string_view command);

template <class T>
Result<std::shared_ptr<T>> command_state(const Shell& app, std::string_view command) {
    auto state = app.state<T>();
    if (!state) return fail(state_missing_text(command));
    return state;
}

}  // namespace quorvalen
