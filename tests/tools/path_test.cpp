// qelpath's record parser and drawing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "path_record.h"
#include "path_svg.h"

namespace qel::tools {
namespace {

TEST(PathRecord, ReadsEveryKindOfLine) {
  const std::string text =
      "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1000,-1\n"
      "card=3 seq=2 fifo=2 kind=line slots=0 end=5 vel=65536 endvel=0\r\n"
      "\n"
      "card=3 seq=3 fifo=3 kind=arc-line slots=0,1 end=100,200 centre=50,0 dir=1\n"
      "card=3 seq=4 fifo=2 kind=arc-line slots=0,1,2 end=1,-2,3 centre=-4,5 dir=0 vel=-2 endvel=7 later=9\n"
      "card=3 seq=5 fifo=2 kind=line slots= end=";
  std::vector<Segment> s;
  RecordError error;
  ASSERT_TRUE(ParsePathRecord(text, &s, &error)) << error.line << ": " << error.reason;
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].end, (std::vector<std::int32_t>{1000, -1}));
  EXPECT_FALSE(s[0].vel.has_value());
  EXPECT_EQ(*s[1].vel, 65536);
  EXPECT_EQ(*s[1].end_vel, 0);
  EXPECT_EQ(s[2].kind, SegmentKind::kArcLine);
  EXPECT_EQ(s[2].fifo, 3);
  EXPECT_TRUE(s[2].ccw);
  EXPECT_EQ(s[2].centre0, 50);
  EXPECT_FALSE(s[3].ccw);
  EXPECT_EQ(s[3].centre1, 5);
  EXPECT_EQ(*s[3].vel, -2);
  EXPECT_TRUE(s[4].end.empty());
}

TEST(PathRecord, RefusesMalformedLines) {
  const char *const bad[] = {
      "",  // checked alone: an empty line is no segment
      "seq=1 card=3 fifo=2 kind=line slots=0 end=1",
      "card=64 seq=1 fifo=2 kind=line slots=0 end=1",
      "card=3 seq=0 fifo=2 kind=line slots=0 end=1",
      "card=3 seq=1 fifo=4 kind=line slots=0 end=1",
      "card=3 seq=1 fifo=2 kind=spiral slots=0 end=1",
      "card=3 seq=1 fifo=2 kind=line slots=1 end=1",
      "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=2147483648",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=+1",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1x",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1,",
      "card=3 seq=1 fifo=2 kind=line slots=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 end=0",
      "card=3 seq=1 fifo=2 kind=arc-line slots=0,1 end=1,2 dir=1",
      "card=3 seq=1 fifo=2 kind=arc-line slots=0,1 end=1,2 centre=1 dir=1",
      "card=3 seq=1 fifo=2 kind=arc-line slots=0,1 end=1,2 centre=1,2 dir=2",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1 vel=5",
      "card=3  seq=1 fifo=2 kind=line slots=0 end=1",
  };
  for (const char *line : bad) {
    std::string reason;
    EXPECT_FALSE(ParsePathLine(line, &reason).has_value()) << line;
    EXPECT_FALSE(reason.empty()) << line;
  }
  std::string reason;
  EXPECT_FALSE(ParsePathLine(std::string(kMaxLineLength + 1, ' '), &reason).has_value());
}

TEST(PathRecord, ReadsEachSlotsAxisAndMode) {
  std::string reason;
  const auto old = ParsePathLine("card=3 seq=1 fifo=2 kind=line slots=0,1 end=1,2", &reason);
  ASSERT_TRUE(old.has_value()) << reason;
  EXPECT_EQ(SlotAxisOf(*old, 1), 1);
  EXPECT_TRUE(SlotAbsolute(*old, 1));
  const auto full = ParsePathLine(
      "card=3 seq=1 fifo=2 kind=arc-line slots=0,1,2 end=1,2,3 centre=0,0 dir=1 axes=1,-1,2 abs=0,1,1",
      &reason);
  ASSERT_TRUE(full.has_value()) << reason;
  EXPECT_EQ(full->axes, (std::vector<std::int32_t>{1, -1, 2}));
  EXPECT_FALSE(SlotAbsolute(*full, 0));
  EXPECT_TRUE(SlotAbsolute(*full, 2));
  const char *const bad[] = {
      "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1,2 axes=0 abs=1",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1 axes=16 abs=1",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1 axes=-2 abs=1",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1 axes=0",
      "card=3 seq=1 fifo=2 kind=line slots=0 end=1 axes=0 abs=2",
      "card=3 seq=1 fifo=2 kind=line slots=0,1 end=1,2 axes=0,1 abs=1",
  };
  for (const char *line : bad) {
    EXPECT_FALSE(ParsePathLine(line, &reason).has_value()) << line;
    EXPECT_FALSE(reason.empty()) << line;
  }
}

TEST(PathRecord, NamesTheLineOfTheFirstFault) {
  std::vector<Segment> s;
  RecordError error;
  EXPECT_FALSE(
      ParsePathRecord("card=0 seq=1 fifo=2 kind=line slots=0 end=1\n\ngarbage\nalso garbage\n", &s, &error));
  EXPECT_EQ(error.line, 3u);
  EXPECT_NE(error.reason.find("card="), std::string::npos);
}

// The path elements of a drawing, in order.
std::vector<std::string> PathElements(const std::string &svg) {
  std::vector<std::string> out;
  for (std::size_t p = svg.find("<path class="); p != std::string::npos; p = svg.find("<path class=", p + 1))
    out.push_back(svg.substr(p, svg.find("/>", p) + 2 - p));
  return out;
}

// The arc commands of a path element: rx, ry, rotation, large-arc flag, sweep flag.
struct ArcCommand {
  std::string rx, ry, rotation, large, sweep;
};
std::vector<ArcCommand> Arcs(const std::string &element) {
  std::vector<ArcCommand> out;
  for (std::size_t p = element.find(" A "); p != std::string::npos; p = element.find(" A ", p + 1)) {
    std::istringstream in(element.substr(p + 3));
    ArcCommand a;
    in >> a.rx >> a.ry >> a.rotation >> a.large >> a.sweep;
    out.push_back(a);
  }
  return out;
}

std::vector<Segment> Parse(const std::string &text) {
  std::vector<Segment> s;
  RecordError error;
  EXPECT_TRUE(ParsePathRecord(text, &s, &error)) << error.reason;
  return s;
}

TEST(PathSvg, DrawsLinesAndArcsWithRapidMovesApart) {
  // A rapid line to (10,0), a feed line up to (10,10), a counter-clockwise
  // quarter to (0,20) around (0,10), a clockwise whole turn around (0,15).
  const auto segments = Parse(
      "card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0 vel=200 endvel=0\n"
      "card=0 seq=2 fifo=2 kind=line slots=0,1 end=10,10 vel=100 endvel=0\n"
      "card=0 seq=3 fifo=2 kind=arc-line slots=0,1 end=0,20 centre=0,10 dir=1 vel=100 endvel=0\n"
      "card=0 seq=4 fifo=2 kind=arc-line slots=0,1 end=0,20 centre=0,15 dir=0 vel=100 endvel=0\n");
  DrawOptions o;
  o.rapid_vel = 200;
  o.title = "a <title> & more";
  const std::string svg = DrawPathSvg(segments, o);
  const auto paths = PathElements(svg);
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_NE(paths[0].find("class=\"rapid\" data-seq=\"1\""), std::string::npos);
  EXPECT_NE(paths[1].find("class=\"feed\" data-seq=\"2\""), std::string::npos);
  // Each piece starts where the one before it ended.
  EXPECT_NE(paths[0].find(" L "), std::string::npos);
  // Counter-clockwise (dir=1): SVG sweep flag 0, small arc; one arc command.
  const auto quarter = Arcs(paths[2]);
  ASSERT_EQ(quarter.size(), 1u);
  EXPECT_EQ(quarter[0].large, "0");
  EXPECT_EQ(quarter[0].sweep, "0");
  EXPECT_EQ(quarter[0].rx, quarter[0].ry);  // equal scales: a circle
  // A whole turn clockwise: two halves, sweep flag 1.
  const auto turn = Arcs(paths[3]);
  ASSERT_EQ(turn.size(), 2u);
  for (const auto &a : turn) EXPECT_EQ(a.sweep, "1");
  // Axes, their labels, the scale bar, the legend; text is escaped.
  for (const char *id : {"id=\"axis0\"", "id=\"axis1\"", "id=\"label0\"", "id=\"label1\"", "id=\"scale\"",
                         "id=\"legend\"", "rapid (G00)", "a &lt;title&gt; &amp; more"})
    EXPECT_NE(svg.find(id), std::string::npos) << id;
  EXPECT_EQ(svg.find("<title>"), svg.find("<title>start</title>"));
}

// The d attribute of a path element.
std::string PathData(const std::string &element) {
  const std::size_t d = element.find(" d=\"") + 4;
  return element.substr(d, element.find('"', d) - d);
}

TEST(PathSvg, DrawsEachSlotOnItsAxisAbsoluteOrIncremental) {
  // Each record draws as the plain one (slot N on axis N, absolute) beside it.
  struct Case {
    const char *what, *record, *plain;
  };
  const std::string start = "card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0\n";
  const Case cases[] = {
      {"Y before X", "kind=line slots=0,1 end=20,10 axes=1,0 abs=1,1", "kind=line slots=0,1 end=10,20"},
      {"incremental", "kind=line slots=0,1 end=5,-3 axes=0,1 abs=0,0", "kind=line slots=0,1 end=15,-3"},
      {"Y alone, incremental", "kind=line slots=0 end=7 axes=1 abs=0", "kind=line slots=0,1 end=10,7"},
      {"three axes", "kind=line slots=0,1,2 end=3,4,5 axes=0,1,2 abs=1,1,1", "kind=line slots=0,1 end=3,4"},
      {"arc, Y before X", "kind=arc-line slots=0,1 end=10,0 centre=0,0 dir=0 axes=1,0 abs=1,1",
       "kind=arc-line slots=0,1 end=0,10 centre=0,0 dir=1"},
      {"arc, incremental", "kind=arc-line slots=0,1 end=-10,10 centre=-10,0 dir=1 axes=0,1 abs=0,0",
       "kind=arc-line slots=0,1 end=0,10 centre=0,0 dir=1"},
      {"slot on no axis", "kind=line slots=0,1,2 end=4,6,9 axes=0,1,-1 abs=1,1,1",
       "kind=line slots=0,1 end=4,6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto drawn = PathElements(DrawPathSvg(Parse(start + "card=0 seq=2 fifo=2 " + c.record), {}));
    const auto plain = PathElements(DrawPathSvg(Parse(start + "card=0 seq=2 fifo=2 " + c.plain), {}));
    ASSERT_EQ(drawn.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(PathData(drawn[1]), PathData(plain[1]));
  }
}

TEST(PathSvg, ColoursByTheThirdAxisAndShadowsArcsOutOfThePlane) {
  // Down to z=-5 at (10,0); a clockwise half turn in the X/Z plane about
  // (x=10, z=0) up to z=5; back to z=0.  Each piece has the hue of its mean z,
  // 240 (blue) at the lowest z to 0 (red) at the highest.
  const auto segments = Parse(
      "card=0 seq=1 fifo=2 kind=line slots=0,1,2 end=10,0,-5 axes=0,1,2 abs=1,1,1\n"
      "card=0 seq=2 fifo=2 kind=arc-line slots=0,1 end=10,5 centre=10,0 dir=0 axes=0,2 abs=1,1\n"
      "card=0 seq=3 fifo=2 kind=line slots=0 end=0 axes=2 abs=1\n");
  DrawOptions o;
  o.label2 = "Z";
  const std::string svg = DrawPathSvg(segments, o);
  const auto paths = PathElements(svg);
  ASSERT_EQ(paths.size(), 3u);
  for (const char *attr : {"data-z=\"-5\"", "data-z=\"5\"", "data-z=\"0\""})
    EXPECT_NE(svg.find(attr), std::string::npos) << attr;
  const char *const hues[] = {"stroke:hsl(180,", "stroke:hsl(120,", "stroke:hsl(60,"};
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(paths[k].find(hues[k]), std::string::npos) << paths[k];
  EXPECT_NE(svg.find("colour: Z from -5 (blue) to 5 (red)"), std::string::npos);
  // The X/Z arc is drawn as its shadow on X/Y: a line out to x=5 and back,
  // with no arc commands.
  EXPECT_TRUE(Arcs(paths[1]).empty());
  EXPECT_NE(PathData(paths[1]).find(" L "), std::string::npos);
  const std::string flat = DrawPathSvg(Parse("card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0\n"), o);
  EXPECT_EQ(flat.find("stroke:hsl"), std::string::npos);
  EXPECT_EQ(flat.find("colour:"), std::string::npos);
}

TEST(PathSvg, WithoutARapidVelocityEveryLineIsOneKind) {
  const auto segments = Parse(
      "card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,0 vel=200 endvel=0\n"
      "card=0 seq=2 fifo=2 kind=line slots=0 end=5\n");
  const std::string svg = DrawPathSvg(segments, DrawOptions{});
  for (const auto &p : PathElements(svg)) EXPECT_NE(p.find("class=\"feed\""), std::string::npos);
  EXPECT_EQ(svg.find("rapid (G00)"), std::string::npos);
  EXPECT_NE(svg.find("not told apart"), std::string::npos);
}

TEST(PathSvg, ScalesTurnCountsIntoProgramUnits) {
  // A whole turn of radius 1000 counts: a circle of 1 mm at 1000 counts per mm
  // both ways; twice as tall as wide at 500 counts per mm upward.
  const auto segments =
      Parse("card=0 seq=1 fifo=2 kind=arc-line slots=0,1 end=0,0 centre=1000,0 dir=1 vel=1 endvel=0\n");
  DrawOptions o;
  o.scale0 = 1000;
  o.scale1 = 1000;
  o.unit = "mm";
  const std::string svg = DrawPathSvg(segments, o);
  auto round = Arcs(PathElements(svg).at(0));
  ASSERT_EQ(round.size(), 2u);
  EXPECT_EQ(round[0].rx, round[0].ry);
  EXPECT_NE(svg.find(" mm</text>"), std::string::npos);
  o.scale1 = 500;
  auto squashed = Arcs(PathElements(DrawPathSvg(segments, o)).at(0));
  ASSERT_EQ(squashed.size(), 2u);
  EXPECT_NEAR(std::stod(squashed[0].ry), 2 * std::stod(squashed[0].rx), 0.05);
}

// Counts at a tiny scale give values too long for fixed point: they are
// written in exponent form, the same each time, never as buffer bytes.
TEST(PathSvg, ValuesTooLongForFixedPointAreWrittenWhole) {
  const auto segments = Parse("card=0 seq=1 fifo=2 kind=line slots=0,1 end=10,5\n");
  DrawOptions o;
  o.scale0 = o.scale1 = 1e-300;
  const std::string svg = DrawPathSvg(segments, o);
  EXPECT_EQ(svg, DrawPathSvg(segments, o));
  for (char c : svg) ASSERT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(c);
  EXPECT_NE(svg.find("e+301"), std::string::npos);
}

TEST(PathSvg, AnEmptyOrFlatPathStillDraws) {
  EXPECT_NE(DrawPathSvg({}, DrawOptions{}).find("</svg>"), std::string::npos);
  const auto flat = Parse("card=0 seq=1 fifo=2 kind=line slots= end=\n");
  const std::string svg = DrawPathSvg(flat, DrawOptions{});
  EXPECT_EQ(PathElements(svg).size(), 1u);
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
}

}  // namespace
}  // namespace qel::tools
