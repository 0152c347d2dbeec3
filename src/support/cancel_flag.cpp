#include "support/cancel_flag.hpp"

namespace quorvalen {

void CancelFlag::raise() {
    std::lock_guard lock(mutex_);
    raised_.store(true);
    for (const auto& wake : wakes_) wake();
}

CancelFlag::WakeOnRaise::WakeOnRaise(const CancelFlag* flag, std::function<void()> wake) : flag_(flag) {
    if (flag_ == nullptr) return;
    std::lock_guard lock(flag_->mutex_);
    entry_ = flag_->wakes_.insert(flag_->wakes_.end(), std::move(wake));
    if (flag_->raised()) (*entry_)();
}

// Once this returns no wake of ours runs, so what it touches may go away.
CancelFlag::WakeOnRaise::~WakeOnRaise() {
    if (flag_ == nullptr) return;
    std::lock_guard lock(flag_->mutex_);
    flag_->wakes_.erase(entry_);
}

}  // namespace quorvalen
