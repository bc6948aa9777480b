// The MOD file's layout, for the loader (module.cpp) and the tools that read modules (play,
// check, inspect, the fuzz seeds): the tag at 1080, the header's and order list's places in
// both forms, the sample records; and the other tracker formats recognised by their
// signatures and refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/module.h"

namespace player {

constexpr size_t kTagOffset = 1080;            // the 31-sample form's four-byte tag
constexpr size_t kTaggedHeaderBytes = kHeaderBytes;  // header, sample records, order list, tag
constexpr size_t kUntaggedHeaderBytes = 600;   // the 15-sample form's
constexpr size_t kTaggedOrderList = 952;       // 128 pattern numbers
constexpr size_t kUntaggedOrderList = 472;
constexpr size_t kTaggedSongLength = 950;      // the song's length, then a byte (127) unread
constexpr size_t kUntaggedSongLength = 470;
constexpr size_t kSampleRecords = 20;          // after the 20-byte title
constexpr size_t kSampleRecordBytes = 30;      // name 22, length in words (big-endian) 2, ...
constexpr size_t kSampleLengthInRecord = 22;
constexpr size_t kSampleFinetuneInRecord = 24;
constexpr size_t kSampleVolumeInRecord = 25;
constexpr size_t kSampleLoopStartInRecord = 26;   // in words, big-endian
constexpr size_t kSampleLoopLengthInRecord = 28;  // in words, big-endian
constexpr size_t kPatternBytesPerChannel = 256;  // 64 rows of 4-byte cells

// The modules the player reads, as the message naming a format it does not read says them.
inline constexpr const char* kPlayableForms = "MOD modules (M.K., M!K!, 6CHN, 8CHN and 15-sample)";

// The four bytes at kTagOffset; empty for a file shorter than the tagged header.
std::string ModuleTag(const std::vector<uint8_t>& bytes);

// The channels of a 31-sample module whose tag the player reads (M.K., M!K!: 4; 6CHN: 6;
// 8CHN: 8); 0 for any other file, which it reads as the 15-sample form when at all.
int TaggedModuleChannels(const std::vector<uint8_t>& bytes);

// What a file is when it is a tracker module of a format the player does not read ("an XM
// module (FastTracker 2)"), recognised by its signature; nothing for anything else.
std::optional<std::string> UnsupportedModuleFormat(const std::vector<uint8_t>& bytes);

}  // namespace player
