#include "listing/run/listing_thread.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "listing/forms/name_decoder.h"

namespace verlamo {

namespace {

// A batch is handed over at this size; so many wait at most: the run is
// ahead by no more than a MiB of lines. The first batches are smaller, so
// that the first lines show at once.
constexpr std::size_t kFirstBatchBytes = 4 << 10;
constexpr std::size_t kBatchBytes = 64 << 10;
constexpr std::size_t kHeldBatches = 16;
// While the caller waits with nothing to take, a batch goes over once it
// holds this much: early in a walk, when lines come slowly, the caller
// takes them in as they come rather than wait for a whole batch.
constexpr std::size_t kWantedBatchBytes = 1 << 10;

// While the lines are late, the caller's pump still comes this often.
constexpr auto kLongestWait = std::chrono::milliseconds(2);

}  // namespace

ListingThread::ListingThread(const ListingRun& run, const std::string& indent_unit, const NameDecoder* decoder)
    : decoder_(decoder != nullptr ? decoder->Copy() : nullptr) {
  if (decoder != nullptr && !decoder_) throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
  ListingRun own = run;
  own.pump = nullptr;  // set on the thread
  thread_ = std::thread([this, own = std::move(own), indent_unit]() mutable { Run(std::move(own), indent_unit); });
}

ListingThread::~ListingThread() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void ListingThread::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
}

// The run's thread. Lines of files are made whole; the caller cuts them.
void ListingThread::Run(ListingRun run, std::string indent_unit) {
  Lines lines;
  std::size_t batch_bytes = 0;  // the header line goes over alone
  bool file = false;
  const auto append = [&](std::string_view line) {
    const std::size_t start = lines.text.size();
    lines.text += line;
    lines.ends.push_back(static_cast<std::uint32_t>(lines.text.size()));
    const std::size_t dot = file ? line.rfind('.') : std::string_view::npos;
    lines.cuts.push_back(static_cast<std::uint32_t>(dot == std::string_view::npos ? lines.text.size() : start + dot));
    file = false;
    if (lines.text.size() >= batch_bytes ||
        (lines.text.size() >= kWantedBatchBytes && wanted_.load(std::memory_order_relaxed))) {
      Hand(lines);
      batch_bytes = std::clamp(2 * batch_bytes, kFirstBatchBytes, kBatchBytes);
    }
  };
  TextSettings text;
  text.indent_unit = std::move(indent_unit);
  text.decoder = decoder_.get();
  // Asked for each file line just before it is made: it marks the line.
  text.strip_extension = [&file] {
    file = true;
    return false;
  };
  run.pump = [this] { return !stop_.load(std::memory_order_relaxed); };
  bool completed = false;
  std::exception_ptr error;
  try {
    completed = ListText(run, text, append);
    if (lines.size() > 0) Hand(lines);
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    completed_ = completed;
    error_ = error;
  }
  ready_.notify_one();
}

// Hands a batch over, once there is room for it (or the run is stopped).
void ListingThread::Hand(Lines& lines) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return stop_ || batches_.size() < kHeldBatches; });
  if (stop_) {
    lines.Clear();
    return;
  }
  batches_.push_back(std::move(lines));
  wanted_.store(false, std::memory_order_relaxed);
  if (!spare_.empty()) {
    lines = std::move(spare_.back());
    spare_.pop_back();
  }
  lines.Clear();
  lock.unlock();
  ready_.notify_one();
}

ListingThread::Got ListingThread::Take(std::chrono::steady_clock::time_point until, Lines& lines) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto come = [this] { return over_ || !batches_.empty(); };
  if (!come()) wanted_.store(true, std::memory_order_relaxed);
  if (until == std::chrono::steady_clock::time_point::max()) {
    ready_.wait(lock, come);
  } else {
    ready_.wait_until(lock, until, come);
  }
  if (!batches_.empty()) {
    lines.Clear();
    spare_.push_back(std::move(lines));
    lines = std::move(batches_.front());
    batches_.pop_front();
    lock.unlock();
    room_.notify_one();
    return Got::kLines;
  }
  if (!over_) return Got::kNotYet;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return Got::kEnd;
}

bool ListingThread::Completed() const {
  if (error_) std::rethrow_exception(error_);
  return completed_;
}

AreaRunResult ListTextIntoFromThread(const ListingRun& run, const TextSettings& text, LineArea& area,
                                     const ListingCeiling& ceiling) {
  std::optional<ListingThread> thread;
  try {
    thread.emplace(run, text.indent_unit, text.decoder);
  } catch (const std::system_error&) {
    return ListTextInto(run, text, area, ceiling);
  }
  GatedArea gated_area(area, ceiling);
  AreaRunResult result;
  ListingThread::Lines lines;
  // Each line as the caller's own walk would append it, a pump after each.
  // At the ceiling the run ends as a stop would end it.
  const auto append = [&](std::string_view line) {
    return gated_area.Append(line) && (!run.pump || run.pump());
  };
  // The header line comes before any folder is read, as it would here.
  for (bool first = true;; first = false) {
    const auto until = first ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + kLongestWait;
    const ListingThread::Got got = thread->Take(until, lines);
    if (got == ListingThread::Got::kEnd) {
      result.completed = thread->Completed();
      break;
    }
    bool go_on = true;
    if (got == ListingThread::Got::kLines) {
      for (std::size_t i = 0; go_on && i < lines.size(); ++i) {
        const bool strip = lines.Strippable(i) && text.strip_extension && text.strip_extension();
        go_on = append(lines.Line(i, strip));
      }
    } else {
      go_on = !run.pump || run.pump();
    }
    if (!go_on) {
      thread->Stop();
      break;
    }
  }
  thread.reset();  // the run's thread is gone before its report is read
  result.ceiling_reached = gated_area.Reached();
  return result;
}

}  // namespace verlamo
