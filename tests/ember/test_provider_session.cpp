// The Ember+ provider's session without sockets: a consumer's requests in
// every shape Ember+ allows, as bytes cut anywhere, and what it is answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "glow_builder.h"
#include "quon/ember/provider_session.h"
#include "quon/ember/provider_tree.h"
#include "quon/routers/emberplus/emberplus_glow.h"
#include "quon/routers/emberplus/emberplus_s101.h"

namespace {

using namespace quon;
using ember::path;
namespace glow = routers::glow;
namespace ber = routers::ber;
namespace s101 = routers::s101;

// A node of two displays, each a text, a writable text and a writable
// boolean.
struct tree_fixture {
    ember::provider_tree tree;
    tree_fixture() {
        tree.node({1}, "quon-host");
        tree.node({1, 2}, "displays");
        for (std::uint32_t n : {1u, 2u}) {
            tree.node({1, 2, n}, "MON" + std::to_string(n), "MON" + std::to_string(n));
            tree.text({1, 2, n, 1}, "text", "Input " + std::to_string(n));
            tree.text({1, 2, n, 18}, "override", "", true);
            tree.boolean({1, 2, n, 19}, "identify", false, true);
        }
        tree.node({1, 3}, "routers");
        tree.enumeration({1, 6}, "mode", "none\nlamps\nname", 0, true);
    }
};

struct answer {
    std::vector<glow::element> elements;
    int keepAliveResponses = 0;
    int messages = 0;
};

struct collector : s101::frame_sink {
    answer got;
    void onMessage(const std::string& message) override {
        ++got.messages;
        std::string error;
        EXPECT_TRUE(glow::decode(message, got.elements, error)) << error;
    }
    void onKeepAliveRequest() override {}
    void onKeepAliveResponse() override { ++got.keepAliveResponses; }
    void onFrameProblem(s101::problem p) override { ADD_FAILURE() << s101::describe(p); }
};

answer decodeAll(const std::string& bytes) {
    collector c;
    s101::reader reader;
    reader.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), c);
    return c.got;
}

struct session_run {
    tree_fixture fixture;
    ember::session_clock::time_point now{};
    std::vector<std::pair<path, ember::value>> writes;
    std::vector<std::string> log;
    ember::provider_session session;
    explicit session_run(bool mayWrite = true, ember::session_limits limits = {})
        : session(fixture.tree, mayWrite, limits, now) {}

    // Feeds `bytes` in pieces of `piece` bytes; what came back, decoded.
    answer feed(const std::string& bytes, std::size_t piece = 0) {
        std::string out;
        const ember::provider_session::writer write = [this](const path& at, const ember::value& to) {
            writes.emplace_back(at, to);
            if (at == path{1, 2, 1, 18}) fixture.tree.text(at, "override", std::get<std::string>(to), true);
            return std::string();
        };
        if (piece == 0) piece = bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            session.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, std::min(piece, bytes.size() - at),
                         now, write, out, log);
        return decodeAll(out);
    }
};

const fake::glow_builder definite;
const fake::glow_builder indefinite{true};

std::string getDirectoryCommand(const fake::glow_builder& b) {
    return b.app(2, b.ctx(0, ber::integer(glow::command_get_directory)));
}

// GetDirectory of 1.2 in each shape a consumer may send it.
struct directory_case {
    std::string name;
    std::string message;
};

std::vector<directory_case> directoryShapes() {
    std::vector<directory_case> cases;
    for (const fake::glow_builder* b : {&definite, &indefinite}) {
        const std::string kind = b->indefinite ? "indefinite" : "definite";
        const std::string command = b->children(b->entry(getDirectoryCommand(*b)));
        cases.push_back({"qualified, " + kind, b->root(b->entry(b->qualifiedNode({1, 2}, command)))});
        cases.push_back({"nested, " + kind, b->root(b->entry(b->node(1, b->children(b->entry(b->node(2, command))))))});
        // A qualified node holding a nested one.
        cases.push_back({"mixed, " + kind,
                         b->root(b->entry(b->qualifiedNode({1}, b->children(b->entry(b->node(2, command))))))});
    }
    return cases;
}

TEST(ProviderSession, AnswersAGetDirectoryOfEveryShapeWithTheNodesChildrenWhereverTheBytesAreCut) {
    for (const directory_case& c : directoryShapes()) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            session_run run;
            const answer got = run.feed(s101::message(c.message), piece);
            // The node itself, then its children.
            ASSERT_EQ(got.elements.size(), 3u) << c.name << " in pieces of " << piece;
            EXPECT_EQ(got.elements[0].at, (path{1, 2})) << c.name;
            EXPECT_EQ(got.elements[1].at, (path{1, 2, 1})) << c.name;
            EXPECT_EQ(got.elements[1].identifier, "MON1") << c.name;
            EXPECT_EQ(got.elements[2].at, (path{1, 2, 2})) << c.name;
            EXPECT_TRUE(run.session.follows({1, 2, 2})) << c.name;
            EXPECT_FALSE(run.session.follows({1, 2, 2, 1})) << c.name << ": lists one level only";
        }
    }
}

TEST(ProviderSession, AnswersTheRootAParameterAnEmptyNodeAndAPathItDoesNotHave) {
    session_run run;
    answer got = run.feed(s101::message(definite.root(definite.entry(getDirectoryCommand(definite)))));
    ASSERT_EQ(got.elements.size(), 1u);
    EXPECT_EQ(got.elements[0].at, (path{1}));

    const std::string command = definite.children(definite.entry(getDirectoryCommand(definite)));
    got = run.feed(s101::message(definite.root(definite.entry(definite.qualifiedParameter({1, 2, 1, 1}, command)))));
    ASSERT_EQ(got.elements.size(), 1u);
    EXPECT_EQ(got.elements[0].text, "Input 1");
    EXPECT_TRUE(run.session.follows({1, 2, 1, 1}));

    // A node without children comes back with no contents at all.
    got = run.feed(s101::message(definite.root(definite.entry(definite.qualifiedNode({1, 3}, command)))));
    ASSERT_EQ(got.elements.size(), 1u);
    EXPECT_FALSE(got.elements[0].hasContents);

    got = run.feed(s101::message(definite.root(definite.entry(definite.qualifiedNode({1, 9}, command)))));
    EXPECT_EQ(got.messages, 1);
    EXPECT_TRUE(got.elements.empty()) << "an empty root";
}

TEST(ProviderSession, AnswersKeepAlivesAndSkipsWhatItDoesNotKnow) {
    session_run run;
    const std::string function = definite.app(19, definite.ctx(0, ber::integer(4)));  // a Function
    const std::string unknownField = definite.ctx(9, ber::integer(1));
    const std::string command = definite.children(definite.entry(getDirectoryCommand(definite)));
    const answer got =
        run.feed(s101::keepAliveRequest() + s101::message(definite.root(definite.entry(function))) +
                 s101::message(definite.root(definite.entry(definite.qualifiedNode({1, 2}, unknownField + command)))));
    EXPECT_EQ(got.keepAliveResponses, 1);
    EXPECT_EQ(got.elements.size(), 3u);
    EXPECT_FALSE(run.session.dropped()) << run.session.why();
}

// Writes, allowed or not, are each answered with the value that stands; a
// value sent with a command is the consumer's memory, not a write.
TEST(ProviderSession, AppliesAWriteOnlyWhereTheWallLetsTheConsumerAndAnswersWhatStands) {
    const std::string command = definite.children(definite.entry(getDirectoryCommand(definite)));
    const auto writeOf = [&command](const path& at, const std::string& value, bool asking) {
        return s101::message(definite.root(definite.entry(definite.qualifiedParameter(
            at, definite.ctx(1, definite.wrap(ber::set, definite.ctx(2, value))) + (asking ? command : "")))));
    };
    struct row {
        const char* what;
        bool mayWrite;
        path at;
        std::string value;
        bool applied;
        bool asking = false;
    } rows[] = {
        {"a value with a GetDirectory", true, {1, 2, 1, 18}, ber::utf8("STUDIO"), false, true},
        {"text to a writable text", true, {1, 2, 1, 18}, ber::utf8("STUDIO"), true},
        {"by a consumer that may not", false, {1, 2, 1, 18}, ber::utf8("STUDIO"), false},
        {"to a read-only parameter", true, {1, 2, 1, 1}, ber::utf8("STUDIO"), false},
        {"a number to a text", true, {1, 2, 1, 18}, ber::integer(5), false},
        {"a boolean", true, {1, 2, 1, 19}, ber::boolean(true), true},
        {"a boolean as 1", true, {1, 2, 1, 19}, ber::integer(1), true},
        {"an enumeration entry", true, {1, 6}, ber::integer(2), true},
        {"past the enumeration", true, {1, 6}, ber::integer(3), false},
    };
    for (const row& r : rows) {
        session_run run(r.mayWrite);
        const answer got = run.feed(writeOf(r.at, r.value, r.asking));
        EXPECT_EQ(run.writes.size(), r.applied ? 1u : 0u) << r.what;
        EXPECT_EQ(run.log.empty(), r.applied || r.asking) << r.what;
        ASSERT_EQ(got.elements.size(), 1u) << r.what;
        EXPECT_EQ(got.elements[0].at, r.at) << r.what;
        if (r.at == path{1, 2, 1, 18}) {
            EXPECT_EQ(got.elements[0].text, r.applied ? "STUDIO" : "") << r.what;
        }
    }
}

TEST(ProviderSession, DropsAConsumerThatSendsGarbageTooMuchOrTooFastOrFallsSilent) {
    const std::string command = definite.children(definite.entry(getDirectoryCommand(definite)));
    const std::string request = s101::message(definite.root(definite.entry(definite.qualifiedNode({1, 2}, command))));
    ember::session_limits limits;
    limits.messagesPerSecond = 10;
    limits.messageBurst = 20;
    {
        session_run run;
        run.feed(std::string(70000, 'x'));
        EXPECT_TRUE(run.session.dropped());
        EXPECT_NE(run.session.why().find("without one good S101 frame"), std::string::npos) << run.session.why();
    }
    {
        session_run run;
        std::string many;
        for (int i = 0; i < 300; ++i) many += definite.entry(definite.qualifiedNode({1, 2}, command));
        run.feed(s101::message(definite.root(many)));
        EXPECT_NE(run.session.why().find("elements"), std::string::npos) << run.session.why();
    }
    {
        session_run run;
        run.feed(s101::message(definite.root(definite.entry(definite.qualifiedNode({1, 2}, ber::utf8(std::string(70000, 'a')))))));
        EXPECT_NE(run.session.why().find("bytes (at most"), std::string::npos) << run.session.why();
    }
    {
        session_run run(true, limits);
        std::string burst;
        for (int i = 0; i < 21; ++i) burst += request;
        run.feed(burst);
        EXPECT_NE(run.session.why().find("messages a second"), std::string::npos) << run.session.why();
    }
    {
        session_run run(true, limits);
        std::string out;
        run.session.tick(run.now + std::chrono::seconds(11), out);
        EXPECT_EQ(out, s101::keepAliveRequest());
        EXPECT_FALSE(run.session.dropped());
        run.session.tick(run.now + std::chrono::seconds(31), out);
        EXPECT_NE(run.session.why().find("silent"), std::string::npos) << run.session.why();
    }
}

TEST(ProviderSession, FollowsWhatItListedOrSubscribedUntilUnsubscribed) {
    session_run run;
    const auto with = [](const path& at, std::int64_t number, bool parameter) {
        const std::string command = definite.children(definite.entry(definite.app(2, definite.ctx(0, ber::integer(number)))));
        return s101::message(definite.root(definite.entry(parameter ? definite.qualifiedParameter(at, command)
                                                                   : definite.qualifiedNode(at, command))));
    };
    run.feed(with({1, 2, 2, 1}, glow::command_subscribe, true) + with({1, 2, 1}, glow::command_get_directory, false));
    EXPECT_TRUE(run.session.follows({1, 2, 2, 1}));
    EXPECT_TRUE(run.session.follows({1, 2, 1, 18}));
    EXPECT_FALSE(run.session.follows({1, 2, 2, 18}));
    std::string entries;
    run.session.everythingFollowed(entries);
    std::vector<glow::element> all;
    std::string error;
    ASSERT_TRUE(glow::decode(ember::rootOf(entries), all, error)) << error;
    EXPECT_EQ(all.size(), 4u) << "the three of MON1 and the one subscribed";
    run.feed(with({1, 2, 2, 1}, glow::command_unsubscribe, true) + with({1, 2, 1}, glow::command_unsubscribe, false));
    EXPECT_FALSE(run.session.follows({1, 2, 2, 1}));
    EXPECT_FALSE(run.session.follows({1, 2, 1, 18}));
}

}  // namespace
