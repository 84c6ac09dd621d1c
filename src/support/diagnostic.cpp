/*
 * Builds printable descriptions as trees: raw text, tuples with unnamed items and records with
 * named fields, each node holding a head and a list of (field, child) pairs. compact() and
 * expanded() render the same tree on one line or indented across lines through the recursive
 * write.
 */
#include "support/diagnostic.hpp"

#include <cstdio>

namespace kavet::support {

Diag Diag::raw(std::string text) {
    Diag d;
    d.head_ = std::move(text);
    return d;
}

Diag Diag::text(std::string_view value) { return raw(quote_text(value)); }

Diag Diag::tuple(std::string name, std::vector<Diag> items) {
    Diag d;
    d.shape_ = Shape::Tuple;
    d.head_ = std::move(name);
    // Tuples reuse the record storage with empty field names, which write skips.
    for (auto& item : items) d.items_.emplace_back(std::string(), std::move(item));
    return d;
}

Diag Diag::record(std::string name, std::vector<std::pair<std::string, Diag>> fields) {
    Diag d;
    d.shape_ = Shape::Record;
    d.head_ = std::move(name);
    d.items_ = std::move(fields);
    return d;
}

// Example: a present raw("5") renders as Some(5), an absent value as None.
Diag Diag::option(std::optional<Diag> value) {
    if (!value) return raw("None");
    std::vector<Diag> items;
    items.push_back(std::move(*value));
    return tuple("Some", std::move(items));
}

std::string Diag::compact() const {
    std::string out;
    write(out, false, 0);
    return out;
}

std::string Diag::expanded() const {
    std::string out;
    write(out, true, 0);
    return out;
}

void Diag::write(std::string& out, bool pretty, int depth) const {
    out += head_;
    // A tuple or record with no items prints its head alone, e.g. tuple("X", {}) gives X.
    if (shape_ == Shape::Raw || items_.empty()) return;
    const bool record = shape_ == Shape::Record;
    if (!pretty) {
        out += record ? " { " : "(";
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i) out += ", ";
            if (record) out += items_[i].first + ": ";
            items_[i].second.write(out, false, depth);
        }
        out += record ? " }" : ")";
        return;
    }
    // Expanded form: each item goes on its own line, indented four spaces per level and followed
    // by a comma, with the closer at the parent's indent; tuple("Some", {raw("1")}) gives Some(\n
    // 1,\n).
    const std::string inner((depth + 1) * 4, ' ');
    out += record ? " {\n" : "(\n";
    for (const auto& [field, value] : items_) {
        out += inner;
        if (record) out += field + ": ";
        value.write(out, true, depth + 1);
        out += ",\n";
    }
    out += std::string(depth * 4, ' ');
    out += record ? "}" : ")";
}

std::string quote_text(std::string_view value) {
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string optional_name_form(const std::optional<std::string>& name) {
    return name ? "Some(" + quote_text(*name) + ")" : "None";
}

}  // namespace kavet::support
