#pragma once

#include <cstddef>

namespace tavonix::proxy {

// An integer socket option that Asio has no name for (keep-alive timing, exclusive address use), in
// the form Asio's set_option takes.
template <int Level, int Name>
class IntegerSocketOption {
public:
    explicit IntegerSocketOption(int value) : value_(value) {}

    template <typename Protocol>
    int level(const Protocol&) const
    {
        return Level;
    }
    template <typename Protocol>
    int name(const Protocol&) const
    {
        return Name;
    }
    template <typename Protocol>
    const int* data(const Protocol&) const
    {
        return &value_;
    }
    template <typename Protocol>
    std::size_t size(const Protocol&) const
    {
        return sizeof value_;
    }

private:
    int value_;
};

}  // namespace tavonix::proxy
