#pragma once

#include <stdexcept>
#include <string>

namespace tavonix::engine {

// Raised for bytes that are not a well-formed message; the text says what was wrong and where.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tavonix::engine
