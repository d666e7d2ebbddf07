// provider_server: the Ember+ provider on the network. It listens on one
// TCP address, gives each consumer a provider_session over S101, and
// pushes the tree's changes to the consumers that follow them.
//
// Changes are gathered for `interval` and go out together, each entry's
// latest value once, in messages of at most 32 KB: a salvo of thousands
// of displays costs the host one pass a turn, not one packet a parameter.
// A consumer that does not read what it is sent (more than `maxBacklog`
// bytes waiting) gets nothing more until its backlog is written, then
// everything it follows once, whole, so that it misses no value's end
// state. Its peers and the screens never wait for it.
//
// Threading: everything on the io_context's thread. Ownership: the tree
// and the io_context outlive the server; the server watches the tree
// (provider_tree::watch) while it lives.
#ifndef QUON_EMBER_PROVIDER_SERVER_H
#define QUON_EMBER_PROVIDER_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quon/ember/provider_session.h"
#include "quon/ember/provider_tree.h"

namespace boost::asio {
class io_context;
}

namespace quon::ember {

struct provider_settings {
    std::string address = "127.0.0.1";  // numeric
    unsigned short port = 9000;         // 0: the system chooses; port() tells
    // The consumers' addresses that may write ("192.0.2.10"); none: the
    // tree is read-only for every consumer.
    std::vector<std::string> controlFrom;
    std::size_t consumers = 16;  // connected at once; more are closed at once
    std::chrono::milliseconds interval{100};
    std::size_t maxBacklog = 4u << 20;
    session_limits limits;
    bool operator==(const provider_settings& o) const {
        return address == o.address && port == o.port && controlFrom == o.controlFrom && consumers == o.consumers &&
               interval == o.interval && maxBacklog == o.maxBacklog;
    }
    bool operator!=(const provider_settings& o) const { return !(*this == o); }
};

class provider_server {
public:
    // `write` applies the consumers' writes; `log` hears a line for each
    // consumer connected, refused, dropped (and why) or gone, and for each
    // write refused.
    provider_server(boost::asio::io_context& io, provider_tree& tree, provider_session::writer write,
                    std::function<void(const std::string&)> log);
    ~provider_server();
    provider_server(const provider_server&) = delete;
    provider_server& operator=(const provider_server&) = delete;

    // Binds and listens; false with `error` when it cannot.
    bool start(const provider_settings& settings, std::string& error);
    // Who may control and how many may connect, for the consumers connected
    // now too; the address and port stay as started.
    void configure(const provider_settings& settings);
    void stop();
    unsigned short port() const;
    const provider_settings& settings() const;

    std::size_t consumers() const;
    // Since start: messages pushed, consumers dropped, writes applied.
    std::uint64_t updatesSent() const;

private:
    class impl;
    std::shared_ptr<impl> impl_;
};

}  // namespace quon::ember

#endif
