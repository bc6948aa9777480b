// The command line in the program's own words, for every option of the option table:
// the names of the values in --help (FILE, DIR, N, WxH, SCENE or the words an option
// takes), one line for each mistake that names the option, says what it takes and points
// at the help of the command it belongs to, and the shell completion made from the same
// table.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace host::cli {

// The names a value is shown under. An option whose values CLI11 names (INT, UINT, FLOAT)
// is shown as N by itself; a text option is named by giving it one of these validators.
inline const std::string kFile = "FILE";
inline const std::string kDirectory = "DIR";
inline const std::string kNumber = "N";
inline const std::string kSize = "WxH";
inline const std::string kScene = "SCENE";

// A validator that names the value and refuses an empty one ("takes a file name, not ''").
CLI::Validator Value(const std::string& name);
// One of these words, in any letter case when told; named {a,b,c} and completed with them.
CLI::Validator Words(std::vector<std::string> words, bool any_case = false);
// A scene of the show by its name (intro, tunnel, parade, noise, shake, fade).
CLI::Validator Scene();
// No check, only the words the completion offers for a value named otherwise (a scene for
// --from, which takes song places and seconds too).
CLI::Validator Offers(const std::vector<std::string>& words);
// The scenes by name, in the order the show runs them.
const std::vector<std::string>& SceneNames();

// The name --help shows for an option's value, and the words it can be completed with
// (empty for a value that is not one of a list).
std::string ValueName(const CLI::Option& option);
std::vector<std::string> ValueWords(const CLI::Option& option);

// Puts the words to use on the app and all its commands: the value names in every
// --help, the one-line mistakes. Call once every option and command is added.
void UseOwnWords(CLI::App& app);

// The line the program says for a command-line mistake (the formatter UseOwnWords sets).
std::string Mistake(const CLI::App* app, const CLI::Error& error);

// The completion scripts for the app's commands and options: bash's, and zsh's (an
// autoloaded #compdef file).
std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);

}  // namespace host::cli
