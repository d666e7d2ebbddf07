// provider_session: one consumer of the Ember+ provider, without I/O. It
// takes the consumer's bytes as they come and the time, and gives back the
// bytes to send: GetDirectory answered with the children of the node it
// names (or the parameter itself), keep-alives answered and asked for, a
// parameter write handed to the owner's writer and answered with the value
// that then stands. A GetDirectory subscribes the consumer to the changes
// of what it listed, as Ember+ has it; Subscribe does the same for one
// parameter and Unsubscribe ends either.
//
// A consumer that breaks the rules past repair (a stream that yields no
// good frame, a message too long or of too many elements, commands faster
// than the limits, silence past the keep-alive) is dropped: dropped() says
// so and why, and the owner closes its connection.
//
// Pure; on the host's thread. The tree outlives the session.
#ifndef QUON_EMBER_PROVIDER_SESSION_H
#define QUON_EMBER_PROVIDER_SESSION_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "quon/ember/provider_tree.h"
#include "quon/routers/emberplus/emberplus_s101.h"

namespace quon::ember {

using session_clock = std::chrono::steady_clock;

struct session_limits {
    // A message of the consumer's longer than this (its packets joined),
    // or with more elements, drops it: a request is a few dozen bytes.
    std::size_t maxMessageBytes = 64 * 1024;
    std::size_t maxElements = 256;
    // Bytes in a row without one good frame.
    std::size_t maxUnframedBytes = 64 * 1024;
    // Messages a second on average, and the burst let through at once: a
    // consumer walking a wall of thousands of displays asks for each.
    double messagesPerSecond = 1000;
    double messageBurst = 10000;
    // Quiet this long, the consumer is asked for a keep-alive; quiet
    // dropAfter in all, it is dropped.
    std::chrono::milliseconds keepAliveAfter{10000};
    std::chrono::milliseconds dropAfter{30000};
};

class provider_session : routers::s101::frame_sink {
public:
    // Applies a consumer's write of `to` to the parameter at `at`; returns
    // "" once applied, else why not (said in the session's log).
    using writer = std::function<std::string(const path& at, const value& to)>;
    // `mayWrite`: the consumer's address is one the wall lets control.
    provider_session(const provider_tree& tree, bool mayWrite, session_limits limits, session_clock::time_point now);

    // A piece of the consumer's stream, of any size; what goes back is
    // appended to `out`, each line of `log` (a refused write, what could
    // not be read) to `log`.
    void feed(const std::uint8_t* data, std::size_t size, session_clock::time_point now, const writer& write,
              std::string& out, std::vector<std::string>& log);
    // Time passing: a keep-alive request when one is due.
    void tick(session_clock::time_point now, std::string& out);

    bool dropped() const { return !dropped_.empty(); }
    const std::string& why() const { return dropped_; }
    bool mayWrite() const { return mayWrite_; }
    // The wall was reloaded with another list of who may control.
    void setMayWrite(bool may) { mayWrite_ = may; }

    // The consumer hears of a change to the entry at `at`: it listed its
    // parent, or subscribed to the entry itself.
    bool follows(const path& at) const;
    // Whole, everything the consumer follows: for a consumer that fell
    // behind and missed updates (one BER root element collection's entries).
    void everythingFollowed(std::string& entries) const;

    std::uint64_t messages() const { return messages_; }

private:
    void onMessage(const std::string& ber) override;
    void onKeepAliveRequest() override;
    void onKeepAliveResponse() override {}
    void onFrameProblem(routers::s101::problem p) override;
    void drop(std::string why);
    void answerDirectory(const path& at, std::string& entries);
    void answerWrite(const path& at, const value& to, std::string& entries);

    const provider_tree& tree_;
    bool mayWrite_;
    const session_limits limits_;
    routers::s101::reader reader_;
    std::set<path> listed_;      // nodes whose children it follows; the root is {}
    std::set<path> subscribed_;  // parameters it follows
    session_clock::time_point heard_;
    session_clock::time_point now_;
    bool asked_ = false;  // a keep-alive request is out since it was last heard
    double tokens_;
    session_clock::time_point filled_;
    std::string dropped_;
    std::uint64_t messages_ = 0;
    // During feed().
    const writer* write_ = nullptr;
    std::string* out_ = nullptr;
    std::vector<std::string>* log_ = nullptr;
};

// A root holding `entries` (root element collection entries) as S101
// messages of at most `maxBer` bytes of BER each, cut between entries.
void frameEntries(const std::string& entries, std::size_t maxBer, std::string& out);
// The entries of one encoded root collection are kept apart by this.
std::string rootOf(const std::string& entries);

}  // namespace quon::ember

#endif
