#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "support/wait_clock.hpp"

namespace quorvalen {

enum class SendError { Full, Closed };

// A refused item comes back to its sender, which decides what to do with it.
template <class T>
struct SendRefused {
    SendError reason;
    T item;
};

// Why a timed receive returned without an item: its deadline passed or a wake ended it (Timeout),
// or every sender is gone and nothing is queued (Closed).
enum class RecvEnd { Timeout, Closed };

namespace channel_detail {

template <class T>
struct State {
    State(std::size_t bound, std::shared_ptr<WaitClock> waits) : capacity(bound), clock(std::move(waits)) {}

    const std::size_t capacity;
    const std::shared_ptr<WaitClock> clock;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    bool woken = false;
};

}  // namespace channel_detail

// The sending end of a bounded channel. Copies are further senders; when the last one is gone the
// receiver reports the channel closed. Sending never blocks.
template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelSender() { release(); }

    // Queues the item, or hands it back when the channel is full or its receiver is gone.
    std::expected<void, SendRefused<T>> try_send(T item) {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return std::unexpected(SendRefused<T>{SendError::Closed, std::move(item)});
        if (state_->queue.size() >= state_->capacity) {
            return std::unexpected(SendRefused<T>{SendError::Full, std::move(item)});
        }
        state_->queue.push_back(std::move(item));
        state_->clock->notify_all(state_->ready);
        return {};
    }

    // Ends the receiver's wait under way, or else its next one, as a time-out.
    void wake() {
        std::lock_guard lock(state_->mutex);
        state_->woken = true;
        state_->clock->notify_all(state_->ready);
    }

private:
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->clock->notify_all(state_->ready);
    }

    std::shared_ptr<channel_detail::State<T>> state_;
};

// The one receiving end. Items still queued when it is destroyed are destroyed with it, so a
// one-shot reply slot carried in one reads closed.
template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    // The receiver given up here ends its channel as its destructor would: its senders see it
    // gone and what was queued for it is dropped.
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            ChannelReceiver replaced(std::move(*this));
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() {
        if (!state_) return;
        std::deque<T> dropped;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }

    // The next item, waiting at most until `deadline`. A deadline already passed takes what is
    // queued without blocking. A wake ends the wait as a time-out; one that came before the wait
    // began counts for it, and every return of the wait uses it up.
    std::expected<T, RecvEnd> recv_until(SteadyTime deadline) {
        std::unique_lock lock(state_->mutex);
        for (;;) {
            if (!state_->queue.empty()) {
                state_->woken = false;
                T item = std::move(state_->queue.front());
                state_->queue.pop_front();
                return item;
            }
            if (state_->senders == 0) {
                state_->woken = false;
                return std::unexpected(RecvEnd::Closed);
            }
            if (state_->woken || state_->clock->now() >= deadline) {
                state_->woken = false;
                return std::unexpected(RecvEnd::Timeout);
            }
            state_->clock->wait_until(lock, state_->ready, deadline);
        }
    }

    // The next item, however long that takes; nothing once the channel is closed. Wakes are
    // passed over.
    std::optional<T> recv() {
        for (;;) {
            auto received = recv_until(SteadyTime::max());
            if (received) return std::move(*received);
            if (received.error() == RecvEnd::Closed) return std::nullopt;
        }
    }

private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
struct Channel {
    ChannelSender<T> sender;
    ChannelReceiver<T> receiver;
};

// A bounded channel with one receiver; its waits go through `clock`.
template <class T>
Channel<T> bounded_channel(std::size_t capacity, std::shared_ptr<WaitClock> clock = steady_wait_clock()) {
    auto state = std::make_shared<channel_detail::State<T>>(capacity, std::move(clock));
    return Channel<T>{ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

// A one-shot slot: one side sets the value once, the other waits for it. Dropping every
// sender without a value abandons the slot, which wakes the receiver with nothing.
template <class T>
class ReplySlot {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
        bool abandoned = false;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { abandon(); }

        // False when a value was already sent.
        bool send(T value) {
            if (!shared_) return false;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->value) return false;
                shared_->value = std::move(value);
            }
            shared_->ready.notify_all();
            shared_.reset();
            return true;
        }

    private:
        void abandon() {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->abandoned = true;
            }
            shared_->ready.notify_all();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    ReplySlot() : shared_(std::make_shared<Shared>()) {}

    Sender sender() { return Sender(shared_); }

    // The value, or nullopt when the sender was dropped without one.
    std::optional<T> wait() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return shared_->value.has_value() || shared_->abandoned; });
        return std::move(shared_->value);
    }

    std::optional<T> wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait_for(lock, timeout, [&] { return shared_->value.has_value() || shared_->abandoned; });
        return std::move(shared_->value);
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvalen
