#pragma once
// The text form made on a thread of its own, for a caller whose own thread
// has other work: the window's takes the lines into its text area while the
// walk goes on. The lines come over in batches, in their order; what they
// go into, the pump, the stop, the ceiling and the extension rule stay with
// the caller's thread, so it sees the same lines and events in the same
// order as when it walks itself. The listing's thread calls nothing of the
// caller's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "listing/run/listing_run.h"

namespace verlamo {

class NameDecoder;

class ListingThread {
 public:
  /// Lines end to end, each with where StripExtension would end it.
  struct Lines {
    std::string text;
    std::vector<std::uint32_t> ends;  // of each line in text
    std::vector<std::uint32_t> cuts;  // the end for a line that keeps its whole text
    std::size_t size() const { return ends.size(); }
    std::string_view Line(std::size_t i, bool strip) const {
      const std::uint32_t start = i == 0 ? 0 : ends[i - 1];
      return std::string_view(text).substr(start, (strip ? cuts[i] : ends[i]) - start);
    }
    /// A file line that has an extension to leave out.
    bool Strippable(std::size_t i) const { return cuts[i] != ends[i]; }
    void Clear() {
      text.clear();
      ends.clear();
      cuts.clear();
    }
  };

  /// Starts the run on a thread of its own: `run` without its pump (the
  /// thread's stops when Stop is called), the text form's lines with
  /// `indent_unit`, names decoded with a decoder of its own like `decoder`.
  /// Throws std::system_error when the system gives no thread.
  ListingThread(const ListingRun& run, const std::string& indent_unit, const NameDecoder* decoder);
  /// Stops the run and waits for its thread, unless that thread is blocked
  /// in a file system that does not answer: then it is left to end on its
  /// own, owning all it uses, and calls nothing of the caller's.
  ~ListingThread();
  ListingThread(const ListingThread&) = delete;
  ListingThread& operator=(const ListingThread&) = delete;

  enum class Got { kLines, kNotYet, kEnd };
  /// The next batch into `lines` (what it held is reused), waiting for one
  /// until `until`. kEnd once the run is over and every line taken; then
  /// Completed tells how the run ended, and the run's report is filled in.
  Got Take(std::chrono::steady_clock::time_point until, Lines& lines);
  /// Ends the run at its next entry.
  void Stop();
  /// After kEnd: whether the whole tree was walked. An exception the run
  /// met on its thread comes out here.
  bool Completed() const;

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared, ListingRun run, std::string indent_unit);
  static void Hand(Shared& shared, Lines& lines);

  std::shared_ptr<Shared> shared_;
  WalkReport* report_;  // the caller's, filled in at kEnd
};

/// As ListTextInto, with the walk and the lines made on a ListingThread:
/// run.pump, text.strip_extension, the area and the ceiling are asked on
/// this thread only, the pump at least every few milliseconds while the
/// lines are late. Falls back to ListTextInto when there is no thread.
AreaRunResult ListTextIntoFromThread(const ListingRun& run, const TextSettings& text, LineArea& area,
                                     const ListingCeiling& ceiling);

}  // namespace verlamo
