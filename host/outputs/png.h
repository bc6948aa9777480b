// PNG output for the host's tools and recorders: 8-bit indexed pictures with their
// palette, and 8-bit RGB pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// palette_rgb8 holds 256 entries of 8-bit red, green, blue. The pixel aspect, when given
// as width : height of one pixel (aspect_x : aspect_y, e.g. 5 : 6 for the 320 x 200 mode's
// pixels shown at 4:3), is recorded in the file's pHYs chunk.
// The file is an OutputFile: complete or not there (a device is written in place).
// Returns false and sets error (naming the file and the cause) when the file cannot be
// written completely.
bool WritePngIndexed(const std::filesystem::path& path, int width, int height,
                     const uint8_t* pixels, const uint8_t* palette_rgb8, std::string& error,
                     int aspect_x = 0, int aspect_y = 0);
// The same PNG made in memory (png gets the file's bytes); false when libpng fails.
bool EncodePngIndexed(int width, int height, const uint8_t* pixels, const uint8_t* palette_rgb8,
                      std::vector<uint8_t>& png, int aspect_x = 0, int aspect_y = 0);
// Bytes made already written as one OutputFile (complete or not there).
bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    std::string& error);
// rgb holds width x height pixels of three bytes.
bool WritePngRgb(const std::filesystem::path& path, int width, int height, const uint8_t* rgb,
                 std::string& error);

}  // namespace host
