#include "quon/ember/provider_session.h"

#include <algorithm>
#include <vector>

#include "quon/routers/emberplus/emberplus_glow.h"

namespace quon::ember {

namespace glow = routers::glow;
namespace ber = routers::ber;
namespace s101 = routers::s101;

namespace {

// The length of the TLV at `pos` as this side writes them (definite, one
// identifier byte); 0 when the bytes are not one.
std::size_t tlvSize(const std::string& bytes, std::size_t pos) {
    if (pos + 2 > bytes.size()) return 0;
    const auto first = static_cast<std::uint8_t>(bytes[pos + 1]);
    std::size_t header = 2, length = first;
    if (first & 0x80) {
        const std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || pos + 2 + count > bytes.size()) return 0;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | static_cast<std::uint8_t>(bytes[pos + 2 + i]);
        header += count;
    }
    return pos + header + length <= bytes.size() ? header + length : 0;
}

}  // namespace

std::string rootOf(const std::string& entries) {
    return ber::wrap(ber::application(0), ber::wrap(ber::application(11), entries));
}

void frameEntries(const std::string& entries, std::size_t maxBer, std::string& out) {
    std::size_t start = 0;
    while (start < entries.size()) {
        std::size_t end = start;
        while (end < entries.size()) {
            const std::size_t size = tlvSize(entries, end);
            if (size == 0) {  // not ours: all of it, as it is
                end = entries.size();
                break;
            }
            if (end > start && end + size - start > maxBer) break;
            end += size;
        }
        out += s101::message(rootOf(entries.substr(start, end - start)));
        start = end;
    }
}

provider_session::provider_session(const provider_tree& tree, bool mayWrite, session_limits limits,
                                   session_clock::time_point now)
    : tree_(tree), mayWrite_(mayWrite), limits_(limits), heard_(now), now_(now), tokens_(limits.messageBurst),
      filled_(now) {}

void provider_session::drop(std::string why) {
    if (dropped_.empty()) dropped_ = std::move(why);
}

void provider_session::feed(const std::uint8_t* data, std::size_t size, session_clock::time_point now,
                            const writer& write, std::string& out, std::vector<std::string>& log) {
    if (dropped()) return;
    now_ = now;
    heard_ = now;
    asked_ = false;
    write_ = &write;
    out_ = &out;
    log_ = &log;
    // A piece at a time, so that a consumer dropped midway is read no further.
    constexpr std::size_t piece = 4096;
    for (std::size_t at = 0; at < size && !dropped(); at += piece) {
        reader_.feed(data + at, std::min(piece, size - at), *this);
        if (reader_.bytesSinceGoodFrame() > limits_.maxUnframedBytes)
            drop("sent " + std::to_string(reader_.bytesSinceGoodFrame()) + " bytes without one good S101 frame");
    }
    write_ = nullptr;
    out_ = nullptr;
    log_ = nullptr;
}

void provider_session::tick(session_clock::time_point now, std::string& out) {
    if (dropped()) return;
    const auto quiet = now - heard_;
    if (quiet >= limits_.dropAfter) {
        drop("silent for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.dropAfter).count()) +
             " s, not answering a keep-alive");
    } else if (quiet >= limits_.keepAliveAfter && !asked_) {
        out += s101::keepAliveRequest();
        asked_ = true;
    }
}

void provider_session::onKeepAliveRequest() { *out_ += s101::keepAliveResponse(); }

void provider_session::onFrameProblem(s101::problem p) {
    // A frame too long or a message too long is a consumer sending too
    // much; the rest are counted against the unframed bytes.
    if (p == s101::problem::frame_too_long || p == s101::problem::message_too_long)
        drop(std::string("sent too much: ") + s101::describe(p));
    else if (log_)
        log_->push_back(s101::describe(p));
}

void provider_session::onMessage(const std::string& message) {
    ++messages_;
    const double seconds = std::chrono::duration<double>(now_ - filled_).count();
    filled_ = now_;
    tokens_ = std::min(limits_.messageBurst, tokens_ + seconds * limits_.messagesPerSecond);
    if (tokens_ < 1) {
        drop("sent more than " + std::to_string(static_cast<long long>(limits_.messagesPerSecond)) +
             " messages a second");
        return;
    }
    tokens_ -= 1;
    if (message.size() > limits_.maxMessageBytes) {
        drop("sent a message of " + std::to_string(message.size()) + " bytes (at most " +
             std::to_string(limits_.maxMessageBytes) + ")");
        return;
    }
    std::vector<glow::element> elements;
    std::string error;
    if (!glow::decode(message, elements, error)) log_->push_back("a message that is not Glow: " + error);
    if (elements.size() > limits_.maxElements) {
        drop("sent a message of " + std::to_string(elements.size()) + " elements (at most " +
             std::to_string(limits_.maxElements) + ")");
        return;
    }
    // A parameter that carries a command is asked about, not written:
    // consumers send the value they last saw with a GetDirectory or a
    // Subscribe, and that must not set it back over what another wrote.
    std::set<path> asked;
    for (const glow::element& e : elements)
        if (e.what == glow::kind::command) asked.insert(e.at);
    // Each command, and each write, is answered on its own: what one asks
    // never waits on another in the same message.
    for (const glow::element& e : elements) {
        std::string entries;
        if (e.what == glow::kind::command) {
            if (e.command == glow::command_get_directory) {
                answerDirectory(e.at, entries);
            } else if (e.command == glow::command_subscribe) {
                const entry* found = tree_.find(e.at);
                if (found && !found->node) subscribed_.insert(e.at);
            } else if (e.command == glow::command_unsubscribe) {
                listed_.erase(e.at);
                subscribed_.erase(e.at);
            }
        } else if (e.what == glow::kind::parameter && e.hasContents && (e.text || e.number || e.flag) &&
                   asked.count(e.at) == 0) {
            value to;
            if (e.text)
                to = *e.text;
            else if (e.number)
                to = *e.number;
            else
                to = *e.flag;
            answerWrite(e.at, to, entries);
        }
        if (!entries.empty()) frameEntries(entries, 32 * 1024, *out_);
    }
}

void provider_session::answerDirectory(const path& at, std::string& entries) {
    const entry* found = at.empty() ? nullptr : tree_.find(at);
    if (!at.empty() && !found) {
        // What a provider answers for a path it does not have: an empty root.
        *out_ += s101::message(ber::wrap(ber::application(0), ""));
        return;
    }
    if (found && !found->node) {
        subscribed_.insert(at);
        tree_.encode(at, true, mayWrite_, entries);
        return;
    }
    listed_.insert(at);
    const std::vector<path> children = tree_.children(at);
    // The node itself first: a consumer that knows its children already
    // takes the answer as about the node it asked for only when the node
    // is in it.
    if (!at.empty() && !children.empty()) tree_.encode(at, true, mayWrite_, entries);
    // A node without children comes back with no contents at all.
    if (children.empty()) {
        entries += ber::wrap(ber::context(0),
                             ber::wrap(ber::application(10), ber::wrap(ber::context(0), ber::relativeOid(at))));
        return;
    }
    for (const path& child : children) tree_.encode(child, true, mayWrite_, entries);
}

void provider_session::answerWrite(const path& at, const value& to, std::string& entries) {
    const entry* found = tree_.find(at);
    if (!found || found->node) {
        log_->push_back("a write to " + showPath(at) + ", which is no parameter");
        return;
    }
    std::string refused;
    if (!found->writable) {
        refused = "read-only";
    } else if (!mayWrite_) {
        refused = "this consumer's address may not control the wall";
    } else {
        value typed = to;
        // A boolean written as 0 or 1, as some consumers do.
        if (found->type == value_type::boolean && std::holds_alternative<std::int64_t>(to))
            typed = std::get<std::int64_t>(to) != 0;
        const bool numeric = found->type == value_type::integer || found->type == value_type::enumeration;
        if (numeric != std::holds_alternative<std::int64_t>(typed) ||
            (found->type == value_type::string) != std::holds_alternative<std::string>(typed) ||
            (found->type == value_type::boolean) != std::holds_alternative<bool>(typed)) {
            refused = "a value of another type";
        } else if (found->type == value_type::enumeration) {
            const std::int64_t n = std::get<std::int64_t>(typed);
            const auto names = std::count(found->enumeration.begin(), found->enumeration.end(), '\n') + 1;
            if (n < 0 || n >= names) refused = "no entry " + std::to_string(n) + " in its enumeration";
        } else if (found->type == value_type::integer && found->minimum < found->maximum) {
            const std::int64_t n = std::get<std::int64_t>(typed);
            if (n < found->minimum || n > found->maximum)
                refused = std::to_string(n) + " is outside " + std::to_string(found->minimum) + ".." +
                          std::to_string(found->maximum);
        }
        if (refused.empty()) refused = (*write_)(at, typed);
    }
    if (!refused.empty()) log_->push_back("a write to " + showPath(at) + " (" + found->identifier + ") refused: " + refused);
    // The value that stands now, written or not.
    tree_.encode(at, false, mayWrite_, entries);
}

bool provider_session::follows(const path& at) const {
    if (subscribed_.count(at)) return true;
    if (at.empty()) return false;
    return listed_.count(path(at.begin(), at.end() - 1)) > 0;
}

void provider_session::everythingFollowed(std::string& entries) const {
    for (const path& node : listed_)
        for (const path& child : tree_.children(node)) tree_.encode(child, true, mayWrite_, entries);
    for (const path& parameter : subscribed_)
        if (!listed_.count(path(parameter.begin(), parameter.end() - 1))) tree_.encode(parameter, true, mayWrite_, entries);
}

}  // namespace quon::ember
