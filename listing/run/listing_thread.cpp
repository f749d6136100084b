#include "listing/run/listing_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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
// While the caller waits, lines held back this long go over however few:
// the walk may be held up for long by a folder that is slow to read (a
// network file system, one that does not answer), and the caller shows
// what came before it.
constexpr auto kLongestHeld = std::chrono::milliseconds(1);

}  // namespace

// What the run's thread and the caller share; the thread holds it as long
// as it runs, so one left behind by a stop still has all it uses.
struct ListingThread::Shared {
  std::unique_ptr<NameDecoder> decoder;
  std::mutex mutex;
  std::condition_variable ready;  // the caller: a batch, or the end
  std::condition_variable room;   // the run: room for a batch, or stop
  std::deque<Lines> batches;
  std::vector<Lines> spare;
  std::atomic<bool> stop = false;    // set under the lock, for room
  std::atomic<bool> wanted = false;  // the caller waits: a batch goes over sooner
  // When the run last asked whether to go on: one that has not asked for a
  // while is in a call that does not return.
  std::atomic<std::int64_t> pumped = 0;
  bool over = false;  // the thread has done all it does with the caller
  bool completed = false;
  WalkReport report;
  std::exception_ptr error;
};

namespace {

// A run that has not asked whether to go on for this long is taken to be
// blocked in a file system: the caller no longer waits for it. A walk asks
// after every few entries, and every millisecond while it waits.
constexpr auto kStuck = std::chrono::milliseconds(30);

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

ListingThread::ListingThread(const ListingRun& run, const std::string& indent_unit, const NameDecoder* decoder)
    : shared_(std::make_shared<Shared>()), report_(run.report) {
  if (decoder != nullptr) {
    shared_->decoder = decoder->Copy();
    if (!shared_->decoder) throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
  }
  ListingRun own = run;
  own.pump = nullptr;  // set on the thread
  own.report = &shared_->report;
  shared_->pumped = Now();
  try {
    std::thread([shared = shared_, own = std::move(own), indent_unit]() mutable {
      Run(shared, std::move(own), std::move(indent_unit));
    }).detach();
  } catch (const std::bad_alloc&) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory));
  }
}

ListingThread::~ListingThread() {
  Stop();
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto stuck = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kStuck).count();
  while (!s.over && Now() - s.pumped.load(std::memory_order_relaxed) < stuck) {
    s.ready.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void ListingThread::Stop() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->room.notify_all();
}

// The run's thread. Lines of files are made whole; the caller cuts them.
void ListingThread::Run(const std::shared_ptr<Shared>& shared, ListingRun run, std::string indent_unit) {
  Shared& s = *shared;
  bool completed = false;
  std::exception_ptr error;
  try {
    Lines lines;
    std::size_t batch_bytes = 0;  // the header line goes over alone
    bool file = false;
    std::int64_t held_since = 0;  // when the first line in `lines` was made
    const auto append = [&](std::string_view line) {
      if (lines.size() == 0) held_since = Now();
      const std::size_t start = lines.text.size();
      lines.text += line;
      lines.ends.push_back(static_cast<std::uint32_t>(lines.text.size()));
      const std::size_t dot = file ? line.rfind('.') : std::string_view::npos;
      lines.cuts.push_back(static_cast<std::uint32_t>(dot == std::string_view::npos ? lines.text.size() : start + dot));
      file = false;
      if (lines.text.size() >= batch_bytes ||
          (lines.text.size() >= kWantedBatchBytes && s.wanted.load(std::memory_order_relaxed))) {
        Hand(s, lines);
        batch_bytes = std::clamp(2 * batch_bytes, kFirstBatchBytes, kBatchBytes);
      }
    };
    TextSettings text;
    text.indent_unit = std::move(indent_unit);
    text.decoder = s.decoder.get();
    // Asked for each file line just before it is made: it marks the line.
    text.strip_extension = [&file] {
      file = true;
      return false;
    };
    const auto held_longest = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLongestHeld).count();
    run.pump = [&] {
      const std::int64_t now = Now();
      s.pumped.store(now, std::memory_order_relaxed);
      if (lines.size() > 0 && s.wanted.load(std::memory_order_relaxed) && now - held_since >= held_longest) {
        Hand(s, lines);
      }
      return !s.stop.load(std::memory_order_relaxed);
    };
    completed = ListText(run, text, append);
    if (lines.size() > 0) Hand(s, lines);
  } catch (...) {
    error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.over = true;
    s.completed = completed;
    s.error = error;
  }
  s.ready.notify_all();
}

// Hands a batch over, once there is room for it (or the run is stopped).
void ListingThread::Hand(Shared& s, Lines& lines) {
  std::unique_lock<std::mutex> lock(s.mutex);
  s.room.wait(lock, [&s] { return s.stop || s.batches.size() < kHeldBatches; });
  if (s.stop) {
    lines.Clear();
    return;
  }
  s.batches.push_back(std::move(lines));
  s.wanted.store(false, std::memory_order_relaxed);
  if (!s.spare.empty()) {
    lines = std::move(s.spare.back());
    s.spare.pop_back();
  }
  lines.Clear();
  lock.unlock();
  s.ready.notify_one();
}

ListingThread::Got ListingThread::Take(std::chrono::steady_clock::time_point until, Lines& lines) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  const auto come = [&s] { return s.over || !s.batches.empty(); };
  if (!come()) s.wanted.store(true, std::memory_order_relaxed);
  if (until == std::chrono::steady_clock::time_point::max()) {
    s.ready.wait(lock, come);
  } else {
    s.ready.wait_until(lock, until, come);
  }
  if (!s.batches.empty()) {
    lines.Clear();
    s.spare.push_back(std::move(lines));
    lines = std::move(s.batches.front());
    s.batches.pop_front();
    lock.unlock();
    s.room.notify_one();
    return Got::kLines;
  }
  if (!s.over) return Got::kNotYet;
  if (report_ != nullptr) *report_ = s.report;
  return Got::kEnd;
}

bool ListingThread::Completed() const {
  if (shared_->error) std::rethrow_exception(shared_->error);
  return shared_->completed;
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
  const auto append = [&](std::string_view line) { return gated_area.Append(line) && (!run.pump || run.pump()); };
  // The header line comes before any folder is read, as it would here.
  for (bool first = true;; first = false) {
    const auto until =
        first ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + kLongestWait;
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
