/*
 * Builds installer command lines. Each program argument is first made valid UTF-8 by
 * support::utf8_lossy. It is then quoted, either with backslash-aware double quotes for the NSIS
 * installer or with doubled quotes for the MSI LAUNCHAPPARGS property. The mode's flags, fixed
 * words and installer arguments are placed around it. msi_arguments joins the quoted properties
 * with parameter_text and, when not quoting, gives the value as it is read back by
 * msi_property_value.
 */
#include "plugins/updater/quote.hpp"

#include "support/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace kavet::plugins::updater {
std::string quote_nsis_arg(std::string_view raw) {
    const std::string arg = support::utf8_lossy(raw);
    const bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
    std::string out;
    if (wrap) out += '"';
    size_t backslashes = 0;
    // Backslashes are counted and written only once the next character decides their fate. Before
    // a double quote they are doubled plus one, so a\"b becomes a\\\"b; before anything else they
    // stay as they are.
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
    const std::string arg = support::utf8_lossy(raw);
    // An empty argument becomes four double quotes, which read back as "" once the property's
    // doubled quotes are halved.
    if (arg.empty()) return "\"\"\"\"";
    // Text with neither a space nor a double quote passes through unquoted.
    if (arg.find_first_of(" \"") == std::string::npos) return arg;
    std::string escaped;
    for (char c : arg) {
        // Each double quote becomes four, which are halved to two when the property is read back.
        if (c == '"')
            escaped += "\"\"\"\"";
        else
            escaped += c;
    }
    const size_t eq = escaped.find('=');
    // An argument that starts with "-" and holds "=" keeps its name bare and quotes only the
    // value: -x=a b becomes -x=""a b"".
    if (escaped.front() == '-' && eq != std::string::npos)
        return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
    return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, std::span<const std::string> program_args,
                                        std::span<const std::string> installer_args, bool quote) {
    std::vector<std::string> args;
    if (mode == InstallMode::Quiet) args = {"/S", "/R"};
    if (mode == InstallMode::Passive) args = {"/P", "/R"};
    args.insert(args.end(), {"/UPDATE", "/ARGS"});
    for (const auto& arg : program_args) args.push_back(quote ? quote_nsis_arg(arg) : support::utf8_lossy(arg));
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    return args;
}

namespace {

// A property value as the MSI installer reads it back from PROPERTY="...": each "" stands for one ".
std::string msi_property_value(std::string_view quoted) {
    std::string value;
    for (size_t i = 0; i < quoted.size(); ++i) {
        value += quoted[i];
        if (quoted[i] == '"' && i + 1 < quoted.size() && quoted[i + 1] == '"') ++i;
    }
    return value;
}

}  // namespace

std::vector<std::string> msi_arguments(InstallMode mode, std::string_view package_path,
                                       std::span<const std::string> program_args,
                                       std::span<const std::string> installer_args, bool quote) {
    std::string path(package_path);
    if (quote && path.find(' ') != std::string::npos) path = '"' + path + '"';
    // Any mode other than BasicUi and Quiet gets "/passive".
    const char* flag = mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive";
    std::vector<std::string> args = {"/i", path, flag, "/promptrestart"};
    args.insert(args.end(), installer_args.begin(), installer_args.end());
    args.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> quoted;
    for (const auto& arg : program_args) quoted.push_back(quote_msi_property(arg));
    const std::string value = parameter_text(quoted);
    // With quote false, the value is given as it is read back: the "" pairs are halved and there
    // are no enclosing quotes, so ""a b"" becomes "a b".
    args.push_back(quote ? "LAUNCHAPPARGS=\"" + value + "\"" : "LAUNCHAPPARGS=" + msi_property_value(value));
    return args;
}

// The first element is recognised by its address, so equal strings later in the span still get
// their space.
std::string parameter_text(std::span<const std::string> args) {
    std::string text;
    for (const auto& arg : args) {
        if (&arg != args.data()) text += ' ';
        text += arg;
    }
    return text;
}

}  // namespace kavet::plugins::updater
