// The diagnostic (debug) form of values: a small tree that prints compact ("Name(a, b)") or
// expanded (one inner value per line, four blanks per level), the form error records are logged in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavet::support {

class Diag {
public:
    // A bare name or an already formatted scalar (numbers, kind names): printed as it stands.
    static Diag raw(std::string text);
    // A text value: printed in double quotes with backslash escapes.
    static Diag text(std::string_view value);
    // Name(items...), printed as the bare name when there are no items.
    static Diag tuple(std::string name, std::vector<Diag> items);
    // Name { field: value, ... }, printed as the bare name when there are no fields.
    static Diag record(std::string name, std::vector<std::pair<std::string, Diag>> fields);
    // Some(value) or None.
    static Diag option(std::optional<Diag> value);

    std::string compact() const;
    std::string expanded() const;

private:
    enum class Shape { Raw, Tuple, Record };
    void write(std::string& out, bool pretty, int depth) const;

    Shape shape_ = Shape::Raw;
    std::string head_;
    std::vector<std::pair<std::string, Diag>> items_;  // field names empty for tuples
};

// A text in double quotes with the escapes of the diagnostic form (\\, \", \n, \r, \t, \0, \u{..}).
std::string quote_text(std::string_view value);

// The name form of an optional display name: Some("...") with escapes, or None.
std::string optional_name_form(const std::optional<std::string>& name);

}  // namespace kavet::support
