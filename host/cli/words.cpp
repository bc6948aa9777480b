// The command line's words: value names, mistakes and completion, all read off the one
// option table, so that an option added anywhere gets them without more code.
#include "host/cli/words.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <sstream>

#include "show/scene_ends.h"

namespace host::cli {

namespace {

// "a, b or c", or with "and".
std::string Listed(const std::vector<std::string>& words, const std::string& last) {
  // The separator goes before a word, so one word stands alone and an empty list gives an empty
  // text. With "or", the words L, I, T, enter become "L, I, T or enter".
  std::string out;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += k + 1 == words.size() ? " " + last + " " : ", ";
    out += words[k];
  }
  return out;
}

std::string OrList(const std::vector<std::string>& words) { return Listed(words, "or"); }

// An option's validators: CLI11 gives them only one by one, and throws past the last.
std::vector<const CLI::Validator*> Validators(const CLI::Option& option) {
  std::vector<const CLI::Validator*> all;
  // The cast is there only to call get_validator; nothing is changed through it. The loop has no
  // bound of its own and ends by the exception.
  CLI::Option& o = const_cast<CLI::Option&>(option);
  for (int k = 0;; ++k) {
    try {
      all.push_back(o.get_validator(k));
    } catch (const CLI::OptionNotFound&) {
      return all;
    }
  }
}

// Takes off the first and last character without looking at them, so the text must come with its
// braces: "{sharp,nearest}" gives sharp and nearest. Empty words are dropped. A comma separates,
// so no word may contain one.
std::vector<std::string> SplitWords(const std::string& braced) {
  std::vector<std::string> words;
  std::string inner = braced.substr(1, braced.size() - 2), word;
  std::istringstream in(inner);
  while (std::getline(in, word, ',')) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// Tells the names that stand for a kind of value from other validator names. A braced list needs
// something between its braces, and a name that starts with the offers mark does not count, so
// ValueName passes over it.
bool Named(const std::string& name) {
  return name == kFile || name == kDirectory || name == kNumber || name == kSize || name == kScene ||
         (name.size() > 2 && name.front() == '{' && name.back() == '}');
}

// The type CLI11 gave the option's value: TEXT, INT, UINT, FLOAT...
std::string RawType(const CLI::Option& option) {
  // CLI11 puts a colon and the validators' descriptions after the type: "INT:INT in [1 - 16]"
  // gives INT. Without a colon, find returns npos and the whole text is kept.
  const std::string full = option.get_type_name();
  return full.substr(0, full.find(':'));
}

// What a value is, in words: "a file name", "L, I, T or enter"; type is CLI11's (INT...).
std::string Phrase(const std::string& name, const std::string& type) {
  if (name == kFile) return "a file name";
  if (name == kDirectory) return "a directory";
  if (name == kSize) return "a size WIDTHxHEIGHT";
  if (name == kScene) return "a scene: " + OrList(SceneNames());
  // The type matters for numbers alone: help shows one name for them, while a mistake can still
  // say whether a sign or a fraction is allowed.
  if (name == kNumber) {
    if (type == "UINT") return "a whole number, 0 or more";
    if (type == "INT") return "a whole number";
    return "a number";
  }
  if (name.size() > 2 && name.front() == '{') return OrList(SplitWords(name));
  // The overload below recognises this fallback by its opening words "a value (", so the two must
  // change together.
  return "a value (" + name + ")";
}

// A value named by the option alone (WHERE, PORT) is said with the option's description.
std::string Phrase(const CLI::Option& option) {
  const std::string name = ValueName(option);
  std::string phrase = Phrase(name, RawType(option));
  // The fallback says too little, so the description takes its place with a small first letter:
  // PORT becomes "PORT (base port of the sound card: ...)". The description is known not to be
  // empty before its first letter is touched.
  if (phrase.rfind("a value (", 0) == 0 && !option.get_description().empty()) {
    std::string about = option.get_description();
    about[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(about[0])));
    phrase = name + " (" + about + ")";
  }
  return phrase;
}

// The optimal string alignment distance: a swap of two letters is one mistake, as in "plya".
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i letters of a and the first j of b. The first row
  // and column are the cost of building a word from nothing, or of deleting it.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "plya" and "play" at i = j = 4 the last two letters are crossed, so the cost is
      // d[2][2] + 1 = 1, where plain replacement would give 2. The guards on i and j keep the
      // indexes from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The candidate nearest to the word when it is near enough to be a slip, else empty.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 3;  // at most two slips, and one in three letters
  for (const std::string& candidate : candidates) {
    const size_t distance = Distance(word, candidate);
    // One slip needs a word of three letters and two slips need six: "plya" with distance 1 passes
    // as 3 <= 4, while two slips in five letters fail as 6 > 5. The dashes of an option count as
    // letters. The comparison is strict, so among equals the first candidate stays.
    if (distance < best_distance && 3 * distance <= word.size()) best = candidate, best_distance = distance;
  }
  return best;
}

// Whether an option takes a value (a flag takes none).
bool TakesValue(const CLI::Option& option) {
  // Either zero is enough to make it a flag: no room for a value in the type, or no value
  // expected.
  return option.get_type_size() != 0 && option.get_expected_max() != 0;
}

// The options shown to users: every one but the hidden.
std::vector<const CLI::Option*> Shown(const CLI::App& app) {
  // An option is hidden by an empty group, as --completion is. Help suggestions and both
  // completion scripts draw on this list, so a hidden option is not offered by them.
  return app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); });
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* a) { return !a->get_group().empty(); });
}

// Searches the hidden options too, unlike Shown, since a mistake can concern one of them. The
// first test is for the name as CLI11 writes it in its errors, the second for any other spelling
// of the option. Null when the command has no such option.
const CLI::Option* FindOption(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_name() == name || option->check_name(name)) return option;
  }
  return nullptr;
}

// The long (or else short) option names of a command, as typed.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : Shown(app)) {
    // CLI11 stores the names without dashes, so they are put back here.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The value names in --help.
class OwnFormatter : public CLI::Formatter {
 public:
  // A flag's names without the value CLI11 keeps in them ("--no-osd{false}" for a flag
  // that sets false).
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    // After an erase the rest of the text has moved up to open, so the search goes on from there.
    // A brace that is not closed ends the loop with the text left as it is.
    for (size_t open = name.find('{'); open != std::string::npos; open = name.find('{', open)) {
      const size_t close = name.find('}', open);
      if (close == std::string::npos) break;
      name.erase(open, close - open + 1);
    }
    return name;
  }
  // Replaces what CLI11 prints after an option's name: the value's name from ValueName, so that
  // help, mistakes and completion agree on it. A flag gets no value, but still its "with" and "not
  // with" notes.
  std::string make_option_opts(const CLI::Option* option) const override {
    std::ostringstream out;
    if (TakesValue(*option)) {
      out << " " << ValueName(*option);
      if (!option->get_default_str().empty()) out << "=" << option->get_default_str();
      // This maximum marks an option that takes any number of values, such as the module files of
      // play.
      if (option->get_expected_max() == CLI::detail::expected_max_vector_size) out << " ...";
      if (option->get_required()) out << " REQUIRED";
    }
    for (const CLI::Option* need : option->get_needs()) out << " (with " << need->get_name() << ")";
    for (const CLI::Option* other : option->get_excludes()) out << " (not with " << other->get_name() << ")";
    return out.str();
  }
};

// In CLI11 a subcommand takes over its parent's formatter when it is created, so setting it on the
// program alone would miss the commands that exist already. The filter lets hidden ones through
// too, and all share one formatter.
void DressCommands(CLI::App& app, const std::shared_ptr<OwnFormatter>& formatter) {
  app.formatter(formatter);
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    DressCommands(*command, formatter);
  }
}

// A word the shell takes as it is in a bash script.
std::string Quoted(const std::string& word) {
  // Nothing is special to the shell inside single quotes but the quote itself, which has to close
  // the text, stand escaped, and open it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The case arms of one command: what its options' values complete with.
void ValueArms(const CLI::App& app, std::ostream& out) {
  // The arms match the word before the cursor. For --scaling the line is "--scaling) _quaxel_words
  // 'sharp integer nearest'; return ;;", where the return keeps the option names and commands from
  // being offered in place of a value. Flags have no value to complete, and positional values are
  // handled by the caller.
  for (const CLI::Option* option : Shown(app)) {
    if (!TakesValue(*option) || !option->nonpositional()) continue;
    std::string names;
    for (const std::string& name : option->get_lnames()) names += (names.empty() ? "" : "|") + ("--" + name);
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "" : "|") + ("-" + name);
    out << "      " << names << ") ";
    const std::string value = ValueName(*option);
    const std::vector<std::string> words = ValueWords(*option);
    if (value == kFile) {
      out << "_quaxel_files -f";
    } else if (value == kDirectory) {
      out << "_quaxel_files -d";
    } else if (!words.empty()) {
      // compgen splits the list at spaces, so a word with a space in it would be offered as two.
      std::string list;
      for (const std::string& word : words) list += (list.empty() ? "" : " ") + word;
      out << "_quaxel_words " << Quoted(list);
    } else {
      out << "COMPREPLY=()";  // a number or a size: nothing to offer
    }
    out << "; return ;;\n";
  }
}

}  // namespace

// Refuses only an empty text; whether a file exists or a number parses is left to others. Its main
// use is the name it carries, which ValueName finds again for help, mistakes and completion. The
// description stays empty so that CLI11 adds nothing to the type name.
CLI::Validator Value(const std::string& name) {
  return CLI::Validator(
      [name](std::string& text) {
        // TEXT is neither of the integer types, so an empty number is told "takes a number, not
        // ''" whatever the option's own type.
        return text.empty() ? "takes " + Phrase(name, "TEXT") + ", not ''" : std::string();
      },
      "", name);
}

// The words are checked by the lambda and also written into the validator's name, as
// "{L,I,T,enter}", from which ValueWords reads them back. The text passes on as typed: with
// any_case an "l" stays small, so whoever reads the option must accept both cases, as ParseSpeed
// does.
CLI::Validator Words(std::vector<std::string> words, bool any_case) {
  std::string name = "{";
  for (const std::string& word : words) name += (name.size() > 1 ? "," : "") + word;
  name += "}";
  return CLI::Validator(
      [words, any_case](std::string& text) {
        auto same = [&](const std::string& word) {
          if (!any_case) return word == text;
          // The sizes must be compared first: std::equal reads as many letters of the text as the
          // word has, and would run past a shorter one.
          return word.size() == text.size() &&
                 std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                 });
        };
        if (std::any_of(words.begin(), words.end(), same)) return std::string();
        return "takes " + OrList(words) + ", not '" + text + "'";
      },
      "", name);
}

// The words ride in the validator's name, after this mark.
const std::string kOffers = "offers:";

// Accepts any text and exists for its name, "offers:{intro,tunnel,...}". It suits options such as
// --from, which take a scene but other forms too: the words are completed, while the real check is
// another validator on the same option.
CLI::Validator Offers(const std::vector<std::string>& words) {
  std::string name = kOffers + "{";
  for (const std::string& word : words) name += (name.size() > kOffers.size() + 1 ? "," : "") + word;
  return CLI::Validator([](std::string&) { return std::string(); }, "", name + "}");
}

const std::vector<std::string>& SceneNames() {
  // Built once, at the first call, and kept for the life of the program, so the reference stays
  // good. The names come from the show's own table, so a scene added there appears in the messages
  // and completions too.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const show::SceneEnd& end : show::kSceneEnds) all.emplace_back(end.Scene);
    all.emplace_back("fade");  // the closing fade, which ends by itself
    return all;
  }();
  return names;
}

// The check of Words under another name: help then shows the short scene name instead of the whole
// list. Phrase and ValueWords have a case for that name to get the list back.
CLI::Validator Scene() {
  CLI::Validator scene = Words(SceneNames());
  scene.name(kScene);
  return scene;
}

// Looks in three places, the most exact first: a validator's name, a braced list inside the type
// name, then the type itself. Where an option has several validators, the first with a known name
// wins.
std::string ValueName(const CLI::Option& option) {
  for (const CLI::Validator* v : Validators(option)) {
    if (Named(v->get_name())) return v->get_name();
  }
  // CLI11's own list of words (IsMember) shows as {a,b,c} after the type.
  const std::string full = option.get_type_name();
  // Walks the parts between colons: "TEXT:{a,b}" gives "{a,b}". At the last part end is npos,
  // which substr takes as the rest of the text.
  for (size_t at = full.find(':'); at != std::string::npos; at = full.find(':', at + 1)) {
    const size_t end = full.find(':', at + 1);
    const std::string part = full.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    if (Named(part) && part.front() == '{') return part;
  }
  const std::string type = RawType(option);
  // The number types share one name in help. Phrase gets the difference back by asking RawType.
  if (type == "INT" || type == "UINT" || type == "FLOAT" || type == "NUMBER") return kNumber;
  return type;
}

std::vector<std::string> ValueWords(const CLI::Option& option) {
  // The offered words come first, as such an option's value name (WHERE) says nothing of them. An
  // empty result means a free value.
  for (const CLI::Validator* v : Validators(option)) {
    if (v->get_name().rfind(kOffers, 0) == 0) return SplitWords(v->get_name().substr(kOffers.size()));
  }
  const std::string name = ValueName(option);
  if (name == kScene) return SceneNames();
  if (name.size() > 2 && name.front() == '{') return SplitWords(name);
  return {};
}

// Call it after the commands have been added, since DressCommands reaches only those that exist by
// then. The message function is set on the program itself, whose exit call in Main prints what
// Mistake returns.
void UseOwnWords(CLI::App& app) {
  DressCommands(app, std::make_shared<OwnFormatter>());
  app.failure_message(Mistake);
}

// Rewrites a parser error as one line that ends with where to find help. CLI11 gives the details
// only as English text, so they are taken out with patterns that must match the whole of it. A
// wording that no pattern knows falls through to the end, where it is passed on, so a change in
// CLI11 costs the better wording but not the message.
std::string Mistake(const CLI::App* app, const CLI::Error& error) {
  // The command in effect: the deepest one the command line chose.
  const CLI::App* command = app;
  for (std::vector<CLI::App*> chosen = app->get_subcommands(); !chosen.empty();
       chosen = chosen.front()->get_subcommands()) {
    command = chosen.front();
  }
  // Names the command as typed, "quaxel play", so that the help it points to is that command's
  // own.
  std::string who = app->get_name();
  if (command != app) who += " " + command->get_name();
  const std::string help = " (see " + who + " --help)\n";
  // The kind of mistake by its class: CLI11 names some errors after the command instead.
  const std::string what = error.what();
  const std::string kind = dynamic_cast<const CLI::ExtrasError*>(&error) ? "ExtrasError" : error.get_name();
  std::smatch m;
  // A positional value has a name the user did not type, such as "files", so it is called by the
  // value name that help shows. Options, and names not found, are said as they are.
  auto option_said = [&](const std::string& name) -> std::string {
    const CLI::Option* option = FindOption(*command, name);
    if (option == nullptr) return name;
    return option->get_positional() && !option->nonpositional() ? ValueName(*option) : name;
  };
  auto phrase = [&](const std::string& name) {
    const CLI::Option* option = FindOption(*command, name);
    return option ? Phrase(*option) : std::string("a value");
  };

  if (kind == "ConversionError") {
    // "Could not convert: --seed = abc" under play becomes "quaxel play: --seed takes a whole
    // number, 0 or more, not 'abc'".
    if (std::regex_match(what, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
      return who + ": " + option_said(m[1]) + " takes " + phrase(m[1]) + ", not '" + m[2].str() + "'" + help;
    }
    if (std::regex_match(what, m, std::regex("(\\S+): too many inputs for a flag")) ||
        std::regex_match(what, m, std::regex("(\\S+) accepts only true or false.*"))) {
      return who + ": " + m[1].str() + " takes no value" + help;
    }
  } else if (kind == "ArgumentMismatch") {
    // The option stands at the end of the line without its value. The count and type in CLI11's
    // text give way to the phrase: --wav "needs a file name".
    if (std::regex_match(what, m, std::regex("(\\S+): \\d+ required .* missing"))) {
      return who + ": " + option_said(m[1]) + " needs " + phrase(m[1]) + help;
    }
    if (std::regex_match(what, m, std::regex("(\\S+): At Most \\d+ required but received \\d+"))) {
      return who + ": " + option_said(m[1]) + " is given more than once; it takes one value" + help;
    }
  } else if (kind == "RequiredError") {
    if (std::regex_match(what, m, std::regex("(\\S+) is required"))) {
      const CLI::Option* option = FindOption(*command, m[1]);
      std::string about;
      if (option != nullptr && !option->get_description().empty()) {
        // The description follows as an explanation, with a small first letter: for play's files
        // it ends in ", the module files".
        about = option->get_description();
        about[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(about[0])));
        about = ", " + about;
      }
      return who + ": needs " + option_said(m[1]) + about + help;
    }
  } else if (kind == "ExtrasError") {
    // CLI11 lists the words it did not expect last first.
    std::string word;
    if (std::regex_match(what, m, std::regex("The following arguments? (?:was|were) not expected: (.*)"))) {
      const std::string list = m[1];
      // The word after the last space is thus the first one the user got wrong: "b a" gives a.
      // With a single word rfind returns npos, and adding 1 wraps to 0, which takes the whole
      // list.
      word = list.substr(list.rfind(' ') + 1);
    }
    // A lone "-" is a word, not an option, and goes on to the cases below.
    if (!word.empty() && word[0] == '-' && word.size() > 1) {
      // A value joined on is cut off before the lookup, so --sped=L is searched as --sped.
      const std::string name = word.substr(0, word.find('='));
      // The demo's own option after a command: said where it belongs.
      if (command != app && FindOption(*app, name) != nullptr && name != "--help" && name != "-h") {
        return who + ": " + name + " is an option of " + app->get_name() + " itself, not of " +
               command->get_name() + help;
      }
      const std::string near = Nearest(name, OptionNames(*command));
      return who + ": no option " + name + (near.empty() ? "" : "; did you mean " + near + "?") + help;
    }
    std::vector<std::string> names;
    for (const CLI::App* sub : Commands(*command)) names.push_back(sub->get_name());
    // A stray word is a mistyped command only where commands exist and no positional value could
    // have been meant. "quaxel plya" gets "did you mean play?"; a word near none of them gets the
    // list, "play, inspect and check".
    if (!word.empty() && !names.empty() && command->get_options([](const CLI::Option* o) {
                                              return o->get_positional() && !o->nonpositional();
                                            }).empty()) {
      const std::string near = Nearest(word, names);
      return who + ": no command '" + word + "'; " +
             (near.empty() ? "the commands are " + Listed(names, "and") : "did you mean " + near + "?") + help;
    }
    if (!word.empty()) return who + ": unexpected argument '" + word + "'" + help;
  } else if (kind == "ValidationError") {
    if (std::regex_match(what, m, std::regex("(\\S+): (.*)"))) {
      const std::string name = m[1], why = m[2];
      std::smatch r;
      // The text of a range check: "Value 20 not in range 1 to 16" is said as "from 1 to 16, not
      // '20'" after the option and its kind of value. It must be tried before the general case,
      // which would pass on CLI11's words.
      if (std::regex_match(why, r, std::regex("Value (.*) not in range (.*) to (.*)"))) {
        return who + ": " + option_said(name) + " takes " + phrase(name) + " from " + r[2].str() + " to " +
               r[3].str() + ", not '" + r[1].str() + "'" + help;
      }
      if (std::regex_match(why, r, std::regex("(.*) not in \\{(.*)\\}"))) {
        return who + ": " + option_said(name) + " takes " + phrase(name) + ", not '" + r[1].str() + "'" + help;
      }
      // A check's own words: "takes ..." follow the option's name, and a line that names
      // the option itself stands alone.
      if (why.find(name) != std::string::npos) return who + ": " + why + help;
      // The checks written for this program start with "takes ", so --fps gives "--fps takes a
      // number from 1 to 1000, not '0'". Other reasons are set off by a colon.
      return who + ": " + option_said(name) + (why.rfind("takes ", 0) == 0 ? " " : ": ") + why + help;
    }
  } else if (kind == "RequiresError") {
    if (std::regex_match(what, m, std::regex("(\\S+) requires (\\S+)"))) {
      return who + ": " + m[1].str() + " needs " + m[2].str() + " too" + help;
    }
  } else if (kind == "ExcludesError") {
    if (std::regex_match(what, m, std::regex("(\\S+) excludes (\\S+)"))) {
      return who + ": " + m[1].str() + " and " + m[2].str() + " cannot be given together" + help;
    }
  }
  // Anything else in the parser's words, on one line.
  std::string line = what;
  // A dot in the patterns does not match a line break, so a value that holds one ends up here; the
  // breaks become spaces to keep the message on one line.
  std::replace(line.begin(), line.end(), '\n', ' ');
  return who + ": " + line + help;
}

// Writes a script that finds the command in effect, then chooses by the word before the cursor.
// File names are split at line breaks alone, so that one with spaces stays whole, while word lists
// are split at spaces. Bash makes the '=' of --option=value a word of its own, so the script steps
// back over it to find the option.
std::string BashCompletion(const CLI::App& app) {
  const std::string name = app.get_name();
  std::ostringstream out;
  out << "# bash completion for " << name << ", made by `" << name
      << " --completion bash` from its option table.\n"
         "_quaxel_words() { COMPREPLY=($(compgen -W \"$1\" -- \"$cur\")); }\n"
         "_quaxel_files() {\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY=($(compgen " "$1" " -- \"$cur\"))\n"
         "}\n"
         "_quaxel() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev= i command=\n"
         "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  # --option=value: bash splits at the '='.\n"
         "  if [[ $cur == = ]]; then cur=; elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
         "    prev=${COMP_WORDS[COMP_CWORD-2]}\n"
         "  fi\n"
         "  # The command in effect: the first word that names one, past the values of options.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n";
  // The program's own options that take a value, as one case pattern. The script has to step over
  // their values, or the play in "--data play" would be taken for the command.
  std::string value_options;
  for (const CLI::Option* option : Shown(app)) {
    if (!TakesValue(*option) || !option->nonpositional()) continue;
    for (const std::string& l : option->get_lnames()) value_options += (value_options.empty() ? "" : "|") + ("--" + l);
    for (const std::string& s : option->get_snames()) value_options += (value_options.empty() ? "" : "|") + ("-" + s);
  }
  if (!value_options.empty()) {
    // With "--speed = L play" and i at 1, the '=' moves i to 2, the value to 3, and the loop's own
    // step to 4, where play stands. Without the '=' the first move is left out.
    out << "      " << value_options << ") [[ ${COMP_WORDS[i+1]} == = ]] && ((i++)); ((i++)) ;;\n";
  }
  std::string command_names;
  for (const CLI::App* command : Commands(app)) command_names += (command_names.empty() ? "" : "|") + command->get_name();
  if (!command_names.empty()) {
    out << "      " << command_names << ") command=${COMP_WORDS[i]}; break ;;\n";
  }
  out << "    esac\n"
         "  done\n"
         "  case $command in\n";
  // Writes one command's arm, in the order the script tries things: a value for the option before
  // the cursor, option names when the word starts with a dash, then what may stand alone. Every
  // way out must write exactly one closing ";;".
  auto arm = [&](const CLI::App& of, const std::string& label, const std::vector<std::string>& subcommands) {
    out << "  " << label << ")\n"
        << "    case $prev in\n";
    ValueArms(of, out);
    out << "    esac\n";
    std::string options;
    for (const std::string& option : OptionNames(of)) options += (options.empty() ? "" : " ") + option;
    out << "    if [[ $cur == -* ]]; then _quaxel_words " << Quoted(options) << "; return; fi\n";
    // What stands after the options: the commands, or the command's own value.
    if (!subcommands.empty()) {
      std::string list;
      for (const std::string& s : subcommands) list += (list.empty() ? "" : " ") + s;
      out << "    _quaxel_words " << Quoted(list) << " ;;\n";
      return;
    }
    // The first positional value decides for the words that follow. Anything that is not a
    // directory completes with files, and a command without such a value offers nothing.
    const std::vector<const CLI::Option*> positionals =
        of.get_options([](const CLI::Option* o) { return o->get_positional() && !o->nonpositional(); });
    const std::string value = positionals.empty() ? std::string() : ValueName(*positionals.front());
    if (value == kDirectory) {
      out << "    _quaxel_files -d ;;\n";
    } else if (value.empty()) {
      out << "    COMPREPLY=() ;;\n";
    } else {
      out << "    _quaxel_files -f ;;\n";
    }
  };
  std::vector<std::string> names;
  for (const CLI::App* command : Commands(app)) names.push_back(command->get_name());
  // The label is a pair of quotes in the script: the case where no command has been found yet, so
  // the command names are offered there.
  arm(app, "\"\"", names);
  for (const CLI::App* command : Commands(app)) arm(*command, command->get_name(), {});
  out << "  esac\n"
         "}\n"
         "complete -F _quaxel "
      << name << "\n";
  return out.str();
}

namespace {

// Text for inside one of zsh's _arguments words in single quotes: its brackets and colons escaped.
std::string ZshText(const std::string& text) {
  // The quote is closed, escaped and opened again for the shell; the other marks get a backslash
  // for _arguments, which would otherwise end the description or the field there. "POS:ROW"
  // becomes "POS\:ROW".
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

// What zsh completes an option's value (or a command's positional value) with.
std::string ZshAction(const CLI::Option& option) {
  // Returns the message and the action with a colon between them, such as "value:(sharp integer
  // nearest)". The words come from ValueWords, so scenes are offered for --from although it
  // accepts more.
  const std::string value = ValueName(option);
  const std::vector<std::string> words = ValueWords(option);
  if (value == kFile) return "file:_files";
  if (value == kDirectory) return "directory:_files -/";
  if (!words.empty()) {
    std::string list;
    for (const std::string& word : words) list += (list.empty() ? "" : " ") + ZshText(word);
    return "value:(" + list + ")";
  }
  // An action of one space makes zsh show the message and complete nothing. The value name must
  // not be empty here, as its first letter is read.
  return ZshText(value.front() == '{' ? "value" : value) + ": ";
}

// The _arguments words of one command's options and positional value.
std::string ZshArgumentWords(const CLI::App& app, const std::string& indent) {
  // Long and short names get a word each, with the same description. A line ends in a backslash,
  // so the text that the caller writes next continues the same _arguments command.
  std::string words;
  for (const CLI::Option* option : Shown(app)) {
    if (!option->nonpositional()) continue;
    std::vector<std::string> names;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : names) {
      words += indent + "'" + name + "[" + ZshText(option->get_description()) + "]";
      if (TakesValue(*option)) words += ":" + ZshAction(*option);
      words += "' \\\n";
    }
  }
  // The positional value is written for position 1, relative to the command it belongs to. The
  // program itself declares none, which leaves its position 1 free for the command name in
  // ZshCompletion.
  for (const CLI::Option* option : app.get_options([](const CLI::Option* o) {
         return o->get_positional() && !o->nonpositional();
       })) {
    words += indent + "'1:" + ZshAction(*option) + "' \\\n";
  }
  return words;
}

}  // namespace

// The script works in two stages. The outer _arguments handles the program's options and sets a
// state: command for the first word, arguments for what follows it. The '*::' form narrows the
// words to those from the command on, so the inner _arguments counts positions from there. With -C
// the context may be changed, hence the local copy of it.
std::string ZshCompletion(const CLI::App& app) {
  const std::string name = app.get_name();
  std::ostringstream out;
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << ", made by `" << name
      << " --completion zsh` from its option table.\n"
         "_quaxel() {\n"
         "  local curcontext=$curcontext state line\n"
         "  typeset -A opt_args\n"
         "  _arguments -C \\\n"
      << ZshArgumentWords(app, "    ")
      << "    '1: :->command' \\\n"
         "    '*:: :->arguments' && return\n"
         "  case $state in\n"
         "    command)\n"
         "      _values command";
  for (const CLI::App* command : Commands(app)) {
    out << " '" << ZshText(command->get_name()) << "[" << ZshText(command->get_description()) << "]'";
  }
  out << " ;;\n"
         "    arguments)\n"
         "      case $line[1] in\n";
  // One arm a command, chosen by the first word in $line. The ";;" stands on its own line because
  // the last argument word ends in a continuation.
  for (const CLI::App* command : Commands(app)) {
    out << "        " << command->get_name() << ")\n"
        << "          _arguments \\\n"
        << ZshArgumentWords(*command, "            ") << "            ;;\n";
  }
  // The script ends by calling its function: zsh runs the whole file when it first loads the
  // completion, and without the call that first attempt would offer nothing.
  out << "      esac ;;\n"
         "  esac\n"
         "}\n"
         "_quaxel \"$@\"\n";
  return out.str();
}

}  // namespace host::cli
