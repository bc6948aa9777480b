// Every output of a run fed as one, in machine-time order.
#include "host/run/sink_fan_out.h"

#include <utility>

#include "host/run/exit_status.h"

namespace host {

// The sinks stay in the local vector until each has started. When one fails, every sink is
// discarded, including the failed one and those after it, so Discard must cope with a sink that
// never started.
bool SinkFanOut::Start(std::vector<std::unique_ptr<Sink>> sinks, std::string& error) {
  for (auto& sink : sinks) {
    if (!sink->Start(error)) {
      for (auto& made : sinks) made->Discard();
      return false;
    }
  }
  // This replaces whatever sinks_ held, so a sink given to Add must come after Start.
  sinks_ = std::move(sinks);
  return true;
}

void SinkFanOut::VideoMode(uint64_t time, uint8_t mode) {
  for (auto& sink : sinks_) sink->VideoMode(time, mode);
}

void SinkFanOut::Refresh(const platform::Refresh& refresh) {
  // Work must come from this object's Prepare or PrepareTogether with the same sinks, because its
  // entries are matched to sinks by position. It is null when no sink prepared anything.
  const auto* works = static_cast<const std::vector<std::shared_ptr<const void>>*>(refresh.Work);
  platform::Refresh each = refresh;
  for (size_t k = 0; k < sinks_.size(); ++k) {
    each.Work = works ? (*works)[k].get() : nullptr;
    if (sinks_[k]->Failure.empty()) sinks_[k]->Refresh(each);
  }
}

std::shared_ptr<const void> SinkFanOut::Prepare(const platform::Refresh& refresh) const {
  std::shared_ptr<std::vector<std::shared_ptr<const void>>> works;
  for (size_t k = 0; k < sinks_.size(); ++k) {
    std::shared_ptr<const void> work = sinks_[k]->Prepare(refresh);
    if (!work) continue;
    // Made at the first result and sized for all sinks, so a sink without work keeps a null entry
    // at its own index.
    if (!works) works = std::make_shared<std::vector<std::shared_ptr<const void>>>(sinks_.size());
    (*works)[k] = std::move(work);
  }
  return works;
}

void SinkFanOut::PrepareTogether(const platform::Refresh* refreshes, size_t count,
                                 std::shared_ptr<const void>* work) const {
  using Works = std::vector<std::shared_ptr<const void>>;
  std::vector<std::shared_ptr<Works>> works(count);
  // Reused for every sink: moving a result out leaves its slot null, so one sink's work is never
  // taken for the next one's.
  std::vector<std::shared_ptr<const void>> made(count);
  for (size_t k = 0; k < sinks_.size(); ++k) {
    sinks_[k]->PrepareTogether(refreshes, count, made.data());
    for (size_t i = 0; i < count; ++i) {
      if (!made[i]) continue;
      if (!works[i]) works[i] = std::make_shared<Works>(sinks_.size());
      (*works[i])[k] = std::move(made[i]);
    }
  }
  for (size_t i = 0; i < count; ++i) work[i] = std::move(works[i]);
}

void SinkFanOut::Audio(uint64_t first_frame, const int16_t* lr, size_t frames) {
  for (auto& sink : sinks_) {
    if (sink->Failure.empty()) sink->Audio(first_frame, lr, frames);
  }
}

void SinkFanOut::Happened(uint64_t time, const platform::ShowEvent& event) {
  for (auto& sink : sinks_) {
    if (sink->Failure.empty()) sink->Happened(time, event);
  }
}

void SinkFanOut::Pace(platform::Machine& machine) {
  // All failures are checked before any sink paces, since pacing may sleep.
  for (auto& sink : sinks_) {
    if (!sink->Failure.empty()) throw platform::ProgramExit{kExitIoError};
  }
  for (auto& sink : sinks_) sink->Pace(machine);
}

OutputsEnd SinkFanOut::Finish(uint64_t end_time, int status) {
  OutputsEnd end;
  // Failures from the run go first: if the second sink failed during the run and the first fails
  // in Finish below, the second's failure is the one reported.
  for (auto& sink : sinks_) {
    if (!sink->Failure.empty()) {
      if (end.Failure.empty()) end.Failure = sink->Failure, end.Status = sink->FailureStatus, end.CutShort = true;
      sink->Discard();
    }
  }
  for (auto& sink : sinks_) {
    if (!sink->Failure.empty()) continue;
    std::string error;
    // No Discard here: a sink whose Finish fails has already removed what it made.
    if (!sink->Finish(end_time, status, error)) {
      if (end.Failure.empty()) end.Failure = error, end.Status = sink->FailureStatus;
      continue;
    }
    const std::string what = sink->Kept();
    if (!what.empty()) end.Kept += (end.Kept.empty() ? "" : ", ") + what;
  }
  return end;
}

}  // namespace host
