/*
 * Reads every interface of this process's network namespace with one RTM_GETLINK dump over a route
 * netlink socket. DumpLinks walks each received datagram's messages and hands each RTM_NEWLINK to
 * ParseLink, which reads the ifinfomsg header and the attributes through the bounds-checked
 * ForEachAttribute into a Link. ReadLinks then marks each link wireless, from sysfs when sysfs's
 * entry matches this namespace's index and address, else by the wireless-extensions ioctl.
 * FindLink searches the vector linearly by name or index, and OperstateName maps IF_OPER_* values
 * to text.
 */
#include "links.h"

#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qel::doctor {
namespace {

// Indexed by the IF_OPER_* value, 0 (unknown) through 6 (up), so the order must stay as is.
constexpr const char *kOperstateNames[] = {"unknown", "notpresent", "down", "lowerlayerdown",
                                           "testing", "dormant",    "up"};

// Owns one descriptor and closes it on destruction; copying is deleted so it is closed only once,
// on every return path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The attributes of one netlink attribute area, walked with bounds checks.
template <typename Fn>
void ForEachAttribute(const unsigned char *data, std::size_t len, Fn fn) {
  // Each header is copied out with memcpy, so the data need not be aligned; a length shorter than
  // a header or longer than what is left ends the walk.
  while (len >= sizeof(rtattr)) {
    rtattr a;
    std::memcpy(&a, data, sizeof a);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > len) return;
    // NLA_TYPE_MASK strips the nested and byte-order flag bits from the type before fn sees it.
    fn(a.rta_type & NLA_TYPE_MASK, data + RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    const std::size_t step = RTA_ALIGN(a.rta_len);
    // A step reaching the end means this was the last attribute.
    if (step >= len) return;
    data += step;
    len -= step;
  }
}

std::string Text(const unsigned char *p, std::size_t n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  // Cuts at the first NUL; with none, find gives npos and the whole text stays.
  s.resize(std::min(s.size(), s.find('\0')));
  return s;
}

unsigned Number(const unsigned char *p, std::size_t n) {
  // One byte is returned as is; four or more bytes give the first four in host order.
  if (n == 1) return p[0];
  std::uint32_t v = 0;
  if (n >= sizeof v) std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Address(const unsigned char *p, std::size_t n) {
  std::string s;
  char byte[4];
  // Caps at 32 bytes; bytes 00 1b 21 give "00:1b:21".
  for (std::size_t i = 0; i < n && i < 32; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : ":%02x", p[i]);
    s += byte;
  }
  return s;
}

Link ParseLink(const ifinfomsg &info, const unsigned char *attrs, std::size_t len) {
  Link l;
  l.index = info.ifi_index;
  l.flags = info.ifi_flags;
  // Types not listed are ignored; a repeated attribute overwrites the earlier value.
  ForEachAttribute(attrs, len, [&](unsigned type, const unsigned char *p, std::size_t n) {
    switch (type) {
      case IFLA_IFNAME:
        l.name = Text(p, n);
        break;
      case IFLA_OPERSTATE:
        if (n >= 1) l.operstate = p[0];
        break;
      case IFLA_CARRIER:
        if (n >= 1) l.carrier = p[0];
        break;
      case IFLA_MASTER:
        if (n >= 4) l.master = static_cast<int>(Number(p, n));
        break;
      case IFLA_ADDRESS:
        l.address = Address(p, n);
        break;
      // Nested attributes: the kind of the interface itself and the kind of the master it is a
      // port of.
      case IFLA_LINKINFO:
        ForEachAttribute(p, n, [&](unsigned t, const unsigned char *q, std::size_t m) {
          if (t == IFLA_INFO_KIND) l.kind = Text(q, m);
          if (t == IFLA_INFO_SLAVE_KIND) l.port_kind = Text(q, m);
        });
        break;
      default:
        break;
    }
  });
  return l;
}

// One RTM_GETLINK dump; false with a reason on any failure.
bool DumpLinks(std::vector<Link> *out, std::string *why) {
  Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) {
    *why = std::string("no netlink socket: ") + std::strerror(errno);
    return false;
  }
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  // An ifinfomsg of family AF_UNSPEC with NLM_F_DUMP asks for every interface.
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (send(fd.get(), &request, sizeof request, 0) < 0) {
    *why = std::string("netlink request failed: ") + std::strerror(errno);
    return false;
  }
  // Static, so the 64 KiB are not on the stack and one buffer serves every call.
  alignas(nlmsghdr) static std::array<unsigned char, 1 << 16> buffer;
  // Bounds the loop in case NLMSG_DONE never comes; an interrupted read also counts as one of the
  // reads.
  for (int reads = 0; reads < 100000; ++reads) {
    const ssize_t got = recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      *why = std::string("netlink read failed: ") + std::strerror(errno);
      return false;
    }
    std::size_t left = static_cast<std::size_t>(got);
    const unsigned char *at = buffer.data();
    while (left >= sizeof(nlmsghdr)) {
      nlmsghdr h;
      std::memcpy(&h, at, sizeof h);
      // A header with a bad length ends this datagram; the next recv carries on.
      if (h.nlmsg_len < sizeof h || h.nlmsg_len > left) break;
      // NLMSG_DONE ends the dump; the links pushed so far are the result.
      if (h.nlmsg_type == NLMSG_DONE) return true;
      if (h.nlmsg_type == NLMSG_ERROR) {
        *why = "the kernel refused the interface listing";
        return false;
      }
      if (h.nlmsg_type == RTM_NEWLINK && h.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
        ifinfomsg info;
        std::memcpy(&info, at + NLMSG_LENGTH(0), sizeof info);
        // Attributes start after the aligned ifinfomsg; a message too short for that is skipped.
        const std::size_t head = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(ifinfomsg)));
        if (h.nlmsg_len >= head) out->push_back(ParseLink(info, at + head, h.nlmsg_len - head));
      }
      const std::size_t step = NLMSG_ALIGN(h.nlmsg_len);
      if (step >= left) break;
      at += step;
      left -= step;
    }
  }
  *why = "the interface listing did not end";
  return false;
}

std::string ReadSmallFile(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// sysfs shows the interfaces of the namespace it was mounted in, which need
// not be ours: its entry counts only when index and address agree.
bool SysfsIsOurs(const Link &l) {
  const std::string dir = "/sys/class/net/" + l.name + "/";
  // Both must match: sysfs may belong to another namespace where the same name has another index
  // or address.
  return ReadSmallFile(dir + "ifindex") == std::to_string(l.index) &&
         ReadSmallFile(dir + "address") == l.address;
}

bool IsWireless(const Link &l) {
  // A name with '/' could reach outside /sys/class/net, so it is never looked up.
  if (l.name.empty() || l.name.find('/') != std::string::npos) return false;
  if (SysfsIsOurs(l)) {
    const std::string dir = "/sys/class/net/" + l.name + "/";
    // Either entry marks a wireless interface.
    return access((dir + "wireless").c_str(), F_OK) == 0 || access((dir + "phy80211").c_str(), F_OK) == 0;
  }
  // Else the wireless-extensions query, answered for our own namespace.
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // A name of IFNAMSIZ bytes or more leaves no room for the terminating NUL in ifr_name, which the
  // zeroed request otherwise supplies.
  if (fd.get() < 0 || l.name.size() >= IFNAMSIZ) return false;
  iwreq req{};
  std::memcpy(req.ifr_name, l.name.data(), l.name.size());
  // SIOCGIWNAME succeeds only for interfaces that support wireless extensions.
  return ioctl(fd.get(), SIOCGIWNAME, &req) == 0;
}

}  // namespace

bool ReadLinks(std::vector<Link> *out, std::string *why) {
  // On failure out may still hold the links parsed before it.
  out->clear();
  if (!DumpLinks(out, why)) return false;
  // Wireless is decided only after the dump, once names, indexes and addresses are known.
  for (Link &l : *out) l.wireless = IsWireless(l);
  return true;
}

const Link *FindLink(const std::vector<Link> &links, const std::string &name) {
  for (const Link &l : links)
    if (l.name == name) return &l;
  return nullptr;
}

const Link *FindLink(const std::vector<Link> &links, int index) {
  for (const Link &l : links)
    if (l.index == index) return &l;
  return nullptr;
}

const char *OperstateName(int operstate) {
  // Out of range, including the -1 of a link with no IFLA_OPERSTATE, gives "not reported".
  if (operstate < 0 || operstate >= static_cast<int>(std::size(kOperstateNames))) return "not reported";
  return kOperstateNames[operstate];
}

}  // namespace qel::doctor
