#include "plugins/updater/quote.hpp"

#include <cstddef>
#include <cstdint>

namespace kavet::plugins::updater {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 with `valid_prefix` set to the length of the
// longest prefix that could still have become one (at least 1): the unit one U+FFFD replaces.
size_t utf8_sequence(std::string_view s, size_t pos, size_t& valid_prefix) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(pos);
    valid_prefix = 1;
    if (lead < 0x80) return 1;
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < need; ++i) {
        if (pos + i >= s.size()) return 0;
        const uint8_t b = byte(pos + i);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        valid_prefix = i + 1;
    }
    return need;
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (size_t pos = 0, prefix = 0; pos < text.size();) {
        const size_t n = utf8_sequence(text, pos, prefix);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0, prefix = 0; pos < text.size();) {
        const size_t n = utf8_sequence(text, pos, prefix);
        if (n == 0) {
            out += REPLACEMENT;
            pos += prefix;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::string quote_nsis_arg(std::string_view raw) {
    const std::string arg = utf8_lossy(raw);
    const bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
    std::string out;
    if (wrap) out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            backslashes = 0;
        } else {
            out.append(backslashes, '\\');
            backslashes = 0;
        }
        if (c != '\\') out += c;
    }
    if (wrap) {
        out.append(backslashes * 2, '\\');
        out += '"';
    } else {
        out.append(backslashes, '\\');
    }
    return out;
}

std::string quote_msi_property(std::string_view raw) {
    const std::string arg = utf8_lossy(raw);
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    std::string escaped;
    for (char c : arg) {
        if (c == '"')
            escaped += "\"\"\"\"";
        else
            escaped += c;
    }
    const size_t eq = escaped.find('=');
    if (escaped.front() == '-' && eq != std::string::npos)
        return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> program_args,
                                        std::span<const std::string> installer_args) {
    std::vector<std::string> args;
    if (mode == InstallMode::Quiet) args = {"/S", "/R"};
    if (mode == InstallMode::Passive) args = {"/P", "/R"};
    args.insert(args.end(), {"/UPDATE", "/ARGS"});
    for (const auto& arg : program_args) args.push_back(quote_nsis_arg(arg));
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    return args;
}

std::vector<std::string> msi_arguments(InstallMode mode, std::string_view package_path,
                                       std::span<const std::string> program_args,
                                       std::span<const std::string> installer_args) {
    std::string path(package_path);
    if (path.find(' ') != std::string::npos) path = '"' + path + '"';
    const char* flag = mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive";
    std::vector<std::string> args = {"/i", path, flag, "/promptrestart"};
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    args.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> quoted;
    for (const auto& arg : program_args) quoted.push_back(quote_msi_property(arg));
    args.push_back("LAUNCHAPPARGS=\"" + parameter_text(quoted) + "\"");
    return args;
}

std::string parameter_text(std::span<const std::string> args) {
    std::string text;
    for (const auto& arg : args) {
        if (&arg != args.data()) text += ' ';
        text += arg;
    }
    return text;
}

}  // namespace kavet::plugins::updater
