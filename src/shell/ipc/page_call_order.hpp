#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace quorvalen {

// A page's calls run in the order they arrived, whatever the time each takes to read and parse:
// each call takes its place on arrival, and runs once it is ready and every earlier call of its
// page ran. Pages (a window's document) wait only for their own calls. UI thread only.
class PageCallOrder {
public:
    struct Page {
        std::string window_label;
        std::uint64_t document = 0;
        auto operator<=>(const Page&) const = default;
    };

    // The call's place among its page's calls.
    std::uint64_t arrive(const Page& page);

    // The call at `place` is ready: runs it now when every earlier call ran, else once they did.
    void ready(const Page& page, std::uint64_t place, std::function<void()> run);

    // Pages with calls still waiting; none once every call ran.
    std::size_t waiting_pages() const { return pages_.size(); }

private:
    struct Calls {
        std::uint64_t next = 0;
        std::uint64_t front = 0;
        std::map<std::uint64_t, std::function<void()>> ready;
    };
    std::map<Page, Calls> pages_;
};

}  // namespace quorvalen
