// The platform layer's exception class: failures of bitmaps, dialogs and
// registration reach callers as this, and the application shows its message.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform
