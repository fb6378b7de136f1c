/*
 * Runs a fixed series of checks on one adapter of the library's listing, each turning an
 * AdapterContext into one Finding, and CheckAdapter adds them to the report in the order of
 * kAdapterChecks. The checks that judge the kernel's view of the adapter look it up in c.links by
 * its listed name; when c.link() finds no entry they report a note quoting links_error instead of
 * a verdict. CheckPosition relates the listing position to the adapter's rank by interface index,
 * and the last check hands the adapter's name to CheckCapture.
 */
#include "checks.h"

#include <linux/if.h>

#include "privileges.h"

namespace qel::doctor {
namespace {

// The position a user may expect: the adapter's place in `ip link` order
// (interface index) among the listed network adapters, pseudo-devices and
// the loopback left out.
int IpLinkRank(const AdapterContext &c, const Link &self) {
  // Counts the listed adapters with a lower interface index that are not pseudo-devices. E.g.
  // listing [any, eth1 (index 3), lo (index 1), eth0 (index 2)] with self eth1: "any" has no link,
  // lo is a pseudo-device, eth0 counts, so the rank is 1.
  int rank = 0;
  for (const Listed &d : c.listing) {
    const Link *l = FindLink(c.links, d.name);
    if (l != nullptr && l->index < self.index && PseudoDeviceWhat(d, c.links) == nullptr) ++rank;
  }
  return rank;
}

Finding CheckPosition(const AdapterContext &c) {
  const std::string pos = std::to_string(c.position);
  std::string text = "position " + pos + " of " + std::to_string(c.listing.size()) +
                     " in the library's listing: QEL_Open(&card, " + pos + ", ID) opens it";
  Outcome outcome = Outcome::kOk;
  // A listing text that differs from the adapter's name only lowers the outcome to a note; the
  // position still holds.
  if (c.device().shown != c.device().name) {
    outcome = Outcome::kNote;
    text += "; the listing shows it as \"" + c.device().shown + "\", not by its name";
  }
  // Without a link entry the rank comparison is skipped and the finding keeps whatever outcome the
  // name comparison gave.
  if (const Link *l = c.link(); l != nullptr) {
    const int rank = IpLinkRank(c, *l);
    if (rank != c.position) {
      outcome = Outcome::kNote;
      text += ", though it is adapter " + std::to_string(rank) +
              " in `ip link` order: libpcap lists running adapters first, with pseudo-devices among them, "
              "so a position changes when links go up or down -- look the adapter up by name in each listing";
    }
  }
  return {outcome, c.device().name, "position", text};
}

// Returned by every check that needs c.link() when it is null, so a missing interface listing
// never turns into a problem.
Finding Unknown(const AdapterContext &c, const char *check) {
  return {Outcome::kNote, c.device().name, check,
          "not checked: the interfaces could not be read (" + c.links_error + ")"};
}

Finding CheckLinkState(const AdapterContext &c) {
  const Link *l = c.link();
  if (l == nullptr) return Unknown(c, "link");
  const std::string state = std::string("operstate ") + OperstateName(l->operstate);
  if ((l->flags & IFF_UP) == 0)
    return {Outcome::kProblem, l->name, "link",
            "down (" + state + "): bring it up with sudo ip link set " + l->name + " up"};
  // IFLA_CARRIER is used when the kernel reported it (0 or 1); with -1 the IFF_LOWER_UP flag
  // decides instead.
  const bool carrier = l->carrier >= 0 ? l->carrier == 1 : (l->flags & IFF_LOWER_UP) != 0;
  if (!carrier)
    return {Outcome::kProblem, l->name, "link",
            "up but without a carrier (" + state +
                "): check the cable, that the card is powered, and the port at its other end"};
  // IF_OPER_UNKNOWN passes along with IF_OPER_UP, so only a reported state other than these two
  // counts as not running.
  if (l->operstate != IF_OPER_UP && l->operstate != IF_OPER_UNKNOWN)
    return {Outcome::kProblem, l->name, "link", "up with a carrier, but not running (" + state + ")"};
  return {Outcome::kOk, l->name, "link", "up, with a carrier (" + state + ")"};
}

Finding CheckPort(const AdapterContext &c) {
  const Link *l = c.link();
  if (l == nullptr) return Unknown(c, "port");
  // master 0 means the kernel gave no IFLA_MASTER, so the interface stands on its own.
  if (l->master == 0) return {Outcome::kOk, l->name, "port", "not a port of a bridge or bond"};
  const Link *m = FindLink(c.links, l->master);
  // The master index may name no interface in links; the text then names it by number.
  const std::string master = m != nullptr ? m->name : "interface " + std::to_string(l->master);
  // The port's own IFLA_INFO_SLAVE_KIND wins, then the master's kind, else empty; an empty or
  // unrecognised kind falls through to the final note.
  const std::string kind = !l->port_kind.empty() ? l->port_kind : m != nullptr ? m->kind : "";
  const std::string undo = "sudo ip link set " + l->name + " nomaster";
  if (kind == "bridge")
    return {Outcome::kProblem, l->name, "port",
            "a port of the bridge " + master +
                ": a bridge drops the card requests (their source address is FF:FF:FF:FF:FF:FF); "
                "take it out (" +
                undo + ") and wire the card to the adapter itself"};
  if (kind == "bond" || kind == "team")
    return {Outcome::kProblem, l->name, "port",
            "a port of the " + kind + " " + master + ": frames go out and come in on whichever port the " +
                kind + " picks; take it out (" + undo + ") and give the card an adapter of its own"};
  // Any other master kind is only a note, since frames may still pass.
  return {Outcome::kNote, l->name, "port",
          "belongs to " + master + (kind.empty() ? "" : " (" + kind + ")") +
              ": if the card does not answer, try the adapter on its own"};
}

Finding CheckWireless(const AdapterContext &c) {
  const Link *l = c.link();
  if (l == nullptr) return Unknown(c, "wireless");
  if (l->wireless)
    return {Outcome::kProblem, l->name, "wireless",
            "a wireless adapter: the cards talk raw Ethernet on a cable, which Wi-Fi does not carry; "
            "use the wired adapter the card is plugged into"};
  return {Outcome::kOk, l->name, "wireless", "wired (not a wireless adapter)"};
}

Finding CheckCaptureOn(const AdapterContext &c) { return CheckCapture(c.device().name); }

using AdapterCheck = Finding (*)(const AdapterContext &);
// The order here is the order the findings appear in the report; each entry runs once per adapter.
constexpr AdapterCheck kAdapterChecks[] = {CheckPosition, CheckLinkState, CheckPort, CheckWireless,
                                           CheckCaptureOn};

}  // namespace

void CheckAdapter(const AdapterContext &c, Report *report) {
  for (AdapterCheck check : kAdapterChecks) report->Add(check(c));
}

}  // namespace qel::doctor
