#include "quon/ember/provider_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <list>

namespace quon::ember {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t max_message_ber = 32 * 1024;
constexpr std::chrono::seconds tick_every{1};
constexpr std::size_t send_buffer_bytes = 64 * 1024;

std::string peerText(const tcp::endpoint& peer) {
    const asio::ip::address a = peer.address();
    const std::string address = a.is_v6() && a.to_v6().is_v4_mapped()
                                    ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                    : a.to_string();
    return (a.is_v6() && !a.to_v6().is_v4_mapped() ? "[" + address + "]" : address) + ":" +
           std::to_string(peer.port());
}

std::string addressOf(const tcp::endpoint& peer) {
    const asio::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

}  // namespace

class provider_server::impl : public std::enable_shared_from_this<impl> {
public:
    struct consumer {
        explicit consumer(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        std::string peer;
        std::unique_ptr<provider_session> session;
        std::array<std::uint8_t, 8192> in{};
        std::string queued;   // waiting for the write under way
        std::string writing;  // the write under way
        bool behind = false;  // updates were held back: everything again once written
        bool closed = false;
    };
    using consumer_ptr = std::shared_ptr<consumer>;

    impl(asio::io_context& io, provider_tree& tree, provider_session::writer write,
         std::function<void(const std::string&)> log)
        : io(io), tree(tree), write(std::move(write)), log(std::move(log)), acceptor(io), flushTimer(io), tickTimer(io) {}

    bool start(const provider_settings& s, std::string& error) {
        settings = s;
        boost::system::error_code ec;
        const asio::ip::address address = asio::ip::make_address(s.address, ec);
        if (ec) {
            error = "\"" + s.address + "\" is not a numeric address";
            return false;
        }
        const tcp::endpoint at(address, s.port);
        acceptor.open(at.protocol(), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on " + peerText(at) + ": " + ec.message();
            boost::system::error_code ignored;
            acceptor.close(ignored);
            return false;
        }
        tree.watch([weak = weak_from_this()](const path& at) {
            if (auto self = weak.lock()) self->changed(at);
        });
        accept();
        tick();
        return true;
    }

    void stop() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        flushTimer.cancel();
        tickTimer.cancel();
        for (const consumer_ptr& c : std::vector<consumer_ptr>(consumers)) close(c, "");
        tree.watch(nullptr);
        pending.clear();
    }

    bool mayWrite(const std::string& address) const {
        return std::find(settings.controlFrom.begin(), settings.controlFrom.end(), address) != settings.controlFrom.end();
    }

    void accept() {
        acceptor.async_accept([weak = weak_from_this()](boost::system::error_code ec, tcp::socket socket) {
            auto self = weak.lock();
            if (!self || ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
            if (!ec) self->welcome(std::move(socket));
            self->accept();
        });
    }

    void welcome(tcp::socket socket) {
        boost::system::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) return;
        if (consumers.size() >= settings.consumers) {
            log("consumer " + peerText(peer) + " refused: " + std::to_string(settings.consumers) +
                " consumers are connected already");
            socket.close(ec);
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        // What a consumer has not read waits here, where it is counted and
        // held back, not in the kernel, where it would grow stale unseen.
        socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(send_buffer_bytes)), ec);
        auto c = std::make_shared<consumer>(std::move(socket));
        c->peer = peerText(peer);
        const bool may = mayWrite(addressOf(peer));
        c->session = std::make_unique<provider_session>(tree, may, settings.limits, session_clock::now());
        consumers.push_back(c);
        log("consumer " + c->peer + " connected" + (may ? ", may control" : ", reads only"));
        read(c);
    }

    void read(const consumer_ptr& c) {
        c->socket.async_read_some(asio::buffer(c->in), [weak = weak_from_this(), c](boost::system::error_code ec,
                                                                                    std::size_t n) {
            auto self = weak.lock();
            if (!self || c->closed) return;
            if (ec) {
                self->close(c, ec == asio::error::eof ? "closed the connection" : ec.message());
                return;
            }
            std::string out;
            std::vector<std::string> lines;
            c->session->feed(c->in.data(), n, session_clock::now(), self->write, out, lines);
            for (const std::string& line : lines) self->log("consumer " + c->peer + ": " + line);
            if (c->session->dropped()) {
                self->close(c, "dropped: " + c->session->why());
                return;
            }
            self->send(c, std::move(out));
            self->read(c);
        });
    }

    void send(const consumer_ptr& c, std::string bytes) {
        if (bytes.empty() || c->closed) return;
        c->queued += bytes;
        if (c->queued.size() + c->writing.size() > settings.maxBacklog * 4) {
            // Not even its answers are read.
            close(c, "dropped: " + std::to_string(c->queued.size() + c->writing.size()) +
                         " bytes sent to it are not read");
            return;
        }
        pump(c);
    }

    void pump(const consumer_ptr& c) {
        if (!c->writing.empty() || c->closed) return;
        if (c->queued.empty()) {
            if (!c->behind) return;
            c->behind = false;
            log("consumer " + c->peer + ": caught up; everything it follows sent again");
            std::string entries;
            c->session->everythingFollowed(entries);
            frameEntries(entries, max_message_ber, c->queued);
            if (c->queued.empty()) return;
        }
        c->writing.swap(c->queued);
        asio::async_write(c->socket, asio::buffer(c->writing),
                          [weak = weak_from_this(), c](boost::system::error_code ec, std::size_t) {
                              auto self = weak.lock();
                              if (!self || c->closed) return;
                              c->writing.clear();
                              if (ec) {
                                  self->close(c, ec.message());
                                  return;
                              }
                              self->pump(c);
                          });
    }

    void close(const consumer_ptr& c, const std::string& why) {
        if (c->closed) return;
        c->closed = true;
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
        if (!why.empty()) {
            log("consumer " + c->peer + " gone: " + why);
            if (why.rfind("dropped", 0) == 0) ++dropped;
        }
        consumers.erase(std::remove(consumers.begin(), consumers.end(), c), consumers.end());
    }

    void changed(const path& at) {
        if (consumers.empty()) return;
        if (pending.insert(at).second && !flushing) {
            flushing = true;
            flushTimer.expires_after(settings.interval);
            flushTimer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
                if (auto self = weak.lock(); self && !ec) self->flush();
            });
        }
    }

    void flush() {
        flushing = false;
        // Each entry once, encoded once for every consumer that follows it.
        struct update {
            const path* at;
            std::string bytes;
        };
        std::vector<update> updates;
        updates.reserve(pending.size());
        for (const path& at : pending) {
            std::string bytes;
            const entry* e = tree.find(at);
            // What went with an entry gone as a whole is told by the entry.
            if (!e && at.size() > 1 && !tree.find(path(at.begin(), at.end() - 1))) continue;
            tree.encode(at, !e || e->node, false, bytes);
            updates.push_back({&at, std::move(bytes)});
        }
        for (const consumer_ptr& c : std::vector<consumer_ptr>(consumers)) {
            if (c->closed) continue;
            if (c->behind || c->queued.size() + c->writing.size() > settings.maxBacklog) {
                if (!c->behind)
                    log("consumer " + c->peer + ": held back, " + std::to_string(c->queued.size() + c->writing.size()) +
                        " bytes sent to it unread; it gets what stands once it reads them");
                c->behind = true;
                continue;
            }
            std::string entries;
            for (const update& u : updates)
                if (c->session->follows(*u.at)) entries += u.bytes;
            if (entries.empty()) continue;
            std::string framed;
            frameEntries(entries, max_message_ber, framed);
            ++sent;
            send(c, std::move(framed));
        }
        pending.clear();
    }

    void tick() {
        tickTimer.expires_after(tick_every);
        tickTimer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            auto self = weak.lock();
            if (!self || ec) return;
            const auto now = session_clock::now();
            for (const consumer_ptr& c : std::vector<consumer_ptr>(self->consumers)) {
                std::string out;
                c->session->tick(now, out);
                if (c->session->dropped())
                    self->close(c, "dropped: " + c->session->why());
                else
                    self->send(c, std::move(out));
            }
            self->tick();
        });
    }

    asio::io_context& io;
    provider_tree& tree;
    provider_session::writer write;
    std::function<void(const std::string&)> log;
    provider_settings settings;
    tcp::acceptor acceptor;
    asio::steady_timer flushTimer;
    asio::steady_timer tickTimer;
    std::vector<consumer_ptr> consumers;
    std::set<path> pending;  // changed since the last flush
    bool flushing = false;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
};

provider_server::provider_server(asio::io_context& io, provider_tree& tree, provider_session::writer write,
                                 std::function<void(const std::string&)> log)
    : impl_(std::make_shared<impl>(io, tree, std::move(write), std::move(log))) {}

provider_server::~provider_server() { impl_->stop(); }

bool provider_server::start(const provider_settings& settings, std::string& error) {
    return impl_->start(settings, error);
}

void provider_server::configure(const provider_settings& settings) {
    const provider_settings kept = impl_->settings;
    impl_->settings = settings;
    impl_->settings.address = kept.address;
    impl_->settings.port = kept.port;
    for (const auto& c : impl_->consumers) {
        boost::system::error_code ec;
        const tcp::endpoint peer = c->socket.remote_endpoint(ec);
        if (!ec) c->session->setMayWrite(impl_->mayWrite(addressOf(peer)));
    }
}

void provider_server::stop() { impl_->stop(); }

unsigned short provider_server::port() const {
    boost::system::error_code ec;
    const tcp::endpoint at = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : at.port();
}

const provider_settings& provider_server::settings() const { return impl_->settings; }
std::size_t provider_server::consumers() const { return impl_->consumers.size(); }
std::uint64_t provider_server::updatesSent() const { return impl_->sent; }

}  // namespace quon::ember
