// The demo's data set: the files it reads from its data directory, by their fixed names,
// and what each is. The show, check, the fuzz targets and their seeds read this one list.
#pragma once

#include <cstddef>
#include <string_view>

namespace show {

enum class DataKind { Module, Object, Picture };

struct DataFile {
  std::string_view Name;
  DataKind Kind;
};

// The module, the eight objects ("2" sizes the arrays the others must fit), the picture.
inline constexpr DataFile kDataSet[] = {
    {"1", DataKind::Module},  {"2", DataKind::Object}, {"3", DataKind::Object},
    {"4", DataKind::Object},  {"5", DataKind::Object}, {"6", DataKind::Object},
    {"7", DataKind::Object},  {"8", DataKind::Object}, {"9", DataKind::Object},
    {"ja.pcx", DataKind::Picture}};
inline constexpr size_t kDataSetSize = sizeof kDataSet / sizeof kDataSet[0];

inline constexpr std::string_view kModuleFile = "1";
inline constexpr std::string_view kSizingObjectFile = "2";
inline constexpr std::string_view kPictureFile = "ja.pcx";

// "module", "object" or "picture".
inline constexpr std::string_view KindName(DataKind kind) {
  return kind == DataKind::Module ? "module" : kind == DataKind::Object ? "object" : "picture";
}

}  // namespace show
