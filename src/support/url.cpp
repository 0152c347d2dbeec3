/*
 * Turns URL text into a Url and writes a Url back as text. parse_url first cleans the input, then
 * hands it to a Parser, a state machine that looks at one byte per step and fills the Url as it
 * goes. The states share a read position, which they move back when the next state has to see the
 * same byte, and a text buffer for the component being collected. Path segments are gathered in a
 * list and joined at the end. The Url methods rebuild strings from the stored fields and rely on
 * the parser having dropped default ports.
 */
#include "support/url.hpp"

#include <vector>

#include "support/ascii.hpp"
#include "support/percent_encoding.hpp"
#include "support/unicode.hpp"
#include "support/url_host.hpp"

namespace quorvalen {
namespace {

// Bytes are read as unsigned char, 0 to 255, so -1 cannot collide with one, not even with 0xFF.
constexpr int kEof = -1;

char ascii_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_case_insensitive(s, "%2e"); }

// Escaped dots count as dots, in either case: "/a/%2E%2e/b" ends up as "/b", just like "/a/../b".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.") ||
           equals_ascii_case_insensitive(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// "C|" fails here and "C:" passes. The Path state rewrites the first form to the second before
// storing it, so stored segments can be tested with this stricter check.
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

void append_encoded(std::string& out, char c, PercentEncodeSet set) {
    append_percent_encoded(out, std::string_view(&c, 1), set);
}

// Leading and trailing C0 controls and spaces go, and so does every tab and newline.
std::string preprocess(std::string_view input) {
    const std::string decoded = decode_utf8_lossy(input);
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && static_cast<unsigned char>(decoded[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(decoded[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = decoded[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Good for one run: run() moves the result out and does not reset the state.
class Parser {
public:
    explicit Parser(std::string input) : input_(std::move(input)) {}

    std::optional<Url> run() {
        // The increment follows each successful step, so a state that does --p_ makes its
        // successor see the same code point, and one that does ++p_ skips the next.
        for (;; ++p_) {
            const int c = at(p_);
            if (!step(c)) return std::nullopt;
            // A state may step back from the end to run again on the same end-of-input.
            if (c == kEof && p_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        }
        // Must come before the move, since the segments are still held outside url_.
        finish_path();
        return std::move(url_);
    }

private:
    int at(std::ptrdiff_t i) const {
        return (i >= 0 && static_cast<std::size_t>(i) < input_.size()) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                                                      : kEof;
    }
    // A backslash is a slash for special schemes only. special_ is settled at the end of the
    // Scheme state, before any state calls this.
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    void shorten_path() {
        if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
        if (!path_.empty()) path_.pop_back();
    }

    // Each segment brings its own leading slash, so a last empty segment yields the trailing one:
    // "a" and "" become "/a/", and no segments give "". An opaque path was written straight to
    // url_.path and must not be overwritten.
    void finish_path() {
        if (url_.has_opaque_path) return;
        url_.path.clear();
        for (const auto& segment : path_) {
            url_.path.push_back('/');
            url_.path += segment;
        }
    }

    // The buffer becomes the host and the parser moves on to `next`; false when it is no host.
    bool take_host(State next) {
        auto host = parse_host(buffer_, !special_);
        if (!host) return false;
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = next;
        return true;
    }

    // After a slash the parser goes to `next`; anything else is the path's first code point.
    void slash_or_path(bool slash, State next) {
        if (slash) {
            state_ = next;
        } else {
            state_ = State::Path;
            --p_;
        }
    }

    // A '?' opens the query and a '#' the fragment; false for any other code point.
    bool begin_query_or_fragment(int c) {
        if (c == '?') {
            // Set to an empty string at once, so that "?" with nothing after it stays distinct
            // from no query, and so that the Query state can dereference the optional.
            url_.query = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
    }

    // One step of the state machine for code point `c`; false means failure.
    bool step(int c) {
        switch (state_) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer_.push_back(ascii_lower(c));
                    state_ = State::Scheme;
                    return true;
                }
                return false;  // a relative reference: there is no base URL

            case State::Scheme:
                if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(ascii_lower(c));
                    return true;
                }
                if (c != ':') return false;
                url_.scheme = std::move(buffer_);
                // A moved-from string has an unspecified value, so the buffer is cleared before
                // the next state appends to it.
                buffer_.clear();
                special_ = is_special_scheme(url_.scheme);
                if (url_.scheme == "file") {
                    state_ = State::File;
                } else if (special_) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (at(p_ + 1) == '/') {
                    state_ = State::PathOrAuthority;
                    ++p_;
                } else {
                    // With no slash after the colon, as in "mailto:x", the rest is not split into
                    // segments.
                    url_.has_opaque_path = true;
                    state_ = State::OpaquePath;
                }
                return true;

            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p_ + 1) == '/') {
                    ++p_;
                } else {
                    --p_;
                }
                return true;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                return true;

            case State::PathOrAuthority:
                slash_or_path(c == '/', State::Authority);
                return true;

            case State::Authority:
                if (c == '@') {
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (const char b : buffer_) {
                        // The first ':' parts username from password and is dropped. Later ones
                        // belong to the password, and the flag outlives this '@', so text before a
                        // later '@' also goes to the password.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                                       PercentEncodeSet::Userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                    if (at_sign_seen_ && buffer_.empty()) return false;
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return true;

            case State::Host:
                // Inside brackets a colon is part of an IPv6 address, so "[::1]:80" splits at the
                // last colon.
                if (c == ':' && !inside_brackets_) {
                    // A port needs a host, even for schemes that otherwise allow an empty one.
                    if (buffer_.empty()) return false;
                    if (!take_host(State::Port)) return false;
                } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                    // PathStart has to see the delimiter itself, to tell a path from a query or
                    // fragment.
                    --p_;
                    if (special_ && buffer_.empty()) return false;
                    if (!take_host(State::PathStart)) return false;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(static_cast<char>(c));
                }
                return true;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer_.push_back(static_cast<char>(c));
                    return true;
                }
                if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (const char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Checked after each digit, so a long run of digits fails before it
                            // can overflow. 65535 passes, 65536 fails, and leading zeros do no
                            // harm.
                            if (port > 65535) return false;
                        }
                        if (default_port(url_.scheme) == port) {
                            url_.port.reset();
                        } else {
                            url_.port = static_cast<std::uint16_t>(port);
                        }
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p_;
                    return true;
                }
                return false;

            case State::File:
                url_.host = std::string();
                slash_or_path(c == '/' || c == '\\', State::FileSlash);
                return true;

            case State::FileSlash:
                slash_or_path(c == '/' || c == '\\', State::FileHost);
                return true;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (is_windows_drive_letter(buffer_)) {
                        // The drive letter stays in the buffer and becomes the first path segment.
                        state_ = State::Path;
                    } else if (buffer_.empty()) {
                        url_.host = std::string();
                        state_ = State::PathStart;
                    } else {
                        if (!take_host(State::PathStart)) return false;
                        if (url_.host == "localhost") url_.host = std::string();
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return true;

            case State::PathStart:
                if (special_) {
                    state_ = State::Path;
                    if (c != '/' && c != '\\') --p_;
                } else if (!begin_query_or_fragment(c) && c != kEof) {
                    state_ = State::Path;
                    if (c != '/') --p_;
                }
                return true;

            case State::Path:
                if (c == kEof || is_slash(c) || c == '?' || c == '#') {
                    if (is_double_dot_segment(buffer_)) {
                        shorten_path();
                        // When the dots end the path, an empty segment keeps the trailing slash:
                        // "/a/b/.." gives "/a/", not "/a". The single dot below does the same.
                        if (!is_slash(c)) path_.emplace_back();
                    } else if (is_single_dot_segment(buffer_) && !is_slash(c)) {
                        path_.emplace_back();
                    } else if (!is_single_dot_segment(buffer_)) {
                        // Only the first segment of a file URL can be a drive, so a later "C|" is
                        // not rewritten.
                        if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
                        path_.push_back(std::move(buffer_));
                    }
                    buffer_.clear();
                    begin_query_or_fragment(c);
                } else {
                    // Encoded on the way in, so the dot and drive checks above see the encoded
                    // segment.
                    append_encoded(buffer_, static_cast<char>(c), PercentEncodeSet::Path);
                }
                return true;

            case State::OpaquePath:
                if (!begin_query_or_fragment(c) && c != kEof) {
                    append_encoded(url_.path, static_cast<char>(c), PercentEncodeSet::C0Control);
                }
                return true;

            case State::Query:
                // The query is collected raw and encoded in one go when it ends, with a set that
                // depends on the scheme.
                if (c == '#' || c == kEof) {
                    append_percent_encoded(*url_.query, buffer_,
                                           special_ ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
                    buffer_.clear();
                    if (c == '#') begin_query_or_fragment(c);
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return true;

            case State::Fragment:
                // Nothing but the end of input closes a fragment, so a further '#' or '?' is part
                // of it.
                if (c != kEof) append_encoded(*url_.fragment, static_cast<char>(c), PercentEncodeSet::Fragment);
                return true;
        }
        return false;
    }

    std::string input_;
    // Signed, so that stepping back is plain arithmetic; at() answers kEof outside the input.
    std::ptrdiff_t p_ = 0;
    State state_ = State::SchemeStart;
    // Text of the component in progress. Each state leaves it empty for the next, except FileHost
    // when it passes a drive letter on to Path.
    std::string buffer_;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    // Finished segments, already encoded. Kept as a list so that ".." can drop a whole one.
    std::vector<std::string> path_;
    Url url_;
};

}  // namespace

// The comparison is case-sensitive, so the scheme must be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// "file" is special yet has no default port, so being special does not imply a value here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<Url> parse_url(std::string_view input) { return Parser(preprocess(input)).run(); }

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_and_port();
    } else if (!has_opaque_path && path.starts_with("//")) {
        // Keeps "//" at the start of a host-less path from reading back as an authority.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse_url(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        return scheme + "://" + host_and_port();
    }
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const {
    if (!host) return std::string();
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string(); }

bool set_url_host(Url& url, std::string_view host) {
    if (url.has_opaque_path) return false;
    // This covers "file" too, although the parser itself accepts a file URL with an empty host.
    if (url.is_special() && host.empty()) return false;
    auto parsed = parse_host(host, !url.is_special());
    if (!parsed) return false;
    // Mirrors the FileHost state, so that a host set here and a parsed one compare equal. The Url
    // is written to only after the last check.
    if (url.scheme == "file" && parsed == "localhost") parsed = std::string();
    url.host = std::move(*parsed);
    return true;
}

}  // namespace quorvalen
