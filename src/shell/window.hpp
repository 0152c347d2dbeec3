#pragma once
#include <string>

#include "support/result.hpp"

namespace quorvalen {

enum class AttentionKind { Informational, Critical };

// A top-level window with its web view. Operations may be called from any thread; the backend
// hands them to the UI thread. Each can fail with a text.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_always_on_top(bool on_top) = 0;
    virtual Status request_user_attention(AttentionKind kind) = 0;
    virtual Status close() = 0;
    // Waits for the UI thread's answer.
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_visible() = 0;

    // The URL the web view currently shows; readable from any thread without a round trip.
    virtual std::string current_url() const = 0;

    // Runs a script in the page's top frame without waiting for its result.
    virtual Status eval_script(std::string script) = 0;
};

}  // namespace quorvalen
