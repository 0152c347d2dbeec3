/*
 * Turns window geometries into a JSON file and back, and fits a stored geometry to the monitors
 * present. Loading gives the whole text to the strict reader first; if that refuses it, a bounded
 * part is scanned token by token for the labels the caller names. Both ways build an entry through
 * the same check, so a partly filled geometry is not returned. Saving replaces the file in place,
 * so a refused file has to be kept aside by its own call beforehand.
 */
#include "shell/plugins/window_state/window_state_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "support/files.hpp"
#include "support/strict_json.hpp"
#include "support/system_error.hpp"

namespace quorvalen {
namespace {

constexpr std::string_view kWindowStateTooLargeText =
    "The window state would make a file larger than its reader takes; it was not saved.";

// How much of a window's top edge must show on a monitor for the user to grab and move it.
constexpr int kGrabWidth = 64;
constexpr int kGrabHeight = 32;

std::optional<int> whole_int(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    const auto value = json_i64(*found);
    // The range is checked before the cast, so a number too large for an int counts as missing
    // instead of turning into another number.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

std::optional<bool> flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return json_bool(*found);
}

std::optional<WindowGeometry> geometry_from(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto width = whole_int(value, "width");
    const auto height = whole_int(value, "height");
    const auto x = whole_int(value, "x");
    const auto y = whole_int(value, "y");
    const auto prev_x = whole_int(value, "prev_x");
    const auto prev_y = whole_int(value, "prev_y");
    const auto maximized = flag(value, "maximized");
    const auto visible = flag(value, "visible");
    const auto decorated = flag(value, "decorated");
    const auto fullscreen = flag(value, "fullscreen");
    if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen) {
        return std::nullopt;
    }
    // Only the size must be positive; a position may be negative, as on a monitor to the left of
    // the one at 0.
    if (*width <= 0 || *height <= 0) return std::nullopt;
    // Filled by position: the order must follow the members of WindowGeometry, and two swapped
    // ints would still compile.
    return WindowGeometry{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

// Takes the entries of the labels asked for from a document read as a stream of tokens, so that
// nothing of the rest is built in memory, and keeps what was complete when the text stops being
// JSON.
class EntryScanner final : public nlohmann::json_sax<Json> {
public:
    // Keeps a view of the labels, not a copy, so they must outlive the scanner.
    explicit EntryScanner(std::span<const std::string> labels) : labels_(labels) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(nullptr); }
    // Depth 1 is the outer object, whose keys are labels; depth 2 is one entry, whose keys are
    // geometry members. Keys further down are ignored.
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        if (depth_ == 2) member_ = k;
        return true;
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false ends the parse. Entries already closed are in `found` by then; one cut off
    // in the middle is not.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    WindowStates found;

private:
    bool open(bool object) {
        if (depth_ == 0 && !object) return false;  // no object of entries
        ++depth_;
        if (depth_ == 2) {
            // An array in an entry's place also reaches depth 2, but with capturing off, so its
            // values are passed over.
            capturing_ = object && std::find(labels_.begin(), labels_.end(), key_) != labels_.end();
            // Starts empty for each entry, or members of the one before could fill gaps in this
            // one.
            entry_ = Json::object();
        }
        return true;
    }
    bool close() {
        // Checked before the depth goes down: at 2 it is the entry itself that ends, while an
        // object nested in it ends at 3.
        if (depth_ == 2 && capturing_) {
            // A later entry of the same label replaces the earlier one only if it is complete
            // itself.
            if (auto geometry = geometry_from(entry_)) found.insert_or_assign(key_, *geometry);
        }
        if (depth_ > 0) --depth_;
        return true;
    }
    template <class V>
    bool value(V&& v) {
        if (depth_ == 0) return false;  // no object of entries
        if (depth_ == 2 && capturing_) entry_[member_] = std::forward<V>(v);
        return true;
    }

    std::span<const std::string> labels_;
    std::size_t depth_ = 0;
    bool capturing_ = false;
    std::string key_;
    std::string member_;
    Json entry_;
};

// Length shared by two stretches, 0 when they are apart. The sums are made in long long because
// start plus length can exceed an int. For -100 with length 800 against 0 with length 1920, start
// is 0, end is 700 and the result 700.
long long overlap(int start_a, int length_a, int start_b, int length_b) {
    const long long start = std::max<long long>(start_a, start_b);
    const long long end = std::min<long long>(static_cast<long long>(start_a) + length_a,
                                              static_cast<long long>(start_b) + length_b);
    return std::max<long long>(0, end - start);
}

}  // namespace

LoadedWindowStates parse_window_state_file(std::string_view text) {
    LoadedWindowStates loaded;
    const auto parsed = parse_strict_json(text);
    if (!parsed || !parsed->is_object()) {
        loaded.refused = true;
        return loaded;
    }
    for (const auto& [label, value] : parsed->items()) {
        // An incomplete entry is left out of both `states` and `order`, so the two name the same
        // labels.
        if (auto geometry = geometry_from(value)) {
            loaded.states.emplace(label, *geometry);
            loaded.order.push_back(label);
        }
    }
    return loaded;
}

WindowStates parse_window_states(std::string_view text) { return parse_window_state_file(text).states; }

WindowStates scan_window_states(std::string_view text, std::span<const std::string> labels) {
    EntryScanner scanner(labels);
    (void)Json::sax_parse(text.begin(), text.end(), &scanner);
    // The parser's verdict is ignored because text that breaks off is expected here; what the
    // scanner gathered until then is the result.
    return std::move(scanner.found);
}

std::string format_window_states(const WindowStateList& entries) {
    if (entries.empty()) return "{}";
    // Written entry by entry, in the layout of an indented dump: a JSON object would look up
    // every label it is given among all before it.
    std::string text = "{";
    // Writes the key without escaping, so it suits only fixed names such as those below; the label
    // goes through the JSON library, which quotes and escapes it.
    const auto member = [&](std::string_view key, const std::string& value, bool last) {
        text += "\n    \"";
        text += key;
        text += "\": ";
        text += value;
        if (!last) text.push_back(',');
    };
    const auto flag_text = [](bool value) { return std::string(value ? "true" : "false"); };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [label, g] = entries[i];
        text += i == 0 ? "\n  " : ",\n  ";
        text += Json(label).dump();
        text += ": {";
        member("width", std::to_string(g.width), false);
        member("height", std::to_string(g.height), false);
        member("x", std::to_string(g.x), false);
        member("y", std::to_string(g.y), false);
        member("prev_x", std::to_string(g.prev_x), false);
        member("prev_y", std::to_string(g.prev_y), false);
        member("maximized", flag_text(g.maximized), false);
        member("visible", flag_text(g.visible), false);
        member("decorated", flag_text(g.decorated), false);
        // The last member must go without a comma, which JSON does not allow before a closing
        // brace.
        member("fullscreen", flag_text(g.fullscreen), true);
        text += "\n  }";
    }
    text += "\n}";
    return text;
}

LoadedWindowStates load_window_states(const std::filesystem::path& folder, std::string_view file_name,
                                      std::span<const std::string> keep_from_refused) {
    const auto path = folder / file_name;
    struct stat info {};
    // Nothing there, or nothing that could hold the file: a later save just puts the file in place.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // A file that cannot be read falls through to the same treatment as one that is read but
    // refused.
    if (const auto text = read_whole_file(path)) {
        if (auto loaded = parse_window_state_file(*text); !loaded.refused) return loaded;
    }
    LoadedWindowStates loaded{.refused = true};
    if (keep_from_refused.empty()) return loaded;
    // The cut at the limit may fall inside an entry; the scanner then keeps those completed before
    // it.
    const auto text = read_file_up_to(path, kMaxRefusedWindowStateScanBytes);
    if (!text) return loaded;
    loaded.states = scan_window_states(*text, keep_from_refused);
    // These labels come in the map's sorted order, not in the order of the file.
    for (const auto& [label, geometry] : loaded.states) loaded.order.push_back(label);
    return loaded;
}

Status save_window_states(const std::filesystem::path& folder, std::string_view file_name,
                          const WindowStateList& entries) {
    const std::string text = format_window_states(entries);
    // Tested before anything on disk is touched, so the file already there survives a refusal.
    if (text.size() > kMaxSettingsFileBytes) return fail(std::string(kWindowStateTooLargeText));
    if (auto made = create_folders(folder); !made) return made;
    return write_settings_file(folder / file_name, text);
}

Status keep_window_state_file_aside(const std::filesystem::path& folder, std::string_view file_name) {
    const auto path = folder / file_name;
    auto aside = path;
    aside += ".bak";
    // An older copy must go first, since link fails when the new name exists; having none is no
    // error.
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) return fail(last_system_error_text());
    // A second name for the same file: the file stays in place until its replacement is.
    if (::link(path.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return {};  // gone meanwhile: nothing to keep
        // File systems without hard links: move it aside; the new file follows at once.
        if (::rename(path.c_str(), aside.c_str()) != 0) return fail(last_system_error_text());
    }
    (void)sync_folder(folder);
    return {};
}

Placement place_on_monitors(const WindowGeometry& stored, const std::vector<ScreenRect>& monitors) {
    Placement placement{stored.width, stored.height, std::nullopt};
    // The first monitor limits the size when no monitor shows enough of the window; the position
    // then stays absent.
    const ScreenRect* home = monitors.empty() ? nullptr : &monitors.front();
    for (const auto& monitor : monitors) {
        const auto across = overlap(stored.x, stored.width, monitor.x, monitor.width);
        const auto down = overlap(stored.y, kGrabHeight, monitor.y, monitor.height);
        // The strip is kGrabHeight tall, so all of it must lie within the monitor's height: at y
        // -10 on a monitor from 0, only 22 of 32 show and the position is dropped. Across, a
        // window narrower than kGrabWidth must show its whole width: one 40 wide needs all 40.
        if (across >= std::min(kGrabWidth, stored.width) && down >= kGrabHeight) {
            home = &monitor;
            placement.position = std::make_pair(stored.x, stored.y);
            break;
        }
    }
    if (home != nullptr) {
        // Only the size shrinks, as from 2560 to 1920 on a monitor that wide; the position is not
        // shifted to match. Without monitors the stored size stays.
        placement.width = std::min(placement.width, home->width);
        placement.height = std::min(placement.height, home->height);
    }
    return placement;
}

}  // namespace quorvalen
