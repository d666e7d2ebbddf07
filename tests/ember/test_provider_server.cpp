// The Ember+ provider on loopback sockets: consumers that misbehave are
// dropped or held back without touching the others, and what a consumer
// is pushed is each entry's latest value, gathered, never one that was not.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "ember_consumer.h"
#include "quon/ember/provider_server.h"

namespace {

using namespace quon;
using ember::path;

// The server on a loop of its own thread; the tree changed on that thread.
class ProviderServer : public ::testing::Test {
protected:
    void start(ember::provider_settings settings = {}) {
        tree.node({1}, "quon-host");
        tree.node({1, 2}, "displays");
        tree.node({1, 2, 1}, "MON1");
        tree.text({1, 2, 1, 1}, "text", "Input 0");
        settings.port = 0;
        if (settings.interval == ember::provider_settings{}.interval) settings.interval = std::chrono::milliseconds(20);
        server = std::make_unique<ember::provider_server>(
            io, tree, [](const path&, const ember::value&) { return std::string(); },
            [this](const std::string& line) {
                std::lock_guard<std::mutex> hold(logged);
                log.push_back(line);
            });
        std::string error;
        ASSERT_TRUE(server->start(settings, error)) << error;
        port = server->port();
        worker = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        if (!worker.joinable()) return;
        onLoop([this] { server.reset(); });
        work.reset();
        io.stop();
        worker.join();
    }
    template <class Call>
    void onLoop(Call call) {
        std::promise<void> done;
        boost::asio::post(io, [&] {
            call();
            done.set_value();
        });
        done.get_future().wait();
    }
    void setText(const std::string& text) {
        onLoop([&] { tree.text({1, 2, 1, 1}, "text", text); });
    }
    bool logged_(const std::string& part) {
        std::lock_guard<std::mutex> hold(logged);
        for (const std::string& line : log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // A consumer listing MON1, its text read.
    void follow(test::ember_consumer& consumer) {
        ASSERT_TRUE(consumer.connect(port));
        consumer.getDirectory({1, 2, 1});
        ASSERT_TRUE(consumer.waitFor([&] { return consumer.at({1, 2, 1, 1}) != nullptr; }));
    }
    std::optional<std::string> textOf(const test::ember_consumer& consumer) {
        const auto* e = consumer.at({1, 2, 1, 1});
        return e ? e->text : std::nullopt;
    }

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{io.get_executor()};
    ember::provider_tree tree;
    std::unique_ptr<ember::provider_server> server;
    unsigned short port = 0;
    std::thread worker;
    std::mutex logged;
    std::vector<std::string> log;
};

TEST_F(ProviderServer, GathersChangesAndPushesOnlyValuesThatWereTrueEndingOnTheLast) {
    start();
    test::ember_consumer consumer;
    follow(consumer);
    onLoop([&] {
        for (int i = 1; i <= 200; ++i) tree.text({1, 2, 1, 1}, "text", "Input " + std::to_string(i));
    });
    EXPECT_TRUE(consumer.waitFor([&] { return textOf(consumer) == "Input 200"; }));
    int pushed = 0;
    for (const auto& e : consumer.received())
        if (e.at == path{1, 2, 1, 1} && e.text) {
            ++pushed;
            EXPECT_EQ(e.text->rfind("Input ", 0), 0u) << *e.text;
        }
    EXPECT_LE(pushed, 3) << "200 changes in one turn go out as one";
}

TEST_F(ProviderServer, DropsAConsumerThatSendsGarbageAndTheOthersGoOn) {
    start();
    test::ember_consumer good, bad;
    follow(good);
    ASSERT_TRUE(bad.connect(port));
    bad.sendRaw(std::string(70000, '\x42'));
    EXPECT_TRUE(bad.waitFor([] { return false; }, 2) || bad.closedByProvider());
    EXPECT_TRUE(bad.closedByProvider());
    setText("CAM 1");
    EXPECT_TRUE(good.waitFor([&] { return textOf(good) == "CAM 1"; }));
    EXPECT_TRUE(logged_("dropped: sent")) << testing::PrintToString(log);
}

TEST_F(ProviderServer, RefusesConsumersBeyondItsLimit) {
    ember::provider_settings settings;
    settings.consumers = 1;
    start(settings);
    test::ember_consumer first, second;
    follow(first);
    ASSERT_TRUE(second.connect(port));
    EXPECT_FALSE(second.waitFor([] { return false; }, 5));
    EXPECT_TRUE(second.closedByProvider());
    EXPECT_TRUE(logged_("refused: 1 consumers are connected already")) << testing::PrintToString(log);
}

// A consumer that stops reading is held back, not queued without end: once
// it reads again it gets the value that stands, whole.
TEST_F(ProviderServer, HoldsBackAConsumerThatDoesNotReadThenSendsItWhatStands) {
    ember::provider_settings settings;
    settings.maxBacklog = 16 * 1024;
    start(settings);
    test::ember_consumer slow, quick;
    ASSERT_TRUE(slow.connect(port, "127.0.0.1", 4096));
    slow.getDirectory({1, 2, 1});
    ASSERT_TRUE(slow.waitFor([&] { return slow.at({1, 2, 1, 1}) != nullptr; }));
    follow(quick);
    const std::string padding(30000, 'x');
    // Each change a turn of its own, so that none is gathered with the next.
    for (int i = 0; i < 40; ++i) {
        setText(padding + std::to_string(i));
        quick.waitFor([] { return false; }, 0.025);
    }
    EXPECT_TRUE(quick.waitFor([&] { return textOf(quick) == padding + "39"; }));
    EXPECT_TRUE(slow.waitFor([&] { return textOf(slow) == padding + "39"; }, 20));
    EXPECT_TRUE(logged_("held back")) << testing::PrintToString(log);
    EXPECT_TRUE(logged_("caught up")) << testing::PrintToString(log);
    EXPECT_FALSE(logged_("not read")) << "held back, not dropped: " << testing::PrintToString(log);
}

}  // namespace
