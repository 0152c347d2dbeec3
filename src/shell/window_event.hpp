#pragma once
#include <string>

namespace quorvalen {

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    // Focused: whether the window gained (true) or lost the focus.
    bool focused = false;
    // CloseRequested: a handler sets this to keep the window open.
    bool prevent_close = false;
};

enum class PageLoadPhase { Started, Finished, Failed };

struct PageLoad {
    std::string url;
    PageLoadPhase phase = PageLoadPhase::Started;
    // Failed: the engine's reason in its own words, and whether the load only gave way to another
    // navigation (or was stopped on purpose), so that nothing went wrong.
    std::string failure;
    bool cancelled = false;
};

}  // namespace quorvalen
