#include "shell/ipc/ipc_body.hpp"

#include <algorithm>

#include "shell/ipc/body_pieces.hpp"
#include "shell/ipc/ipc_protocol.hpp"
#include "shell/ipc/ipc_texts.hpp"

namespace quorvalen {
namespace {

// A small body fits the first room; each read moves at most one chunk, so the UI thread gets its
// turn between chunks of a large one.
constexpr std::size_t kFirstRoom = std::size_t{16} << 10;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Room for reads to land in: the bytes so far stay, the new room is left as it is rather than
// zeroed, as the engine writes it before anything reads it.
void grow(std::string& buffer, std::size_t size) {
    buffer.resize_and_overwrite(size, [](char*, std::size_t room) { return room; });
}

}  // namespace

Result<IpcBodyReader> IpcBodyReader::start(std::string_view command, std::string_view content_type, IpcBodyRule rule,
                                           std::optional<std::uint64_t> declared_length, IpcBodyBounds bounds,
                                           bool in_pieces) {
    IpcBodyReader reader;
    reader.command_ = command;
    reader.content_type_ = content_type;
    reader.json_ = is_json_content_type(content_type);
    reader.limit_ = reader.json_ ? kIpcBodyLimit : rule.raw_limit;
    if (reader.json_) rule.open_spool = nullptr;
    reader.rule_ = std::move(rule);
    reader.declared_ = declared_length;
    reader.in_pieces_ = in_pieces;
    reader.bounds_ = std::move(bounds);
    if (declared_length && *declared_length > reader.limit_) return fail(reader.too_large_text());
    if (reader.rule_.open_spool && reader.bounds_.waiting) {
        reader.waiting_ = reader.bounds_.waiting->take(0);
        if (!reader.count_waiting()) return fail(reader.busy_text());
    }
    if (declared_length && reader.rule_.open_spool && *declared_length > reader.rule_.spool_threshold) {
        if (auto started = reader.start_spool(); !started) return fail(started.error());
    } else {
        // One byte more than declared, so that the read that finds the end has room.
        const std::size_t room = declared_length ? static_cast<std::size_t>(*declared_length) + 1 : kFirstRoom;
        if (auto held = reader.hold(room); !held) return fail(held.error());
        if (!reader.spool_) grow(reader.buffer_, room);
    }
    return reader;
}

std::span<char> IpcBodyReader::space() {
    const std::size_t room = std::min(buffer_.size() - (spool_ ? 0 : used_), kReadChunk);
    return {buffer_.data() + (spool_ ? 0 : used_), room};
}

Status IpcBodyReader::make_room() {
    // Never more room than the bound plus one byte (to see it passed), nor, with a spool, than
    // the threshold plus one chunk (the body moves to the spool once it passes the threshold).
    std::uint64_t cap = limit_ + 1;
    if (rule_.open_spool) cap = std::min<std::uint64_t>(cap, rule_.spool_threshold + kReadChunk);
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::max(2 * buffer_.size(), kFirstRoom)));
    if (auto held = hold(room); !held || spool_) return held;
    grow(buffer_, room);
    return {};
}

Status IpcBodyReader::hold(std::size_t capacity) {
    if (rule_.open_spool) {
        // A store's body: its whole in-memory size is taken at once (its declared length, or the
        // most memory keeps before the spool), so that stores never wait on each other's parts.
        if (capacity <= kFirstRoom || !bounds_.kept || (share_ && capacity <= share_->amount())) return {};
        if (!share_) {
            std::uint64_t most = std::min<std::uint64_t>(limit_, rule_.spool_threshold + kReadChunk - 1) + 1;
            if (declared_) most = std::min(most, *declared_ + 1);
            if (capacity <= most) share_ = bounds_.kept->take(most);
            // Memory the waiting calls have no room for is not kept either.
            if (share_ && !count_waiting()) share_.reset();
            if (share_) return {};
        }
        // Past the bytes taken, or none left: the body goes on in its spool.
        return start_spool();
    }
    // The room a large body has, until its value is freed.
    if (capacity <= kIpcInlineParseLimit || !bounds_.large) return {};
    if (share_ ? share_->grow_to(capacity) : (share_ = bounds_.large->take(capacity)) != nullptr) return {};
    return fail(std::string(kIpcLargeBodiesBusyText));
}

Status IpcBodyReader::received(std::size_t count) {
    total_ += count;
    if (total_ > limit_) return fail(too_large_text());
    if (!count_waiting()) return fail(busy_text());
    if (spool_) {
        if (auto kept = spool_->append({buffer_.data(), count}); !kept) return fail(ipc_body_not_kept_text(kept.error()));
        return {};
    }
    used_ += count;
    if (rule_.open_spool && total_ > rule_.spool_threshold) return start_spool();
    if (used_ == buffer_.size()) return make_room();
    return {};
}

std::string IpcBodyReader::too_large_text() const {
    if (json_ || rule_.raw_too_large_text.empty()) return ipc_body_too_large_text(command_, limit_);
    return rule_.raw_too_large_text;
}

bool IpcBodyReader::count_waiting() {
    if (!waiting_) return true;
    std::uint64_t engine = std::max(declared_.value_or(0), total_);
    if (in_pieces_) engine = std::min(engine, 2 * kIpcBodyPieceBytes);
    const std::uint64_t ours = share_ ? share_->amount() : 0;
    return waiting_->grow_to(std::min(engine + ours, bounds_.waiting->bound()));
}

std::string IpcBodyReader::busy_text() const {
    return rule_.busy_text.empty() ? std::string(kIpcLargeBodiesBusyText) : rule_.busy_text;
}

Status IpcBodyReader::start_spool() {
    auto spool = rule_.open_spool();
    if (!spool) return fail(spool.error());
    spool_ = std::move(*spool);
    if (auto kept = spool_->append({buffer_.data(), used_}); !kept) return fail(ipc_body_not_kept_text(kept.error()));
    // The bytes so far now live in the spool; memory keeps only the chunk that reads land in.
    std::string().swap(buffer_);
    grow(buffer_, kReadChunk);
    used_ = 0;
    share_.reset();
    return {};
}

Result<InvokePayload> IpcBodyReader::finish() && {
    if (spool_) return InvokePayload(RawBytes{{}, std::shared_ptr<SpoolFile>(std::move(spool_))});
    buffer_.resize(used_);
    return read_ipc_body(content_type_, std::move(buffer_));
}

}  // namespace quorvalen
