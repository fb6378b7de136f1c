// qelpath - draws the path record of qelemu --path as an SVG picture, and the
// path velocity of qelemu --motion as a second one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bounded_file.h"
#include "gcode/file.h"
#include "gcode/gcode.h"
#include "gcode/number.h"
#include "motion_log.h"
#include "path_record.h"
#include "path_svg.h"
#include "velocity_svg.h"

namespace {

// Printed to stdout by -h or --help, with exit status 0.
constexpr const char *kUsage =
    "usage: qelpath [--config FILE [--unit NAME]] [--card ID] [--fifo 2|3] [--title TEXT]\n"
    "               [--colour z|velocity] [--motion LOG [--velocity-plot OUT2.svg [--over length|time]]]\n"
    "               RECORD OUT.svg\n"
    "\n"
    "Draws the segments that qelemu --path recorded for one card and FIFO as an\n"
    "SVG picture: card axis 0 across, axis 1 upward, from the origin; lines\n"
    "straight, arcs around their centre (an arc starts where the segment before\n"
    "it ended). Each slot moves the axis the record names for it, absolute or\n"
    "incremental as the record says (records without axes=/abs=: slot N is\n"
    "axis N, absolute). Axis 2, when it moves, colours the path from blue (low)\n"
    "to red (high); arcs out of the axis 0/1 plane are drawn as their shadow.\n"
    "\n"
    "A card that moves (qelemu --kinematic) records the velocity it ran each\n"
    "segment at (v=), and qelemu --motion LOG logs the path as it went. With\n"
    "--colour velocity the path is coloured by that velocity instead, from blue\n"
    "(at rest) to red (the fastest): with --motion, along the path as the card\n"
    "ran it (braking into corners shows); without, each segment at its cruise\n"
    "velocity. --velocity-plot draws a second picture from the log: the path\n"
    "velocity over the path length (or time), the programmed feed of each\n"
    "segment, each junction between segments (the corners) and each underrun.\n"
    "\n"
    "  --config FILE  the interpreter configuration the program ran with: the\n"
    "                 drawing is then in program units (XdistScale for axis 0,\n"
    "                 YdistScale for axis 1, ZdistScale for axis 2) and line\n"
    "                 segments at the rapid velocity (fastVel) are drawn\n"
    "                 dashed; otherwise card counts\n"
    "  --unit NAME    the name of the program's distance unit (e.g. mm)\n"
    "  --card ID      the card to draw (needed when the record holds several)\n"
    "  --fifo 2|3     the FIFO to draw (default 2, the one G-code programs use)\n"
    "  --title TEXT   a title above the picture\n"
    "  --colour z|velocity\n"
    "                 what colours the path: axis 2 where it moves (default),\n"
    "                 or the velocity the card ran at\n"
    "  --motion LOG   the motion log of the same run (qelemu --motion)\n"
    "  --velocity-plot OUT2.svg\n"
    "                 also draw the path velocity from LOG (needs --motion); with\n"
    "                 --config in program units per minute, else counts per card ms\n"
    "  --over length|time\n"
    "                 across the velocity plot: the path length (default) or the\n"
    "                 card time (seconds with --config, else card ms)\n"
    "\n"
    "Exit status: 0 picture written; 1 bad record or configuration, or the\n"
    "picture cannot be written; 2 bad usage.\n";

// Usage errors exit with 2, Fail with 1, matching the exit statuses in kUsage.
int Usage(const char *why) {
  std::fprintf(stderr, "qelpath: %s (try --help)\n", why);
  return 2;
}

int Fail(const std::string &why) {
  std::fprintf(stderr, "qelpath: %s\n", why.c_str());
  return 1;
}

// strtol in base 10 accepts leading blanks and a sign, so " 5" and "+5" are taken, while "5x" and
// "" fail. An overflowing text is clamped to LONG_MAX or LONG_MIN, which fails the range test
// before the narrowing cast.
bool ReadNumber(const char *text, int min, int max, int *out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const char *config_path = nullptr;
  // card -1 means --card was not given; the first segment then picks the card.
  int card = -1, fifo = 2;
  // The default unit name matters only with --config, since only that block copies it into the
  // options.
  std::string title, unit = "program units";
  const char *motion_path = nullptr, *plot_path = nullptr;
  bool by_velocity = false, over_time = false;
  std::vector<const char *> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given as the last word has no value; it falls through to the unknown-option
    // branch, which says "missing value".
    const bool has_value = i + 1 < argc;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--config" && has_value) {
      config_path = argv[++i];
    } else if (a == "--card" && has_value) {
      if (!ReadNumber(argv[++i], 0, 63, &card)) return Usage("--card wants a number 0..63");
    } else if (a == "--fifo" && has_value) {
      if (!ReadNumber(argv[++i], 2, 3, &fifo)) return Usage("--fifo wants 2 or 3");
    } else if (a == "--unit" && has_value) {
      unit = argv[++i];
    } else if (a == "--title" && has_value) {
      title = argv[++i];
    } else if (a == "--colour" && has_value) {
      const std::string what = argv[++i];
      if (what != "z" && what != "velocity") return Usage("--colour wants z or velocity");
      by_velocity = what == "velocity";
    } else if (a == "--motion" && has_value) {
      motion_path = argv[++i];
    } else if (a == "--velocity-plot" && has_value) {
      plot_path = argv[++i];
    } else if (a == "--over" && has_value) {
      const std::string what = argv[++i];
      if (what != "length" && what != "time") return Usage("--over wants length or time");
      over_time = what == "time";
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage(("unknown option or missing value: " + a).c_str());
    } else {
      files.push_back(argv[i]);
    }
  }
  // Exactly two bare words are wanted: the record and the SVG to write.
  if (files.size() != 2) return Usage("wants a record file and an output file");
  // --motion without --velocity-plot is allowed: it only changes the path's colouring.
  if (plot_path != nullptr && motion_path == nullptr) return Usage("--velocity-plot wants the --motion LOG");

  qel::tools::DrawOptions options;
  options.title = title;
  options.colour_by_velocity = by_velocity;
  options.fifo = fifo;
  qel::tools::PlotOptions plot;
  plot.title = title;
  plot.over_time = over_time;
  plot.fifo = fifo;
  if (config_path != nullptr) {
    std::string text;
    qel::gcode::Config config;
    if (!qel::gcode::ReadWholeFile(config_path, &text))
      return Fail(std::string("cannot read ") + config_path);
    // The text is cut at its first NUL byte before it is parsed.
    if (!qel::gcode::ParseConfig(text.substr(0, text.find('\0')), &config))
      return Fail(std::string(config_path) +
                  ": refused (more than 128 entries, or Coolant1/Coolant2 above 15)");
    const double sx = config.dist_scale[qel::gcode::kAxisX], t = config.time_scale;
    options.scale0 = sx;
    options.scale1 = config.dist_scale[qel::gcode::kAxisY];
    options.scale2 = config.dist_scale[qel::gcode::kAxisZ];
    options.label0 = "X", options.label1 = "Y", options.label2 = "Z", options.unit = unit;
    // The velocities the interpreter sends for G00 and for G01/G02/G03 lines.
    const std::int32_t rapid = qel::gcode::Trunc32(sx / t * config.fast_vel * 65536);
    const std::int32_t feed = qel::gcode::Trunc32(sx / t * config.work_vel * 65536);
    if (rapid != feed) options.rapid_vel = rapid;
    // Velocities in program units per minute (as F is written), times in seconds.
    plot.scale0 = options.scale0, plot.scale1 = options.scale1, plot.scale2 = options.scale2;
    plot.unit = unit;
    // A velocity is multiplied by t / sx * 60: sx = 100 and t = 1000 give 600. When either scale
    // is not positive, the factor 1 and counts/ms are kept.
    plot.vel_scale = options.vel_scale = sx > 0 && t > 0 ? t / sx * 60 : 1;
    plot.vel_unit = options.vel_unit = sx > 0 && t > 0 ? unit + "/min" : "counts/ms";
    // Times are divided into seconds only for a positive time scale; otherwise they stay in card
    // ms.
    plot.time_scale = t > 0 ? t : 1;
    plot.time_unit = t > 0 ? "s" : "ms";
  }

  std::string record;
  std::string why;
  // ReadInputFile fills why on failure, and why is reused for the motion log below.
  if (!qel::tools::ReadInputFile(files[0], &record, &why)) return Fail(std::string(files[0]) + ": " + why);
  std::vector<qel::tools::Segment> all, chosen;
  qel::tools::RecordError error;
  if (!qel::tools::ParsePathRecord(record, &all, &error))
    return Fail(std::string(files[0]) + ":" + std::to_string(error.line) + ": " + error.reason);
  // Without --card the first segment's card is taken, and a segment of any other card fails the
  // run: cards 0 then 1 stop at the first segment of card 1. With --card, other cards' segments
  // are skipped.
  const bool card_given = card >= 0;
  for (const auto &s : all) {
    if (card < 0) card = s.card;
    if (s.card != card && !card_given)
      return Fail(std::string(files[0]) + ": segments of several cards: choose one with --card");
    if (s.card == card && s.fifo == fifo) chosen.push_back(s);
  }
  // Empty also when the card's segments are all on the other FIFO.
  if (chosen.empty()) return Fail(std::string(files[0]) + ": no segments of that card and FIFO");
  qel::tools::MotionLog motion;
  if (motion_path != nullptr) {
    std::string log;
    if (!qel::tools::ReadInputFile(motion_path, &log, &why))
      return Fail(std::string(motion_path) + ": " + why);
    if (!qel::tools::ParseMotionLog(log, &motion, &error))
      return Fail(std::string(motion_path) + ":" + std::to_string(error.line) + ": " + error.reason);
    // A log that parses but holds no samples is refused.
    if (motion.samples.empty()) return Fail(std::string(motion_path) + ": no samples (the path never moved)");
    // options.motion points at the local motion, which lives until main returns, past both
    // drawings.
    options.motion = &motion;
  }
  // Velocity colouring needs a source: the motion log, or at least one chosen segment with a
  // recorded v=.
  if (by_velocity && motion_path == nullptr &&
      std::none_of(chosen.begin(), chosen.end(),
                   [](const qel::tools::Segment &s) { return s.run.has_value(); }))
    return Fail(std::string(files[0]) +
                ": no velocities (v=) in the record: record a card that moves (qelemu --kinematic), or give "
                "--motion");

  // The picture is built in full before the output file is opened and truncated.
  const std::string svg = qel::tools::DrawPathSvg(chosen, options);
  std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
  out << svg;
  out.close();
  // close flushes the stream, so checking the stream afterwards also catches a failed write.
  if (!out) return Fail(std::string("cannot write ") + files[1]);
  std::printf("qelpath: %zu segments drawn to %s\n", chosen.size(), files[1]);
  // The second picture is written only after the first. If it fails, the status is 1 although the
  // first file is already written.
  if (plot_path != nullptr) {
    std::ofstream second(plot_path, std::ios::binary | std::ios::trunc);
    // The velocity plot gets the same chosen segments as the path picture, for their programmed
    // feeds and junctions.
    second << qel::tools::DrawVelocitySvg(motion, chosen, plot);
    second.close();
    if (!second) return Fail(std::string("cannot write ") + plot_path);
    std::printf("qelpath: velocity of %zu samples drawn to %s\n", motion.samples.size(), plot_path);
  }
  return 0;
}
