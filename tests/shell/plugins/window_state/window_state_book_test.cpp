/*
 * Exercises the saved window geometry across simulated program starts. A test writes a state file,
 * opens a book from it, reports windows as opened and closed, saves, and reads the file again. The
 * book keeps the open windows, a limited number of recently closed ones and the protected label
 * `main`. A file that was refused on reading must be copied aside before a save replaces it, and
 * the tests follow that duty through the book's `keep_file_aside` flag.
 */
#include "shell/plugins/window_state/window_state_book.hpp"

#include <gtest/gtest.h>

#include "harness/hostile_files.hpp"
#include "shell/testing/test_shell.hpp"

namespace quorvalen {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::put_file;

constexpr std::string_view kFileName = ".window-state.json";
// Main at 700 x 500, placed at 123,77.
const WindowGeometry kMain{700, 500, 123, 77, 123, 77, false, true, true, false};
const WindowGeometry kPage{500, 400, 10, 20, 10, 20, false, true, true, false};

// Compares size, both positions and the maximized state; the remaining flags take no part.
bool same(const WindowGeometry& a, const WindowGeometry& b) {
    return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y && a.prev_x == b.prev_x &&
           a.prev_y == b.prev_y && a.maximized == b.maximized;
}

std::vector<std::string> labels_of(const WindowStateList& entries) {
    std::vector<std::string> labels;
    for (const auto& entry : entries) labels.push_back(entry.label);
    return labels;
}

// Page windows "<prefix><i>" with labels padded to `width` characters, main among them at `main_at`.
WindowStateList many_windows(std::size_t count, std::size_t main_at, std::size_t width = 0) {
    WindowStateList entries;
    for (std::size_t i = 0; i < count; ++i) {
        // `main` goes in front of page number `main_at` and is extra: 5000 pages give 5001
        // entries. `main_at` must be below `count`, or `main` is left out.
        if (i == main_at) entries.push_back({"main", kMain});
        std::string label = "page-" + std::to_string(i);
        if (label.size() < width) label += std::string(width - label.size(), 'x');
        entries.push_back({label, kPage});
    }
    return entries;
}

struct WindowStateBookFile : ::testing::Test {
    testing::TempDir dir;
    fs::path folder = dir.path() / "config";
    fs::path file = folder / kFileName;
    fs::path aside = folder / ".window-state.json.bak";

    void SetUp() override { fs::create_directories(folder); }
    // Reads the file anew on each call, so calling it again stands for the next start of the
    // program. `main` is passed as the label to protect.
    WindowStateBook start() const { return open_window_state_book(folder, kFileName, {"main"}); }
    std::vector<std::string> saved_labels() const { return load_window_states(folder, kFileName).order; }
};

TEST_F(WindowStateBookFile, ThousandsOfLabelsShrinkToTheOpenWindowsAndTheMostRecentlyClosed) {
    // `main` is placed in the middle, so it survives because of its label and not because it is
    // near the end of the file.
    put_file(file, format_window_states(many_windows(5000, 2500)));
    auto book = start();
    EXPECT_FALSE(book.keep_file_aside);
    // The file's last 16 page windows count as the most recently closed.
    EXPECT_EQ(book.states.size(), 1 + kMaxClosedWindowStates);
    // The 16 kept pages are 4984 to 4999, which makes 4983 the first one dropped.
    EXPECT_TRUE(book.states.contains("page-4999"));
    EXPECT_FALSE(book.states.contains("page-4983"));

    // A run in which pages open and close 40 windows, and one stays open.
    note_window_opened(book, "main");
    for (int i = 0; i < 40; ++i) {
        const auto label = "popout-" + std::to_string(i);
        note_window_opened(book, label);
        // Tests write the geometry into the book themselves, after reporting the window as opened.
        book.states[label] = kPage;
        note_window_closed(book, label);
    }
    // The 40 popouts have pushed this page out of the closed windows by now, so its entry is
    // stored again. Being open, it no longer counts towards the limit.
    note_window_opened(book, "page-4999");
    book.states["page-4999"] = kPage;
    note_window_closed(book, "never-shown");  // closed before it had an entry
    ASSERT_TRUE(save_window_state_book(folder, kFileName, book));

    std::vector<std::string> expected;
    // Closed windows are written first, oldest to newest: popouts 24 to 39 are the last 16. The
    // open windows follow. `never-shown` had no entry, so it neither appears nor takes a place
    // from `popout-24`.
    for (int i = 24; i < 40; ++i) expected.push_back("popout-" + std::to_string(i));
    expected.insert(expected.end(), {"main", "page-4999"});
    EXPECT_EQ(saved_labels(), expected);
    EXPECT_LT(fs::file_size(file), 8'000u);
    EXPECT_FALSE(fs::exists(aside));

    // The next start keeps the order: one more closed window pushes out the oldest.
    auto next = start();
    EXPECT_TRUE(same(next.states.at("main"), kMain));
    note_window_opened(next, "main");
    note_window_opened(next, "page-4999");
    note_window_closed(next, "page-4999");
    // The file held 17 page windows, popouts 24 to 39 and `page-4999`, one more than the limit.
    // The oldest, `popout-24`, goes and `popout-25` stays.
    EXPECT_FALSE(next.states.contains("popout-24"));
    EXPECT_TRUE(next.states.contains("popout-25"));
    EXPECT_EQ(labels_of(window_states_to_keep(next)).back(), "main");
}

TEST_F(WindowStateBookFile, MainsEntryOutlastsTheClosedWindowsAndItsOwnClose) {
    // No file exists yet, so the book starts without entries.
    auto book = start();
    note_window_opened(book, "main");
    book.states["main"] = kMain;
    note_window_closed(book, "main");
    for (int i = 0; i < 100; ++i) {
        const auto label = "w" + std::to_string(i);
        note_window_opened(book, label);
        book.states[label] = kPage;
        note_window_closed(book, label);
    }
    // One hundred closings leave 16 entries plus `main`, whose own closing came first and would
    // have made it the oldest.
    EXPECT_EQ(book.states.size(), 1 + kMaxClosedWindowStates);
    EXPECT_TRUE(same(book.states.at("main"), kMain));
}

TEST_F(WindowStateBookFile, AnOversizedFileKeepsMainAndIsKeptAsideOnceBeforeItIsReplaced) {
    // 14,000 labels: about 4.3 MB, past what the reader takes.
    const std::string oversized = format_window_states(many_windows(14'000, 7'000, 100));
    ASSERT_GT(oversized.size(), kMaxSettingsFileBytes);
    put_file(file, oversized);

    auto book = start();
    EXPECT_TRUE(book.keep_file_aside);
    // From a file that is too large just the protected entry is recovered. It lies halfway, so
    // about 2 MB of other entries come before it.
    ASSERT_EQ(book.states.size(), 1u);
    EXPECT_TRUE(same(book.states.at("main"), kMain));

    note_window_opened(book, "main");
    ASSERT_TRUE(save_window_state_book(folder, kFileName, book));
    // Compared inside `EXPECT_TRUE` so that a failure does not print megabytes of text.
    EXPECT_TRUE(file_text(aside) == oversized);
    EXPECT_EQ(saved_labels(), std::vector<std::string>{"main"});

    // Set aside once: a later save of the same run leaves the copy alone.
    put_file(aside, "kept");
    // Copying again would replace the full old file with the already shortened one.
    ASSERT_TRUE(save_window_state_book(folder, kFileName, book));
    EXPECT_EQ(file_text(aside), "kept");

    // Main comes back where it was at the next start, and nothing more is set aside.
    const auto next = start();
    EXPECT_FALSE(next.keep_file_aside);
    EXPECT_TRUE(same(next.states.at("main"), kMain));
}

TEST_F(WindowStateBookFile, DamagedFilesGiveMainWhenItsEntryCanStillBeRead) {
    const std::string main_entry = format_window_states({{"main", kMain}});
    // Cuts the bare value out of `{"main":V}`: from behind the first colon up to, but without, the
    // last closing brace. The cases below build damaged files around it.
    const std::string main_value = main_entry.substr(main_entry.find(':') + 1, main_entry.rfind('}') - main_entry.find(':') - 1);
    // `refused` means that the file as a whole was not accepted, which is separate from whether
    // `main` was found. An array as the entry of `main` is dropped from an accepted file, while a
    // cut after a complete entry refuses the file but keeps `main`. With two entries the later one
    // counts, and a nested `main` is ignored.
    const struct {
        const char* what;
        std::string text;
        bool refused;
        bool main_kept;
    } cases[] = {
        {"valid", main_entry, false, true},
        {"empty", "", true, false},
        {"no JSON", "{", true, false},
        {"an array", "[" + main_value + "]", true, false},
        {"cut short after main's entry", R"({"main":)" + main_value + R"(,"other":{"wid)", true, true},
        {"cut short inside main's entry", R"({"main":{"width":700,"hei)", true, false},
        {"main given twice", R"({"main":{"width":1},"main":)" + main_value + "}", true, true},
        {"main's entry with nested values", R"({"x":[1,{"main":{}}],"main":)" + main_value + R"(,"y":{)", true, true},
        {"main's entry an array", R"({"main":[700,500]})", false, false},
        {"past the scanned part", "{" + std::string(kMaxRefusedWindowStateScanBytes, ' ') + R"("main":)" + main_value + "}",
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the copy left by the previous case, which would otherwise look like one made by
        // this case.
        fs::remove(aside);
        put_file(file, c.text);
        auto book = start();
        EXPECT_EQ(book.keep_file_aside, c.refused);
        EXPECT_EQ(book.states.contains("main"), c.main_kept);
        if (c.main_kept) {
            EXPECT_TRUE(same(book.states.at("main"), kMain));
        }
        // No window was reported as opened, so an entry for `main` that is written here is there
        // because the label is protected.
        ASSERT_TRUE(save_window_state_book(folder, kFileName, book));
        EXPECT_EQ(fs::exists(aside), c.refused);
        if (c.refused) {
            EXPECT_TRUE(file_text(aside) == c.text);
        }
        EXPECT_EQ(load_window_states(folder, kFileName).states.contains("main"), c.main_kept);
    }
}

TEST_F(WindowStateBookFile, AFileThatCannotBeSetAsideIsNotReplaced) {
    put_file(file, "{");
    auto book = start();
    // A directory with something in it occupies the name of the copy, so the old file cannot be
    // put there.
    fs::create_directories(aside / "occupied");
    EXPECT_FALSE(save_window_state_book(folder, kFileName, book));
    EXPECT_EQ(file_text(file), "{");
    // The flag stays set after the failed save, so the duty to keep the old file is not lost for a
    // later attempt.
    EXPECT_TRUE(book.keep_file_aside);
}

TEST_F(WindowStateBookFile, NeverWritesAFileTheReaderWouldRefuse) {
    put_file(file, "{}");
    const auto entries = many_windows(13'000, 0, 128);
    // Makes sure that the entries really exceed the reader's limit; otherwise the refusal below
    // would prove nothing.
    ASSERT_GT(format_window_states(entries).size(), kMaxSettingsFileBytes);
    EXPECT_FALSE(save_window_states(folder, kFileName, entries));
    // The refused save must leave the earlier, readable file as it was.
    EXPECT_EQ(file_text(file), "{}");
}

}  // namespace
}  // namespace quorvalen
