#include "shell/ipc/page_call_order.hpp"

namespace quorvalen {

std::uint64_t PageCallOrder::arrive(const Page& page) { return pages_[page].next++; }

void PageCallOrder::ready(const Page& page, std::uint64_t place, std::function<void()> run) {
    auto calls = pages_.find(page);
    if (calls == pages_.end()) return;
    calls->second.ready.emplace(place, std::move(run));
    for (;;) {
        // Looked up afresh each turn: a call that runs may make its page's entry go.
        calls = pages_.find(page);
        if (calls == pages_.end()) return;
        const auto first = calls->second.ready.find(calls->second.front);
        if (first == calls->second.ready.end()) return;
        auto next = std::move(first->second);
        calls->second.ready.erase(first);
        ++calls->second.front;
        if (calls->second.front == calls->second.next) pages_.erase(calls);
        next();
    }
}

}  // namespace quorvalen
