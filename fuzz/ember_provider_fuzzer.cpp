// The Ember+ provider's session on whatever a consumer sends: the first
// byte picks where the rest is cut in two, and both feeds must answer the
// same bytes and drop the consumer alike. Every answer is good S101 whose
// messages are Glow, and a write reaches the tree only where a parameter
// is writable and of the value's type.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "quon/ember/provider_session.h"
#include "quon/routers/emberplus/emberplus_glow.h"
#include "quon/routers/emberplus/emberplus_s101.h"

namespace ember = quon::ember;
namespace s101 = quon::routers::s101;
namespace glow = quon::routers::glow;

namespace {

void build(ember::provider_tree& tree) {
    tree.node({1}, "quon-host");
    tree.node({1, 2}, "displays");
    tree.node({1, 2, 1}, "MON1", "MON1");
    tree.text({1, 2, 1, 1}, "text", "CAM 1");
    tree.integer({1, 2, 1, 3}, "source", 1);
    tree.text({1, 2, 1, 18}, "override", "", true);
    tree.boolean({1, 2, 1, 19}, "identify", false, true);
    tree.node({1, 3}, "routers");
    tree.enumeration({1, 6, 1}, "mode", "none\nlamps\nname", 0, true);
    tree.integer({1, 6, 2}, "seconds", 30, true, 1, 3600);
}

struct answered : s101::frame_sink {
    int problems = 0;
    void onMessage(const std::string& ber) override {
        std::vector<glow::element> elements;
        std::string error;
        FUZZ_CHECK(glow::decode(ber, elements, error));
    }
    void onKeepAliveRequest() override {}
    void onKeepAliveResponse() override {}
    void onFrameProblem(s101::problem) override { ++problems; }
};

struct run {
    ember::provider_tree tree;
    ember::provider_session session;
    std::string out;
    std::vector<std::string> log;
    ember::provider_session::writer write;
    run() : session(tree, true, {}, ember::session_clock::time_point{}) {
        build(tree);
        write = [this](const ember::path& at, const ember::value& to) {
            const ember::entry* e = tree.find(at);
            FUZZ_CHECK(e && !e->node && e->writable);
            if (e->type == ember::value_type::string) {
                FUZZ_CHECK(std::holds_alternative<std::string>(to));
                tree.text(at, e->identifier, std::get<std::string>(to), true);
            } else if (e->type == ember::value_type::boolean) {
                FUZZ_CHECK(std::holds_alternative<bool>(to));
                tree.boolean(at, e->identifier, std::get<bool>(to), true);
            } else {
                FUZZ_CHECK(std::holds_alternative<std::int64_t>(to));
            }
            return std::string();
        };
    }
    void feed(const std::uint8_t* data, std::size_t size) {
        session.feed(data, size, ember::session_clock::time_point{}, write, out, log);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* bytes = data + 1;
    const std::size_t length = size - 1;
    const std::size_t split = length == 0 ? 0 : data[0] % (length + 1);

    run whole;
    whole.feed(bytes, length);
    run parts;
    parts.feed(bytes, split);
    parts.feed(bytes + split, length - split);
    FUZZ_CHECK(whole.out == parts.out);
    FUZZ_CHECK(whole.session.dropped() == parts.session.dropped());
    FUZZ_CHECK(whole.session.why() == parts.session.why());

    answered check;
    s101::reader reader;
    reader.feed(reinterpret_cast<const std::uint8_t*>(whole.out.data()), whole.out.size(), check);
    FUZZ_CHECK(check.problems == 0);
    FUZZ_CHECK(reader.bytesSinceGoodFrame() == 0);
    return 0;
}
