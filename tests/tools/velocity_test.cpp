// qelpath's pictures of a card that moves: the record's run fields, the
// motion log, the path coloured by velocity and the velocity plot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion_log.h"
#include "path_record.h"
#include "path_svg.h"
#include "velocity_svg.h"

namespace qel::tools {
namespace {

// Elements that begin with `start` (e.g. `<path class="speed"`), in order.
std::vector<std::string> Elements(const std::string &svg, const std::string &start) {
  // Each hit is cut from `start` up to and including the next '>', so only the opening tag comes
  // back, attributes and all. Searching again from p + 1 moves past the hit just taken. If no '>'
  // follows, npos + 1 wraps to 0 and substr takes the rest of the string.
  std::vector<std::string> out;
  for (std::size_t p = svg.find(start); p != std::string::npos; p = svg.find(start, p + 1))
    out.push_back(svg.substr(p, svg.find('>', p) + 1 - p));
  return out;
}

// Returns an attribute's value, or an empty string when the element lacks it. The leading space
// keeps a name from matching the tail of a longer one: " v=\"" does not match inside data-v="...".
std::string Attr(const std::string &element, const std::string &name) {
  const std::size_t p = element.find(" " + name + "=\"");
  if (p == std::string::npos) return "";
  // Steps past the space, the name, '=' and the opening quote: name.size() + 3 characters beyond
  // p.
  const std::size_t from = p + name.size() + 3;
  return element.substr(from, element.find('"', from) - from);
}

// Two segments along X: 0 to 100 counts at 1 count/ms, then to 300 at 2
// counts/ms, joined at card time 100 ms.
constexpr const char *kRecord =
    "card=0 seq=1 fifo=2 kind=line slots=0,1 end=100,0 vel=65536 endvel=65536 axes=0,1 abs=1,1 t=0 v=1 "
    "vend=1 "
    "acc=0.1\n"
    "card=0 seq=2 fifo=2 kind=line slots=0,1 end=300,0 vel=131072 endvel=0 axes=0,1 abs=1,1 t=100 v=2 vend=0 "
    "acc=0.1\n";

// The log of that run, sampled every 50 ms (a real log samples every ms).
constexpr const char *kLog =
    "t=0.0000 event=start seq=1 fifo=2\n"
    "t=0.0000 pos=0.00,0.00,0.00,0.00 v=0\n"
    "t=50.0000 pos=50.00,0.00,0.00,0.00 v=1\n"
    "t=100.0000 event=start seq=2 fifo=2\n"
    "t=100.0000 event=junction seq=2 dv=-0.000,0.5,0,0\n"
    "t=100.0000 pos=100.00,0.00,0.00,0.00 v=1\n"
    "t=150.0000 pos=200.00,0.00,0.00,0.00 v=2\n"
    "t=175.0000 event=underrun seq=2\n"
    "t=200.0000 pos=300.00,0.00,0.00,0.00 v=0 v3=0.5\r\n"
    "\n";

// A helper returning a value cannot use ASSERT_*, so a parse failure is reported with its reason
// and the test goes on with whatever segments were filled.
std::vector<Segment> Record() {
  std::vector<Segment> s;
  RecordError error;
  EXPECT_TRUE(ParsePathRecord(kRecord, &s, &error)) << error.reason;
  return s;
}

// As Record: a failure names the line and the reason, and the caller still gets the partly filled
// log.
MotionLog Log() {
  MotionLog log;
  RecordError error;
  EXPECT_TRUE(ParseMotionLog(kLog, &log, &error)) << error.line << ": " << error.reason;
  return log;
}

// The run fields t, v, vend and acc of a record land in Segment::run. Each bad line below must be
// refused by ParsePathLine and must come with a non-empty reason.
TEST(RunRecord, ReadsWhatTheCardRanAt) {
  const std::vector<Segment> s = Record();
  ASSERT_EQ(s.size(), 2u);
  ASSERT_TRUE(s[1].run.has_value());
  EXPECT_EQ(s[1].run->t, 100);
  EXPECT_EQ(s[1].run->v, 2);
  EXPECT_EQ(s[1].run->vend, 0);
  // 0.1 parsed from the record text and the literal 0.1 round to the same double, so exact
  // equality holds.
  EXPECT_EQ(s[1].run->acc, 0.1);
  // Each line breaks one run field: a negative t, a missing v, a NaN v, a signed vend, and an acc
  // beyond the double range.
  const char *const bad[] = {
      "card=0 seq=1 fifo=2 kind=line slots=0 end=1 t=-1 v=1 vend=0 acc=0",
      "card=0 seq=1 fifo=2 kind=line slots=0 end=1 t=1 vend=0 acc=0",
      "card=0 seq=1 fifo=2 kind=line slots=0 end=1 t=1 v=nan vend=0 acc=0",
      "card=0 seq=1 fifo=2 kind=line slots=0 end=1 t=1 v=1 vend=+1 acc=0",
      "card=0 seq=1 fifo=2 kind=line slots=0 end=1 t=1 v=1 vend=0 acc=1e999",
  };
  for (const char *line : bad) {
    std::string reason;
    EXPECT_FALSE(ParsePathLine(line, &reason).has_value()) << line;
    EXPECT_FALSE(reason.empty()) << line;
  }
}

// kLog has five pos samples and four events, interleaved. Sample 3 is the one at t=150: pos 200 at
// v 2. Only sample 4 carries v3. The \r\n ending and the blank last line do not stop the parse.
TEST(MotionLogRead, ReadsSamplesAndEvents) {
  const MotionLog log = Log();
  ASSERT_EQ(log.samples.size(), 5u);
  EXPECT_EQ(log.samples[3].pos[0], 200);
  EXPECT_EQ(log.samples[3].v, 2);
  EXPECT_EQ(log.samples[4].v3, 0.5);
  ASSERT_EQ(log.events.size(), 4u);
  EXPECT_EQ(log.events[3].kind, "underrun");
  EXPECT_EQ(log.events[2].kind, "junction");
  EXPECT_EQ(log.events[2].seq, 2);
  // From dv=-0.000,0.5,0,0 the largest change is 0.5.
  EXPECT_EQ(log.events[2].dv, 0.5);  // the largest of every axis's change
}

TEST(MotionLogRead, NamesTheLineAndReasonOfABadOne) {
  struct Bad {
    const char *line, *reason;
  };
  const Bad bad[] = {
      {"pos=1 v=1", "t="},
      {"t=-5 pos=1 v=1", "card time"},
      {"t=1 pos=1,x v=1", "pos wants"},
      {"t=1 v=1", "pos wants"},
      {"t=1 pos=1", "v wants"},
      {"t=1 pos=1 v=-1", "v wants"},
      {"t=1 event=", "event wants"},
      {"t=1 event=start seq=0", "seq wants"},
      {"t=1 event=junction seq=2 dv=1,,2", "dv wants"},
  };
  for (const Bad &b : bad) {
    MotionLog log;
    RecordError error;
    EXPECT_FALSE(ParseMotionLog(std::string("t=0 pos=0 v=0\n") + b.line + "\n", &log, &error)) << b.line;
    EXPECT_EQ(error.line, 2u) << b.line;
    EXPECT_NE(error.reason.find(b.reason), std::string::npos) << b.line << ": " << error.reason;
  }
  MotionLog log;
  RecordError error;
  // A single line one character longer than kMaxLineLength is refused.
  EXPECT_FALSE(ParseMotionLog(std::string(kMaxLineLength + 1, 't'), &log, &error));
}

// Without a log, each feed segment gets a single colour from its programmed cruise. The cruises of
// 1 and 2 counts/ms times vel_scale 60 give data-v 60 and 120, the top of the legend.
TEST(VelocityColour, EachSegmentAtItsCruiseWithoutALog) {
  DrawOptions o;
  o.colour_by_velocity = true;
  o.vel_scale = 60;  // say, units per minute
  o.vel_unit = "mm/min";
  const std::string svg = DrawPathSvg(Record(), o);
  const auto paths = Elements(svg, "<path class=\"feed\"");
  ASSERT_EQ(paths.size(), 2u);
  // Half the fastest: hue 120; the fastest: hue 0 (red).
  EXPECT_EQ(Attr(paths[0], "data-v"), "60");
  EXPECT_NE(paths[0].find("stroke:hsl(120,"), std::string::npos) << paths[0];
  EXPECT_EQ(Attr(paths[1], "data-v"), "120");
  EXPECT_NE(paths[1].find("stroke:hsl(0,"), std::string::npos) << paths[1];
  EXPECT_NE(svg.find("colour: path velocity of each segment (its cruise) from 0 (blue) to 120 (red) mm/min"),
            std::string::npos);
  // No sampled "speed" stretches are drawn when there is no log.
  EXPECT_EQ(svg.find("class=\"speed\""), std::string::npos);
}

// With a log, the path is split where the sampled velocity changes shade. Blue (hue 240) marks 0
// and red marks the fastest sample, 2 counts/ms, since no vel_scale is set.
TEST(VelocityColour, AlongThePathAsSampledWithALog) {
  const MotionLog log = Log();
  DrawOptions o;
  o.colour_by_velocity = true;
  o.motion = &log;
  const std::string svg = DrawPathSvg(Record(), o);
  // Shades 12 (v=1), 12, 24 (v=2), 0: three stretches, each from where the last ended.
  const auto stretches = Elements(svg, "<path class=\"speed\"");
  ASSERT_EQ(stretches.size(), 3u);
  EXPECT_NE(stretches[0].find("stroke:hsl(120,"), std::string::npos) << stretches[0];
  EXPECT_EQ(Attr(stretches[0], "data-v"), "1");
  EXPECT_NE(stretches[1].find("stroke:hsl(0,"), std::string::npos) << stretches[1];
  EXPECT_EQ(Attr(stretches[1], "data-v"), "2");
  EXPECT_NE(stretches[2].find("stroke:hsl(240,"), std::string::npos) << stretches[2];
  EXPECT_NE(svg.find("colour: path velocity as the card ran from 0 (blue) to 2 (red) counts/ms"),
            std::string::npos);
  // FIFO 3's path: only v3 moves.
  o.fifo = 3;
  // Only the last sample sets v3, so the highest FIFO 3 velocity is there, and the last stretch is
  // drawn red.
  const auto fifo3 = Elements(DrawPathSvg(Record(), o), "<path class=\"speed\"");
  ASSERT_EQ(fifo3.size(), 2u);
  EXPECT_NE(fifo3[1].find("stroke:hsl(0,"), std::string::npos);
}

// One velocity curve, one programmed-feed line per segment, a corner line for the junction event
// and a circle for the underrun. The title holds '<' and '>' so that the check below can see them
// written as entities.
TEST(VelocityPlot, HoldsTheVelocityTheFeedTheCornersAndTheUnderruns) {
  PlotOptions o;
  o.title = "run <1>";
  const std::string svg = DrawVelocitySvg(Log(), Record(), o);
  EXPECT_EQ(Elements(svg, "<path id=\"velocity\"").size(), 1u);
  const auto feed = Elements(svg, "<path class=\"programmed\"");
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(Attr(feed[0], "data-seq"), "1");
  EXPECT_EQ(Attr(feed[1], "data-v"), "2");
  const auto corners = Elements(svg, "<line class=\"corner\" data-seq");
  ASSERT_EQ(corners.size(), 1u);
  EXPECT_EQ(Attr(corners[0], "data-seq"), "2");
  EXPECT_EQ(Attr(corners[0], "data-dv"), "0.5");
  // The corner stands where the second segment's programmed feed begins:
  // 100 of the 300 counts of path along.
  const std::string d = Attr(feed[1], "d");
  // Skips the first two characters of d and takes the number up to the next space: the start x of
  // segment 2's feed line, which must equal the corner's x1.
  EXPECT_EQ(d.substr(2, d.find(' ', 2) - 2), Attr(corners[0], "x1"));
  const auto underruns = Elements(svg, "<circle class=\"underrun\" data-seq");
  ASSERT_EQ(underruns.size(), 1u);
  EXPECT_NE(svg.find("path length (counts)"), std::string::npos);
  EXPECT_NE(svg.find("run &lt;1&gt;"), std::string::npos);
  // time_scale 1000 turns the log's milliseconds into seconds on the x axis.
  o.over_time = true;
  o.time_scale = 1000;
  o.time_unit = "s";
  const std::string timed = DrawVelocitySvg(Log(), Record(), o);
  EXPECT_NE(timed.find("time (s)"), std::string::npos);
  // The underrun at 175 of 200 ms, across 760 units from x=80.
  EXPECT_EQ(Attr(Elements(timed, "<circle class=\"underrun\" data-seq")[0], "cx"), "745");
}

// An empty log, and a log at the edge of the double range, must each still yield a closed svg with
// no "nan" or "inf" text, both in the plot and in the velocity-coloured path.
TEST(VelocityPlot, AnEmptyOrAbsurdLogStillDraws) {
  MotionLog absurd;
  RecordError error;
  // Spans between these values, such as 1e308 - (-1e308), overflow to infinity in double
  // arithmetic, so the drawing code has to cope with them.
  ASSERT_TRUE(ParseMotionLog("t=0 pos=0 v=1e308\nt=1 pos=-1e308,1e308 v=1e308\n", &absurd, &error));
  PlotOptions o;
  o.vel_scale = 60;
  DrawOptions d;
  d.colour_by_velocity = true;
  d.motion = &absurd;
  for (const MotionLog &log : {MotionLog{}, absurd}) {
    // DrawVelocitySvg gets an empty segment list, so only the log feeds it.
    for (const std::string &svg : {DrawVelocitySvg(log, {}, o), DrawPathSvg(Record(), d)}) {
      EXPECT_NE(svg.find("</svg>"), std::string::npos);
      EXPECT_EQ(svg.find("nan"), std::string::npos);
      EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qel::tools
