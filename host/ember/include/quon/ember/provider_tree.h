// provider_tree: what the host publishes over Ember+, as a tree of nodes
// and parameters, each at a numeric path. Whoever owns the host's state
// sets it here; the tree tells its one watcher the path of each entry
// whose value or description changed, was added or went, and encodes
// entries as Glow for the provider's sessions.
//
// Pure; on the host's thread. The watcher is the caller's and outlives
// the tree's use of it.
#ifndef QUON_EMBER_PROVIDER_TREE_H
#define QUON_EMBER_PROVIDER_TREE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quon::ember {

using path = std::vector<std::uint32_t>;

// The parameter types the tree publishes, numbered as Glow's.
enum class value_type { integer = 1, string = 3, boolean = 4, enumeration = 6 };

using value = std::variant<std::int64_t, std::string, bool>;

struct entry {
    bool node = true;
    std::string identifier;   // unique among its siblings
    std::string description;  // empty: none
    // Parameters only.
    value_type type = value_type::string;
    value current;
    bool writable = false;    // by a consumer the provider lets control
    std::string enumeration;  // enumeration: the names of 0, 1, .., each on a line
    std::int64_t minimum = 0, maximum = 0;  // integer, when writable: the range a write must keep to
};

class provider_tree {
public:
    using watcher = std::function<void(const path& at)>;
    void watch(watcher told) { told_ = std::move(told); }

    // A node; its parent must exist (the root's children excepted).
    void node(const path& at, const std::string& identifier, const std::string& description = "");
    // Parameters of each type; the value only is told when it changes.
    void text(const path& at, const std::string& identifier, const std::string& now, bool writable = false);
    void integer(const path& at, const std::string& identifier, std::int64_t now, bool writable = false,
                 std::int64_t minimum = 0, std::int64_t maximum = 0);
    void boolean(const path& at, const std::string& identifier, bool now, bool writable = false);
    void enumeration(const path& at, const std::string& identifier, const std::string& names, std::int64_t now,
                     bool writable = false);
    // The values of the parameters numbered 1 to now.size() under `parent`,
    // each told when it changes: for a node whose parameters stand and
    // whose values move (a display through a salvo), without a lookup each.
    // False, changing nothing, unless each is there with a value of the
    // type it has.
    bool values(const path& parent, const std::vector<value>& now);
    // The entry and everything under it; told as the entry's path.
    void remove(const path& at);

    const entry* find(const path& at) const;
    // The children of `at` (the root: the empty path), in number order.
    std::vector<path> children(const path& at) const;
    std::size_t size() const { return entries_.size(); }

    // Glow, one root element collection entry: the entry at `at` qualified,
    // its contents whole (`whole`) or its value alone (a parameter's
    // update); a path the tree does not have, a node offline. `writer`:
    // the consumer may write, so writable parameters say readWrite.
    void encode(const path& at, bool whole, bool writer, std::string& out) const;

private:
    void set(const path& at, entry next);

    std::map<path, entry> entries_;
    watcher told_;
};

// "1.2.14"
std::string showPath(const path& at);

}  // namespace quon::ember

#endif
