// The "path" facility: path arithmetic with this platform's conventions ("/" separates, a path is
// absolute when it begins with "/"; nothing touches the file system), and the usual base folders:
// the XDG folders, the user's documents and downloads, the temporary folder, the program's folder, and
// the application's own folders under them (named by the identifier; its logs under the data folder).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/facilities/args.hpp"
#include "framework/facilities/command_facility.hpp"
#include "framework/facilities/facilities.hpp"
#include "platform/system.hpp"

namespace kavet::framework {

namespace {

namespace fs = std::filesystem;

// The numbers of the page API's BaseDirectory.
enum BaseDirectory {
    // base_folder accepts exactly these numbers; any other, including those in the gaps, gives no
    // folder.
    CACHE = 2, CONFIG = 3, DATA = 4, LOCAL_DATA = 5, DOCUMENT = 6, DOWNLOAD = 7, RESOURCE = 11, TEMP = 12,
    APP_CONFIG = 13, APP_DATA = 14, APP_LOCAL_DATA = 15, APP_CACHE = 16, APP_LOG = 17, HOME = 21,
};

// An unset or empty HOME gives no folder, and every fallback under the home folder below inherits
// that.
std::optional<fs::path> home() {
    const char* value = std::getenv("HOME");
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

// $<variable> when it is an absolute path, else ~/<fallback>.
std::optional<fs::path> xdg_folder(const char* variable, const char* fallback) {
    // A value not beginning with "/" is ignored in favour of the fallback under the home folder.
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value);
    auto base = home();
    if (!base) return std::nullopt;
    return *base / fallback;
}

// A folder of the user's user-dirs.dirs ("XDG_DOWNLOAD_DIR="$HOME/Downloads""), else ~/<fallback>.
std::optional<fs::path> user_folder(std::string_view key, const char* fallback) {
    auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
    auto base = home();
    if (!base) return std::nullopt;
    // When the config folder is unknown, the stream opens an empty path, which fails, so the loop
    // reads nothing and the fallback is returned.
    std::ifstream in(config ? *config / "user-dirs.dirs" : fs::path());
    for (std::string line; std::getline(in, line);) {
        // A line must be the key, then "=", then at least two more characters;
        // "XDG_DOWNLOAD_DIRX=..." fails the "=" check.
        if (!line.starts_with(key) || line.size() < key.size() + 3 || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // "$HOME/Downloads" with HOME=/home/u becomes /home/u/Downloads by replacing the first
        // five characters; values that are neither based on $HOME nor absolute are skipped and the
        // search goes on.
        if (value.starts_with("$HOME")) return fs::path(base->string() + value.substr(5));
        if (value.starts_with("/")) return fs::path(value);
    }
    return *base / fallback;
}

std::optional<fs::path> base_folder(int directory, const std::string& identifier) {
    // DATA and LOCAL_DATA both use the platform's local data folder.
    auto data = [] { auto d = platform::local_data_dir(); return d ? std::optional(*d) : std::nullopt; };
    // Appends the application identifier to a base folder and passes on an unknown base.
    auto under = [&](std::optional<fs::path> base) { return base ? std::optional(*base / identifier) : std::nullopt; };
    switch (directory) {
        case CACHE: return xdg_folder("XDG_CACHE_HOME", ".cache");
        case CONFIG: return xdg_folder("XDG_CONFIG_HOME", ".config");
        case DATA:
        case LOCAL_DATA: return data();
        case DOCUMENT: return user_folder("XDG_DOCUMENTS_DIR", "Documents");
        case DOWNLOAD: return user_folder("XDG_DOWNLOAD_DIR", "Downloads");
        // The folder holding the running executable.
        case RESOURCE: {
            auto program = platform::executable_path();
            return program ? std::optional(program->parent_path()) : std::nullopt;
        }
        case TEMP: return platform::temp_dir();
        case APP_CONFIG: return under(xdg_folder("XDG_CONFIG_HOME", ".config"));
        case APP_DATA:
        case APP_LOCAL_DATA: return under(data());
        case APP_CACHE: return under(xdg_folder("XDG_CACHE_HOME", ".cache"));
        // The logs folder inside the application's data folder: <data>/<identifier>/logs.
        case APP_LOG: {
            auto app = under(data());
            return app ? std::optional(*app / "logs") : std::nullopt;
        }
        case HOME: return home();
        default: return std::nullopt;
    }
}

// Requires args[name] to be an array of strings and throws the same ArgumentError when it is
// missing, is not an array or holds a non-string.
std::vector<std::string> text_list(const Invoke& call, const char* name) {
    const auto& args = call.args();
    if (!args.is_object() || !args.contains(name) || !args[name].is_array())
        throw ArgumentError{std::string("invalid argument `") + name + "`: expected a list of texts"};
    std::vector<std::string> out;
    for (const auto& item : args[name]) {
        if (!item.is_string()) throw ArgumentError{std::string("invalid argument `") + name + "`: expected a list of texts"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Lexical normalisation, so "a/./b/../c" gives "a/c"; an empty path, which lexically_normal leaves
// empty, becomes ".".
std::string normal(const fs::path& path) {
    const std::string text = path.lexically_normal().string();
    return text.empty() ? "." : text;
}

// Appends with operator/=, so an absolute part replaces everything before it: ["a", "/b"] joins to
// "/b".
fs::path joined(const std::vector<std::string>& parts) {
    fs::path out;
    for (const auto& part : parts) out /= part;
    return out;
}

// The path without trailing separators, which name no component ("a/b/" -> "a/b"; "/" stays).
std::string without_trailing_separators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The last component ("a/b/" -> "b").
std::string last_component(const std::string& path) {
    return fs::path(without_trailing_separators(path)).filename().string();
}

class PathFacility : public CommandFacility {
public:
    PathFacility() : CommandFacility("path") {
        set_commands({
            {"resolve_directory", [this](Invoke& call) {
                 const auto& args = call.args();
                 if (!args.is_object() || !args.contains("directory") || !args["directory"].is_number_integer())
                     throw ArgumentError{"invalid argument `directory`: expected a base folder's number"};
                 // A number beyond every base folder's is unknown, as it is (not taken modulo 2^32).
                 const auto number = args::as_unsigned(args["directory"]);
                 // Only 0 to 21 pass the bound check and reach the int cast; the switch in
                 // base_folder turns the unlisted numbers into no folder.
                 auto base = number && *number <= uint64_t(HOME)
                                 ? base_folder(int(*number), app().context().settings.identifier)
                                 : std::nullopt;
                 if (!base) return call.reject("unknown path");
                 const auto path = text_argument(call, "path");
                 // An empty or absent path returns the base folder as it is, not normalised.
                 // Otherwise the path is appended, and an absolute path replaces the base, before
                 // normalising.
                 call.resolve(path && !path->empty() ? normal(*base / *path) : base->string());
             }},
            {"join", [](Invoke& call) { call.resolve(normal(joined(text_list(call, "paths")))); }},
            {"resolve", [](Invoke& call) {
                 std::error_code error;
                 // Relative parts are taken against the process's current folder; an absolute part
                 // anywhere discards what comes before it.
                 const fs::path here = fs::current_path(error);
                 if (error) return call.reject("the current folder is not known: " + error.message());
                 call.resolve(normal(here / joined(text_list(call, "paths"))));
             }},
            {"normalize", [](Invoke& call) { call.resolve(normal(required_text(call, "path"))); }},
            {"dirname", [](Invoke& call) {
                 // Trailing separators are dropped first, so "a/b/" gives "a" and "/x" gives "/";
                 // a bare name such as "b" has an empty parent and is rejected.
                 const fs::path parent = fs::path(without_trailing_separators(required_text(call, "path"))).parent_path();
                 if (parent.empty()) return call.reject("the path has no parent folder");
                 call.resolve(parent.string());
             }},
            {"extname", [](Invoke& call) {
                 // extension() keeps the dot, so "a/b.tar.gz" gives ".gz" and resolves "gz"; a
                 // lone "." (as in "name.") is shorter than two characters and is rejected.
                 const std::string extension = fs::path(last_component(required_text(call, "path"))).extension().string();
                 if (extension.size() < 2) return call.reject("the path has no extension");
                 call.resolve(extension.substr(1));
             }},
            {"basename", [](Invoke& call) {
                 std::string name = last_component(required_text(call, "path"));
                 if (name.empty() || name == "/") return call.reject("the path has no last component");
                 // The ext argument may come with or without its dot. It is removed only when a
                 // non-empty stem remains, so ".txt" with ext "txt" stays ".txt".
                 if (auto ext = text_argument(call, "ext"); ext && !ext->empty()) {
                     const std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
                     if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
                 }
                 call.resolve(name);
             }},
            {"is_absolute", [](Invoke& call) { call.resolve(fs::path(required_text(call, "path")).is_absolute()); }},
        });
    }
};

}  // namespace

std::unique_ptr<Plugin> make_path_facility() { return std::make_unique<PathFacility>(); }

}  // namespace kavet::framework
