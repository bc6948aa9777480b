// The manual page and --help cannot drift apart: every option --help lists, for the
// program and for each command, has its entry in the matching part of docs/quaxel.6, and
// every entry there is an option the program takes.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/whole/whole.h"

namespace {

using namespace whole;

// The long options of one --help: the first word of each line of its Options part.
std::set<std::string> HelpOptions(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {kProgram.string()};
  argv.insert(argv.end(), command.begin(), command.end());
  argv.push_back("--help");
  const Result help = RunProgram(argv, fs::temp_directory_path());
  EXPECT_EQ(help.Status, 0) << help.Err;
  std::set<std::string> options;
  std::istringstream lines(help.Out.substr(help.Out.find("Options:")));
  const std::regex entry(R"(^  (?:-[a-z],)?(--[a-z0-9-]+)\b)");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Subcommands:", 0) == 0) break;
    std::smatch m;
    if (std::regex_search(line, m, entry)) options.insert(m[1]);
  }
  return options;
}

// The part of the manual page from the line starting with `from` to the next heading of
// the same or a higher level.
std::string Section(const std::string& page, const std::string& from) {
  const size_t start = page.find("\n" + from);
  EXPECT_NE(start, std::string::npos) << from;
  if (start == std::string::npos) return {};
  size_t end = page.find("\n.SH", start + 1);
  if (from.rfind(".SS", 0) == 0) end = std::min(end, page.find("\n.SS", start + 1));
  return page.substr(start, end - start);
}

// The long options that open the entries (.TP) of a part, unescaped.
std::set<std::string> EntryOptions(const std::string& section) {
  std::set<std::string> options;
  std::istringstream lines(section);
  const std::regex option(R"(\\-\\-[a-z0-9]+(?:\\-[a-z0-9]+)*)");
  bool entry = false;
  for (std::string line; std::getline(lines, line);) {
    if (entry) {
      for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m) {
        options.insert(std::regex_replace(m->str(), std::regex(R"(\\-)"), "-"));
      }
    }
    entry = line == ".TP";
  }
  return options;
}

TEST(Manual, DocumentsEveryOptionOfHelpAndNoOther) {
  const std::string page = ReadFile(QUAXEL_SOURCE_DIR "/docs/quaxel.6");
  ASSERT_FALSE(page.empty());
  struct Part {
    std::vector<std::string> Command;
    std::string Heading;
  };
  const Part parts[] = {
      {{}, ".SH OPTIONS"},
      {{"play"}, ".SS \"quaxel play"},
      {{"inspect"}, ".SS \"quaxel inspect"},
      {{"check"}, ".SS \"quaxel check"},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.Heading);
    std::set<std::string> help = HelpOptions(part.Command);
    ASSERT_FALSE(help.empty());
    // Every command has --help; the page says so once, with the program's own options.
    if (!part.Command.empty()) help.erase("--help");
    const std::set<std::string> documented = EntryOptions(Section(page, part.Heading));
    for (const std::string& option : help) {
      EXPECT_TRUE(documented.count(option)) << option << " is in --help but not in the manual";
    }
    for (const std::string& option : documented) {
      EXPECT_TRUE(help.count(option)) << option << " is in the manual but not in --help";
    }
  }
  // The window's keys and the formats play reads are there too.
  EXPECT_NE(page.find("\n.SH KEYS\n"), std::string::npos);
  EXPECT_NE(Section(page, ".SS \"quaxel play").find("15-sample"), std::string::npos);
}

}  // namespace
