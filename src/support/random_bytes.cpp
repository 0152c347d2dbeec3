#include "support/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

#include "support/system_error.hpp"

namespace quorvalen {

Status fill_random_bytes(std::span<unsigned char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::getrandom(into.data() + filled, into.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_system_error_text());
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quorvalen
