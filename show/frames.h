// The demo's drawing, done on the machine's thread as it comes (direct) or recorded and done
// apart (deferred): each frame's steps (the depth sort, the objects, the picture, the smears
// and lines) are recorded with copies of what they read and drawn later, on worker threads
// or only when something needs them; display memory is followed in order from the frames
// presented, the screen clears and the plotted pixels, and the refreshes reach the host in
// order with the very pixels the direct way shows. Machine time never waits for a drawing:
// nothing the machine does depends on the pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string_view>

#include "platform/host.h"
#include "platform/mix_job.h"
#include "show/whereabouts.h"

namespace show {

struct Demo;

class FramePipeline {
 public:
  explicit FramePipeline(Demo& demo);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // How the show's frames are drawn from now on. workers: threads that draw (0: the
  // machine's own thread draws, when something needs a frame). skip: draw nothing that no
  // one needs (a quiet stretch, or a host that takes no pictures). With no workers and no
  // skipping, the drawing is direct: the procedures on the demo's own buffers, as they come.
  void Configure(platform::Host& host, int workers, bool skip);
  bool Deferred() const { return !direct_; }

  // The demo's drawing steps, each as its direct procedure on the back buffer.
  void Sort();  // draw-list entries 1..FaceCount, farthest first
  void Draw(bool half, bool choose, uint8_t slot, uint8_t mask);
  void BlitPicture(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t dest_x,
                   uint16_t dest_y, uint16_t stride);
  void ShiftColumn(int16_t x, int16_t rows);
  void VerticalLine(uint16_t x, uint16_t y, uint16_t count, uint8_t colour);
  // The back buffer copied into display memory at 16 x paragraphs (the emulated PC spends
  // its frame time first), then cleared.
  void Present(uint16_t paragraphs);
  void RefreshList();         // the draw list from the Mesh's faces
  void ClearScreen();         // display memory's frame bytes to 0
  void PlotOnScreen(int16_t x, int16_t y, uint8_t colour);
  void BackBufferFromScreen();  // display memory's frame into the back buffer

  // The object turned (mesh::RotateVertices by angles, RotateNormals by angles). Deferred,
  // the turn is only noted, and made by the thread that first draws a frame which reads it.
  void RotateVertices(const std::array<int16_t, 3>& angles);
  void RotateNormals(const std::array<int16_t, 3>& angles);
  // The demo's Mesh loaded, reloaded or freed (mesh::LoadMesh, ReloadMesh, FreeMesh), with
  // the turns noted before made into it first, as they would have been.
  void LoadMesh(std::string_view file_name);
  void ReloadMesh(std::string_view file_name);
  void FreeMesh();

  // From the show's gate. A BIOS mode set (13h clears display memory): the refreshes
  // before it are handed over first.
  void ModeSet(uint8_t mode);
  // A refresh in mode 13h, for the host, with the show's place at that moment.
  void Refresh(const platform::Refresh& refresh, const Whereabouts& where);
  // A block of sound for the host, after the refreshes held before it.
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames);
  // The same for a block still to mix (from a machine that mixes apart, which the pipeline
  // asks for when it draws on workers), from frame skip of it on: mixed on the pipeline's
  // mixing thread when refreshes are held before it, else here.
  void AudioToMix(uint64_t first_frame, const platform::MixJob& job, size_t skip);
  // The card's sample memory is about to change: returns once every block is mixed.
  void SoundMemoryChanging();
  // Skipping ends (the quiet stretch is over): every frame is drawn from now on; with no
  // workers, the demo's own buffers are brought up to date and the drawing is direct again.
  void EndSkip();
  // Hands the host every refresh still held. Throws what the host throws.
  void Flush();
  // Forgets every refresh still held and every drawing not done.
  void Discard();
  // The place of the refresh being handed over now, if any.
  const std::optional<Whereabouts>& Delivering() const { return delivering_; }

  struct State;  // the deferred drawing's own (frames.cpp)

 private:
  void Pump(size_t most);  // hands over refreshes until at most `most` are held
  void Materialize();
  void StartMixing();
  Demo& demo_;
  platform::Host* host_ = nullptr;
  bool direct_ = true;
  std::optional<Whereabouts> delivering_;
  std::unique_ptr<State> state_;
  // A block mixed on the machine's thread: its sums and samples (kept, not thread_local:
  // registering a thread_local's destructor can abort when memory runs out).
  std::vector<double> mix_sums_;
  std::vector<int16_t> mix_lr_;
};

}  // namespace show
