#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavonix::proxy {

class RequestHead;

// What a client's request says about the connection it has with us: whether the connection is
// to stay open after this exchange, and the Connection options that are not about that (Upgrade,
// TE and names of further hop-by-hop headers), which still concern the next hop.
class ConnectionRequest {
public:
    // HTTP/1.1 and later keep the connection unless asked to close; earlier versions close unless
    // asked to keep it. "close" wins over "keep-alive". A client that speaks to us as its proxy may
    // say either in Proxy-Connection.
    static ConnectionRequest of(const RequestHead& head);

    bool persistent() const { return persistent_; }
    // The options of the client's Connection headers other than "close" and "keep-alive", in order.
    const std::vector<std::string>& otherOptions() const { return otherOptions_; }

    // The one Connection header line the next hop gets, with its "\r\n".
    std::string connectionLine() const;

private:
    bool persistent_ = true;
    std::vector<std::string> otherOptions_;
};

}  // namespace tavonix::proxy
