// Dialog templates 102 (main dialog) and 130 (usage notes), kept as data:
// front ends build their windows from these records.  Positions and sizes are
// in dialog units of the template's font.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace probix {

inline constexpr int IDD_PROBIX_DIALOG = 102;
inline constexpr int IDD_MYTIP = 130;
inline constexpr int IDR_MAINFRAME = 128;  // program icon

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_NETCARD = 1000;
inline constexpr int IDC_CARDID = 1001;
inline constexpr int IDC_OPEN = 1002;
inline constexpr int IDC_MODEL = 1003;
inline constexpr int IDC_VERSION = 1004;
inline constexpr int IDC_DATE = 1005;
inline constexpr int IDC_TEST = 1006;
inline constexpr int IDC_COUNT = 1007;
inline constexpr int IDC_RESULT = 1008;
inline constexpr int IDC_NOTES = 1009;
inline constexpr int IDC_LIBVERSION = 1010;
inline constexpr int IDC_PROMISC = 1011;
inline constexpr int IDC_TIPTEXT = 1003;  // usage text label of template 130

enum class ControlKind { Label, DropDownList, PushButton, DefaultPushButton, Edit, GroupBox, AutoCheckBox };

// Control styles beyond the kind.
enum ControlStyle : uint32_t {
  kTabStop = 1u << 0,
  kVScroll = 1u << 1,
  kBorder = 1u << 2,
  kDigitsOnly = 1u << 3,
  kAutoHScroll = 1u << 4,
};

// Window styles of a dialog.
enum DialogStyle : uint32_t {
  kPopup = 1u << 0,
  kCaption = 1u << 1,
  kSysMenu = 1u << 2,
  kSizingBorder = 1u << 3,
  kMinimizeBox = 1u << 4,
  kVisible = 1u << 5,
  kAppWindow = 1u << 6,  // own taskbar button
  kModalFrame = 1u << 7,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  int x, y, cx, cy;
  std::string_view text;  // UTF-8
  uint32_t style;
  // Drop-down lists: the items filled in by the template ("0".."63" for the card ID).
  int presetItems;
};

struct DialogTemplate {
  int id;
  std::string_view caption;
  int cx, cy;
  std::string_view fontFace;  // the face the dialog was laid out with
  int fontPoints;
  uint32_t style;
  std::span<const ControlTemplate> controls;  // template order = tab order
};

// nullptr for an unknown template ID.
const DialogTemplate *FindDialogTemplate(int id);

// A control of a window kept in memory (the console front end, the tests).
struct ControlState {
  std::string text;
  std::vector<std::string> items;  // drop-down list items
  int selected = -1;
  int check = 0;
  bool enabled = true;
};
// The controls with an ID of a freshly built dialog: template texts and
// preset items.  Empty for an unknown template ID.
std::map<int, ControlState> InitialControls(int templateId);

// The usage text that CMyTip shows (UTF-8, tabs and CR LF line breaks).
extern const std::string_view kUsageText;

}  // namespace probix
