#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvalen {

// An amount (bytes, or a count) that many holders share up to a bound, from any thread. A share
// gives its amount back when it is dropped, wherever that happens.
class SharedBound : public std::enable_shared_from_this<SharedBound> {
public:
    class Share {
    public:
        Share(std::shared_ptr<SharedBound> bound, std::uint64_t amount) : bound_(std::move(bound)), amount_(amount) {}
        ~Share() { bound_->give_back(amount_); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        std::uint64_t amount() const { return amount_; }
        // Takes more, up to `amount` in all; false, and nothing more taken, past the bound.
        bool grow_to(std::uint64_t amount) {
            if (amount <= amount_ || !bound_->take_more(amount - amount_)) return amount <= amount_;
            amount_ = amount;
            return true;
        }

    private:
        std::shared_ptr<SharedBound> bound_;
        std::uint64_t amount_;
    };

    static std::shared_ptr<SharedBound> make(std::uint64_t bound) {
        return std::shared_ptr<SharedBound>(new SharedBound(bound));
    }

    // A share of `amount`; null, and nothing taken, when it would pass the bound.
    std::shared_ptr<Share> take(std::uint64_t amount) {
        if (!take_more(amount)) return nullptr;
        return std::make_shared<Share>(shared_from_this(), amount);
    }

    std::uint64_t taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    std::uint64_t bound() const { return bound_; }

private:
    explicit SharedBound(std::uint64_t bound) : bound_(bound) {}
    bool take_more(std::uint64_t amount) {
        std::lock_guard lock(mutex_);
        if (amount > bound_ - taken_) return false;
        taken_ += amount;
        return true;
    }
    void give_back(std::uint64_t amount) {
        std::lock_guard lock(mutex_);
        taken_ -= amount;
    }

    const std::uint64_t bound_;
    mutable std::mutex mutex_;
    std::uint64_t taken_ = 0;
};

}  // namespace quorvalen
