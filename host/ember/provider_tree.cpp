#include "quon/ember/provider_tree.h"

#include <algorithm>

#include "quon/routers/emberplus/emberplus_glow.h"

namespace quon::ember {

namespace ber = routers::ber;

namespace {

constexpr std::int64_t access_read = 1;
constexpr std::int64_t access_read_write = 3;

std::string field(int tag, const std::string& content) { return ber::wrap(ber::context(tag), content); }

std::string valueBer(const value& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return ber::integer(*n);
    if (const auto* b = std::get_if<bool>(&v)) return ber::boolean(*b);
    return ber::utf8(std::get<std::string>(v));
}

}  // namespace

std::string showPath(const path& at) { return routers::glow::showPath(at); }

void provider_tree::set(const path& at, entry next) {
    const auto [found, added] = entries_.try_emplace(at, next);
    if (!added) {
        entry& now = found->second;
        if (now.node == next.node && now.identifier == next.identifier && now.description == next.description &&
            now.type == next.type && now.current == next.current && now.writable == next.writable &&
            now.enumeration == next.enumeration && now.minimum == next.minimum && now.maximum == next.maximum)
            return;
        now = std::move(next);
    }
    if (told_) told_(at);
}

void provider_tree::node(const path& at, const std::string& identifier, const std::string& description) {
    entry e;
    e.identifier = identifier;
    e.description = description;
    set(at, std::move(e));
}

void provider_tree::text(const path& at, const std::string& identifier, const std::string& now, bool writable) {
    entry e;
    e.node = false;
    e.identifier = identifier;
    e.type = value_type::string;
    e.current = now;
    e.writable = writable;
    set(at, std::move(e));
}

void provider_tree::integer(const path& at, const std::string& identifier, std::int64_t now, bool writable,
                            std::int64_t minimum, std::int64_t maximum) {
    entry e;
    e.node = false;
    e.identifier = identifier;
    e.type = value_type::integer;
    e.current = now;
    e.writable = writable;
    e.minimum = minimum;
    e.maximum = maximum;
    set(at, std::move(e));
}

void provider_tree::boolean(const path& at, const std::string& identifier, bool now, bool writable) {
    entry e;
    e.node = false;
    e.identifier = identifier;
    e.type = value_type::boolean;
    e.current = now;
    e.writable = writable;
    set(at, std::move(e));
}

void provider_tree::enumeration(const path& at, const std::string& identifier, const std::string& names,
                                std::int64_t now, bool writable) {
    entry e;
    e.node = false;
    e.identifier = identifier;
    e.type = value_type::enumeration;
    e.enumeration = names;
    e.current = now;
    e.writable = writable;
    set(at, std::move(e));
}

void provider_tree::remove(const path& at) {
    auto first = entries_.find(at);
    if (first == entries_.end()) return;
    auto last = first;
    while (last != entries_.end() && last->first.size() >= at.size() &&
           std::equal(at.begin(), at.end(), last->first.begin()))
        ++last;
    entries_.erase(first, last);
    if (told_) told_(at);
}

bool provider_tree::values(const path& parent, const std::vector<value>& now) {
    path first = parent;
    first.push_back(1);
    auto it = entries_.lower_bound(first);
    std::vector<std::map<path, entry>::iterator> found;
    found.reserve(now.size());
    for (std::size_t i = 0; i < now.size(); ++i, ++it) {
        if (it == entries_.end() || it->first.size() != first.size() || it->first.back() != i + 1 ||
            !std::equal(parent.begin(), parent.end(), it->first.begin()) || it->second.node ||
            it->second.current.index() != now[i].index())
            return false;
        found.push_back(it);
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (found[i]->second.current == now[i]) continue;
        found[i]->second.current = now[i];
        if (told_) told_(found[i]->first);
    }
    return true;
}

const entry* provider_tree::find(const path& at) const {
    const auto found = entries_.find(at);
    return found == entries_.end() ? nullptr : &found->second;
}

std::vector<path> provider_tree::children(const path& at) const {
    std::vector<path> out;
    // Every descendant sorts after `at` and before its next sibling; the
    // children are those one longer.
    for (auto it = entries_.upper_bound(at); it != entries_.end(); ++it) {
        const path& p = it->first;
        if (p.size() <= at.size() || !std::equal(at.begin(), at.end(), p.begin())) break;
        if (p.size() == at.size() + 1) out.push_back(p);
    }
    return out;
}

void provider_tree::encode(const path& at, bool whole, bool writer, std::string& out) const {
    const entry* e = find(at);
    std::string contents;
    if (!e) {
        contents = field(3, ber::boolean(false));
        out += ber::wrap(ber::context(0),
                         ber::wrap(ber::application(10), field(0, ber::relativeOid(at)) +
                                                             field(1, ber::wrap(ber::set, contents))));
        return;
    }
    if (e->node) {
        contents = field(0, ber::utf8(e->identifier));
        if (!e->description.empty()) contents += field(1, ber::utf8(e->description));
        out += ber::wrap(ber::context(0),
                         ber::wrap(ber::application(10), field(0, ber::relativeOid(at)) +
                                                             field(1, ber::wrap(ber::set, contents))));
        return;
    }
    if (whole) {
        contents = field(0, ber::utf8(e->identifier));
        if (!e->description.empty()) contents += field(1, ber::utf8(e->description));
    }
    contents += field(2, valueBer(e->current));
    if (whole) {
        const bool range = e->writable && e->type == value_type::integer && e->minimum < e->maximum;
        if (range) contents += field(3, ber::integer(e->minimum)) + field(4, ber::integer(e->maximum));
        contents += field(5, ber::integer(e->writable && writer ? access_read_write : access_read));
        if (e->type == value_type::enumeration) contents += field(7, ber::utf8(e->enumeration));
        contents += field(13, ber::integer(static_cast<std::int64_t>(e->type)));
    }
    out += ber::wrap(ber::context(0), ber::wrap(ber::application(9), field(0, ber::relativeOid(at)) +
                                                                         field(1, ber::wrap(ber::set, contents))));
}

}  // namespace quon::ember
