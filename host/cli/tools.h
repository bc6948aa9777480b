// The tool commands of the command line (play, inspect, check): each adds its subcommand
// and options to the program's parser and runs when chosen.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mesh/mesh.h"

namespace host {

class PlayCommand {
 public:
  explicit PlayCommand(CLI::App& app);
  bool Chosen() const { return command_->parsed(); }
  int Run();

 private:
  CLI::App* command_;
  std::vector<std::string> files_;
  std::optional<std::string> wav_;
  bool timeline_ = false;
  int loops_ = 1;
  std::optional<double> seconds_;
  bool shuffle_ = false;
  std::optional<uint64_t> seed_;
  std::optional<double> gain_;
};

class InspectCommand {
 public:
  explicit InspectCommand(CLI::App& app);
  bool Chosen() const { return command_->parsed(); }
  int Run();

 private:
  CLI::App* command_;
  std::string file_;
  std::optional<std::filesystem::path> png_;
  std::string frame_;
  int distance_ = mesh::kViewerDistance;
  bool cone_ = false;
  std::string choose_;
};

class CheckCommand {
 public:
  explicit CheckCommand(CLI::App& app);
  bool Chosen() const { return command_->parsed(); }
  int Run();

 private:
  CLI::App* command_;
  std::string directory_;
};

}  // namespace host
