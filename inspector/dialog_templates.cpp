/*
 * Holds the static layout of the main and tip dialogs and serves it two ways. FindDialogTemplate
 * maps a dialog ID to its template or nullptr. InitialControls turns a template into per-control
 * state for an in-memory window. Each control has a text, and each list can start with numbered
 * preset items.
 */
#include "dialog_templates.h"

#include <array>

namespace probix {
namespace {

// The last field is the preset item count read by InitialControls. Only IDC_CARDID sets it, to 64,
// giving the entries "0" to "63" so that an entry's index equals its card ID.
constexpr std::array<ControlTemplate, 20> kMainControls{{
    {IDC_NETCARD, ControlKind::DropDownList, 44, 24, 213, 65, "", kVScroll | kTabStop, 0},
    {IDC_STATIC, ControlKind::Label, 7, 26, 37, 8, "选择网卡：", 0, 0},
    {IDC_CARDID, ControlKind::DropDownList, 45, 40, 33, 125, "", kVScroll | kTabStop, 64},
    {IDC_STATIC, ControlKind::Label, 7, 42, 37, 8, "控制卡ID：", 0, 0},
    {IDC_OPEN, ControlKind::PushButton, 81, 39, 45, 14, "打开", kTabStop, 0},
    {IDC_STATIC, ControlKind::Label, 12, 69, 44, 8, "控制卡型号：", 0, 0},
    {IDC_STATIC, ControlKind::Label, 12, 80, 44, 8, "控制卡版本：", 0, 0},
    {IDC_STATIC, ControlKind::Label, 12, 91, 58, 8, "控制卡更新日期：", 0, 0},
    {IDC_MODEL, ControlKind::Label, 57, 69, 52, 8, "QEL3XXXE", 0, 0},
    {IDC_VERSION, ControlKind::Label, 57, 79, 49, 8, "0000", 0, 0},
    {IDC_DATE, ControlKind::Label, 71, 91, 45, 8, "0000-00-00", 0, 0},
    {IDC_TEST, ControlKind::PushButton, 139, 54, 59, 14, "测试通信时间", kTabStop, 0},
    {IDC_STATIC, ControlKind::Label, 138, 73, 37, 8, "通信次数：", 0, 0},
    {IDC_STATIC, ControlKind::Label, 123, 84, 22, 8, "统计：", 0, 0},
    {IDC_COUNT, ControlKind::Edit, 178, 71, 40, 12, "", kBorder | kDigitsOnly | kAutoHScroll | kTabStop, 0},
    {IDC_RESULT, ControlKind::Label, 146, 85, 111, 38, "无", 0, 0},
    {IDC_STATIC, ControlKind::GroupBox, 7, 54, 112, 53, "控制卡信息", 0, 0},
    {IDC_NOTES, ControlKind::PushButton, 212, 39, 45, 14, "使用说明", kTabStop, 0},
    {IDC_LIBVERSION, ControlKind::Label, 7, 7, 250, 15, "", 0, 0},
    {IDC_PROMISC, ControlKind::AutoCheckBox, 131, 41, 59, 10, "混杂模式打开", kTabStop, 0},
}};

constexpr std::array<ControlTemplate, 2> kTipControls{{
    {IDOK, ControlKind::DefaultPushButton, 211, 106, 50, 14, "关闭", kTabStop, 0},
    {IDC_TIPTEXT, ControlKind::Label, 7, 7, 254, 96, "", 0, 0},
}};

constexpr DialogTemplate kMainDialog{
    IDD_PROBIX_DIALOG,
    "查看以太网控制卡",
    264,
    132,
    "Microsoft Sans Serif",
    12,
    kPopup | kCaption | kSysMenu | kSizingBorder | kMinimizeBox | kVisible | kAppWindow,
    kMainControls};

constexpr DialogTemplate kTipDialog{
    IDD_MYTIP,   "使用说明", 268, 127, "Microsoft Sans Serif", 10, kPopup | kCaption | kSysMenu | kModalFrame,
    kTipControls};

}  // namespace

// Any other ID yields nullptr, and InitialControls then returns an empty map.
const DialogTemplate *FindDialogTemplate(int id) {
  if (id == IDD_PROBIX_DIALOG) return &kMainDialog;
  if (id == IDD_MYTIP) return &kTipDialog;
  return nullptr;
}

std::map<int, ControlState> InitialControls(int templateId) {
  std::map<int, ControlState> controls;
  if (const DialogTemplate *t = FindDialogTemplate(templateId)) {
    for (const ControlTemplate &c : t->controls) {
      // All labels share IDC_STATIC, so keeping them would collapse them into one map entry. They
      // are never read back, so they are dropped.
      if (c.id == IDC_STATIC) continue;
      ControlState &control = controls[c.id];
      control.text = std::string(c.text);
      // Preset items are the decimal strings 0 to presetItems-1, so 64 gives "0" through "63".
      for (int i = 0; i < c.presetItems; ++i) control.items.push_back(std::to_string(i));
    }
  }
  return controls;
}

// Lines end in CRLF; the console front end strips the carriage returns before printing.
const std::string_view kUsageText =
    "\t此软件仅用于获取控制卡的版本信息、检查与控制卡的通信时间。\r\n"
    "使用方法：\r\n"
    "\t1、选择控制卡与电脑连接的网卡，控制卡的ID，此ID出厂默认值为0，点击打开按钮，如果能打开，则会显示控制卡"
    "的版本信"
    "息。\r\n"
    "\t2、输入通信次数，点击测试通信时间按钮，则开始检查发送和读取的时间。\r\n"
    "\r\n"
    "注意：当软件使用函数库版本小于V3.2时，无法检测无线网卡；使用函数库版本是V3.2，则无法打开2015.9."
    "1以前出售的控制卡。USB接口的无线网卡无法用混杂模式打开，因此打开时需要取消混杂模式打开选项。\r\n";

}  // namespace probix
