/*
 * Keeps the window entries of one run within a bound and hands them to the file in an order that a
 * later start reads back as age. A loaded label counts as closed until its window opens; closing a
 * window puts its label at the end of `closed`, so the front is what gets dropped first. Geometry
 * is not measured here: this code only loads, drops and lists entries of `states`.
 */
#include "shell/plugins/window_state/window_state_book.hpp"

#include <algorithm>

namespace quorvalen {
namespace {

bool is_own(const WindowStateBook& book, std::string_view label) {
    return std::find(book.own_labels.begin(), book.own_labels.end(), label) != book.own_labels.end();
}

void forget_closed(WindowStateBook& book, std::string_view label) {
    std::erase_if(book.closed, [&](const std::string& closed) { return closed == label; });
}

// Drops the entries of the closed windows beyond the bound, oldest first; the own windows' stay.
void drop_oldest_closed(WindowStateBook& book) {
    const auto others = static_cast<std::size_t>(
        std::count_if(book.closed.begin(), book.closed.end(), [&](const std::string& label) { return !is_own(book, label); }));
    if (others <= kMaxClosedWindowStates) return;
    // The return above keeps this unsigned subtraction from wrapping. With 20 closed labels, 2 of
    // them own, others is 18 and the 2 oldest that are not own go.
    std::size_t surplus = others - kMaxClosedWindowStates;
    std::vector<std::string> kept;
    kept.reserve(book.closed.size() - surplus);
    for (auto& label : book.closed) {
        if (surplus > 0 && !is_own(book, label)) {
            book.states.erase(label);
            --surplus;
            continue;
        }
        kept.push_back(std::move(label));
    }
    book.closed = std::move(kept);
}

}  // namespace

WindowStateBook open_window_state_book(const std::filesystem::path& folder, std::string_view file_name,
                                       std::vector<std::string> own_labels) {
    // The labels move into the book first; the load below must read them from there, as the
    // parameter has been emptied.
    WindowStateBook book{.own_labels = std::move(own_labels)};
    auto loaded = load_window_states(folder, file_name, book.own_labels);
    book.states = std::move(loaded.states);
    book.closed = std::move(loaded.order);
    book.keep_file_aside = loaded.refused;
    drop_oldest_closed(book);
    return book;
}

void note_window_opened(WindowStateBook& book, std::string_view label) { forget_closed(book, label); }

void note_window_closed(WindowStateBook& book, std::string_view label) {
    forget_closed(book, label);
    // A label without an entry would use up one of the bounded places for nothing.
    if (book.states.find(label) == book.states.end()) return;
    book.closed.emplace_back(label);
    drop_oldest_closed(book);
}

WindowStateList window_states_to_keep(const WindowStateBook& book) {
    WindowStateList entries;
    entries.reserve(book.states.size());
    for (const auto& label : book.closed) {
        if (const auto found = book.states.find(label); found != book.states.end()) {
            entries.push_back({label, found->second});
        }
    }
    for (const auto& [label, geometry] : book.states) {
        // Keeps each label to one entry, as the formatter requires.
        if (std::find(book.closed.begin(), book.closed.end(), label) == book.closed.end()) {
            entries.push_back({label, geometry});
        }
    }
    return entries;
}

Status save_window_state_book(const std::filesystem::path& folder, std::string_view file_name, WindowStateBook& book) {
    if (book.keep_file_aside) {
        if (auto kept = keep_window_state_file_aside(folder, file_name); !kept) return kept;
        // Cleared only after success, so a failure is tried again, and a later save does not
        // replace the kept file with a newer one.
        book.keep_file_aside = false;
    }
    return save_window_states(folder, file_name, window_states_to_keep(book));
}

}  // namespace quorvalen
