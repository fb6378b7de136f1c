// The kernel's view of the network interfaces of this process's network
// namespace: state, carrier, the bridge or bond an interface belongs to, and
// whether it is wireless.  Read over rtnetlink, which always answers for the
// namespace the process is in (sysfs may show another one).
#pragma once

#include <string>
#include <vector>

namespace qel::doctor {

struct Link {
  std::string name;
  int index = 0;
  unsigned flags = 0;     // IFF_* of the interface
  int operstate = -1;     // IF_OPER_* (RFC 2863), -1 when not given
  int carrier = -1;       // 1 carrier, 0 none, -1 not given
  int master = 0;         // interface index of the bridge or bond it belongs to; 0 none
  std::string kind;       // "bridge", "bond", "veth", ... ; empty for a plain device
  std::string port_kind;  // what it is a port of: "bridge", "bond", ... ; empty when none
  std::string address;    // hardware address, "aa:bb:..."
  bool wireless = false;
};

// Every interface of this network namespace, in index order; false with a
// reason when they cannot be read.
bool ReadLinks(std::vector<Link> *out, std::string *why);

// The interface called name, or null.
const Link *FindLink(const std::vector<Link> &links, const std::string &name);
// The interface with this index, or null.
const Link *FindLink(const std::vector<Link> &links, int index);

// A name for an IF_OPER_* state, as `ip link` shows it.
const char *OperstateName(int operstate);

}  // namespace qel::doctor
