#pragma once
#include <type_traits>
#include <utility>

#include "shell/invocation.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace quorvalen {

// Answers the page with the body's value (as JSON), or rejects it with the body's error text.
template <class T>
void reply(Invocation& invocation, Result<T> result) {
    if (!result) {
        invocation.responder->reject(std::move(result.error()));
        return;
    }
    if constexpr (std::is_void_v<T>) {
        invocation.responder->resolve(Json(nullptr));
    } else {
        invocation.responder->resolve(Json(std::move(*result)));
    }
}

inline void reject(Invocation& invocation, std::string message) { invocation.responder->reject(std::move(message)); }

}  // namespace quorvalen
