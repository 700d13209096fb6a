// The host's interface table and its neighbour (ARP) table on Linux: addresses
// from getifaddrs, permanent neighbour entries through rtnetlink (libnl-route-3).

#include "link/platform.h"
#include "link/text.h"

#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

namespace platform {

namespace {

const wchar_t* const kProcessFilesAdvice =
    L"Too many open files: this program has used every file descriptor it may have (the limit is %llu; "
    L"raise it with ulimit -n)";
const wchar_t* const kNoLimitKnownAdvice =
    L"Too many open files: this program has used every file descriptor it may have (raise the limit with "
    L"ulimit -n)";
const wchar_t* const kSystemFilesAdvice =
    L"Too many open files on this computer: the system's own limit is reached (fs.file-max); close other "
    L"programs or raise it";
const wchar_t* const kNeighbourRightsAdvice =
    L"Binding the card's IP address to its MAC address needs the right to change the ARP table: install the "
    L"vx418utility package and join its group vx418 (usermod -a -G vx418 USER, then log in again), give a "
    L"program built from source the right with setcap cap_net_admin+ep PROGRAM, or run it as root";

} // namespace
namespace {

// The errno value behind a libnl result. libnl folds the kernel's and the
// socket's errno values into its own smaller set; the kernel's answer to the
// request is kept by the error hook below, a failed system call leaves errno,
// and only where neither is known is libnl's code turned back into the closest
// errno value.
int ErrnoFromNl(int result, int savedErrno, int kernelErrno) {
    if (kernelErrno > 0) {
        return kernelErrno;
    }
    const int code = result < 0 ? -result : result;
    if (savedErrno > 0 && nl_syserr2nlerr(savedErrno) == code) {
        return savedErrno;
    }
    switch (code) {
    case NLE_INTR:
        return EINTR;
    case NLE_BAD_SOCK:
        return EBADF;
    case NLE_AGAIN:
        return EAGAIN;
    case NLE_NOMEM:
        return ENOMEM;
    case NLE_EXIST:
        return EEXIST;
    case NLE_INVAL:
        return EINVAL;
    case NLE_RANGE:
        return ERANGE;
    case NLE_MSGSIZE:
    case NLE_MSG_TRUNC:
        return EMSGSIZE;
    case NLE_OPNOTSUPP:
        return EOPNOTSUPP;
    case NLE_AF_NOSUPPORT:
        return EAFNOSUPPORT;
    case NLE_OBJ_NOTFOUND:
        return ENOENT;
    case NLE_NOADDR:
        return EADDRNOTAVAIL;
    case NLE_BUSY:
        return EBUSY;
    case NLE_PROTO_MISMATCH:
        return EPROTONOSUPPORT;
    case NLE_NOACCESS:
        return EACCES;
    case NLE_PERM:
        return EPERM;
    case NLE_NODEV:
        return ENODEV;
    default:
        // A failure must never read as success.
        return EIO;
    }
}

// One rtnetlink socket for one operation, with the kernel's errno of the last
// refused request.
class NetlinkSession {
public:
    NetlinkSession() = default;
    ~NetlinkSession() {
        if (m_sock != nullptr) {
            nl_socket_free(m_sock);
        }
    }
    NetlinkSession(const NetlinkSession&) = delete;
    NetlinkSession& operator=(const NetlinkSession&) = delete;

    // 0, or -1 with error set.
    int Open(int& error) {
        m_sock = nl_socket_alloc();
        if (m_sock == nullptr) {
            error = ENOMEM;
            return -1;
        }
        errno = 0;
        const int result = nl_connect(m_sock, NETLINK_ROUTE);
        if (result < 0) {
            error = ErrnoFromNl(result, errno, 0);
            return -1;
        }
        nl_socket_modify_err_cb(m_sock, NL_CB_CUSTOM, &NetlinkSession::KeepKernelError, &m_kernelErrno);
        return 0;
    }

    nl_sock* Sock() const { return m_sock; }

    // The errno value for a libnl result of the last call; errno must be read
    // right after that call and passed as savedErrno.
    int ErrorOf(int result, int savedErrno) const { return ErrnoFromNl(result, savedErrno, m_kernelErrno); }
    void ClearKernelError() { m_kernelErrno = 0; }

private:
    static int KeepKernelError(sockaddr_nl* /*who*/, nlmsgerr* answer, void* arg) {
        *static_cast<int*>(arg) = answer->error < 0 ? -answer->error : answer->error;
        return NL_STOP;
    }

    nl_sock* m_sock = nullptr;
    int m_kernelErrno = 0;
};

// Owning handles for libnl objects.
struct NlAddrHolder {
    nl_addr* p = nullptr;
    NlAddrHolder() = default;
    NlAddrHolder(const NlAddrHolder&) = delete;
    NlAddrHolder& operator=(const NlAddrHolder&) = delete;
    ~NlAddrHolder() {
        if (p != nullptr) {
            nl_addr_put(p);
        }
    }
};
struct NeighHolder {
    rtnl_neigh* p = nullptr;
    NeighHolder() = default;
    NeighHolder(const NeighHolder&) = delete;
    NeighHolder& operator=(const NeighHolder&) = delete;
    ~NeighHolder() {
        if (p != nullptr) {
            rtnl_neigh_put(p);
        }
    }
};
struct RouteCacheHolder {
    nl_cache* p = nullptr;
    RouteCacheHolder() = default;
    RouteCacheHolder(const RouteCacheHolder&) = delete;
    RouteCacheHolder& operator=(const RouteCacheHolder&) = delete;
    ~RouteCacheHolder() {
        if (p != nullptr) {
            nl_cache_free(p);
        }
    }
};
struct NlMsgHolder {
    nl_msg* p = nullptr;
    NlMsgHolder() = default;
    NlMsgHolder(const NlMsgHolder&) = delete;
    NlMsgHolder& operator=(const NlMsgHolder&) = delete;
    ~NlMsgHolder() {
        if (p != nullptr) {
            nlmsg_free(p);
        }
    }
};

// A neighbour object for (index, ip) in the IPv4 table; 0 or -1 with error set.
int MakeNeighbour(std::uint32_t index, std::uint32_t ip, NeighHolder& neigh, int& error) {
    neigh.p = rtnl_neigh_alloc();
    NlAddrHolder dst;
    dst.p = nl_addr_build(AF_INET, &ip, sizeof ip);
    if (neigh.p == nullptr || dst.p == nullptr) {
        error = ENOMEM;
        return -1;
    }
    rtnl_neigh_set_family(neigh.p, AF_INET);
    rtnl_neigh_set_ifindex(neigh.p, static_cast<int>(index));
    const int result = rtnl_neigh_set_dst(neigh.p, dst.p); // takes its own reference
    if (result < 0) {
        error = ErrnoFromNl(result, 0, 0);
        return -1;
    }
    return 0;
}

// What the dump of the IPv4 neighbour table found for one (index, ip).
struct NeighbourLookup {
    std::uint32_t index = 0;
    std::uint32_t ip = 0;
    bool found = false;
    int state = 0;
    std::uint8_t mac[6] = {};
};

int CollectNeighbour(nl_msg* msg, void* arg) {
    auto* lookup = static_cast<NeighbourLookup*>(arg);
    rtnl_neigh* neigh = nullptr;
    if (rtnl_neigh_parse(nlmsg_hdr(msg), &neigh) < 0 || neigh == nullptr) {
        return NL_OK;
    }
    nl_addr* dst = rtnl_neigh_get_dst(neigh);
    if (rtnl_neigh_get_family(neigh) == AF_INET &&
        rtnl_neigh_get_ifindex(neigh) == static_cast<int>(lookup->index) && dst != nullptr &&
        nl_addr_get_family(dst) == AF_INET && nl_addr_get_len(dst) == sizeof lookup->ip &&
        std::memcmp(nl_addr_get_binary_addr(dst), &lookup->ip, sizeof lookup->ip) == 0) {
        lookup->found = true;
        lookup->state = rtnl_neigh_get_state(neigh);
        nl_addr* lladdr = rtnl_neigh_get_lladdr(neigh);
        std::memset(lookup->mac, 0, sizeof lookup->mac);
        if (lladdr != nullptr && nl_addr_get_len(lladdr) == sizeof lookup->mac)
            std::memcpy(lookup->mac, nl_addr_get_binary_addr(lladdr), sizeof lookup->mac);
    }
    rtnl_neigh_put(neigh);
    return NL_OK;
}

// Looks for the entry of (index, ip) in the IPv4 neighbour table; 0 or -1 with error set.
int FindNeighbour(NetlinkSession& session, NeighbourLookup& lookup, int& error) {
    NlMsgHolder request;
    request.p = nlmsg_alloc_simple(RTM_GETNEIGH, NLM_F_DUMP);
    if (request.p == nullptr) {
        error = ENOMEM;
        return -1;
    }
    ndmsg header{};
    header.ndm_family = AF_INET;
    header.ndm_ifindex = static_cast<int>(lookup.index);
    int result = nlmsg_append(request.p, &header, sizeof header, NLMSG_ALIGNTO);
    if (result < 0) {
        error = ErrnoFromNl(result, 0, 0);
        return -1;
    }
    session.ClearKernelError();
    errno = 0;
    result = nl_send_auto(session.Sock(), request.p);
    if (result < 0) {
        error = session.ErrorOf(result, errno);
        return -1;
    }
    nl_cb* socketCallbacks = nl_socket_get_cb(session.Sock()); // a new reference
    nl_cb* callbacks = socketCallbacks != nullptr ? nl_cb_clone(socketCallbacks) : nullptr;
    if (socketCallbacks != nullptr) {
        nl_cb_put(socketCallbacks);
    }
    if (callbacks == nullptr) {
        error = ENOMEM;
        return -1;
    }
    nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, &CollectNeighbour, &lookup);
    errno = 0;
    result = nl_recvmsgs(session.Sock(), callbacks);
    const int savedErrno = errno;
    nl_cb_put(callbacks);
    if (result < 0) {
        error = session.ErrorOf(result, savedErrno);
        return -1;
    }
    return 0;
}

} // namespace

int LoadInterfaceRows(std::vector<InterfaceRow>& rows, int& error) {
    rows.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = errno != 0 ? errno : EIO;
        return -1;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_netmask == nullptr) {
            continue;
        }
        // An alias label ("eth0:1") names its device for the index look-up.
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index == 0) {
            continue; // the interface went away meanwhile
        }
        InterfaceRow row;
        sockaddr_in address{};
        sockaddr_in mask{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
        row.address = address.sin_addr.s_addr;
        row.mask = mask.sin_addr.s_addr;
        row.index = index;
        row.noArp = (entry->ifa_flags & (IFF_NOARP | IFF_LOOPBACK)) != 0;
        rows.push_back(row);
    }
    freeifaddrs(list);
    return 0;
}

int AddStaticNeighbour(std::uint32_t index, std::uint32_t ip, const std::uint8_t (&mac)[6], bool replaceOwn,
                       bool& created, KeptNeighbour& kept, int& error) {
    created = false;
    kept = KeptNeighbour{};
    NetlinkSession session;
    if (session.Open(error) != 0) {
        return -1;
    }

    // A permanent entry belongs to whoever made it: it stays as it is, unless it is
    // the caller's own. Any other entry is the kernel's cache, and a failed or stale
    // one would keep the card unreachable, so it is replaced.
    NeighbourLookup lookup;
    lookup.index = index;
    lookup.ip = ip;
    if (FindNeighbour(session, lookup, error) != 0) {
        return -1;
    }
    if (lookup.found && (lookup.state & NUD_PERMANENT) != 0 && !replaceOwn) {
        kept.kept = true;
        std::memcpy(kept.mac, lookup.mac, sizeof kept.mac);
        return 0;
    }

    NeighHolder neigh;
    if (MakeNeighbour(index, ip, neigh, error) != 0) {
        return -1;
    }
    NlAddrHolder lladdr;
    lladdr.p = nl_addr_build(AF_LLC, mac, sizeof mac);
    if (lladdr.p == nullptr) {
        error = ENOMEM;
        return -1;
    }
    rtnl_neigh_set_lladdr(neigh.p, lladdr.p);
    rtnl_neigh_set_state(neigh.p, NUD_PERMANENT);

    session.ClearKernelError();
    errno = 0;
    const int result = rtnl_neigh_add(session.Sock(), neigh.p, NLM_F_CREATE | NLM_F_REPLACE);
    if (result < 0) {
        error = session.ErrorOf(result, errno);
        return -1;
    }
    created = true;
    return 0;
}

int IsRouteGateway(std::uint32_t index, std::uint32_t ip, bool& isGateway, int& error) {
    isGateway = false;
    NetlinkSession session;
    if (session.Open(error) != 0) {
        return -1;
    }
    // Every IPv4 route of every table, each with its next hops (several for a multipath route).
    RouteCacheHolder routes;
    session.ClearKernelError();
    errno = 0;
    const int result = rtnl_route_alloc_cache(session.Sock(), AF_INET, 0, &routes.p);
    if (result < 0) {
        error = session.ErrorOf(result, errno);
        return -1;
    }
    for (nl_object* object = nl_cache_get_first(routes.p); object != nullptr;
         object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        const int hops = rtnl_route_get_nnexthops(route);
        for (int n = 0; n < hops; ++n) {
            rtnl_nexthop* hop = rtnl_route_nexthop_n(route, n);
            nl_addr* gateway = hop != nullptr ? rtnl_route_nh_get_gateway(hop) : nullptr;
            if (gateway != nullptr && rtnl_route_nh_get_ifindex(hop) == static_cast<int>(index) &&
                nl_addr_get_family(gateway) == AF_INET && nl_addr_get_len(gateway) == sizeof ip &&
                std::memcmp(nl_addr_get_binary_addr(gateway), &ip, sizeof ip) == 0) {
                isGateway = true;
                return 0;
            }
        }
    }
    return 0;
}

int DeleteNeighbour(std::uint32_t index, std::uint32_t ip, int& error) {
    NetlinkSession session;
    if (session.Open(error) != 0) {
        return -1;
    }
    NeighHolder neigh;
    if (MakeNeighbour(index, ip, neigh, error) != 0) {
        return -1;
    }
    session.ClearKernelError();
    errno = 0;
    const int result = rtnl_neigh_delete(session.Sock(), neigh.p, 0);
    if (result < 0) {
        const int code = session.ErrorOf(result, errno);
        // No entry, or no interface any more (and with it none of its entries):
        // there is nothing left to remove.
        if (code == ENOENT || code == ENODEV) {
            return 0;
        }
        error = code;
        return -1;
    }
    return 0;
}

std::wstring ErrorText(int error) {
    const char* text = strerrordesc_np(error);
    return text != nullptr ? Widen(text) : std::wstring();
}

std::wstring DescriptorLimitAdvice(int error) {
    if (error == ENFILE)
        return kSystemFilesAdvice;
    if (error != EMFILE)
        return {};
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kNoLimitKnownAdvice;
    return FormatW(kProcessFilesAdvice, static_cast<unsigned long long>(limit.rlim_cur));
}

std::wstring NeighbourRightsAdvice(int error) {
    return error == EPERM || error == EACCES ? std::wstring(kNeighbourRightsAdvice) : std::wstring();
}

} // namespace platform
