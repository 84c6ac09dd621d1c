/*
 * Table-driven checks of the updater's argument quoting for its two installer argument styles, of
 * the lossy UTF-8 conversion whose replacement shows up in the quoted output, and of how
 * nsis_arguments and msi_arguments build the word lists that parameter_text joins with single
 * spaces for each install mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/updater/quote.hpp"
#include "support/utf8.hpp"

namespace kavet::plugins::updater {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// In these cases a word is wrapped in quotes when it is empty or holds a space, tab or forward
// slash, each quote is escaped with a backslash, and backslashes are doubled only where they run
// into a quote: two backslashes then a quote become four backslashes and an escaped quote, and a
// trailing backslash is doubled only when a closing quote follows it, as in C:\my dir\.
TEST(QuoteNsisArg, Table) {
    const Cases cases = {
        {"", R"("")"},
        {"plain", "plain"},
        {"a b", R"("a b")"},
        {"a\tb", "\"a\tb\""},
        {"--url=https://x.example/p", R"("--url=https://x.example/p")"},
        {"/S", R"("/S")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b)", R"(a\\\\\"b)"},
        {R"(a\\b)", R"(a\\b)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(a b\\)", R"("a b\\\\")"},
        {R"(say "hi there")", R"("say \"hi there\"")"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(quote_nsis_arg(arg), want) << arg;
}

// Words without spaces or quotes stay as they are, slashes included; otherwise the value is
// wrapped in doubled quotes with each inner quote written as four, and a word starting with a dash
// keeps its name up to the first = outside the quotes, so --a=b=c d becomes --a=""b=c d"" while
// x=a b is wrapped whole.
TEST(QuoteMsiProperty, Table) {
    const Cases cases = {
        {"", R"("""")"},
        {"plain", "plain"},
        {"--flag=value", "--flag=value"},
        {"a/b\\c", "a/b\\c"},
        {"--x=a b", R"(--x=""a b"")"},
        {"--a=b=c d", R"(--a=""b=c d"")"},
        {"a b", R"(""a b"")"},
        {"x=a b", R"(""x=a b"")"},
        {"-x y", R"(""-x y"")"},
        {R"(say "hi")", R"(""say """"hi"""""")"},
        {R"(-a="b")", R"(-a=""""""b"""""")"},
        {"a\xFF b", "\"\"a\xEF\xBF\xBD b\"\""},
    };
    for (const auto& [arg, want] : cases) EXPECT_EQ(quote_msi_property(arg), want) << arg;
}

// A lead byte with a valid but cut-short tail is one part and gives one fffd, while a byte that no
// valid sequence can follow ends its part, so each later stray byte gives its own fffd.
TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const Cases cases = {
        {"", ""},
        {"plain \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC0\x80", fffd + fffd},                      // overlong lead bytes
        {"\xE2\x82", fffd},                             // cut short: one unit
        {"\xE2\x82" "x", fffd + "x"},
        {"\xE0\x80\x80", fffd + fffd + fffd},           // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},           // an encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF0\x9F\x98", fffd},
        {"\x80" "a", fffd + "a"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(support::utf8_lossy(in), want);
        // is_valid_utf8 must hold exactly for the inputs the lossy conversion leaves unchanged.
        EXPECT_EQ(support::is_valid_utf8(in), in == want);
    }
}

// The nsis words are the mode's flags, /UPDATE /ARGS, the program arguments quoted one by one,
// then the extra arguments unquoted, so /D=C:\Apps keeps its slash bare; the msi words put the
// extra arguments after /i, the path, the mode flag and /promptrestart, and join the program
// arguments into one quoted LAUNCHAPPARGS value, empty when there are none.
TEST(InstallerArguments, ParameterTextOfEveryMode) {
    const std::vector<std::string> none;
    const std::vector<std::string> program = {"--x=a b", "/flag", "plain"};
    const std::vector<std::string> extra = {"/D=C:\\Apps", "KEY=v"};
    struct Case {
        InstallMode mode;
        std::string nsis_bare, nsis_full, msi_bare, msi_full;
    };
    const std::vector<Case> cases = {
        {InstallMode::BasicUi, "/UPDATE /ARGS",
         R"(/UPDATE /ARGS "--x=a b" "/flag" plain /D=C:\Apps KEY=v)",
         R"(/i C:\t\K.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
         R"(/i C:\t\K.msi /qb+ /promptrestart /D=C:\Apps KEY=v AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" /flag plain")"},
        {InstallMode::Quiet, "/S /R /UPDATE /ARGS",
         R"(/S /R /UPDATE /ARGS "--x=a b" "/flag" plain /D=C:\Apps KEY=v)",
         R"(/i C:\t\K.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
         R"(/i C:\t\K.msi /quiet /promptrestart /D=C:\Apps KEY=v AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" /flag plain")"},
        {InstallMode::Passive, "/P /R /UPDATE /ARGS",
         R"(/P /R /UPDATE /ARGS "--x=a b" "/flag" plain /D=C:\Apps KEY=v)",
         R"(/i C:\t\K.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")",
         R"(/i C:\t\K.msi /passive /promptrestart /D=C:\Apps KEY=v AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"" /flag plain")"},
    };
    const std::string msi = R"(C:\t\K.msi)";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(install_mode_name(c.mode)));
        EXPECT_EQ(parameter_text(nsis_arguments(c.mode, none, none)), c.nsis_bare);
        EXPECT_EQ(parameter_text(nsis_arguments(c.mode, program, extra)), c.nsis_full);
        EXPECT_EQ(parameter_text(msi_arguments(c.mode, msi, none, none)), c.msi_bare);
        EXPECT_EQ(parameter_text(msi_arguments(c.mode, msi, program, extra)), c.msi_full);
    }
}

TEST(InstallerArguments, MsiPackagePathWithASpaceIsQuoted) {
    const auto args = msi_arguments(InstallMode::Passive, R"(C:\Users\A B\Temp\K.msi)", {}, {});
    // quote defaults to true, so a path with a space comes back wrapped in quotes; with
    // quote=false every word comes back raw.
    EXPECT_EQ(args.at(1), R"("C:\Users\A B\Temp\K.msi")");
    // The word the installer reads back is the path itself.
    const auto words = msi_arguments(InstallMode::Passive, "/tmp/A B/K.msi", {}, {}, /*quote=*/false);
    EXPECT_EQ(words, (std::vector<std::string>{"/i", "/tmp/A B/K.msi", "/passive", "/promptrestart",
                                               "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS="}));
    // An empty list gives empty text, and an empty word still keeps its place between separators,
    // giving two spaces.
    EXPECT_EQ(parameter_text(std::vector<std::string>{}), "");
    EXPECT_EQ(parameter_text(std::vector<std::string>{"a", "", "b"}), "a  b");
}

}  // namespace
}  // namespace kavet::plugins::updater
