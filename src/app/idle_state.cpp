#include "app/idle_state.hpp"

namespace quorvalen {

Json windows_idle_state_json(const WindowsIdleState& state) {
    Json reply = Json::object();
    reply["supported"] = state.supported;
    reply["idleMs"] = state.idleMs;
    reply["sampledAtMs"] = state.sampledAtMs;
    return reply;
}

Result<WindowsIdleState> get_windows_idle_state(Shell& app) {
    const auto sample = app.user_idle().sample();
    if (!sample) return fail(std::string(kIdleStateFailureText));
    return WindowsIdleState{true, sample->idle_ms, sample->sampled_at_ms};
}

}  // namespace quorvalen
