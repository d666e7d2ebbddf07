#include "quon/live/ember_wall.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <set>

#include "quon/screens/umd_config.h"

namespace quon {

namespace {

using ember::path;

// The tree's numbers: what consumers store. Only ever added to.
constexpr std::uint32_t host_node = 1;
constexpr std::uint32_t role_parameter = 1, displays_node = 2, routers_node = 3, receivers_node = 4, inputs_node = 5,
                        lineup_node = 6;

enum display_parameter : std::uint32_t {
    p_name = 1, p_text, p_source, p_source_name, p_router, p_destination, p_left, p_centre, p_right, p_tally,
    p_on_air, p_iso, p_marked, p_why, p_screens, p_router_answers, p_problem, p_override, p_identify, p_tsl_index,
};
enum lineup_parameter : std::uint32_t { l_mode = 1, l_seconds, l_displays, l_until };

const char* const lamp_names = "off\nred\ngreen\namber";
const char* const tally_names = "off\npreview\nhot\nprogram";
const char* const lineup_names = "none\nlamps\nname";

path at(std::initializer_list<std::uint32_t> numbers) { return path(numbers); }

path under(std::uint32_t node, std::uint32_t child) { return {host_node, node, child}; }

path of(std::uint32_t node, std::uint32_t child, std::uint32_t parameter) { return {host_node, node, child, parameter}; }

std::int64_t lampNumber(const std::string& colour) {
    if (colour == "red") return 1;
    if (colour == "green") return 2;
    if (colour == "amber") return 3;
    return 0;
}

std::int64_t tallyNumber(const std::string& tally) {
    if (tally == "preview") return 1;
    if (tally == "hot") return 2;
    if (tally == "program") return 3;
    return 0;
}

// The source number the display last told its parent panel
// ("sourceid=5"); 0 before it told one.
std::int64_t sourceOf(const std::string& notified) {
    constexpr std::string_view key = "sourceid=";
    if (notified.compare(0, key.size(), key) != 0) return 0;
    std::int64_t n = 0;
    for (std::size_t i = key.size(); i < notified.size() && n < 1000000; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(notified[i]))) return 0;
        n = n * 10 + (notified[i] - '0');
    }
    return n;
}

// An Ember+ identifier: a letter or "_" first, then letters, digits, "_"
// and "-".
bool isIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

}  // namespace

const std::vector<ember_parameter>& emberDisplayParameters() {
    static const std::vector<ember_parameter> parameters = {
        {p_name, "name", "string", false, nullptr},
        {p_text, "text", "string", false, nullptr},
        {p_source, "source", "integer", false, nullptr},
        {p_source_name, "sourceName", "string", false, nullptr},
        {p_router, "router", "integer", false, nullptr},
        {p_destination, "destination", "integer", false, nullptr},
        {p_left, "left", "enum", false, lamp_names},
        {p_centre, "centre", "enum", false, lamp_names},
        {p_right, "right", "enum", false, lamp_names},
        {p_tally, "tally", "enum", false, tally_names},
        {p_on_air, "onAir", "boolean", false, nullptr},
        {p_iso, "iso", "boolean", false, nullptr},
        {p_marked, "marked", "string", false, nullptr},
        {p_why, "why", "string", false, nullptr},
        {p_screens, "screens", "string", false, nullptr},
        {p_router_answers, "routerAnswers", "boolean", false, nullptr},
        {p_problem, "problem", "string", false, nullptr},
        {p_override, "override", "string", true, nullptr},
        {p_identify, "identify", "boolean", true, nullptr},
        {p_tsl_index, "tslIndex", "integer", false, nullptr},
    };
    return parameters;
}

ember_wall::ember_wall(boost::asio::io_context& loop, host_engine& engine, display_model& displays, live_wall& wall,
                       std::function<void(const std::string&)> log)
    : loop_(loop), engine_(engine), displays_(displays), wall_(wall), log_(std::move(log)), receiverTimer_(loop) {
    tree_.node(at({host_node}), "quon-host", "quon-host, the monitor wall");
    tree_.text(at({host_node, role_parameter}), "role", "active");
    tree_.node(at({host_node, displays_node}), "displays");
    tree_.node(at({host_node, routers_node}), "routers");
    tree_.node(at({host_node, receivers_node}), "receivers", "the TSL screens and multiviewers");
    tree_.node(at({host_node, inputs_node}), "tallyInputs", "the vision mixers' tally");
    tree_.node(at({host_node, lineup_node}), "lineup");
    tree_.enumeration(under(lineup_node, l_mode), "mode", lineup_names, 0, true);
    tree_.integer(under(lineup_node, l_seconds), "seconds", lineupSeconds_, true, 1, 3600);
    tree_.integer(under(lineup_node, l_displays), "displays", 0);
    tree_.text(under(lineup_node, l_until), "until", "");
}

ember_wall::~ember_wall() { stop(); }

bool ember_wall::follow(const std::optional<ember::provider_settings>& settings, std::string& error) {
    if (!settings) {
        stop();
        return true;
    }
    if (server_ && server_->settings().address == settings->address &&
        (settings->port == 0 || server_->settings().port == settings->port)) {
        server_->configure(*settings);
        return true;
    }
    const auto make = [this] {
        return std::make_unique<ember::provider_server>(
            loop_, tree_, [this](const path& p, const ember::value& v) { return write(p, v); }, log_);
    };
    std::unique_ptr<ember::provider_server> next = make();
    if (!next->start(*settings, error)) {
        if (!server_) return false;
        // The new address may overlap the old one's: free it and try again,
        // else listen where it did.
        const ember::provider_settings old = server_->settings();
        server_->stop();
        next = make();
        std::string again;
        if (!next->start(*settings, again)) {
            server_ = make();
            if (!server_->start(old, again)) server_.reset();
            return false;
        }
        error.clear();
    } else if (server_) {
        server_->stop();
    }
    server_ = std::move(next);
    if (!listener_) {
        indexScreens();
        listener_ = std::make_unique<web_listener>(engine_.routers(), displays_, *this, wall_.current().umd);
        engine_.addListener(listener_.get());
        listener_->showRouters();
        for (const std::string& name : engine_.components().names()) listener_->componentCreated(name);
        followReceivers();
    }
    return true;
}

void ember_wall::stop() {
    receiverTimer_.cancel();
    if (server_) server_->stop();
    server_.reset();
    if (listener_) engine_.removeListener(listener_.get());
    listener_.reset();
}

unsigned short ember_wall::port() const { return server_ ? server_->port() : 0; }

std::string ember_wall::identifierFor(const std::string& name, const char* stem, std::uint32_t number,
                                      std::set<std::string>& taken) {
    std::string identifier = isIdentifier(name) && !taken.count(name) ? name : std::string(stem) + "_" + std::to_string(number);
    // A name met later that is another's generated identifier.
    while (taken.count(identifier)) identifier += "_";
    taken.insert(identifier);
    return identifier;
}

// A salvo changes each display several times over (its route, its text,
// its tally, the source it told): the tree takes each display's last state
// once, after the loop has sent the screens what they show.
void ember_wall::setDisplay(const web::display_state& s) {
    // Numbered as met, whenever the tree takes it.
    const auto [found, first] = displayNumbers_.try_emplace(s.name, static_cast<std::uint32_t>(displayNumbers_.size() + 1));
    pending_[found->second] = s;
    if (flushPosted_) return;
    flushPosted_ = true;
    boost::asio::post(loop_, [this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        flushPosted_ = false;
        std::map<std::uint32_t, web::display_state> now;
        now.swap(pending_);
        for (const auto& [n, state] : now) showDisplay(n, state);
    });
}

void ember_wall::showDisplay(std::uint32_t n, const web::display_state& s) {
    displayNames_[n] = s.name;
    const path node = under(displays_node, n);
    if (!tree_.find(node)) tree_.node(node, identifierFor(s.name, "display", n, displayIds_), s.name);
    std::string texts[p_tsl_index + 1];
    std::int64_t numbers[p_tsl_index + 1] = {};
    texts[p_name] = s.name;
    texts[p_text] = s.text;
    numbers[p_source] = sourceOf(s.notified);
    texts[p_source_name] = s.sourceName;
    numbers[p_router] = s.router;
    numbers[p_destination] = s.destination;
    numbers[p_left] = lampNumber(s.left);
    numbers[p_centre] = lampNumber(s.centre);
    numbers[p_right] = lampNumber(s.right);
    numbers[p_tally] = tallyNumber(s.tally);
    numbers[p_on_air] = s.tally == "program";
    numbers[p_iso] = s.iso;
    texts[p_marked] = s.marked;
    texts[p_why] = s.tallyWhy;
    texts[p_screens] = screensOf(s.name);
    numbers[p_router_answers] = s.router != 0 && !s.routerSilent;
    texts[p_problem] = s.watchProblem;
    texts[p_override] = s.overrideText;
    numbers[p_identify] = s.identify;
    numbers[p_tsl_index] = s.tslIndex;
    const auto valueOf = [&](const ember_parameter& e) -> ember::value {
        const std::string_view type = e.type;
        if (type == "string") return texts[e.number];
        if (type == "boolean") return numbers[e.number] != 0;
        return numbers[e.number];
    };
    std::vector<ember::value> values;
    values.reserve(emberDisplayParameters().size());
    for (const ember_parameter& e : emberDisplayParameters()) values.push_back(valueOf(e));
    if (tree_.values(node, values)) return;
    for (const ember_parameter& e : emberDisplayParameters()) {
        const path p = of(displays_node, n, e.number);
        const std::string_view type = e.type;
        if (type == "string")
            tree_.text(p, e.identifier, texts[e.number], e.writable);
        else if (type == "integer")
            tree_.integer(p, e.identifier, numbers[e.number], e.writable);
        else if (type == "boolean")
            tree_.boolean(p, e.identifier, numbers[e.number] != 0, e.writable);
        else
            tree_.enumeration(p, e.identifier, e.names, numbers[e.number], e.writable);
    }
}

void ember_wall::removeDisplay(const std::string& name) {
    const auto found = displayNumbers_.find(name);
    if (found == displayNumbers_.end()) return;
    pending_.erase(found->second);
    displayNames_.erase(found->second);
    if (const ember::entry* node = tree_.find(under(displays_node, found->second))) displayIds_.erase(node->identifier);
    tree_.remove(under(displays_node, found->second));
}

void ember_wall::link(const web::link_state& s) {
    if (s.device <= 0) return;
    const auto n = static_cast<std::uint32_t>(s.device);
    const auto p = [n](std::uint32_t parameter) { return of(routers_node, n, parameter); };
    tree_.node(under(routers_node, n), "router_" + std::to_string(n), s.name);
    std::string missing;
    for (const std::string& m : s.missing) missing += (missing.empty() ? "" : "\n") + m;
    tree_.integer(p(1), "number", s.device);
    tree_.text(p(2), "name", s.name);
    tree_.text(p(3), "protocol", s.protocol);
    tree_.text(p(4), "state", s.state);
    tree_.boolean(p(5), "up", s.up);
    tree_.integer(p(6), "size", s.size);
    tree_.text(p(7), "detail", s.detail);
    tree_.text(p(8), "missing", missing);
}

void ember_wall::removeLink(int device) {
    if (device > 0) tree_.remove(under(routers_node, static_cast<std::uint32_t>(device)));
}

void ember_wall::receivers(const std::vector<web::receiver_state>& states) {
    bool stateChanged = false;
    for (const web::receiver_state& s : states) {
        const auto [found, first] =
            receiverNumbers_.try_emplace(s.to, static_cast<std::uint32_t>(receiverNumbers_.size() + 1));
        const std::uint32_t n = found->second;
        const auto p = [n](std::uint32_t parameter) { return of(receivers_node, n, parameter); };
        tree_.node(under(receivers_node, n), "receiver_" + std::to_string(n), s.to);
        tree_.text(p(1), "to", s.to);
        tree_.text(p(2), "state", s.state);
        tree_.text(p(3), "detail", s.detail);
        tree_.text(p(4), "lastSent", s.lastSent);
        tree_.integer(p(5), "packets", static_cast<std::int64_t>(s.packets));
        tree_.integer(p(6), "errors", static_cast<std::int64_t>(s.errors));
        tree_.boolean(p(7), "down", s.down);
        std::string& was = receiverStates_[s.to];
        stateChanged = stateChanged || was != s.state;
        was = s.state;
    }
    // Receivers the wall no longer sends to.
    for (auto it = receiverStates_.begin(); it != receiverStates_.end();) {
        const bool kept = std::any_of(states.begin(), states.end(), [&](const auto& s) { return s.to == it->first; });
        if (kept) {
            ++it;
            continue;
        }
        tree_.remove(under(receivers_node, receiverNumbers_[it->first]));
        it = receiverStates_.erase(it);
        stateChanged = true;
    }
    if (stateChanged)
        for (const auto& [n, name] : displayNames_)
            tree_.text(of(displays_node, n, p_screens), emberDisplayParameters()[p_screens - 1].identifier, screensOf(name));
}

void ember_wall::tallyInputs(const std::vector<web::tally_input_state>& states) {
    std::set<std::uint32_t> now;
    for (const web::tally_input_state& s : states) {
        const auto [found, first] =
            inputNumbers_.try_emplace(s.name, static_cast<std::uint32_t>(inputNumbers_.size() + 1));
        const std::uint32_t n = found->second;
        now.insert(n);
        const auto p = [n](std::uint32_t parameter) { return of(inputs_node, n, parameter); };
        const path node = under(inputs_node, n);
        if (!tree_.find(node)) tree_.node(node, identifierFor(s.name, "input", n, inputIds_), s.name);
        tree_.text(p(1), "name", s.name);
        tree_.text(p(2), "listen", s.listen);
        tree_.boolean(p(3), "up", s.up);
        tree_.text(p(4), "problem", s.problem);
        tree_.text(p(5), "lastPacket", s.lastPacket);
        tree_.integer(p(6), "packets", static_cast<std::int64_t>(s.packets));
        tree_.integer(p(7), "unmapped", static_cast<std::int64_t>(s.unmapped));
        tree_.integer(p(8), "unreadable", static_cast<std::int64_t>(s.unreadable));
        tree_.integer(p(9), "changes", static_cast<std::int64_t>(s.changes));
    }
    for (const path& child : tree_.children(at({host_node, inputs_node})))
        if (!now.count(child.back())) {
            inputIds_.erase(tree_.find(child)->identifier);
            tree_.remove(child);
        }
}

void ember_wall::role(const std::string& role) { tree_.text(at({host_node, role_parameter}), "role", role); }

void ember_wall::lineup(const live_wall::lineup_status& status) {
    tree_.enumeration(under(lineup_node, l_mode), "mode", lineup_names, static_cast<std::int64_t>(status.mode), true);
    tree_.integer(under(lineup_node, l_displays), "displays", static_cast<std::int64_t>(status.displays));
    const std::string text = live_wall::lineupText(status);
    const std::size_t until = text.rfind("until ");
    tree_.text(under(lineup_node, l_until), "until", until == std::string::npos ? "" : text.substr(until + 6));
}

void ember_wall::marked(const std::string& display, lost_treatment now) {
    if (listener_) listener_->marked(display, now);
}

void ember_wall::watchProblem(const std::string& display, const std::string& problem) {
    if (listener_) listener_->watchProblem(display, problem);
}

void ember_wall::refresh() {
    indexScreens();
    if (listener_) listener_->refresh();
}

std::string ember_wall::screensOf(const std::string& display) const {
    std::string out;
    const auto found = screensTo_.find(display);
    if (found == screensTo_.end()) return out;
    for (const std::string& to : found->second) {
        const auto state = receiverStates_.find(to);
        out += (out.empty() ? "" : "\n") + to + " " + (state == receiverStates_.end() ? "?" : state->second);
    }
    return out;
}

void ember_wall::indexScreens() {
    screensTo_.clear();
    for (const umd_display& d : wall_.current().umd.displays) screensTo_[d.name].push_back(umdDestinationText(d.to));
}

void ember_wall::followReceivers() {
    receiverTimer_.expires_after(std::chrono::seconds(1));
    receiverTimer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        if (server_ && server_->consumers() > 0) receivers(receiverStates(wall_.receivers()));
        followReceivers();
    });
}

std::string ember_wall::write(const path& p, const ember::value& to) {
    std::string error;
    if (p.size() == 4 && p[0] == host_node && p[1] == displays_node) {
        const auto found = displayNames_.find(p[2]);
        if (found == displayNames_.end()) return "no such display";
        const std::string name = found->second;
        if (p[3] == p_override) {
            const std::string& text = std::get<std::string>(to);
            if (text.size() > 256 || text.find_first_of("\r\n") != std::string::npos)
                return "an override is one line of at most 256 bytes";
            if (!wall_.overrideText(name, text.empty() ? std::nullopt : std::optional<std::string>(text), error))
                return error;
            // Answered with it now, though the display's state comes later.
            tree_.text(p, "override", text, true);
            log_("display " + name + ": " + (text.empty() ? "override cleared" : "override \"" + text + "\""));
            return "";
        }
        if (p[3] == p_identify) {
            const bool on = std::get<bool>(to);
            if (!wall_.identify(name, on, identify_for, error)) return error;
            tree_.boolean(p, "identify", on, true);
            log_("display " + name + ": " + (on ? "identify" : "identify ended"));
            return "";
        }
    }
    if (p == under(lineup_node, l_seconds)) {
        lineupSeconds_ = std::get<std::int64_t>(to);
        tree_.integer(p, "seconds", lineupSeconds_, true, 1, 3600);
        return "";
    }
    if (p == under(lineup_node, l_mode)) {
        const auto mode = static_cast<lineup_mode>(std::get<std::int64_t>(to));
        if (!wall_.lineup(mode, std::chrono::seconds(lineupSeconds_), {}, error)) return error;
        return "";
    }
    return "not writable";
}

}  // namespace quon
