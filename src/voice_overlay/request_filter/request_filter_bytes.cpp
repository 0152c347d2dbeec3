#include "voice_overlay/request_filter/request_filter_bytes.hpp"

#ifdef QUORVALEN_HAVE_REQUEST_FILTER
// Generated: the filter's bytes, part of the program's file, so an update replaces the filter
// with the program and the overlay always runs the rule it was built with.
std::string_view quorvalen_request_filter();
#endif

namespace quorvalen {

std::string_view overlay_request_filter_bytes() {
#ifdef QUORVALEN_HAVE_REQUEST_FILTER
    return quorvalen_request_filter();
#else
    return {};
#endif
}

}  // namespace quorvalen
