// The Ember+ provider beside the screens, as a facility sees both: `quon-host
// serve` (a process of its own, started as a facility starts it, --quiet)
// on a wall of 2,000 displays against a fake Videohub on loopback, its TSL 5
// output to a receiver on a thread of its own, and Ember+ consumers
// (tests/support/ember), each on a thread of its own and following every
// display (a GetDirectory on each display node, as a control system
// showing the wall does). An arrival is stamped on the thread that reads
// it, once what it carries is decoded.
//
// emberRouteChange: a route change at the router, to the display's TSL
// packet and to the consumer's update of the display's `text`.
// emberSalvo: a salvo that routes all 2,000 destinations anew, to the last
// TSL packet and to the last update of the last consumer, with 10
// consumers, with none, and without [ember]; with serve's processor time a
// salvo.
//
// The consumers' decoding runs on the same machine as serve: on a machine
// of two cores, 10 of them take from serve what consumers elsewhere would
// not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ember_consumer.h"
#include "fake_routers.h"
#include "loopback_udp.h"
#include "program_run.h"
#include "quon/engine/system_files.h"
#include "quon/routers/videohub/videohub_protocol.h"

namespace asio = boost::asio;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kDisplays = 2000;
constexpr int kSalvos = 20;
constexpr int kConsumers = 10;

// The fake router's labels (fake::numberedState).
std::string sourceName(int source) { return "Input " + std::to_string(source); }

// What one watcher (the screens, or a consumer) must see in a round: some
// displays' texts. Stamped, on the watcher's thread, when the last of them
// shows.
class round_watch {
public:
    round_watch() : shown_(kDisplays + 1), wanted_(kDisplays + 1) {}

    // From the benchmark's thread, before the change goes out.
    void expect(const std::vector<std::pair<int, std::string>>& texts) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::string& w : wanted_) w.clear();
        missing_ = 0;
        for (const auto& [d, text] : texts) {
            wanted_[static_cast<size_t>(d)] = text;
            if (shown_[static_cast<size_t>(d)] != text) ++missing_;
        }
        done_.store(missing_ == 0, std::memory_order_release);
    }
    // Display d shows `text`, read at `at`.
    void saw(int d, const std::string& text, steady::time_point at) {
        if (d < 1 || d > kDisplays) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::string& shown = shown_[static_cast<size_t>(d)];
        const std::string& wanted = wanted_[static_cast<size_t>(d)];
        if (!wanted.empty() && shown != text) {
            if (shown == wanted) ++missing_;
            if (text == wanted && --missing_ == 0 && !done_.load(std::memory_order_relaxed)) {
                doneAt_ = at;
                done_.store(true, std::memory_order_release);
            }
        }
        shown = text;
    }
    bool done() const { return done_.load(std::memory_order_acquire); }
    steady::time_point doneAt() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return doneAt_;
    }
    int missing() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return missing_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_, wanted_;
    int missing_ = 0;
    std::atomic<bool> done_{false};
    steady::time_point doneAt_;
};

// The screens: one TSL 5 receiver, every display message of every datagram
// read as it arrives.
class screens {
public:
    screens() {
        // A salvo is 2,000 datagrams, which must not overflow the buffer
        // while this thread is off the processor; the forced size needs
        // privileges, the plain one is capped by the system.
        const int buffer = 8 << 20;
        if (::setsockopt(socket_.descriptor(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
            ::setsockopt(socket_.descriptor(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        const timeval wake{0, 50 * 1000};
        ::setsockopt(socket_.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        thread_ = std::thread([this] { receive(); });
    }
    ~screens() {
        stopping_ = true;
        thread_.join();
    }
    screens(const screens&) = delete;
    screens& operator=(const screens&) = delete;

    uint16_t port() const { return socket_.port(); }
    round_watch watch;

private:
    void receive() {
        std::array<unsigned char, 4096> buffer{};
        while (!stopping_) {
            const ssize_t size = ::recv(socket_.descriptor(), buffer.data(), buffer.size(), 0);
            if (size < 6) continue;
            const auto now = steady::now();
            // After the packet's header: INDEX, CONTROL, LENGTH, TEXT.
            for (size_t at = 6; at + 6 <= static_cast<size_t>(size);) {
                const int index = buffer[at] | buffer[at + 1] << 8;
                const size_t length = static_cast<size_t>(buffer[at + 4] | buffer[at + 5] << 8);
                if (at + 6 + length > static_cast<size_t>(size)) break;
                watch.saw(index + 1, std::string(reinterpret_cast<const char*>(&buffer[at + 6]), length), now);
                at += 6 + length;
            }
        }
    }

    loopback_udp_socket socket_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A control system's consumer following every display, on a thread of its
// own from start() on.
class follower {
public:
    follower() : displayOf_(kDisplays + 1, 0) {}
    ~follower() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    follower(const follower&) = delete;
    follower& operator=(const follower&) = delete;

    // Connects, lists the displays and asks each for its parameters; false
    // with `why` when the provider did not answer so.
    bool follow(unsigned short port, std::string& why) {
        const auto fail = [&why](const char* text) {
            why = text;
            return false;
        };
        if (!consumer_.connect(port)) return fail("a consumer could not connect");
        const std::optional<path> displays = consumer_.walk({"quon-host", "displays"});
        if (!displays) return fail("no displays node");
        consumer_.getDirectory(*displays);
        if (!consumer_.waitFor([&] { return consumer_.childrenOf(*displays).size() >= static_cast<size_t>(kDisplays); }))
            return fail("the displays node did not list every display");
        const std::vector<path> nodes = consumer_.childrenOf(*displays);
        for (const path& node : nodes) {
            const element* e = consumer_.at(node);
            // The displays are named "d1" to "d2000", each its identifier.
            if (node.back() >= displayOf_.size()) displayOf_.resize(node.back() + 1, 0);
            displayOf_[node.back()] = e && e->identifier ? std::atoi(e->identifier->c_str() + 1) : 0;
            consumer_.getDirectory(node);
        }
        const auto textOf = [&](const path& node) {
            path text = node;
            text.push_back(2);
            const element* e = consumer_.at(text);
            return e && e->text ? &*e->text : nullptr;
        };
        if (!consumer_.waitFor([&] { return std::all_of(nodes.begin(), nodes.end(), textOf); }, 30))
            return fail("not every display's parameters came");
        const auto now = steady::now();
        for (const path& node : nodes) watch.saw(displayOf_[node.back()], *textOf(node), now);
        consumer_.clearReceived();
        return true;
    }

    void start() {
        thread_ = std::thread([this] {
            const auto look = [this] {
                take();
                return stopping_.load();
            };
            while (!stopping_)
                if (!consumer_.waitFor(look, 1) && !consumer_.connected()) {
                    lost_ = true;
                    return;
                }
        });
    }
    // The provider closed the connection.
    bool lost() const { return lost_; }
    round_watch watch;

private:
    using path = quon::test::ember_consumer::path;
    using element = quon::test::ember_consumer::element;
    // Each display's `text` (1.2.N.2) received since last looked.
    void take() {
        const auto now = steady::now();
        for (const element& e : consumer_.received())
            if (e.text && e.at.size() == 4 && e.at[0] == 1 && e.at[1] == 2 && e.at[3] == 2 && e.at[2] < displayOf_.size())
                watch.saw(displayOf_[e.at[2]], *e.text, now);
        consumer_.clearReceived();
    }

    quon::test::ember_consumer consumer_;
    std::vector<int> displayOf_;  // by display number in the tree
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

// User and system time of a running process, in seconds; -1 unread.
double processorSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // utime and stime are the 14th and 15th fields, counted from the pid,
    // after the command's closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A fake Videohub of kDisplays destinations on its own thread (destination
// d routed from "Input d"), a wall of a display a destination, display d on
// TSL index d - 1, and serve running it.
class facility {
public:
    // `intervalMs`: the [ember] section's interval; 0, no [ember].
    explicit facility(int intervalMs)
        : router_(quon::fake::makeFakeVideohub(io_, quon::fake::numberedState(kDisplays, kDisplays))),
          work_(asio::make_work_guard(io_)),
          root_("/tmp/quon-ember-bench-" + std::to_string(getpid())),
          ember_(intervalMs > 0) {
        loop_ = std::thread([this] { io_.run(); });
        const std::string folder = quon::systemFolder(root_, "ember");
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/dev_001.ini") << "[Router]\nName=Router\nProtocol=videohub\nAddress=127.0.0.1:"
                                               << router_->port() << "\n[Database]\nDatabaseSize_0=" << kDisplays
                                               << "\nDatabaseSize_1=" << kDisplays << "\n";
        std::ofstream(folder + "/instances.ini") << "[Instances]\n";
        std::ofstream wall(root_ + "/wall.toml");
        if (ember_)
            wall << "[ember]\nlisten = \"127.0.0.1:0\"\nconsumers = 16\ninterval = \"" << intervalMs << "ms\"\n\n";
        wall << "[umd]\nto = \"tsl5+udp://127.0.0.1:" << screens_.port() << "\"\nrefresh = \"0s\"\n";
        for (int d = 1; d <= kDisplays; ++d)
            wall << "\n[[display]]\nname = \"d" << d << "\"\nmatrix = 1\ndestination = " << d << "\numd = { index = "
                 << d - 1 << " }\n";
        wall.close();
        program_run how;
        how.program = QUON_HOST_PATH;
        how.arguments = {"serve", root_ + "/wall.toml", "--quiet"};
        how.environment = {{"VX_ROOT", root_}, {"VX_SYSTEM", "ember"}};
        serve_ = std::make_unique<running_program>(how);
    }
    ~facility() {
        serve_->signal(SIGTERM);
        serve_->wait(20);
        work_.reset();
        io_.stop();
        loop_.join();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    facility(const facility&) = delete;
    facility& operator=(const facility&) = delete;

    // Every display on its screen, and the provider listening; false with
    // `why` otherwise.
    bool cameUp(std::string& why) {
        std::vector<std::pair<int, std::string>> all;
        for (int d = 1; d <= kDisplays; ++d) all.emplace_back(d, sourceName(d));
        screens_.watch.expect(all);
        if (!awaitUntil([&] { return screens_.watch.done(); }, 30)) {
            why = "not every display reached its screen: " + serve_->errors();
            return false;
        }
        if (!ember_) return true;
        const std::string said = "the Ember+ provider is at 127.0.0.1:";
        if (!serve_->waitForError(said)) {
            why = "no Ember+ provider: " + serve_->errors();
            return false;
        }
        const std::string errors = serve_->errors();
        port_ = static_cast<unsigned short>(std::atoi(errors.c_str() + errors.find(said) + said.size()));
        return true;
    }

    // At the router's panel: destination d takes source s; or a salvo, as
    // the router sends it. Stamped on the router's thread as it writes.
    void route(int d, int s) {
        asio::post(io_, [this, d, s] {
            stamp();
            router_->route(d, s);
        });
    }
    void salvo(std::string bytes) {
        asio::post(io_, [this, bytes = std::move(bytes)] {
            stamp();
            router_->sendGarbage(bytes);
        });
    }
    // When the last change went out; read once it has been seen.
    steady::time_point sent() const {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }

    unsigned short emberPort() const { return port_; }
    round_watch& screenWatch() { return screens_.watch; }
    double serveSeconds() const { return processorSeconds(serve_->pid()); }
    // What serve printed (with --quiet, the provider's lines).
    std::string output() { return serve_->output(); }

    template <typename predicate>
    static bool awaitUntil(predicate done, double seconds) {
        const auto guard = steady::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (steady::now() > guard) return false;
            // The watchers stamp what they see: this only paces the rounds,
            // and must not take a core from serve.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

private:
    void stamp() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        sent_ = steady::now();
    }

    asio::io_context io_;
    std::unique_ptr<quon::fake::fake_router> router_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread loop_;
    screens screens_;
    std::string root_;
    bool ember_;
    unsigned short port_ = 0;
    std::unique_ptr<running_program> serve_;
    mutable std::mutex sentMutex_;
    steady::time_point sent_;
};

// This process's processor time (the router, the screens, the consumers).
double ownSeconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

double microseconds(steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sorted samples as counters: p50, p99 and the largest, in the samples' unit.
void report(benchmark::State& state, const std::string& prefix, const std::string& unit, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters[prefix + "p50_" + unit] = rank(0.5);
    state.counters[prefix + "p99_" + unit] = rank(0.99);
    state.counters[prefix + "max_" + unit] = samples.back();
}

double loadAverage() {
    double load = -1;
    getloadavg(&load, 1);
    return load;
}

// The provider's lines of consumers gone (with --quiet, all it prints).
int consumersGone(const std::string& output) {
    int gone = 0;
    for (size_t at = output.find("gone:"); at != std::string::npos; at = output.find("gone:", at + 1)) ++gone;
    return gone;
}

// Route changes one at a time, each awaited on the screen and at the
// consumer before the next; a display each time, 37 apart. `interval` 0:
// serve without [ember], and no consumer.
void emberRouteChange(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(state.range(1));
    facility host(interval);
    std::string why;
    if (!host.cameUp(why)) return state.SkipWithError(why.c_str());
    follower consumer;
    if (interval > 0) {
        if (!consumer.follow(host.emberPort(), why)) return state.SkipWithError(why.c_str());
        consumer.start();
    }

    std::vector<int> sources(kDisplays + 1);
    for (int d = 1; d <= kDisplays; ++d) sources[static_cast<size_t>(d)] = d;
    std::vector<double> screen, ember;
    for (auto _ : state) {
        for (int i = 0; i < changes; ++i) {
            const int d = i * 37 % kDisplays + 1;
            const int s = sources[static_cast<size_t>(d)] % kDisplays + 1;
            sources[static_cast<size_t>(d)] = s;
            const std::vector<std::pair<int, std::string>> wanted{{d, sourceName(s)}};
            host.screenWatch().expect(wanted);
            consumer.watch.expect(interval > 0 ? wanted : std::vector<std::pair<int, std::string>>{});
            host.route(d, s);
            if (!facility::awaitUntil([&] { return host.screenWatch().done() && consumer.watch.done(); }, 5))
                return state.SkipWithError(host.screenWatch().done() ? "the consumer never had the route change"
                                                                     : "the route change never reached the screen");
            const auto sent = host.sent();
            screen.push_back(microseconds(host.screenWatch().doneAt() - sent));
            if (interval > 0) ember.push_back(microseconds(consumer.watch.doneAt() - sent));
        }
    }
    report(state, "tsl_", "us", screen);
    report(state, "ember_", "us", ember);
    state.counters["load"] = loadAverage();
    if (interval == 0) return state.SetLabel("no [ember]");
    state.counters["gone"] = consumersGone(host.output());
    state.SetLabel("interval " + std::to_string(interval) + " ms, 2,000 displays, 1 consumer following all");
}

// Salvos of every destination anew, each awaited on every screen and at
// every consumer before the next. `interval` 0: serve without [ember].
void emberSalvo(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    const int consumers = static_cast<int>(state.range(1));
    facility host(interval);
    std::string why;
    if (!host.cameUp(why)) return state.SkipWithError(why.c_str());
    std::vector<std::unique_ptr<follower>> followers;
    for (int c = 0; c < consumers; ++c) {
        followers.push_back(std::make_unique<follower>());
        if (!followers.back()->follow(host.emberPort(), why)) return state.SkipWithError(why.c_str());
        followers.back()->start();
    }

    std::vector<int> sources(kDisplays + 1);
    for (int d = 1; d <= kDisplays; ++d) sources[static_cast<size_t>(d)] = d;
    std::vector<double> screen, first, last;
    const double before = host.serveSeconds(), ownBefore = ownSeconds();
    for (auto _ : state) {
        std::vector<std::pair<int, std::string>> wanted;
        std::string bytes = std::string(quon::routers::videohub::routing_header) + "\n";
        for (int d = 1; d <= kDisplays; ++d) {
            int& s = sources[static_cast<size_t>(d)];
            s = s % kDisplays + 1;
            wanted.emplace_back(d, sourceName(s));
            bytes += std::to_string(d - 1) + " " + std::to_string(s - 1) + "\n";
        }
        bytes += "\n";
        host.screenWatch().expect(wanted);
        for (const auto& f : followers) f->watch.expect(wanted);
        host.salvo(std::move(bytes));
        const auto allDone = [&] {
            return host.screenWatch().done() &&
                   std::all_of(followers.begin(), followers.end(), [](const auto& f) { return f->watch.done(); });
        };
        if (!facility::awaitUntil(allDone, 20)) {
            std::string text = "after 20 s: screens missing " + std::to_string(host.screenWatch().missing()) + ";";
            for (size_t c = 0; c < followers.size(); ++c)
                text += " consumer " + std::to_string(c + 1) + (followers[c]->lost() ? " lost" : "") + " missing " +
                        std::to_string(followers[c]->watch.missing());
            return state.SkipWithError(text.c_str());
        }
        const auto sent = host.sent();
        screen.push_back(microseconds(host.screenWatch().doneAt() - sent) / 1000);
        if (followers.empty()) continue;
        steady::time_point soonest = followers.front()->watch.doneAt(), latest = soonest;
        for (const auto& f : followers) {
            soonest = std::min(soonest, f->watch.doneAt());
            latest = std::max(latest, f->watch.doneAt());
        }
        first.push_back(microseconds(soonest - sent) / 1000);
        last.push_back(microseconds(latest - sent) / 1000);
    }
    state.counters["serve_cpu_ms"] = (host.serveSeconds() - before) * 1000 / static_cast<double>(state.iterations());
    state.counters["bench_cpu_ms"] = (ownSeconds() - ownBefore) * 1000 / static_cast<double>(state.iterations());
    report(state, "tsl_", "ms", screen);
    report(state, "ember_first_", "ms", first);
    report(state, "ember_last_", "ms", last);
    state.counters["load"] = loadAverage();
    if (interval > 0) state.counters["gone"] = consumersGone(host.output());
    state.SetLabel(interval == 0 ? "no [ember]"
                                 : "interval " + std::to_string(interval) + " ms, " + std::to_string(consumers) +
                                       " consumers following all 2,000 displays");
}

}  // namespace

BENCHMARK(emberRouteChange)
    ->Args({0, 500})
    ->Args({100, 200})
    ->Args({20, 500})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(emberSalvo)
    ->Args({0, 0})
    ->Args({100, 0})
    ->Args({100, kConsumers})
    ->Args({20, 0})
    ->Args({20, kConsumers})
    ->Iterations(kSalvos)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
