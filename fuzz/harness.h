// What each fuzz target does with one input: a loader on a fresh machine, then the code that
// uses what it loaded. Shared by the libFuzzer targets and the regression tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace mesh {
struct Mesh;
}
namespace player {
struct Player;
}
namespace video {
struct Picture;
}

namespace fuzzing {

// The status a load ended with: 0 when the file was loaded and used, else the exit status the
// program would have ended with (a run-time error code, 1 for an unopenable picture), or
// kRejected when the loader gave nothing back without ending the program.
constexpr int kLoaded = 0;
constexpr int kRejected = -1;

// The bytes as module "1": card detected and reset, song prepared, loaded, then played through
// the tick engine and the card's mixer for ticks timer interrupts (each at most one timer
// period of machine time), stopped and released. A module the loader rejects gives minus its
// LoadResult. after, when given, sees the player once the ticks have run.
int ExerciseModule(const uint8_t* data, size_t size, int ticks = 2000,
                   const std::function<void(const player::Player&)>& after = {});

// The bytes as object "2", loaded, then turned, sorted and drawn from several angles and
// distances; and the same bytes reloaded into a Mesh whose arrays another object sized.
// loaded, when given, sees the Mesh right after LoadMesh.
int ExerciseObject(const uint8_t* data, size_t size,
                   const std::function<void(const mesh::Mesh&)>& loaded = {});

// The bytes as picture "ja.pcx", loaded whole and from inside the file, then blitted as the
// intro does and at the picture's own stride. loaded, when given, sees the picture that
// LoadPcx gave.
int ExercisePicture(const uint8_t* data, size_t size,
                    const std::function<void(const video::Picture&)>& loaded = {});

// The data-set check on a data set whose file number data[0] % 10 ("1".."9", then "ja.pcx")
// is replaced by the rest of the bytes; the other files come from base. The directory work
// is a scratch directory that is written on every call. Returns the check's status.
int ExerciseDataSet(const std::filesystem::path& base, const std::filesystem::path& work,
                    const uint8_t* data, size_t size);
// The data files in the order of the selector byte.

}  // namespace fuzzing
