#include "support/strict_json.hpp"

#include <limits>

namespace quorvalen {
namespace {

// Builds the document while enforcing duplicate-key and depth rules that nlohmann's own DOM
// parser does not offer. nlohmann's parser itself is iterative, so only our depth bound matters.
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

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Json& object = *stack_.back();
        if (object.contains(k) && options_.duplicates == DuplicateKeys::Refuse) {
            return refuse("duplicate key \"" + k + "\"");
        }
        pending_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    Json take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    bool refuse(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Places a value where the parser is: the root, an array element or the pending member.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[pending_key_];
        slot = std::move(value);
        return &slot;
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= options_.max_depth) return refuse("nesting is too deep");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    const StrictJsonOptions& options_;
    Json root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

Result<Json> parse_strict_json(std::string_view text, const StrictJsonOptions& options) {
    // nlohmann skips a UTF-8 byte-order mark silently; our files and peers must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
    StrictBuilder builder(options);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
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
