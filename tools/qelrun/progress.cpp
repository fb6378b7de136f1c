/*
 * A single progress line is kept on standard error. Its shown text and width live in globals
 * guarded by g_out, so that Say and the watcher thread never write at the same time. Progress
 * starts a watcher that reads the path status, redraws only when the text changes, and slows its
 * reads after unchanged reads. Once FollowToEnd sets queued_, the watcher sets finished_ and wakes
 * the waiter when one of three things happens: every segment is done, the path has been idle and
 * unchanged for kIdleEnd, or the card stops answering.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "clock_text.h"

namespace qel::tools {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(250);      // while the path changes
constexpr auto kQuietRead = std::chrono::milliseconds(1000);  // once it stands still
constexpr auto kIdleEnd = std::chrono::seconds(1);            // idle and unchanged, segments left: the end

// The line on show and its width; one writer at a time.
std::mutex g_out;
std::size_t g_width = 0;
std::string g_line;

// Blanks pad the line out to the old width so a shorter line fully covers the previous one. For
// example, an old width of 30 and a new text of 25 characters adds 5 blanks.
void Draw(const std::string &text) {  // g_out held
  std::string out = "\r" + text;
  if (text.size() < g_width) out.append(g_width - text.size(), ' ');
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
  g_width = text.size();
  g_line = text;
}

// g_line is kept after erasing so that Say can draw the same line again.
void Erase() {  // g_out held
  if (g_width == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(g_width), "");
  std::fflush(stderr);
  g_width = 0;
}

// If the card's counter falls below its value at the start, the result is 0 rather than an
// unsigned wrap-around.
std::uint64_t DoneSince(const QELPathStatus &now, std::uint64_t done_at_start) {
  return now.segmentsDone >= done_at_start ? now.segmentsDone - done_at_start : 0;
}

bool SameMotion(const QELPathStatus &a, const QELPathStatus &b) {
  if (a.state != b.state || a.segmentsDone != b.segmentsDone || a.axisCount != b.axisCount) return false;
  for (int i = 0; i < a.axisCount && i < QEL_PATH_AXES; ++i)
    if (a.position[i] != b.position[i]) return false;
  return true;
}

}  // namespace

std::string ProgressText(const RunPlan &plan, const QELPathStatus &now, std::uint64_t done_at_start) {
  const std::uint64_t total = plan.segment_lines.size();
  // Clamping keeps done within segment_lines, even if the card runs more segments than were
  // planned.
  const std::uint64_t done = std::min(DoneSince(now, done_at_start), total);
  std::string out = "line ";
  if (total == 0)
    out += "--";
  else
    out += std::to_string(plan.segment_lines[static_cast<std::size_t>(done < total ? done : total - 1)]);
  out += " ";
  char buf[64];
  for (std::size_t i = 0; i < 3; ++i) {
    const int axis = plan.card_axis[i];
    // Unmapped axes, axes beyond the card's count and zero scales are skipped, the last so that no
    // division by zero happens.
    if (axis < 0 || axis >= now.axisCount || axis >= QEL_PATH_AXES || !(plan.dist_scale[i] != 0)) continue;
    // Counts divided by counts per unit give machine units, so 12500 counts at 1000 counts per
    // unit shows 12.500.
    const double value = static_cast<double>(now.position[axis]) / plan.dist_scale[i];
    std::snprintf(buf, sizeof buf, " %c %.3f", "XYZ"[i], value == 0 ? 0.0 : value);  // no "-0.000"
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "  feed %d%%%s", static_cast<int>(now.feedOverride),
                now.state == QEL_PATH_HOLDING ? " held" : "");
  out += buf;
  if (plan.seconds > 0 && total > 0) {
    // The estimate scaled by the segments left, at the override in force.
    double left = plan.seconds * static_cast<double>(total - done) / static_cast<double>(total);
    if (now.feedOverride > 0) left = left * 100.0 / now.feedOverride;
    out += "  " + ClockText(left) + " left";
  }
  return out;
}

bool PathFinished(const RunPlan &plan, const QELPathStatus &now, std::uint64_t done_at_start) {
  return now.state == QEL_PATH_IDLE && DoneSince(now, done_at_start) >= plan.segment_lines.size();
}

void Say(const std::string &line) {
  const std::lock_guard<std::mutex> lock(g_out);
  // The width is saved before Erase zeroes it, so the line is redrawn only if one was on show.
  const std::size_t width = g_width;
  Erase();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (width > 0) Draw(g_line);
}

Progress::Progress(QELHandle card, RunPlan plan, bool shown)
    : card_(card), plan_(std::move(plan)), shown_(shown) {
  if (!shown_) return;
  QELPathStatus now{};
  // If this read fails, done_at_start_ stays 0 and nothing is drawn until the watcher's first
  // successful read.
  if (QEL_GetPathStatus(card_, &now) == QEL_OK) {
    done_at_start_ = now.segmentsDone;
    const std::lock_guard<std::mutex> out(g_out);
    Draw(ProgressText(plan_, now, done_at_start_));
  }
  watcher_ = std::thread([this] { Watch(); });
}

Progress::~Progress() {
  if (!shown_) return;
  {
    // quit_ is set under mutex_ so the watcher's wait predicate is sure to see it.
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  const std::lock_guard<std::mutex> out(g_out);
  Erase();
}

void Progress::Watch() {
  using Clock = std::chrono::steady_clock;
  QELPathStatus last{};
  bool have_last = false;
  int unchanged = 0;
  Clock::time_point still_since = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    // The lock is released during the card read so that FollowToEnd and the destructor are not
    // held up by the card.
    lock.unlock();
    QELPathStatus now{};
    const bool read = QEL_GetPathStatus(card_, &now) == QEL_OK;
    const Clock::time_point at = Clock::now();
    if (read) {
      if (have_last && SameMotion(now, last)) {
        ++unchanged;
      } else {
        unchanged = 0;
        still_since = at;
      }
      last = now;
      have_last = true;
      const std::string text = ProgressText(plan_, now, done_at_start_);
      const std::lock_guard<std::mutex> out(g_out);
      if (text != g_line) Draw(text);
    }
    lock.lock();
    // queued_ must be set first, so a path that goes idle while segments are still being queued
    // does not end the wait.
    if (queued_ && read &&
        (PathFinished(plan_, now, done_at_start_) ||
         (now.state == QEL_PATH_IDLE && at - still_since >= kIdleEnd))) {
      finished_ = true;
      wake_.notify_all();
    }
    // Failed reads raise the same counter that unchanged reads raise, and a count of 3 while
    // queued ends the follow.
    if (queued_ && !read) ++unchanged;  // a card that stopped answering: read slowly, and end below
    if (queued_ && !read && unchanged >= 3) {
      finished_ = true;
      wake_.notify_all();
    }
    // The wait is 250 ms, or 1 s once two reads in a row came back unchanged. The destructor's
    // notify cuts it short through quit_.
    wake_.wait_for(lock, unchanged >= 2 ? kQuietRead : kRedraw, [this] { return quit_; });
  }
}

}  // namespace qel::tools
