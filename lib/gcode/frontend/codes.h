// The codes of ordinary milling G-code as the front end sees them: what each
// one does to the translation, as tables.
#pragma once

#include <cstdint>

namespace qel::gcode::frontend {

// No code of a kind in a block, or no mode in force.
inline constexpr std::int32_t kNoCode = -1;

// G codes as the line reader keeps them: the number times ten, so that one
// decimal fits (G1 is 10, G38.2 is 382, G91.1 is 911).  GName writes them back.
inline constexpr std::int32_t kG0 = 0;
inline constexpr std::int32_t kG1 = 10;
inline constexpr std::int32_t kG2 = 20;
inline constexpr std::int32_t kG3 = 30;
inline constexpr std::int32_t kG4 = 40;
inline constexpr std::int32_t kG5 = 50;
inline constexpr std::int32_t kG5_1 = 51;
inline constexpr std::int32_t kG7 = 70;
inline constexpr std::int32_t kG8 = 80;
inline constexpr std::int32_t kG9 = 90;
inline constexpr std::int32_t kG10 = 100;
inline constexpr std::int32_t kG17 = 170;
inline constexpr std::int32_t kG18 = 180;
inline constexpr std::int32_t kG19 = 190;
inline constexpr std::int32_t kG20 = 200;
inline constexpr std::int32_t kG21 = 210;
inline constexpr std::int32_t kG25 = 250;
inline constexpr std::int32_t kG26 = 260;
inline constexpr std::int32_t kG28 = 280;
inline constexpr std::int32_t kG28_1 = 281;
inline constexpr std::int32_t kG30 = 300;
inline constexpr std::int32_t kG30_1 = 301;
inline constexpr std::int32_t kG33 = 330;
inline constexpr std::int32_t kG33_1 = 331;
inline constexpr std::int32_t kG38_2 = 382;
inline constexpr std::int32_t kG38_3 = 383;
inline constexpr std::int32_t kG38_4 = 384;
inline constexpr std::int32_t kG38_5 = 385;
inline constexpr std::int32_t kG40 = 400;
inline constexpr std::int32_t kG41 = 410;
inline constexpr std::int32_t kG41_1 = 411;
inline constexpr std::int32_t kG42 = 420;
inline constexpr std::int32_t kG42_1 = 421;
inline constexpr std::int32_t kG43 = 430;
inline constexpr std::int32_t kG43_1 = 431;
inline constexpr std::int32_t kG49 = 490;
inline constexpr std::int32_t kG53 = 530;
inline constexpr std::int32_t kG54 = 540;
inline constexpr std::int32_t kG55 = 550;
inline constexpr std::int32_t kG56 = 560;
inline constexpr std::int32_t kG57 = 570;
inline constexpr std::int32_t kG58 = 580;
inline constexpr std::int32_t kG59 = 590;
inline constexpr std::int32_t kG59_1 = 591;
inline constexpr std::int32_t kG59_2 = 592;
inline constexpr std::int32_t kG59_3 = 593;
inline constexpr std::int32_t kG60 = 600;
inline constexpr std::int32_t kG61 = 610;
inline constexpr std::int32_t kG61_1 = 611;
inline constexpr std::int32_t kG62 = 620;
inline constexpr std::int32_t kG64 = 640;
inline constexpr std::int32_t kG73 = 730;
inline constexpr std::int32_t kG74 = 740;
inline constexpr std::int32_t kG75 = 750;
inline constexpr std::int32_t kG76 = 760;
inline constexpr std::int32_t kG80 = 800;
inline constexpr std::int32_t kG81 = 810;
inline constexpr std::int32_t kG82 = 820;
inline constexpr std::int32_t kG83 = 830;
inline constexpr std::int32_t kG84 = 840;
inline constexpr std::int32_t kG85 = 850;
inline constexpr std::int32_t kG86 = 860;
inline constexpr std::int32_t kG87 = 870;
inline constexpr std::int32_t kG88 = 880;
inline constexpr std::int32_t kG89 = 890;
inline constexpr std::int32_t kG90 = 900;
inline constexpr std::int32_t kG90_1 = 901;
inline constexpr std::int32_t kG91 = 910;
inline constexpr std::int32_t kG91_1 = 911;
inline constexpr std::int32_t kG92 = 920;
inline constexpr std::int32_t kG92_1 = 921;
inline constexpr std::int32_t kG92_2 = 922;
inline constexpr std::int32_t kG92_3 = 923;
inline constexpr std::int32_t kG93 = 930;
inline constexpr std::int32_t kG94 = 940;
inline constexpr std::int32_t kG95 = 950;
inline constexpr std::int32_t kG96 = 960;
inline constexpr std::int32_t kG97 = 970;
inline constexpr std::int32_t kG98 = 980;
inline constexpr std::int32_t kG99 = 990;

// M codes, whole numbers as written.
inline constexpr std::int32_t kM0 = 0;
inline constexpr std::int32_t kM1 = 1;
inline constexpr std::int32_t kM2 = 2;
inline constexpr std::int32_t kM3 = 3;
inline constexpr std::int32_t kM4 = 4;
inline constexpr std::int32_t kM5 = 5;
inline constexpr std::int32_t kM6 = 6;
inline constexpr std::int32_t kM7 = 7;
inline constexpr std::int32_t kM8 = 8;
inline constexpr std::int32_t kM9 = 9;
inline constexpr std::int32_t kM30 = 30;
inline constexpr std::int32_t kM60 = 60;

enum class Action : std::uint8_t {
  kPass,        // accepted without effect; one note per program
  kRefuse,      // the card cannot do it
  kMotion,      // G0 G1 G2 G3, and G80 (motion off)
  kDwell,       // G4
  kUnits,       // G20 G21
  kDistance,    // G90 G91
  kPathMode,    // G61 G61.1 G64
  kToolLength,  // G43 (H0 only)
  kSpindle,     // M3 M4 M5
  kCoolant,     // M7 M8 M9
  kToolChange,  // M6
  kEnd,         // M2 M30
};

struct CodeRule {
  std::int32_t code;  // a kG or kM name below
  Action action;
  const char *why;  // the note or the reason for a refusal
};

// The rule of a G code (times 10) or an M code; a refusal rule for codes the
// tables do not hold.
const CodeRule &GRule(std::int32_t g10);
const CodeRule &MRule(std::int32_t m);

}  // namespace qel::gcode::frontend
