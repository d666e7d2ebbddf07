// The web view's answers and its model without sockets: a request in, a
// response out, from a wall_model the test fills.
#include "request_handler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wall_model.h"

namespace {

namespace http = boost::beast::http;
using json = nlohmann::json;
using quon::web::answerRequest;
using quon::web::control_answer;
using quon::web::control_request;
using quon::web::control_settings;
using quon::web::display_state;
using quon::web::http_request;
using quon::web::http_response;
using quon::web::link_state;
using quon::web::receiver_state;
using quon::web::request_context;
using quon::web::wall_model;

display_state tile(const std::string& name, const std::string& text) {
    display_state state;
    state.name = name;
    state.text = text;
    return state;
}

std::vector<std::string> names(const wall_model& model) {
    std::vector<std::string> all;
    for (const json& display : json::parse(model.displaysJson())) all.push_back(display["name"]);
    return all;
}

TEST(WallModel, ADisplayIsAddedOnceAndListedOncePerRound) {
    wall_model model(10);
    const auto first = model.setDisplay(tile("A", "1"), 1);
    EXPECT_TRUE(first.added);
    EXPECT_TRUE(first.firstInRound);
    const auto again = model.setDisplay(tile("A", "2"), 1);
    EXPECT_FALSE(again.added);
    EXPECT_FALSE(again.firstInRound);
    EXPECT_TRUE(model.setDisplay(tile("A", "3"), 2).firstInRound);
    ASSERT_NE(model.findDisplay("A"), nullptr);
    EXPECT_EQ(model.findDisplay("A")->text, "3");
    EXPECT_EQ(model.findDisplay("B"), nullptr);
}

TEST(WallModel, OrderFollowsArrivalUntilSetAndSaysWhetherItChanged) {
    wall_model model(10);
    for (const char* name : {"A", "B", "C", "D"}) model.setDisplay(tile(name, "x"), 0);
    EXPECT_TRUE(model.removeDisplay("B"));
    EXPECT_FALSE(model.removeDisplay("B"));
    EXPECT_TRUE(model.setOrder({"D", "nobody", "D", "C"}));
    EXPECT_EQ(model.order(), (std::vector<std::string>{"D", "C", "A"}));
    EXPECT_FALSE(model.setOrder({"D"})) << "already first";
    EXPECT_EQ(names(model), model.order());
    EXPECT_EQ(json::parse(model.orderJson()), json(model.order()));
}

TEST(WallModel, KeepsTheLatestEventsNumberedForLife) {
    wall_model model(2);
    for (const char* line : {"one", "two", "three"}) model.addEvent(line);
    EXPECT_EQ(model.lastEventSequence(), 3u);
    const json kept = json::parse(model.eventsJson(0));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["sequence"], 2);
    EXPECT_EQ(kept[1]["text"], "three");
    EXPECT_EQ(json::parse(model.eventsJson(2)).size(), 1u);
    EXPECT_EQ(json::parse(model.eventsJson(3)).size(), 0u);

    wall_model none(0);
    none.addEvent("dropped");
    EXPECT_EQ(none.eventsJson(0), "[]");
}

TEST(WallModel, FullMessageHoldsTheWholeState) {
    wall_model model(7);
    model.setDisplay(tile("A", "CAM 1"), 0);
    link_state link;
    link.device = 1;
    link.name = "r";
    model.setLink(link);
    model.setRole("standby");
    model.addEvent("started");
    const json full = json::parse(model.fullMessage());
    EXPECT_EQ(full["type"], "full");
    EXPECT_EQ(full["displays"], json::parse(model.displaysJson()));
    EXPECT_EQ(full["routers"], json::parse(model.routersJson()));
    EXPECT_EQ(full["receivers"], json::array());
    EXPECT_EQ(full["tallyInputs"], json::array());
    EXPECT_EQ(full["role"], "standby");
    EXPECT_EQ(full["events"][0]["text"], "started");
    EXPECT_EQ(full["maxEvents"], 7);
}

TEST(WallModel, RemovedLinksLeaveTheRouters) {
    wall_model model(1);
    link_state link;
    link.device = 2;
    model.setLink(link);
    EXPECT_EQ(model.linkCount(), 1u);
    EXPECT_TRUE(model.removeLink(2));
    EXPECT_FALSE(model.removeLink(2));
    EXPECT_EQ(model.routersJson(), "[]");
}

// The answers, from a model and hooks the test sets.
class AnswerRequest : public ::testing::Test {
protected:
    http_response answer(http::verb method, const std::string& target, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        http_request request{method, target, 11};
        request.set(http::field::host, "127.0.0.1:8080");
        for (const auto& [name, value] : headers) request.set(name, value);
        request.body() = body;
        request.prepare_payload();
        return answerRequest(request, request_context{model, pages, metrics, readReceivers, control, viewToken, tls, "127.0.0.1:5000"});
    }

    static std::string header(const http_response& response, const char* name) {
        const auto found = response.find(name);
        return found == response.end() ? std::string() : std::string(found->value());
    }

    wall_model model{50};
    std::size_t pages = 0;
    std::function<std::string()> metrics;
    std::function<std::vector<receiver_state>()> readReceivers;
    control_settings control;
    std::string viewToken;
    bool tls = false;
};

TEST_F(AnswerRequest, HeadIsAnsweredAsGetWithoutTheBody) {
    model.setDisplay(tile("MON 1", "x"), 0);
    const http_response got = answer(http::verb::get, "/api/displays");
    const http_response head = answer(http::verb::head, "/api/displays");
    ASSERT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(head.body(), "");
    EXPECT_EQ(header(head, "Content-Length"), std::to_string(got.body().size()));
    EXPECT_EQ(header(head, "Content-Type"), "application/json");
}

TEST_F(AnswerRequest, PageAndItsFilesComeWithAStrictContentSecurityPolicy) {
    const http_response page = answer(http::verb::get, "/");
    ASSERT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(header(page, "Content-Type").rfind("text/html", 0), 0u);
    const std::string policy = header(page, "Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("style-src 'self'"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    EXPECT_NE(page.body().find("<script src=\"/wall.js\""), std::string::npos);
    EXPECT_EQ(header(answer(http::verb::get, "/wall.js"), "Content-Type").rfind("text/javascript", 0), 0u);
    EXPECT_EQ(header(answer(http::verb::get, "/wall.css"), "Content-Type").rfind("text/css", 0), 0u);
    EXPECT_EQ(answer(http::verb::get, "/nothing-here").result(), http::status::not_found);
    EXPECT_EQ(answer(http::verb::get, "/index.html?x=1").body(), page.body()) << "the query is not the path";
}

TEST_F(AnswerRequest, OnlyGetAndHeadReadAndEveryOtherMethodIsNotAllowed) {
    for (const http::verb method : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
        const http_response response = answer(method, "/api/displays", "[]");
        EXPECT_EQ(response.result(), http::status::method_not_allowed) << method;
        EXPECT_EQ(header(response, "Allow"), "GET, HEAD");
    }
}

TEST_F(AnswerRequest, MetricsAndReceiversAreReadAtTheRequest) {
    EXPECT_EQ(answer(http::verb::get, "/metrics").result(), http::status::not_found) << "no metrics given";
    int scrapes = 0;
    metrics = [&] { return "quon_displays " + std::to_string(++scrapes) + "\n"; };
    EXPECT_EQ(answer(http::verb::get, "/metrics").body(), "quon_displays 1\n");
    EXPECT_EQ(answer(http::verb::get, "/metrics").body(), "quon_displays 2\n");

    receiver_state given;
    given.to = "tsl5+udp://127.0.0.1:9000";
    model.setReceivers({given});
    EXPECT_EQ(json::parse(answer(http::verb::get, "/api/receivers").body())[0]["packets"], 0) << "as last given";
    readReceivers = [&] {
        receiver_state now = given;
        now.packets = 7;
        return std::vector<receiver_state>{now};
    };
    EXPECT_EQ(json::parse(answer(http::verb::get, "/api/receivers").body())[0]["packets"], 7);
}

TEST_F(AnswerRequest, HealthzCountsThePagesOpen) {
    pages = 3;
    model.setRole("standby");
    const json health = json::parse(answer(http::verb::get, "/healthz").body());
    EXPECT_EQ(health["clients"], 3);
    EXPECT_EQ(health["role"], "standby");
    EXPECT_EQ(health["status"], "ok");
}

// The control API: each refusal with its status, and a request that passes
// reaches the host and gets its answer; every one is logged with its client.
struct control_case {
    const char* name;
    std::string token;  // of the view; empty: control off
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;
};

void PrintTo(const control_case& c, std::ostream* out) { *out << c.name; }

class AnswerControl : public AnswerRequest, public ::testing::WithParamInterface<control_case> {};

const std::string good_token = "s3cret-token-of-the-wall";
const std::pair<std::string, std::string> with_token{"Authorization", "Bearer " + good_token};

TEST_P(AnswerControl, AnswersWithItsStatusAndLogsTheClient) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    std::vector<control_request> acted;
    std::vector<std::string> log;
    control = {GetParam().token,
               [&](const control_request& r) {
                   acted.push_back(r);
                   return control_answer{200, "reply of " + r.action + " " + r.body};
               },
               [&](const std::string& line) { log.push_back(line); }};
    const http_response reply = answer(http::verb::post, GetParam().target, GetParam().body, GetParam().headers);
    EXPECT_EQ(static_cast<int>(reply.result()), GetParam().status);
    ASSERT_EQ(log.size(), 1u);
    const bool control = !GetParam().token.empty() &&
                         std::find(GetParam().headers.begin(), GetParam().headers.end(), with_token) != GetParam().headers.end();
    const std::string status =
        ": " + std::to_string(GetParam().status) + (control ? " (control)" : " (no token)");
    EXPECT_EQ(log[0].rfind("127.0.0.1:5000 POST " + GetParam().target + " ", 0), 0u) << log[0];
    EXPECT_EQ(log[0].substr(log[0].size() - status.size()), status) << log[0];
    EXPECT_EQ(acted.size(), GetParam().status == 200 ? 1u : 0u);
    EXPECT_EQ(header(reply, "WWW-Authenticate"), reply.result() == http::status::unauthorized ? "Bearer" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerControl,
    ::testing::Values(
        control_case{"parent_passes", good_token, "/api/displays/mon1/parent", {with_token}, "tally=1", 200},
        control_case{"button_passes", good_token, "/api/displays/mon1/button", {with_token}, "myMimic press", 200},
        control_case{"control_off", "", "/api/displays/mon1/parent", {with_token}, "tally=1", 403},
        control_case{"no_token", good_token, "/api/displays/mon1/parent", {}, "tally=1", 401},
        control_case{"wrong_token",
                     good_token,
                     "/api/displays/mon1/parent",
                     {{"Authorization", "Bearer s3cret-token-of-the-wal"}},
                     "tally=1",
                     401},
        control_case{"foreign_origin",
                     good_token,
                     "/api/displays/mon1/parent",
                     {with_token, {"Origin", "http://evil.example"}},
                     "tally=1",
                     403},
        control_case{"own_origin",
                     good_token,
                     "/api/displays/mon1/parent",
                     {with_token, {"Origin", "http://127.0.0.1:8080"}},
                     "tally=1",
                     200},
        control_case{"no_such_display", good_token, "/api/displays/mon9/parent", {with_token}, "x=1", 404},
        control_case{"no_such_action", good_token, "/api/displays/mon1/route", {with_token}, "x=1", 404},
        control_case{"body_too_long", good_token, "/api/displays/mon1/parent", {with_token}, std::string(1025, 'x'),
                     413},
        control_case{"two_lines", good_token, "/api/displays/mon1/parent", {with_token}, "a=1\nb=2", 400},
        control_case{"empty_button", good_token, "/api/displays/mon1/button", {with_token}, "", 400},
        control_case{"name_percent_encoded", good_token, "/api/displays/mon%31/parent", {with_token}, "x=1", 200},
        control_case{"name_badly_encoded", good_token, "/api/displays/mon%3/parent", {with_token}, "x=1", 400},
        control_case{"nul_in_command", good_token, "/api/displays/mon1/parent", {with_token},
                     std::string("tally=1\0tally=0", 15), 400},
        control_case{"escape_in_command", good_token, "/api/displays/mon1/parent", {with_token}, "tally=\x1b[2J", 400},
        control_case{"delete_in_command", good_token, "/api/displays/mon1/parent", {with_token}, "tally=1\x7f", 400},
        control_case{"tab_in_button", good_token, "/api/displays/mon1/button", {with_token}, "myMimic\tpress", 400}),
    [](const ::testing::TestParamInfo<control_case>& info) { return std::string(info.param.name); });

TEST_F(AnswerRequest, AControlByteInAParentCommandIsRefusedSayingWhichAndWhere) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    control = {good_token, [](const control_request&) { return control_answer{200, ""}; }, nullptr};
    const http_response reply =
        answer(http::verb::post, "/api/displays/mon1/parent", std::string("tally=1\0tally=0", 15), {with_token});
    EXPECT_EQ(reply.result(), http::status::bad_request);
    EXPECT_EQ(reply.body(), "a control byte (0x00) at byte 8: a parent command or a button event is text without "
                            "control bytes (below 0x20, or 0x7F)\n");
}

// Wherever a client puts the token, the log line of its request shows it
// hidden; so is any token a URL carries, right or wrong.
TEST_F(AnswerRequest, TheTokenNeverReachesTheLog) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    std::vector<std::string> log;
    control = {good_token, [](const control_request&) { return control_answer{200, ""}; },
               [&](const std::string& line) { log.push_back(line); }};
    answer(http::verb::post, "/api/displays/mon1/parent?token=" + good_token, "tally=1");
    answer(http::verb::post, "/api/displays/mon1/parent?x=1&access_token=" + good_token + "&y=2", "tally=1");
    answer(http::verb::post, "/api/displays/mon1/parent?token=another-hosts-token-1", "tally=1");
    answer(http::verb::post, "/api/displays/mon1/parent", "token=" + good_token, {with_token});
    answer(http::verb::post, "/api/displays/mon" + good_token + "/parent", "tally=1", {with_token});
    ASSERT_EQ(log.size(), 5u);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find(good_token), std::string::npos) << line;
        EXPECT_EQ(line.find("another-hosts"), std::string::npos) << line;
    }
    EXPECT_EQ(log[0], "127.0.0.1:5000 POST /api/displays/mon1/parent?token=(hidden) \"tally=1\": 401 (no token)");
    EXPECT_EQ(log[1],
              "127.0.0.1:5000 POST /api/displays/mon1/parent?x=1&access_token=(hidden)&y=2 \"tally=1\": 401 (no token)");
}

// With a view token, each way of asking with or without it; the control
// token lets its holder look too.
struct view_case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
};

void PrintTo(const view_case& c, std::ostream* out) { *out << c.name; }

class AnswerView : public AnswerRequest, public ::testing::WithParamInterface<view_case> {};

// Holds ; and = : the cookie carries it percent-encoded.
const std::string view_token = "look;only=token-of-the-wall";
const std::string view_cookie = "quon_view=look%3Bonly%3Dtoken-of-the-wall";

TEST_P(AnswerView, OnlyWithTheViewOrTheControlToken) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    viewToken = view_token;
    control.token = good_token;
    const http_response reply = answer(http::verb::get, GetParam().target, "", GetParam().headers);
    EXPECT_EQ(static_cast<int>(reply.result()), GetParam().status) << reply.body();
    if (reply.result() == http::status::unauthorized) {
        EXPECT_EQ(reply.body().find("CAM 1"), std::string::npos);
        EXPECT_EQ(header(reply, "WWW-Authenticate"), "Bearer");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerView,
    ::testing::Values(
        view_case{"api_without", "/api/displays", {}, 401},
        view_case{"page_without_asks_for_it", "/", {}, 401},
        view_case{"file_without", "/wall.js", {}, 401},
        view_case{"metrics_without", "/metrics", {}, 401},
        view_case{"bearer_view", "/api/displays", {{"Authorization", "Bearer " + view_token}}, 200},
        view_case{"bearer_control", "/api/displays", {with_token}, 200},
        view_case{"cookie_view", "/api/displays", {{"Cookie", "a=1; " + view_cookie + "; b=2"}}, 200},
        view_case{"cookie_control", "/", {{"Cookie", "quon_view=" + good_token}}, 200},
        view_case{"cookie_wrong", "/api/displays", {{"Cookie", "quon_view=look%3Bonly%3Dtoken-of-the-wal"}}, 401},
        view_case{"cookie_of_another_name", "/api/displays", {{"Cookie", "other=" + good_token}}, 401},
        view_case{"bearer_wrong", "/api/displays", {{"Authorization", "Bearer x" + view_token}}, 401},
        view_case{"tally_page_without_asks_for_it", "/tally/mon1", {}, 401},
        view_case{"tally_page_of_no_display_without_says_nothing_of_it", "/tally/nobody", {}, 401},
        view_case{"tally_page_cookie_view", "/tally/mon1", {{"Cookie", view_cookie}}, 200},
        view_case{"tally_inputs_without", "/api/tally-inputs", {}, 401}),
    [](const ::testing::TestParamInfo<view_case>& info) { return std::string(info.param.name); });

TEST_F(AnswerRequest, WithoutTheViewTokenHealthzSaysItsStatusAndRoleAlone) {
    viewToken = view_token;
    link_state lost;
    lost.device = 3;
    lost.state = "lost";
    model.setLink(lost);
    const json health = json::parse(answer(http::verb::get, "/healthz").body());
    EXPECT_EQ(health, json({{"status", "degraded"}, {"role", "active"}}));
    EXPECT_EQ(json::parse(answer(http::verb::get, "/healthz", "", {{"Cookie", view_cookie}}).body())["down"].size(), 1u);
}

// The form's token becomes a cookie only no script and no other site
// sees; a wrong one is said so, and nothing is set.
TEST_F(AnswerRequest, TheTokenFormSetsTheViewCookie) {
    viewToken = view_token;
    control.token = good_token;
    const std::string form = "token=look%3Bonly%3Dtoken-of-the-wall";
    http_response reply = answer(http::verb::post, "/login", form);
    EXPECT_EQ(reply.result(), http::status::see_other);
    EXPECT_EQ(header(reply, "Location"), "/");
    EXPECT_EQ(header(reply, "Set-Cookie"), view_cookie + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000");
    tls = true;
    EXPECT_EQ(header(answer(http::verb::post, "/login", "token=" + good_token), "Set-Cookie"),
              "quon_view=" + good_token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000; Secure");

    reply = answer(http::verb::post, "/login", "token=look%3Bonly");
    EXPECT_EQ(reply.result(), http::status::unauthorized);
    EXPECT_NE(reply.body().find("not this wall's token"), std::string::npos);
    EXPECT_EQ(header(reply, "Set-Cookie"), "");
    EXPECT_EQ(answer(http::verb::post, "/login", form, {{"Origin", "http://evil.example"}}).result(),
              http::status::forbidden);
    viewToken.clear();
    EXPECT_EQ(answer(http::verb::post, "/login", form).result(), http::status::not_found);
}

// A tally page opened without the token comes back to itself once the
// form is given it, and to nowhere but a tally page of this host.
TEST_F(AnswerRequest, TheTokenFormLeadsBackToTheTallyPageItCameFrom) {
    model.setDisplay(tile("CAM 1", "x"), 0);
    viewToken = view_token;
    const http_response form = answer(http::verb::get, "/tally/CAM%201");
    EXPECT_EQ(form.result(), http::status::unauthorized);
    EXPECT_NE(form.body().find(R"(name="then" value="/tally/CAM%201")"), std::string::npos) << form.body();
    const std::string token = "token=look%3Bonly%3Dtoken-of-the-wall";
    EXPECT_EQ(header(answer(http::verb::post, "/login", token + "&then=%2Ftally%2FCAM%25201"), "Location"),
              "/tally/CAM%201");
    EXPECT_EQ(header(answer(http::verb::post, "/login", token + "&then=https%3A%2F%2Fevil.example%2F"), "Location"),
              "/");
    EXPECT_EQ(header(answer(http::verb::post, "/login", token + "&then=%2Fapi%2Fdisplays"), "Location"), "/");
    EXPECT_NE(answer(http::verb::get, "/tally/%22%3E%3Cscript%3E", "", {{"Cookie", view_cookie}})
                  .body()
                  .find("&quot;&gt;&lt;script&gt;"),
              std::string::npos)
        << "the name asked for is text in the page that says it is not found";
}

// /tally/NAME: a display by its name, else a source by the name its
// displays show; source/NAME the source alone. Anything else is a 404
// page that names what was asked, as text.
TEST_F(AnswerRequest, ATallyPageIsServedForADisplayOrASourceAndNotFoundOtherwise) {
    model.setDisplay(tile("MON 1", "CAM 1"), 0);
    model.setDisplay(tile("CAM 1", "VT 2"), 0);
    for (const char* target : {"/tally/MON%201", "/tally/CAM%201", "/tally/source/CAM%201", "/tally/VT%202"}) {
        const http_response page = answer(http::verb::get, target);
        EXPECT_EQ(page.result(), http::status::ok) << target;
        EXPECT_NE(page.body().find("/tally.js"), std::string::npos) << target;
    }
    EXPECT_EQ(model.findTallyTarget("CAM 1", false), (wall_model::tally_target{false, "CAM 1"}))
        << "the display of that name wins";
    EXPECT_EQ(model.findTallyTarget("CAM 1", true), (wall_model::tally_target{true, "CAM 1"}));
    for (const char* target : {"/tally/CAM%202", "/tally/source/MON%201", "/tally/", "/tally/CAM%2"}) {
        const http_response missing = answer(http::verb::get, target);
        EXPECT_EQ(missing.result(), http::status::not_found) << target;
        EXPECT_EQ(header(missing, "Content-Type"), "text/html; charset=utf-8") << target;
        EXPECT_NE(missing.body().find("not on this wall"), std::string::npos) << target;
    }
    EXPECT_NE(answer(http::verb::get, "/tally/CAM%202").body().find(">CAM 2<"), std::string::npos);
}

// A source's state is the strongest of the displays showing it now, and
// follows it from display to display.
TEST(WallModel, ASourcesTallyIsTheStrongestOfTheDisplaysShowingIt) {
    wall_model model(1);
    display_state a = tile("MON 1", "CAM 1");
    a.tally = "preview";
    model.setDisplay(a, 0);
    display_state b = tile("MON 2", "CAM 1");
    b.tally = "program";
    model.setDisplay(b, 0);
    const wall_model::tally_target source{true, "CAM 1"};
    json state = json::parse(model.tallyMessage(source));
    EXPECT_EQ(state["tally"], "program");
    EXPECT_EQ(state["displays"], 2);
    b.text = "CAM 2";
    model.setDisplay(b, 0);
    EXPECT_EQ(json::parse(model.tallyMessage(source))["tally"], "preview");
    model.removeDisplay("MON 1");
    state = json::parse(model.tallyMessage(source));
    EXPECT_EQ(state["onWall"], false);
    EXPECT_EQ(state["tally"], "");
    EXPECT_FALSE(model.findTallyTarget("CAM 1", false));
}

// The control log names who asked by their token's role, never the token.
TEST_F(AnswerRequest, TheControlLogNamesTheRole) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    std::vector<std::string> log;
    viewToken = view_token;
    control = {good_token, [](const control_request&) { return control_answer{200, ""}; },
               [&](const std::string& line) { log.push_back(line); }};
    answer(http::verb::post, "/api/displays/mon1/parent", "tally=1",
           {{"Cookie", view_cookie}, {"Authorization", "Bearer " + view_token}});
    answer(http::verb::post, "/api/displays/mon1/parent", "tally=1", {with_token});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "127.0.0.1:5000 POST /api/displays/mon1/parent \"tally=1\": 401 (view)");
    EXPECT_EQ(log[1], "127.0.0.1:5000 POST /api/displays/mon1/parent \"tally=1\": 200 (control)");
}

TEST(RedirectToTls, TheSameHostAndTargetInHttps) {
    http_request request{http::verb::get, "/api/displays?x=1", 11};
    request.set(http::field::host, "wall.example:8443");
    const http_response reply = quon::web::redirectToTls(request, "192.0.2.1:8443");
    EXPECT_EQ(reply.result(), http::status::permanent_redirect);
    EXPECT_EQ(reply[http::field::location], "https://wall.example:8443/api/displays?x=1");
    request.erase(http::field::host);
    EXPECT_EQ(quon::web::redirectToTls(request, "192.0.2.1:8443")[http::field::location],
              "https://192.0.2.1:8443/api/displays?x=1");
}

TEST_F(AnswerRequest, ControlHandsTheHostTheDisplayActionAndBodyAndAnswersItsReply) {
    model.setDisplay(tile("mon 1", "CAM 1"), 0);
    control_request seen;
    control = {good_token,
               [&](const control_request& r) {
                   seen = r;
                   return control_answer{409, "mon 1 is gone\n"};
               },
               nullptr};
    const http_response reply = answer(http::verb::post, "/api/displays/mon%201/button", "myMimic press", {with_token});
    EXPECT_EQ(reply.result(), http::status::conflict);
    EXPECT_EQ(reply.body(), "mon 1 is gone\n");
    EXPECT_EQ(seen.peer, "127.0.0.1:5000");
    EXPECT_EQ(seen.display, "mon 1");
    EXPECT_EQ(seen.action, "button");
    EXPECT_EQ(seen.body, "myMimic press");
}

// Only the active host of a pair drives the screens: the standby refuses,
// saying so, and acts on nothing; its checks come first as on any host.
TEST_F(AnswerRequest, TheStandbyRefusesControlAndSaysWhereItGoes) {
    model.setDisplay(tile("mon1", "CAM 1"), 0);
    model.setRole("standby");
    int acted = 0;
    control = {good_token,
               [&](const control_request&) {
                   ++acted;
                   return control_answer{200, ""};
               },
               nullptr};
    const http_response refused = answer(http::verb::post, "/api/displays/mon1/parent", "tally=1", {with_token});
    EXPECT_EQ(refused.result(), http::status::service_unavailable);
    EXPECT_EQ(refused.body(), "this host is the standby of a pair: send control to the active host\n");
    EXPECT_EQ(answer(http::verb::post, "/api/displays/mon1/parent", "tally=1").result(), http::status::unauthorized);
    EXPECT_EQ(answer(http::verb::post, "/api/displays/mon9/parent", "x", {with_token}).result(), http::status::not_found);
    model.setRole("active");
    EXPECT_EQ(answer(http::verb::post, "/api/displays/mon1/parent", "tally=1", {with_token}).result(), http::status::ok);
    EXPECT_EQ(acted, 1);
}

// What a Host may name: an address, localhost, or a name the host was
// given; anything else is another site's name for it.
TEST(AnswersTo, AnAddressLocalhostOrAGivenNameAndNothingElse) {
    const std::vector<std::string> names = {"wall.studio.example", "wallhost"};
    for (const char* host : {"", "127.0.0.1", "192.0.2.7:8080", "[::1]", "[::1]:8080", "[2001:db8::1]:80",
                             "localhost", "LocalHost:8080", "wall.studio.example:8080", "WALLHOST"})
        EXPECT_TRUE(quon::web::answersTo(host, names)) << host;
    for (const char* host : {"evil.example", "evil.example:18080", "127.0.0.1.evil.example", "wall.studio.example.evil",
                             "[::1", "[::1]x", "[evil]:80", ":8080", "localhost.evil.example"})
        EXPECT_FALSE(quon::web::answersTo(host, names)) << host;
}

TEST(WallModel, FullMessageSaysWhetherControlIsOn) {
    wall_model model(1);
    EXPECT_EQ(json::parse(model.fullMessage())["control"], false);
    EXPECT_TRUE(model.setControl(true));
    EXPECT_FALSE(model.setControl(true));
    EXPECT_EQ(json::parse(model.fullMessage())["control"], true);
}

}  // namespace
