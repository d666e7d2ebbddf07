// ember_consumer: an Ember+ consumer for the tests and benchmarks of the
// host's provider, written from the Ember+ documentation: S101 frames,
// GetDirectory nested or qualified, Subscribe, parameter writes,
// keep-alives answered. Everything it receives is merged by absolute path
// into one tree, and every element is kept in order, so that a test can
// judge each update and not only the end state.
//
// Blocking, on a socket of its own; one thread.
#ifndef QUON_TEST_EMBER_CONSUMER_H
#define QUON_TEST_EMBER_CONSUMER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quon/routers/emberplus/emberplus_glow.h"
#include "quon/routers/emberplus/emberplus_s101.h"

namespace quon::test {

class ember_consumer : routers::s101::frame_sink {
public:
    using path = routers::glow::path;
    using element = routers::glow::element;

    ember_consumer() = default;
    ~ember_consumer() override;
    ember_consumer(const ember_consumer&) = delete;
    ember_consumer& operator=(const ember_consumer&) = delete;

    // `receiveBuffer`: the socket's, when not 0 (a consumer slow to read
    // fills it soon).
    bool connect(unsigned short port, const char* address = "127.0.0.1", int receiveBuffer = 0);
    void close();
    bool connected() const { return socket_ >= 0; }

    // Requests, each a message of its own. `nested`: the path as Node
    // wrappers down from the root (the last of kind `what`), else one
    // qualified element; the root for an empty path.
    void getDirectory(const path& at, bool nested = false,
                      routers::glow::kind what = routers::glow::kind::node);
    void subscribe(const path& at);
    void unsubscribe(const path& at);
    void writeText(const path& at, const std::string& text);
    void writeInteger(const path& at, std::int64_t n);
    void writeBoolean(const path& at, bool on);
    // Any bytes, as they are.
    void sendRaw(const std::string& bytes);

    // Reads until `done` holds or `seconds` pass; false when they passed or
    // the provider closed the connection first.
    bool waitFor(const std::function<bool()>& done, double seconds = 10);
    // GetDirectory on each node down the identifiers ("quon-host",
    // "displays", "MON1"), waiting for each; the path, or none.
    std::optional<path> walk(const std::vector<std::string>& identifiers, double seconds = 10);

    // The tree as merged so far.
    const element* at(const path& p) const;
    std::vector<path> childrenOf(const path& p) const;
    std::optional<path> childNamed(const path& parent, const std::string& identifier) const;
    // Each element received, in order.
    const std::vector<element>& received() const { return received_; }
    // Forgets them (the tree stays): a consumer that follows thousands of
    // parameters for minutes keeps only those not looked at yet.
    void clearReceived() { received_.clear(); }
    // The provider closed the connection.
    bool closedByProvider() const { return closedByProvider_; }
    std::size_t keepAliveRequests() const { return keepAliveRequests_; }
    std::size_t keepAliveResponses() const { return keepAliveResponses_; }

private:
    void onMessage(const std::string& ber) override;
    void onKeepAliveRequest() override;
    void onKeepAliveResponse() override { ++keepAliveResponses_; }
    void onFrameProblem(routers::s101::problem) override { ++problems_; }
    void send(const std::string& ber);
    bool readSome(int timeoutMs);

    int socket_ = -1;
    routers::s101::reader reader_;
    std::map<path, element> tree_;
    std::vector<element> received_;
    bool closedByProvider_ = false;
    std::size_t keepAliveRequests_ = 0, keepAliveResponses_ = 0, problems_ = 0;
};

}  // namespace quon::test

#endif
