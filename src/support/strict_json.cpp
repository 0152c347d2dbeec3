#include "support/strict_json.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "support/siphash.hpp"

namespace quorvalen {
namespace {

// Objects up to this many members look for a repeated key by comparing with each member; larger
// ones keep a hash index, so reading stays linear in the document's size.
constexpr std::size_t kMembersScannedInPlace = 16;

// Random per document: a page that knows the hash function could otherwise send keys that all
// land in one slot and bring back the quadratic cost.
SipHashKey random_hash_key() {
    SipHashKey key;
    if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
        key.k0 = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k1 = reinterpret_cast<std::uintptr_t>(&key);
    }
    return key;
}

// Open-addressing index of member positions (relative to the object's first member) by key.
class KeyIndex {
public:
    using Members = std::vector<std::pair<std::string, Json>>;

    void clear() {
        slots_.assign(64, Slot{});
        used_ = 0;
    }

    // The position of an equal key, or nothing after recording `position` under `key`.
    std::optional<std::size_t> find_or_add(const SipHashKey& hash_key, const Members& members, std::size_t first,
                                           std::size_t position) {
        const std::string& key = members[first + position].first;
        const std::uint64_t hash = siphash13(hash_key, key);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.position == kEmpty) break;
            if (slot.hash == hash && members[first + slot.position].first == key) return slot.position;
        }
        if (2 * (used_ + 1) > slots_.size()) grow();
        mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].position != kEmpty) i = (i + 1) & mask;
        slots_[i] = Slot{hash, position};
        ++used_;
        return std::nullopt;
    }

private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t position = kEmpty;
    };

    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.position == kEmpty) continue;
            std::size_t i = slot.hash & mask;
            while (slots_[i].position != kEmpty) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Builds the document while enforcing duplicate-key and depth rules that nlohmann's own DOM
// parser does not offer. nlohmann's parser itself is iterative, so only our depth bound matters.
// The members and elements of the open containers wait on two shared stacks and become a value
// when their container closes, so nothing is looked up in an ordered object while it is built.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit StrictBuilder(const StrictJsonOptions& options) : options_(options) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close_object(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close_array(); }

    bool key(string_t& k) override {
        Frame& frame = frames_.back();
        const std::size_t count = members_.size() - frame.first;
        members_.emplace_back(std::move(k), Json());
        const auto repeated = find_repeated(frame, count);
        if (!repeated) {
            frame.target = members_.size() - 1;
            return true;
        }
        std::string name = std::move(members_.back().first);
        members_.pop_back();
        if (options_.duplicates == DuplicateKeys::Refuse) return refuse("duplicate key \"" + name + "\"");
        // The member keeps its first place and takes the last value.
        frame.target = frame.first + *repeated;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    Json take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        bool object = false;
        std::size_t first = 0;   // first member or element of this container on its stack
        std::size_t target = 0;  // member slot that takes the next value
        bool indexed = false;
    };

    // The earlier position of the key just pushed as member `count` of the innermost object.
    std::optional<std::size_t> find_repeated(Frame& frame, std::size_t count) {
        const std::string& key = members_.back().first;
        if (!frame.indexed) {
            for (std::size_t i = 0; i < count; ++i) {
                if (members_[frame.first + i].first == key) return i;
            }
            if (count + 1 < kMembersScannedInPlace) return std::nullopt;
            // The object has grown past a scan: index every member it has so far.
            frame.indexed = true;
            if (!hash_key_) hash_key_ = random_hash_key();
            KeyIndex& index = index_for(frames_.size() - 1);
            index.clear();
            for (std::size_t i = 0; i <= count; ++i) index.find_or_add(*hash_key_, members_, frame.first, i);
            return std::nullopt;
        }
        return index_for(frames_.size() - 1).find_or_add(*hash_key_, members_, frame.first, count);
    }

    KeyIndex& index_for(std::size_t depth) {
        if (indexes_.size() <= depth) indexes_.resize(depth + 1);
        return indexes_[depth];
    }

    bool refuse(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool put(Json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
        } else if (frames_.back().object) {
            members_[frames_.back().target].second = std::move(value);
        } else {
            elements_.push_back(std::move(value));
        }
        return true;
    }

    bool open(bool object) {
        if (frames_.size() >= options_.max_depth) return refuse("nesting is too deep");
        frames_.push_back(Frame{.object = object, .first = object ? members_.size() : elements_.size()});
        return true;
    }

    bool close_object() {
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frames_.back().first);
        frames_.pop_back();
        Json value(Json::value_t::object);
        auto& object = value.get_ref<Json::object_t&>();
        object.reserve(static_cast<std::size_t>(members_.end() - first));
        // Appended without a lookup: the keys were checked as they came.
        for (auto it = first; it != members_.end(); ++it) object.emplace_back(std::move(it->first), std::move(it->second));
        members_.erase(first, members_.end());
        return put(std::move(value));
    }

    bool close_array() {
        const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frames_.back().first);
        frames_.pop_back();
        Json value(Json::value_t::array);
        value.get_ref<Json::array_t&>().assign(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
        elements_.erase(first, elements_.end());
        return put(std::move(value));
    }

    const StrictJsonOptions& options_;
    Json root_;
    std::vector<Frame> frames_;
    KeyIndex::Members members_;
    std::vector<Json> elements_;
    std::vector<KeyIndex> indexes_;  // by depth, reused by the objects that open there
    std::optional<SipHashKey> hash_key_;
    std::string error_;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
    // nlohmann skips a UTF-8 byte-order mark silently; our files and peers must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
    // nlohmann's lexer takes a NUL byte for the end of the input and would ignore what follows; JSON
    // has no place for a raw NUL (a string writes it as an escape).
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("a NUL byte at offset " + std::to_string(nul) + " is not allowed");
    }
    StrictBuilder builder(options);
    const bool ok = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                    nlohmann::detail::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return builder.take_root();
}

Result<std::vector<const Json*>> record_members(const Json& value, const RecordForm& form) {
    std::vector<const Json*> slots(form.keys.size(), nullptr);
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            bool known = false;
            for (std::size_t i = 0; i < form.keys.size(); ++i) {
                if (form.keys[i] == key) {
                    slots[i] = &member;
                    known = true;
                    break;
                }
            }
            if (!known && form.unknown == UnknownKeys::Refuse) return fail("unknown key \"" + key + "\"");
        }
        return slots;
    }
    if (value.is_array() && form.accepts_array) {
        if (value.size() > form.keys.size()) return fail("too many elements");
        for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
        return slots;
    }
    return fail(form.accepts_array ? "expected an object or an array" : "expected an object");
}

std::optional<bool> json_bool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

const std::string* json_string(const Json& value) {
    return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> json_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // nlohmann stores non-negative integers as unsigned; a signed one here is negative.
    return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const Json& value) {
    const auto wide = json_u64(value);
    if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*wide);
}

std::optional<std::int64_t> json_i64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v);
        }
    }
    return std::nullopt;
}

namespace {

struct TextPastBound {};

// Counts what the serializer writes and stops it, by the one exception it knows, past the bound.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit CountingOutput(std::size_t max_bytes) : left_(max_bytes) {}
    void write_character(char) override { take(1); }
    void write_characters(const char*, std::size_t length) override { take(length); }

private:
    void take(std::size_t length) {
        if (length > left_) throw TextPastBound{};
        left_ -= length;
    }
    std::size_t left_;
};

}  // namespace

bool json_text_fits(const Json& value, std::size_t max_bytes) {
    nlohmann::detail::serializer<Json> writer(std::make_shared<CountingOutput>(max_bytes), ' ',
                                              Json::error_handler_t::replace);
    try {
        writer.dump(value, false, false, 0);
    } catch (const TextPastBound&) {
        return false;
    }
    return true;
}

std::string json_type_phrase(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        case Json::value_t::number_unsigned: return "an unsigned integer";
        case Json::value_t::number_integer: return "a negative integer";
        case Json::value_t::number_float: return "a floating-point number";
        default: return "an unsupported value";
    }
}

}  // namespace quorvalen
