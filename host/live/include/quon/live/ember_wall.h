// The wall as an Ember+ tree, for a facility's control system: each
// display, router link, TSL receiver and tally input, the host's role and
// the line-up, published by a provider_server, and the writes a consumer
// allowed to control makes (a display's override text and identify, the
// line-up) applied to the wall. docs/ember-provider.md gives the tree.
//
// Numbers: a display keeps its number for as long as the host runs, through
// every reload that keeps it; a display that goes and comes back gets its
// number again. A router's number is its own; a receiver's and a tally
// input's are given as they are first met, by `to` and by name, and kept.
//
// Threading: the host's thread. Ownership: the engine, the display model
// and the wall outlive it.
#ifndef QUON_LIVE_EMBER_WALL_H
#define QUON_LIVE_EMBER_WALL_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quon/ember/provider_server.h"
#include "quon/ember/provider_tree.h"
#include "quon/engine/host_engine.h"
#include "quon/live/live_wall.h"
#include "quon/live/web_listener.h"
#include "quon/web/wall_state.h"

namespace quon {

// One parameter of a display's node: its number, identifier and type
// ("string", "integer", "boolean", "enum"), whether a consumer may write it,
// and an enum's names. docs/ember-provider.md's table is checked against
// these.
struct ember_parameter {
    std::uint32_t number;
    const char* identifier;
    const char* type;
    bool writable;
    const char* names;  // enum: each on a line; else null
};
const std::vector<ember_parameter>& emberDisplayParameters();

class ember_wall : public web::wall_sink {
public:
    // How long an identify lasts unless ended first.
    static constexpr std::chrono::seconds identify_for{60};

    // `log` hears the provider's lines (consumers, refused writes) and each
    // write applied.
    ember_wall(boost::asio::io_context& loop, host_engine& engine, display_model& displays, live_wall& wall,
               std::function<void(const std::string&)> log);
    ~ember_wall() override;

    // Follows the wall's [ember]: listens as it says (starting, moving or
    // stopping the provider), or keeps listening with its new limits and
    // who may control. False with `error` when it cannot listen; the
    // provider stays as it was then.
    bool follow(const std::optional<ember::provider_settings>& settings, std::string& error);
    void stop();
    // The port listened on; 0 when none.
    unsigned short port() const;

    void setDisplay(const web::display_state& state) override;
    void removeDisplay(const std::string& name) override;
    void link(const web::link_state& state) override;
    void removeLink(int device) override;

    void receivers(const std::vector<web::receiver_state>& states);
    void tallyInputs(const std::vector<web::tally_input_state>& states);
    void role(const std::string& role);
    void lineup(const live_wall::lineup_status& status);
    // What a display's screen shows of its router's loss, and why its
    // router cannot show it what it watches.
    void marked(const std::string& display, lost_treatment now);
    void watchProblem(const std::string& display, const std::string& problem);
    // The wall file was reloaded: which receivers each display goes to.
    void refresh();

    const ember::provider_tree& tree() const { return tree_; }

private:
    std::string write(const ember::path& at, const ember::value& to);
    // The name when it is an Ember+ identifier not taken among its
    // siblings, else one made of `stem` and the number; taken from then on.
    static std::string identifierFor(const std::string& name, const char* stem, std::uint32_t number,
                                     std::set<std::string>& taken);
    std::string screensOf(const std::string& display) const;
    // Its state into the tree (setDisplay gathers them).
    void showDisplay(std::uint32_t number, const web::display_state& state);
    // screensTo_ from the wall file as it is now.
    void indexScreens();
    void followReceivers();

    boost::asio::io_context& loop_;
    host_engine& engine_;
    display_model& displays_;
    live_wall& wall_;
    std::function<void(const std::string&)> log_;
    ember::provider_tree tree_;
    std::unique_ptr<ember::provider_server> server_;
    std::unique_ptr<web_listener> listener_;
    boost::asio::steady_timer receiverTimer_;
    std::map<std::string, std::uint32_t> displayNumbers_;  // every display met, kept
    std::map<std::uint32_t, std::string> displayNames_;    // the displays there now
    std::map<std::string, std::uint32_t> receiverNumbers_, inputNumbers_;
    std::set<std::string> displayIds_, inputIds_;          // the identifiers of those there now
    std::map<std::string, std::string> receiverStates_;    // by `to`: its state word
    // By display: the receivers it goes to, as [umd] writes them; a salvo
    // asks it of every display.
    std::unordered_map<std::string, std::vector<std::string>> screensTo_;
    std::map<std::uint32_t, web::display_state> pending_;  // by number: each display's last, not in the tree yet
    bool flushPosted_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the posted flush's token
    std::int64_t lineupSeconds_ = 30;
};

}  // namespace quon

#endif
