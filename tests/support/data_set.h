// Test support: the program under test and the data sets the build generates.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// The program the build made, and its generated data directory.
std::string ProgramPath();
std::string DataDirectory();
// The short data set (a song of a few seconds with the same scenes).
std::string ShortDataDirectory();

// For a child that runs as nobody, who may not reach the build tree (a checkout in a
// private home directory): a new directory that every user can reach (each directory on
// the way searchable by all: the temporary directory, else /tmp), and a copy of the program
// in such a directory (its path).
std::filesystem::path DirectoryForAnyUser(const std::string& name);
std::string ProgramForAnyUser(const std::filesystem::path& dir);

}  // namespace support
