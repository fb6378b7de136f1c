// qelrun's progress line: while a program runs, one line on standard error,
// redrawn in place (\r) at most four times a second, that shows the program
// line being cut, the position, the feed override and the time left:
//
//   line 42  X 12.500 Y -3.000 Z 1.000  feed 100%  1:05 left
//
// Everything in it comes from one path status read (QEL_GetPathStatus) and
// from what the run knows before it starts: the source line of every segment
// it queues, the axis maps and distance scales of the configuration, and the
// summary's estimated time.  The segments the card has finished since the run
// began say which segment runs, and so which line.
//
// Once the whole program is queued the line goes on until the card has run
// every segment, or until its path has been idle and unchanged for a second
// with segments left (a card that does not report its path, or a long
// dwell).  When nothing changes between two reads it reads only once a second
// (a card on a virtual clock runs on only while the host is silent).
//
// Messages of the run go through Say(), which takes the line away, writes
// the message and draws the line again.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelnet.h"

namespace qel::tools {

// What the progress line knows of a run before it starts.
struct RunPlan {
  std::vector<std::int32_t> segment_lines;      // source line of each segment queued, in order
  std::array<int, 3> card_axis = {-1, -1, -1};  // card axis of X, Y, Z; -1: none
  std::array<double, 3> dist_scale = {};        // counts per machine unit of X, Y, Z
  double seconds = 0;                           // the summary's estimate of the whole run; 0: none
};

// The line for a path status `now`, `done_at_start` the card's segments done
// when the run began.
std::string ProgressText(const RunPlan &plan, const QELPathStatus &now, std::uint64_t done_at_start);

// True once the card has run every segment of the plan and its path is idle.
bool PathFinished(const RunPlan &plan, const QELPathStatus &now, std::uint64_t done_at_start);

// Writes one message line to standard error, around a progress line on show.
void Say(const std::string &line);

class Progress {
 public:
  // Shows nothing unless `shown`.  Reads the card's segments done at once.
  Progress(QELHandle card, RunPlan plan, bool shown);
  ~Progress();  // ends the reads and takes the line away
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // The whole program is queued: returns once the card has run it (see
  // above), true, or once `stopped()` turns true, false; at once, false,
  // when nothing is shown.
  template <class Stopped>
  bool FollowToEnd(Stopped stopped) {
    if (!shown_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    queued_ = true;
    while (!finished_ && !stopped()) wake_.wait_for(lock, std::chrono::milliseconds(50));
    return finished_;
  }

 private:
  void Watch();

  QELHandle card_;
  RunPlan plan_;
  bool shown_;
  std::uint64_t done_at_start_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false, queued_ = false, finished_ = false;
  std::thread watcher_;
};

}  // namespace qel::tools
