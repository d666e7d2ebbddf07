#include "ember_consumer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "glow_builder.h"

namespace quon::test {

namespace ber = routers::ber;
namespace glow = routers::glow;
namespace s101 = routers::s101;

namespace {

const fake::glow_builder build;

std::string command(std::int64_t number) { return build.app(2, build.ctx(0, ber::integer(number))); }

// The element at `at` of kind `what` holding `inner` (its children or its
// contents) as the root of a message: nested Node wrappers, or qualified.
std::string around(const glow::path& at, glow::kind what, const std::string& inner, bool nested) {
    const int plain = what == glow::kind::parameter ? 1 : what == glow::kind::matrix ? 13 : 3;
    const int qualified = what == glow::kind::parameter ? 9 : what == glow::kind::matrix ? 17 : 10;
    if (!nested) return build.root(build.entry(build.app(qualified, build.ctx(0, ber::relativeOid(at)) + inner)));
    std::string element = build.app(plain, build.ctx(0, ber::integer(at.back())) + inner);
    for (std::size_t i = at.size() - 1; i-- > 0;)
        element = build.app(3, build.ctx(0, ber::integer(at[i])) + build.children(build.entry(element)));
    return build.root(build.entry(element));
}

std::string contentsOf(const std::string& value) { return build.ctx(1, build.wrap(ber::set, build.ctx(2, value))); }

}  // namespace

ember_consumer::~ember_consumer() { close(); }

bool ember_consumer::connect(unsigned short port, const char* address, int receiveBuffer) {
    close();
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close();
        return false;
    }
    int one = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    closedByProvider_ = false;
    return true;
}

void ember_consumer::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void ember_consumer::sendRaw(const std::string& bytes) {
    for (std::size_t sent = 0; socket_ >= 0 && sent < bytes.size();) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void ember_consumer::send(const std::string& message) { sendRaw(s101::message(message)); }

void ember_consumer::getDirectory(const path& at, bool nested, glow::kind what) {
    if (at.empty()) {
        send(build.root(build.entry(command(glow::command_get_directory))));
        return;
    }
    send(around(at, what, build.children(build.entry(command(glow::command_get_directory))), nested));
}

void ember_consumer::subscribe(const path& at) {
    send(around(at, glow::kind::parameter, build.children(build.entry(command(glow::command_subscribe))), false));
}

void ember_consumer::unsubscribe(const path& at) {
    send(around(at, glow::kind::node, build.children(build.entry(command(glow::command_unsubscribe))), false));
}

void ember_consumer::writeText(const path& at, const std::string& text) {
    send(around(at, glow::kind::parameter, contentsOf(ber::utf8(text)), false));
}
void ember_consumer::writeInteger(const path& at, std::int64_t n) {
    send(around(at, glow::kind::parameter, contentsOf(ber::integer(n)), false));
}
void ember_consumer::writeBoolean(const path& at, bool on) {
    send(around(at, glow::kind::parameter, contentsOf(ber::boolean(on)), true));
}

void ember_consumer::onKeepAliveRequest() {
    ++keepAliveRequests_;
    sendRaw(s101::keepAliveResponse());
}

void ember_consumer::onMessage(const std::string& message) {
    std::vector<element> elements;
    std::string error;
    glow::decode(message, elements, error);
    for (element& e : elements) {
        received_.push_back(e);
        if (e.what == glow::kind::command) continue;
        element& kept = tree_[e.at];
        // An update carries a part: what it carries replaces what was known.
        kept.what = e.what;
        kept.at = e.at;
        kept.hasContents = kept.hasContents || e.hasContents;
        if (e.identifier) kept.identifier = e.identifier;
        if (e.description) kept.description = e.description;
        if (e.online) kept.online = e.online;
        if (e.text) kept.text = e.text;
        if (e.number) kept.number = e.number;
        if (e.flag) kept.flag = e.flag;
    }
}

bool ember_consumer::readSome(int timeoutMs) {
    if (socket_ < 0) return false;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        closedByProvider_ = true;
        close();
        return false;
    }
    reader_.feed(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n), *this);
    return true;
}

bool ember_consumer::waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (!readSome(50)) return done();
    }
    return true;
}

std::optional<ember_consumer::path> ember_consumer::walk(const std::vector<std::string>& identifiers,
                                                         double seconds) {
    path at;
    for (const std::string& identifier : identifiers) {
        getDirectory(at);
        std::optional<path> next;
        if (!waitFor([&] { return (next = childNamed(at, identifier)).has_value(); }, seconds)) return std::nullopt;
        at = *next;
    }
    return at;
}

const ember_consumer::element* ember_consumer::at(const path& p) const {
    const auto found = tree_.find(p);
    return found == tree_.end() ? nullptr : &found->second;
}

std::vector<ember_consumer::path> ember_consumer::childrenOf(const path& p) const {
    std::vector<path> out;
    for (const auto& [at, e] : tree_)
        if (at.size() == p.size() + 1 && std::equal(p.begin(), p.end(), at.begin())) out.push_back(at);
    return out;
}

std::optional<ember_consumer::path> ember_consumer::childNamed(const path& parent, const std::string& identifier) const {
    for (const path& child : childrenOf(parent))
        if (tree_.at(child).identifier == identifier) return child;
    return std::nullopt;
}

}  // namespace quon::test
