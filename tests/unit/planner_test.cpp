// The look-ahead planner: a table of paths with the velocities the rules
// give (worked out here from the junction-deviation formula, the arc cap and
// the braking distance, not from the planner's code), the profile times, the
// window, the plan of a translated program (cornerTol, G64 P, G61), and the
// plan on the card model (QEL_GFunPlanned).
#include "gcode/frontend/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gcode/frontend/translate.h"
#include "gcode_fixture.h"

namespace qeltest {
namespace {

using qel::gcode::frontend::PlanInput;
using qel::gcode::frontend::PlanLimits;
using qel::gcode::frontend::PlannedSegment;
using qel::gcode::frontend::Planner;
using qel::gcode::frontend::ProfileSeconds;

constexpr double kAcc = 500;   // units/s²
constexpr double kTol = 0.01;  // corner tolerance, units
constexpr double kFeed = 100;  // units/s
constexpr double kPi = std::numbers::pi;

// The junction velocity of a corner whose direction turns by `turn` radians:
// the circle tangent to both sides, kTol from the corner, at kAcc.
double CornerSpeed(double turn) {
  const double half_corner = (kPi - turn) / 2;  // half the angle at the corner
  const double s = std::sin(half_corner);
  return std::sqrt(kAcc * kTol * s / (1 - s));
}

// A straight segment of `length` along the direction at `angle` (XY plane).
PlanInput Straight(double length, double angle, double feed = kFeed, bool exact = false) {
  PlanInput in;
  in.length = length;
  in.dir_in = in.dir_out = {std::cos(angle), std::sin(angle), 0, 0, 0};
  for (std::size_t k = 0; k < 2; ++k) in.share[k] = std::fabs(in.dir_in[k]);
  in.vel = feed;
  in.acc = kAcc;
  in.exact_stop = exact;
  return in;
}

// A counter-clockwise arc of radius r starting in direction `angle`, turning by `sweep`.
PlanInput ArcOf(double r, double angle, double sweep) {
  PlanInput in = Straight(r * sweep, angle);
  in.dir_out = {std::cos(angle + sweep), std::sin(angle + sweep), 0, 0, 0};
  in.share = {1, 1, 0, 0, 0};
  in.radius = r;
  return in;
}

struct Plan {
  std::vector<PlannedSegment> segments;
  double seconds = 0;
};

Plan PlanPath(std::vector<PlanInput> path, const PlanLimits &limits = {}) {
  Plan p;
  Planner planner(limits, [&](const PlannedSegment &s) { p.segments.push_back(s); });
  planner.SetCornerTolerance(kTol);
  for (std::size_t k = 0; k < path.size(); ++k) {
    path[k].line = static_cast<std::int32_t>(k);
    planner.Add(path[k]);
  }
  planner.Stop();
  p.seconds = planner.Seconds();
  return p;
}

struct PlanCase {
  const char *name;
  std::vector<PlanInput> path;
  std::vector<double> end_vel;  // expected, per segment
  std::vector<double> vel;      // expected cruise, per segment (empty: the feed)
};

std::vector<PlanCase> PlanCases() {
  std::vector<PlanCase> cases;
  cases.push_back({"collinear chain: no slowdown, the last ends at 0",
                   {Straight(10, 0), Straight(10, 0), Straight(10, 0), Straight(10, 0)},
                   {kFeed, kFeed, kFeed, 0},
                   {}});
  for (double degrees : {10.0, 30.0, 60.0, 90.0, 135.0}) {
    const double turn = degrees * kPi / 180;
    cases.push_back({"corner", {Straight(100, 0), Straight(100, turn)}, {CornerSpeed(turn), 0}, {}});
  }
  cases.push_back({"reversal: 0", {Straight(100, 0), Straight(100, kPi)}, {0, 0}, {}});
  // A quarter circle of radius 1: v² / r within kAcc; the straight before it
  // ends at that velocity (tangent), the one after starts from it.
  const double arc_v = std::sqrt(kAcc * 1);
  cases.push_back({"small arc: capped",
                   {Straight(100, 0), ArcOf(1, 0, kPi / 2), Straight(100, kPi / 2)},
                   {arc_v, arc_v, 0},
                   {kFeed, arc_v, kFeed}});
  // 0.5 long before a stop: braking at kAcc from v to 0 takes v² / 2a.
  cases.push_back({"short segment before a stop: backward pass",
                   {Straight(100, 0), Straight(0.5, 0)},
                   {std::sqrt(2 * kAcc * 0.5), 0},
                   {}});
  // 0.1 long from rest: it reaches √(2 a L) at most.
  cases.push_back({"short segment from rest: forward pass",
                   {Straight(0.1, 0), Straight(100, 0)},
                   {std::sqrt(2 * kAcc * 0.1), 0},
                   {}});
  cases.push_back({"exact stop blocks end at 0",
                   {Straight(10, 0, kFeed, true), Straight(10, 0, kFeed, true), Straight(10, 0)},
                   {0, 0, 0},
                   {}});
  cases.push_back({"a segment that does not move stops the path",
                   {Straight(10, 0), Straight(0, 0), Straight(10, 0)},
                   {0, 0, 0},
                   {}});
  cases.push_back({"a slower segment next: the junction at its cruise",
                   {Straight(100, 0), Straight(100, 0, 20)},
                   {20, 0},
                   {kFeed, 20}});
  return cases;
}

TEST(PlannerTest, TableOfPaths) {
  for (const PlanCase &c : PlanCases()) {
    SCOPED_TRACE(c.name);
    const Plan p = PlanPath(c.path);
    ASSERT_EQ(p.segments.size(), c.path.size());
    for (std::size_t k = 0; k < c.path.size(); ++k) {
      SCOPED_TRACE("segment " + std::to_string(k));
      EXPECT_EQ(p.segments[k].line, static_cast<std::int32_t>(k));
      EXPECT_NEAR(p.segments[k].end_vel, c.end_vel[k], 1e-9);
      EXPECT_NEAR(p.segments[k].vel, c.vel.empty() ? c.path[k].vel : c.vel[k], 1e-9);
    }
  }
}

TEST(PlannerTest, AxisLimitsAlongTheDirection) {
  // 45° in XY: each axis moves at v / √2, so vellim 30 allows v = 30 √2 and
  // accellim 200 allows a = 200 √2 (below workAcc 500).
  PlanLimits limits;
  limits.vel = {30, 30, 30, 30, 30};
  limits.acc = {200, 200, 200, 200, 200};
  const Plan diagonal = PlanPath({Straight(100, kPi / 4)}, limits);
  ASSERT_EQ(diagonal.segments.size(), 1u);
  EXPECT_NEAR(diagonal.segments[0].vel, 30 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(diagonal.segments[0].acc, 200 * std::sqrt(2.0), 1e-9);
  // Along X alone the axis takes the whole velocity.
  const Plan along = PlanPath({Straight(100, 0)}, limits);
  EXPECT_NEAR(along.segments[0].vel, 30, 1e-9);
  EXPECT_NEAR(along.segments[0].acc, 200, 1e-9);
}

TEST(PlannerTest, ProfileSeconds) {
  struct Row {
    double length, v0, vc, v1, a, seconds;
  };
  const Row rows[] = {
      {100, 0, 50, 0, 500, 100.0 / 50 + 50.0 / 500},  // rest to rest, cruising: L/v + v/a
      {1, 0, 50, 0, 500, 2 * std::sqrt(1.0 / 500)},   // too short to cruise: 2 √(L/a)
      {100, 50, 50, 50, 500, 2.0},                    // in and out at cruise
      {100, 0, 50, 0, 0, 2.0},                        // no acceleration limit: L/v
      {0, 0, 50, 0, 500, 0},
  };
  for (const Row &r : rows) EXPECT_NEAR(ProfileSeconds(r.length, r.v0, r.vc, r.v1, r.a), r.seconds, 1e-12);
}

TEST(PlannerTest, WindowKeepsALongChainAtCruise) {
  // Far more segments than the window: the chain accelerates from rest,
  // cruises and brakes for its end like one segment (v² = 2 a s at both ends),
  // and takes L/v + v/a, as one segment from rest to rest.
  const std::size_t n = 10 * Planner::kWindow + 7;
  const Plan p = PlanPath(std::vector<PlanInput>(n, Straight(1, 0)));
  ASSERT_EQ(p.segments.size(), n);
  for (std::size_t k = 0; k < n; ++k) {
    const double from_start = std::sqrt(2 * kAcc * static_cast<double>(k + 1));
    const double to_end = std::sqrt(2 * kAcc * static_cast<double>(n - k - 1));
    ASSERT_NEAR(p.segments[k].end_vel, std::min({kFeed, from_start, to_end}), 1e-9) << k;
  }
  EXPECT_NEAR(p.seconds, static_cast<double>(n) / kFeed + kFeed / kAcc, 1e-9);
}

TEST(PlannerTest, WindowEndIsAStop) {
  // Tiny segments at a feed whose braking distance (10 units) is far longer
  // than the window's path: the window is committed kCommit segments at a
  // time, each chunk planned to stop by the end of its window (kCommit
  // segments later than the chunk's end, or the path's end), and each segment
  // reaching what that look-ahead allows.
  const std::size_t n = 5 * Planner::kWindow + 3;
  const double step = 0.01;
  const Plan p = PlanPath(std::vector<PlanInput>(n, Straight(step, 0)));
  ASSERT_EQ(p.segments.size(), n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t window_end = std::min(k / Planner::kCommit * Planner::kCommit + Planner::kWindow, n);
    const double ahead = static_cast<double>(window_end - k - 1) * step;  // path left in its window
    const double behind = static_cast<double>(k + 1) * step;              // path since the start
    const double shortest = static_cast<double>(std::min(Planner::kCommit, n - k - 1)) * step;
    const double v2 = p.segments[k].end_vel * p.segments[k].end_vel;
    ASSERT_LE(v2, 2 * kAcc * ahead + 1e-9) << k;
    ASSERT_GE(v2, 2 * kAcc * std::min(behind, shortest) - 1e-9) << k;
  }
}

// ---- The plan of a translated program ------------------------------------------

using qel::gcode::frontend::SettingsFromConfig;
using qel::gcode::frontend::Translate;
using qel::gcode::frontend::Translation;

// 1000 counts per mm, workVel 10 mm/s, workAcc 500 mm/s².
constexpr const char *kMill =
    "XdistScale = 1000\nYdistScale = 1000\nZdistScale = 1000\ntimeScale = 1000\n"
    "workVel = 10\nfastVel = 50\nworkAcc = 500\nfastAcc = 500\n";

// The end velocity of the first segment of a 90° corner at F6000 (100 mm/s).
double CornerEnd(const std::string &config, const std::string &head) {
  const Translation t =
      Translate(head + "G1 X0 Y0 F6000\nG1 X100\nG1 Y100\nM2\n", SettingsFromConfig(config));
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(t.plan.size(), t.map.size());
  // Lines: (head), G01 X0 Y0, G01 X100, G01 Y100, M02.
  const std::size_t corner = t.plan.size() - 3;
  return t.plan.at(corner).endVel;
}

TEST(PlannerTest, TranslatedCornerFollowsCornerTolAndG64P) {
  auto speed = [](double tol) { return std::sqrt(kAcc * tol * std::sin(kPi / 4) / (1 - std::sin(kPi / 4))); };
  EXPECT_NEAR(CornerEnd(kMill, ""), speed(0.01), 1e-9);
  EXPECT_NEAR(CornerEnd(std::string(kMill) + "cornerTol = 0.04\n", ""), speed(0.04), 1e-9);
  EXPECT_NEAR(CornerEnd(kMill, "G64 P0.09\n"), speed(0.09), 1e-9);
  EXPECT_NEAR(CornerEnd(kMill, "G20\nG64 P0.001\nG21\n"), speed(0.0254), 1e-9);  // P in program units
  EXPECT_EQ(CornerEnd(kMill, "G61\n"), 0);
}

TEST(PlannerTest, AMoveFromWhereTheProgramNeverWasStopsAtBothEnds) {
  // X's start is not known before its first move: that move's length and
  // direction are not either.
  const Translation first = Translate("G1 X10 F600\nG1 X20\nG1 X30\n", SettingsFromConfig(kMill));
  ASSERT_EQ(first.plan.size(), 3u);
  EXPECT_EQ(first.plan[0].endVel, 0);
  EXPECT_EQ(first.plan[1].endVel, 10);
  // A Y move after X moves: Y's start is not known, the path stops before it.
  const Translation later = Translate("G1 X10 F600\nG1 X20\nG1 X30 Y5\nG1 X40\n", SettingsFromConfig(kMill));
  ASSERT_EQ(later.plan.size(), 4u);
  EXPECT_EQ(later.plan[1].endVel, 0);
  EXPECT_EQ(later.plan[2].endVel, 0);
}

TEST(PlannerTest, TranslatedPlanCoversSegmentsOnly) {
  const Translation t = Translate("G0 X10\nM3 S100\nG4 P1\nG1 X20 F600\nM2\n", SettingsFromConfig(kMill));
  ASSERT_TRUE(t.complete);
  ASSERT_EQ(t.plan.size(), t.map.size());
  // G00 X10, G90 S100, M03, G04 P1, G01 X20, M02.
  ASSERT_EQ(t.plan.size(), 6u);
  EXPECT_EQ(t.plan[0].vel, 50);
  EXPECT_EQ(t.plan[0].endVel, 0);  // M3 stops the path
  for (std::size_t k : {1u, 2u, 3u, 5u}) EXPECT_EQ(t.plan[k].vel, 0) << k;
  EXPECT_EQ(t.plan[4].vel, 10);
  EXPECT_EQ(t.plan[4].acc, 500);
  // Rest to rest each: L/v + v/a, plus the dwell.
  EXPECT_NEAR(t.summary.seconds, (10.0 / 50 + 50.0 / 500) + 1 + (10.0 / 10 + 10.0 / 500), 1e-9);
  EXPECT_TRUE(t.summary.planned);
}

// ---- The plan on the card (QEL_GTranslatePlanned, QEL_GFunPlanned) -------------

class PlannedRun : public GcodeTest {
 protected:
  struct Planned {
    std::string text;
    std::vector<QELPlannedBlock> plan;
    double seconds = 0;
  };
  static Planned TranslatePlanned(const char *program, const char *config) {
    Planned p;
    char out[1024];
    int32_t map[32];
    char report[1024];
    int32_t lines = 0, refused = 0;
    p.plan.resize(32);
    EXPECT_EQ(QEL_GTranslatePlanned(program, config, out, sizeof out, map, 32, p.plan.data(), 32, &p.seconds,
                                    report, sizeof report, &lines, &refused),
              QEL_OK);
    EXPECT_EQ(refused, 0);
    p.text = out;
    p.plan.resize(static_cast<std::size_t>(lines));
    return p;
  }
  std::vector<std::string> RunPlanned(const Planned &p, uint8_t *ok) {
    const std::size_t before = Sent().size();
    int32_t index = -1;
    *ok = QEL_GFunPlanned(h, p.text.c_str(), p.plan.data(), static_cast<int32_t>(p.plan.size()), &index);
    return Trace(9, before);
  }
};

// A 90° corner, then the end: the segments carry the planned velocities in
// card units (counts per ms × 65536; workVel 10 = F600, so the feed ratio is
// 1), and nothing else of the run changes.
TEST_F(PlannedRun, SegmentsCarryThePlanAndNothingElseChanges) {
  ASSERT_TRUE(Configure(kBaseConfig));
  const Planned p = TranslatePlanned("G0 X0 Y0\nG1 X10 F600\nG1 X20\nG1 Y10\nM2\n", kBaseConfig);
  ASSERT_EQ(p.text, "G00 X0 Y0 F1\nG01 X10\nG01 X20\nG01 Y10\nM02\n");
  // workAcc 100, cornerTol 0.01, the corner's half angle 45°.
  const double corner = std::sqrt(100 * 0.01 * std::sin(kPi / 4) / (1 - std::sin(kPi / 4)));
  const auto fixed = [](double v) { return std::to_string(static_cast<std::int32_t>(v * 65536)); };
  uint8_t ok = 0;
  const std::vector<std::string> planned = RunPlanned(p, &ok);
  ASSERT_EQ(ok, 1);
  const std::vector<std::string> plain = RunTrace(p.text);
  ASSERT_EQ(planned.size(), plain.size());
  std::vector<std::string> ends;
  for (std::size_t k = 0; k < planned.size(); ++k) {
    if (planned[k].rfind("LINE", 0) != 0) {
      EXPECT_EQ(planned[k], plain[k]);
      continue;
    }
    ends.push_back(planned[k].substr(0, planned[k].find(" pos=")));
    EXPECT_EQ(planned[k].substr(planned[k].find(" pos=")), plain[k].substr(plain[k].find(" pos=")));
    EXPECT_NE(plain[k].find("end=0 "), std::string::npos) << plain[k];  // the dialect's exact stop
  }
  const std::vector<std::string> want = {"LINE vel=1310720 end=0", "LINE vel=655360 end=655360",
                                         "LINE vel=655360 end=" + fixed(corner), "LINE vel=655360 end=0"};
  EXPECT_EQ(ends, want);
  // From rest to rest: 20 long, then 10 (in X's counts: Y's 500 per unit make it 5).
  const double expected = ProfileSeconds(20, 0, 10, corner, 100) + ProfileSeconds(5, corner, 10, 0, 100);
  EXPECT_NEAR(p.seconds, expected, 1e-9);
}

TEST_F(PlannedRun, APlanThatCannotBeUsedSendsNothing) {
  ASSERT_TRUE(Configure(kBaseConfig));
  const std::string text = "G01 X10 F1\nG01 X20\n";
  const QELPlannedBlock good = {10, 0, 100};
  struct Bad {
    const char *name;
    std::vector<QELPlannedBlock> plan;
    int32_t count;
    bool null;
    const char *reason;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Bad bad[] = {
      {"no plan with a count", {}, 2, true, "the plan is missing"},
      {"negative count", {good}, -1, false, "the plan is missing"},
      {"count above the bound", {good}, QEL_PLAN_MAX_BLOCKS + 1, false, "the plan is missing"},
      {"not finite", {good, {nan, 0, 0}}, 2, false, "plan entry 1"},
      {"end above the cruise", {good, {10, 11, 0}}, 2, false, "plan entry 1"},
      {"negative acceleration", {{10, 0, -1}}, 1, false, "plan entry 0"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    const std::size_t before = Sent().size();
    int32_t index = -1;
    EXPECT_EQ(QEL_GFunPlanned(h, text.c_str(), b.null ? nullptr : b.plan.data(), b.count, &index), 0);
    EXPECT_EQ(QEL_GGetError(), 2);
    EXPECT_EQ(Sent().size(), before);
    int32_t error = 0, position = 0;
    char reason[256];
    ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
    EXPECT_NE(std::string(reason).find(b.reason), std::string::npos) << reason;
    EXPECT_EQ(position, -1);
  }
  // A null text is still error 2 with its own meaning.
  int32_t index = -1;
  EXPECT_EQ(QEL_GFunPlanned(h, nullptr, &good, 1, &index), 0);
  int32_t error = 0, position = 0;
  char reason[256];
  ASSERT_EQ(QEL_GGetErrorDetail(&error, reason, sizeof reason, &position), QEL_OK);
  EXPECT_EQ(std::string(reason).find("plan entry"), std::string::npos) << reason;
}

TEST(PlannerTest, TranslatePlannedBoundsThePlan) {
  char out[256];
  int32_t map[8];
  QELPlannedBlock plan[8];
  int32_t lines = 0, refused = 0;
  EXPECT_EQ(QEL_GTranslatePlanned("G0 X1\nG0 X2\n", kMill, out, sizeof out, map, 8, plan, 1, nullptr, nullptr,
                                  0, &lines, &refused),
            QEL_ERANGE);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(plan[0].vel, 50);
  EXPECT_EQ(QEL_GTranslatePlanned("G0 X1\n", kMill, out, sizeof out, map, 8, nullptr, 1, nullptr, nullptr, 0,
                                  &lines, &refused),
            QEL_EINVAL);
  EXPECT_EQ(QEL_GTranslatePlanned("G0 X1\n", kMill, out, sizeof out, map, 8, plan, -1, nullptr, nullptr, 0,
                                  &lines, &refused),
            QEL_EINVAL);
  // Without a configuration there is no plan: zeros.
  plan[0] = {1, 1, 1};
  double seconds = -1;
  EXPECT_EQ(QEL_GTranslatePlanned("G0 X1\n", nullptr, out, sizeof out, map, 8, plan, 8, &seconds, nullptr, 0,
                                  &lines, &refused),
            QEL_ERANGE);  // the report's note does not fit
  EXPECT_EQ(plan[0].vel, 0);
  EXPECT_EQ(plan[0].endVel, 0);
}

}  // namespace
}  // namespace qeltest
