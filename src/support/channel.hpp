#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvalen {

enum class SendError { Full, Closed };

// A bounded multi-producer queue. Senders never block: a full queue fails at once.
template <class T>
class BoundedChannel {
public:
    explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

    std::optional<SendError> try_send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return SendError::Closed;
            if (queue_.size() >= capacity_) return SendError::Full;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return std::nullopt;
    }

    // Waits for a value; nullopt once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    // Waits at most `timeout`; nullopt on time-out or when closed and drained.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::size_t capacity() const { return capacity_; }

private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
};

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
